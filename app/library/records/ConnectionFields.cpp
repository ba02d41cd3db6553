/*
 * Turns a connection's typed settings into JSON and back. Both directions walk the same key list
 * through forEachKey, so a key added there is read and written with no further code here, as long
 * as readInto has an overload for its type. Reading text is tolerant and falls back to empty
 * settings, on top of an object reader that refuses wrong types. Writing may give none, and uses
 * the stored text only to carry over members it does not know.
 */
#include "library/records/ConnectionFields.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace {

using Json = nlohmann::ordered_json;

// Each readInto overload returns false on a wrong type and then leaves the member as it was.
bool readInto(const Json& value, std::optional<QString>& out) {
    if (!value.is_string()) return false;
    out = QString::fromStdString(value.get_ref<const std::string&>());
    return true;
}

bool readInto(const Json& value, std::optional<bool>& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// A whole number; a float is taken only when it is one exactly.
bool readInto(const Json& value, std::optional<int>& out) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too:
    // 18446744073709551615 fetched as int64 would become -1 and pass the range check below.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<int>::max())) return false;
        out = int(n);
        return true;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
        out = int(n);
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range is checked before the cast, since converting an out-of-range double to int is
        // undefined. 5432.0 is taken as 5432, while 5432.5 is refused.
        if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max())
            return false;
        out = int(d);
        return true;
    }
    return false;
}

}  // namespace

std::optional<ConnectionFields> ConnectionFields::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    ConnectionFields fields;
    bool ok = true;
    forEachKey(fields, [&](const char* key, auto& member) {
        // The walk cannot be stopped early, so after a failure the rest is skipped; otherwise a
        // later good key would set ok back to true.
        if (!ok) return;
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) return;
        ok = readInto(*it, member);
    });
    if (!ok) return std::nullopt;
    return fields;
}

ConnectionFields ConnectionFields::fromJSONText(const QString& fieldsJSON) {
    const std::string bytes = fieldsJSON.toStdString();
    // With exceptions turned off, malformed or empty text comes back as a discarded value.
    const Json json = Json::parse(bytes, nullptr, false);
    if (json.is_discarded()) return {};
    return fromJson(json).value_or(ConnectionFields());
}

nlohmann::ordered_json ConnectionFields::toJson() const {
    Json out = Json::object();
    forEachKey(*this, [&](const char* key, const auto& member) {
        if (!member) return;
        using T = std::decay_t<decltype(*member)>;
        if constexpr (std::is_same_v<T, QString>)
            out[key] = member->toStdString();
        else
            out[key] = *member;
    });
    return out;
}

namespace {

// Compact JSON has "/" only inside strings, where the stored format escapes it.
QString escapedText(const Json& json) {
    return QString::fromStdString(json.dump()).replace(QLatin1Char('/'), QLatin1String("\\/"));
}

}  // namespace

std::optional<QString> ConnectionFields::toJSONText() const { return toJSONTextKeepingUnknown(QString()); }

std::optional<QString> ConnectionFields::toJSONTextKeepingUnknown(const QString& storedText) const {
    // A text holding a lone surrogate has no UTF-8 form; refuse rather than store a changed value.
    bool encodable = true;
    // toStdString would replace a lone surrogate without any error, so the catch below would never
    // see it.
    forEachKey(*this, [&](const char*, const auto& member) {
        using T = std::decay_t<decltype(*member)>;
        if constexpr (std::is_same_v<T, QString>)
            if (member && !member->isValidUtf16()) encodable = false;
    });
    if (!encodable) return std::nullopt;

    try {
        Json out = toJson();
        if (!storedText.isEmpty()) {
            const Json stored = Json::parse(storedText.toStdString(), nullptr, false);
            if (!stored.is_discarded() && stored.is_object()) {
                ConnectionFields names;
                for (const auto& [key, value] : stored.items()) {
                    bool known = false;
                    // Captured by name: clang before 16 (the fuzz build's) cannot capture a structured binding.
                    forEachKey(names,
                               [&known, &k = key](const char* name, const auto&) { known = known || k == name; });
                    // Known names are left out even when unset now, so a cleared setting stays
                    // cleared: stored {"host":"a","zoom":2} with no host set gives {"zoom":2}.
                    if (!known) out[key] = value;
                }
            }
        }
        return escapedText(out);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
