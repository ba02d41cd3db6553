// The engine registry that picks a kind's connection test, the plain failure of kinds nobody
// registered, and the signed-in summary of file-server tests.

#include "connect/engines/ConnectorEngine.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace connector_engine_test {

namespace {

// Remembers the kind it was made for.
class StandInEngine final : public ConnectorEngine {
public:
    explicit StandInEngine(ConnectionKind kind) : kind(kind) {}
    // Ignores the request and gives back a result that is already there, so the tests need no
    // event loop.
    QFuture<ConnectionTestResult> test(const ConnectorRequest&) override {
        return readyTestResult(ConnectionTestResult::succeeded(QStringLiteral("stand-in")));
    }
    ConnectionKind kind;
};

// Meant for engines that answer at once. result() would block on an unfinished future, so the
// check before it records that case.
ConnectionTestResult resultOf(const std::shared_ptr<ConnectorEngine>& engine) {
    QFuture<ConnectionTestResult> future = engine->test(ConnectorRequest());
    EXPECT_TRUE(future.isFinished());
    return future.result();
}

}  // namespace

TEST(SignedInSummary, JoinsUserDetailAndSeconds) {
    using namespace std::chrono_literals;
    struct Case {
        // A missing value and one that is blank after trimming are treated alike: the user "  "
        // and the detail "" leave just "Signed in."
        std::optional<QString> user, detail;
        std::chrono::duration<double> elapsed;
        QString expected;
    };
    // Seconds get one decimal: 2.46 becomes 2.5 and 3.04 becomes 3.0. An exact half goes to the
    // even digit, so 1.25, which binary holds exactly, becomes 1.2. The limit of 0.1 is tested
    // before rounding: 0.09999 is shown as "<0.1s" although it would round to 0.1, and 0.1 itself
    // is shown as "0.1s".
    const Case cases[] = {
        {QStringLiteral(" ann "), QStringLiteral("TLS"), 2.46s, QStringLiteral("Signed in as ann (TLS). 2.5s")},
        {std::nullopt, std::nullopt, 0.05s, QStringLiteral("Signed in. <0.1s")},
        {QStringLiteral("  "), QStringLiteral(""), 0.1s, QStringLiteral("Signed in. 0.1s")},
        {QStringLiteral("u"), std::nullopt, 1.0s, QStringLiteral("Signed in as u. 1.0s")},
        // Tabs and the other space separators go; line breaks stay.
        {QStringLiteral("\t\u00A0bob\u2003\u3000"), std::nullopt, 12.0s, QStringLiteral("Signed in as bob. 12.0s")},
        {QStringLiteral("\nbob\n"), std::nullopt, 3.04s, QStringLiteral("Signed in as \nbob\n. 3.0s")},
        {QStringLiteral("\t"), QStringLiteral("FTPS"), 0.0s, QStringLiteral("Signed in (FTPS). <0.1s")},
        {QStringLiteral("x"), std::nullopt, 0.09999s, QStringLiteral("Signed in as x. <0.1s")},
        {QStringLiteral("x"), std::nullopt, std::chrono::milliseconds(1250), QStringLiteral("Signed in as x. 1.2s")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signedInSummary(c.user, c.detail, c.elapsed), c.expected) << c.expected.toStdString();
}

TEST(SignedInSummary, WritesAFullStopWhateverTheLocale) {
    // A decimal comma in the person's locale must not reach the summary.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the text that setlocale returns may be overwritten by the next call.
    const std::string saved = previous ? previous : "C";
    // Gives null and changes nothing where the locale is not installed; the test then still runs
    // with Qt's default locale in German.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const QLocale qtDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // An EXPECT and not an ASSERT, so that a failure still reaches the two lines that restore the
    // process-wide locales.
    EXPECT_EQ(signedInSummary(QStringLiteral("ann"), std::nullopt, std::chrono::duration<double>(2.46)),
              QStringLiteral("Signed in as ann. 2.5s"));
    QLocale::setDefault(qtDefault);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!german) GTEST_LOG_(INFO) << "de_DE.UTF-8 is not installed; only Qt's default locale was German";
}

TEST(ConnectorEngines, PicksTheRegisteredEngineTheUnavailableNoneAndThePlainFailure) {
    const QList<ConnectionKind> registered = {ConnectionKind::postgres, ConnectionKind::ssh, ConnectionKind::smb,
                                              ConnectionKind::duckdb, ConnectionKind::svnWorkingCopy};
    // The factories below hold a reference to this local list, so they have to be unregistered
    // before the test returns.
    QList<ConnectionKind> asked;
    for (ConnectionKind kind : registered)
        ConnectorEngines::registerFactory(kind, [&asked](ConnectionKind k) -> std::shared_ptr<ConnectorEngine> {
            asked.append(k);
            return std::make_shared<StandInEngine>(k);
        });

    // A value inherited from the environment would make some kinds unusable and upset the loop
    // over all kinds.
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    // The two driver lists differ in duckdb and oracle, which is what decides the null results
    // further down.
    SQLDriverNames withDuck([] { return strdup("postgres,mysql,duckdb,oracle"); });
    SQLDriverNames withoutDuck([] { return strdup("postgres,mysql"); });

    for (ConnectionKind kind : allCases<ConnectionKind>()) {
        SCOPED_TRACE(storedForm(kind).toStdString());
        asked.clear();
        const std::shared_ptr<ConnectorEngine> engine = connectorEngine(kind, withDuck);
        ASSERT_TRUE(engine);
        if (registered.contains(kind)) {
            auto* standIn = dynamic_cast<StandInEngine*>(engine.get());
            ASSERT_TRUE(standIn);
            EXPECT_EQ(standIn->kind, kind);
            // The factory is asked exactly once, and for the kind that was requested.
            EXPECT_EQ(asked, QList<ConnectionKind>{kind});
        } else {
            EXPECT_TRUE(asked.isEmpty());
            ASSERT_TRUE(dynamic_cast<UnavailableConnectorEngine*>(engine.get()));
            const ConnectionTestResult result = resultOf(engine);
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.message, "Testing this kind of connection is not available in this build yet.");
            EXPECT_EQ(result.hint, std::nullopt);
            EXPECT_EQ(result.trustChallenge, std::nullopt);
        }
    }

    // A kind this build cannot use has no test at all, registered or not.
    asked.clear();
    // duckdb has a factory and oracle has none, yet both give null, because neither driver is in
    // this list. Null means that no test is offered, while the unavailable engine is a real engine
    // that reports a failure.
    EXPECT_EQ(connectorEngine(ConnectionKind::duckdb, withoutDuck), nullptr);
    EXPECT_EQ(connectorEngine(ConnectionKind::oracle, withoutDuck), nullptr);
    // With this variable set, the working-copy kind is refused although it is registered and
    // withDuck is passed; postgres is still served.
    qputenv("APP_SANDBOX_CONTAINER_ID", "com.example.sandbox");
    EXPECT_EQ(connectorEngine(ConnectionKind::svnWorkingCopy, withDuck), nullptr);
    EXPECT_TRUE(dynamic_cast<StandInEngine*>(connectorEngine(ConnectionKind::postgres, withDuck).get()));
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    // Just postgres got as far as its factory, so whether a kind can be used is decided before the
    // registry is asked.
    EXPECT_EQ(asked, QList<ConnectionKind>{ConnectionKind::postgres});

    // A factory that makes nothing leaves the plain failure; removing one brings it back too.
    ConnectorEngines::registerFactory(ConnectionKind::ssh, [](ConnectionKind) { return nullptr; });
    EXPECT_TRUE(dynamic_cast<UnavailableConnectorEngine*>(connectorEngine(ConnectionKind::ssh, withDuck).get()));
    // An empty function removes the entry. This also drops the lambdas that refer to `asked`.
    for (ConnectionKind kind : registered) ConnectorEngines::registerFactory(kind, {});
    EXPECT_FALSE(ConnectorEngines::hasFactory(ConnectionKind::postgres));
    EXPECT_TRUE(dynamic_cast<UnavailableConnectorEngine*>(connectorEngine(ConnectionKind::postgres, withDuck).get()));
}

}  // namespace connector_engine_test
