/*
 * Writes control replies as JSON bytes and reads the audit outcome back from such bytes. A failure
 * reply goes through encode as well, so it has the same fallback.
 */
#include "automation/ControlReply.h"

#include <string>

QByteArray ControlReply::encode(const nlohmann::ordered_json& reply) {
    // dump throws on a string that is not valid UTF-8; the fixed text below still gives the client
    // well-formed JSON.
    try {
        const std::string text = reply.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const std::exception&) {
        return QByteArrayLiteral(R"({"ok":false,"error":"encode failed"})");
    }
}

QByteArray ControlReply::failure(const QString& error) {
    return encode({{"ok", false}, {"error", error.toStdString()}});
}

QString ControlReply::outcome(const QByteArray& reply) {
    // With exceptions turned off, malformed bytes give a discarded value instead of a throw.
    const nlohmann::json parsed = nlohmann::json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return QStringLiteral("unreadable response");
    const auto ok = parsed.find("ok");
    // An ok of 1 or "true" is not a Boolean, so it falls through to the error text.
    if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) return QStringLiteral("ok");
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) {
        const std::string& text = error->get_ref<const std::string&>();
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return QStringLiteral("failed");
}
