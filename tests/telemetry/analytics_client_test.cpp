// The analytics client over a TLS stub on loopback with a clock and timer the test steps: the
// session registration, batches, back-off, explicit flushes, the switch and the pending file.

#include "common/prefs/DefaultsSuite.h"
#include "common/Paths.h"
#include "support/Futures.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsClient.h"
#include "telemetry/analytics/AnalyticsPendingFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace analytics_client_test {

using orveltest::eventually;
using orveltest::HttpStub;
using Json = AnalyticsJson::Json;
using namespace std::chrono_literals;

const orveltest::TestCertificates& certificates() {
    // Made on the first call and reused for the rest of the process, so the authority the client
    // is given matches the certificate of each test's stub.
    static const orveltest::TestCertificates made =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-client");
    return made;
}

// A clock that moves only when stepped; delayed jobs run as it passes them.
class SteppedTiming {
public:
    // Both callables capture this, so the object must outlive the client that holds them. They
    // lock because the client calls them from its own queue while the test steps the clock.
    AnalyticsClient::Timing timing() {
        return {[this] {
                    std::lock_guard hold(mutex_);
                    return now_;
                },
                [this](std::chrono::milliseconds delay, std::function<void()> job) {
                    std::lock_guard hold(mutex_);
                    // The due time counts from the stepped clock at the moment of scheduling. A
                    // test therefore waits for a retry to be scheduled before it advances;
                    // otherwise the retry would be due later than expected.
                    pending_.push_back({now_.addMSecs(delay.count()), order_++, std::move(job)});
                    // Delays of exactly timerSeconds are taken for the periodic timer and left
                    // out, so retryDelays_ holds back-off waits alone. A back-off of that same
                    // length would not be recorded.
                    if (delay != std::chrono::seconds(AnalyticsClient::timerSeconds))
                        retryDelays_.push_back(int(delay.count() / 1000));
                }};
    }
    QDateTime now() {
        std::lock_guard hold(mutex_);
        return now_;
    }
    // Runs the jobs due up to the end of the step, earliest first, on the calling thread. A job
    // scheduled by a running job is picked up too if it falls within the step. Work that a job
    // hands to the client's queue may still be going on when this returns.
    void advance(std::chrono::milliseconds step) {
        QDateTime end;
        {
            std::lock_guard hold(mutex_);
            end = now_.addMSecs(step.count());
        }
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard hold(mutex_);
                auto next = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
                    // Jobs due at the same moment run in the order they were scheduled.
                    return a.due != b.due ? a.due < b.due : a.order < b.order;
                });
                // A job due exactly at the end still runs: with a 5 s wait, 4999 ms does nothing
                // and 1 ms more fires it.
                if (next == pending_.end() || next->due > end) {
                    now_ = end;
                    return;
                }
                // The clock stops at each job's due time, so a delay the job asks for counts from
                // there and not from the end of the step.
                now_ = next->due;
                job = std::move(next->job);
                pending_.erase(next);
            }
            // Called with the mutex released, because the job may ask for the time or schedule
            // another job, and both lock this non-recursive mutex.
            job();
        }
    }
    std::vector<int> retryDelays() {
        std::lock_guard hold(mutex_);
        return retryDelays_;
    }

private:
    struct Pending {
        QDateTime due;
        quint64 order;
        std::function<void()> job;
    };
    std::mutex mutex_;
    QDateTime now_ = QDateTime(QDate(2026, 3, 12), QTime(12, 0), Qt::UTC);
    quint64 order_ = 0;
    std::vector<Pending> pending_;
    std::vector<int> retryDelays_;
};

DeviceInfo facts() {
    // Fixed values, so that request bodies don't depend on the machine running the tests.
    DeviceInfo d;
    d.userAgent = "Linux/6.1.0";
    d.deviceType = "Linux";
    d.deviceModel = "Linux";
    d.deviceVersion = "Debian GNU/Linux 12";
    d.cpuArchitecture = "x86_64";
    d.operatingSystem = d.deviceVersion;
    d.screenResolution = "Unknown";
    d.language = "en";
    d.timezone = "UTC";
    return d;
}

class Customization : public AnalyticsAppCustomization {
public:
    explicit Customization(const QString& path) : suite_(path) {}
    DefaultsSuite& analyticsUserDefaults() const override { return suite_; }
    AnalyticsParameters defaultGlobalParameters() const override { return globals; }
    // Public so that a test can change the global parameters while the client is in use.
    AnalyticsParameters globals;

private:
    // Mutable because the const accessor has to return a non-const reference.
    mutable DefaultsSuite suite_;
};

QString pendingPath() { return *AnalyticsPendingFile::currentPath(); }

QString olderPath() { return *AnalyticsPendingFile::olderPath(); }

// One flush and its outcome, carried from the client's queue to the test. The promise is shared
// because the completion must be copyable and may outlive this object. Use each one for a single
// flush and a single wait(): a second set_value() throws, and get() uses up the future.
struct Flushed {
    std::shared_ptr<std::promise<bool>> done = std::make_shared<std::promise<bool>>();
    // Initialised from done, so it has to be declared after it.
    std::future<bool> result = done->get_future();
    AnalyticsClient::Completion completion() {
        return [d = done](bool ok, std::optional<AnalyticsError>) { d->set_value(ok); };
    }
    bool isReady() { return result.wait_for(0s) == std::future_status::ready; }
    bool wait() {
        EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
        return result.get();
    }
};

class AnalyticsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().ok);
        stub = std::make_unique<HttpStub>(certificates().server);
        // The answer once the replies a test has pushed are used up.
        stub->setDefault(HttpStub::reply(200));
        static int n = 0;
        // Each test gets its own defaults file, so a stored user id doesn't carry over. The
        // pending files have one path for all tests and are removed instead.
        const QString folder = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/client-%1").arg(++n);
        QDir().mkpath(folder);
        customization = std::make_shared<Customization>(folder + QStringLiteral("/defaults.json"));
        QFile::remove(pendingPath());
        QFile::remove(olderPath());
    }
    void TearDown() override {
        // A job on the client's queue may still hold it: the clock and the stub it calls are this
        // fixture's, so the client has to be gone before they go.
        const std::weak_ptr<AnalyticsClient> gone = client;
        // This drops just the fixture's reference. The weak pointer expires when the last job
        // holding the client lets go, and the stub is destroyed after that.
        client.reset();
        EXPECT_TRUE(eventually([&] { return gone.expired(); }));
        stub.reset();
    }

    AnalyticsClient::Config config() {
        AnalyticsClient::Config c;
        // The /api/ prefix is the one posts() looks for.
        c.endpoint = QUrl(stub->origin() + QStringLiteral("/api/"));
        c.endpointSettings.addedCaCertificates = {certificates().authority};
        c.customization = customization;
        // Each client made in a test gets the same clock, so time already stepped stays in effect
        // for a second client.
        c.timing = clock.timing();
        c.deviceInfo = facts;
        return c;
    }
    void make(bool enabled = true) { client = AnalyticsClient::create("app-1", enabled, std::nullopt, true, config()); }
    // Made, with its session registered, so that what is tracked next goes out in batches.
    void makeRegistered() {
        make();
        Flushed registered;
        // With nothing tracked, this flush has no batch to send, so its success means that
        // StartSession was answered with 200.
        client->flushEventsWithCompletion(registered.completion());
        ASSERT_TRUE(registered.wait());
    }

    // Requests to a path so far.
    std::vector<HttpStub::Request> posts(const QByteArray& path) {
        std::vector<HttpStub::Request> out;
        // Requests keep the order of arrival, so an index into the result is the nth request to
        // that path.
        for (auto& r : stub->requests())
            if (r.target == "/api/" + path) out.push_back(r);
        return out;
    }
    int batchSize(const HttpStub::Request& r) { return int(Json::parse(r.body.toStdString())["events"].size()); }
    // Waits until the client has handled every reply: nothing out, the queue idle.
    void settle() {
        // The pause gives a reply time to arrive; getQueueSize() then waits its turn on the
        // client's queue, behind the jobs already there.
        QThread::msleep(50);
        client->getQueueSize();
    }
    bool waitForPosts(const QByteArray& path, size_t count) {
        // True once the requests have reached the stub, which may be before the client has handled
        // the replies. It accepts more than count, so tests that need an exact number check it
        // separately.
        return eventually([&] { return posts(path).size() >= count; });
    }
    void trackNumbered(int from, int to) {
        // The upper bound is left out: from 0 to 3 tracks E0, E1 and E2.
        for (int i = from; i < to; ++i) client->trackEvent(QStringLiteral("E%1").arg(i));
    }
    bool waitForRetries(size_t count) {
        return eventually([&] { return clock.retryDelays().size() >= count; });
    }

    SteppedTiming clock;
    std::unique_ptr<HttpStub> stub;
    std::shared_ptr<Customization> customization;
    std::shared_ptr<AnalyticsClient> client;
};

TEST_F(AnalyticsClientTest, SessionStartIsRetriedWithBackOffBeforeAnyBatch) {
    // Two refusals, then the default 200: the third start succeeds.
    stub->push(HttpStub::reply(503));
    stub->push(HttpStub::reply(503));
    make();
    trackNumbered(0, 3);
    ASSERT_TRUE(waitForRetries(1));
    // Stopping 1 ms short of the first 5 s wait shows that the retry comes neither early nor late.
    clock.advance(4999ms);
    settle();
    EXPECT_EQ(posts("StartSession").size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(waitForRetries(2));
    EXPECT_EQ(posts("StartSession").size(), 2u);
    clock.advance(10s);
    ASSERT_TRUE(waitForPosts("StartSession", 3));
    EXPECT_EQ(clock.retryDelays(), (std::vector<int>{5, 10}));
    settle();
    EXPECT_TRUE(posts("ReceiveAnalytics").empty());  // no batch before the 200, and none yet: 3 < 200
    Flushed f;
    // Three events don't fill a batch of 200, so it takes an explicit flush to send them.
    client->flushEventsWithCompletion(f.completion());
    EXPECT_TRUE(f.wait());
    ASSERT_EQ(posts("ReceiveAnalytics").size(), 1u);
    EXPECT_EQ(batchSize(posts("ReceiveAnalytics")[0]), 3);
    // The body is a session start of this client.
    const Json start = Json::parse(posts("StartSession")[2].body.toStdString());
    EXPECT_EQ(start["appId"], "app-1");
    EXPECT_EQ(start["sessionId"], client->getSessionId().toStdString());
    EXPECT_FALSE(start.contains("isAdmin"));
}

TEST_F(AnalyticsClientTest, ARefusedSessionStopsSendingForTheLaunch) {
    orveltest::JournalSink journal;
    stub->push(HttpStub::reply(403));
    make();
    trackNumbered(0, 5);
    Flushed first;
    client->flushEventsWithCompletion(first.completion());
    EXPECT_FALSE(first.wait());
    EXPECT_TRUE(journal.messages().contains(
        "StartSession refused with HTTP 403 for appId app-1; analytics stopped for this launch"));
    EXPECT_EQ(client->getQueueSize(), 0);
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
    // Later events are accepted, never sent, and still kept at termination.
    trackNumbered(5, 8);
    // Switching off empties the queue, so E5 to E7 are gone and E8 alone is left for the file.
    // Neither switching on again nor a new user id lifts the stop: the count of starts below stays
    // at one.
    client->setEnabled(false);
    client->setEnabled(true);
    client->resetUserId();
    trackNumbered(8, 9);
    client->appWillTerminate();
    Flushed again;
    client->flushEventsWithCompletion(again.completion());
    EXPECT_FALSE(again.wait());
    settle();
    EXPECT_EQ(posts("StartSession").size(), 1u);
    EXPECT_TRUE(posts("ReceiveAnalytics").empty());
    const auto kept = AnalyticsJson::eventsFromBytes(*AnalyticsPendingFile::read(pendingPath()));
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept.events.size(), 1);
    EXPECT_EQ(kept.events[0].eventName(), "E8");
}

TEST_F(AnalyticsClientTest, RejectedBatchesAreDroppedAndFailedOnesSentAgain) {
    orveltest::JournalSink journal;
    makeRegistered();

    stub->push(HttpStub::reply(400));
    trackNumbered(0, 2);
    Flushed rejected;
    client->flushEventsWithCompletion(rejected.completion());
    EXPECT_TRUE(rejected.wait());  // a refusal of the batch is no failure of the flush
    EXPECT_TRUE(journal.messages().contains("ReceiveAnalytics refused a batch of 2 with HTTP 400; dropped"));
    trackNumbered(2, 3);
    Flushed next;
    client->flushEventsWithCompletion(next.completion());
    EXPECT_TRUE(next.wait());
    ASSERT_EQ(posts("ReceiveAnalytics").size(), 2u);
    // The refused batch held E0 and E1; a size of 1 shows that only E2 went out and the two were
    // not sent again.
    EXPECT_EQ(batchSize(posts("ReceiveAnalytics")[1]), 1);

    // 500 with no failure before: back at the head, sent again 5 s later by the retry alone.
    stub->push(HttpStub::reply(500));
    trackNumbered(3, 4);
    Flushed failing;
    client->flushEventsWithCompletion(failing.completion());
    EXPECT_FALSE(failing.wait());
    EXPECT_EQ(client->getQueueSize(), 1);
    EXPECT_EQ(clock.retryDelays(), (std::vector<int>{5}));
    // E4 joins the queue during the wait, which shows the order after a failure: E3 went back to
    // the head, so the retry carries E3, then E4.
    trackNumbered(4, 5);
    clock.advance(5s);
    ASSERT_TRUE(waitForPosts("ReceiveAnalytics", 4));
    // Index 3 is the retry, after the refused batch, the one with E2 and the failed one with E3.
    const Json again = Json::parse(posts("ReceiveAnalytics")[3].body.toStdString());
    EXPECT_EQ(again["events"][0]["eventName"], "E3");
    EXPECT_EQ(again["events"][1]["eventName"], "E4");
}

TEST_F(AnalyticsClientTest, BackOffDoublesToFiveMinutesAndASuccessResetsIt) {
    // Eight failures; the ninth start gets the default 200.
    for (int i = 0; i < 8; ++i) stub->push(HttpStub::reply(503));
    make();
    // Each wait doubles the one before until the cap: 160 s would become 320 s and is held at 300
    // s.
    const std::vector<int> expected{5, 10, 20, 40, 80, 160, 300, 300};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(waitForRetries(i + 1)) << i;
        clock.advance(std::chrono::seconds(expected[i]));
    }
    ASSERT_TRUE(waitForPosts("StartSession", 9));
    EXPECT_EQ(clock.retryDelays(), expected);
    // Registered now; the next failure waits 5 s again.
    Flushed registered;
    // The ninth request has reached the stub, but its reply may not be handled yet. Waiting for
    // this flush makes sure of the registration before the next failure is set up.
    client->flushEventsWithCompletion(registered.completion());
    ASSERT_TRUE(registered.wait());
    stub->push(HttpStub::reply(500));
    trackNumbered(0, 1);
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    EXPECT_FALSE(f.wait());
    ASSERT_TRUE(waitForRetries(expected.size() + 1));
    EXPECT_EQ(clock.retryDelays().back(), 5);
}

TEST_F(AnalyticsClientTest, AnExplicitFlushSkipsTheWaitButNotTheCount) {
    for (int i = 0; i < 8; ++i) stub->push(HttpStub::reply(503));
    make();
    const std::vector<int> delays{5, 10, 20, 40, 80, 160, 300};
    for (size_t i = 0; i < delays.size(); ++i) {
        ASSERT_TRUE(waitForRetries(i + 1));
        // The last wait is not stepped through, so the client is still inside its 300 s back-off
        // when the flush comes.
        if (i + 1 < delays.size()) clock.advance(std::chrono::seconds(delays[i]));
    }
    // In the 300 s wait: a flush posts at once, and its failure waits 300 s again.
    ASSERT_TRUE(waitForPosts("StartSession", 7));
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    EXPECT_FALSE(f.wait());
    // Seven starts came from the schedule and the eighth from the flush, with the clock standing
    // still.
    EXPECT_EQ(posts("StartSession").size(), 8u);
    ASSERT_TRUE(waitForRetries(8));
    // Had the flush reset the failure count, this wait would be 5 s.
    EXPECT_EQ(clock.retryDelays().back(), 300);
}

TEST_F(AnalyticsClientTest, AFlushSendsTheWholeQueueInBatches) {
    makeRegistered();
    // Held back by a failure so that 450 wait together.
    stub->setDefault(HttpStub::reply(503));
    stub->push(HttpStub::reply(503));
    // The 200th event sends a batch by itself. It fails and returns to the queue, and the back-off
    // holds the other 250 with it.
    trackNumbered(0, 450);
    // The failure must be handled before the default turns to 200, or a batch could get through
    // and fewer than 450 would be left.
    ASSERT_TRUE(waitForRetries(1));
    stub->setDefault(HttpStub::reply(200));
    const size_t before = posts("ReceiveAnalytics").size();
    EXPECT_EQ(client->getQueueSize(), 450);
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    EXPECT_TRUE(f.wait());
    const auto batches = posts("ReceiveAnalytics");
    // The count taken before covers the failed attempt; the flush adds 200 + 200 + 50.
    ASSERT_EQ(batches.size(), before + 3);
    EXPECT_EQ(batchSize(batches[before]), 200);
    EXPECT_EQ(batchSize(batches[before + 1]), 200);
    EXPECT_EQ(batchSize(batches[before + 2]), 50);
    EXPECT_EQ(client->getQueueSize(), 0);
}

TEST_F(AnalyticsClientTest, AFlushBeforeTheDeviceFactsWaitsForRegistrationAndTheQueue) {
    // Made off the GUI thread, the facts arrive only when the GUI thread turns.
    std::thread maker([&] { make(); });
    maker.join();
    trackNumbered(0, 3);
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    // Real time, not the stepped clock: it gives a wrongly early request the chance to show up
    // before the checks that there is none.
    QThread::msleep(200);
    EXPECT_FALSE(f.isReady());
    EXPECT_TRUE(stub->requests().empty());
    // Turns the GUI thread's event loop, which lets the facts through; registration and then the
    // batch follow.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.wait());
    ASSERT_EQ(posts("StartSession").size(), 1u);
    ASSERT_EQ(posts("ReceiveAnalytics").size(), 1u);
    EXPECT_EQ(batchSize(posts("ReceiveAnalytics")[0]), 3);
}

TEST_F(AnalyticsClientTest, ResettingTheUserRegistersANewSession) {
    // While the start is out: its reply is ignored and a start with the new ids follows.
    HttpStub::Action slow = HttpStub::reply(200);
    slow.delayMs = 500;
    stub->push(slow);
    make();
    // The reset has to fall inside the 500 ms in which the first start is unanswered, so the test
    // waits until the stub has that request.
    ASSERT_TRUE(waitForPosts("StartSession", 1));
    const QString firstSession = client->getSessionId();
    const QString user = client->resetUserId();
    ASSERT_TRUE(waitForPosts("StartSession", 2));
    const Json second = Json::parse(posts("StartSession")[1].body.toStdString());
    EXPECT_EQ(second["userId"], user.toStdString());
    EXPECT_EQ(second["sessionId"], client->getSessionId().toStdString());
    EXPECT_NE(client->getSessionId(), firstSession);
    // The new id is also stored, so that it lasts beyond this client.
    EXPECT_EQ(customization->analyticsUserDefaults().string("AnalyticsService_UserId"), user);

    // In a registered session: a new start before the next batch.
    trackNumbered(0, 1);
    Flushed sent;
    client->flushEventsWithCompletion(sent.completion());
    EXPECT_TRUE(sent.wait());
    const size_t startsBefore = posts("StartSession").size();
    client->resetUserId();
    trackNumbered(1, 2);
    Flushed after;
    client->flushEventsWithCompletion(after.completion());
    EXPECT_TRUE(after.wait());
    EXPECT_EQ(posts("StartSession").size(), startsBefore + 1);
    const auto all = stub->requests();
    // The last two requests in order: the new session is registered before E1 goes out.
    EXPECT_EQ(all[all.size() - 2].target, "/api/StartSession");
    EXPECT_EQ(all.back().target, "/api/ReceiveAnalytics");
}

TEST_F(AnalyticsClientTest, TheTwoHundredthEventFlushesAndTheQueueKeepsTheNewestThousand) {
    orveltest::JournalSink journal;
    makeRegistered();
    // One event short of a full batch, so nothing may go out until the timer fires.
    trackNumbered(0, 199);
    settle();
    EXPECT_TRUE(posts("ReceiveAnalytics").empty());
    clock.advance(30s);  // the timer
    ASSERT_TRUE(waitForPosts("ReceiveAnalytics", 1));
    EXPECT_EQ(batchSize(posts("ReceiveAnalytics")[0]), 199);
    // No flush and no clock step here: the 200th event alone has to send the batch.
    trackNumbered(0, 200);
    ASSERT_TRUE(waitForPosts("ReceiveAnalytics", 2));

    // In back-off, the 1001st drops the oldest.
    stub->setDefault(HttpStub::reply(503));
    // These 200 are sent, fail and come back, so the loop below starts from a queue of 200.
    trackNumbered(0, 200);
    ASSERT_TRUE(waitForRetries(1));
    settle();
    // In small steps, read as they come: the journal's socket holds only so many lines.
    QStringList lines;
    for (int from = 200; from < 1001; from += 100) {
        // Eight steps of 100 bring the queue to 1000. The last step, from 1000, is cut to the
        // single event E1000, which pushes out E0.
        trackNumbered(from, std::min(from + 100, 1001));
        settle();
        lines += journal.messages();
    }
    EXPECT_EQ(client->getQueueSize(), 1000);
    EXPECT_TRUE(lines.contains("queue full, dropped 1 oldest events"));
}

TEST_F(AnalyticsClientTest, SwitchingOffDiscardsTheBatchOutAndEverythingWaiting) {
    makeRegistered();
    HttpStub::Action slow = HttpStub::reply(500);
    slow.delayMs = 500;
    stub->push(slow);
    trackNumbered(0, 3);
    client->flushEventsWithCompletion(nullptr);
    ASSERT_TRUE(waitForPosts("ReceiveAnalytics", 1));
    trackNumbered(3, 5);
    // Writes the file while three events are out and two wait, so that switching off has a file to
    // delete.
    client->appWillTerminate();
    EXPECT_TRUE(QFileInfo::exists(pendingPath()));
    client->setEnabled(false);
    EXPECT_EQ(client->getQueueSize(), 0);
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
    // Longer than the stub's 500 ms delay, so the late 500 has arrived by now and could have put
    // its three events back.
    QThread::msleep(700);
    settle();
    EXPECT_EQ(client->getQueueSize(), 0);  // the failed batch did not come back
    // Off: tracking reports success and queues nothing, a flush reports success.
    bool accepted = false;
    client->trackEvent("Off", std::optional<AnalyticsParameters>(), [&](bool ok, auto) { accepted = ok; });
    // Read without waiting: while switched off, the completion has run by the time trackEvent()
    // returns.
    EXPECT_TRUE(accepted);
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    EXPECT_TRUE(f.wait());
    EXPECT_EQ(client->getQueueSize(), 0);
}

TEST_F(AnalyticsClientTest, TrackingMergesParametersAndCutsLongNames) {
    customization->globals = {{"Channel", "website"}, {"Shared", "global"}};
    make();
    client->setGlobalParametersProvider([] {
        return AnalyticsParameters{{"Shared", "provider"}, {"Call", "provider"}};
    });
    const QString longName = QString(199, QLatin1Char('n')) + QStringLiteral("e\u0301");  // 200 characters
    // The more specific source wins: Shared is in the globals and the provider and takes the
    // provider's value, Call is in the provider and the call and takes the call's.
    client->trackEvent(longName, std::optional<AnalyticsParameters>({{"Call", "call"}}), nullptr);
    client->trackEvent("Valued", std::optional<QString>("7"), nullptr);
    // The first two events were tracked before this and must keep their parameters, although they
    // are sent only after the provider and the globals are gone.
    client->setGlobalParametersProvider(nullptr);
    customization->globals.clear();
    client->trackEvent("Bare");
    // A grapheme is one character: the 128th is kept whole.
    const QString accented = QString(127, QLatin1Char('a')) + QStringLiteral("e\u0301") + QStringLiteral("zz");
    // 127 letters plus e with its combining accent make 128 characters but 129 UTF-16 units, hence
    // left(129) below; the zz is cut.
    client->trackEvent(accented);
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    ASSERT_TRUE(f.wait());
    const Json events = Json::parse(posts("ReceiveAnalytics").at(0).body.toStdString())["events"];
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(QString::fromStdString(events[0]["eventName"]), longName.left(128));
    EXPECT_EQ(events[0]["eventParameters"].dump(), R"({"Call":"call","Channel":"website","Shared":"provider"})");
    EXPECT_EQ(events[1]["eventParameters"].dump(),
              R"({"Call":"provider","Channel":"website","Shared":"provider","Value":"7"})");
    EXPECT_FALSE(events[2].contains("eventParameters"));
    EXPECT_EQ(QString::fromStdString(events[3]["eventName"]), accented.left(129));
    // A second configure changes nothing (the shared client stays the first).
    AnalyticsClient::configure("first", false, std::nullopt, false, config());
    const auto shared = AnalyticsClient::shared();
    // App id, switch and user id all differ from the first call, so each check below would notice
    // if the second call took effect.
    AnalyticsClient::configure("second", true, QStringLiteral("X"), true, config());
    EXPECT_EQ(AnalyticsClient::shared(), shared);
    EXPECT_EQ(shared->appId(), "first");
    EXPECT_FALSE(shared->enabled());
    EXPECT_NE(shared->getUserId(), "X");
}

// Declared ahead because the next test uses it before its definition.
QStringList namesIn(const QString& path);

TEST_F(AnalyticsClientTest, QueueSizeLeavesOutTheBatchInFlight) {
    makeRegistered();
    HttpStub::Action slow = HttpStub::reply(200);
    slow.delayMs = 800;
    stub->push(slow);
    trackNumbered(0, 200);
    ASSERT_TRUE(waitForPosts("ReceiveAnalytics", 1));
    trackNumbered(200, 250);
    // 250 tracked less the 200 still waiting for their reply.
    EXPECT_EQ(client->getQueueSize(), 50);
    // The file at termination: the batch out, then what waits.
    client->appWillTerminate();
    const auto kept = AnalyticsJson::eventsFromBytes(*AnalyticsPendingFile::read(pendingPath()));
    ASSERT_EQ(kept.events.size(), 250);
    EXPECT_EQ(kept.events.front().eventName(), "E0");
    // The batch in flight fills indexes 0 to 199, so index 200 is the first event that was still
    // waiting.
    EXPECT_EQ(kept.events[200].eventName(), "E200");
    EXPECT_EQ(kept.events.back().eventName(), "E249");
    // A success after it rewrites the file with what is left (the next batch fails, so the file
    // stays as that success left it); the success of the rest removes it.
    stub->push(HttpStub::reply(503));
    Flushed failing;
    client->flushEventsWithCompletion(failing.completion());
    // The delayed 200 was already taken by the batch in flight, so the 503 meets the following
    // batch, E200 to E249, and this flush fails.
    EXPECT_FALSE(failing.wait());
    const QStringList rest = namesIn(pendingPath());
    ASSERT_EQ(rest.size(), 50);
    EXPECT_EQ(rest.front(), "E200");
    EXPECT_EQ(rest.back(), "E249");
    Flushed f;
    client->flushEventsWithCompletion(f.completion());
    EXPECT_TRUE(f.wait());
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
}

TEST_F(AnalyticsClientTest, WaitingForTheQueueFromTheQueueIsRefusedNotADeadlock) {
    orveltest::JournalSink journal;
    make();
    std::promise<std::optional<int>> size;
    // Completions run on the queue.
    client->flushEventsWithCompletion([&](bool, std::optional<AnalyticsError>) {
        client->appWillTerminate();
        size.set_value(client->getQueueSize());
    });
    auto f = size.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    // No value, rather than 0, tells a refused call from an empty queue.
    EXPECT_EQ(f.get(), std::nullopt);
    const QStringList lines = journal.messages();
    EXPECT_TRUE(lines.contains("appWillTerminate called on the analytics queue; refused"));
    EXPECT_TRUE(lines.contains("getQueueSize called on the analytics queue; refused"));
    EXPECT_EQ(client->getQueueSize(), 0);
}

// Pending-events file.

QByteArray eventsFile(const QList<std::tuple<QString, QString, QDateTime>>& events) {
    // Built with the client's own toJson(), so the files have the format it reads. Only app, name
    // and time vary, the fields the restore tests depend on.
    Json a = Json::array();
    for (const auto& [app, name, at] : events)
        a.push_back(AnalyticsEvent(app, "u", "s", name, at, std::nullopt, AnalyticsIdentity::newId()).toJson());
    return QByteArray::fromStdString(a.dump());
}

void put(const QString& path, const QByteArray& bytes) {
    // The folder may not exist yet when a test plants a file before making a client.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList namesIn(const QString& path) {
    QStringList names;
    const std::optional<QByteArray> bytes = AnalyticsPendingFile::read(path);
    // A marker instead of an empty list, so that a file that can't be read is not mistaken for one
    // without events.
    if (!bytes) return {"<unreadable>"};
    for (const AnalyticsEvent& e : AnalyticsJson::eventsFromBytes(*bytes).events) names.append(e.eventName());
    return names;
}

class AnalyticsPendingTest : public AnalyticsClientTest {
protected:
    void SetUp() override {
        AnalyticsClientTest::SetUp();
        // Never registered, so nothing leaves the queue.
        stub->setDefault(HttpStub::reply(503));
    }
    // What the queue holds, as the file written at termination shows it.
    QStringList queued() {
        // This has a side effect: it rewrites the pending file, or removes it if nothing is
        // unsent. The file holds 500 events at most, so a longer queue shows only its newest part.
        client->appWillTerminate();
        return namesIn(pendingPath());
    }
};

TEST_F(AnalyticsPendingTest, TerminationKeepsTheNewestFiveHundredInOrder) {
    make();
    trackNumbered(0, 700);
    // Waits until all 700 are queued; the file then leaves out the oldest 200, E0 to E199.
    ASSERT_TRUE(eventually([&] { return client->getQueueSize() == 700; }));
    const QStringList names = queued();
    ASSERT_EQ(names.size(), 500);
    EXPECT_EQ(names.front(), "E200");
    EXPECT_EQ(names.back(), "E699");
    // Private modes.
    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(QFile::encodeName(pendingPath()).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(pendingPath()).path()).constData(), &folder), 0);
    // The mask drops the file type and keeps the permission and special bits, so a stray setuid or
    // sticky bit would fail too.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(AnalyticsPendingTest, NothingUnsentRemovesTheFile) {
    make();
    // Start-up reads and deletes this file, so it is planted once the client is idle. Only the
    // termination call is then left to remove it.
    settle();
    put(pendingPath(), "[]");
    client->appWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
}

TEST_F(AnalyticsPendingTest, RestoreKeepsRecentEventsOfThisAppOlderFileFirst) {
    const QDateTime now = clock.now();
    put(olderPath(), eventsFile({{"app-1", "Older1", now.addSecs(-10)}, {"app-1", "Older2", now.addSecs(-5)}}));
    // 518400 s is exactly six days, which is already too old; one second less is kept.
    put(pendingPath(), eventsFile({{"app-1", "SixDays", now.addSecs(-518400)},
                                   {"app-1", "Younger", now.addSecs(-518399)},
                                   {"other-app", "Foreign", now}}));
    make();
    client->trackEvent("Tracked");
    // Older1, Older2, Younger and Tracked; the event of the other app is not taken over.
    EXPECT_EQ(client->getQueueSize(), 4);
    EXPECT_FALSE(QFileInfo::exists(olderPath()));
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
    EXPECT_EQ(queued(), (QStringList{"Older1", "Older2", "Younger", "Tracked"}));
}

TEST_F(AnalyticsPendingTest, FilesReadWhileOffOrUndecodableAreDeletedUnrestored) {
    const QDateTime now = clock.now();
    put(olderPath(), eventsFile({{"app-1", "A", now}}));
    put(pendingPath(), eventsFile({{"app-1", "B", now}}));
    make(false);
    EXPECT_EQ(client->getQueueSize(), 0);
    EXPECT_FALSE(QFileInfo::exists(olderPath()));
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
    client.reset();

    put(pendingPath(), "this is not JSON");
    make();
    // Asking for the size waits until the client has dealt with the file, so the check for its
    // removal doesn't come too early.
    EXPECT_EQ(client->getQueueSize(), 0);
    EXPECT_FALSE(QFileInfo::exists(pendingPath()));
}

TEST_F(AnalyticsPendingTest, ARestoreOfMoreThanAThousandKeepsTheNewest) {
    orveltest::JournalSink journal;
    QList<std::tuple<QString, QString, QDateTime>> many;
    for (int i = 0; i < 1200; ++i) many.append({"app-1", QStringLiteral("R%1").arg(i), clock.now()});
    put(pendingPath(), eventsFile(many));
    make();
    // Of R0 to R1199 the oldest 200 go, leaving R200 to R1199; the newest 500 of those start at
    // R700.
    EXPECT_EQ(client->getQueueSize(), 1000);
    const QStringList messages = journal.messages();
    EXPECT_TRUE(messages.contains("queue full, dropped 200 oldest events"));
    // Counts what the file held, before the 200 were dropped.
    EXPECT_TRUE(messages.contains("restored 1200 unsent events from the last run"));
    EXPECT_EQ(queued().front(), "R700");  // the file keeps the newest 500 of the 1000
}

TEST_F(AnalyticsPendingTest, LinksFifosAndHugeFilesAreNeitherFollowedNorWaitedOn) {
    const QString folder = QFileInfo(pendingPath()).path();
    QDir().mkpath(folder);
    const QString target = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/elsewhere.json");
    const QByteArray targetBytes = eventsFile({{"app-1", "Planted", clock.now()}});
    put(target, targetBytes);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(pendingPath()).constData()), 0);
    make();
    EXPECT_EQ(client->getQueueSize(), 0);  // not followed
    client->trackEvent("Mine");
    EXPECT_EQ(queued(), QStringList{"Mine"});
    // Saving put a regular file in place of the link; writing through it would have changed the
    // target, whose bytes are compared next.
    EXPECT_FALSE(QFileInfo(pendingPath()).isSymLink());
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), targetBytes);
    client.reset();

    // A FIFO: skipped at once and left.
    QFile::remove(pendingPath());
    // Opening a FIFO to read normally blocks until a writer comes, and none does here; the time
    // limit below would expose such a wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pendingPath()).constData(), 0600), 0);
    QElapsedTimer clockTime;
    clockTime.start();
    make();
    EXPECT_EQ(client->getQueueSize(), 0);
    EXPECT_LT(clockTime.elapsed(), 5000);
    struct stat info {};
    // lstat() looks at the path itself without opening it, so the check can't block on the FIFO
    // either.
    ASSERT_EQ(::lstat(QFile::encodeName(pendingPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    client.reset();

    // More than 8 MiB: skipped and left.
    QFile::remove(pendingPath());
    QByteArray huge = eventsFile({{"app-1", "Huge", clock.now()}});
    // Spaces after the opening bracket leave the JSON valid, so the size alone is the reason to
    // skip it. An undecodable file would have been deleted, whereas this one must stay whole.
    huge.insert(1, QByteArray(9 * 1024 * 1024, ' '));
    put(pendingPath(), huge);
    make();
    EXPECT_EQ(client->getQueueSize(), 0);
    EXPECT_EQ(QFileInfo(pendingPath()).size(), huge.size());
}

}  // namespace analytics_client_test
