// The one reader of outside JSON: nesting beyond a fixed depth and (when asked) repeated keys
// are refused before any value is built; everything else reads as the plain parser reads it.

#include "common/BoundedJson.h"

#include <gtest/gtest.h>

namespace bounded_json_test {

using Json = nlohmann::ordered_json;
using BoundedJson::Keys;

TEST(BoundedJson, NestingIsCountedOutsideTextsOnly) {
    const auto deep = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    const struct {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"at the limit", deep(BoundedJson::maxDepth), true},
        {"one beyond", deep(BoundedJson::maxDepth + 1), false},
        {"objects beyond", std::string(BoundedJson::maxDepth + 1, '{') + "}", false},
        {"brackets in a text", "[\"" + std::string(1000, '[') + "\"]", true},
        {"an escaped quote keeps the text open", "[\"\\\"" + std::string(1000, '[') + "\"]", true},
        {"an escaped backslash ends before the quote", "[\"\\\\\"," + deep(BoundedJson::maxDepth) + "]", false},
        {"siblings are not deeper", "[" + deep(40) + "," + deep(40) + "]", true},
        {"a closer with no opener", "]" + deep(BoundedJson::maxDepth + 1), false},
        {"a backslash at the very end", "[\"\\", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoundedJson::nestingWithin(c.text.data(), c.text.data() + c.text.size()), c.within) << c.name;
        const Json parsed = BoundedJson::parse<Json>(c.text);
        if (!c.within) EXPECT_TRUE(parsed.is_discarded()) << c.name;
    }
    EXPECT_FALSE(BoundedJson::parse<Json>(deep(200), Keys::lastWins, 256).is_discarded());
}

// A deep member in the middle of an object: the object grows after it, and an ordered object
// copies its members when it grows, once per level; at 100,000 levels that ended the process.
TEST(BoundedJson, DeepMemberBeforeOthersIsRefusedNotBuilt) {
    std::string text = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']');
    for (int i = 0; i < 64; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    EXPECT_TRUE(BoundedJson::parse<Json>(text).is_discarded());
    EXPECT_TRUE(BoundedJson::parse<nlohmann::json>(text, Keys::refuseRepeated).is_discarded());
}

TEST(BoundedJson, RepeatedKeysAreRefusedOnlyWhenAsked) {
    const struct {
        const char* text;
        bool repeated;
    } cases[] = {
        {R"({"a":1,"a":2})", true},
        {R"({"a":1,"b":{"a":2}})", false},
        {R"([{"a":1},{"a":2}])", false},
        {R"({"x":[{"a":1,"b":2,"a":3}]})", true},
        {R"({"a":{"b":1},"c":{"b":2,"b":3}})", true},
        {R"({"a":"\u0061","\u0061":1})", true},
        {R"({"":1,"":2})", true},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const Json lastWins = BoundedJson::parse<Json>(text);
        EXPECT_FALSE(lastWins.is_discarded()) << c.text;
        EXPECT_EQ(BoundedJson::parse<Json>(text, Keys::refuseRepeated).is_discarded(), c.repeated) << c.text;
        if (!c.repeated) EXPECT_EQ(BoundedJson::parse<Json>(text, Keys::refuseRepeated), lastWins) << c.text;
    }
    EXPECT_TRUE(BoundedJson::parse<Json>(std::string("{\"a\":"), Keys::refuseRepeated).is_discarded());
    EXPECT_TRUE(BoundedJson::parse<Json>(std::string("not json")).is_discarded());
}

}  // namespace bounded_json_test
