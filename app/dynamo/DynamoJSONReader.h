#pragma once

#include "dynamo/DynamoValue.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>

// The strict reader of JSON that a person edited: numbers keep the exact text
// typed, a key given twice in one object is refused, and the first error stops
// it with a short message and its line. It
// works on the UTF-8 bytes; a string's bytes are decoded at its end, invalid
// sequences as U+FFFD. It never makes sets or binaries (DynamoValue::shaped
// restores them).
class DynamoJSONReader {
public:
    // Arrays and objects nested deeper than this are refused (DynamoDB itself
    // allows 32), so a document of nothing but "[" cannot exhaust the stack.
    static constexpr int kMaxDepth = 64;

    static DynamoValue::ParseResult read(const QByteArray& utf8);

    // A service reply as a JSON object; none when it does not parse (cut short,
    // not UTF-8), is not an object or nests deeper than kMaxReplyDepth.
    static constexpr int kMaxReplyDepth = 100;
    static std::optional<nlohmann::ordered_json> replyObject(const QByteArray& body);

private:
    explicit DynamoJSONReader(const QByteArray& bytes) : bytes_(bytes) {}

    std::optional<DynamoValue> document();
    std::optional<DynamoValue> value(int depth);
    std::optional<DynamoValue> object(int depth);
    std::optional<DynamoValue> array(int depth);
    std::optional<QString> string();
    std::optional<DynamoValue> number();
    std::optional<DynamoValue> literal(const char* word, DynamoValue result);
    bool hex4(char16_t& unit);
    void skipSpace();
    bool atEnd() const { return pos_ >= bytes_.size(); }
    char peek() const { return atEnd() ? '\0' : bytes_[pos_]; }
    std::nullopt_t fail(const QString& message, qsizetype at);
    std::nullopt_t fail(const char* message, qsizetype at) { return fail(QString::fromLatin1(message), at); }

    const QByteArray& bytes_;
    qsizetype pos_ = 0;
    std::optional<DynamoJSONError> error_;
};
