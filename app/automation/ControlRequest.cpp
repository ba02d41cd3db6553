/*
 * Decodes a control request while the JSON is being parsed, without building a document tree. The
 * parser calls TopLevelReader for each token; the reader follows the nesting depth and the latest
 * top-level key, fills the matching field, and returns false to stop the parse when a known key
 * has the wrong type. decode accepts the result only when the parse succeeded and a cmd text was
 * seen.
 */
#include "automation/ControlRequest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using Json = nlohmann::json;

QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Reads only the top level: nested values are counted through, never built, so a request
// nested a million levels deep under an unknown key costs no memory and no stack.
class TopLevelReader final : public nlohmann::json_sax<Json> {
public:
    ControlRequest request;
    // Kept apart from the text itself, so an empty cmd still counts as present.
    bool sawCmd = false;

    bool null() override { return otherScalar(); }
    bool boolean(bool value) override {
        if (!atTopKey()) return enterScalar();
        if (key_ == "failed") request.failed = value;
        else if (isKnown()) return false;
        return true;
    }
    // The parser reports negative integers here and the others through number_unsigned, so limit
    // needs both handlers. No lower bound applies: a limit of -5 is kept as -5.
    bool number_integer(number_integer_t value) override {
        if (!atTopKey()) return enterScalar();
        if (key_ == "limit") request.limit = static_cast<qint64>(value);
        else if (isKnown()) return false;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (!atTopKey()) return enterScalar();
        if (key_ == "limit") {
            // The largest qint64 is 9223372036854775807; one more would turn negative in the cast,
            // so the request is refused instead.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return false;
            request.limit = static_cast<qint64>(value);
        } else if (isKnown()) {
            return false;
        }
        return true;
    }
    // An integer too large for 64 bits also arrives here as a float, so a limit of that size is
    // refused by its type.
    bool number_float(number_float_t, const string_t&) override { return otherScalar(); }
    bool string(string_t& value) override {
        if (!atTopKey()) return enterScalar();
        if (std::optional<QString>* slot = textSlot()) {
            *slot = fromUtf8(value);
        } else if (key_ == "cmd") {
            // A repeated key overwrites the earlier value, so the last one wins.
            request.cmd = fromUtf8(value);
            sawCmd = true;
        } else if (isKnown()) {
            return false;
        }
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        // A known key never takes an object, so a name of {} ends the parse; under an unknown key
        // only the depth grows.
        if (depth_ == 1 && isKnown()) return false;
        ++depth_;
        return true;
    }
    bool key(string_t& value) override {
        // Keys of nested objects are not kept, so a cmd inside an unknown key's object cannot pass
        // for the request's own.
        if (depth_ == 1) key_ = value;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;  // the request itself is not an object
        if (depth_ == 1 && isKnown()) return false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // 0 before the outer object, 1 among its own keys, 2 or more inside a nested value.
    std::size_t depth_ = 0;
    std::string key_;

    bool atTopKey() const { return depth_ == 1; }
    // A scalar at the top level of the document, or one nested under some key.
    bool enterScalar() const { return depth_ != 0; }
    // null or a fraction: no known key takes one.
    bool otherScalar() {
        if (!atTopKey()) return enterScalar();
        return !isKnown();
    }
    // A new text field needs its key here. isKnown asks this method too, so the refusal of other
    // JSON types then covers the new key as well.
    std::optional<QString>* textSlot() {
        if (key_ == "name") return &request.name;
        if (key_ == "workspace") return &request.workspace;
        if (key_ == "connection") return &request.connection;
        if (key_ == "sql") return &request.sql;
        if (key_ == "label") return &request.label;
        if (key_ == "toWorkspace") return &request.toWorkspace;
        if (key_ == "credential") return &request.credential;
        if (key_ == "tunnel") return &request.tunnel;
        if (key_ == "origin") return &request.origin;
        if (key_ == "since") return &request.since;
        if (key_ == "server") return &request.server;
        if (key_ == "event") return &request.event;
        return nullptr;
    }
    bool isKnown() {
        return textSlot() != nullptr || key_ == "cmd" || key_ == "limit" || key_ == "failed";
    }
};

}  // namespace

std::optional<ControlRequest> ControlRequest::decode(const QByteArray& bytes) {
    TopLevelReader reader;
    bool ok = false;
    try {
        // The parse is strict by default: anything but whitespace after the closing brace makes it
        // fail.
        ok = Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ok || !reader.sawCmd) return std::nullopt;
    return reader.request;
}
