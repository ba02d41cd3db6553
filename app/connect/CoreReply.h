#pragma once

#include "connect/CoreText.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>

// A strict reader of the core's JSON replies. Only `ok` is required; a listed key of the wrong
// JSON type makes the whole text "no reply", since a half-understood reply must not be acted on.
// Keys not listed are ignored.
namespace CoreReply {

enum class Type { boolean, integer, string };

struct Field {
    const char* key;
    Type type;
};

using Fields = std::initializer_list<Field>;

// The reply object, or none for a null reply, text that is not a JSON object, a missing or
// non-Boolean `ok`, or a listed key of another type (JSON null included).
std::optional<nlohmann::ordered_json> read(const CoreText& reply, Fields fields);

// Typed getters for a reply that read() accepted; none when the key is absent.
std::optional<QString> text(const nlohmann::ordered_json& reply, const char* key);
std::optional<qint64> integer(const nlohmann::ordered_json& reply, const char* key);
std::optional<bool> boolean(const nlohmann::ordered_json& reply, const char* key);

// `error` and `hint`, those present, joined by ": "; none when neither is.
std::optional<QString> errorText(const std::optional<QString>& error, const std::optional<QString>& hint);

// The address the core names after "->" or "dial tcp " in an error text; none when there is none.
std::optional<QString> addressIn(const QString& errorText);

}  // namespace CoreReply
