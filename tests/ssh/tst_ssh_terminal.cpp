/*
 * Runs terminal sessions through SSHTerminalModel and checks phases, messages, log lines,
 * analytics events and the calls that reach the SSH core. Some tests wrap the real core in a
 * recorder and talk to a running sshd peer; others replace the core with stubs whose replies,
 * delays and handles the test chooses. The stubs run off the test thread, so tests block them with
 * semaphores and wait for results while the event loop turns. Core functions, keychain backend,
 * known_hosts path and analytics seam are process-wide: a test installs its functions before it
 * starts a model, and cleanup() takes them out again.
 */
#include "../connect/SshOpen.h"
#include "../connect/TunnelTestSupport.h"
#include "../library/store_support.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "qx.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/MemorySecretBackend.h"
#include "security/OnceTrustedKeys.h"
#include "security/PendingTrustRequests.h"
#include "ssh/SSHTerminalModel.h"
#include "support/ConnectionLogLines.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "support/TestEnv.h"
#include "support/TickWatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include "support/QtestEntry.h"

namespace tst_ssh_terminal {

namespace {

using Model = SSHTerminalModel;
using PhaseKind = SSHTerminalModel::PhaseKind;
// An upper bound for waits that should succeed. The stubs that block on a semaphore mostly use it
// as well, so that a test that fails early does not leave their thread blocked for good.
constexpr int waitMs = 60000;

// Gives every reply a heap block of its own, as the text a stub builds is gone when the stub
// returns. A null QByteArray comes out as an empty string and not as a null pointer, so a stub
// that means "no reply" has to return nullptr itself.
char* copyOf(const QByteArray& text) { return strdup(text.constData()); }

// What the shell functions were asked, for spies around the real core and for stubs.
struct ShellCalls {
    // Guards the three lists: the core functions append from other threads while the test reads.
    // The getters hand out copies, so a test can compare a list while calls still come in.
    QMutex mutex;
    struct Open {
        QString host, user, pins;
        int port = 0, cols = 0, rows = 0, timeout = 0;
    };
    QList<Open> opens;
    QList<QPair<qint64, QByteArray>> writes;
    QList<qint64> closes;

    QList<Open> openCalls() {
        QMutexLocker hold(&mutex);
        return opens;
    }
    QList<QPair<qint64, QByteArray>> writeCalls() {
        QMutexLocker hold(&mutex);
        return writes;
    }
    // Joins the bytes of all writes, whatever shell they went to. It takes no lock itself, because
    // writeCalls() does and QMutex is not recursive: locking here too would deadlock.
    QByteArray written() {
        QByteArray all;
        for (const auto& w : writeCalls()) all += w.second;
        return all;
    }
    QList<qint64> closeCalls() {
        QMutexLocker hold(&mutex);
        return closes;
    }
    // Keeps the arguments the tests compare. Password, key and passphrase are not passed in, so
    // they cannot turn up in a failed comparison's output.
    void recordOpen(const char* host, const char* user, const char* pins, int port, int cols, int rows, int timeout) {
        QMutexLocker hold(&mutex);
        opens.append(
            {QString::fromUtf8(host), QString::fromUtf8(user), QString::fromUtf8(pins), port, cols, rows, timeout});
    }
    // The core takes input as base64; the record holds the decoded bytes, so "aGk=" is kept as
    // "hi" and tests compare plain text.
    void recordWrite(qint64 handle, const char* base64) {
        QMutexLocker hold(&mutex);
        writes.append({handle, QByteArray::fromBase64(QByteArray(base64))});
    }
    void recordClose(qint64 handle) {
        QMutexLocker hold(&mutex);
        closes.append(handle);
    }
};

// The real core's shell functions with every call recorded.
Model::CoreFunctions spyOnCore(const std::shared_ptr<ShellCalls>& calls) {
    // The lambdas hold the record by shared pointer, so a close that runs after the test function
    // has returned still has somewhere to write.
    Model::CoreFunctions f;
    f.open = [calls](const char* host, const char* user, const char* password, const char* key, const char* passphrase,
                     const char* pins, int32_t port, int32_t cols, int32_t rows, int32_t timeout, int32_t unused) {
        // Recorded before the real call, which can take as long as a login does; a failed open is
        // counted too.
        calls->recordOpen(host, user, pins, port, cols, rows, timeout);
        return QXSSHShellOpen(host, user, password, key, passphrase, pins, port, cols, rows, timeout, unused);
    };
    // Reads and resizes go straight to the core, unrecorded; tests see their effect in the shell's
    // output.
    f.read = QXSSHShellReadInto;
    f.write = [calls](int64_t handle, const char* data) {
        calls->recordWrite(handle, data);
        return QXSSHShellWrite(handle, data);
    };
    f.resize = QXSSHShellResize;
    f.close = [calls](int64_t handle) {
        calls->recordClose(handle);
        QXSSHShellClose(handle);
    };
    return f;
}

// A core that opens shells numbered from 100 with the given reply (when set), reads nothing
// and records everything.
Model::CoreFunctions stubCore(const std::shared_ptr<ShellCalls>& calls, std::function<char*()> openReply = {},
                              std::function<void(qint64, const QByteArray&)> onWrite = {}) {
    // Shared, so that copies of the function object draw from one sequence. The increment comes
    // before the use, so the first shell is 101, the next 102.
    auto next = std::make_shared<std::atomic<qint64>>(100);
    Model::CoreFunctions f;
    f.open = [calls, openReply, next](const char* host, const char* user, const char*, const char*, const char*,
                                      const char* pins, int32_t port, int32_t cols, int32_t rows, int32_t timeout,
                                      int32_t) -> char* {
        // Recorded before openReply runs. A test can therefore wait for the call to show up in
        // openCalls() and know that the open has begun while openReply still blocks it.
        calls->recordOpen(host, user, pins, port, cols, rows, timeout);
        // A reply of the test's own carries its own handle, if it has one; the counter then stays
        // where it is.
        if (openReply) return openReply();
        return copyOf(
            QStringLiteral(R"({"ok":true,"handle":%1,"remoteAddress":"127.0.0.1:22"})").arg(++*next).toUtf8());
    };
    // An ok with the length left alone means no data, neither an end nor an error, so the session
    // stays ready and the read loop goes on asking.
    f.read = [](int64_t, char*, int64_t, int64_t*) { return copyOf(R"({"ok":true})"); };
    f.write = [calls, onWrite](int64_t handle, const char* data) {
        // Recorded before onWrite, so a write that onWrite holds up is already visible to the
        // test.
        calls->recordWrite(handle, data);
        if (onWrite) onWrite(handle, QByteArray::fromBase64(QByteArray(data)));
        return copyOf(R"({"ok":true})");
    };
    f.resize = [](int64_t, int32_t, int32_t) {};
    f.close = [calls](int64_t handle) { calls->recordClose(handle); };
    return f;
}

}  // namespace

class TstSSHTerminal : public QObject {
    Q_OBJECT

private:
    std::optional<orveltest::Peer> sshd_;
    std::shared_ptr<MemorySecretBackend> secrets_;
    std::shared_ptr<tunneltest::RecordingSeam> seam_;
    QTemporaryDir dir_;
    QString pin_;
    // Set again before every test and data row, so lines() leaves out what earlier ones logged
    // under the same connection name.
    QDateTime since_;
    // Credentials, connections and tunnels made by the helpers. Models keep using them after the
    // helper has returned, so they live until cleanupTestCase().
    QList<QObject*> owned_;

    QString user() const { return QString::fromStdString(sshd_->get("user")); }
    QString password() const { return QString::fromStdString(sshd_->get("password")); }
    int port() const { return sshd_->port(); }

    // Replaces the whole file. The QFile closes on return, so an attempt started afterwards reads
    // the complete text. A failed QVERIFY here leaves this helper but not the test that called it.
    void writeKnownHosts(const QByteArray& text) {
        QFile f(dir_.filePath(QStringLiteral("known_hosts")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // A password credential in the test keychain.
    Credential* credential(const QString& identity) {
        auto* c = new Credential(QStringLiteral("login"), CredentialType::usernamePassword, identity, QString(), 0);
        owned_.append(c);
        KeychainStore::save(password(), c->id(), SecretSlot::secret, SecretScope::thisDevice);
        return c;
    }
    // An SSH connection to the peer; the pin given (the peer's key unless told otherwise).
    Connection* connection(const QString& name, const QString& host, std::optional<QString> pin = QString(),
                           const QString& startup = QString(), Credential* login = nullptr) {
        auto* c =
            new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::ssh, false, QString(), nullptr, login);
        owned_.append(c);
        ConnectionFields f = c->fields();
        f.host = host;
        f.port = port();
        // Three cases: no value leaves the connection unpinned, an empty string pins the peer's
        // real key, and any other text is pinned as it stands. Passing std::nullopt and passing
        // QString() therefore mean opposite things here.
        if (pin) f.pinnedCertSHA256 = pin->isEmpty() ? pin_ : *pin;
        if (!startup.isEmpty()) f.startupCommand = startup;
        c->setFields(f);
        return c;
    }
    // The jump host is the same sshd peer as the target, so it shares the port, login and key.
    // Unpinned, its own key is the one in question.
    SSHTunnel* jumpHost(bool pinned) {
        auto* t = new SSHTunnel(QStringLiteral("jump"), QStringLiteral("127.0.0.1"), port(), user(),
                                SSHTunnelAuth::password, 0);
        owned_.append(t);
        if (pinned) t->setPinnedHostKeySHA256(pin_);
        // Filed under the tunnel's id: the jump host's password is looked up apart from the one on
        // the connection's credential.
        KeychainStore::save(password(), t->id(), SecretSlot::secret, SecretScope::thisDevice);
        return t;
    }
    QList<ConnectionLog::Entry> lines(const QString& connection) const {
        return orveltest::connectionLogLinesOf(connection, since_);
    }
    // The parameters of each event of that name the seam got, in order.
    QList<AnalyticsParameters> events(const QString& name) {
        // The seam's list is shared with whatever thread reports an event, so it is copied under
        // the seam's own lock.
        std::lock_guard<std::mutex> hold(seam_->mutex);
        QList<AnalyticsParameters> out;
        for (const auto& e : seam_->events)
            if (e.first == name) out.append(e.second);
        return out;
    }
    // A phase the model is in already counts at once. A wait for a second ready shell therefore
    // has to look at the handle or the number of opens as well. False means the time ran out.
    static bool reaches(Model& m, PhaseKind kind) {
        return QTest::qWaitFor([&] { return m.phase().kind == kind; }, waitMs);
    }

private Q_SLOTS:
    void initTestCase() {
        sshd_ = orveltest::peer("sshd");
        QVERIFY2(sshd_, "the sshd peer is not running");
        QVERIFY(dir_.isValid());
        secrets_ = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(secrets_);
        KnownHosts::setPathOverride(dir_.filePath(QStringLiteral("known_hosts")));
        // The override alone names a path; this creates the file, with no key in it, so the first
        // test starts from an empty list.
        writeKnownHosts({});
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_->get("host_ed25519"))));
        // Pins are compared as 64 hex digits, the length of a SHA-256. Checking it once here keeps
        // a bad key file from showing up as a string of trust failures later.
        QCOMPARE(pin_.size(), 64);
    }
    // Runs before each data row too, so every row counts its events from zero in a new seam.
    void init() {
        since_ = QDateTime::currentDateTimeUtc();
        seam_ = tunneltest::recordAnalytics();
    }
    // QtTest calls this after a failed test as well, so no hook outlives its test. That matters
    // because some of them refer to the test's local variables, which are gone by then: the
    // removal callback and several tunnel functions do.
    void cleanup() {
        Model::setCoreFunctions(std::nullopt);
        SSHTunnelPool::setCoreFunctions(std::nullopt);
        PendingTrustRequests::setRemoval({});
        AnalyticsSeam::install(nullptr);
        writeKnownHosts({});
    }
    void cleanupTestCase() {
        qDeleteAll(owned_);
        KnownHosts::setPathOverride(std::nullopt);
    }

    // The start-up command goes once to every new shell, trimmed, and again after a reconnect.
    void startupCommandOncePerShell() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(calls));
        // The login name comes from the host text here, since the credential has no identity; the
        // blank case further down gets it from the credential. Both must lead to the same target
        // text.
        Connection* c = connection(QStringLiteral("term-startup"), user() + QStringLiteral("@127.0.0.1"), QString(),
                                   QStringLiteral("  echo READY \n"), credential(QString()));
        Model m(c);
        QByteArray out;
        m.onOutput = [&](const QByteArray& bytes) { out += bytes; };
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        QCOMPARE(m.target(), QStringLiteral("%1@127.0.0.1:%2").arg(user()).arg(port()));
        QVERIFY(m.didRunStartup());
        QVERIFY(QTest::qWaitFor([&] { return out.contains("READY\r\n"); }, waitMs));
        // The two leading blanks, the trailing blank and the stored newline are trimmed, then a
        // single newline is added to make the shell run the line.
        QCOMPARE(calls->written(), QByteArray("echo READY\n"));
        QCOMPARE(calls->openCalls().size(), 1);
        // No resize() came before the start, so the shell opens with the default of 80 columns and
        // 24 rows.
        QCOMPARE(calls->openCalls()[0].cols, 80);
        QCOMPARE(calls->openCalls()[0].rows, 24);
        QCOMPARE(calls->openCalls()[0].timeout, 15);
        QCOMPARE(calls->openCalls()[0].user, user());
        QCOMPARE(events(QStringLiteral("Connected")).size(), 1);
        QCOMPARE(events(QStringLiteral("Connected"))[0].value(QStringLiteral("Trigger")), QStringLiteral("open"));
        QVERIFY(events(QStringLiteral("ConnectionFailed")).isEmpty());
        // The model is ready both before and after the reconnect, so the handle is what tells the
        // new shell from the old one.
        const qint64 first = *m.handle();

        m.reconnect();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready && m.handle() != first; }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return calls->writeCalls().size() == 2; }, waitMs));
        // The pair checks the handle too: the command has to go to the new shell, not to the one
        // being closed.
        QCOMPARE(calls->writeCalls()[1], qMakePair(*m.handle(), QByteArray("echo READY\n")));
        // The close runs in the background, hence the wait. Comparing the whole list also shows
        // that the new shell was not closed with the old one.
        QVERIFY(QTest::qWaitFor([&] { return calls->closeCalls() == QList<qint64>{first}; }, waitMs));

        const auto log = lines(QStringLiteral("term-startup"));
        // One line for each login: the first connect and the reconnect.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].kind, QStringLiteral("terminal"));
        QCOMPARE(log[0].event, QStringLiteral("login"));
        QCOMPARE(log[0].server, QStringLiteral("127.0.0.1:%1").arg(port()));
        QCOMPARE(log[0].address, QStringLiteral("127.0.0.1:%1").arg(port()));
        QCOMPARE(log[0].ok, true);
        QCOMPARE(log[0].detail, std::nullopt);
        m.disconnect();

        // Blanks only: nothing is sent.
        auto quiet = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(quiet));
        Model blank(connection(QStringLiteral("term-blank"), QStringLiteral("127.0.0.1"), QString(),
                               QStringLiteral("  \n"), credential(user())));
        blank.startIfNeeded();
        QVERIFY(reaches(blank, PhaseKind::ready));
        QCOMPARE(blank.target(), QStringLiteral("%1@127.0.0.1:%2").arg(user()).arg(port()));
        // A command of nothing but blanks is treated as none, so it does not count as run either.
        QVERIFY(!blank.didRunStartup());
        // Writes reach the shell in order: once this one has, a start-up command would have too.
        blank.send("marker\n");
        QVERIFY(QTest::qWaitFor([&] { return !quiet->writeCalls().isEmpty(); }, waitMs));
        QCOMPARE(quiet->written(), QByteArray("marker\n"));
        QVERIFY(!blank.didRunStartup());
        blank.disconnect();
    }

    // A startup command that came in an imported file is not typed into the server until the
    // person accepts it: each new shell asks, a refusal sends nothing, an acceptance sends it.
    void importedStartupCommandWaitsForApproval() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(calls));
        Connection* c = connection(QStringLiteral("term-imported"), QStringLiteral("127.0.0.1"), QString(),
                                   QStringLiteral("echo IMPORTED"), credential(user()));
        ConnectionFields f = c->fields();
        // connection() fills in the command but not where it came from, so the flag is set
        // afterwards and before the model is made.
        f.startupCommandImported = true;
        c->setFields(f);
        Model m(c);
        // Created before the start, because a spy misses signals sent before it exists.
        QSignalSpy asked(&m, &Model::startupCommandToApproveChanged);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        QCOMPARE(m.startupCommandToApprove(), std::optional<QString>(QStringLiteral("echo IMPORTED")));
        QVERIFY(!m.didRunStartup());
        // At least one: the signal may also be sent when the pending command is cleared or set
        // again, and the test does not fix that number.
        QVERIFY(asked.count() >= 1);
        // Writes reach the shell in order: once this one has, the command would have too.
        m.send("marker\n");
        QVERIFY(QTest::qWaitFor([&] { return !calls->writeCalls().isEmpty(); }, waitMs));
        QCOMPARE(calls->written(), QByteArray("marker\n"));

        // Declining clears the question and writes nothing. The next write then proves it: the
        // shell has "marker" and "second" and nothing between them.
        m.declineStartupCommand();
        QVERIFY(!m.startupCommandToApprove());
        m.send("second\n");
        QVERIFY(QTest::qWaitFor([&] { return calls->writeCalls().size() == 2; }, waitMs));
        QCOMPARE(calls->written(), QByteArray("marker\nsecond\n"));

        const qint64 first = *m.handle();
        m.reconnect();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready && m.handle() != first; }, waitMs));
        // The question can come after the ready phase, so it is waited for and not read at once.
        // That it comes at all shows that the refusal held for the old shell alone.
        QVERIFY(QTest::qWaitFor([&] { return m.startupCommandToApprove().has_value(); }, waitMs));
        m.acceptStartupCommand();
        QVERIFY(!m.startupCommandToApprove());
        QVERIFY(m.didRunStartup());
        QVERIFY(QTest::qWaitFor([&] { return calls->writeCalls().size() == 3; }, waitMs));
        // The third write in all, after the two markers: the accepted command, with its newline,
        // on the new shell's handle.
        QCOMPARE(calls->writeCalls()[2], qMakePair(*m.handle(), QByteArray("echo IMPORTED\n")));
        m.disconnect();
    }

    // The pseudo-terminal opens with the size known before the connect and follows resizes.
    void sizeBeforeAndAfterConnect() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(calls));
        Model m(connection(QStringLiteral("term-size"), QStringLiteral("127.0.0.1"), QString(), QString(),
                           credential(user())));
        QByteArray out;
        m.onOutput = [&](const QByteArray& bytes) { out += bytes; };
        // There is no shell to resize yet; the model keeps the size and passes it to the open
        // call.
        m.resize(120, 40);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        QCOMPARE(calls->openCalls()[0].cols, 120);
        QCOMPARE(calls->openCalls()[0].rows, 40);
        m.send("stty size\n");
        // stty prints rows before columns, so 120 columns by 40 rows reads "40 120", and the later
        // 100 by 30 reads "30 100".
        QVERIFY2(QTest::qWaitFor([&] { return out.contains("40 120"); }, waitMs), out.constData());
        m.resize(100, 30);
        // The model's own record of the size changes within the call; the shell follows later,
        // which the next stty checks.
        QCOMPARE(m.lastSize(), (Model::Size{100, 30}));
        m.send("stty size\n");
        QVERIFY2(QTest::qWaitFor([&] { return out.contains("30 100"); }, waitMs), out.constData());
        m.disconnect();
    }

    // What is typed after a resize reaches the shell after the resize, even while the resize
    // call is slow: the two travel in one queue.
    void typingAfterAResizeWaitsForIt() {
        auto calls = std::make_shared<ShellCalls>();
        Model::CoreFunctions f = stubCore(calls);
        auto order = std::make_shared<QStringList>();
        auto orderLock = std::make_shared<QMutex>();
        auto gate = std::make_shared<QSemaphore>();
        // Released when the resize call has begun. Without that signal the test might type before
        // the resize is running and would prove nothing about order.
        auto resizing = std::make_shared<QSemaphore>();
        f.resize = [order, orderLock, gate, resizing](int64_t, int32_t cols, int32_t rows) {
            resizing->release();
            // Held here until the test opens the gate. The entry is added to the list afterwards,
            // so the list shows when the resize finished, not when it started.
            gate->acquire();
            QMutexLocker hold(orderLock.get());
            order->append(QStringLiteral("resize %1x%2").arg(cols).arg(rows));
        };
        // The stub's write is kept in a copy, because f.write is about to be replaced by a
        // function that calls it.
        auto write = f.write;
        f.write = [write, order, orderLock](int64_t h, const char* data) {
            {
                // The lock covers the list alone and is free again before the stub's write takes
                // the lock of its own record.
                QMutexLocker hold(orderLock.get());
                order->append(QStringLiteral("write ") + QString::fromLatin1(QByteArray::fromBase64(data)));
            }
            return write(h, data);
        };
        Model::setCoreFunctions(f);
        Model m(connection(QStringLiteral("term-order"), QStringLiteral("127.0.0.1"), QString(), QString(),
                           credential(user())));
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        m.resize(100, 30);
        QVERIFY(resizing->tryAcquire(1, waitMs));
        m.send("stty size\n");
        // A write that overtook the resize shows within this wait; one in line behind it does not.
        const bool overtook = QTest::qWaitFor([&] { return !calls->writeCalls().isEmpty(); }, 1000);
        // Opened before the check below: a failed QVERIFY2 returns from the test at once, and the
        // resize stub waits on this gate without a time limit.
        gate->release();
        QVERIFY2(!overtook, "the write reached the shell while the resize was still running");
        // Waits until the drain has finished as well, so that the order list is complete when it
        // is compared.
        QVERIFY(QTest::qWaitFor([&] { return !calls->writeCalls().isEmpty() && !m.writes().isDraining(); }, waitMs));
        QMutexLocker hold(orderLock.get());
        QCOMPARE(*order, (QStringList{QStringLiteral("resize 100x30"), QStringLiteral("write stty size\n")}));
        // Given back before disconnect(), so that no core call on another thread can be stuck
        // behind the test's lock.
        hold.unlock();
        m.disconnect();
        Model::setCoreFunctions(std::nullopt);
    }

    // `exit` ends the session with no message, after the last output was handed over.
    // A live shell counts as connected in the library's list; an ended one no longer does.
    void exitEndsAfterTheLastOutput() {
        Connection* c = connection(QStringLiteral("term-exit"), QStringLiteral("127.0.0.1"), QString(), QString(),
                                   credential(user()));
        Model m(c);
        QByteArray out;
        QByteArray atEnd;
        m.onOutput = [&](const QByteArray& bytes) { out += bytes; };
        // Copies the output at the moment the phase turns to ended. Comparing out after the wait
        // would not notice bytes that were handed over too late.
        QObject::connect(&m, &Model::phaseChanged, [&] {
            if (m.phase().kind == PhaseKind::ended) atEnd = out;
        });
        QCOMPARE(c->status(), ConnectionStatus::idle);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        QCOMPARE(c->status(), ConnectionStatus::connected);
        // The terminal echoes the typed line, which holds "$((40+2))" but not 42. "BYE-42" can
        // come only from the shell having run the command.
        m.send("echo BYE-$((40+2)); exit\n");
        QVERIFY(reaches(m, PhaseKind::ended));
        // The status goes from idle to connected and back without any disconnect(): the end of the
        // shell is enough.
        QCOMPARE(c->status(), ConnectionStatus::idle);
        QCOMPARE(m.phase().message, std::nullopt);
        QVERIFY2(atEnd.contains("BYE-42"), atEnd.constData());
        // The ended shell is closed at once; a disconnect after it changes nothing.
        QVERIFY(!m.handle());
        m.disconnect();
        QVERIFY(!m.handle());
        // A disconnect after the end leaves the phase as it was, so the view keeps showing an
        // ended session.
        QCOMPARE(m.phase().kind, PhaseKind::ended);
    }

    // The shell's output reaches the view byte for byte: NUL, bytes that are no UTF-8, and an
    // escape sequence cut between two reads (the shell holds its second half back until the
    // first has arrived). The shell's end, and a shell closed under the session, end it.
    void outputArrivesByteForByte() {
        Connection* c = connection(QStringLiteral("term-bytes"), QStringLiteral("127.0.0.1"), QString(), QString(),
                                   credential(user()));
        Model m(c);
        QList<QByteArray> reads;
        QByteArray out;
        m.onOutput = [&](const QByteArray& bytes) {
            reads.append(bytes);
            out += bytes;
        };
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        // The length is passed because the data starts with a NUL, where a constructor without it
        // would stop. The 20 bytes are 5 up to the bracket, 5 for the first colour sequence, 1 for
        // X, 4 for the reset and 5 for the rest, whose last byte is a lone ESC.
        const QByteArray first("\x00\xff\xfe\xc3(\x1b[31mX\x1b[0m\xed\xa0\x80\x00\x1b", 20);
        // The echoed command line holds neither marker: the quotes split them.
        m.send("stty -echo; printf '@@st''art@@\\000\\377\\376\\303(\\033[31mX\\033[0m\\355\\240\\200\\000\\033'; "
               "read x; printf '[1m@@e''nd@@'; exit\n");
        const QByteArray start = QByteArray("@@start@@") + first;
        // The shell now waits in "read x", so nothing can follow the ESC until the test sends a
        // newline. That makes endsWith() a stable condition.
        QVERIFY2(QTest::qWaitFor([&] { return out.endsWith(start); }, waitMs), out.toHex(' ').constData());
        // Shows that the escape sequence really was cut: its first byte came in one piece and the
        // rest is not printed yet.
        QVERIFY(reads.last().endsWith('\x1b'));
        // Ends the shell's "read x", which lets it print the second half of the sequence and exit.
        m.send("\n");
        QVERIFY(reaches(m, PhaseKind::ended));
        QCOMPARE(m.phase().message, std::nullopt);
        // The "[1m" must follow the ESC directly. A byte dropped, replaced or put between the two
        // reads would break this match.
        QVERIFY2(out.contains(QByteArray(start + "[1m@@end@@")), out.toHex(' ').constData());
        QVERIFY(!m.handle());

        // The channel closed under the session: the next read says so, and the session ends.
        Model closed(c);
        closed.startIfNeeded();
        QVERIFY(reaches(closed, PhaseKind::ready));
        // Checked first, since the next line dereferences the handle.
        QVERIFY(closed.handle());
        // Calls the core directly, past the model, which learns of the close from its read loop
        // and not from a disconnect() of its own.
        QXSSHShellClose(*closed.handle());
        QVERIFY(reaches(closed, PhaseKind::ended));
        QVERIFY(!closed.handle());
    }

    // Through a jump host: the line names it and the target; the target's challenge names the
    // target and the jump host, not the local forward.
    void throughAJumpHost() {
        Connection* c = connection(QStringLiteral("term-jump"), QStringLiteral("127.0.0.1"), QString(), QString(),
                                   credential(user()));
        // Both hops are pinned, so neither raises a trust question and the session gets all the
        // way to a shell.
        c->setTunnel(jumpHost(true));
        Model m(c);
        m.startIfNeeded();
        QVERIFY2(reaches(m, PhaseKind::ready), qPrintable(m.phase().message.value_or(QString())));
        QVERIFY(m.tunnelHandle());
        QCOMPARE(m.target(), QStringLiteral("127.0.0.1:%1").arg(port()).prepend(user() + u'@'));
        auto log = lines(QStringLiteral("term-jump"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].detail, QStringLiteral("via jump host 127.0.0.1"));
        QCOMPARE(log[0].server, QStringLiteral("127.0.0.1:%1").arg(port()));
        // A direct login logs the address it reached. Here the shell dialled a local forward, and
        // the line leaves the address out.
        QCOMPARE(log[0].address, std::nullopt);
        m.disconnect();
        QVERIFY(!m.tunnelHandle());

        // The target has no pin and known_hosts is empty, while the jump host is pinned. The
        // refusal below can therefore come only from the target's key.
        Connection* untrusted = connection(QStringLiteral("term-jump-untrusted-target"), QStringLiteral("127.0.0.1"),
                                           std::nullopt, QString(), credential(user()));
        untrusted->setTunnel(jumpHost(true));
        Model t(untrusted);
        t.startIfNeeded();
        QVERIFY(reaches(t, PhaseKind::ended));
        QCOMPARE(t.phase().message, QStringLiteral("Host key not trusted"));
        QVERIFY(t.trustChallenge());
        QCOMPARE(t.trustChallenge()->host, QStringLiteral("127.0.0.1"));
        QCOMPARE(t.trustChallenge()->subject, QStringLiteral("127.0.0.1:%1 via jump host 127.0.0.1").arg(port()));
        QCOMPARE(t.trustChallenge()->fingerprintSHA256, pin_);
        // The failed login closes its tunnel at once.
        QVERIFY(!t.tunnelHandle());
        t.disconnect();
    }

    // A changed key, trusted once: this model's later attempts pin that key alone.
    void trustOnce() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(calls));
        const QString stale(64, u'0');
        Connection* c = connection(QStringLiteral("term-trust-once"), QStringLiteral("127.0.0.1"), stale, QString(),
                                   credential(user()));
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QCOMPARE(m.phase().message, QStringLiteral("Host key has changed"));
        QVERIFY(m.trustChallenge());
        QCOMPARE(m.trustChallenge()->fingerprintSHA256, pin_);
        QCOMPARE(m.trustChallenge()->previousPin, stale);
        // No source is named, since the old pin was the connection's own; one taken from
        // known_hosts would carry that file's name.
        QCOMPARE(m.trustChallenge()->previousPinSource, std::nullopt);
        // Stopping at a trust question is not reported as a failed connection, nor as anything
        // else.
        QVERIFY(seam_->names().isEmpty());

        // Clears the question, remembers the key and starts the next attempt by itself, which is
        // why no reconnect() comes before the wait for ready.
        m.trustOnce();
        QVERIFY(!m.trustChallenge());
        QCOMPARE(m.pinOverride(), pin_);
        // The key is kept in two places: on this model as its override, and in the shared list
        // under the connection's id, where other openers find it.
        QCOMPARE(OnceTrustedKeys::shared().pin(c->id()), pin_);
        QVERIFY(reaches(m, PhaseKind::ready));
        m.reconnect();
        // The model is ready before the reconnect too, so the count is needed: the refused open,
        // the one after the trust, and the reconnect make three.
        QVERIFY(QTest::qWaitFor([&] { return calls->openCalls().size() == 3 && m.phase().kind == PhaseKind::ready; },
                                waitMs));
        QCOMPARE(calls->openCalls()[1].pins, pin_);
        QCOMPARE(calls->openCalls()[2].pins, pin_);
        // Trusting once leaves the record alone, so the stale pin is still what the connection
        // stores.
        QCOMPARE(c->fields().pinnedCertSHA256, stale);
        // The shared list lives as long as the process and cleanup() does not empty it, so the
        // test takes out its own entry.
        OnceTrustedKeys::shared().removePin(c->id());
        m.disconnect();
    }

    // A key that known_hosts revokes ends the attempt with its own message and nothing to trust:
    // after it was trusted once (this model's pin, and the one every other opener is handed),
    // beside another listed key, and beside lines that are not UTF-8.
    void revokedKeyIsRefused() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(calls));
        Connection* c = connection(QStringLiteral("term-revoked"), QStringLiteral("127.0.0.1"), std::nullopt, QString(),
                                   credential(user()));
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QVERIFY(m.trustChallenge());
        // Puts the key in both places a once-trusted key is kept. The loop below has to show that
        // a revocation outweighs each of them.
        m.trustOnce();
        QVERIFY(reaches(m, PhaseKind::ready));

        QFile pub(QString::fromStdString(sshd_->get("host_ed25519")));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        // The key file's line is trimmed so that the parts form a single known_hosts line. The
        // port is not 22's plain form, hence the host in brackets with the port after it.
        const QByteArray revoked =
            "@revoked [127.0.0.1]:" + QByteArray::number(port()) + " " + pub.readAll().trimmed() + "\n";
        // A line for the same server with a key the peer does not have: 32 filler bytes stand
        // where the key itself would be.
        const QByteArray other =
            "[127.0.0.1]:" + QByteArray::number(port()) + " ssh-ed25519 " +
            QByteArray(QByteArray::fromHex("0000000b7373682d6564323535313900000020") + QByteArray(32, 'x')).toBase64() +
            "\n";
        // A Latin-1 comment or host line elsewhere in the file changes nothing; a @revoked line
        // for the server that cannot be read refuses whatever key it shows.
        const QByteArray unreadable = "@revoked [127.0.0.1]:" + QByteArray::number(port()) + " ssh-ed25519 \xe9\n";
        // Five files: the revocation alone, beside another key, after a Latin-1 comment, before a
        // Latin-1 host name, and an unreadable revocation after another key. For the fourth, mid()
        // cuts the host off the other line, so that its key is listed under the new name.
        for (const QByteArray& file : {revoked, QByteArray(revoked + other), QByteArray("# admin: Jos\xe9\n" + revoked),
                                       QByteArray(revoked + "caf\xe9.test " + other.mid(other.indexOf(' ') + 1)),
                                       QByteArray(other + unreadable)}) {
            // The same model meets each new file on its next attempt, so the list has to be read
            // per attempt and not once per model.
            writeKnownHosts(file);
            m.reconnect();
            QVERIFY(reaches(m, PhaseKind::ended));
            QCOMPARE(m.phase().message, HostKeyRules::revokedKeyMessage);
            QVERIFY(!m.trustChallenge());
            QVERIFY(!m.handle());
            // A new model has no override of its own and is handed the key from the shared list,
            // which still holds it. This covers the second of the two places.
            Model fresh(c);
            fresh.startIfNeeded();
            QVERIFY(reaches(fresh, PhaseKind::ended));
            QCOMPARE(fresh.phase().message, HostKeyRules::revokedKeyMessage);
            QVERIFY(!fresh.trustChallenge());
        }
        // With the shared entry gone and no pin on the connection, the key would normally raise
        // the trust question. The file is still the last of the five, so the unreadable revocation
        // has to win over that question too.
        OnceTrustedKeys::shared().removePin(c->id());
        Model unpinned(c);
        unpinned.startIfNeeded();
        QVERIFY(reaches(unpinned, PhaseKind::ended));
        QCOMPARE(unpinned.phase().message, HostKeyRules::revokedKeyMessage);
        QVERIFY(!unpinned.trustChallenge());
        // A revoked key is a refusal the person is told about, and analytics does not count it as
        // a failed connection.
        QVERIFY(events(QStringLiteral("ConnectionFailed")).isEmpty());
    }

    // Trust always pins the key on the connection in the store; a save that fails is rolled
    // back and said, and nothing reconnects.
    void trustAlwaysSavesOrRollsBack() {
        const QString path = storetest::tempStorePath(QStringLiteral("terminal-trust"));
        auto container = storetest::open(path, 300);
        QVERIFY(container);
        ModelContext* context = container->mainContext();
        const QString stale(64, u'1');
        Credential* login =
            new Credential(QStringLiteral("login"), CredentialType::usernamePassword, user(), QString(), 0);
        // This login and the connection below go into the store's context and not into owned_, so
        // cleanupTestCase() does not delete them.
        context->insert(login);
        KeychainStore::save(password(), login->id(), SecretSlot::secret, SecretScope::thisDevice);
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("term-trust-always"), QString(),
                                 ConnectionKind::ssh, false, QString(), nullptr, login);
        ConnectionFields f = c->fields();
        f.host = QStringLiteral("127.0.0.1");
        f.port = port();
        f.pinnedCertSHA256 = stale;
        c->setFields(f);
        context->insert(c);
        // save() answers with an error when it fails, so an empty answer is the good case.
        QVERIFY(!context->save());
        QList<QUuid> removed;
        // Collects the ids whose waiting trust request the model clears. It refers to a local
        // list, and cleanup() unhooks it.
        PendingTrustRequests::setRemoval([&](const QUuid& id) { removed.append(id); });
        // Opens the store a second time from its path, so it reads what was saved and not the
        // objects this context holds in memory. No value means that the connection was not found
        // or has no pin.
        auto storedPin = [&] {
            auto reopened = storetest::open(path);
            for (Connection* x : reopened->mainContext()->fetch<Connection>())
                if (x->id() == c->id()) return x->fields().pinnedCertSHA256;
            return std::optional<QString>();
        };

        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(spyOnCore(calls));
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QVERIFY(m.trustChallenge());
        {
            // A second process holds the write lock for the length of this block, so the save
            // inside trustAlways() must fail. The block ends after the call to let the lock go
            // again for the second try.
            orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
            QVERIFY2(cli.held, "the sqlite3 tool did not take the write lock");
            m.trustAlways();
        }
        // Read straight after the call, without a wait: the save and its failure are both done
        // when trustAlways() returns.
        QCOMPARE(m.phase().kind, PhaseKind::ended);
        const QString prefix = QStringLiteral("The trusted host key could not be saved: ");
        // The message must be longer than the prefix, so that the reason for the failed save is in
        // it and not just the introduction.
        QVERIFY2(m.phase().message && m.phase().message->startsWith(prefix) &&
                     m.phase().message->size() > prefix.size(),
                 qPrintable(m.phase().message.value_or(QString())));
        QCOMPARE(c->fields().pinnedCertSHA256, stale);
        // If the new pin stayed behind as an unsaved change, the next save of anything in this
        // context would store it after all.
        QVERIFY(!context->hasChanges());
        QCOMPARE(storedPin(), stale);
        // The waiting trust request is cleared only once the pin is stored, so after the failure
        // it is still there.
        QVERIFY(removed.isEmpty());
        QCOMPARE(calls->openCalls().size(), 1);

        // Core calls run in the order they were asked for: an open the failed save had started
        // would come before the reconnect's, which is the only one.
        m.reconnect();
        QVERIFY(QTest::qWaitFor([&] { return m.trustChallenge().has_value(); }, waitMs));
        QCOMPARE(calls->openCalls().size(), 2);
        // The lock is gone by now, so the save goes through, and the store can be checked as soon
        // as the call returns.
        m.trustAlways();
        QCOMPARE(storedPin(), pin_);
        // The pin sits on the record now, so the model needs no override and other openers of the
        // connection see the same key.
        QCOMPARE(m.pinOverride(), std::nullopt);
        QCOMPARE(removed, QList<QUuid>{c->id()});
        QVERIFY2(reaches(m, PhaseKind::ready), qPrintable(m.phase().message.value_or(QString())));
        QCOMPARE(calls->openCalls().last().pins, pin_);
        m.disconnect();
    }

    // A changed key that known_hosts lists for the host earns one retry with that key alone,
    // on the first reply only.
    void knownHostsRetryOnce() {
        QFile pub(QString::fromStdString(sshd_->get("host_rsa")));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        // The entry is for port 2222, which the connection below is set to. Nothing has to listen
        // there, because the stub answers in place of a server.
        writeKnownHosts("[127.0.0.1]:2222 " + pub.readAll());
        const QString listed = QString::fromLatin1(sshopen::hostKeyPin(pub.fileName()));
        auto calls = std::make_shared<ShellCalls>();
        // Every open gets the same "changed" answer, the retry's too. A model that retried on each
        // such reply would never end; this one has to stop after its second open.
        Model::setCoreFunctions(stubCore(calls, [listed] {
            return copyOf(
                QStringLiteral(
                    R"({"ok":false,"error":"Host key has changed","errorKind":"certificateChanged","hostKey":"%1","keyType":"ssh-rsa"})")
                    .arg(listed)
                    .toUtf8());
        }));
        Connection* c = connection(QStringLiteral("term-retry"), QStringLiteral("127.0.0.1"), std::nullopt);
        ConnectionFields f = c->fields();
        f.port = 2222;
        c->setFields(f);
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QCOMPARE(calls->openCalls().size(), 2);
        // The first attempt passes the listed key with its type in front, the retry passes the
        // bare pin of that key.
        QCOMPARE(calls->openCalls()[0].pins, QStringLiteral("ssh-rsa:") + listed);
        QCOMPARE(calls->openCalls()[1].pins, listed);
        // Both attempts reached a server as far as the model can tell, so each has its own line in
        // the log.
        QCOMPARE(lines(QStringLiteral("term-retry")).size(), 2);
        QCOMPARE(m.phase().message, QStringLiteral("Host key has changed"));
        // The earlier pin came from known_hosts this time, so the question names that file as its
        // source.
        QCOMPARE(m.trustChallenge()->previousPinSource, QStringLiteral("~/.ssh/known_hosts"));
        // The connection has no credential and its host names no user, so the target is just host
        // and port.
        QCOMPARE(m.target(), QStringLiteral("127.0.0.1:2222"));
        QVERIFY(seam_->names().isEmpty());
    }

    // The jump host's own key is not the terminal's to trust; its failure shows message and hint.
    void jumpHostTrustAndFailure() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(stubCore(calls));
        // The tunnel stub reads this by reference, so a new value serves the next attempt. It is
        // changed only when the attempt before has ended, as the stub runs on another thread.
        QByteArray jumpReply;
        SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{
            [&](const char*, const char*, const char*, const char*, const char*, const char*, const char*, int32_t,
                int32_t, int32_t) { return copyOf(jumpReply); },
            [](int64_t) {}});
        Connection* c = connection(QStringLiteral("term-bastion"), QStringLiteral("127.0.0.1"));
        c->setTunnel(jumpHost(false));

        jumpReply =
            QStringLiteral(
                R"({"ok":false,"error":"Host key not trusted","errorKind":"untrustedCertificate","hostKey":"%1","keyType":"ssh-ed25519"})")
                .arg(QString(64, u'a'))
                .toUtf8();
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QCOMPARE(m.phase().message,
                 QStringLiteral("Bastion host key needs review (test the jump host under SSH Tunnels to trust it)"));
        QVERIFY(!m.trustChallenge());
        // The jump host comes first: when it refuses, the target's shell is not opened, and so
        // there is no login to log either.
        QVERIFY(calls->openCalls().isEmpty());
        QVERIFY(lines(QStringLiteral("term-bastion")).isEmpty());
        QVERIFY(seam_->names().isEmpty());

        // Error and hint are joined by a dash, so "E" and "H" read "E — H"; the reply without a
        // hint further down reads just "E".
        jumpReply = R"({"ok":false,"error":"E","hint":"H"})";
        m.reconnect();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().message == QStringLiteral("E \u2014 H"); }, waitMs));
        // One event after two attempts: the key question before it was not counted, this failure
        // is. Its trigger is "retry" because it came from reconnect().
        QCOMPARE(events(QStringLiteral("ConnectionFailed")).size(), 1);
        QCOMPARE(events(QStringLiteral("ConnectionFailed"))[0].value(QStringLiteral("FailedStage")),
                 QStringLiteral("ssh"));
        QCOMPARE(events(QStringLiteral("ConnectionFailed"))[0].value(QStringLiteral("Trigger")),
                 QStringLiteral("retry"));
        jumpReply = R"({"ok":false,"error":"E"})";
        m.reconnect();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().message == QStringLiteral("E"); }, waitMs));
        QVERIFY(calls->openCalls().isEmpty());
    }

    // What the person reads when the attempt fails.
    void failureMessages_data() {
        // A null QByteArray stands for a core that returns no text at all, which is not the same
        // as an empty reply.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        // What analytics is told: the message the classifier reads.
        QTest::addColumn<QString>("reported");
        // Replies that cannot be read share this text in analytics, while the person reads that
        // the data was invalid.
        const QString noResult = QStringLiteral("internal: no result");
        QTest::newRow("no reply") << QByteArray() << QStringLiteral("SSH core returned invalid data") << noResult;
        QTest::newRow("no ok") << QByteArray(R"({"handle":3})") << QStringLiteral("SSH core returned invalid data")
                               << noResult;
        // The handle is a string where a number belongs, so the whole reply counts as unreadable.
        // Compare the row where the handle is absent, which is read as a plain failure.
        QTest::newRow("wrong type") << QByteArray(R"({"ok":true,"handle":"3"})")
                                    << QStringLiteral("SSH core returned invalid data") << noResult;
        // A hint is shown only together with an error. Without one the person gets the general
        // text, and analytics gets an empty message.
        QTest::newRow("no error") << QByteArray(R"({"ok":false,"hint":"never shown"})")
                                  << QStringLiteral("Connection failed") << QString();
        QTest::newRow("ok without handle")
            << QByteArray(R"({"ok":true})") << QStringLiteral("Connection failed") << QString();
        QTest::newRow("core text") << QByteArray(
                                          R"({"ok":false,"error":"Permission denied","hint":"Check the password"})")
                                   << QStringLiteral("Permission denied") << QStringLiteral("Permission denied");
        // A refused login reads as every sign-in failure does, the server's text kept below.
        const QString refused = QStringLiteral("ssh: handshake failed: ssh: unable to authenticate, attempted methods "
                                               "[none password keyboard-interactive], no supported methods remain");
        // The reply is put together as text, which works because the server's message holds no
        // quote or backslash that JSON would need escaped. The person sees advice first and the
        // raw text on the next line; analytics gets the raw text alone.
        QTest::newRow("wrong password") << QByteArray(R"({"ok":false,"error":")") + refused.toUtf8() + "\"}"
                                        << QStringLiteral(
                                               "Sign in failed \u2014 Check the username, password, or SSH key "
                                               "on the credential.\n") +
                                               refused
                                        << refused;
        // The kind says that the key is untrusted, but without a fingerprint there is nothing to
        // offer for trust. It is therefore an ordinary failure, with an event, unlike the real
        // trust questions.
        QTest::newRow("key without fingerprint")
            << QByteArray(R"({"ok":false,"error":"Host key not trusted","errorKind":"untrustedCertificate"})")
            << QStringLiteral("Host key not trusted") << QStringLiteral("Host key not trusted");
    }
    void failureMessages() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        QFETCH(QString, reported);
        auto calls = std::make_shared<ShellCalls>();
        // isNull() tells the "no reply" row from the rest; copyOf() would turn its null array into
        // an empty string.
        Model::setCoreFunctions(
            stubCore(calls, [reply]() -> char* { return reply.isNull() ? nullptr : copyOf(reply); }));
        Model m(connection(QStringLiteral("term-fail"), QStringLiteral("127.0.0.1")));
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QCOMPARE(m.phase().message, message);
        QVERIFY(!m.trustChallenge());
        QVERIFY(!m.handle());
        const auto failed = events(QStringLiteral("ConnectionFailed"));
        QCOMPARE(failed.size(), 1);
        // The expected class comes from the same classifier, fed with the text and kind the model
        // should have passed on. The test thus checks what was handed over, not the classifier's
        // rules.
        ConnectionFailureDetail detail;
        detail.message = reported;
        // With an unreadable reply the object is empty and the value undefined, so the detail
        // keeps no kind.
        const QJsonValue kind = QJsonDocument::fromJson(reply).object().value(QStringLiteral("errorKind"));
        if (kind.isString()) detail.errorKind = kind.toString();
        const QString errorClass = ConnectionAnalyticsTarget::errorClass(detail);
        QCOMPARE(failed[0].value(QStringLiteral("ErrorClass")), errorClass);
        // The shape is compared only for the class "other". A message without a shape is expected
        // as an empty string, which is also what a missing parameter reads as.
        if (errorClass == QStringLiteral("other"))
            QCOMPARE(failed[0].value(QStringLiteral("ErrorShape")),
                     ConnectionAnalyticsTarget::errorShape(reported).value_or(QString()));
    }

    // A connection that asks for its login, with nobody to ask: the problem text, no line, no core.
    void askedLoginProblem() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(stubCore(calls));
        Connection* c = connection(QStringLiteral("term-asks"), QStringLiteral("127.0.0.1"));
        ConnectionFields f = c->fields();
        // With this set the model has to ask before it can connect, and no one is there to answer
        // in this test.
        f.asksForLogin = true;
        c->setFields(f);
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QVERIFY(m.phase().message && !m.phase().message->isEmpty());
        QVERIFY(calls->openCalls().isEmpty());
        const auto failed = events(QStringLiteral("ConnectionFailed"));
        QCOMPARE(failed.size(), 1);
        // Counted as one failed connection of the class "cancelled", although the core was not
        // called.
        QCOMPARE(failed[0].value(QStringLiteral("ErrorClass")), QStringLiteral("cancelled"));
        QVERIFY(lines(QStringLiteral("term-asks")).isEmpty());
    }

    // A second start during an attempt joins it; a reconnect during one leaves nothing open.
    void startJoinsTheRunningAttempt() {
        auto calls = std::make_shared<ShellCalls>();
        // Each open takes one permit before it answers, so the test decides when an attempt may
        // finish.
        auto gate = std::make_shared<QSemaphore>(0);
        // Counts from 200, so the opens answer 201, 202 and so on in the order they get through
        // the gate.
        auto next = std::make_shared<std::atomic<qint64>>(200);
        Model::setCoreFunctions(stubCore(calls, [gate, next] {
            gate->tryAcquire(1, waitMs);
            return copyOf(QStringLiteral(R"({"ok":true,"handle":%1})").arg(++*next).toUtf8());
        }));
        Model m(connection(QStringLiteral("term-join"), QStringLiteral("127.0.0.1")));
        QFuture<void> first = m.startIfNeeded();
        // The second start has to meet an attempt that is already inside the core, so the test
        // waits until that open is recorded.
        QVERIFY(QTest::qWaitFor([&] { return calls->openCalls().size() == 1; }, waitMs));
        QFuture<void> second = m.startIfNeeded();
        gate->release();
        // Both futures finish with the one open: the second caller is told of the end of the
        // attempt it joined.
        QVERIFY(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, waitMs));
        QCOMPARE(m.phase().kind, PhaseKind::ready);
        QCOMPARE(calls->openCalls().size(), 1);
        QCOMPARE(m.handle(), 201);
        // On a ready model a start has nothing to do: its future is finished at once and no open
        // follows.
        QVERIFY(m.startIfNeeded().isFinished());
        QCOMPARE(calls->openCalls().size(), 1);

        // The shell of an attempt overtaken by a reconnect is closed, not kept.
        m.reconnect();
        // The first reconnect's open is now held at the gate, so the second reconnect overtakes an
        // attempt in full course.
        QVERIFY(QTest::qWaitFor([&] { return calls->openCalls().size() == 2; }, waitMs));
        m.reconnect();
        // One permit for the overtaken open, which gets 202, and one for the open that replaces
        // it, which gets 203.
        gate->release(2);
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready; }, waitMs));
        QCOMPARE(m.handle(), 203);
        // 201 was closed by the first reconnect and 202 because no one wanted it any more. 203 is
        // missing from the list, as it is the live shell.
        QVERIFY(QTest::qWaitFor([&] { return calls->closeCalls() == (QList<qint64>{201, 202}); }, waitMs));

        // A new attempt over a ready shell closes that shell instead of dropping its handle.
        m.connect(ConnectTrigger::open);
        gate->release();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready && m.handle() == 204; }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return calls->closeCalls() == (QList<qint64>{201, 202, 203}); }, waitMs));
    }

    // A model dropped during an attempt: the shell it would have got is closed by the job.
    void shellOfADroppedModelIsClosed() {
        auto calls = std::make_shared<ShellCalls>();
        auto gate = std::make_shared<QSemaphore>(0);
        Model::setCoreFunctions(stubCore(calls, [gate] {
            gate->tryAcquire(1, waitMs);
            return copyOf(R"({"ok":true,"handle":300})");
        }));
        {
            Model m(connection(QStringLiteral("term-dropped"), QStringLiteral("127.0.0.1")));
            m.startIfNeeded();
            // Makes sure that the open is inside the core when the block ends and destroys the
            // model; otherwise there might be no shell to clean up.
            QVERIFY(QTest::qWaitFor([&] { return calls->openCalls().size() == 1; }, waitMs));
        }
        gate->release();
        // The model is gone, so the close can come only from the job that ran the open. The record
        // is still there because the stub shares it.
        QVERIFY(QTest::qWaitFor([&] { return calls->closeCalls() == QList<qint64>{300}; }, waitMs));
    }

    // With a view that reports what it has drawn, the reads run at most outputAhead past that,
    // a whole slice each: a shell with endless output waits for the view, and goes on as soon as
    // the view has drawn a slice.
    void readsFollowWhatTheViewHasDrawn() {
        auto calls = std::make_shared<ShellCalls>();
        Model::CoreFunctions core = stubCore(calls);
        // The room offered by each read, in order. Its length is the number of reads, which shows
        // when the loop has stopped asking.
        auto asked = std::make_shared<QList<qint64>>();
        auto askedLock = std::make_shared<QMutex>();
        core.read = [asked, askedLock](int64_t, char* buffer, int64_t maxBytes, int64_t* length) {
            {
                QMutexLocker hold(askedLock.get());
                asked->append(maxBytes);
            }
            *length = std::min<int64_t>(maxBytes, 1 << 20);
            // Fills as much as was asked for, up to 1 MiB, and never reports an end, so only the
            // pacing can hold the loop back.
            std::memset(buffer, 'y', size_t(*length));
            return copyOf(R"({"ok":true})");
        };
        auto asks = [asked, askedLock] {
            QMutexLocker hold(askedLock.get());
            return *asked;
        };
        Model::setCoreFunctions(core);
        Model m(connection(QStringLiteral("term-paced"), QStringLiteral("127.0.0.1")));
        qint64 handed = 0;
        // Set before the start: the first reads begin with the shell, and without pacing they
        // would already run past the limit.
        m.outputPaced = true;
        m.onOutput = [&](const QByteArray& bytes) { handed += bytes.size(); };
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        // The window in whole slices. If it held four, the loop would read four times and then
        // stop until something is drawn.
        const qsizetype ahead = qsizetype(Model::outputAhead / Model::outputSlice);
        QVERIFY(ahead > 1);
        QVERIFY(QTest::qWaitFor([&] { return handed == Model::outputAhead; }, waitMs));
        // The wait gives a read too many the time to show up, since the count alone would also be
        // reached by a loop that had not stopped.
        QTest::qWait(200);
        QCOMPARE(asks(), QList<qint64>(ahead, Model::outputSlice));
        QCOMPARE(handed, Model::outputAhead);

        // Less than a slice drawn: no read, as a read takes a whole slice.
        m.outputDrawn(1000);
        QTest::qWait(200);
        QCOMPARE(asks().size(), ahead);
        // A slice drawn: one more read.
        m.outputDrawn(Model::outputSlice - 1000);
        // The 1000 bytes from before and this report add up to exactly one slice, so the reports
        // are amounts to be summed and not positions.
        QVERIFY(QTest::qWaitFor([&] { return handed == Model::outputAhead + Model::outputSlice; }, waitMs));
        QTest::qWait(200);
        QCOMPARE(asks(), QList<qint64>(ahead + 1, Model::outputSlice));
        // All drawn: the reads run ahead again.
        m.outputDrawn(handed);
        // This reports more than was outstanding, as one slice had been reported before. The
        // expected total is the window past what was handed over, so the surplus slice does not
        // count: the loop gets one window further and not a slice beyond it.
        QVERIFY(QTest::qWaitFor([&] { return handed == 2 * Model::outputAhead + Model::outputSlice; }, waitMs));
        QTest::qWait(200);
        QCOMPARE(asks(), QList<qint64>(2 * ahead + 1, Model::outputSlice));

        // Without a view that reports (or once it is gone), what is handed over counts as drawn.
        m.outputPaced = false;
        // The loop is waiting at its limit when pacing is switched off; this report sets it going
        // again. From here on no one reports, and the output must keep coming.
        m.outputDrawn(Model::outputSlice);
        QVERIFY(QTest::qWaitFor([&] { return handed > 10 * Model::outputSlice; }, waitMs));
        // Pacing off changes when the loop reads, not how much: a read still asks for one slice at
        // most.
        for (qint64 n : asks()) QVERIFY(n <= Model::outputSlice);
        m.disconnect();
    }

    // The read loop hands over what the buffer holds, skips a count it cannot hold, and ends
    // quietly when the core answers nothing.
    void readLoopSkipsBadDataAndEndsQuietly() {
        auto calls = std::make_shared<ShellCalls>();
        Model::CoreFunctions core = stubCore(calls);
        // Numbers the reads, so that each answer below comes up once, in a fixed order.
        auto reads = std::make_shared<std::atomic<int>>(0);
        core.read = [reads](int64_t, char* buffer, int64_t capacity, int64_t* length) -> char* {
            switch (++*reads) {
            case 1:
                // More than the buffer holds: nothing is taken from it.
                *length = capacity + 1;
                return copyOf(R"({"ok":true})");
            case 2:
                std::memcpy(buffer, "hi", 2);
                *length = 2;
                return copyOf(R"({"ok":true})");
            // An ok without a length: no data, and no reason to stop, so a fourth read follows.
            case 3:
                return copyOf(R"({"ok":true})");
            default:
                // No answer at all ends the session, and does so without a message for the person.
                return nullptr;
            }
        };
        Model::setCoreFunctions(core);
        Model m(connection(QStringLiteral("term-read"), QStringLiteral("127.0.0.1")));
        QList<QByteArray> out;
        m.onOutput = [&](const QByteArray& bytes) { out.append(bytes); };
        m.startIfNeeded();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ended; }, waitMs));
        QCOMPARE(m.phase().message, std::nullopt);
        // One entry, so neither the oversized count nor the empty read called onOutput.
        QCOMPARE(out, QList<QByteArray>{"hi"});
        // Exactly four: the loop went on after the bad count and the empty read, and did not ask
        // again after the missing answer.
        QCOMPARE(reads->load(), 4);
        // Ending the loop closes the shell; a later disconnect closes nothing twice.
        QVERIFY(!m.handle());
        // The handle is 101, the first one stubCore() gives out.
        QVERIFY(QTest::qWaitFor([&] { return calls->closeCalls() == QList<qint64>{101}; }, waitMs));
        m.disconnect();
        // Leaves time for a second close to arrive before the list is compared again.
        QTest::qWait(100);
        QCOMPARE(calls->closeCalls(), QList<qint64>{101});
    }

    // A session that ends without a disconnect (the login failed through the jump host, or the
    // shell ended) closes the jump host's forward and the shell it had.
    void endedSessionClosesItsTunnel_data() {
        QTest::addColumn<QByteArray>("openReply");
        QTest::addColumn<QByteArray>("readReply");
        QTest::addColumn<QList<qint64>>("shellCloses");
        // No shell was opened, so there is none to close and the read reply is not used. The
        // tunnel was open by then and still has to go.
        QTest::newRow("login refused") << QByteArray(R"({"ok":false,"error":"Permission denied"})") << QByteArray()
                                       << QList<qint64>{};
        // The shell's own end and a failed read have to clean up alike, so both rows expect the
        // handle from their open reply to be closed once.
        QTest::newRow("shell closed") << QByteArray(R"({"ok":true,"handle":150})")
                                      << QByteArray(R"({"ok":true,"closed":true})") << QList<qint64>{150};
        QTest::newRow("read failed") << QByteArray(R"({"ok":true,"handle":151})")
                                     << QByteArray(R"({"ok":false,"error":"gone"})") << QList<qint64>{151};
    }
    void endedSessionClosesItsTunnel() {
        QFETCH(QByteArray, openReply);
        QFETCH(QByteArray, readReply);
        QFETCH(QList<qint64>, shellCloses);
        auto calls = std::make_shared<ShellCalls>();
        Model::CoreFunctions core = stubCore(calls, [openReply] { return copyOf(openReply); });
        core.read = [readReply](int64_t, char*, int64_t, int64_t*) { return copyOf(readReply); };
        Model::setCoreFunctions(core);
        // A second record of the same type, used for its closes alone, keeps the tunnel's handles
        // apart from the shell's.
        auto tunnelCloses = std::make_shared<ShellCalls>();
        SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{
            [](const char*, const char*, const char*, const char*, const char*, const char*, const char*, int32_t,
               int32_t, int32_t) { return copyOf(R"({"ok":true,"handle":9,"localPort":40000})"); },
            [tunnelCloses](int64_t h) { tunnelCloses->recordClose(h); }});
        Connection* c = connection(QStringLiteral("term-ended-tunnel"), QStringLiteral("127.0.0.1"));
        c->setTunnel(jumpHost(true));
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ended));
        QVERIFY(!m.tunnelHandle());
        QVERIFY(!m.handle());
        // The model has dropped its handles by the time the phase is seen, while the closes
        // themselves run in the background and have to be waited for.
        QVERIFY(QTest::qWaitFor([&] { return tunnelCloses->closeCalls() == QList<qint64>{9}; }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return calls->closeCalls() == shellCloses; }, waitMs));
        m.disconnect();
        QTest::qWait(100);
        // Still one close each after the later disconnect(): closing a handle twice could hit
        // whatever got that number next.
        QCOMPARE(tunnelCloses->closeCalls(), QList<qint64>{9});
        QCOMPARE(calls->closeCalls(), shellCloses);
    }

    // Closing a tab never waits for the network: the tunnel closes on the executor.
    void disconnectNeverBlocks() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(stubCore(calls));
        // A local that the close stub refers to, so the test must not return before that stub has
        // run; the last wait sees to it.
        std::atomic<int> tunnelCloses = 0;
        std::atomic<int> jumpTimeout = 0;
        SSHTunnelPool::setCoreFunctions(
            SSHTunnelPool::CoreFunctions{[&](const char*, const char*, const char*, const char*, const char*,
                                             const char*, const char*, int32_t, int32_t, int32_t timeout) {
                                             jumpTimeout = timeout;
                                             return copyOf(R"({"ok":true,"handle":4,"localPort":40000})");
                                         },
                                         [&](int64_t) {
                                             // Five seconds is well past the two-second limits
                                             // below, so a close that ran on the test's thread
                                             // could not stay under them.
                                             QThread::sleep(5);
                                             ++tunnelCloses;
                                         }});
        Connection* c = connection(QStringLiteral("term-dead-network"), QStringLiteral("127.0.0.1"));
        c->setTunnel(jumpHost(true));
        Model m(c);
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        QCOMPARE(m.tunnelHandle(), 4);
        // The shell goes to the forward's local port from the tunnel's reply, not to the port on
        // the connection.
        QCOMPARE(calls->openCalls()[0].port, 40000);
        // The jump host waits as long as a connection test; the shell's dial is always 15 s.
        QCOMPARE(jumpTimeout.load(), 10);
        QCOMPARE(calls->openCalls()[0].timeout, 15);

        // Watches how long the event loop stands still. The clock below catches a block inside
        // disconnect(), this one a close that is put off and then run on the same thread.
        TickWatch ticks;
        // Lets the watch tick before the disconnect, so that there is something to measure a stall
        // against.
        QTest::qWait(50);
        QElapsedTimer clock;
        clock.start();
        m.disconnect();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!m.tunnelHandle());
        // disconnect() drops the tunnel handle but does not move the phase.
        QCOMPARE(m.phase().kind, PhaseKind::ready);
        QTest::qWait(300);
        QVERIFY2(ticks.maxStall() < 2000, qPrintable(QString::number(ticks.maxStall())));
        // The close did take place, just later: a disconnect that forgot the tunnel would pass the
        // time limits too.
        QVERIFY(QTest::qWaitFor([&] { return tunnelCloses == 1; }, waitMs));
    }

    // Keystrokes typed during a slow write go out in order, in a few batches.
    void burstIsBatchedInOrder() {
        auto calls = std::make_shared<ShellCalls>();
        auto firstWrite = std::make_shared<std::atomic<bool>>(true);
        Model::setCoreFunctions(stubCore(calls, {}, [firstWrite](qint64, const QByteArray&) {
            // exchange() answers true once, so the first write alone is slow. The keys typed in
            // those 300 ms have to pile up behind it.
            if (firstWrite->exchange(false)) QThread::msleep(300);
        }));
        Model m(connection(QStringLiteral("term-burst"), QStringLiteral("127.0.0.1")));
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        QByteArray typed;
        for (int i = 0; i < 2000; ++i) {
            // Runs through a to z and starts over, so key 27 is a 'b' again. Neighbours always
            // differ, which makes two swapped keys visible in the comparison.
            const QByteArray key(1, char('a' + i % 26));
            typed += key;
            m.send(key);
        }
        QVERIFY(QTest::qWaitFor([&] { return calls->written().size() == 2000; }, waitMs));
        QCOMPARE(calls->written(), typed);
        // One write per key would make 2000, so fewer means that keys were joined. The exact
        // number depends on timing and is left open.
        QVERIFY2(calls->writeCalls().size() < 2000, qPrintable(QString::number(calls->writeCalls().size())));
        QVERIFY(QTest::qWaitFor([&] { return !m.writes().isDraining(); }, waitMs));
    }

    // Without a shell the bytes are dropped and the next key press can start a drain again.
    void sendsWithoutAShellAreDropped() {
        auto calls = std::make_shared<ShellCalls>();
        Model::setCoreFunctions(stubCore(calls));
        Model m(connection(QStringLiteral("term-no-shell"), QStringLiteral("127.0.0.1")));
        // Sent before any start. The checks right after it need no wait: without a shell the bytes
        // are dropped within the call.
        m.send("typed early");
        QVERIFY(!m.writes().isDraining());
        QVERIFY(m.writes().pending().isEmpty());
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        m.send("x");
        // Only "x" arrives, so the early text was not kept for the shell that came later, and the
        // early send did not leave the queue stuck.
        QVERIFY(QTest::qWaitFor([&] { return calls->written() == "x"; }, waitMs));
        m.disconnect();
        // After a disconnect it is the same as before the first start: the bytes are dropped and
        // no drain begins.
        m.send("after");
        QVERIFY(!m.writes().isDraining());
        QTest::qWait(100);
        QCOMPARE(calls->written(), QByteArray("x"));
    }

    // A drain begun before a reconnect writes nothing after it: what was queued for the old
    // shell (perhaps a password) reaches no shell.
    void drainStopsAtReconnect() {
        auto calls = std::make_shared<ShellCalls>();
        auto gate = std::make_shared<QSemaphore>(0);
        Model::setCoreFunctions(stubCore(calls, {}, [gate](qint64, const QByteArray& bytes) {
            // Holds up the write of "a" and no other, so the old drain is stuck while writes to
            // the new shell could go through.
            if (bytes == "a") gate->tryAcquire(1, waitMs);
        }));
        Model m(connection(QStringLiteral("term-reconnect-drain"), QStringLiteral("127.0.0.1")));
        m.startIfNeeded();
        QVERIFY(reaches(m, PhaseKind::ready));
        const qint64 old = *m.handle();
        m.send("a");
        // The stub records a write before it blocks, so the first drain is now known to be stuck
        // inside the core.
        QVERIFY(QTest::qWaitFor([&] { return calls->writeCalls().size() == 1; }, waitMs));
        // Queued behind the stuck write and meant for the old shell. The reconnect that follows
        // has to throw it away.
        m.send("hunter2\n");
        m.reconnect();
        // The new shell gets ready while the old write still hangs, so opening does not wait for
        // the old shell's writes.
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready && m.handle() != old; }, waitMs));
        // Typed into the new shell while the old drain is still stuck: kept for the new shell.
        m.send("b");
        gate->release();
        QVERIFY(QTest::qWaitFor([&] { return calls->writeCalls().size() == 2; }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return !m.writes().isDraining(); }, waitMs));
        // Gives the dropped text the time to turn up after all; the count below would then be
        // three.
        QTest::qWait(100);
        QCOMPARE(calls->writeCalls().size(), 2);
        QCOMPARE(calls->writeCalls()[0], qMakePair(old, QByteArray("a")));
        // The key typed during the stuck drain goes to the new handle, and the second write holds
        // nothing of the old queue.
        QCOMPARE(calls->writeCalls()[1], qMakePair(*m.handle(), QByteArray("b")));
        // A last key shows that the drain can start again after the stuck one has come back.
        m.send("c");
        QVERIFY(QTest::qWaitFor([&] { return calls->writeCalls().size() == 3; }, waitMs));
        QCOMPARE(calls->writeCalls()[2], qMakePair(*m.handle(), QByteArray("c")));
    }
};

ORVEL_QTEST_ENTRY(ssh_terminal) { return orveltest::runQtestInHome<TstSSHTerminal>(argc, argv); }

}  // namespace tst_ssh_terminal

#include "tst_ssh_terminal.moc"
