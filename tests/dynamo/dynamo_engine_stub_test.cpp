// The DynamoDB request path against a scripted server: the request's shape and
// signature (checked again by an independent script), the URL table and refused
// regions, the errors built from replies, and replies too large or too deep.

#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoValue.h"
#include "sigv4.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace dynamo_engine_stub_test {

namespace {

using Json = nlohmann::ordered_json;
using orveltest::HttpStub;
using orveltest::resultOf;

// The signature test takes the secret from here a second time for its Python check, so the engine
// and the script sign with the same key.
DynamoDBConfig stubConfig(const HttpStub& stub) {
    return {QStringLiteral("AKIDEXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
            QStringLiteral("us-east-1"), stub.origin()};
}

// Sends one operation through a new engine and gives back its result. The stub keeps the request,
// so a test can look at both sides.
DynamoDBResult sendTo(const HttpStub& stub, const QString& operation, const Json& body) {
    return resultOf(DynamoDBEngine(stubConfig(stub)).send(operation, body));
}

// Recomputes the signature from the captured request with nothing but Python's
// hmac and hashlib.
constexpr const char* kRecompute = R"PY(
import hashlib, hmac, json, sys
r = json.load(open(sys.argv[1]))
secret = sys.argv[2]
h = {k.lower(): v for k, v in r["headers"]}
auth = h["authorization"]
signed = auth.split("SignedHeaders=")[1].split(",")[0]
scope = auth.split("Credential=")[1].split(",")[0].split("/", 1)[1]
body = bytes.fromhex(r["body"])
canonical = "\n".join([r["method"], r["target"], ""] + [n + ":" + h[n].strip() for n in signed.split(";")] +
                      ["", signed, hashlib.sha256(body).hexdigest()])
date = h["x-amz-date"]
to_sign = "\n".join(["AWS4-HMAC-SHA256", date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
key = ("AWS4" + secret).encode()
for part in scope.split("/"):
    key = hmac.new(key, part.encode(), hashlib.sha256).digest()
print(hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest())
)PY";

}  // namespace

TEST(DynamoDBSend, RequestShapeAndSignature) {
    HttpStub stub;
    stub.push(HttpStub::reply(200, R"({"Items":[],"Count":0})"));
    const DynamoDBResult r = sendTo(stub, QStringLiteral("Scan"), Json{{"TableName", "t"}, {"Limit", 100}});
    ASSERT_TRUE(r.ok()) << r.error.message.toStdString();
    EXPECT_EQ(*r.value, Json::parse(R"({"Items":[],"Count":0})"));

    const std::vector<HttpStub::Request> got = stub.requests();
    // front() on an empty vector is undefined, so the count is asserted first. It also shows that
    // one send makes one request.
    ASSERT_EQ(got.size(), 1u);
    const HttpStub::Request& q = got.front();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/");
    // ordered_json writes members in the order they were added, so the body can be compared byte
    // for byte.
    EXPECT_EQ(q.body, R"({"TableName":"t","Limit":100})");
    EXPECT_EQ(q.header("x-amz-target"), "DynamoDB_20120810.Scan");
    // The signature covers one value for each signed header. A second Content-Type or Host added
    // by the network layer would no longer match what was signed, so both are counted.
    EXPECT_EQ(q.count("content-type"), 1);
    EXPECT_EQ(q.header("content-type"), "application/x-amz-json-1.0");
    EXPECT_EQ(q.count("Host"), 1);
    EXPECT_EQ(q.header("Host"), "127.0.0.1");
    // The hash is taken from the bytes the stub received, so the header is checked against what
    // was really sent and not against what the engine meant to send.
    EXPECT_EQ(q.header("x-amz-content-sha256"), QByteArray::fromStdString(qx::aws::sha256Hex(
                                                    std::string(q.body.constData(), std::size_t(q.body.size())))));
    // The config has no session token, so the header for one has to be absent, not empty.
    EXPECT_EQ(q.count("X-Amz-Security-Token"), 0);
    const QString auth = QString::fromUtf8(q.header("Authorization").value_or(""));
    // The signed header names are in lower case and sorted, as SigV4 requires, and the scope names
    // the date, region and service. The last group catches the 64 hex digits of the signature,
    // which the Python result is compared with.
    const QRegularExpression shape(
        QStringLiteral("^AWS4-HMAC-SHA256 "
                       "Credential=AKIDEXAMPLE/\\d{8}/us-east-1/dynamodb/aws4_request, "
                       "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-"
                       "target, Signature=([0-9a-f]{64})$"));
    const QRegularExpressionMatch m = shape.match(auth);
    ASSERT_TRUE(m.hasMatch()) << auth.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The body travels as hex so that its exact bytes survive the JSON file; the script turns it
    // back with bytes.fromhex before hashing.
    Json capture{
        {"method", q.method.toStdString()}, {"target", q.target.toStdString()}, {"body", q.body.toHex().toStdString()}};
    capture["headers"] = Json::array();
    // Headers are stored as a list of pairs with the names as received; the script puts the names
    // in lower case itself.
    for (const auto& [name, value] : q.headers)
        capture["headers"].push_back(Json::array({name.toStdString(), value.toStdString()}));
    QFile captureFile(dir.filePath("capture.json"));
    ASSERT_TRUE(captureFile.open(QIODevice::WriteOnly));
    captureFile.write(QByteArray::fromStdString(capture.dump()));
    // Closing writes out what is still buffered; Python would otherwise read a file cut short.
    captureFile.close();
    QProcess python;
    // After -c and the script, the file name arrives as sys.argv[1] and the secret as sys.argv[2].
    python.start("python3", {"-c", kRecompute, captureFile.fileName(), stubConfig(stub).secret});
    // This is false as well when python3 cannot be started, so the test fails here instead of
    // comparing an empty output.
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // print ends its line with a newline, which has to go before the 64 digits are compared.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), m.captured(1));
}

TEST(DynamoDBSend, NumbersGoOutExactlyAsWritten) {
    HttpStub stub;
    stub.push(HttpStub::reply(200, "{}"));
    // Read as a double, "12.50e+3" would go out as 12500 in some form. The value keeps the text it
    // was given. The item puts its names in order, so "n" precedes "pk" in the body although "pk"
    // is listed first.
    DynamoItem item{{"pk", DynamoValue::string("a")}, {"n", DynamoValue::number("12.50e+3")}};
    const Json body{{"TableName", "things"}, {"Item", DynamoValue::itemDynamoJSON(item)}};
    ASSERT_TRUE(sendTo(stub, QStringLiteral("PutItem"), body).ok());
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests().front().body, R"({"TableName":"things","Item":{"n":{"N":"12.50e+3"},"pk":{"S":"a"}}})");
}

TEST(DynamoDBSend, UrlsAndRefusedRegions) {
    struct Case {
        QString region;
        std::optional<QString> endpoint;
        const char* url;
    };
    // An endpoint without a scheme gets https, and http is used just where it is written out.
    // Without an endpoint the region makes the host, and the cn- region gets the amazonaws.com.cn
    // domain.
    const std::vector<Case> cases = {
        {"us-east-1", QStringLiteral("http://127.0.0.1:8000"), "http://127.0.0.1:8000/"},
        {"us-east-1", QStringLiteral("127.0.0.1:8000"), "https://127.0.0.1:8000/"},
        {"us-east-1", QStringLiteral("https://h"), "https://h/"},
        {"eu-west-1", std::nullopt, "https://dynamodb.eu-west-1.amazonaws.com/"},
        {"cn-north-1", std::nullopt, "https://dynamodb.cn-north-1.amazonaws.com.cn/"},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = DynamoDBEngine::url({"AKID", "s", c.region, c.endpoint});
        // url() gives nullopt for what it refuses, so the value is asserted before it is used.
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->toString(), QString::fromUtf8(c.url));
    }
    ConnectionFields noRegion;
    // Form fields left blank arrive as strings that are present but empty. They have to count as
    // unset: the region falls back to us-east-1, and the empty endpoint becomes nullopt, so the
    // URL is the service's own.
    noRegion.region = QString();
    noRegion.endpoint = QString();
    const DynamoDBConfig defaults = DynamoDBConfig::from(noRegion, "AKID", "s");
    EXPECT_EQ(defaults.region, "us-east-1");
    EXPECT_EQ(defaults.endpoint, std::nullopt);
    EXPECT_EQ(DynamoDBEngine::url(defaults)->toString(), "https://dynamodb.us-east-1.amazonaws.com/");
    EXPECT_EQ(DynamoDBConfig::from({}, "AKID", "s").region, "us-east-1");

    // A region that is not plainly a region would steer a signed request
    // elsewhere: nothing is sent.
    HttpStub stub;
    // Each region breaks the form in one way: a slash, a leading space, capitals, a dot, a line
    // break that could start a header, and no text at all.
    for (const QString& region :
         {QStringLiteral("eu-west-1/x"), QStringLiteral(" eu-west-1"), QStringLiteral("EU-WEST-1"),
          QStringLiteral("x.example"), QStringLiteral("eu\r\nX: y"), QString()}) {
        // The region is also part of the signature's scope, so it is refused with a custom
        // endpoint too, where it plays no part in the host.
        for (const std::optional<QString>& endpoint :
             {std::optional<QString>(), std::optional<QString>(stub.origin())}) {
            DynamoDBConfig config = stubConfig(stub);
            config.region = region;
            config.endpoint = endpoint;
            const DynamoDBResult r = resultOf(DynamoDBEngine(config).send("Scan", Json{{"TableName", "t"}}));
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.error, DynamoDBEngine::badEndpoint()) << region.toStdString();
            EXPECT_EQ(r.error.message, "Bad endpoint");
            EXPECT_EQ(r.error.hint, "Check the region or the custom endpoint.");
        }
    }
    // Half of the twelve sends had the stub as their endpoint, so a request that slipped through
    // there would be recorded.
    EXPECT_TRUE(stub.requests().empty());
}

TEST(DynamoDBSend, ErrorsFromReplies) {
    struct Case {
        const char* name;
        HttpStub::Action reply;
        DynamoDBError error;
    };
    // With a code and a message, the code is the error's message and the service's text its hint.
    // With one of them, that one is the message. With neither, it is "HTTP" and the status.
    // "Throttling##" still gives "Throttling", while "##" holds no code and falls through to the
    // text "no". The redirect is reported as HTTP 307 and not followed: port 1 would have given a
    // transport error.
    const std::vector<Case> cases = {
        {"code and message",
         HttpStub::reply(400,
                         R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"m"})"),
         {"ResourceNotFoundException", QStringLiteral("m"), 400}},
        {"Message only", HttpStub::reply(400, R"({"Message":"only"})"), {"only", std::nullopt, 400}},
        {"message wins", HttpStub::reply(400, R"({"Message":"M","message":"m"})"), {"m", std::nullopt, 400}},
        {"code alone", HttpStub::reply(400, R"({"__type":"Throttling##"})"), {"Throttling", std::nullopt, 400}},
        {"empty code", HttpStub::reply(403, R"({"__type":"##","Message":"no"})"), {"no", std::nullopt, 403}},
        {"code not text", HttpStub::reply(400, R"({"__type":5})"), {"HTTP 400", std::nullopt, 400}},
        {"html", HttpStub::reply(500, "<html><body>oops</body></html>"), {"HTTP 500", std::nullopt, 500}},
        {"redirect", HttpStub::reply(307, {}, {{"Location", "http://127.0.0.1:1/"}}), {"HTTP 307", std::nullopt, 307}},
    };
    for (const Case& c : cases) {
        HttpStub stub;
        // The stub answers with this one reply; sendTo then takes it through the whole path from
        // HTTP to DynamoDBError.
        stub.push(c.reply);
        const DynamoDBResult r = sendTo(stub, "DescribeTable", Json{{"TableName", "t"}});
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name << ": " << r.error.message.toStdString();
    }

    HttpStub stub;
    stub.push(HttpStub::reply(200, ""));
    stub.push(HttpStub::reply(200, "[1,2]"));
    stub.push(HttpStub::reply(200, "not json"));
    // A 200 reply that cannot be read is an error, never an empty listing.
    const DynamoDBError unreadable{"DynamoDB's reply could not be read",
                                   QStringLiteral("The reply was cut short, was not a JSON object or nested too deep."),
                                   200};
    // The replies queued above are used up in order: an empty body, valid JSON that is an array,
    // and text that is no JSON.
    for (int i = 0; i < 3; ++i) {
        const DynamoDBResult r = sendTo(stub, "ListTables", Json::object());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error, unreadable);
    }
}

TEST(DynamoDBSend, TransportFailuresNameTheHostOnly) {
    // Held for the whole test, so the port it names refuses the connection made below.
    const orveltest::RefusingPort closed;
    DynamoDBConfig config{"AKID", "s", "us-east-1", orveltest::httpOrigin(closed.port())};
    const DynamoDBResult r = resultOf(DynamoDBEngine(config).send("ListTables", Json::object()));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.message, "Could not reach 127.0.0.1: connection refused");
    EXPECT_EQ(r.error.hint, std::nullopt);
    // No status and a transport error set apart a request without an answer from one the service
    // refused; the document code makes a connectivity failure of it.
    EXPECT_EQ(r.error.statusCode, std::nullopt);
    EXPECT_EQ(r.error.transport, HttpTransportError::refused);

    struct Case {
        HttpTransportError error;
        const char* message;
    };
    // These go straight to result(), because a timeout, a failed lookup or a failed handshake is
    // awkward to bring about with a real server.
    const std::vector<Case> cases = {
        {HttpTransportError::timeout, "Could not reach h.example: timed out"},
        {HttpTransportError::hostNotFound, "Could not reach h.example: no such host"},
        {HttpTransportError::tls, "Could not reach h.example: TLS handshake failed"},
        {HttpTransportError::cancelled, "Could not reach h.example: cancelled"},
        {HttpTransportError::other, "Could not reach h.example: network error"},
        {HttpTransportError::tooLarge, "The reply from h.example was larger than 16 MiB."},
    };
    for (const Case& c : cases) {
        HttpReply reply;
        reply.error = c.error;
        reply.host = "h.example";
        EXPECT_EQ(DynamoDBEngine::result(reply).error.message, c.message);
    }
    // A status read before the body outgrew its bound is no reply: the part read is never parsed.
    HttpReply cutShort;
    // Status 200 and a body of "{}" would pass for a good reply if the transport error were not
    // looked at first.
    cutShort.status = 200;
    cutShort.error = HttpTransportError::tooLarge;
    cutShort.host = "h.example";
    cutShort.body = "{}";
    EXPECT_FALSE(DynamoDBEngine::result(cutShort).ok());
    // No HTTP status and no transport error: the status is 0.
    EXPECT_EQ(DynamoDBEngine::result(HttpReply{}).error, (DynamoDBError{"HTTP 0", std::nullopt, 0}));
}

TEST(DynamoDBSend, HugeAndDeepRepliesAreBounded) {
    HttpStub stub;
    // Spaces before "{}" are legal JSON, so the size is the one thing that can refuse this reply:
    // 20 MiB against a bound of 16 MiB.
    stub.push(HttpStub::reply(200, QByteArray(20 * 1024 * 1024, ' ') + "{}"));
    const DynamoDBResult big = sendTo(stub, "Scan", Json{{"TableName", "t"}});
    EXPECT_FALSE(big.ok());
    EXPECT_EQ(big.error.message, "The reply from 127.0.0.1 was larger than 16 MiB.");
    EXPECT_EQ(big.error.transport, HttpTransportError::tooLarge);

    // A million opening brackets stay well under the size bound and so reach the parser, where a
    // recursive reader without a depth limit could run out of stack.
    stub.push(HttpStub::reply(200, QByteArray(1000000, '[')));
    const DynamoDBResult deep = sendTo(stub, "Scan", Json{{"TableName", "t"}});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error.message, "DynamoDB's reply could not be read");

    // This body is valid JSON, but the 200 arrays inside the object nest too deep. The reply is
    // then not read at all, so even the code "Deep" is lost and the error falls back to the
    // status.
    stub.push(HttpStub::reply(400, QByteArray("{\"__type\":\"x#Deep\",\"a\":") + QByteArray(200, '[') +
                                       QByteArray(200, ']') + "}"));
    EXPECT_EQ(sendTo(stub, "Scan", Json{{"TableName", "t"}}).error, (DynamoDBError{"HTTP 400", std::nullopt, 400}));
}

}  // namespace dynamo_engine_stub_test
