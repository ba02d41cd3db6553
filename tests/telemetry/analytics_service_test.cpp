// The application's analytics layer: the one shape of every event, when analytics starts, the
// first-launch date and the small classifiers; events reach a TLS stub through the real client.

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/archive/SampleLibrary.h"
#include "library/store_support.h"
#include "support/Futures.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/sessions/SessionMonitor.h"

#include <gtest/gtest.h>

#include <QDir>

#include <future>

namespace analytics_service_test {

using orveltest::HttpStub;
using Json = AnalyticsJson::Json;

const orveltest::TestCertificates& certificates() {
    // Made once per process and kept in a folder apart from those of the endpoint tests, so the
    // suites do not overwrite each other's files.
    static const orveltest::TestCertificates made =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-service");
    return made;
}

// Fixed facts that the fixture hands to the client as a function, so no test here depends on the
// host. Country code and app version stay unset.
DeviceInfo someFacts() {
    DeviceInfo d;
    d.userAgent = d.deviceType = d.deviceModel = d.deviceVersion = d.operatingSystem = "Linux";
    d.cpuArchitecture = "x86_64";
    d.screenResolution = "Unknown";
    d.language = "en";
    d.timezone = "UTC";
    return d;
}

TEST(AnalyticsShape, NamesKeysAndValues) {
    // Underscore, space, hyphen and dot disappear and the letter after them becomes a capital, as
    // does the first letter. Capitals already present stay, so sinceLastLaunch only changes at its
    // start. The é case shows that this is not limited to ASCII.
    const QList<QPair<QString, QString>> camel = {{"first_launch", "FirstLaunch"},
                                                  {"connection tested", "ConnectionTested"},
                                                  {"a-b.c", "ABC"},
                                                  {"sinceLastLaunch", "SinceLastLaunch"},
                                                  {"FeatureUsed", "FeatureUsed"},
                                                  {"", ""},
                                                  {QString::fromUtf8("é_x"), QString::fromUtf8("ÉX")}};
    for (const auto& [in, out] : camel) EXPECT_EQ(AnalyticsService::upperCamelCased(in), out) << in.toStdString();
    // An underscore turns into a hyphen, and a capital inside the word gets a hyphen before it and
    // is put in lower case. Both rules meet in "über_Ö", hence the two hyphens in "über--ö".
    // PostgreSQL, which opens with a capital, comes out unchanged, and so do spaces, digits and
    // signs.
    const QList<QPair<QString, QString>> kebab = {{"sqlServer", "sql-server"},
                                                  {"gitRepository", "git-repository"},
                                                  {"read_only", "read-only"},
                                                  {"arm64", "arm64"},
                                                  {"postgres", "postgres"},
                                                  {"true", "true"},
                                                  {"PostgreSQL", "PostgreSQL"},
                                                  {"2-5", "2-5"},
                                                  {"<2m", "<2m"},
                                                  {"1234", "1234"},
                                                  {"two words", "two words"},
                                                  {"", ""},
                                                  {QString::fromUtf8("über_Ö"), QString::fromUtf8("über--ö")}};
    for (const auto& [in, out] : kebab) EXPECT_EQ(AnalyticsService::kebabCased(in), out) << in.toStdString();
    // Two keys that normalise alike: the first met keeps its value (the map meets "AB" first).
    const auto pairs = AnalyticsService::normalizedParameters({{"a_b", "x"}, {"AB", "y"}});
    // Both entries stay in the list, even though "a_b" and "AB" end up under the same key.
    // Resolving the clash is left to whoever builds the map, where the order of the pairs decides.
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0], (QPair<QString, QString>{"AB", "y"}));
    EXPECT_EQ(pairs[1].first, "AB");
}

TEST(AnalyticsShape, Classifiers) {
    // Each bucket is tested at its edges, such as 5 and 6 or 100 and 101. A negative count is
    // reported as 0.
    const QList<QPair<qint64, QString>> buckets = {{-3, "0"},       {0, "0"},     {1, "1"},     {2, "2-5"},
                                                   {5, "2-5"},      {6, "6-20"},  {20, "6-20"}, {21, "21-100"},
                                                   {100, "21-100"}, {101, "100+"}};
    for (const auto& [n, label] : buckets) EXPECT_EQ(AnalyticsService::countBucket(n), label) << n;
    // A client is recognised as claude-code by a part of its name in any case, whereas a shell has
    // to match as a whole: zsh is a shell but zsh-5 is not.
    const QList<QPair<QString, QString>> kinds = {{"MyClaudeClient", "claude-code"},
                                                  {"Code", "vscode"},
                                                  {"zsh", "shell"},
                                                  {"zsh-5", "other"},
                                                  {"python3", "script"},
                                                  {"", "other"}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(AnalyticsService::agentClientKind(name), kind) << name.toStdString();
    EXPECT_EQ(AnalyticsService::installSource(), "direct");
    // An empty id and the unfilled placeholder both count as no id. Any other text is taken as it
    // is, so the leading blank of " abc" is kept and not trimmed.
    EXPECT_EQ(AnalyticsService::appID(""), std::nullopt);
    EXPECT_EQ(AnalyticsService::appID("REPLACE_ME"), std::nullopt);
    EXPECT_EQ(AnalyticsService::appID(" abc"), QStringLiteral(" abc"));
}

TEST(AnalyticsShape, ConnectionTabParameters) {
    SampleLibrary::Server server;
    server.connectionID = QUuid::createUuid();
    server.host = "db.example";
    server.port = 5432;
    // The list of sample servers is global to the process, so the test puts an empty one back at
    // its end; otherwise later tests would count against this server.
    SampleLibrary::useServers({server});
    Connection future(QUuid::createUuid(), "f", QString(), ConnectionKind::mysql, false, QString(), nullptr, nullptr);
    // A raw kind this build does not know is reported as postgres, and not as the mysql the
    // connection was created with.
    future.setKindRaw("futureKind");
    EXPECT_EQ(AnalyticsService::connectionTabParameters(future).value("ConnectionType"), "postgres");
    Connection sample(server.connectionID, "s", QString(), ConnectionKind::postgres, false, QString(), nullptr,
                      nullptr);
    ConnectionFields fields;
    fields.host = server.host;
    fields.port = server.port;
    sample.setFields(fields);
    EXPECT_EQ(AnalyticsService::connectionTabParameters(sample).value("Sample"), "true");
    // The id still matches the sample server, but the host no longer does. A sample that the user
    // has pointed elsewhere therefore counts as the user's own connection.
    fields.host = "edited.example";
    sample.setFields(fields);
    EXPECT_EQ(AnalyticsService::connectionTabParameters(sample).value("Sample"), "false");
    SampleLibrary::useServers({});
}

// Gives each test its own defaults file, preferences and TLS stub, and builds services whose
// client trusts that stub. Tests send events through the service and read back with sent() what
// arrived over the network.
class AnalyticsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().ok);
        // The counter gives each run a new folder and thus an empty defaults file. It is static
        // because gtest makes a new fixture object for each test, and because one test calls
        // SetUp() itself in a loop.
        static int n = 0;
        const QString folder = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/service-%1").arg(++n);
        QDir().mkpath(folder);
        suite = std::make_unique<DefaultsSuite>(folder + "/defaults.json");
        prefs = std::make_unique<OrvelPreferences>(*suite, nullptr);
        suite->setBool("debugLogging", true);
        suite->setBool("log.enabled.app", true);
        stub = std::make_unique<HttpStub>(certificates().server);
        // A default reply and not a queued one, as the number of requests depends on how the
        // client batches its events and on the session start.
        stub->setDefault(HttpStub::reply(200));
    }
    std::unique_ptr<AnalyticsService> service(const QString& appId, const QString& endpoint) {
        AnalyticsService::Settings s;
        s.appId = appId;
        s.endpoint = endpoint;
        // Keeps the client with this service, so tests reach it through appClient() and do not
        // share one between them.
        s.processWideClient = false;
        s.client.endpointSettings.addedCaCertificates = {certificates().authority};
        s.client.deviceInfo = someFacts;
        return std::make_unique<AnalyticsService>(s, *prefs);
    }
    QString endpoint() const { return stub->origin() + "/api/"; }
    // The events the stub received, after an explicit flush.
    Json sent(AnalyticsService& s) {
        // The completion holds its own share of the promise, so the promise stays alive until the
        // callback has finished with it, even if this function has already returned.
        auto done = std::make_shared<std::promise<bool>>();
        s.appClient()->flushEventsWithCompletion([done](bool ok, auto) { done->set_value(ok); });
        // Blocks until the flush has completed, so the requests read below include the events sent
        // before this call.
        EXPECT_TRUE(done->get_future().get());
        Json events = Json::array();
        // Looks at all requests since the stub was made, not just those of this flush. Session
        // starts go to another path and are skipped. Events from several batches are joined in
        // order of arrival, which lets tests address them by index.
        for (const auto& r : stub->requests())
            if (r.target == "/api/ReceiveAnalytics") {
                const Json body = Json::parse(r.body.toStdString());
                for (const auto& e : body["events"]) events.push_back(e);
            }
        return events;
    }

    // Declared before prefs, which is built on it, so at the end of a test prefs is destroyed
    // first.
    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<OrvelPreferences> prefs;
    std::unique_ptr<HttpStub> stub;
};

TEST_F(AnalyticsServiceTest, StartingFollowsThePreferenceAndTheBuildSettings) {
    struct Case {
        bool enabled;
        QString appId;
        bool withEndpoint;
        bool started;
        QString line;
    };
    // Each row differs in what stops the start: the preference, a missing id, the placeholder id
    // or a missing endpoint. The id with a leading blank is the one row that starts.
    const QList<Case> cases = {
        {false, "app", true, false, "analytics: off by preference"},
        {true, "", true, false, "analytics: no app id configured, not starting"},
        {true, "REPLACE_ME", true, false, "analytics: no app id configured, not starting"},
        {true, " abc", true, true, "analytics: started"},
        {true, "app", false, false, "analytics: no endpoint configured, not starting"},
    };
    for (const Case& c : cases) {
        // Called again by hand so that each case begins with a new suite, new preferences and a
        // new stub. The service of the previous round is gone by then, as it is local to the loop
        // body.
        SetUp();
        orveltest::JournalSink journal;
        suite->setBool("analyticsEnabled", c.enabled);
        auto s = service(c.appId, c.withEndpoint ? endpoint() : QString());
        s->startAppAnalytics();
        EXPECT_EQ(s->appStarted(), c.started) << c.appId.toStdString();
        EXPECT_EQ(s->isActive(), c.started);
        const auto lines = journal.drain();
        // Fatal, since back() on an empty list is undefined.
        ASSERT_FALSE(lines.isEmpty()) << c.appId.toStdString();
        EXPECT_EQ(lines.back().first, c.line);
        EXPECT_EQ(lines.back().second, "app");
        if (c.started) {
            // A single case starts, so its id can be written out here; the blank must have reached
            // the client untrimmed.
            EXPECT_EQ(s->appClient()->appId(), " abc");
        }
    }
    // A plain http endpoint is no endpoint.
    EXPECT_FALSE([&] {
        auto s = service("app", "http://127.0.0.1:1/api/");
        s->startAppAnalytics();
        return s->appStarted();
    }());
}

TEST_F(AnalyticsServiceTest, StoppingAndStartingAgainKeepsTheOneClient) {
    orveltest::JournalSink journal;
    auto s = service("app", endpoint());
    s->startAppAnalytics();
    // Holds on to the client so that it can still be questioned after the stop, and compared with
    // the one in use after the restart.
    const auto client = s->appClient();
    s->startAppAnalytics();  // nothing new
    EXPECT_EQ(s->appClient(), client);
    s->stopAppAnalytics();
    EXPECT_FALSE(s->appStarted());
    EXPECT_FALSE(client->enabled());
    EXPECT_TRUE(journal.messages().contains("analytics: stopped by preference"));
    // An event sent while analytics is stopped is lost for good. The queue size of 0 after the
    // restart shows that it was not kept for later.
    s->send("dropped", {});
    s->startAppAnalytics();
    EXPECT_TRUE(s->appStarted());
    EXPECT_EQ(s->appClient(), client);
    EXPECT_TRUE(client->enabled());
    EXPECT_EQ(client->getQueueSize(), 0);
}

// The monitor is shared by the whole process and its counters may already have moved, so tests
// compare the difference and not the absolute value. A counter that does not exist yet reads as 0.
qint64 queriesSucceeded() { return SessionMonitor::shared().snapshot().counters.value("QueriesSucceeded", 0); }

TEST_F(AnalyticsServiceTest, EveryEventLeavesInOneShape) {
    auto s = service("app", endpoint());
    // Nowhere to go yet: neither the monitor nor the client hears of it.
    const qint64 counted = queriesSucceeded();
    s->send("QueryExecuted", {{"Outcome", "ok"}});
    EXPECT_EQ(queriesSucceeded(), counted);
    EXPECT_FALSE(s->appClient());
    s->startAppAnalytics();
    // Written in snake case on purpose: the monitor must see QueryExecuted and ok, the same form
    // as the event that goes to the server.
    s->send("query_executed", {{"outcome", "ok"}});
    EXPECT_EQ(queriesSucceeded(), counted + 1) << "counted under its normalised name";
    s->send("tab_closed", {{"since_boot", "lessThan2m"}});
    // The channel is set by the service itself, so a Channel passed by the caller must not replace
    // it; the event arrives with website.
    s->send("own_channel", {{"Channel", "appstore"}});
    // Changed after the service was made and started, so the test also shows that this preference
    // is read at the time of sending. The three events before it must not carry Internal.
    suite->setBool("analyticsInternal", true);
    s->send("internal", {});
    const Json events = sent(*s);
    // Four and not five: the event sent before the start was dropped, so index 0 is the first one
    // sent after it.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["eventName"], "QueryExecuted");
    EXPECT_EQ(events[1]["eventName"], "TabClosed");
    // Comparing the dumped text fixes the order of the keys as well as their values. The value
    // lessThan2m gets one hyphen, before its capital, and none before the digit.
    EXPECT_EQ(events[1]["eventParameters"].dump(), R"({"Channel":"website","SinceBoot":"less-than2m"})");
    EXPECT_EQ(events[2]["eventParameters"].dump(), R"({"Channel":"website"})");
    EXPECT_EQ(events[3]["eventParameters"].dump(), R"({"Channel":"website","Internal":"true"})");
}

TEST_F(AnalyticsServiceTest, AConnectionTabEventArrivesAfterOneSessionStart) {
    auto s = service("app", endpoint());
    s->startAppAnalytics();
    Connection sql(QUuid::createUuid(), "c", QString(), ConnectionKind::sqlServer, false, QString(), nullptr, nullptr);
    s->send("ConnectionTabOpened", AnalyticsService::connectionTabParameters(sql));
    // Without a store there is nothing to count, yet the event is still sent, with both counts in
    // bucket 0.
    s->sendLibraryState(nullptr);
    const Json events = sent(*s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["eventName"], "ConnectionTabOpened");
    EXPECT_EQ(events[0]["eventParameters"]["ConnectionType"], "sql-server");
    EXPECT_EQ(events[0]["eventParameters"]["Channel"], "website");
    EXPECT_EQ(events[1]["eventName"], "LibraryState");
    EXPECT_EQ(events[1]["eventParameters"]["UserConnections"], "0");
    EXPECT_EQ(events[1]["eventParameters"]["SampleConnections"], "0");
    const auto requests = stub->requests();
    // At least two, because the session start is one request and the events may travel in one
    // batch or in several.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/StartSession");
    int starts = 0;
    for (const auto& r : requests) starts += r.target == "/api/StartSession" ? 1 : 0;
    // The session must be announced before the first batch and not again for the second event, so
    // both the position and the number of starts are checked.
    EXPECT_EQ(starts, 1);
}

TEST_F(AnalyticsServiceTest, LibraryStateCountsSamplesApartInARealStore) {
    QList<SampleLibrary::Server> servers;
    // Three sample servers with distinct hosts fall into bucket 2-5, while the 25 connections
    // added later fall into 21-100. Counting all 28 together would give 21-100 too, so it is the
    // separate sample count that shows the split.
    for (int i = 0; i < 3; ++i) {
        SampleLibrary::Server server;
        server.connectionID = QUuid::createUuid();
        server.host = QStringLiteral("s%1.example").arg(i);
        server.port = 5432;
        servers.append(server);
    }
    SampleLibrary::useServers(servers);
    auto container = storetest::open();
    ModelContext* context = container->mainContext();
    // Takes id and host as arguments because these tell samples and user connections apart here;
    // the port is the same for both groups.
    const auto add = [&](const QUuid& id, const QString& host) {
        auto* c = new Connection(id, "c", QString(), ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        ConnectionFields f = c->fields();
        f.host = host;
        f.port = 5432;
        c->setFields(f);
        context->insert(c);
    };
    for (const auto& server : servers) add(server.connectionID, server.host);
    for (int i = 0; i < 25; ++i) add(QUuid::createUuid(), "mine.example");
    // save() yields an error when it fails, so a false result means that the connections are
    // stored. The count is read from this context afterwards.
    ASSERT_FALSE(context->save());
    auto s = service("app", endpoint());
    s->startAppAnalytics();
    s->sendLibraryState(context);
    const Json events = sent(*s);
    // The session start goes to another path, so the library state is the only event in the
    // result.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["eventParameters"]["UserConnections"], "21-100");
    EXPECT_EQ(events[0]["eventParameters"]["SampleConnections"], "2-5");
    // Clears the process-wide sample list again, so that the next test does not see these three
    // servers.
    SampleLibrary::useServers({});
}

TEST_F(AnalyticsServiceTest, TheFirstLaunchDateIsStoredOnceAsADate) {
    const QDateTime first = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // The second call, three days later, must leave the first date in place, otherwise every
    // launch would look like the first.
    AnalyticsService::recordFirstLaunch(*suite, first);
    AnalyticsService::recordFirstLaunch(*suite, first.addDays(3));
    EXPECT_EQ(AnalyticsService::firstLaunchDate(*suite), first);
    // Read back from the file by another reader.
    EXPECT_EQ(AnalyticsService::firstLaunchDate(DefaultsSuite(suite->filePath())), first);
    // A text is no date, and is left alone.
    suite->setString("analyticsFirstLaunch", "2026-01-02T03:04:05Z");
    // The key is already taken by a text, even though that text reads like a date. Recording does
    // not overwrite it and reading yields no date, so the stored value stays exactly as it was.
    AnalyticsService::recordFirstLaunch(*suite, first);
    EXPECT_EQ(AnalyticsService::firstLaunchDate(*suite), std::nullopt);
    EXPECT_EQ(suite->string("analyticsFirstLaunch"), QStringLiteral("2026-01-02T03:04:05Z"));
}

}  // namespace analytics_service_test
