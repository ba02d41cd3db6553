// Reply encoding: record order and omission rules, markup escaping, invalid UTF-8, Base64.
#include "reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace reply_test {

namespace {

using qx::Record;

TEST(CoreReply, ErrorRecordEscapesMarkupAndLeavesOutEmptyHint) {
    Record r;
    r.add("ok", false).addNonEmpty("error", std::string("a<b&c>")).addNonEmpty("hint", std::string());
    EXPECT_EQ(r.encode(), R"({"ok":false,"error":"a\u003cb\u0026c\u003e"})");
}

TEST(CoreReply, InvalidUtf8BecomesReplacementCharacter) {
    Record r;
    r.add("ok", false).addNonEmpty("error", std::string("server said \xFF here"));
    const std::string text = r.encode();
    EXPECT_NE(text, qx::kEncodeFailed);
    EXPECT_EQ(nlohmann::json::parse(text)["error"], "server said \xEF\xBF\xBD here");

    nlohmann::json map{{"ok", false}, {"error", "\xC3\x28 bad"}};
    EXPECT_EQ(nlohmann::json::parse(qx::encodeMap(map))["error"], "\xEF\xBF\xBD( bad");
}

// A sequence that is not UTF-8 is found wherever it stands in a run of plain ASCII, on either
// side of every eight-byte step, and a valid one is never taken for one.
TEST(CoreReply, Utf8CheckFindsABadSequenceAnywhereInALongAsciiRun) {
    const std::string ascii(40, 'a');
    const struct {
        const char* bytes;
        bool valid;
    } sequences[] = {
        {"\x80", false}, {"\xC3", false},    {"\xC0\xAF", false},    {"\xED\xA0\x80", false},
        {"\xFF", false}, {"\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
    };
    for (const auto& seq : sequences)
        for (size_t at = 0; at <= ascii.size(); ++at) {
            const std::string text = ascii.substr(0, at) + seq.bytes + ascii.substr(at);
            EXPECT_EQ(qx::validUtf8(text), seq.valid) << "sequence " << (&seq - sequences) << " at " << at;
        }
    EXPECT_TRUE(qx::validUtf8(ascii));
    EXPECT_TRUE(qx::validUtf8(""));
}

TEST(CoreReply, MapRepliesSortTheirKeys) {
    nlohmann::json map;
    map["ok"] = false;
    map["error"] = "x > y";
    map["detail"] = 3;
    EXPECT_EQ(qx::encodeMap(map), R"({"detail":3,"error":"x \u003e y","ok":false})");
}

TEST(CoreReply, FieldsFollowTheirWritingRule) {
    Record entry;
    entry.add("name", std::string("a&b")).add("isDir", false).add("size", int64_t{-1});
    Record row;
    row.add("v", 1);
    const std::vector<Record> rows{row};
    const std::vector<std::string> none;

    Record r;
    r.add("ok", true)
        .addNonEmpty("handle", int64_t{0})                                // omitted: 0
        .add("exitCode", 0)                                               // always written
        .addNonEmpty("signal", std::string())                             // omitted: ""
        .add("stdoutBytes", int64_t{0})                                   // always written
        .addNonEmpty("stdoutTruncated", false)                            // omitted: false
        .addIfPresent("inTransaction", std::optional<bool>(false))        // present: written as false
        .addIfPresent("failedIndex", std::optional<int>(0))               // present: written as 0
        .addIfPresent("rowsAffected", std::optional<int64_t>())           // absent: omitted
        .add("columns", std::optional<std::vector<std::string>>())        // absent list always written: null
        .addNonEmpty("entries", none)                                     // omitted: empty list
        .addNonEmpty("names", std::optional<std::vector<std::string>>())  // omitted: absent list
        .addNonEmpty("entry", std::optional<Record>(entry))               // present object
        .addNonEmpty("hostKey", std::optional<Record>())                  // omitted: absent object
        .add("rows", rows)
        .addNonEmpty("bytes", int64_t{5})
        .addKind(std::nullopt)
        .addKind(qx::ErrorKind::SessionLost);
    EXPECT_EQ(r.encode(),
              R"({"ok":true,"exitCode":0,"stdoutBytes":0,"inTransaction":false,"failedIndex":0,"columns":null,)"
              R"("entry":{"name":"a\u0026b","isDir":false,"size":-1},"rows":[{"v":1}],"bytes":5,)"
              R"("errorKind":"sessionLost"})");
}

// The library's own dump (replacing invalid UTF-8) with <, > and & escaped afterwards: what the
// one-pass writer must match byte for byte.
std::string referenceEncoding(const auto& value) {
    std::string json = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    std::string out;
    for (const char c : json)
        out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : std::string(1, c);
    return out;
}

template <class J>
J generatedTree(std::mt19937& rng, int depth) {
    static const std::vector<std::string> pieces{"a",
                                                 "\"",
                                                 "\\",
                                                 "<",
                                                 ">",
                                                 "&",
                                                 "\n",
                                                 "\t",
                                                 std::string(1, '\0'),
                                                 "\x01",
                                                 "\x1f",
                                                 "\x7f",
                                                 "é",
                                                 "😀",
                                                 "\xC3",
                                                 "\xE2\x82",
                                                 "\xF0\x9F\x98",
                                                 "\xED\xA0\x80",
                                                 "\xC0\xAF",
                                                 "\xFF",
                                                 "\xF4\x90\x80\x80",
                                                 "/",
                                                 "\u2028"};
    const auto text = [&] {
        std::string t;
        for (int n = int(rng() % 6); n > 0; --n) t += pieces[rng() % pieces.size()];
        return t;
    };
    switch (depth > 3 ? rng() % 6 : rng() % 8) {
    case 0:
        return J(nullptr);
    case 1:
        return J(rng() % 2 == 0);
    case 2:
        return J(static_cast<int64_t>(rng()) - static_cast<int64_t>(rng()) * 4096);
    case 3:
        return J(static_cast<uint64_t>(rng()) << 33 | rng());
    case 4: {
        const double values[] = {0.1, -2.5e-300, 1e308, 3.0, std::nan(""), 1.0 / 3.0, -0.0};
        return J(values[rng() % 7]);
    }
    case 5:
        return J(text());
    case 6: {
        J a = J::array();
        for (int n = int(rng() % 4); n > 0; --n) a.push_back(generatedTree<J>(rng, depth + 1));
        return a;
    }
    default: {
        J o = J::object();
        for (int n = int(rng() % 4); n > 0; --n) o[text()] = generatedTree<J>(rng, depth + 1);
        return o;
    }
    }
}

TEST(CoreReply, TheOnePassWriterMatchesTheLibrarysDumpOnGeneratedTrees) {
    std::mt19937 rng(20261228);
    for (int round = 0; round < 3000; ++round) {
        const auto ordered = generatedTree<nlohmann::ordered_json>(rng, 0);
        ASSERT_EQ(qx::encodeRecord(ordered), referenceEncoding(ordered)) << round;
        const auto sorted = generatedTree<nlohmann::json>(rng, 0);
        ASSERT_EQ(qx::encodeMap(sorted), referenceEncoding(sorted)) << round;
    }
}

TEST(CoreReply, CopyToCIsAMallocedCopy) {
    const std::string text("abc\0def", 7);
    char* p = qx::copyToC(text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 7), text);
    EXPECT_EQ(p[7], '\0');
    std::free(p);
    char* empty = qx::copyToC("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    std::free(empty);
}

TEST(CoreBase64, EncodesStandardPaddedWithoutLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(), ""},      {std::string("\x00\xFF", 2), "AP8="}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(qx::base64Encode(bytes), text);
        EXPECT_EQ(qx::base64Decode(text), bytes) << text;
    }
}

TEST(CoreBase64, LargeDataRoundTripsInOneLine) {
    std::string bytes(5 * 1024 * 1024 + 1, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const std::string text = qx::base64Encode(bytes);
    EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(qx::base64Decode(text), bytes);
}

TEST(CoreBase64, RejectsWhatIsNotStandardBase64) {
    for (const char* bad : {"A", "AP8", "AP8=A===", "A=B=", "====", "AP-_", "AP 8=", "@@@@", "Zg==Zg=="})
        EXPECT_EQ(qx::base64Decode(bad), std::nullopt) << bad;
    EXPECT_EQ(qx::base64Decode("Zm9v\r\nZm8="), "foofo");  // line breaks are skipped
}

}  // namespace

}  // namespace reply_test
