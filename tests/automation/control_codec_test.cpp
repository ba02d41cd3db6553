// The wire contract of every automation endpoint: request bytes decode strictly into one record
// or fail as a whole, and every reply is one compact line of valid UTF-8 or the fixed fallback.

#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace control_codec_test {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

ControlRequest only(const QString& cmd, const std::function<void(ControlRequest&)>& fill = {}) {
    ControlRequest r;
    r.cmd = cmd;
    if (fill) fill(r);
    return r;
}

std::string show(const QByteArray& bytes) { return bytes.left(120).toStdString(); }

}  // namespace

TEST(ControlCodec, RequestsDecodeStrictlyOrNotAtAll) {
    struct Case {
        QByteArray input;
        std::optional<ControlRequest> expected;  // none: malformed
    };
    using F = ControlRequest::StageFile;
    const std::optional<ControlRequest> malformed;
    const std::vector<Case> cases = {
        {R"({"cmd":"ping"})", only("ping")},
        {R"({"cmd":"x","zz":{"a":[1,{"b":null}]}})", only("x")},
        {R"({"zz":[{"cmd":5,"port":"a"}],"cmd":"x","yy":1.5,"xx":null,"ww":"t","vv":true})", only("x")},
        // port: integers only, exactly
        {R"({"cmd":"x","port":"5432"})", malformed},
        {R"({"cmd":"x","port":1.5})", malformed},
        {R"({"cmd":"x","port":5432.0})", only("x", [](ControlRequest& r) { r.port = 5432; })},
        {R"({"cmd":"x","port":5.432e3})", only("x", [](ControlRequest& r) { r.port = 5432; })},
        {R"({"cmd":"x","port":null})", only("x")},
        {R"({"cmd":"x","port":9223372036854775808})", malformed},
        {R"({"cmd":"x","port":9223372036854775807})",
         only("x", [](ControlRequest& r) { r.port = std::numeric_limits<qint64>::max(); })},
        {R"({"cmd":"x","port":-9223372036854775808})",
         only("x", [](ControlRequest& r) { r.port = std::numeric_limits<qint64>::min(); })},
        {R"({"cmd":"x","port":-9.223372036854775808e18})",
         only("x", [](ControlRequest& r) { r.port = std::numeric_limits<qint64>::min(); })},
        {R"({"cmd":"x","port":9.223372036854775808e18})", malformed},
        // A double would round this one to ...992.
        {R"({"cmd":"x","maxBytes":9007199254740993.0})",
         only("x", [](ControlRequest& r) { r.maxBytes = 9007199254740993LL; })},
        {R"({"cmd":"x","index":-0.0,"limit":12E-1})", malformed},
        {R"({"cmd":"x","index":-0.0,"limit":120E-1})", only("x",
                                                            [](ControlRequest& r) {
                                                                r.index = 0;
                                                                r.limit = 12;
                                                            })},
        {R"({"cmd":"x","timeout":1e19})", malformed},
        {R"({"cmd":"x","timeout":true})", malformed},
        // booleans are true and false only
        {R"({"cmd":"x","recursive":1})", malformed},
        {R"({"cmd":"x","recursive":"true"})", malformed},
        {R"({"cmd":"x","recursive":true,"delete":false,"wait":null})", only("x",
                                                                            [](ControlRequest& r) {
                                                                                r.recursive = true;
                                                                                r.delete_ = false;
                                                                            })},
        // cmd is required, exact and a text
        {R"({"CMD":"ping"})", malformed},
        {"{}", malformed},
        {"[]", malformed},
        {R"("ping")", malformed},
        {"", malformed},
        {"5", malformed},
        {R"({"cmd":null})", malformed},
        {R"({"cmd":5})", malformed},
        {R"({"cmd":["ping"]})", malformed},
        {R"({"cmd":{"a":"ping"}})", malformed},
        {R"({"cmd":"ping"} )", only("ping")},
        {R"({"cmd":"ping"}{})", malformed},
        {R"({"cmd":"ping"})" + QByteArray(1, '\0'), malformed},
        {R"({"cmd":"ping",})", malformed},
        {R"({"cmd":"ping" // x
})",
         malformed},
        // texts
        {R"({"cmd":"x","sql":5})", malformed},
        {R"({"cmd":"x","name":{"a":1}})", malformed},
        {R"({"cmd":"x","name":["a"]})", malformed},
        {R"({"cmd":"x","sql":null,"stdin":"a\u0000b","url":"http:\/\/h\/"})",
         only("x",
              [](ControlRequest& r) {
                  r.stdin_ = QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
                  r.url = "http://h/";
              })},
        // files: path and data required, offset whole, mtime any finite number
        {R"({"cmd":"x","files":[{"path":"a"}]})", malformed},
        {R"({"cmd":"x","files":[{"data":""}]})", malformed},
        {R"({"cmd":"x","files":[{"path":null,"data":""}]})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":"","offset":1.5}]})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":"","offset":"1"}]})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":"","mtime":"1"}]})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":"","mtime":1.5}]})",
         only("x",
              [](ControlRequest& r) {
                  r.files = QList<F>{{"a", "", std::nullopt, 1.5}};
              })},
        {R"({"cmd":"x","files":[{"path":"a","data":"QQ==","offset":2e0,"mtime":7,"zz":{"path":5}},{"path":"b","data":"","offset":null}]})",
         only("x",
              [](ControlRequest& r) {
                  r.files = QList<F>{{"a", "QQ==", 2, 7.0}, {"b", "", std::nullopt, std::nullopt}};
              })},
        {R"({"cmd":"x","files":[]})", only("x", [](ControlRequest& r) { r.files = QList<F>{}; })},
        {R"({"cmd":"x","files":[null]})", malformed},
        {R"({"cmd":"x","files":["a"]})", malformed},
        {R"({"cmd":"x","files":[[]]})", malformed},
        {R"({"cmd":"x","files":{"path":"a","data":""}})", malformed},
        // lists of texts: strings only, no null element
        {R"({"cmd":"x","paths":["a",null]})", malformed},
        {R"({"cmd":"x","paths":["a",1]})", malformed},
        {R"({"cmd":"x","paths":["a",["b"]]})", malformed},
        {R"({"cmd":"x","paths":"a"})", malformed},
        {R"({"cmd":"x","paths":[],"tags":["t","t"],"exclude":null})", only("x",
                                                                           [](ControlRequest& r) {
                                                                               r.paths = QStringList{};
                                                                               r.tags = QStringList{"t", "t"};
                                                                           })},
        // one reading only: a repeated key is refused wherever the decoder reads keys
        {R"({"cmd":"ping","cmd":"secret.get"})", malformed},
        {R"({"cmd":"ping","name":"a","name":"a"})", malformed},
        {R"({"cmd":"ping","zz":1,"zz":1})", malformed},
        {R"({"cmd":"ping","c\u006dd":"secret.get"})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":"","path":"b"}]})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":"","zz":1,"zz":2}]})", malformed},
        {R"({"cmd":"x","files":[{"path":"a","data":""},{"path":"a","data":""}]})",
         only("x",
              [](ControlRequest& r) {
                  r.files = QList<F>{{"a", "", {}, {}}, {"a", "", {}, {}}};
              })},
        {R"({"cmd":"x","zz":{"k":1,"k":2}})", only("x")},
        // valid UTF-8 only, in keys and values alike
        {"{\"cmd\":\"p\xffng\"}", malformed},
        {"{\"cmd\":\"ping\",\"z\xe9\":1}", malformed},
        {"{\"cmd\":\"ping\",\"zz\":[\"\xc3\"]}", malformed},
        {R"({"cmd":"p\ud800ng"})", malformed},
        {"{\"cmd\":\"p\xc3\xafng\"}", only(QString::fromUtf8("p\xc3\xafng"))},
    };
    for (const Case& c : cases) {
        const std::optional<ControlRequest> decoded = ControlRequest::decode(c.input);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << show(c.input);
        if (decoded) {
            EXPECT_TRUE(*decoded == *c.expected) << show(c.input);
        }
    }
}

TEST(ControlCodec, EveryKeyReachesItsFieldAndNothingElse) {
    // All 84 keys at once, each with a value of its type.
    QByteArray all = R"({"cmd":"c")";
    const char* texts[] = {"name",
                           "workspace",
                           "connection",
                           "sql",
                           "engine",
                           "tls",
                           "signIn",
                           "entraAccount",
                           "entraTenant",
                           "host",
                           "database",
                           "username",
                           "password",
                           "credential",
                           "colorHex",
                           "icon",
                           "toWorkspace",
                           "label",
                           "type",
                           "identity",
                           "notes",
                           "secret",
                           "passphrase",
                           "service",
                           "envVar",
                           "fingerprint",
                           "auth",
                           "tunnel",
                           "path",
                           "localPath",
                           "remotePath",
                           "direction",
                           "stage",
                           "left",
                           "right",
                           "leftConnection",
                           "rightConnection",
                           "kind",
                           "subject",
                           "reason",
                           "requestID",
                           "status",
                           "message",
                           "mode",
                           "branch",
                           "action",
                           "commit",
                           "side",
                           "origin",
                           "since",
                           "server",
                           "event",
                           "url",
                           "ref",
                           "text",
                           "key",
                           "value",
                           "command",
                           "stdin",
                           "body",
                           "source"};
    const char* integers[] = {"port", "colorIndex", "maxBytes", "index", "limit", "timeout"};
    const char* booleans[] = {"readable", "recursive", "dryRun",  "wait",   "force",  "create",
                              "delete",   "open",      "refresh", "failed", "submit", "append"};
    const char* lists[] = {"tags", "exclude", "paths"};
    ASSERT_EQ(std::size(texts) + std::size(integers) + std::size(booleans) + std::size(lists) + 2, 84u);
    for (const char* k : texts) all += QByteArray(",\"") + k + "\":\"" + k + "\"";
    int n = 0;
    for (const char* k : integers) all += QByteArray(",\"") + k + "\":" + QByteArray::number(++n);
    for (const char* k : booleans) all += QByteArray(",\"") + k + "\":true";
    for (const char* k : lists) all += QByteArray(",\"") + k + "\":[\"" + k + "\"]";
    all += R"(,"files":[{"path":"p","data":"d","offset":3,"mtime":0.5}]})";

    const std::optional<ControlRequest> r = ControlRequest::decode(all);
    ASSERT_TRUE(r.has_value());
    const Json back = Json::parse(all.constBegin(), all.constEnd());
    // Each key, changed alone, changes the record: no two keys share a field.
    for (const auto& [k, v] : back.items()) {
        Json changed = back;
        if (v.is_string())
            changed[k] = v.get<std::string>() + "!";
        else if (v.is_number_integer())
            changed[k] = v.get<qint64>() + 100;
        else if (v.is_boolean())
            changed[k] = false;
        else if (k == "files")
            changed[k][0]["path"] = "q";
        else
            changed[k] = Json::array({"other"});
        const std::string text = changed.dump();
        const std::optional<ControlRequest> other = ControlRequest::decode(QByteArray::fromStdString(text));
        ASSERT_TRUE(other.has_value()) << k;
        EXPECT_FALSE(*other == *r) << k;
    }
    EXPECT_EQ(r->stdin_, "stdin");
    EXPECT_EQ(r->delete_, true);
    EXPECT_EQ(r->timeout, 6);
    EXPECT_EQ(r->paths, QStringList{"paths"});
    EXPECT_EQ(r->files->first().mtime, 0.5);
}

TEST(ControlCodec, DeepValuesUnderUnknownKeysAreSkipped) {
    constexpr int depth = 1000000;
    QByteArray arrays = R"({"cmd":"x","zz":)";
    arrays += QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    EXPECT_TRUE(ControlRequest::decode(arrays) == only("x"));

    QByteArray objects = R"({"zz":)";
    for (int i = 0; i < depth; ++i) objects += R"({"a":)";
    objects += "1" + QByteArray(depth, '}') + R"(,"cmd":"x","port":1})";
    EXPECT_TRUE(ControlRequest::decode(objects) == only("x", [](ControlRequest& r) { r.port = 1; }));

    // Unclosed, or deep under a known key: malformed, no crash.
    EXPECT_FALSE(ControlRequest::decode(R"({"cmd":"x","zz":)" + QByteArray(depth, '[')));
    EXPECT_FALSE(
        ControlRequest::decode(R"({"cmd":"x","paths":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}"));
}

TEST(ControlCodec, RepliesAreOneLineOfValidUtf8) {
    // Slashes come out escaped and read back plain.
    const QByteArray url = ControlReply::encode({{"url", "http://127.0.0.1:7718/mcp"}});
    EXPECT_EQ(url, R"({"url":"http:\/\/127.0.0.1:7718\/mcp"})");
    EXPECT_EQ(Json::parse(url.constBegin(), url.constEnd())["url"], "http://127.0.0.1:7718/mcp");
    EXPECT_EQ(ControlReply::encode({{"a/b", {{"c", "/"}}}}), R"({"a\/b":{"c":"\/"}})");

    // Control characters are escapes, never raw bytes.
    EXPECT_EQ(ControlReply::encode({{"e", "a\nb"}}), R"({"e":"a\nb"})");
    const std::string controls = std::string("\r\t\x01\x1f", 4) + std::string(1, '\0') + "\x7f";
    const QByteArray escaped = ControlReply::encode({{"ok", false}, {"error", controls}});
    EXPECT_EQ(Json::parse(escaped.constBegin(), escaped.constEnd())["error"], controls);

    // A byte that is not UTF-8 becomes U+FFFD; the rest of the reply stands.
    const QByteArray latin = ControlReply::encode({{"ok", false}, {"error", "caf\xe9 \xe9/"}, {"n", 1}});
    EXPECT_EQ(latin, "{\"ok\":false,\"error\":\"caf\xef\xbf\xbd \xef\xbf\xbd\\/\",\"n\":1}");
    EXPECT_TRUE(QString::fromUtf8(latin).toUtf8() == latin);
    const QByteArray badKey = ControlReply::encode({{"k\xff", "v"}});
    EXPECT_EQ(badKey, "{\"k\xef\xbf\xbd\":\"v\"}");

    // Numbers: integers exact, finite floats read back to the same value.
    const OJson numbers = {{"i", std::numeric_limits<qint64>::min()},
                           {"u", std::numeric_limits<quint64>::max()},
                           {"f", 0.1},
                           {"g", -1.5e300},
                           {"t", true},
                           {"z", nullptr},
                           {"l", OJson::array({1, "a"})}};
    const QByteArray n = ControlReply::encode(numbers);
    EXPECT_EQ(Json::parse(n.constBegin(), n.constEnd()), Json::parse(numbers.dump()));
    EXPECT_TRUE(n.contains(R"("i":-9223372036854775808)"));

    // Anything not finite, anywhere, gives the fixed fallback.
    const QByteArray fallback = R"({"ok":false,"error":"encode failed"})";
    ASSERT_EQ(fallback.size(), 36);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<OJson> unwritable = {
        {{"ok", true}, {"x", nan}},
        {{"ok", true}, {"x", -inf}},
        {{"ok", true}, {"rows", OJson::array({OJson::array({1, 2}), OJson::array({3, inf})})}},
        {{"ok", true}, {"a", {{"b", {{"c", nan}}}}}},
        {{"ok", true}, {"bin", OJson::binary({1, 2})}},
        OJson::array({1}),
        OJson(),
        OJson("text"),
    };
    for (const OJson& j : unwritable) EXPECT_EQ(ControlReply::encode(j), fallback);

    // No output ever holds a raw line break.
    const std::vector<OJson> lines = {{{"e", "\n"}},
                                      {{"\n", "\r\n"}},
                                      {{"e", "\xe2\x80\xa8\n\xff\n"}},
                                      {{"x", inf}},
                                      {{"a", OJson::array({"\n", {{"b", "\n"}}})}}};
    for (const OJson& j : lines)
        EXPECT_FALSE(ControlReply::encode(j).contains('\n')) << j.dump(-1, ' ', false, OJson::error_handler_t::replace);
    EXPECT_EQ(ControlReply::failure(QStringLiteral("a/b\nc")), R"({"ok":false,"error":"a\/b\nc"})");
}

}  // namespace control_codec_test
