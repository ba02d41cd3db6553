// The MCP controller over real servers and the keyring peer: the enabled switch, the status line
// and its last error, a port another socket holds, quick restarts, a token regenerated while the
// server runs, a keychain that refuses to store; and the settings as they are read and written.

#include "refusing_store.h"
#include "../library/store_support.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "common/prefs/DefaultsSuite.h"
#include "security/KeychainStore.h"
#include "security/SecretBackend.h"
#include "socket_client_tools.h"
#include "support/LoopbackPort.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include "support/QtestEntry.h"

namespace mcp_controller_test {

namespace mcp_controller_test {

namespace {

using namespace std::chrono_literals;

// The caller owns the returned descriptor and must close it; -1 means the bind or the listen was
// refused. No address reuse option is set, so a success also shows that no other socket holds the
// port.
int bindLoopback(int port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int freePort() { return orveltest::quietLoopbackPort(); }

// The status code of one JSON-RPC ping with the token; 0 when nothing answered.
int pingStatus(int port, const QString& token) {
    // A blocking client of its own for each call, so no connection outlives the ping and the
    // result reflects only the server that holds the port now.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection ends here with 0, which is how the tests tell a closed port from a
    // server that rejects the token with 401.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    socket_client_tools::sendAll(fd, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token.toLatin1() +
                                         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray reply = socket_client_tools::readAll(fd, 10000);
    ::close(fd);
    // The status is the second word of the reply: "HTTP/1.1 401 Unauthorized" splits into
    // "HTTP/1.1", "401" and so on. An empty reply has no second word, so value(1) is empty and
    // toInt() gives 0, the same as no connection.
    return reply.split(' ').value(1).toInt();
}

using refusing_store::RefusingStore;

// Counts the serving threads by name. The controller's status changes before such a thread has to
// be gone, so the tests poll this number to learn that a server has really ended.
int serveThreads() { return socket_client_tools::threadCount("orvel.mcp.serve"); }

}  // namespace

// init() gives each test its own settings file, port and controller, while the container is opened
// once and shared. The tests start the controller themselves, so they can attach signal spies or
// change settings first.
class MCPControllerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ModelContainer> container_;
    std::unique_ptr<DefaultsSuite> suite_;
    std::unique_ptr<MCPSettings> settings_;
    AutomationKeepAwake keepAwake_;
    // Declared after the objects it is given raw pointers to, so it is destroyed before them.
    std::unique_ptr<MCPController> controller_;
    int port_ = 0;
    int serial_ = 0;

    // Built from port_, not from the settings, so it matches only while a test leaves the port
    // that init() chose.
    QString listening() const { return QStringLiteral("Listening at http://127.0.0.1:%1/mcp").arg(port_); }
    static QString storedToken() {
        // A missing item reads as an empty string here; tests that must tell the two apart ask
        // KeychainStore::exists instead.
        return KeychainStore::read(MCPSettings::tokenItemID(), KeychainStore::Slot::secret).value_or(QString());
    }

private Q_SLOTS:
    void initTestCase() {
        orveltest::useTestKeyring();
        KeychainStore::setBackend(nullptr);
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("mcp-controller")));
        QVERIFY(container_);
    }

    void init() {
        // Each test begins without a token, so the first start has to make one, and a test can
        // also check that none was made.
        KeychainStore::deleteItem(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
        // The serial gives each test a new file name, mcp-controller-1.json, then
        // mcp-controller-2.json, so no setting carries over from the test before.
        suite_ = std::make_unique<DefaultsSuite>(QString::fromStdString(orveltest::testHome()) +
                                                 QStringLiteral("/mcp-controller-%1.json").arg(++serial_));
        settings_ = std::make_unique<MCPSettings>(suite_.get());
        port_ = freePort();
        settings_->setPort(port_);
        // Needed because the switch is off by default, and start() does nothing while it is off.
        settings_->setEnabled(true);
        // Assigning a fresh value drops any listener still marked active, while the member keeps
        // its address for the pointer handed to the controller.
        keepAwake_ = AutomationKeepAwake();
        controller_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_);
        controller_->setContainer(container_.get());
    }

    void cleanup() {
        controller_->stop();
        // The controller must go before the next init() replaces the settings object it points to.
        controller_.reset();
        // Drops a backend that a test has put in, so that the deletion below does not go through
        // it.
        KeychainStore::setBackend(nullptr);
        // Waits for the serving thread to end; a leftover one would be counted by the next test,
        // which may expect exactly one.
        QTRY_COMPARE(serveThreads(), 0);
        KeychainStore::deleteItem(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
    }

    void switchedOffItStaysStopped() {
        QSignalSpy status(controller_.get(), &MCPController::statusChanged);
        // Switched off after the controller was built, so start() has to go by the value at the
        // time of the call.
        settings_->setEnabled(false);
        controller_->start();
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QCOMPARE(controller_->lastError(), std::nullopt);
        // The status was Stopped already, so a refused start announces no change.
        QCOMPARE(status.count(), 0);
        // Starting is asynchronous; without this pause the checks below could pass before an
        // unwanted server had time to appear.
        QTest::qWait(200);
        QVERIFY(!controller_->server());
        QCOMPARE(pingStatus(port_, QStringLiteral("x")), 0);
        QVERIFY2(!KeychainStore::exists(MCPSettings::tokenItemID(), KeychainStore::Slot::secret), "no token made");
    }

    void startListensWithTheStoredToken() {
        QStringList seen;
        // Records the status at each signal, which checks the order as well as the values. It is
        // connected before the start because Starting is set during that call.
        connect(controller_.get(), &MCPController::statusChanged, this, [&] { seen << controller_->status(); });
        controller_->start();
        // Visible as soon as start() returns, with no event processed; the listening status comes
        // later and has to be waited for.
        QCOMPARE(controller_->status(), QStringLiteral("Starting"));
        QTRY_COMPARE(controller_->status(), listening());
        QCOMPARE(seen, (QStringList{QStringLiteral("Starting"), listening()}));
        QVERIFY(keepAwake_.isActive(AutomationKeepAwake::Listener::mcp));
        const QString token = storedToken();
        QCOMPARE(token.size(), 48);
        QCOMPARE(pingStatus(port_, token), 200);
        QCOMPARE(pingStatus(port_, QStringLiteral("wrong")), 401);

        controller_->stop();
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QVERIFY(!keepAwake_.isActive());
        // Stopped is reported at once but the thread ends later, so the ping below waits for it to
        // be gone.
        QTRY_COMPARE(serveThreads(), 0);
        QCOMPARE(pingStatus(port_, token), 0);
    }

    void aHeldPortFailsAndIsLeftFree() {
        // Takes the very port init() wrote to the settings, so the controller's own bind must
        // fail.
        const int holder = bindLoopback(port_, true);
        QVERIFY(holder >= 0);
        QSignalSpy errors(controller_.get(), &MCPController::lastErrorChanged);
        controller_->start();
        QTRY_COMPARE(controller_->status(), QStringLiteral("Failed"));
        QCOMPARE(controller_->lastError(), std::optional(QStringLiteral("Address already in use")));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!keepAwake_.isActive(AutomationKeepAwake::Listener::mcp));
        QVERIFY(!controller_->server());
        ::close(holder);
        // With the holder closed, this bind can fail only if the failed server kept the port.
        const int again = bindLoopback(port_, true);
        QVERIFY2(again >= 0, "the failed server holds nothing");
        ::close(again);

        // A stop keeps the error; a start clears it.
        controller_->stop();
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QCOMPARE(controller_->lastError(), std::optional(QStringLiteral("Address already in use")));
        controller_->start();
        // Checked without waiting: the old error is cleared within start(), before the outcome of
        // the new attempt is known.
        QCOMPARE(controller_->lastError(), std::nullopt);
        QTRY_COMPARE(controller_->status(), listening());

        // Port 0 would pick a port the status could not name.
        settings_->setPort(0);
        // The live settings object keeps the 0, while one read afresh from the file would fall
        // back to 7718, so the controller really meets the invalid port.
        controller_->start();
        QTRY_COMPARE(controller_->status(), QStringLiteral("Failed"));
        QCOMPARE(controller_->lastError(), std::optional(QStringLiteral("Invalid port")));
    }

    void quickStartsLeaveOneServer() {
        // No events are processed between these calls, so the later starts arrive while the first
        // is still under way.
        controller_->start();
        controller_->start();
        controller_->start();
        QTRY_COMPARE(controller_->status(), listening());
        QTRY_COMPARE(serveThreads(), 1);
        // A superseded start could still bring up its server late, so the count is taken again
        // after a pause.
        QTest::qWait(300);
        QCOMPARE(serveThreads(), 1);
        QCOMPARE(pingStatus(port_, storedToken()), 200);
        // Started and stopped at once: nothing listens.
        controller_->start();
        controller_->stop();
        // Gives the cancelled start time to finish its work; its result must not be installed
        // after the stop.
        QTest::qWait(500);
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QTRY_COMPARE(serveThreads(), 0);
        // The stored token is valid, so 0 here means that nothing listens, not that the token was
        // turned down.
        QCOMPARE(pingStatus(port_, storedToken()), 0);
    }

    void aRegeneratedTokenCountsFromTheNextStart() {
        controller_->start();
        QTRY_COMPARE(controller_->status(), listening());
        const QString old = storedToken();
        // A static call that changes the keychain and leaves the controller alone, so the running
        // server goes on with the token it was started with.
        const std::optional<QString> fresh = MCPSettings::regenerateToken();
        QVERIFY(fresh);
        QVERIFY(*fresh != old);
        QCOMPARE(storedToken(), *fresh);
        QCOMPARE(pingStatus(port_, old), 200);
        QCOMPARE(pingStatus(port_, *fresh), 401);
        // No stop is needed first: starting again replaces the running server, and the new one
        // reads the token from the keychain.
        controller_->start();
        QTRY_COMPARE(controller_->status(), listening());
        QCOMPARE(pingStatus(port_, old), 401);
        QCOMPARE(pingStatus(port_, *fresh), 200);
    }

    // A start replaces a listening server on the same port: the old listener closes on its own
    // thread, and a bind before that failed with "Address already in use" (seen in the test of
    // the command-line client, which regenerates the token while a client is connected). The token
    // comes at once here, so each restart binds as soon as it can; two starts in a row and a switch
    // off and on as well.
    void aRestartBindsThePortTheLastServerHeld() {
        controller_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_, MCPController::ServerMaker(), [] {
            return std::optional<QString>(QStringLiteral("fixed-token"));
        });
        // The container was set on the controller from init(), so the replacement has to be given
        // it again.
        controller_->setContainer(container_.get());
        // The 60 rounds cycle through three cases, 20 times each: i = 0 is a plain start, i = 1
        // two starts in a row, i = 2 a stop followed by a start. From the second round on, the
        // previous server is still listening when the round begins.
        for (int i = 0; i < 60; ++i) {
            if (i % 3 == 1) controller_->start();  // a second start before the first one installs
            if (i % 3 == 2) controller_->stop();
            controller_->start();
            // Waits for the end of Starting, not for success, so a failed bind is reported at once
            // by the next check, with the round and the error text, instead of as a timeout.
            QTRY_VERIFY_WITH_TIMEOUT(controller_->status() != QStringLiteral("Starting"), 10000);
            QVERIFY2(controller_->status() == listening(),
                     qPrintable(QStringLiteral("restart %1: %2 (%3)")
                                    .arg(i)
                                    .arg(controller_->status(), controller_->lastError().value_or(QString()))));
        }
        QCOMPARE(pingStatus(port_, QStringLiteral("fixed-token")), 200);
    }

    void aTokenThatCannotBeStoredStopsTheServer() {
        controller_->start();
        QTRY_COMPARE(controller_->status(), listening());
        QVERIFY(KeychainStore::exists(MCPSettings::tokenItemID(), KeychainStore::Slot::secret));
        // Put in only after the first start has stored its token, so that there is an old token
        // for the failed replacement to remove.
        KeychainStore::setBackend(std::make_shared<RefusingStore>(KeychainStore::backend()));
        // The person asked to replace the token: the old one must not stay usable.
        QCOMPARE(MCPSettings::regenerateToken(), std::nullopt);
        QVERIFY(!KeychainStore::exists(MCPSettings::tokenItemID(), KeychainStore::Slot::secret));
        // The keychain now holds no token and refuses a new one, so this start must fail instead
        // of going on with the token the earlier server used.
        controller_->start();
        QTRY_COMPARE(controller_->status(), QStringLiteral("Failed"));
        QCOMPARE(controller_->lastError(),
                 std::optional(QStringLiteral("The access token could not be stored in the keychain.")));
        QVERIFY(!keepAwake_.isActive(AutomationKeepAwake::Listener::mcp));
        QVERIFY(!controller_->server());
    }

    void settingsReadAndWritten() {
        DefaultsSuite blank(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/mcp-blank.json"));
        const MCPSettings defaults(&blank);
        QCOMPARE(defaults.isEnabled(), false);
        QCOMPARE(defaults.port(), 7718);
        QCOMPARE(defaults.networkPort(), 7719);
        QCOMPARE(defaults.allowsLibraryWrites(), false);
        QCOMPARE(defaults.allowsNetworkAccess(), false);
        QCOMPARE(defaults.allowsPrivateHosts(), false);
        QCOMPARE(defaults.endpointURL(), QStringLiteral("http://127.0.0.1:7718/mcp"));

        // Values on both sides of the valid range: 0 and -5 are too low, and 70000 is above 65535,
        // the highest TCP port. Each must read as the default.
        for (const qint64 stored : {qint64(0), qint64(-5), qint64(70000)}) {
            QVERIFY(blank.setInteger(MCPSettings::portKey, stored));
            QVERIFY(blank.setInteger(MCPSettings::networkPortKey, stored));
            // Built anew in each round so that it reads the value just stored.
            const MCPSettings read(&blank);
            QCOMPARE(read.port(), 7718);
            QCOMPARE(read.networkPort(), 7719);
            QCOMPARE(MCPSettings::endpointURLFromDefaults(blank), QStringLiteral("http://127.0.0.1:7718/mcp"));
        }

        // Every assignment writes its key; observers hear of a change only.
        MCPSettings settings(&blank);
        QSignalSpy port(&settings, &MCPSettings::portChanged);
        QSignalSpy writes(&settings, &MCPSettings::allowsLibraryWritesChanged);
        // The loop left 70000 in the file, which reads as 7718, so 9001 is a real change and gives
        // the one signal counted below.
        settings.setPort(9001);
        // A second suite on the same file writes 1234 without the settings object knowing.
        // Assigning 9001 again is no change in memory, yet it must reach the file: the stored
        // value goes 9001, 1234, 9001 while the signal count stays at 1.
        DefaultsSuite other(blank.filePath());
        QVERIFY(other.setInteger(MCPSettings::portKey, 1234));
        settings.setPort(9001);
        // Read through a new suite, so the check sees what is in the file and not what an existing
        // object holds.
        QCOMPARE(DefaultsSuite(blank.filePath()).integer(MCPSettings::portKey), 9001);
        QCOMPARE(port.count(), 1);
        settings.setAllowsLibraryWrites(true);
        settings.setAllowsLibraryWrites(true);
        QCOMPARE(writes.count(), 1);
        QCOMPARE(DefaultsSuite(blank.filePath()).boolValue(MCPSettings::allowsLibraryWritesKey), true);
        // No range check on assignment.
        settings.setPort(0);
        QCOMPARE(DefaultsSuite(blank.filePath()).integer(MCPSettings::portKey), 0);
        // The live object shows the 0 it was given; the fallback to the default applies when the
        // settings are read, not when they are assigned.
        QCOMPARE(settings.endpointURL(), QStringLiteral("http://127.0.0.1:0/mcp"));
    }
};

}  // namespace mcp_controller_test

ORVEL_QTEST_ENTRY(automation_mcp_controller) {
    orveltest::isolateHome();
    // Must come before QApplication, which loads the platform plugin as it is constructed. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    mcp_controller_test::MCPControllerTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    // Lets pool tasks finish before the test home is cleaned up, since they may still be using it.
    QThreadPool::globalInstance()->waitForDone();
    orveltest::cleanupHome();
    return rc;
}

}  // namespace mcp_controller_test

#include "mcp_controller_test.moc"
