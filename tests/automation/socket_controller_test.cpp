// The control socket's controller over real servers: the preference, the status line and its
// signals, quick restarts and stops, a stale socket and a live second server at the path, a path
// too long for a Unix socket, and the keep-awake shared with the MCP listener.

#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/control/SupportPaths.h"
#include "client_processes.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/store/ModelContainer.h"
#include "socket_client_tools.h"
#include "library/store_support.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>

#include <future>
#include "support/QtestEntry.h"

namespace socket_controller_test {

namespace socket_controller_test {

using namespace std::chrono_literals;

namespace {

// A ping through socat, answered while the GUI thread keeps its events going.
QByteArray controllerPing(const QString& path) {
    // runWithInput blocks until socat exits, so it runs on another thread while this one handles
    // events in slices of up to 10 ms. The path is captured by value for that thread.
    auto reply = std::async(std::launch::async, [path] {
        return socket_client_tools::runWithInput({QStringLiteral("socat"), QStringLiteral("-t"), QStringLiteral("5"),
                                                  QStringLiteral("-"), QStringLiteral("UNIX-CONNECT:") + path},
                                                 "{\"cmd\":\"ping\"}\n");
    });
    while (reply.wait_for(0ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reply.get();
}

// A prefix is enough, since the rest of the reply varies with the process. A server that merely
// echoes the request fails here, because the echo starts with {"cmd".
bool answersPing(const QString& path) { return controllerPing(path).startsWith("{\"ok\":true"); }

// Linux keeps at most 15 characters of a thread name and threadCount compares the whole name, so
// the text here has exactly 15. A longer one would match no thread.
int acceptThreads() { return socket_client_tools::threadCount("orvel.cli.serve"); }

}  // namespace

// Each test function gets a new controller, settings file and keep-awake state from init(), and
// cleanup() checks that nothing outlives it. Only the library container is shared by all of them.
class SocketControllerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ModelContainer> container_;
    std::unique_ptr<DefaultsSuite> suite_;
    AutomationKeepAwake keepAwake_;
    // Declared after the container, the suite and the keep-awake it is given pointers to, so it is
    // destroyed before them.
    std::unique_ptr<CLISocketController> controller_;
    QString path_;
    // Numbers the settings files: the first test uses controller-1.json, the second
    // controller-2.json, so a preference changed in one does not reach the next.
    int serial_ = 0;

    // Builds the expected text from path_, so it is only meaningful once init() has set the path.
    QString listeningAt() const { return QStringLiteral("Listening at ") + path_; }

private Q_SLOTS:
    // Qt Test runs this once, before the first init(), and a failed check here keeps the test
    // functions from running.
    void initTestCase() {
        container_ = storetest::open();
        QVERIFY(container_);
    }

    void init() {
        suite_ = std::make_unique<DefaultsSuite>(QString::fromStdString(orveltest::testHome()) +
                                                 QStringLiteral("/controller-%1.json").arg(++serial_));
        // start() leaves the controller stopped while this preference is off, so every test begins
        // with it on.
        QVERIFY(suite_->setBool(CLISocketController::enabledKey, true));
        // Assigned in place before the new controller gets its address; a listener that an earlier
        // test left marked active is forgotten.
        keepAwake_ = AutomationKeepAwake();
        controller_ =
            std::make_unique<CLISocketController>(CLISocketController::ServerMaker(), suite_.get(), &keepAwake_);
        controller_->setContainer(container_.get());
        path_ = controlSocketPath();
    }

    // Qt Test runs this after failed tests too. The accept thread may end a little after stop(),
    // hence the wait, and the socket file must be gone by then. A test that leaves a foreign file
    // at path_ has to remove it itself.
    void cleanup() {
        controller_->stop();
        controller_.reset();
        QTRY_COMPARE(acceptThreads(), 0);
        QVERIFY(!QFileInfo::exists(path_));
    }

    void switchedOffOrWithoutLibraryItStaysStopped() {
        QSignalSpy status(controller_.get(), &CLISocketController::statusChanged);
        QVERIFY(suite_->setBool(CLISocketController::enabledKey, false));
        controller_->start();
        // Checked without waiting: start() decides on the spot, and the zero count below shows
        // that it does not even pass through the starting state.
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QCOMPARE(status.count(), 0);
        // Runs the event loop for a moment, so that a server started by mistake would have time to
        // show its file or thread.
        QTest::qWait(100);
        QVERIFY(!QFileInfo::exists(path_));
        QCOMPARE(acceptThreads(), 0);

        // Switched on again, so that the missing container alone accounts for the second refusal.
        QVERIFY(suite_->setBool(CLISocketController::enabledKey, true));
        controller_->setContainer(nullptr);
        controller_->start();
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QVERIFY(!controller_->server());
    }

    void startListensAndStopRemovesTheFile() {
        QStringList seen;
        connect(controller_.get(), &CLISocketController::statusChanged, this, [&] { seen << controller_->status(); });
        controller_->start();
        // start() reports this state before it returns; the listening state arrives later through
        // the event loop, so it is waited for.
        QCOMPARE(controller_->status(), QStringLiteral("Starting\u2026"));
        QTRY_COMPARE(controller_->status(), listeningAt());
        // The whole sequence is compared, so a repeated or additional status signal fails the test
        // as well.
        QCOMPARE(seen, (QStringList{QStringLiteral("Starting\u2026"), listeningAt()}));
        QVERIFY(keepAwake_.isActive());
        QVERIFY(answersPing(path_));
        QCOMPARE(acceptThreads(), 1);

        controller_->stop();
        // Status, keep-awake and socket file are settled when stop() returns. Only the end of the
        // accept thread may lag behind, so only that check retries.
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QVERIFY(!keepAwake_.isActive());
        QVERIFY(!QFileInfo::exists(path_));
        QTRY_COMPARE(acceptThreads(), 0);
        // A second stop changes nothing.
        controller_->stop();
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        // Starting, listening and stopped make three signals; the second stop() added none.
        QCOMPARE(seen.size(), 3);
    }

    void quickRestartsLeaveOneListener() {
        for (int round = 0; round < 10; ++round) {
            controller_->start();
            // Rounds 0, 3, 6 and 9 restart a server that is already listening, the other six one
            // that may still be starting, so both kinds of replacement are covered.
            if (round % 3 == 0) QTRY_COMPARE(controller_->status(), listeningAt());
            controller_->start();
        }
        QTRY_COMPARE(controller_->status(), listeningAt());
        // Replaced servers may still be winding down here, so the count is given time to fall to
        // the one that remains.
        QTRY_COMPARE(acceptThreads(), 1);
        QVERIFY(QFileInfo::exists(path_));
        QVERIFY(answersPing(path_));

        // Started and stopped at once: nothing is left listening.
        controller_->start();
        controller_->stop();
        // Gives a late report from the cancelled start time to arrive. It must not turn the status
        // back to listening.
        QTest::qWait(200);
        QCOMPARE(controller_->status(), QStringLiteral("Stopped"));
        QTRY_COMPARE(acceptThreads(), 0);
        QVERIFY(!QFileInfo::exists(path_));
    }

    void aStaleSocketIsReplacedALiveOneLeftAlone() {
        // A socket file left by a process that was killed.
        const QByteArray native = QFile::encodeName(path_);
        {
            // Binding creates the file and closing the descriptor does not remove it, so what
            // stays is a socket that refuses connections.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        controller_->start();
        QTRY_COMPARE(controller_->status(), listeningAt());
        QVERIFY(answersPing(path_));
        // Frees the path, since the socat below has to bind it itself.
        controller_->stop();

        // With fork, socat serves each connection in a child and goes on listening, so the probes
        // below do not use it up. PIPE sends back whatever arrives.
        client_processes::Child other(
            QStringLiteral("/usr/bin/socat"),
            {QStringLiteral("UNIX-LISTEN:") + path_ + QStringLiteral(",fork"), QStringLiteral("PIPE")});
        // A successful connection proves that socat listens; the file alone would only prove that
        // it has bound.
        QTRY_VERIFY([&] {
            const int probe = socket_client_tools::connectTo(native);
            if (probe >= 0) ::close(probe);
            return probe >= 0;
        }());
        QSignalSpy errors(controller_.get(), &CLISocketController::lastErrorChanged);
        controller_->start();
        QTRY_COMPARE(controller_->status(), QStringLiteral("Failed"));
        QCOMPARE(controller_->lastError(),
                 std::optional(QStringLiteral("Couldn\u2019t bind the socket (Address already in use).")));
        // One signal for the failure, and none from start() itself, as there was no earlier error
        // to clear.
        QCOMPARE(errors.count(), 1);
        QVERIFY(!keepAwake_.isActive());
        QVERIFY(!controller_->server());
        // The other server still echoes.
        QCOMPARE(controllerPing(path_), QByteArray("{\"cmd\":\"ping\"}\n"));
        // The other server has to end before the file is unlinked, and cleanup() expects the path
        // to be empty.
        other.stop();
        // Its forked children hold the listening socket until the kernel has ended them too.
        QTRY_VERIFY([&] {
            const int probe = socket_client_tools::connectTo(native);
            if (probe >= 0) ::close(probe);
            return probe < 0;
        }());
        ::unlink(native.constData());
    }

    void aPathTooLongFailsUntilAGoodStart() {
        // A Unix socket address on Linux has room for 108 bytes of path, so a name of 200 cannot
        // fit in whatever folder it lies.
        const QByteArray name(200, 'n');
        qputenv("ORVEL_SOCKET_NAME", name);
        const QString tooLong = controlSocketPath();
        // The controller was built before the variable changed, so this failure also shows that
        // the path is looked up at start.
        controller_->start();
        QTRY_COMPARE(controller_->status(), QStringLiteral("Failed"));
        QCOMPARE(controller_->lastError(),
                 std::optional(QStringLiteral("The socket path is too long for a Unix socket (") + tooLong +
                               QStringLiteral(").")));
        QVERIFY(!QFileInfo::exists(tooLong));
        qunsetenv("ORVEL_SOCKET_NAME");
        controller_->start();
        // Not retried: start() clears the old error at once, before the outcome of the new attempt
        // is known.
        QCOMPARE(controller_->lastError(), std::nullopt);
        // With the variable unset the path is again the one init() stored, which listeningAt()
        // uses.
        QTRY_COMPARE(controller_->status(), listeningAt());
    }

    void keepAwakeLastsWhileAnyEndpointServes() {
        // Only the flag of the other listener is set; no MCP server runs in this test.
        keepAwake_.setActive(AutomationKeepAwake::Listener::mcp, true);
        controller_->start();
        QTRY_COMPARE(controller_->status(), listeningAt());
        QVERIFY(keepAwake_.isActive(AutomationKeepAwake::Listener::controlSocket));
        controller_->stop();
        QVERIFY(!keepAwake_.isActive(AutomationKeepAwake::Listener::controlSocket));
        // Without an argument isActive() answers for all listeners together, so the MCP flag still
        // holds it after the control socket has let go.
        QVERIFY(keepAwake_.isActive());
        keepAwake_.setActive(AutomationKeepAwake::Listener::mcp, false);
        QVERIFY(!keepAwake_.isActive());
    }
};

}  // namespace socket_controller_test

ORVEL_QTEST_ENTRY(automation_socket_controller) {
    return orveltest::runQtestInHome<socket_controller_test::SocketControllerTest>(argc, argv);
}

}  // namespace socket_controller_test

#include "socket_controller_test.moc"
