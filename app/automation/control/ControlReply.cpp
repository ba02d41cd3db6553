#include "automation/control/ControlReply.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

const QByteArray kEncodeFailed = QByteArrayLiteral(R"({"ok":false,"error":"encode failed"})");

// Whether every value is one the reply may hold: the writer would put null for a number that is
// not finite, and binary or discarded values are no JSON at all.
bool writable(const nlohmann::ordered_json& root) {
    std::vector<const nlohmann::ordered_json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::ordered_json* value = pending.back();
        pending.pop_back();
        switch (value->type()) {
        case nlohmann::ordered_json::value_t::number_float:
            if (!std::isfinite(value->get<double>())) return false;
            break;
        case nlohmann::ordered_json::value_t::binary:
        case nlohmann::ordered_json::value_t::discarded:
            return false;
        case nlohmann::ordered_json::value_t::object:
        case nlohmann::ordered_json::value_t::array:
            for (const auto& child : *value) pending.push_back(&child);
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

QByteArray ControlReply::encode(const nlohmann::ordered_json& reply) {
    if (!reply.is_object() || !writable(reply)) return kEncodeFailed;
    std::string text;
    try {
        // A stray byte that is not UTF-8 (a server's message) becomes U+FFFD instead of costing
        // the reply.
        text = reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        return kEncodeFailed;
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    // "/" only occurs inside strings, where "\/" reads back as the same text.
    for (const char c : text) {
        if (c == '/') out.append('\\');
        out.append(c);
    }
    return out;
}

QByteArray ControlReply::failure(const QString& error) {
    return encode({{"ok", false}, {"error", error.toStdString()}});
}

QString ControlReply::outcome(const QByteArray& reply) {
    const nlohmann::json parsed = nlohmann::json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return QStringLiteral("unreadable response");
    const auto ok = parsed.find("ok");
    if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) return QStringLiteral("ok");
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) {
        const std::string& text = error->get_ref<const std::string&>();
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return QStringLiteral("failed");
}
