/*
 * Turns JSON text into DynamoDB values, with its own recursive-descent parser for text that people
 * edit and the nlohmann parser for service replies. In the former, each method reads one construct
 * at the shared position pos_ and leaves it just after what it read. A failure stores message and
 * line in error_ and returns none, which every level passes up at once, so the first error is the
 * one reported. DynamoValue::validated builds on this parser to check the text typed into a cell
 * against the type the attribute has.
 */
#include "dynamo/DynamoJSONReader.h"

#include "common/text/HexDigit.h"

namespace {

using Json = nlohmann::ordered_json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

QString unitText(char16_t unit) {
    return QStringLiteral("\\u") + QString::number(unit, 16).rightJustified(4, QLatin1Char('0')).toUpper();
}

// Encodes one code point in one to four bytes: U+20AC takes the third branch and gives E2 82 AC.
// Surrogates are not filtered here, so the caller has to combine or refuse them first.
void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

DynamoValue::ParseResult DynamoValue::fromJsonText(const QString& text) {
    return DynamoJSONReader::read(text.toUtf8());
}

DynamoValue::ParseResult DynamoJSONReader::read(const QByteArray& utf8) {
    DynamoJSONReader reader(utf8);
    std::optional<DynamoValue> v = reader.document();
    if (v) return {std::move(v), {}};
    return {std::nullopt, reader.error_.value_or(DynamoJSONError{QStringLiteral("the document is empty"), 1})};
}

std::nullopt_t DynamoJSONReader::fail(const QString& message, qsizetype at) {
    const qsizetype end = std::min(at, bytes_.size());
    const int line = 1 + int(std::count(bytes_.constBegin(), bytes_.constBegin() + end, '\n'));
    error_ = DynamoJSONError{message, line};
    return std::nullopt;
}

void DynamoJSONReader::skipSpace() {
    while (!atEnd() && isSpace(bytes_[pos_])) ++pos_;
}

std::optional<DynamoValue> DynamoJSONReader::document() {
    skipSpace();
    std::optional<DynamoValue> v = value(0);
    if (!v) return std::nullopt;
    skipSpace();
    // A complete value may be followed by white space only, so "1 2" is refused here.
    if (!atEnd()) return fail("unexpected text after the value", pos_);
    return v;
}

// Picks the method by the first byte; whatever starts nothing else goes to number, which reports
// "expected a value". `depth` counts the containers around the value: in {"a":[1]} the object is
// read at depth 1 and the array at 2.
std::optional<DynamoValue> DynamoJSONReader::value(int depth) {
    if (atEnd()) return fail("the document is empty", pos_);
    switch (bytes_[pos_]) {
    case 'n':
        return literal("null", DynamoValue::null());
    case 't':
        return literal("true", DynamoValue::boolean(true));
    case 'f':
        return literal("false", DynamoValue::boolean(false));
    case '{':
        return object(depth + 1);
    case '[':
        return array(depth + 1);
    case '"': {
        ++pos_;
        std::optional<QString> s = string();
        if (!s) return std::nullopt;
        return DynamoValue::string(*s);
    }
    default:
        return number();
    }
}

std::optional<DynamoValue> DynamoJSONReader::literal(const char* word, DynamoValue result) {
    const qsizetype length = qsizetype(std::strlen(word));
    // mid stops at the end of the bytes, so a cut-off "nu" compares unequal instead of reading
    // past it. Letters after the word are left to the caller: "nullx" matches here and fails
    // there.
    if (bytes_.mid(pos_, length) != QByteArray(word))
        return fail(QStringLiteral("expected ") + QLatin1String(word), pos_);
    pos_ += length;
    return result;
}

std::optional<DynamoValue> DynamoJSONReader::object(int depth) {
    // Each nested container is another round of recursion, so this limit also bounds the call
    // stack. It is tested before any member is read.
    if (depth > kMaxDepth) return fail("the document nests deeper than 64 levels", pos_);
    ++pos_;
    DynamoItem members;
    skipSpace();
    if (peek() == '}' && !atEnd()) {
        ++pos_;
        return DynamoValue::map(std::move(members));
    }
    for (;;) {
        // After a comma the loop comes back here and insists on a key, so {"a":1,} is an error.
        skipSpace();
        if (atEnd() || bytes_[pos_] != '"') return fail("expected a quoted key", pos_);
        ++pos_;
        const qsizetype keyAt = pos_ - 1;
        std::optional<QString> name = string();
        if (!name) return std::nullopt;
        // Readers differ on which of two equal keys counts: neither is taken.
        if (members.find(*name) != members.end())
            return fail(QStringLiteral("the key \"") + *name + QStringLiteral("\" appears twice"), keyAt);
        skipSpace();
        if (atEnd() || bytes_[pos_] != ':') return fail("expected ':' after the key", pos_);
        ++pos_;
        skipSpace();
        std::optional<DynamoValue> v = value(depth);
        if (!v) return std::nullopt;
        members.insert_or_assign(*name, std::move(*v));
        skipSpace();
        if (!atEnd() && bytes_[pos_] == ',') {
            ++pos_;
            continue;
        }
        if (!atEnd() && bytes_[pos_] == '}') {
            ++pos_;
            return DynamoValue::map(std::move(members));
        }
        return fail("expected ',' or '}'", pos_);
    }
}

std::optional<DynamoValue> DynamoJSONReader::array(int depth) {
    if (depth > kMaxDepth) return fail("the document nests deeper than 64 levels", pos_);
    ++pos_;
    DynamoList elements;
    skipSpace();
    if (!atEnd() && bytes_[pos_] == ']') {
        ++pos_;
        return DynamoValue::list(std::move(elements));
    }
    for (;;) {
        std::optional<DynamoValue> v = value(depth);
        if (!v) return std::nullopt;
        elements.push_back(std::move(*v));
        skipSpace();
        if (!atEnd() && bytes_[pos_] == ',') {
            ++pos_;
            // value doesn't skip white space itself, so it has to be done before the next element.
            // A bracket right after the comma then fails as a missing value.
            skipSpace();
            continue;
        }
        if (!atEnd() && bytes_[pos_] == ']') {
            ++pos_;
            return DynamoValue::list(std::move(elements));
        }
        return fail("expected ',' or ']'", pos_);
    }
}

// Reads exactly four digits and leaves pos_ after them: 00e9 gives 14 * 16 + 9 = 233. The length
// is checked first, so the loop can index without testing for the end.
bool DynamoJSONReader::hex4(char16_t& unit) {
    if (bytes_.size() - pos_ < 4) {
        fail("\\u needs four hex digits", pos_);
        return false;
    }
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigitValue(bytes_[pos_]);
        if (d < 0) {
            fail("\\u needs four hex digits", pos_);
            return false;
        }
        unit = char16_t(unit * 16 + d);
        ++pos_;
    }
    return true;
}

// Expects pos_ just after the opening quote and leaves it just after the closing one. Escapes are
// added as UTF-8 to the raw bytes, and the whole is decoded once at the end, so a character of
// several bytes is never split.
std::optional<QString> DynamoJSONReader::string() {
    QByteArray collected;
    for (;;) {
        if (atEnd()) return fail("the string was never closed", pos_);
        const char c = bytes_[pos_];
        if (c == '"') {
            ++pos_;
            return QString::fromUtf8(collected);
        }
        if (c == '\\') {
            ++pos_;
            if (atEnd()) return fail("the string was never closed", pos_);
            const char e = bytes_[pos_];
            switch (e) {
            case '"':
            case '/':
            case '\\':
                collected += e;
                break;
            case 'b':
                collected += '\b';
                break;
            case 'f':
                collected += '\f';
                break;
            case 'n':
                collected += '\n';
                break;
            case 'r':
                collected += '\r';
                break;
            case 't':
                collected += '\t';
                break;
            case 'u': {
                ++pos_;
                char16_t high = 0;
                if (!hex4(high)) return std::nullopt;
                // Characters above U+FFFF are written as two escapes, a high and a low surrogate;
                // either half alone is refused.
                if (high >= 0xD800 && high <= 0xDBFF) {
                    if (bytes_.size() - pos_ < 2 || bytes_[pos_] != '\\' || bytes_[pos_ + 1] != 'u')
                        return fail(unitText(high) + QStringLiteral(" starts a surrogate pair and nothing follows it"),
                                    pos_);
                    pos_ += 2;
                    char16_t low = 0;
                    if (!hex4(low)) return std::nullopt;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail(unitText(high) + QStringLiteral(" must be followed by a low surrogate"), pos_);
                    appendUtf8(collected, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                } else if (high >= 0xDC00 && high <= 0xDFFF) {
                    return fail(unitText(high) + QStringLiteral(" is not a character"), pos_);
                } else {
                    appendUtf8(collected, high);
                }
                continue;  // pos_ already stands after the digits
            }
            default:
                return fail(QStringLiteral("unknown escape '\\") + QChar(char16_t(static_cast<unsigned char>(e))) +
                                QLatin1Char('\''),
                            pos_);
            }
            ++pos_;
            continue;
        }
        // The cast matters where char is signed: the bytes of non-ASCII characters would be
        // negative there and be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return fail("a control character must be escaped inside a string", pos_);
        collected += c;
        ++pos_;
    }
}

// Checks the JSON number grammar by hand: "-0.5e+3" passes, while "01", "1." and "1e" each fail
// with their own message.
std::optional<DynamoValue> DynamoJSONReader::number() {
    const qsizetype start = pos_;
    if (peek() == '-' && !atEnd()) ++pos_;
    const qsizetype digitsFrom = pos_;
    while (!atEnd() && isDigit(bytes_[pos_])) ++pos_;
    if (pos_ == digitsFrom) return fail("expected a value", digitsFrom);
    if (pos_ - digitsFrom > 1 && bytes_[digitsFrom] == '0') return fail("a number can't have a leading zero", pos_);
    if (!atEnd() && bytes_[pos_] == '.') {
        ++pos_;
        const qsizetype fractionFrom = pos_;
        while (!atEnd() && isDigit(bytes_[pos_])) ++pos_;
        if (pos_ == fractionFrom) return fail("a decimal point needs digits after it", pos_);
    }
    if (!atEnd() && (bytes_[pos_] == 'e' || bytes_[pos_] == 'E')) {
        ++pos_;
        if (!atEnd() && (bytes_[pos_] == '+' || bytes_[pos_] == '-')) ++pos_;
        const qsizetype exponentFrom = pos_;
        while (!atEnd() && isDigit(bytes_[pos_])) ++pos_;
        if (pos_ == exponentFrom) return fail("an exponent needs digits after it", pos_);
    }
    // Keeps the digits as written instead of converting them to a double, so a long number loses
    // no precision and "1.50" stays "1.50".
    return DynamoValue::number(QString::fromLatin1(bytes_.mid(start, pos_ - start)));
}

std::optional<Json> DynamoJSONReader::replyObject(const QByteArray& body) {
    bool tooDeep = false;
    // The parser keeps its own stack, so depth costs no recursion here; the limit
    // keeps the tree that the conversions walk shallow.
    // Only an opening bracket adds a level: depth is the number of containers around it.
    const Json::parser_callback_t watch = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxReplyDepth) tooDeep = true;
        return !tooDeep;
    };
    // With exceptions turned off, malformed text yields a discarded value, which is_object refuses
    // below. tooDeep needs its own test, because the callback only drops the parts it rejects and
    // an object may still come back.
    Json j = Json::parse(body.constBegin(), body.constEnd(), watch, false);
    if (tooDeep || !j.is_object()) return std::nullopt;
    return j;
}

// Returns the value to store, or a message saying why the text doesn't fit. An existing attribute
// keeps its type, so "42" typed over a string remains a string. For a null or absent attribute the
// text decides: empty gives null, "42" a number, "true" a boolean, and anything else, "True"
// included, a string.
std::variant<DynamoValue, QString> DynamoValue::validated(const QString& text,
                                                          const std::optional<DynamoValue>& original) {
    const Kind kind = original ? original->kind() : Kind::null;
    switch (kind) {
    case Kind::null: {
        if (text.isEmpty()) return null();
        // The number as read, without the white space around it, which the service
        // refuses.
        if (const ParseResult r = fromJsonText(text); r.ok() && r.value->kind() == Kind::number) return *r.value;
        if (text == QLatin1String("true")) return boolean(true);
        if (text == QLatin1String("false")) return boolean(false);
        return string(text);
    }
    case Kind::string:
        return string(text);
    case Kind::number: {
        // Comparing the kind is needed too, since "true" or "[1]" parses well but is no number.
        if (const ParseResult r = fromJsonText(text); r.ok() && r.value->kind() == Kind::number) return *r.value;
        return QStringLiteral("This attribute is a number, and ") + text + QStringLiteral(" is not one.");
    }
    case Kind::boolean: {
        const QString lower = text.toLower();
        if (lower == QLatin1String("true")) return boolean(true);
        if (lower == QLatin1String("false")) return boolean(false);
        return QStringLiteral("This attribute is a boolean, so it has to be true or false.");
    }
    case Kind::binary: {
        // toLatin1 can't represent every character, so anything but printable ASCII is ruled out
        // before it. The value keeps the base64 text itself; decoding serves only as the check.
        const bool plain =
            std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
        if (plain && QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
            return binary(text);
        return QStringLiteral("This attribute is binary, so it has to be base64.");
    }
    default:
        return QStringLiteral("This value has to be edited in its own tab.");
    }
}
