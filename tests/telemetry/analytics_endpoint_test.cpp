// The analytics exchange against a TLS stub on loopback: how each reply is reduced to an outcome,
// what the request carries, and the bounds a hostile endpoint meets.

#include "common/threads/SerialQueue.h"
#include "support/Futures.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/Loopback.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsEndpoint.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <fstream>
#include <future>
#include <string>

namespace analytics_endpoint_test {

using orveltest::HttpStub;
using Json = AnalyticsEndpoint::Json;
using Kind = AnalyticsOutcome::Kind;

// Two authorities: the one the requests trust, and a stranger.
const orveltest::TestCertificates& trusted() {
    // The certificates are made on the first call and shared by the whole process, so the cost of
    // generating them is paid once. Being a function-local static, the set is also not built
    // before a test asks for it.
    static const orveltest::TestCertificates made =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-trusted");
    return made;
}
const orveltest::TestCertificates& stranger() {
    // Kept in a folder of its own, so making this set cannot overwrite the files of the trusted
    // one. Nothing in these tests adds this authority to a client's settings.
    static const orveltest::TestCertificates made =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-stranger");
    return made;
}

// Resident memory of this process as Linux reports it, in KiB. The number follows the six
// characters of "VmRSS:"; std::stoll skips the blanks before it and stops at the unit behind it.
// The result is -1 when no such line is found.
qint64 residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// The outcome together with where it was delivered. The queue can be asked only from inside the
// completion, so the answer has to be recorded there and carried back to the test thread.
struct Result {
    AnalyticsOutcome outcome;
    bool onQueue = false;
};

// Turns the asynchronous endpoint into a blocking call for the tests. The endpoint hands its jobs
// to a lambda that uses queue_ through this object, so queue_ is declared first: it is built
// before endpoint_ and destroyed after it.
class Exchange {
public:
    explicit Exchange(const QString& origin, AnalyticsEndpoint::Settings settings = {})
        : queue_(QStringLiteral("com.varnholt.analytics")),
          endpoint_(
              QUrl(origin + QStringLiteral("/api/")),
              [this](std::function<void()> job) { queue_.async(std::move(job)); }, withTrust(std::move(settings))) {}

    Result post(const QString& path, const Json& body = Json::object({{"events", Json::array()}})) {
        // The promise lives on this stack frame and the completion refers to it. A wait beyond 60
        // seconds is recorded as a failure, yet get() goes on waiting, so the frame does not
        // return before the result is set. EXPECT is used because ASSERT cannot leave a function
        // that returns a value.
        std::promise<Result> done;
        endpoint_.post(path, body, [&](AnalyticsOutcome o) { done.set_value({o, queue_.isCurrent()}); });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return f.get();
    }
    const AnalyticsEndpoint& endpoint() const { return endpoint_; }

private:
    // Overwrites whatever authorities the caller put into the settings, so even a test with its
    // own time limits trusts exactly this one addition.
    static AnalyticsEndpoint::Settings withTrust(AnalyticsEndpoint::Settings s) {
        s.addedCaCertificates = {trusted().authority};
        return s;
    }
    SerialQueue queue_;
    AnalyticsEndpoint endpoint_;
};

class AnalyticsEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so a missing or failing openssl
        // shows as this one message and not as a string of TLS errors.
        ASSERT_TRUE(trusted().ok && stranger().ok) << "openssl could not make the test certificates";
    }
};

TEST_F(AnalyticsEndpointTest, StatusesBecomeOutcomesOnTheClientsQueue) {
    HttpStub stub(trusted().server);
    Exchange exchange(stub.origin());
    struct Case {
        int status;
        Kind kind;
        QString error;  // retry: the description
    };
    // The values sit on the edges of the ranges: 299 is still a success, 599 still a retry, and
    // 600 falls outside the server errors and is rejected. Among the 4xx codes listed, 408 and 429
    // are the two that are retried.
    const QList<Case> cases = {
        {200, Kind::success, {}},       {204, Kind::success, {}},       {299, Kind::success, {}},
        {400, Kind::rejected, {}},      {401, Kind::rejected, {}},      {403, Kind::rejected, {}},
        {404, Kind::rejected, {}},      {600, Kind::rejected, {}},      {408, Kind::retry, "HTTP 408"},
        {429, Kind::retry, "HTTP 429"}, {500, Kind::retry, "HTTP 500"}, {599, Kind::retry, "HTTP 599"},
    };
    for (const Case& c : cases) {
        // One reply is queued for each post, so a case cannot pick up the status meant for
        // another. The body is there to show that it has no part in the outcome.
        stub.push(HttpStub::reply(c.status, "ignored body"));
        const Result r = exchange.post(QStringLiteral("StartSession"));
        EXPECT_TRUE(r.onQueue) << c.status;
        EXPECT_EQ(r.outcome.kind, c.kind) << c.status;
        if (c.kind == Kind::rejected) {
            EXPECT_EQ(r.outcome.status, c.status);
        }
        if (c.kind == Kind::retry) {
            // Fatal, because the lines after it dereference the optional error.
            ASSERT_TRUE(r.outcome.error) << c.status;
            EXPECT_EQ(r.outcome.error->code, c.status);
            EXPECT_EQ(r.outcome.error->description, c.error);
            EXPECT_EQ(r.outcome.error->domain, "AnalyticsService");
        }
    }
}

TEST_F(AnalyticsEndpointTest, ARedirectIsRejectedAndNotFollowed) {
    HttpStub stub(trusted().server);
    Exchange exchange(stub.origin());
    // Both replies are queued before the first post and are used in the same order as the loop
    // below expects them. A followed Location would show up as an additional request for
    // /other/place, which the count and the targets at the end rule out.
    stub.push(HttpStub::reply(300, {}, {{"Location", "/other/place"}}));
    stub.push(HttpStub::reply(307, {}, {{"Location", "/other/place"}}));
    for (int status : {300, 307}) {
        const Result r = exchange.post(QStringLiteral("ReceiveAnalytics"));
        EXPECT_EQ(r.outcome.kind, Kind::rejected);
        EXPECT_EQ(r.outcome.status, status);
    }
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& req : requests) EXPECT_EQ(req.target, "/api/ReceiveAnalytics");
}

TEST_F(AnalyticsEndpointTest, ABatchIsAPostWithOneHeaderOfOursAndNoCookies) {
    HttpStub stub(trusted().server);
    Exchange exchange(stub.origin());
    // The first reply sets a cookie valid for the whole host, so the second request is the one
    // that would carry it if the client kept cookies.
    stub.push(HttpStub::reply(200, {}, {{"Set-Cookie", "tracker=abc; Path=/"}}));
    stub.push(HttpStub::reply(200));
    const Json batch = Json::object({{"events", Json::array({Json::object({{"eventName", "Opened"}})})}});
    EXPECT_EQ(exchange.post(QStringLiteral("ReceiveAnalytics"), batch).outcome.kind, Kind::success);
    EXPECT_EQ(exchange.post(QStringLiteral("ReceiveAnalytics"), batch).outcome.kind, Kind::success);
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // What Qt itself adds to every request; anything beyond is ours.
    const QList<QByteArray> transport = {
        "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
    for (const auto& req : requests) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/api/ReceiveAnalytics");
        EXPECT_EQ(req.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(req.count("Content-Type"), 1);
        EXPECT_EQ(req.body, QByteArray::fromStdString(batch.dump()));
        // Header names are compared in lower case because HTTP does not distinguish case. A header
        // that is neither Content-Type nor on the transport list fails the test, so adding one to
        // the endpoint means changing this test on purpose.
        for (const auto& [name, value] : req.headers)
            if (name.toLower() != "content-type") {
                EXPECT_TRUE(transport.contains(name.toLower())) << name.toStdString();
            }
    }
    EXPECT_FALSE(requests[1].header("Cookie"));
    EXPECT_EQ(exchange.endpoint().urlFor(QStringLiteral("StartSession")).path(), "/api/StartSession");
}

TEST_F(AnalyticsEndpointTest, FailuresToReachTheEndpointAreRetried) {
    // Bytes that are no HTTP.
    {
        HttpStub stub(trusted().server);
        Exchange exchange(stub.origin());
        HttpStub::Action garbage;
        garbage.raw = true;
        garbage.body = "SSH-2.0-not-http\r\n\r\n";
        // Set as the default and not pushed once, so a repeated attempt by the transport would
        // meet the same bytes.
        stub.setDefault(garbage);
        const Result r = exchange.post(QStringLiteral("StartSession"));
        EXPECT_EQ(r.outcome.kind, Kind::retry);
        ASSERT_TRUE(r.outcome.error);
        // No status line could be read, so the status stays 0 and the error takes the same "HTTP
        // n" form as a real status.
        EXPECT_EQ(r.outcome.error->code, 0);
        EXPECT_EQ(r.outcome.error->description, "HTTP 0");
    }
    // Nobody listening.
    {
        const orveltest::RefusingPort refusing;
        Exchange exchange(QStringLiteral("https://127.0.0.1:") + QString::number(refusing.port()));
        const Result r = exchange.post(QStringLiteral("StartSession"));
        EXPECT_EQ(r.outcome.kind, Kind::retry);
        ASSERT_TRUE(r.outcome.error);
        // When there is no HTTP reply at all, the code holds the number of the transport error in
        // place of a status.
        EXPECT_EQ(r.outcome.error->code, int(HttpTransportError::refused));
        EXPECT_TRUE(r.outcome.error->description.contains("refused")) << r.outcome.error->description.toStdString();
    }
    // A stub that takes the request and never answers, with the limits shortened.
    {
        HttpStub stub(trusted().server);
        HttpStub::Action silent;
        silent.silent = true;
        stub.setDefault(silent);
        AnalyticsEndpoint::Settings quick;
        // Both limits are far below the 10 seconds allowed further down, which leaves room for a
        // slow machine while still showing that the shortened values are in force.
        quick.transferTimeoutMs = 300;
        quick.overallLimitMs = 600;
        Exchange exchange(stub.origin(), quick);
        QElapsedTimer t;
        t.start();
        const Result r = exchange.post(QStringLiteral("StartSession"));
        EXPECT_LT(t.elapsed(), 10000);
        EXPECT_EQ(r.outcome.kind, Kind::retry);
        ASSERT_TRUE(r.outcome.error);
        EXPECT_EQ(r.outcome.error->code, int(HttpTransportError::timeout));
    }
}

TEST_F(AnalyticsEndpointTest, AnUnknownAuthorityGetsNoBody) {
    HttpStub stub(stranger().server);
    Exchange exchange(stub.origin());
    // Verification fails during the TLS handshake, before any HTTP is sent, so the stub must have
    // seen no request and therefore no analytics data. The outcome is still a retry, with the
    // transport's tls code.
    const Result r = exchange.post(QStringLiteral("StartSession"));
    EXPECT_EQ(r.outcome.kind, Kind::retry);
    ASSERT_TRUE(r.outcome.error);
    EXPECT_EQ(r.outcome.error->code, int(HttpTransportError::tls));
    EXPECT_TRUE(stub.requests().empty());
    // Polled, since the client can report its failure before the stub has counted the broken
    // handshake.
    EXPECT_TRUE(orveltest::eventually([&] { return stub.failedHandshakes() >= 1; }));
}

TEST_F(AnalyticsEndpointTest, AnEndlessReplyIsCutAndClassifiedByItsStatus) {
    HttpStub stub(trusted().server);
    Exchange exchange(stub.origin());
    HttpStub::Action endless = HttpStub::reply(200);
    endless.endless = true;
    stub.push(endless);
    // The baseline is taken after the stub and the client exist, so their own memory is not
    // counted as growth caused by the reply.
    const qint64 before = residentKiB();
    QElapsedTimer t;
    t.start();
    const Result r = exchange.post(QStringLiteral("ReceiveAnalytics"));
    // The status arrives ahead of the body, so cutting the body short does not turn a 200 into a
    // failure.
    EXPECT_EQ(r.outcome.kind, Kind::success);
    EXPECT_LT(t.elapsed(), 20000);
    // The difference is in KiB, so the bound is 32 MiB. A client that kept collecting the endless
    // body would grow past it.
    EXPECT_LT(residentKiB() - before, 32 * 1024);
    // And a failing status with an endless body is still that status.
    HttpStub::Action failing = HttpStub::reply(503);
    failing.endless = true;
    stub.push(failing);
    const Result f = exchange.post(QStringLiteral("ReceiveAnalytics"));
    EXPECT_EQ(f.outcome.kind, Kind::retry);
    ASSERT_TRUE(f.outcome.error);
    EXPECT_EQ(f.outcome.error->description, "HTTP 503");
}

TEST_F(AnalyticsEndpointTest, ABodyThatCannotBeEncodedIsRejectedWithoutARequest) {
    // Created before the post so that it is already listening when the encoding error is logged.
    orveltest::JournalSink journal;
    HttpStub stub(trusted().server);
    Exchange exchange(stub.origin());
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so the JSON library refuses to serialise
    // the string.
    const Json body = Json::object({{"appId", std::string("\xff\xfe")}});
    const Result r = exchange.post(QStringLiteral("StartSession"), body);
    EXPECT_TRUE(r.onQueue);
    EXPECT_EQ(r.outcome.kind, Kind::rejected);
    // Status 0 marks a rejection that no server made. Rejecting fits better than retrying, as the
    // same body would fail again each time.
    EXPECT_EQ(r.outcome.status, 0);
    EXPECT_TRUE(stub.requests().empty());
    const auto lines = journal.drain();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].first.startsWith("StartSession: could not encode request: ")) << lines[0].first.toStdString();
    EXPECT_EQ(lines[0].second, "AnalyticsService");
}

}  // namespace analytics_endpoint_test
