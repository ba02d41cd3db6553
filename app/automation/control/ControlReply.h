#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace ControlReply {

// One compact line: no raw control character, "/" written as "\/", bytes that are not UTF-8 as
// U+FFFD. An object holding a number that is not finite (or a value JSON has no form for), or a
// value that is not an object, gives exactly {"ok":false,"error":"encode failed"}.
QByteArray encode(const nlohmann::ordered_json& reply);

// {"ok":false,"error":<text>}
QByteArray failure(const QString& error);

// The audit outcome of a reply: "ok" when `ok` is the Boolean true, else the `error` text, else
// "failed"; "unreadable response" for bytes that are not one JSON object.
QString outcome(const QByteArray& reply);

}  // namespace ControlReply
