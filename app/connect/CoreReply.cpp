/*
 * Parses a reply into a JSON object, checks it against the types the caller expects, and extracts
 * single values or an address from an error message. read() comes first; the getters then look
 * each key up again and give none, not an exception, for an absent key or another type.
 */
#include "connect/CoreReply.h"

#include <QRegularExpression>

namespace CoreReply {

namespace {

bool hasType(const nlohmann::ordered_json& value, Type type) {
    switch (type) {
    case Type::boolean:
        return value.is_boolean();
    case Type::integer:
        // True for signed and unsigned JSON integers, false for 3.0, which parses as a float.
        return value.is_number_integer();
    case Type::string:
        return value.is_string();
    }
    return false;
}

}  // namespace

std::optional<nlohmann::ordered_json> read(const CoreText& reply, Fields fields) {
    if (!reply.hasReply()) return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which the is_object() check
    // rejects along with arrays and scalars.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(reply.bytes().begin(), reply.bytes().end(), nullptr,
                                                             /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean()) return std::nullopt;
    for (const Field& field : fields) {
        const auto it = j.find(field.key);
        // An absent key passes here and shows up later as none from its getter.
        if (it != j.end() && !hasType(*it, field.type)) return std::nullopt;
    }
    return j;
}

std::optional<QString> text(const nlohmann::ordered_json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> integer(const nlohmann::ordered_json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

std::optional<bool> boolean(const nlohmann::ordered_json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<QString> errorText(const std::optional<QString>& error, const std::optional<QString>& hint) {
    if (error && hint) return *error + QStringLiteral(": ") + *hint;
    if (error) return error;
    return hint;
}

std::optional<QString> addressIn(const QString& errorText) {
    // The prefix stays outside the captured group, so the result is just the address with its
    // port. A host name after the prefix does not match, and of several addresses the first is
    // returned.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:->|dial tcp )(\[[0-9a-fA-F:]+\]:\d+|\d{1,3}(?:\.\d{1,3}){3}:\d+))"));
    if (!pattern.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(errorText);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

}  // namespace CoreReply
