// The DynamoDB connection test: against a dynalite of its own (the shared one holds other
// tests' tables, and the test counts them), against HttpStub (a scripted HTTP server) for the
// service's refusals, and against a closed port and a bad region.

#include "dynamo/DynamoDBConnectorEngine.h"
#include "PrivateDynalite.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>

namespace dynamo_connector_engine_test {

namespace {

using Json = nlohmann::ordered_json;
using orveltest::HttpStub;
using orveltest::resultOf;

// Hint text expected for a 403 and for UnrecognizedClientException. Results are compared as a
// whole, so a changed word in the engine's hint fails those cases.
const QString kAccessHint =
    QStringLiteral("Check the Access Key ID and Secret Access Key, and that the key may call dynamodb:ListTables.");

using orveltest::PrivateDynalite;

// Builds a DynamoDB request that is complete by default, so a test changes just the part it is
// about. A nullopt endpoint leaves the address to be derived from the region, and passing
// QString() as the secret stands for a credential without one.
ConnectorRequest request(const std::optional<QString>& endpoint, const QString& region = QStringLiteral("us-east-1"),
                         const QString& secret = QStringLiteral("the-secret")) {
    ConnectorRequest r;
    r.kind = ConnectionKind::dynamodb;
    r.fields.region = region;
    r.fields.endpoint = endpoint;
    r.identity = QStringLiteral("AKIDTEST");
    r.secret = secret;
    return r;
}

// The engine is a temporary that lives to the end of the full expression, so it is still there
// while resultOf takes the result from the future.
ConnectionTestResult run(const ConnectorRequest& r) { return resultOf(DynamoDBConnectorEngine().test(r)); }

}  // namespace

TEST(DynamoDBConnectionTest, AgainstDynalite) {
    PrivateDynalite peer;
    // The endpoint stays empty when the peer's env file cannot be opened or has no endpoint line.
    // The expected texts below are built from it, so the test stops here.
    ASSERT_FALSE(peer.endpoint().isEmpty());
    const QString at = QStringLiteral(" at ") + peer.endpoint() + u'.';
    EXPECT_EQ(run(request(peer.endpoint())),
              ConnectionTestResult::succeeded(QStringLiteral("Connected. No tables") + at));

    // Tables are made through the engine itself, with the access key and region that request()
    // uses, so the connection test counts them. The differing secret does not matter to the
    // counts.
    const DynamoDBEngine engine(
        {QStringLiteral("AKIDTEST"), QStringLiteral("s"), QStringLiteral("us-east-1"), peer.endpoint()});
    // Counting at zero, one and three tables covers the three wordings: "No tables", the singular
    // "1 table" and the plural "3 tables".
    for (int i = 0; i < 3; ++i) {
        const Json body{{"TableName", "t-" + std::to_string(i)},
                        {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}}})},
                        {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})},
                        {"ProvisionedThroughput", {{"ReadCapacityUnits", 1}, {"WriteCapacityUnits", 1}}}};
        ASSERT_TRUE(resultOf(engine.send(QStringLiteral("CreateTable"), body)).ok());
        if (i == 0)
            EXPECT_EQ(run(request(peer.endpoint())),
                      ConnectionTestResult::succeeded(QStringLiteral("Connected. 1 table") + at));
    }
    EXPECT_EQ(run(request(peer.endpoint())),
              ConnectionTestResult::succeeded(QStringLiteral("Connected. 3 tables") + at));
}

TEST(DynamoDBConnectionTest, NoCredentialSendsNothing) {
    HttpStub stub;
    // A listing that would succeed is the default reply, so a request sent by mistake would show
    // up as a success as well as in the stub's record.
    stub.setDefault(HttpStub::reply(200, R"({"TableNames":[]})"));
    const ConnectionTestResult expected = ConnectionTestResult::failed(
        QStringLiteral("No credential"),
        QStringLiteral(
            "DynamoDB has no anonymous access. Attach a credential with an Access Key ID and Secret Access Key."));
    // Half a credential counts as none: first the key ID comes without a secret, then the secret
    // without a key ID, and both give the same result.
    EXPECT_EQ(run(request(stub.origin(), QStringLiteral("us-east-1"), QString())), expected);
    ConnectorRequest noKey = request(stub.origin());
    noKey.identity.reset();
    EXPECT_EQ(run(noKey), expected);
    EXPECT_TRUE(stub.requests().empty());
}

TEST(DynamoDBConnectionTest, RefusalsGetTheirHints) {
    // The expected message may hold a %1, which is filled in with the stub's origin once the stub
    // of that case is running.
    struct Case {
        int status;
        QByteArray body;
        ConnectionTestResult expected;
    };
    // The error name is the part of __type after the '#', so "com.amazonaws#Foo" reads "Foo". The
    // first case gets the access hint with an unknown code and status 403, the second by its code
    // despite status 400. ValidationException has no hint of its own and shows the service's
    // message.
    const std::vector<Case> cases{
        {403, R"({"__type":"com.amazonaws#Foo","message":"no"})", ConnectionTestResult::failed("Foo", kAccessHint)},
        {400, R"({"__type":"com.amazon.coral.service#UnrecognizedClientException","message":"bad key"})",
         ConnectionTestResult::failed("UnrecognizedClientException", kAccessHint)},
        {400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"gone"})",
         ConnectionTestResult::failed(
             "ResourceNotFoundException",
             QStringLiteral("Check the region. Tables exist per region, so the right credential in the wrong region "
                            "finds nothing."))},
        {400, R"({"__type":"x#ValidationException","message":"the service's words"})",
         ConnectionTestResult::failed("ValidationException", QStringLiteral("the service's words"))},
        {200, R"({"TableNames":["one"]})",
         ConnectionTestResult::succeeded(QStringLiteral("Connected. 1 table at %1."))},
    };
    for (const Case& c : cases) {
        // A new stub for each case keeps the request count below to that case alone.
        HttpStub stub;
        stub.push(HttpStub::reply(c.status, c.body));
        ConnectionTestResult expected = c.expected;
        // On a text without a %1, arg() leaves the text as it is, so the failure messages pass
        // through unchanged.
        expected.message = expected.message.arg(stub.origin());
        EXPECT_EQ(run(request(stub.origin())), expected) << c.body.toStdString();
        // One request per test run: a refusal is reported and not tried again.
        EXPECT_EQ(stub.requests().size(), 1u);
    }
}

TEST(DynamoDBConnectionTest, UnreachableOrUnusableEndpoint) {
    int port = 0;
    {
        QTcpServer server;  // a port that was free a moment ago, closed again
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        port = server.serverPort();
    }
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const ConnectionTestResult closed = run(request(endpoint));
    EXPECT_FALSE(closed.success);
    EXPECT_TRUE(closed.message.contains(QLatin1String("connection refused"))) << closed.message.toStdString();
    // The hint repeats the whole endpoint with its port, while the message is checked just for the
    // cause.
    EXPECT_EQ(closed.hint, QStringLiteral("Check that ") + endpoint + QStringLiteral(" is reachable."));

    // Without a custom endpoint the region becomes part of the host name, so a region with a slash
    // is refused as a bad endpoint.
    EXPECT_EQ(run(request(std::nullopt, QStringLiteral("bad/region"))),
              ConnectionTestResult::failed(QStringLiteral("Bad endpoint"),
                                           QStringLiteral("Check the region or the custom endpoint.")));
}

}  // namespace dynamo_connector_engine_test
