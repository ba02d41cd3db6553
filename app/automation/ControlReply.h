#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace ControlReply {

// One compact line; a reply that cannot be written gives {"ok":false,"error":"encode failed"}.
QByteArray encode(const nlohmann::ordered_json& reply);

// {"ok":false,"error":<text>}
QByteArray failure(const QString& error);

// The audit outcome of a reply: "ok" when `ok` is the Boolean true, else the `error` text, else
// "failed"; "unreadable response" for bytes that are not one JSON object.
QString outcome(const QByteArray& reply);

}  // namespace ControlReply
