// The strict reader of edited JSON: what it reads, every refusal with its line,
// hostile input (deep nesting, NUL, invalid UTF-8, huge numbers), and the check
// of one edited grid cell.

#include "dynamo/DynamoJSONReader.h"

#include <gtest/gtest.h>

namespace dynamo_json_reader_test {

namespace {

using V = DynamoValue;

V::ParseResult readBytes(const QByteArray& bytes) { return DynamoJSONReader::read(bytes); }

// A refusal is recorded as a non-fatal failure with the first 80 bytes of the text, and the caller
// gets a placeholder string back, so a table loop carries on with its other cases.
V readOk(const QByteArray& bytes) {
    const V::ParseResult r = readBytes(bytes);
    EXPECT_TRUE(r.ok()) << bytes.left(80).toStdString() << ": " << r.error.message.toStdString();
    return r.value.value_or(V::string("<failed>"));
}

}  // namespace

TEST(DynamoJSONReader, ReadsValuesKeepingNumbersAsTyped) {
    struct Case {
        QByteArray text;
        V expected;
    };
    // Expected numbers repeat the input's spelling, including the sign of -0 and 60 digits that a
    // double could not hold. Each invalid UTF-8 byte becomes its own U+FFFD instead of causing a
    // refusal. That literal is split before the b because the escape \xfe would otherwise take the
    // b as another hex digit. In the last case "a" occurs at two depths, which is no duplicate.
    const std::vector<Case> cases = {
        {"12.50e+3", V::number("12.50e+3")},
        {" \t\r\n-0 ", V::number("-0")},
        {"0.5", V::number("0.5")},
        {"1E-7", V::number("1E-7")},
        {"123456789012345678901234567890123456789012345678901234567890",
         V::number("123456789012345678901234567890123456789012345678901234567890")},
        {"true", V::boolean(true)},
        {"false", V::boolean(false)},
        {"null", V::null()},
        {R"("a\"\\\/\b\f\n\r\t")", V::string("a\"\\/\b\f\n\r\t")},
        {R"("\uD83D\uDE00")", V::string(QString::fromUtf8("\xF0\x9F\x98\x80"))},
        {R"("\u00e9\u00C9")", V::string(QString::fromUtf8("éÉ"))},
        {R"("\u0000")", V::string(QString(QChar(0)))},
        {"\"a\xff\xfe"
         "b\"",
         V::string(QStringLiteral("a") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral("b"))},
        {"\"\xC3\xA9\"", V::string(QString::fromUtf8("é"))},
        {"[]", V::list({})},
        {"{}", V::map({})},
        {"[1, \"x\", [ ], {\"k\" : null}]",
         V::list({V::number("1"), V::string("x"), V::list({}), V::map({{"k", V::null()}})})},
        {R"({"a": 1, "b": {"a": 2}})", V::map({{"a", V::number("1")}, {"b", V::map({{"a", V::number("2")}})}})},
    };
    for (const Case& c : cases) EXPECT_EQ(readOk(c.text), c.expected) << c.text.toStdString();
    // Checks the joined surrogate pair against the code point itself, independently of the UTF-8
    // bytes used in the table.
    EXPECT_EQ(readOk(R"("\uD83D\uDE00")").text(), QStringView(QChar::fromUcs4(0x1F600)).toString());
}

TEST(DynamoJSONReader, RefusesWithMessageAndLine) {
    struct Case {
        QByteArray text;
        const char* message;
        int line;
    };
    const std::vector<Case> cases = {
        {"", "the document is empty", 1},
        {"  \n ", "the document is empty", 2},
        {R"({"a": 1,})", "expected a quoted key", 1},
        {"{", "expected a quoted key", 1},
        {"{1:2}", "expected a quoted key", 1},
        {"[1,]", "expected a value", 1},
        {"[1", "expected ',' or ']'", 1},
        {"[1 2]", "expected ',' or ']'", 1},
        {"[1,", "the document is empty", 1},
        {R"({"a" 1})", "expected ':' after the key", 1},
        {R"({"a":1 "b":2})", "expected ',' or '}'", 1},
        {R"({"a":1)", "expected ',' or '}'", 1},
        {"01", "a number can't have a leading zero", 1},
        {"-01", "a number can't have a leading zero", 1},
        {"1.", "a decimal point needs digits after it", 1},
        {"1.e5", "a decimal point needs digits after it", 1},
        {"1e", "an exponent needs digits after it", 1},
        {"1e+", "an exponent needs digits after it", 1},
        {"+1", "expected a value", 1},
        {".5", "expected a value", 1},
        {"-", "expected a value", 1},
        // A key twice in one object, however it is spelled.
        {R"({"a": 1, "a": 2})", "the key \"a\" appears twice", 1},
        {"{\"m\": {\"x\": 1,\n \"x\": [2]}}", "the key \"x\" appears twice", 2},
        {R"({"a": 1, "\u0061": 2})", "the key \"a\" appears twice", 1},
        {"nul", "expected null", 1},
        {"tru", "expected true", 1},
        {"fals", "expected false", 1},
        {"nullx", "unexpected text after the value", 1},
        {"1 2", "unexpected text after the value", 1},
        {"\"a\tb\"", "a control character must be escaped inside a string", 1},
        {QByteArray("\"a\0b\"", 5), "a control character must be escaped inside a string", 1},
        {QByteArray("\0", 1), "expected a value", 1},
        {"\"\\q\"", "unknown escape '\\q'", 1},
        {"\"abc", "the string was never closed", 1},
        {"\"abc\\", "the string was never closed", 1},
        {R"("\u12G4")", "\\u needs four hex digits", 1},
        {R"("\u12)", "\\u needs four hex digits", 1},
        {R"("\uD83D")", "\\uD83D starts a surrogate pair and nothing follows it", 1},
        {R"("\uD83D\u0041")", "\\uD83D must be followed by a low surrogate", 1},
        {R"("\ud83d\uZZZZ")", "\\u needs four hex digits", 1},
        {R"("\uDE00")", "\\uDE00 is not a character", 1},
        {"{\n\"a\": 1,\n\"b\": tru\n}", "expected true", 3},
        {"[\n1,\n2,\n]", "expected a value", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const V::ParseResult r = readBytes(c.text);
        EXPECT_FALSE(r.ok());
        // Message and line are compared together. The parentheses around the braced error keep the
        // macro from splitting its arguments at the comma inside.
        EXPECT_EQ(r.error, (DynamoJSONError{QString::fromUtf8(c.message), c.line}));
    }
    // A byte above 0x7F after the backslash is named as the character of that
    // code.
    EXPECT_EQ(readBytes("\"\\\xE9\"").error.message,
              QStringLiteral("unknown escape '\\") + QChar(0xE9) + QStringLiteral("'"));
}

TEST(DynamoJSONReader, StopsAtSixtyFourLevels) {
    // Builds balanced brackets around nothing, so the number of levels equals the number of
    // opening brackets.
    auto nested = [](int levels, char open, char close) -> QByteArray {
        return QByteArray(levels, open) + QByteArray(levels, close);
    };
    EXPECT_TRUE(readBytes(nested(64, '[', ']')).ok());
    // Sixty-four objects, each the value of the one before. The number put in the innermost adds
    // no level, so this is still accepted; putting {"k":1} there instead makes 65 and is refused
    // below.
    QByteArray objects;
    for (int i = 0; i < 64; ++i) objects += "{\"k\":";
    EXPECT_TRUE(readBytes(objects + "1" + QByteArray(64, '}')).ok());

    const DynamoJSONError tooDeep{QStringLiteral("the document nests deeper than 64 levels"), 1};
    EXPECT_EQ(readBytes(nested(65, '[', ']')).error, tooDeep);
    EXPECT_EQ(readBytes(objects + "{\"k\":1}" + QByteArray(64, '}')).error, tooDeep);
    // No stack is spent per level beyond the limit: a million brackets end the
    // same way.
    EXPECT_EQ(readBytes(QByteArray(1000000, '[')).error, tooDeep);
    EXPECT_EQ(readBytes("[\n[\n" + QByteArray(100, '[')).error.line, 3);
}

TEST(DynamoJSONReader, RepliesTooDeepCutOrNotObjectsAreNotRead) {
    using Json = nlohmann::ordered_json;
    // A reply that is read has to equal what nlohmann's own parser makes of the same text.
    EXPECT_EQ(DynamoJSONReader::replyObject(R"({"a":[1,{"b":"c"}]})"), Json::parse(R"({"a":[1,{"b":"c"}]})"));
    EXPECT_EQ(DynamoJSONReader::replyObject("{}"), Json::object());
    EXPECT_EQ(DynamoJSONReader::replyObject(""), std::nullopt);
    EXPECT_EQ(DynamoJSONReader::replyObject("[1]"), std::nullopt);
    EXPECT_EQ(DynamoJSONReader::replyObject("<html>500</html>"), std::nullopt);
    // Invalid UTF-8 refuses the whole reply here, whereas read() replaces such bytes with U+FFFD.
    EXPECT_EQ(DynamoJSONReader::replyObject("{\"a\":\"\xff\"}"), std::nullopt);
    // Cut short: the inner objects are closed, but the Items array and the outer object are not.
    EXPECT_EQ(DynamoJSONReader::replyObject(R"({"Items":[{"pk":{"S":"a"}})"), std::nullopt);
    // Replies may nest deeper than edited text: the outer object and 99 arrays make 100 levels,
    // which is accepted. The next text has 100 arrays inside the object, 101 levels, and is
    // refused.
    const QByteArray deep100 = QByteArray("{\"a\":") + QByteArray(99, '[') + "1" + QByteArray(99, ']') + "}";
    // Has to be an ASSERT, because the next line dereferences the optional and must not run when
    // it is empty.
    ASSERT_TRUE(DynamoJSONReader::replyObject(deep100));
    EXPECT_FALSE(DynamoJSONReader::replyObject(deep100)->empty());
    const QByteArray deep101 = QByteArray("{\"a\":") + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    EXPECT_EQ(DynamoJSONReader::replyObject(deep101), std::nullopt);
    EXPECT_EQ(DynamoJSONReader::replyObject(QByteArray(1000000, '[')), std::nullopt);
}

TEST(DynamoValueValidated, ChecksAnEditedCellAgainstItsAttribute) {
    using Result = std::variant<V, QString>;
    const QString notBinary = QStringLiteral("This attribute is binary, so it has to be base64.");
    const QString notBool = QStringLiteral("This attribute is a boolean, so it has to be true or false.");
    const QString ownTab = QStringLiteral("This value has to be edited in its own tab.");
    struct Case {
        QString text;
        std::optional<V> original;
        Result expected;
    };
    // Without an original the type is inferred: empty text gives null, 42 a number even with
    // spaces around it, and only lowercase true a boolean here, while TRUE, null and [1,2] stay
    // strings. With an original its type decides. A string keeps the text untouched, spaces
    // included; a number is trimmed but keeps its spelling; a boolean ignores case; base64 allows
    // no whitespace anywhere. Lists, maps and sets are refused whatever the text, even the
    // well-formed "AA==" for a binary set.
    const std::vector<Case> cases = {
        {"", std::nullopt, V::null()},
        {"", V::null(), V::null()},
        {"42", std::nullopt, V::number("42")},
        {" 42 ", std::nullopt, V::number("42")},
        {"true", std::nullopt, V::boolean(true)},
        {"TRUE", std::nullopt, V::string("TRUE")},
        {"null", std::nullopt, V::string("null")},
        {"[1,2]", std::nullopt, V::string("[1,2]")},
        {"", V::string("x"), V::string("")},
        {" 7 ", V::string("x"), V::string(" 7 ")},
        {"12.50e+3", V::number("1"), V::number("12.50e+3")},
        {" 42\n", V::number("1"), V::number("42")},
        {"abc", V::number("1"), QStringLiteral("This attribute is a number, and abc is not one.")},
        {"1 2", V::number("1"), QStringLiteral("This attribute is a number, and 1 2 is not one.")},
        {"\"1\"", V::number("1"), QStringLiteral("This attribute is a number, and \"1\" is not one.")},
        {"TRUE", V::boolean(false), V::boolean(true)},
        {"False", V::boolean(true), V::boolean(false)},
        {"yes", V::boolean(true), notBool},
        {"AAE=", V::binary("AA=="), V::binary("AAE=")},
        {"AA E=", V::binary("AA=="), notBinary},
        {" AAE=", V::binary("AA=="), notBinary},
        {"AAE=\n", V::binary("AA=="), notBinary},
        {"AA*E", V::binary("AA=="), notBinary},
        {"[1]", V::list({}), ownTab},
        {"{}", V::map({}), ownTab},
        {"a", V::stringSet({"a"}), ownTab},
        {"1", V::numberSet({"1"}), ownTab},
        {"AA==", V::binarySet({}), ownTab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Comparing variants also compares which alternative is held, so a string value with the
        // same wording as a refusal would not pass for one.
        EXPECT_EQ(V::validated(c.text, c.original), c.expected);
    }
}

}  // namespace dynamo_json_reader_test
