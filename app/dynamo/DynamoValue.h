#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class DynamoValue;
using DynamoList = std::vector<DynamoValue>;
// An item, a key or a cursor: attribute name to value, in name order.
using DynamoItem = std::map<QString, DynamoValue>;

// One DynamoDB attribute value. Numbers stay the exact text the service or the
// person wrote and binaries their base64 text: nothing here converts either.
// Lists and maps are shared and never changed after they are made, so copies
// are cheap.
class DynamoValue {
public:
    enum class Kind { string, number, boolean, binary, list, map, stringSet, numberSet, binarySet, null };

    // Typed JSON nested deeper than this many values is not read: a hostile reply
    // can't make the conversions recurse without end.
    static constexpr int kMaxDepth = 64;

    DynamoValue() = default;  // null
    static DynamoValue string(const QString& text);
    static DynamoValue number(const QString& text);
    static DynamoValue boolean(bool value);
    static DynamoValue binary(const QString& base64);
    static DynamoValue list(DynamoList elements);
    static DynamoValue map(DynamoItem members);
    static DynamoValue stringSet(const QStringList& members);
    static DynamoValue numberSet(const QStringList& members);
    static DynamoValue binarySet(const QStringList& members);
    static DynamoValue null() { return {}; }

    Kind kind() const { return kind_; }
    bool isSet() const { return kind_ == Kind::stringSet || kind_ == Kind::numberSet || kind_ == Kind::binarySet; }
    // The text of a string, number or binary; empty for the others.
    const QString& text() const { return text_; }
    bool boolValue() const { return bool_; }
    // The elements of a list (empty for the others).
    const DynamoList& elements() const;
    // The members of a map (empty for the others).
    const DynamoItem& members() const;
    // The members of a set, as stored (empty for the others).
    const QStringList& setMembers() const { return setMembers_; }

    // One typed-JSON attribute value ({"S": "x"}, {"M": {...}}), or nothing when
    // it is not an object, is empty or has an unknown tag. An object with several
    // members is read by its first.
    static std::optional<DynamoValue> fromDynamoJSON(const nlohmann::ordered_json& json);
    // Every member of a typed-JSON item or key that reads as a value; the others
    // are dropped.
    static DynamoItem itemFromDynamoJSON(const nlohmann::ordered_json& json);
    nlohmann::ordered_json dynamoJSON() const;
    static nlohmann::ordered_json itemDynamoJSON(const DynamoItem& item);

    // Plain text for the inspector: strings unquoted, map members in name order.
    QString displayText() const;
    // One line for a grid cell: containers and binaries show their size, not
    // their content.
    QString summary() const;
    // Indented JSON in which a value is edited as a document; sets become arrays
    // and binaries strings.
    QString jsonText(int depth = 0) const;
    // The path of the first empty set, depth first ("this value" for the value
    // itself).
    std::optional<QString> emptySetPath(const QString& path = QString()) const;
    // This value, read back from edited JSON, with the sets and binaries of the
    // original restored.
    DynamoValue shaped(const DynamoValue& like) const;

    // The same case with the same payload: numbers compare as text, sets in
    // order.
    bool operator==(const DynamoValue& other) const;

    // A JSON string literal: control characters as \u00XX with upper-case hex,
    // "/" and non-ASCII characters as they are.
    static QString jsonQuoted(const QString& text);

    // Reads one whole JSON document strictly (see DynamoJSONReader.h).
    struct ParseResult;
    static ParseResult fromJsonText(const QString& text);

    // A grid cell's edited text checked against the attribute's current value
    // (none: the item has no such attribute). The new value, or the sentence that
    // refuses the text.
    static std::variant<DynamoValue, QString> validated(const QString& text,
                                                        const std::optional<DynamoValue>& original);

private:
    static std::optional<DynamoValue> read(const nlohmann::ordered_json& json, int depth);

    Kind kind_ = Kind::null;
    QString text_;
    bool bool_ = false;
    QStringList setMembers_;
    std::shared_ptr<const DynamoList> list_;
    std::shared_ptr<const DynamoItem> map_;
};

// A failure of the strict reader: a short message and the line (from 1) where
// it lies.
struct DynamoJSONError {
    QString message;
    int line = 1;

    bool operator==(const DynamoJSONError&) const = default;
};

struct DynamoValue::ParseResult {
    std::optional<DynamoValue> value;
    DynamoJSONError error;

    bool ok() const { return value.has_value(); }
};
