// The core's reader of JSON from servers and other programs: a reply nested beyond the fixed
// depth is refused before any value is built, whatever sits around it.

#include "jsonbound.h"

#include <gtest/gtest.h>

#include <string>

namespace jsonbound_test {

using namespace qx;

TEST(JsonBound, DeepRepliesAreRefusedAndShallowOnesRead) {
    const auto deep = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"an ordinary reply", R"({"access_token":"t","expires_in":3599})", true},
        {"at the limit", deep(jsonbound::maxDepth), true},
        {"one beyond", deep(jsonbound::maxDepth + 1), false},
        {"a deep member before others", "{\"a\":" + deep(100000) + ",\"b\":1,\"c\":[2]}", false},
        {"deep objects", std::string(100000, ' ') + "{\"a\":{\"a\":" + std::string(100000, '{') + "}}", false},
        {"brackets inside a text", "{\"m\":\"" + std::string(100000, '[') + "\"}", true},
        {"an escaped quote keeps the text open", "{\"m\":\"\\\"" + std::string(100000, '{') + "\"}", true},
        {"a closer first", "]" + deep(3), false},
        {"not JSON", "<html>", false},
    };
    for (const auto& c : cases) {
        const nlohmann::json parsed = jsonbound::parse(c.text);
        EXPECT_EQ(!parsed.is_discarded(), c.read) << c.name;
    }
}

}  // namespace jsonbound_test
