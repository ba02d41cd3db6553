#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

// The library export file's own layout of a JSON value: two spaces per level, one member or
// element per line, "key" : value, the members of every object sorted by the bytes of their
// UTF-8 keys, "/" written as "\/", control characters escaped, everything else raw UTF-8.
// Private to the library area.
namespace ArchiveJsonWriter {

// UTF-8 of a text, with U+FFFD in place of each unpaired surrogate (the one change a text
// can undergo on its way into the file).
std::string utf8(const QString& text);

// The document's bytes. Strings in `value` are UTF-8 as utf8() makes them; a string that is
// not valid UTF-8 is written with U+FFFD in place of each bad sequence.
QByteArray write(const nlohmann::ordered_json& value);

}  // namespace ArchiveJsonWriter
