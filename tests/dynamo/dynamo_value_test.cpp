// Attribute values: reading and writing typed JSON, the plain, one-line and
// document texts, the search for empty sets, restoring sets and binaries after
// an edit, and equality.

#include "dynamo/DynamoValue.h"

#include <gtest/gtest.h>

namespace dynamo_value_test {

namespace {

using Json = nlohmann::ordered_json;
using V = DynamoValue;

// Malformed text makes Json::parse throw, so a typo in a test string shows up as an exception and
// can't pass for an empty optional.
std::optional<V> fromText(const char* typedJson) { return V::fromDynamoJSON(Json::parse(typedJson)); }

// Builds a map value from name and value pairs. The elements of an initializer_list are const, so
// each value is copied into the item; only the finished item is moved.
V item(std::initializer_list<std::pair<const char*, V>> members) {
    DynamoItem m;
    for (const auto& [name, value] : members) m.emplace(QString::fromUtf8(name), value);
    return V::map(std::move(m));
}

}  // namespace

// Three outcomes are kept apart. A known tag with a fitting payload reads as that value, a known
// tag with a payload of the wrong kind reads as the empty value of that tag, and anything without
// a known tag reads as no value. So {"N":7} gives a number with empty text, since numbers travel
// as text, while {"X":"y"} gives nullopt.
TEST(DynamoValueTypedJSON, ReadsEveryTagAndTreatsWrongKindsAsEmpty) {
    struct Case {
        const char* json;
        std::optional<V> expected;
    };
    // Sets and nested values treat a bad element differently. One wrong element empties a whole
    // set, as in ["a",1], but a list or map loses just the member that doesn't read:
    // [{"S":"a"},{"X":"b"}] keeps its first. A repeated string in a set is kept, and NULL ignores
    // its payload, so false still reads as null.
    const std::vector<Case> cases = {
        {R"({"S":"x"})", V::string("x")},
        {R"({"N":"12.50"})", V::number("12.50")},
        {R"({"N":7})", V::number("")},
        {R"({"S":1})", V::string("")},
        {R"({"BOOL":true})", V::boolean(true)},
        {R"({"BOOL":"true"})", V::boolean(false)},
        {R"({"NULL":false})", V::null()},
        {R"({"B":"AAE="})", V::binary("AAE=")},
        {R"({"SS":["a","b","a"]})", V::stringSet({"a", "b", "a"})},
        {R"({"SS":["a",1]})", V::stringSet({})},
        {R"({"NS":["1","2"]})", V::numberSet({"1", "2"})},
        {R"({"NS":"1"})", V::numberSet({})},
        {R"({"BS":["AA=="]})", V::binarySet({"AA=="})},
        {R"({"L":[{"S":"a"},{"X":"b"}]})", V::list({V::string("a")})},
        {R"({"L":{}})", V::list({})},
        {R"({"M":{"a":{"N":"1"},"b":{}}})", item({{"a", V::number("1")}})},
        {R"({"M":[]})", V::map({})},
        {R"({})", std::nullopt},
        {R"({"X":"y"})", std::nullopt},
        {R"("S")", std::nullopt},
        {R"([{"S":"a"}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Both sides are optionals, so an empty value never matches a failed read.
        EXPECT_EQ(fromText(c.json), c.expected);
    }
}

TEST(DynamoValueTypedJSON, ItemsDropWhatDoesNotReadAndEveryValueRoundTrips) {
    // Four members go in and one comes out: b has no tag, c is not an object and d has an unknown
    // tag. A bad member doesn't spoil its neighbours.
    const DynamoItem read = V::itemFromDynamoJSON(Json::parse(R"({"a":{"S":"x"},"b":{},"c":5,"d":{"Q":1}})"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at("a"), V::string("x"));
    // The item reader has no optional to return, so a document that is not an object gives an
    // empty item.
    EXPECT_TRUE(V::itemFromDynamoJSON(Json::parse("[1]")).empty());

    // Null is written with true whatever was read, so {"NULL":false} comes back as a different
    // text with the same value.
    EXPECT_EQ(V::null().dynamoJSON().dump(), R"({"NULL":true})");
    // The members are picked for what a careless round trip would lose: 38 digits that a double
    // can't hold, "1" beside "1.0" in one set, a set out of alphabetical order, and empty
    // containers that must keep their kind.
    const V all = item({{"s", V::string("t\"x")},
                        {"n", V::number("12345678901234567890123456789012345678")},
                        {"b", V::boolean(false)},
                        {"bin", V::binary("AAE=")},
                        {"l", V::list({V::null(), V::numberSet({"1", "1.0"})})},
                        {"ss", V::stringSet({"b", "a"})},
                        {"bs", V::binarySet({})},
                        {"m", item({{"x", V::map({})}})}});
    EXPECT_EQ(V::fromDynamoJSON(all.dynamoJSON()), all);
    // The spelling of a number survives; 1e3 must not turn into 1000.
    EXPECT_EQ(V::number("1e3").dynamoJSON().dump(), R"({"N":"1e3"})");
}

TEST(DynamoValueTypedJSON, NestingDeeperThanTheLimitReadsNothingThere) {
    // A hostile reply nests lists without end: the reader stops at its depth and
    // never recurses further.
    auto nested = [](int levels) {
        // The leaf counts as the first level and each turn of the loop wraps it in one more list,
        // so nested(3) is a list in a list around the leaf.
        Json j = Json{{"S", "leaf"}};
        for (int i = 1; i < levels; ++i) j = Json{{"L", Json::array({j})}};
        return j;
    };
    std::optional<V> atLimit = V::fromDynamoJSON(nested(V::kMaxDepth));
    ASSERT_TRUE(atLimit);
    V inner = *atLimit;
    // kMaxDepth levels mean kMaxDepth - 1 lists, hence the start at 1. The size is asserted first
    // because front() on an empty container is undefined.
    for (int i = 1; i < V::kMaxDepth; ++i) {
        ASSERT_EQ(inner.elements().size(), 1u);
        inner = inner.elements().front();
    }
    EXPECT_EQ(inner, V::string("leaf"));

    // One level too many costs only what lies below the limit. The same kMaxDepth - 1 steps now
    // end at the innermost list that was read, and it is empty because its leaf would sit at level
    // kMaxDepth + 1. The value as a whole still reads.
    std::optional<V> over = V::fromDynamoJSON(nested(V::kMaxDepth + 1));
    ASSERT_TRUE(over);
    V last = *over;
    for (int i = 1; i < V::kMaxDepth; ++i) last = last.elements().front();
    EXPECT_EQ(last, V::list({}));
}

TEST(DynamoValueTexts, SummariesAndDisplayText) {
    struct Case {
        V value;
        const char* summary;
        const char* display;
    };
    // A summary counts what a container holds and the display text spells it out. One is singular,
    // zero and more are plural, and "binary" has no plural form. Sets are counted in braces but
    // displayed in square brackets like lists. Map members come in name order, so b before a still
    // displays as {a: 2, b: 1}, and quotes inside a string stay unescaped, unlike in jsonText().
    const std::vector<Case> cases = {
        {V::string("a \"q\""), "a \"q\"", "a \"q\""},
        {V::number("1.50"), "1.50", "1.50"},
        {V::boolean(true), "true", "true"},
        {V::binary("AAE="), "[binary]", "AAE="},
        {V::null(), "null", "null"},
        {V::list({V::string("a")}), "[1 item]", "[a]"},
        {V::list({V::string("a"), V::number("2"), V::null()}), "[3 items]", "[a, 2, null]"},
        {V::map({}), "{0 keys}", "{}"},
        {item({{"b", V::number("1")}, {"a", V::number("2")}}), "{2 keys}", "{a: 2, b: 1}"},
        {V::stringSet({"x"}), "{1 string}", "[x]"},
        {V::numberSet({"1", "2"}), "{2 numbers}", "[1, 2]"},
        {V::binarySet({"AA=="}), "{1 binary}", "[AA==]"},
        {V::binarySet({"AA==", "AQ==", "Ag==", "Aw=="}), "{4 binary}", "[AA==, AQ==, Ag==, Aw==]"},
        {item({{"tags", V::stringSet({"a", "b"})}, {"name", V::string("Ann")}}), "{2 keys}",
         "{name: Ann, tags: [a, b]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.value.summary(), QString::fromUtf8(c.summary));
        EXPECT_EQ(c.value.displayText(), QString::fromUtf8(c.display));
    }
}

TEST(DynamoValueTexts, DocumentTextIndentsSortsAndEscapes) {
    // The members are given as b, then a, so the expected text below also proves the sorting.
    const V doc = item({{"b", V::list({V::number("1"), V::number("2")})}, {"a", V::string("x")}});
    EXPECT_EQ(doc.jsonText(), QStringLiteral("{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}"));
    // An empty container stays on one line at any indent level.
    EXPECT_EQ(V::map({}).jsonText(3), QStringLiteral("{}"));
    EXPECT_EQ(V::list({}).jsonText(), QStringLiteral("[]"));
    // Numbers are written bare with their own spelling, so 1.0 keeps its zero. In the document
    // text a set looks just like a list, which is why shaped() needs the original value to tell
    // them apart.
    EXPECT_EQ(V::numberSet({"1.0", "2"}).jsonText(), QStringLiteral("[\n  1.0,\n  2\n]"));
    // The argument is the level of the line the value starts on, at two spaces a level: with 1,
    // elements get four spaces and the closing bracket two. The opening bracket gets none, as it
    // may follow a member name on the same line.
    EXPECT_EQ(V::binarySet({"AA=="}).jsonText(1), QStringLiteral("[\n    \"AA==\"\n  ]"));
    EXPECT_EQ(V::binary("AA==").jsonText(), QStringLiteral("\"AA==\""));
    EXPECT_EQ(V::null().jsonText(), QStringLiteral("null"));

    struct Case {
        QString text;
        QString quoted;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a\"b\\c"), QStringLiteral("\"a\\\"b\\\\c\"")},
        {QStringLiteral("l\nr\rt\t"), QStringLiteral("\"l\\nr\\rt\\t\"")},
        {QString(QChar(0x1B)) + QChar(0x01) + QChar(0x1F), QStringLiteral("\"\\u001B\\u0001\\u001F\"")},
        {QString(QChar(0x7F)) + QStringLiteral("/é😀"),
         QString(QLatin1Char('"')) + QChar(0x7F) + QStringLiteral("/é😀\"")},
        {QString(QChar(0)), QStringLiteral("\"\\u0000\"")},
    };
    for (const Case& c : cases) EXPECT_EQ(V::jsonQuoted(c.text), c.quoted) << c.text.toStdString();
}

TEST(DynamoValueEdits, EmptySetPaths) {
    // An empty set at the top has no path to name, so a phrase stands in for it.
    EXPECT_EQ(V::numberSet({}).emptySetPath(), QStringLiteral("this value"));
    EXPECT_EQ(V::numberSet({"1"}).emptySetPath(), std::nullopt);
    // Only sets count: an empty string or list is not reported.
    EXPECT_EQ(V::string("").emptySetPath(), std::nullopt);
    EXPECT_EQ(V::list({}).emptySetPath(), std::nullopt);
    EXPECT_EQ(item({{"tags", V::stringSet({})}, {"a", V::string("x")}}).emptySetPath(), QStringLiteral("tags"));
    // Positions start at 0. The null and the filled set are passed over, then the map at [2] leads
    // to its member n, joined by a dot.
    const V list = V::list({V::null(), V::stringSet({"x"}), item({{"n", V::numberSet({})}})});
    EXPECT_EQ(list.emptySetPath(), QStringLiteral("[2].n"));
    // Members are visited in name order, so the first found does not depend on
    // insertion order.
    EXPECT_EQ(item({{"z", V::binarySet({})}, {"m", item({{"k", V::stringSet({})}})}}).emptySetPath(),
              QStringLiteral("m.k"));
}

// shaped() is called on the edited value and takes the original as the pattern. Document text
// shows sets as arrays and binaries as strings, so an edited value holds lists and strings where
// the original had those kinds.
TEST(DynamoValueEdits, ShapedRestoresSetsAndBinaries) {
    struct Case {
        const char* name;
        V original;
        V edited;
        V expected;
    };
    // One list serves two rows: the original alone decides whether it becomes a string set or a
    // binary set.
    const V twoStrings = V::list({V::string("AA=="), V::string("AQ==")});
    // A list turns into a set only if every element fits, so "a" beside 1 stays a list. Text
    // becomes a binary without a Base64 check. Elements past the end of the original, and members
    // with new names, keep the kind they were edited to, and a member missing from the edit, like
    // s in the last row, is not brought back.
    const std::vector<Case> cases = {
        {"strings to string set", V::stringSet({"x"}), twoStrings, V::stringSet({"AA==", "AQ=="})},
        {"numbers to number set", V::numberSet({}), V::list({V::number("1.0"), V::number("2")}),
         V::numberSet({"1.0", "2"})},
        {"strings to binary set", V::binarySet({"AA=="}), twoStrings, V::binarySet({"AA==", "AQ=="})},
        {"mixed stays a list", V::stringSet({"x"}), V::list({V::string("a"), V::number("1")}),
         V::list({V::string("a"), V::number("1")})},
        {"numbers are no string set", V::stringSet({"x"}), V::list({V::number("1")}), V::list({V::number("1")})},
        {"empty list to empty set", V::numberSet({"1"}), V::list({}), V::numberSet({})},
        {"string to binary", V::binary("AA=="), V::string("not base64"), V::binary("not base64")},
        {"number is no binary", V::binary("AA=="), V::number("1"), V::number("1")},
        {"string stays", V::string("a"), V::list({}), V::list({})},
        {"list by position", V::list({V::binary("AA=="), V::stringSet({})}),
         V::list({V::string("AQ=="), V::list({V::string("s")}), V::string("extra")}),
         V::list({V::binary("AQ=="), V::stringSet({"s"}), V::string("extra")})},
        {"map by name", item({{"b", V::binary("AA==")}, {"s", V::numberSet({})}}),
         item({{"b", V::string("AQ==")}, {"new", V::string("AA==")}}),
         item({{"b", V::binary("AQ==")}, {"new", V::string("AA==")}})},
    };
    for (const Case& c : cases) EXPECT_EQ(c.edited.shaped(c.original), c.expected) << c.name;
}

TEST(DynamoValueEquality, SameCaseAndPayloadInOrder) {
    // Numbers compare by their text, not by their amount.
    EXPECT_NE(V::number("1"), V::number("1.0"));
    EXPECT_NE(V::number("1"), V::string("1"));
    EXPECT_NE(V::binary("AA=="), V::binary("AA"));
    // Element order counts even in sets, so a reordered set is a different value.
    EXPECT_NE(V::stringSet({"a", "b"}), V::stringSet({"b", "a"}));
    EXPECT_NE(V::stringSet({"a"}), V::binarySet({"a"}));
    EXPECT_NE(V::list({V::null()}), V::list({}));
    EXPECT_EQ(V::null(), V::null());
    // Maps are the exception to order: the same members are equal however they were inserted.
    EXPECT_EQ(item({{"a", V::number("1")}, {"b", V::boolean(true)}}),
              item({{"b", V::boolean(true)}, {"a", V::number("1")}}));
    EXPECT_NE(item({{"a", V::number("1")}}), item({{"a", V::number("1")}, {"b", V::null()}}));
}

}  // namespace dynamo_value_test
