// The welcome window's model and its lead capture: the address rule, the steps, the consent
// written back when step 2 is left, one post per window to an https endpoint only, and the
// analytics events with the real service against a TLS stub.

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "shell/welcome/LeadCapture.h"
#include "shell/welcome/LeadCaptureTesting.h"
#include "shell/welcome/WelcomeState.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <nlohmann/json.hpp>

#include <future>

namespace welcome_state_test {

using Json = nlohmann::ordered_json;
using orveltest::HttpStub;
using Access = WelcomeState::AgentAccess;

const orveltest::TestCertificates& certificates() {
    static const orveltest::TestCertificates made =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-welcome");
    return made;
}

bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TEST(WelcomeEmail, TheAddressRule) {
    for (const char* ok : {"a@b.co", "  A@B.CO \n", "x+tag@example.org", "名@例え.jp", "a@b.co\t", "a\tb@c.co"})
        EXPECT_TRUE(WelcomeState::isValidEmail(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"a@b.c", "a@bc", "@b.co", "a@@b.co", "a@b@c.co", "a b@c.co", "a@.b.co", "a@b.co.",
                            "a@b..co", "a@b.", "ab@c", "", "   "})
        EXPECT_FALSE(WelcomeState::isValidEmail(QString::fromUtf8(bad))) << bad;
    // Five user-perceived characters, not bytes: a combining mark does not make one longer.
    EXPECT_FALSE(WelcomeState::isValidEmail(QString::fromUtf8("e\u0301@b.c")));
}

class Welcome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().ok);
        static int n = 0;
        const QString folder = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/welcome-%1").arg(++n);
        QDir().mkpath(folder);
        suite = std::make_unique<DefaultsSuite>(folder + "/defaults.json");
        prefs = std::make_unique<OrvelPreferences>(*suite, nullptr);
        lead = std::make_unique<HttpStub>(certificates().server);
        lead->setDefault(HttpStub::reply(200));
        analyticsStub = std::make_unique<HttpStub>(certificates().server);
        analyticsStub->setDefault(HttpStub::reply(200));
        LeadCapture::testing::setEndpoint(lead->origin() + "/lead");
        LeadCapture::testing::setAddedCaCertificates({certificates().authority});
        DefaultsSuite& shared = OrvelPreferences::shared().defaults();
        shared.setBool(QStringLiteral("debugLogging"), true);
        shared.setBool(LogCategories::switchKey(LogCategory::app), true);
    }
    void TearDown() override {
        LeadCapture::testing::setEndpoint(std::nullopt);
        LeadCapture::testing::setAddedCaCertificates({});
        LeadCapture::testing::setTimeoutMs(0);
        AnalyticsSeam::install(nullptr);
        OrvelPreferences::shared().defaults().remove(QStringLiteral("debugLogging"));
    }

    std::shared_ptr<AnalyticsService> service() {
        AnalyticsService::Settings s;
        s.appId = "app";
        s.endpoint = analyticsStub->origin() + "/api/";
        s.processWideClient = false;
        s.client.endpointSettings.addedCaCertificates = {certificates().authority};
        auto made = std::make_shared<AnalyticsService>(s, *prefs);
        AnalyticsSeam::install(made);
        return made;
    }
    // The event names the analytics endpoint received, after a flush.
    QStringList eventsSent(AnalyticsService& s) {
        if (!s.appClient()) return {};
        auto done = std::make_shared<std::promise<bool>>();
        s.appClient()->flushEventsWithCompletion([done](bool ok, auto) { done->set_value(ok); });
        EXPECT_TRUE(done->get_future().get());
        QStringList names;
        for (const auto& r : analyticsStub->requests())
            if (r.target == "/api/ReceiveAnalytics") {
                const Json body = Json::parse(r.body.toStdString());
                for (const auto& e : body["events"]) names << QString::fromStdString(e["eventName"].get<std::string>());
            }
        return names;
    }
    int leadPosts() { return int(lead->requests().size()); }

    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<OrvelPreferences> prefs;
    std::unique_ptr<HttpStub> lead;
    std::unique_ptr<HttpStub> analyticsStub;
};

TEST_F(Welcome, StepsCaptionsAndBounds) {
    WelcomeState state(WelcomeState::read(*prefs, Access::never), *prefs, nullptr);
    EXPECT_EQ(state.stepCaption(), "Step 01 / 05");
    state.moveStep(-1);
    EXPECT_EQ(state.step(), 1);
    state.moveStep(1);
    EXPECT_EQ(state.stepCaption(), "Step 02 / 05");
    state.goToStep(7);
    EXPECT_EQ(state.step(), 2);
    state.goToStep(5);
    EXPECT_EQ(state.stepCaption(), "Step 05 / 05");
    state.moveStep(1);
    EXPECT_EQ(state.step(), 5);
    // Both consent choices start from the registered defaults.
    EXPECT_TRUE(state.sendCrashReports());
    EXPECT_TRUE(state.sendAnalytics());
}

TEST_F(Welcome, AccessStartsAtTheLevelInForce) {
    for (Access level : {Access::never, Access::whileOpen, Access::always}) {
        WelcomeState state(WelcomeState::read(*prefs, level), *prefs, nullptr);
        EXPECT_EQ(state.agentAccess(), level);
    }
}

TEST_F(Welcome, AnEmptyFieldWritesTheConsentAndSkips) {
    const auto analytics = service();
    analytics->startAppAnalytics();
    ASSERT_TRUE(analytics->appStarted());
    WelcomeState state(WelcomeState::read(*prefs, Access::never), *prefs, analytics.get());
    state.moveStep(1);
    state.setSendCrashReports(false);
    state.setEmail(QStringLiteral("  \n"));
    EXPECT_TRUE(state.emailIsAcceptable());
    EXPECT_FALSE(state.showsEmailError());
    state.submitEmail();
    EXPECT_EQ(state.step(), 3);
    EXPECT_FALSE(prefs->readBool(QStringLiteral("crashReportingEnabled"), true));
    EXPECT_TRUE(suite->hasStoredValue(QStringLiteral("crashReportingEnabled")));
    // The analytics key is written only when it changed.
    EXPECT_FALSE(suite->hasStoredValue(QStringLiteral("analyticsEnabled")));
    EXPECT_EQ(eventsSent(*analytics).count(QStringLiteral("WelcomeEmailSkipped")), 1);
    EXPECT_EQ(leadPosts(), 0);
}

TEST_F(Welcome, TurningAnalyticsOffStopsItBeforeTheEvent) {
    const auto analytics = service();
    analytics->startAppAnalytics();
    WelcomeState state(WelcomeState::read(*prefs, Access::never), *prefs, analytics.get());
    state.moveStep(1);
    state.setSendAnalytics(false);
    state.setEmail(QStringLiteral(" Person@Example.ORG "));
    state.submitEmail();
    EXPECT_FALSE(analytics->appStarted());
    EXPECT_FALSE(prefs->readBool(QStringLiteral("analyticsEnabled"), true));
    EXPECT_FALSE(eventsSent(*analytics).contains(QStringLiteral("WelcomeEmailSubmitted")));
    // The address still goes to the lead endpoint, lower-cased.
    ASSERT_TRUE(waitFor([&] { return leadPosts() == 1; }));
    EXPECT_EQ(Json::parse(lead->requests()[0].body.toStdString())["email"], "person@example.org");
    EXPECT_EQ(state.submittedEmail(), QStringLiteral("person@example.org"));
}

TEST_F(Welcome, TurningAnalyticsOnStartsItAndSendsTheEvent) {
    prefs->defaults().setBool(QStringLiteral("analyticsEnabled"), false);
    const auto analytics = service();
    analytics->startAppAnalytics();
    ASSERT_FALSE(analytics->appStarted());
    WelcomeState state(WelcomeState::read(*prefs, Access::never), *prefs, analytics.get());
    EXPECT_FALSE(state.sendAnalytics());
    state.moveStep(1);
    state.setSendAnalytics(true);
    state.setEmail(QStringLiteral("a@b.co"));
    state.submitEmail();
    EXPECT_TRUE(analytics->appStarted());
    const QStringList sent = eventsSent(*analytics);
    EXPECT_EQ(sent.count(QStringLiteral("WelcomeEmailSubmitted")), 1) << sent.join(u',').toStdString();
}

TEST_F(Welcome, OnePostPerWindowAndNoSecondEvent) {
    const auto analytics = service();
    analytics->startAppAnalytics();
    WelcomeState state(WelcomeState::read(*prefs, Access::never), *prefs, analytics.get());
    state.moveStep(1);
    state.setEmail(QStringLiteral("first@b.co"));
    state.submitEmail();
    state.moveStep(-1);
    state.setEmail(QStringLiteral("second@b.co"));
    state.submitEmail();
    EXPECT_EQ(state.step(), 3);
    ASSERT_TRUE(waitFor([&] { return leadPosts() >= 1; }));
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(leadPosts(), 1);
    EXPECT_EQ(state.submittedEmail(), QStringLiteral("first@b.co"));
    EXPECT_EQ(eventsSent(*analytics).count(QStringLiteral("WelcomeEmailSubmitted")), 1);
    // An address the rule rejects sends nothing and blocks step 2.
    WelcomeState other(WelcomeState::read(*prefs, Access::never), *prefs, analytics.get());
    other.setEmail(QStringLiteral("a@b"));
    EXPECT_TRUE(other.showsEmailError());
    EXPECT_FALSE(other.emailIsAcceptable());
}

TEST_F(Welcome, WithoutAnEndpointTheAddressIsKeptNotSent) {
    orveltest::JournalSink sink;
    LeadCapture::testing::setEndpoint(QString());
    const auto analytics = service();
    analytics->startAppAnalytics();
    WelcomeState state(WelcomeState::read(*prefs, Access::never), *prefs, analytics.get());
    state.moveStep(1);
    state.setEmail(QStringLiteral("a@b.co"));
    state.submitEmail();
    EXPECT_TRUE(state.didSubmitEmail());
    EXPECT_EQ(state.submittedEmail(), QStringLiteral("a@b.co"));
    EXPECT_EQ(eventsSent(*analytics).count(QStringLiteral("WelcomeEmailSubmitted")), 1);
    EXPECT_EQ(leadPosts(), 0);
    EXPECT_TRUE(sink.messages().contains(QStringLiteral("lead capture: no endpoint configured, address not sent")));
}

TEST_F(Welcome, ThePostAndItsOutcomeLines) {
    orveltest::JournalSink sink;
    LeadCapture::submitLeadEmail(QStringLiteral("a@b.co"));
    // This test's own post reached the stub: an earlier test's post may log its line in this one.
    ASSERT_TRUE(waitFor([&] {
        return leadPosts() == 1 && sink.messages().contains(QStringLiteral("lead capture: posted, status 200"));
    }));
    const auto request = lead->requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/lead");
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const Json body = Json::parse(request.body.toStdString());
    EXPECT_EQ(body.size(), 6u);
    EXPECT_EQ(body["email"], "a@b.co");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["product"], "orvel");
    EXPECT_EQ(body["channel"], "website");
    EXPECT_TRUE(body["version"].is_string() && !body["version"].get<std::string>().empty());
    EXPECT_EQ(body["consent"], "series-v1");
    EXPECT_FALSE(request.body.contains(' '));
    EXPECT_EQ(Json::parse(LeadCapture::requestBody("x@y.zz", "com.x-setapp", "?").toStdString())["channel"], "setapp");
    EXPECT_EQ(Json::parse(LeadCapture::requestBody("x@y.zz", "com.x", "?").toStdString())["version"], "unknown");

    lead->push(HttpStub::reply(500));
    LeadCapture::submitLeadEmail(QStringLiteral("a@b.co"));
    EXPECT_TRUE(waitFor([&] { return sink.messages().contains(QStringLiteral("lead capture: posted, status 500")); }));
    QThread::msleep(200);
    EXPECT_EQ(leadPosts(), 2);

    // An endpoint that never answers: a failure line once the time-out passes.
    HttpStub silent(certificates().server);
    silent.setDefault(HttpStub::Action{.silent = true});
    LeadCapture::testing::setEndpoint(silent.origin() + "/lead");
    LeadCapture::testing::setTimeoutMs(500);
    LeadCapture::submitLeadEmail(QStringLiteral("a@b.co"));
    EXPECT_TRUE(waitFor([&] {
        for (const QString& m : sink.messages())
            if (m.startsWith(QLatin1String("lead capture: post failed ("))) return true;
        return false;
    }));
}

TEST_F(Welcome, OnlyAnHttpsEndpointCounts) {
    const QStringList none = {"https://x.example.com/lead",
                              "",
                              "  ",
                              "::bad",
                              QStringLiteral("http://127.0.0.1:%1/lead").arg(lead->port()),
                              "ftp://host/lead"};
    for (const QString& endpoint : none) {
        EXPECT_FALSE(LeadCapture::leadEndpointURL(endpoint)) << endpoint.toStdString();
        LeadCapture::testing::setEndpoint(endpoint);
        EXPECT_FALSE(LeadCapture::hasLeadEndpoint()) << endpoint.toStdString();
        LeadCapture::submitLeadEmail(QStringLiteral("a@b.co"));
    }
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(leadPosts(), 0);
    EXPECT_TRUE(LeadCapture::leadEndpointURL(QStringLiteral("https://leads.orvel.test/x")));
}

TEST_F(Welcome, ARedirectIsNotFollowed) {
    orveltest::JournalSink sink;
    lead->setResponder([](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
        if (r.target == "/lead") return HttpStub::reply(302, {}, {{"Location", "/elsewhere"}});
        return HttpStub::reply(200);
    });
    LeadCapture::submitLeadEmail(QStringLiteral("a@b.co"));
    ASSERT_TRUE(waitFor([&] { return sink.messages().contains(QStringLiteral("lead capture: posted, status 302")); }));
    QThread::msleep(200);
    for (const auto& r : lead->requests()) EXPECT_NE(r.target, "/elsewhere");
}

}  // namespace welcome_state_test
