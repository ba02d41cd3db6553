// Replies of the core: JSON text the caller frees, Base64 for binary data, and the record writer
// every family encodes its reply with.
#pragma once

#include "errors.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qx {

// The reply when a record cannot be encoded; in record order.
inline constexpr std::string_view kEncodeFailed = R"({"ok":false,"error":"encode failed"})";

// A malloc'ed, NUL-terminated copy for the C interface (null only when memory ran out).
char* copyToC(std::string_view s);

// Encodes in record order (ordered_json) or with sorted keys (json, for replies built from a
// map). Invalid UTF-8 becomes U+FFFD instead of failing the reply; <, > and & are written as
// \u003c, \u003e and \u0026. A value that cannot be encoded gives kEncodeFailed.
std::string encodeRecord(const nlohmann::ordered_json& value);
std::string encodeMap(const nlohmann::json& value);
// The same text as encodeRecord, malloc'ed for the C caller without an intermediate copy.
char* encodeRecordToC(const nlohmann::ordered_json& value);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view text);

// Standard alphabet with padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict standard Base64 with padding (line breaks are skipped); none when the text is not that.
std::optional<std::string> base64Decode(std::string_view text);

// A reply written straight into one growing text, escaped as it goes, for replies too large to
// build as a tree first (query rows). Strings are written exactly as encodeRecord writes them.
// The buffer is malloc'ed, so the finished text goes to the C caller without another copy.
class ReplyText {
public:
    ReplyText() = default;
    ~ReplyText() { std::free(p_); }
    ReplyText(ReplyText&& other) noexcept : p_(other.p_), n_(other.n_), cap_(other.cap_) {
        other.p_ = nullptr;
        other.n_ = other.cap_ = 0;
    }
    ReplyText& operator=(ReplyText&& other) noexcept;
    ReplyText(const ReplyText&) = delete;
    ReplyText& operator=(const ReplyText&) = delete;

    size_t size() const { return n_; }
    std::string_view view() const { return {p_ ? p_ : "", n_}; }
    // Room for `more` bytes past what is written, so a reply of known size grows once.
    void reserveMore(size_t more) { reserve(n_ + more); }
    // Drops everything past the first n bytes.
    void truncate(size_t n) {
        if (n < n_) n_ = n;
    }

    ReplyText& raw(std::string_view s) {
        if (!s.empty()) {
            reserve(n_ + s.size());
            std::memcpy(p_ + n_, s.data(), s.size());
            n_ += s.size();
        }
        return *this;
    }
    ReplyText& raw(char c) {
        reserve(n_ + 1);
        p_[n_++] = c;
        return *this;
    }
    ReplyText& null() { return raw("null"); }
    ReplyText& boolean(bool b) { return raw(b ? std::string_view("true") : std::string_view("false")); }
    ReplyText& integer(int64_t v);
    ReplyText& unsignedInteger(uint64_t v);
    // A JSON string: quoted, escaped, invalid UTF-8 as U+FFFD, <, > and & as \u003c, \u003e, \u0026.
    ReplyText& string(std::string_view s) {
        stringWithin(s, SIZE_MAX);
        return *this;
    }
    // The same, but gives up (false, the text then ends in a partial string) once the text
    // passes `cap` bytes, so one hostile value cannot grow it far past a budget.
    bool stringWithin(std::string_view s, size_t cap);
    // Bytes in standard Base64 with padding (no escaping needed).
    ReplyText& base64(std::string_view bytes);
    // Puts `head` in front of what is written so far.
    void prepend(std::string_view head);

    // The text, NUL-terminated, for the C caller to free; the writer is empty afterwards.
    char* release();

private:
    void reserve(size_t need) {
        if (need > cap_) grow(need);
    }
    void grow(size_t need);

    char* p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

class Record;
void to_json(nlohmann::ordered_json& j, const Record& record);

// Writes one reply record field by field, in the order of the calls, which is the record's
// order. A field is either always written (add), left out when empty (addNonEmpty: false, 0,
// "", an empty or absent list, an absent object) or written whenever present, also as false
// or 0 (addIfPresent, for std::optional fields such as inTransaction and failedIndex).
class Record {
public:
    using Json = nlohmann::ordered_json;

    template <class T>
    Record& add(std::string_view key, const T& value) {
        json_[std::string(key)] = toJson(value);
        return *this;
    }
    // A text made for the record (Base64 of command output) moves in rather than being copied.
    Record& add(std::string_view key, std::string&& value) {
        json_[std::string(key)] = Json(std::move(value));
        return *this;
    }
    template <class T>
    Record& addNonEmpty(std::string_view key, const T& value) {
        if (!isEmpty(value)) add(key, value);
        return *this;
    }
    Record& addNonEmpty(std::string_view key, std::string&& value) {
        if (!value.empty()) add(key, std::move(value));
        return *this;
    }
    template <class T>
    Record& addIfPresent(std::string_view key, const std::optional<T>& value) {
        if (value) add(key, *value);
        return *this;
    }
    // "errorKind", left out when there is none.
    Record& addKind(const std::optional<ErrorKind>& kind) {
        if (kind) add("errorKind", errorKindName(*kind));
        return *this;
    }

    const Json& json() const { return json_; }
    std::string encode() const { return encodeRecord(json_); }
    // The encoded text for the C caller to free.
    char* encodeToC() const { return encodeRecordToC(json_); }

private:
    template <class T>
    static Json toJson(const T& value) {
        if constexpr (std::is_same_v<T, Record>) {
            return value.json_;
        } else if constexpr (requires {
                                 value.has_value();
                                 *value;
                             }) {
            return value ? toJson(*value) : Json(nullptr);  // an absent value that is always written
        } else if constexpr (std::is_same_v<T, std::string_view>) {
            return Json(std::string(value));
        } else {
            return Json(value);
        }
    }

    template <class T>
    static bool isEmpty(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            return !value;
        } else if constexpr (std::is_arithmetic_v<T>) {
            return value == 0;
        } else if constexpr (std::is_same_v<T, Record>) {
            return false;
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string_view(value).empty();
        } else if constexpr (requires {
                                 value.has_value();
                                 *value;
                             }) {
            return !value || isEmptyContainer(*value);
        } else if constexpr (requires { value.empty(); }) {
            return value.empty();
        } else {
            static_assert(sizeof(T) == 0, "no emptiness rule for this field type");
        }
    }
    template <class T>
    static bool isEmptyContainer(const T& value) {
        if constexpr (requires { value.empty(); } && !std::is_convertible_v<const T&, std::string_view>)
            return value.empty();
        else
            return false;  // a present object or value is written
    }

    // The fields live in a vector whose keys are const, so growing it copies every value written
    // so far (a megabyte of Base64 among them): room for the usual records up front.
    static Json emptyObject() {
        Json object = Json::object();
        object.get_ref<Json::object_t&>().reserve(20);
        return object;
    }
    Json json_ = emptyObject();
};

inline void to_json(nlohmann::ordered_json& j, const Record& record) { j = record.json(); }

}  // namespace qx
