/*
 * Converts DynamoDB attribute values between the service's typed JSON, the plain JSON a person
 * edits and display text. The factories set a kind together with the payload field that belongs to
 * it, and the conversions choose what to read by that kind. Replies come in through read, which
 * recurses with a depth count, and go back out through dynamoJSON. Edited documents are written by
 * jsonText; plain JSON has no sets or binaries, so a value parsed from it goes through shaped with
 * the original to regain them. List and map content is reached through accessors that fall back to
 * an empty container, so the code here has no null pointer to handle.
 */
#include "dynamo/DynamoValue.h"

namespace {

using Json = nlohmann::ordered_json;

// elements() and members() return references, so the empty answer for the other kinds needs
// storage that outlives the call.
const DynamoList kNoElements;
const DynamoItem kNoMembers;

// get_ref throws when the JSON is not a string, so a caller has to test is_string first, as both
// users below do.
QString fromJsonString(const Json& j) { return QString::fromStdString(j.get_ref<const std::string&>()); }

// A payload of another type reads as empty text instead of throwing, so the tag still decides the
// kind.
QString textOf(const Json& j) { return j.is_string() ? fromJsonString(j) : QString(); }

// The texts of an array, or nothing when it is not one or any member is not
// text.
std::optional<QStringList> textsOf(const Json& j) {
    if (!j.is_array()) return std::nullopt;
    QStringList texts;
    for (const Json& e : j) {
        // One member of another type discards the whole array: ["a", 1] gives nothing, not a list
        // holding "a".
        if (!e.is_string()) return std::nullopt;
        texts << fromJsonString(e);
    }
    return texts;
}

Json textArray(const QStringList& texts) {
    Json a = Json::array();
    for (const QString& t : texts) a.push_back(t.toStdString());
    return a;
}

// Adds an s for any count but one: 0 items, 1 item, 2 items. It suits only nouns with a regular
// plural.
QString plural(qsizetype n, const char* noun) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(noun) + (n == 1 ? QString() : QStringLiteral("s"));
}

QString indent(int depth) { return QString(qsizetype(depth) * 2, QLatin1Char(' ')); }

// The entries must come already indented one level deeper than depth. Only the closing bracket is
// indented here, because the opening one continues a line the caller has begun: at depth 1 the
// entries carry four spaces and the closing bracket gets two.
QString block(const QStringList& entries, int depth, QChar open, QChar close) {
    if (entries.isEmpty()) return QString(open) + close;
    return QString(open) + QLatin1Char('\n') + entries.join(QStringLiteral(",\n")) + QLatin1Char('\n') + indent(depth) +
           close;
}

// Also true for an empty list. That lets shaped turn an edited [] back into an empty set, which
// emptySetPath can then find.
bool allOfKind(const DynamoList& elements, DynamoValue::Kind kind) {
    return std::all_of(elements.begin(), elements.end(), [kind](const DynamoValue& v) { return v.kind() == kind; });
}

QStringList textsOf(const DynamoList& elements) {
    QStringList texts;
    for (const DynamoValue& v : elements) texts << v.text();
    return texts;
}

}  // namespace

DynamoValue DynamoValue::string(const QString& text) {
    DynamoValue v;
    v.kind_ = Kind::string;
    v.text_ = text;
    return v;
}

DynamoValue DynamoValue::number(const QString& text) {
    DynamoValue v;
    v.kind_ = Kind::number;
    v.text_ = text;
    return v;
}

DynamoValue DynamoValue::boolean(bool value) {
    DynamoValue v;
    v.kind_ = Kind::boolean;
    v.bool_ = value;
    return v;
}

DynamoValue DynamoValue::binary(const QString& base64) {
    DynamoValue v;
    v.kind_ = Kind::binary;
    v.text_ = base64;
    return v;
}

DynamoValue DynamoValue::list(DynamoList elements) {
    DynamoValue v;
    v.kind_ = Kind::list;
    v.list_ = std::make_shared<const DynamoList>(std::move(elements));
    return v;
}

DynamoValue DynamoValue::map(DynamoItem members) {
    DynamoValue v;
    v.kind_ = Kind::map;
    v.map_ = std::make_shared<const DynamoItem>(std::move(members));
    return v;
}

DynamoValue DynamoValue::stringSet(const QStringList& members) {
    DynamoValue v;
    v.kind_ = Kind::stringSet;
    v.setMembers_ = members;
    return v;
}

DynamoValue DynamoValue::numberSet(const QStringList& members) {
    DynamoValue v;
    v.kind_ = Kind::numberSet;
    v.setMembers_ = members;
    return v;
}

DynamoValue DynamoValue::binarySet(const QStringList& members) {
    DynamoValue v;
    v.kind_ = Kind::binarySet;
    v.setMembers_ = members;
    return v;
}

const DynamoList& DynamoValue::elements() const { return list_ ? *list_ : kNoElements; }

const DynamoItem& DynamoValue::members() const { return map_ ? *map_ : kNoMembers; }

// The value itself counts as depth 1, so 64 values inside one another are read and the 65th is
// refused.
std::optional<DynamoValue> DynamoValue::fromDynamoJSON(const Json& json) { return read(json, 1); }

std::optional<DynamoValue> DynamoValue::read(const Json& json, int depth) {
    // The empty test has to come before begin() is used, since an empty object has no first member
    // to look at. A value that lies too deep gives nothing, and the container around it leaves it
    // out.
    if (depth > kMaxDepth || !json.is_object() || json.empty()) return std::nullopt;
    // The key and value of the first member, held through the object itself: an items() proxy
    // would be a temporary.
    const auto first = json.begin();
    const std::string& tag = first.key();
    const Json& value = first.value();
    if (tag == "S") return string(textOf(value));
    if (tag == "N") return number(textOf(value));
    // get<bool> throws for other types, so the type is tested first and anything but a true
    // boolean reads as false.
    if (tag == "BOOL") return boolean(value.is_boolean() && value.get<bool>());
    // The payload is not looked at: the tag alone makes the value null.
    if (tag == "NULL") return null();
    if (tag == "B") return binary(textOf(value));
    // When textsOf gives nothing, the result is a set without members rather than no value at all.
    if (tag == "SS") return stringSet(textsOf(value).value_or(QStringList()));
    if (tag == "NS") return numberSet(textsOf(value).value_or(QStringList()));
    if (tag == "BS") return binarySet(textsOf(value).value_or(QStringList()));
    if (tag == "L") {
        // Elements that give no value are left out and the later ones move up, so an index here
        // can differ from the index in the reply.
        DynamoList elements;
        if (value.is_array())
            for (const Json& e : value)
                if (auto v = read(e, depth + 1)) elements.push_back(std::move(*v));
        return list(std::move(elements));
    }
    if (tag == "M") {
        // The order of the reply ends here, because DynamoItem sorts its members by name.
        DynamoItem members;
        if (value.is_object())
            for (const auto& [name, member] : value.items())
                if (auto v = read(member, depth + 1))
                    members.insert_or_assign(QString::fromStdString(name), std::move(*v));
        return map(std::move(members));
    }
    return std::nullopt;
}

// Each member starts at depth 1 again, so the nesting limit applies to every attribute separately
// and not to the item around them. JSON that is not an object gives the same empty item as an
// object without members.
DynamoItem DynamoValue::itemFromDynamoJSON(const Json& json) {
    DynamoItem item;
    if (!json.is_object()) return item;
    for (const auto& [name, member] : json.items())
        if (auto v = read(member, 1)) item.insert_or_assign(QString::fromStdString(name), std::move(*v));
    return item;
}

// The inverse of read: one object with a single tag. Numbers go out as JSON strings, so the number
// 1.50 becomes {"N": "1.50"} and keeps its last zero.
Json DynamoValue::dynamoJSON() const {
    Json j = Json::object();
    switch (kind_) {
    case Kind::string:
        j["S"] = text_.toStdString();
        break;
    case Kind::number:
        j["N"] = text_.toStdString();
        break;
    case Kind::boolean:
        j["BOOL"] = bool_;
        break;
    case Kind::binary:
        j["B"] = text_.toStdString();
        break;
    case Kind::list: {
        Json a = Json::array();
        for (const DynamoValue& e : elements()) a.push_back(e.dynamoJSON());
        j["L"] = std::move(a);
        break;
    }
    case Kind::map:
        j["M"] = itemDynamoJSON(members());
        break;
    case Kind::stringSet:
        j["SS"] = textArray(setMembers_);
        break;
    case Kind::numberSet:
        j["NS"] = textArray(setMembers_);
        break;
    case Kind::binarySet:
        j["BS"] = textArray(setMembers_);
        break;
    case Kind::null:
        j["NULL"] = true;
        break;
    }
    return j;
}

Json DynamoValue::itemDynamoJSON(const DynamoItem& item) {
    Json o = Json::object();
    for (const auto& [name, value] : item) o[name.toStdString()] = value.dynamoJSON();
    return o;
}

// Containers are expanded in full: a map with a = 1 and b = [x, y] gives {a: 1, b: [x, y]}.
// Strings have no quotes, so the text "1" and the number 1 look alike and the result can't be
// parsed back reliably.
QString DynamoValue::displayText() const {
    switch (kind_) {
    case Kind::string:
    case Kind::number:
    case Kind::binary:
        return text_;
    case Kind::boolean:
        return bool_ ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::null:
        return QStringLiteral("null");
    case Kind::list: {
        QStringList parts;
        for (const DynamoValue& e : elements()) parts << e.displayText();
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::map: {
        QStringList parts;
        for (const auto& [name, value] : members()) parts << name + QStringLiteral(": ") + value.displayText();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::stringSet:
    case Kind::numberSet:
    case Kind::binarySet:
        return QLatin1Char('[') + setMembers_.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return {};
}

// Nested values are not visited, so the text stays short however large the container is: a list of
// three gives [3 items], a map of one {1 key}, a set of two strings {2 strings}.
QString DynamoValue::summary() const {
    switch (kind_) {
    case Kind::string:
    case Kind::number:
        return text_;
    case Kind::boolean:
        return bool_ ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::binary:
        return QStringLiteral("[binary]");
    case Kind::null:
        return QStringLiteral("null");
    case Kind::list:
        return QLatin1Char('[') + plural(qsizetype(elements().size()), "item") + QLatin1Char(']');
    case Kind::map:
        return QLatin1Char('{') + plural(qsizetype(members().size()), "key") + QLatin1Char('}');
    case Kind::stringSet:
        return QLatin1Char('{') + plural(setMembers_.size(), "string") + QLatin1Char('}');
    case Kind::numberSet:
        return QLatin1Char('{') + plural(setMembers_.size(), "number") + QLatin1Char('}');
    case Kind::binarySet:
        return QLatin1Char('{') + QString::number(setMembers_.size()) + QStringLiteral(" binary}");
    }
    return {};
}

// depth is the level of the line on which the value starts. Children are indented one level
// further, while the value's own first character is not, since it follows a member name or an
// indentation already written. At depth 0 a map with a = 1 gives three lines: the opening brace,
// "a": 1 after two spaces, and the closing brace at the margin.
QString DynamoValue::jsonText(int depth) const {
    const QString inner = indent(depth + 1);
    QStringList entries;
    switch (kind_) {
    case Kind::string:
    case Kind::binary:
        return jsonQuoted(text_);
    // Written unquoted and digit for digit, so precision beyond a double survives. The missing
    // quotes are also what separates a number from a string when the text is read again.
    case Kind::number:
        return text_;
    case Kind::boolean:
        return bool_ ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::null:
        return QStringLiteral("null");
    case Kind::list:
        for (const DynamoValue& e : elements()) entries << inner + e.jsonText(depth + 1);
        return block(entries, depth, QLatin1Char('['), QLatin1Char(']'));
    // Members come in name order, so equal values give identical text. The document backend hashes
    // this text for its stamps and depends on that.
    case Kind::map:
        for (const auto& [name, value] : members())
            entries << inner + jsonQuoted(name) + QStringLiteral(": ") + value.jsonText(depth + 1);
        return block(entries, depth, QLatin1Char('{'), QLatin1Char('}'));
    // Number members stay unquoted while string and binary members are quoted. shaped relies on
    // this difference to decide whether a list fits the original set.
    case Kind::numberSet:
        for (const QString& m : setMembers_) entries << inner + m;
        return block(entries, depth, QLatin1Char('['), QLatin1Char(']'));
    case Kind::stringSet:
    case Kind::binarySet:
        for (const QString& m : setMembers_) entries << inner + jsonQuoted(m);
        return block(entries, depth, QLatin1Char('['), QLatin1Char(']'));
    }
    return {};
}

QString DynamoValue::jsonQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"')
            out += QStringLiteral("\\\"");
        else if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20)
            out += QStringLiteral("\\u") + QString::number(u, 16).rightJustified(4, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// The path grows on the way down: an empty set tags in the second element of rows is reached as
// rows, then rows[1], then rows[1].tags. Nothing is returned when no set is empty; empty lists and
// maps are allowed.
std::optional<QString> DynamoValue::emptySetPath(const QString& path) const {
    if (isSet()) {
        if (!setMembers_.isEmpty()) return std::nullopt;
        return path.isEmpty() ? QStringLiteral("this value") : path;
    }
    if (kind_ == Kind::list) {
        const DynamoList& list = elements();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (auto p = list[i].emptySetPath(path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']')))
                return p;
    } else if (kind_ == Kind::map) {
        for (const auto& [name, value] : members())
            if (auto p = value.emptySetPath(path.isEmpty() ? name : path + QLatin1Char('.') + name)) return p;
    }
    return std::nullopt;
}

// Walks this value and the original side by side and changes a kind only where the edited value
// has the form jsonText gives that kind. With a number set as the original, [1, 2, 3] becomes a
// number set, while [1, "x"] stays a list. A value of any other form is returned as it was edited.
DynamoValue DynamoValue::shaped(const DynamoValue& like) const {
    switch (like.kind_) {
    case Kind::stringSet:
        if (kind_ == Kind::list && allOfKind(elements(), Kind::string)) return stringSet(textsOf(elements()));
        break;
    case Kind::numberSet:
        if (kind_ == Kind::list && allOfKind(elements(), Kind::number)) return numberSet(textsOf(elements()));
        break;
    case Kind::binarySet:
        // Binary members were written as quoted strings, so strings are what has to be looked for
        // here.
        if (kind_ == Kind::list && allOfKind(elements(), Kind::string)) return binarySet(textsOf(elements()));
        break;
    case Kind::binary:
        if (kind_ == Kind::string) return binary(text_);
        break;
    case Kind::list:
        if (kind_ == Kind::list) {
            const DynamoList& mine = elements();
            const DynamoList& theirs = like.elements();
            DynamoList out;
            out.reserve(mine.size());
            // Elements are paired by position, not by content; those past the end of the original
            // keep the kind they were parsed with.
            for (std::size_t i = 0; i < mine.size(); ++i)
                out.push_back(i < theirs.size() ? mine[i].shaped(theirs[i]) : mine[i]);
            return list(std::move(out));
        }
        break;
    case Kind::map:
        if (kind_ == Kind::map) {
            const DynamoItem& theirs = like.members();
            DynamoItem out;
            for (const auto& [name, value] : members()) {
                // Members are paired by name, so a new or renamed one has no counterpart and keeps
                // the kind it was parsed with.
                const auto it = theirs.find(name);
                out.emplace(name, it == theirs.end() ? value : value.shaped(it->second));
            }
            return map(std::move(out));
        }
        break;
    default:
        break;
    }
    return *this;
}

bool DynamoValue::operator==(const DynamoValue& other) const {
    // The string "1" and the number 1 hold the same text, so the kind has to be compared first.
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::string:
    case Kind::number:
    case Kind::binary:
        return text_ == other.text_;
    case Kind::boolean:
        return bool_ == other.bool_;
    case Kind::null:
        return true;
    case Kind::list:
        // Compares content rather than pointers, so two lists built separately can be equal. The
        // vector comparison calls this operator again for the elements.
        return elements() == other.elements();
    case Kind::map:
        return members() == other.members();
    case Kind::stringSet:
    case Kind::numberSet:
    case Kind::binarySet:
        return setMembers_ == other.setMembers_;
    }
    return false;
}
