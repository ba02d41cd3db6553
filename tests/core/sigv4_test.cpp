// AWS Signature Version 4: the published test-suite vectors and the header form the S3, DynamoDB
// and Athena clients use. Expected signatures beyond the published ones were computed by a separate
// implementation of the algorithm and cross-checked with openssl.
#include "sigv4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sigv4_test {

using namespace qx::aws;
using namespace std::chrono;

namespace {

constexpr const char* kAccessKey = "AKIDEXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// 2015-08-30 12:36:00 UTC, the instant of the published test suite.
system_clock::time_point suiteTime() { return sys_days{year{2015} / 8 / 30} + hours{12} + minutes{36}; }

SigningInput suiteInput(std::string method, std::string url,
                        std::vector<std::pair<std::string, std::string>> extra = {},
                        std::string payloadHash = kEmptyHash) {
    SigningInput in;
    in.method = std::move(method);
    in.url = std::move(url);
    in.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    in.headers.insert(in.headers.end(), extra.begin(), extra.end());
    in.payloadHash = std::move(payloadHash);
    in.region = "us-east-1";
    in.service = "service";
    in.requestDate = "20150830T123600Z";
    return in;
}

}  // namespace

TEST(SigV4, GetVanillaMatchesThePublishedVector) {
    const Signature s = sign(suiteInput("GET", "https://example.amazonaws.com/"), kAccessKey, kSecret);
    EXPECT_EQ(s.canonicalRequest,
              "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
                  std::string(kEmptyHash));
    EXPECT_EQ(s.stringToSign, "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
                              "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
    EXPECT_EQ(s.signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    EXPECT_EQ(
        s.authorization,
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
        "SignedHeaders=host;x-amz-date, Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(SigV4, SuiteVectors) {
    const std::string token =
        "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwthAx7mSE"
        "I/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0"
        "rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA==";
    struct Case {
        const char* name;
        SigningInput in;
        const char* signedHeaders;
        const char* signature;
    };
    const std::vector<Case> cases = {
        // Published vectors.
        {"get-vanilla-query-order-key-case",
         suiteInput("GET", "https://example.amazonaws.com/?Param2=value2&Param1=value1"), "host;x-amz-date",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-vanilla-query-order-value",
         suiteInput("GET", "https://example.amazonaws.com/?Param1=value2&Param1=value1"), "host;x-amz-date",
         "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694"},
        {"get-header-value-trim",
         suiteInput("GET", "https://example.amazonaws.com/",
                    {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}),
         "host;my-header1;my-header2;x-amz-date", "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        {"post-vanilla", suiteInput("POST", "https://example.amazonaws.com/"), "host;x-amz-date",
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"post-x-www-form-urlencoded",
         suiteInput("POST", "https://example.amazonaws.com/", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    sha256Hex("Param1=value1")),
         "content-type;host;x-amz-date", "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
        {"post-sts-header-before",
         suiteInput("POST", "https://example.amazonaws.com/", {{std::string(kSecurityTokenHeader), token}}),
         "host;x-amz-date;x-amz-security-token", "85d96828115b5dc0cfc3bd16ad9e210dd772bbebba041836c64533a82be05ead"},
        // Derived: encoded path and query, repeated names ordered by their encoded values ("%" before
        // "0"), an item without "=".
        {"encoded-query", suiteInput("GET", "https://example.amazonaws.com/a%20b/c?b=x%20y&a=%E2%82%AC&a=0&c#frag"),
         "host;x-amz-date", "bda0b723fdf31411aa57a5a64bf3119d094161df420e195607256e08415259fe"},
        // Derived: values trimmed of blanks at both ends and inner runs of spaces made one, so they
        // sign as the trim vector does.
        {"header-spaces",
         suiteInput("GET", "https://example.amazonaws.com/",
                    {{"My-Header1", "  value1  "}, {"My-Header2", "\t\"a   b   c\" "}}),
         "host;my-header1;my-header2;x-amz-date", "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
    };
    for (const auto& c : cases) {
        const Signature s = sign(c.in, kAccessKey, kSecret);
        EXPECT_EQ(s.signedHeaders, c.signedHeaders) << c.name;
        EXPECT_EQ(s.signature, c.signature) << c.name << "\n" << s.canonicalRequest;
    }

    const Signature order = sign(cases[1].in, kAccessKey, kSecret);
    EXPECT_EQ(order.canonicalRequest.substr(0, order.canonicalRequest.find("\nhost:")),
              "GET\n/\nParam1=value1&Param1=value2");
    const Signature enc = sign(cases[6].in, kAccessKey, kSecret);
    EXPECT_EQ(enc.canonicalRequest.substr(0, enc.canonicalRequest.find("\nhost:")),
              "GET\n/a%20b/c\na=%E2%82%AC&a=0&b=x%20y&c=");
    const Signature spaces = sign(cases[7].in, kAccessKey, kSecret);
    EXPECT_NE(spaces.canonicalRequest.find("\nmy-header1:value1\nmy-header2:\"a b c\"\n"), std::string::npos);
    // Tabs inside a value are not spaces: they stay.
    auto tabbed = suiteInput("GET", "https://example.amazonaws.com/", {{"X-A", "a\t\tb  c"}});
    EXPECT_NE(sign(tabbed, kAccessKey, kSecret).canonicalRequest.find("\nx-a:a\t\tb c\n"), std::string::npos);
}

TEST(SigV4, SigningKeyAndPrimitives) {
    // The key derivation example of the published documentation, checked with openssl too.
    const std::string key = signingKey(kSecret, "20120215", "us-east-1", "iam");
    ASSERT_EQ(key.size(), 32u);
    std::string hex;
    for (const unsigned char c : key) {
        static constexpr char d[] = "0123456789abcdef";
        hex += d[c >> 4];
        hex += d[c & 0x0f];
    }
    EXPECT_EQ(hex, "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");

    EXPECT_EQ(hmacHex("Jefe", "what do ya want for nothing?"),  // RFC 4231 case 2
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmacHex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(sha256Hex(""), kEmptyHash);
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_EQ(amzDate(suiteTime()), "20150830T123600Z");
    EXPECT_EQ(amzDate(suiteTime() + milliseconds{999}), "20150830T123600Z");
    EXPECT_EQ(amzDate(system_clock::time_point{}), "19700101T000000Z");
    EXPECT_EQ(amzDate(sys_days{year{2024} / 12 / 31} + hours{23} + minutes{59} + seconds{59}), "20241231T235959Z");
}

TEST(SigV4, CanonicalQueryAndEncoding) {
    const std::vector<std::pair<const char*, const char*>> queries = {
        {"https://h/", ""},
        {"https://h", ""},
        {"https://h/?", ""},
        {"https://h/?uploads", "uploads="},
        {"https://h/?b=2&a=1&a=0", "a=0&a=1&b=2"},
        {"https://h/?a=b&a&a=a", "a=&a=a&a=b"},
        {"https://h/p?x%2Fy=%20&A=1#b=0", "A=1&x%2Fy=%20"},
        {"https://h/?a=1&&b=", "a=1&b="},
        {"https://h/?k=v=w", "k=v=w"},
    };
    for (const auto& [url, want] : queries) EXPECT_EQ(canonicalQuery(url), want) << url;

    const std::vector<std::pair<std::string, const char*>> encodings = {
        {"AZaz09-._~", "AZaz09-._~"},         {"a b/c", "a%20b%2Fc"},
        {"+=&?#%", "%2B%3D%26%3F%23%25"},     {"\xE2\x82\xAC", "%E2%82%AC"},
        {std::string("\0\x7f", 2), "%00%7F"},
    };
    for (const auto& [text, want] : encodings) EXPECT_EQ(percentEncode(text), want) << text;
}

TEST(SigV4, HeaderFormSignsS3Requests) {
    Request r;
    r.url = "https://s3.example.com:9000/bucket/a%20b?uploads";
    r.headers = {{"host", "stale"}, {"Content-Length", "0"}};
    signV4(r, kAccessKey, kSecret, "eu-west-1", "s3", suiteTime());

    // The host goes without its port; the stale Host is replaced; headers outside the map stay unsigned.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Host", "s3.example.com"},
        {"Content-Length", "0"},
        {"x-amz-date", "20150830T123600Z"},
        {"x-amz-content-sha256", kEmptyHash},
        {"Authorization", "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/eu-west-1/s3/aws4_request, "
                          "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                          "Signature=c1409a4b597721482f685a0fb42c50f415611cb4c7b25045877057cee36677e8"},
    };
    EXPECT_EQ(r.headers, want);

    // Upload with an unhashed body and a Content-Type to sign; a blank header is neither sent nor signed.
    Request put;
    put.method = "PUT";
    put.url = "http://127.0.0.1:4569/bucket/key.txt";
    signV4(put, kAccessKey, kSecret, "us-east-1", "s3", suiteTime(), std::string(kUnsignedPayload),
           {{"Content-Type", " text/plain  "}, {"If-Match", "   "}});
    ASSERT_NE(put.header("content-type"), nullptr);
    EXPECT_EQ(*put.header("Content-Type"), "text/plain");
    EXPECT_EQ(put.header("If-Match"), nullptr);
    EXPECT_EQ(*put.header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(*put.header("authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/s3/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
              "Signature=8a05113533ff57a67f09b43ab0c2fa3b4c7ff8f23171d99448945a3356b101e1");
}

// The S3 GET example AWS publishes: a ranged GET signed with the example key pair.
TEST(SigV4, HeaderFormMatchesThePublishedS3GetExample) {
    const system_clock::time_point at = sys_days{year{2013} / 5 / 24};
    constexpr const char* key = "AKIAIOSFODNN7EXAMPLE";
    constexpr const char* secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    Request r;
    r.url = "https://examplebucket.s3.amazonaws.com/test.txt";
    signV4(r, key, secret, "us-east-1", "s3", at, std::nullopt, {{"Range", "bytes=0-9"}});
    EXPECT_EQ(*r.header("Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

    SigningInput in;
    in.url = r.url;
    in.headers = {{"host", *r.header("host")},
                  {"range", "bytes=0-9"},
                  {"x-amz-content-sha256", kEmptyHash},
                  {"x-amz-date", *r.header("x-amz-date")}};
    in.payloadHash = kEmptyHash;
    in.region = "us-east-1";
    in.service = "s3";
    in.requestDate = "20130524T000000Z";
    const Signature s = sign(in, key, secret);
    EXPECT_EQ(s.signedHeaders, "host;range;x-amz-content-sha256;x-amz-date");
    EXPECT_EQ(sha256Hex(s.canonicalRequest), "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
    EXPECT_EQ(s.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, HeaderFormSignsJsonRequests) {
    const std::string body = R"({"TableName":"t"})";
    Request r;
    r.method = "POST";
    r.url = "https://dynamodb.us-east-1.amazonaws.com/";
    r.headers = {{"Content-Type", "application/x-amz-json-1.0"}, {"X-Amz-Target", "DynamoDB_20120810.DescribeTable"}};
    signV4(r, kAccessKey, kSecret, "us-east-1", "dynamodb", suiteTime(), sha256Hex(body),
           {{"Content-Type", "application/x-amz-json-1.0"}, {"X-Amz-Target", "DynamoDB_20120810.DescribeTable"}});
    EXPECT_EQ(r.headers.size(), 6u);
    EXPECT_EQ(*r.header("x-amz-content-sha256"), "f28af92fc15f446717e10364e12f5128ef4611dfaeb8469b0ca93776dd9d3f5a");
    EXPECT_EQ(*r.header("Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/dynamodb/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-target, "
              "Signature=fb4c62f5c8a89f513586950b1cf6a51b3e218f78baf2cab37a24e9da02edb4d3");
}

TEST(SigV4, HeaderFormEdges) {
    Request none;
    none.headers = {{"Accept", "*/*"}};
    signV4(none, kAccessKey, kSecret, "us-east-1", "s3", suiteTime());
    EXPECT_EQ(none.headers.size(), 1u) << "a request without a URL stays as it is";

    // No method signs GET; no path signs "/"; the default payload hash is that of an empty body.
    const auto canonical = [](const std::string& url) {
        Request r;
        r.url = url;
        signV4(r, kAccessKey, kSecret, "us-east-1", "s3", suiteTime());
        SigningInput in;
        in.url = url;
        in.headers = {
            {"host", *r.header("host")}, {"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", "20150830T123600Z"}};
        in.payloadHash = kEmptyHash;
        in.region = "us-east-1";
        in.service = "s3";
        in.requestDate = "20150830T123600Z";
        const Signature s = sign(in, kAccessKey, kSecret);
        EXPECT_NE(r.header("authorization")->find("Signature=" + s.signature), std::string::npos) << url;
        return s.canonicalRequest;
    };
    EXPECT_EQ(canonical("https://bucket.example.com"),
              "GET\n/\n\nhost:bucket.example.com\nx-amz-content-sha256:" + std::string(kEmptyHash) +
                  "\nx-amz-date:20150830T123600Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + kEmptyHash);
    // Path signed as written; user info and port left out of the host; an IPv6 literal keeps its brackets.
    const std::string prefix = "GET\n/b/./x//y\nz=\nhost:[::1]\n";
    EXPECT_EQ(canonical("http://u:p@[::1]:9000/b/./x//y?z").substr(0, prefix.size()), prefix);

    // An extra header under a signing header's name replaces it in the request and the signature.
    Request r;
    r.url = "https://h.example.com/";
    signV4(r, kAccessKey, kSecret, "us-east-1", "s3", suiteTime(), std::nullopt, {{"X-Amz-Date", "20200101T000000Z"}});
    EXPECT_EQ(*r.header("x-amz-date"), "20200101T000000Z");
    EXPECT_EQ(r.headers.size(), 4u);
}

}  // namespace sigv4_test
