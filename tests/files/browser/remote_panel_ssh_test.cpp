// The remote panel over SFTP against OpenSSH and the scripted SSH server: the first listing and
// its analytics, the three trust answers (Trust Always under another process's store lock
// included), lost connections, asked logins, a stopped server, and hiding.

#include "RemotePanelPeers.h"

#include "connect/ssh/AskedLogin.h"
#include "files/transfers/FileTransfers.h"
#include "files/transfers/TransferCenter.h"
#include "security/OnceTrustedKeys.h"
#include "support/StoreLocks.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <pwd.h>
#include <signal.h>

#include <mutex>

namespace remote_panel_ssh_test {

using namespace panelpeers;

namespace {

// Takes the panel model through the life of an SFTP session: connecting, answering the host key
// question, logging in, losing the server and hiding. A test stores a connection, opens it with
// browse, waits for a listing, a failure or a trust question, and then compares the model with the
// backend's counters, the bridge's snapshots, the stored pin and the recorded analytics. Logins
// are answered by a scripted presenter, and a separate sshd serves the test that needs to kill its
// server. The fixture writes its folder straight into the login user's home, so the SSH server has
// to share this machine's file system.
QString sshHomeOf(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

// Answers every asked login with the next of its answers, and counts the alerts.
class ScriptedPresenter : public AskedLogin::Presenter {
public:
    // The presenter is registered for the whole process, so just one may live at a time, and it
    // must outlive the logins it answers.
    ScriptedPresenter() { AskedLogin::setPresenter(this); }
    ~ScriptedPresenter() override { AskedLogin::setPresenter(nullptr); }
    AskedLogin::Outcome presentAlert(const AskedLogin::Prompt&, std::chrono::milliseconds) override {
        // The lock covers both the count and the answers, so an alert may be asked for on another
        // thread while the test reads askedCount.
        std::lock_guard hold(mutex);
        ++asked;
        // Once the answers are used up, each further question counts as cancelled. With two
        // answers queued, the third call gets the cancelled text, which the last part of the login
        // test uses on purpose.
        return answers.isEmpty() ? AskedLogin::Outcome::unavailable(QString::fromUtf16(AskedLogin::cancelledText))
                                 : answers.takeFirst();
    }
    int askedCount() {
        std::lock_guard hold(mutex);
        return asked;
    }
    std::mutex mutex;
    // Filled before browse, while no login can be asked for yet.
    QList<AskedLogin::Outcome> answers;
    int asked = 0;
};

// An sshd of the test's own, from the sshd peer's configuration and host keys, on a port of its
// own, that the test can stop together with the processes serving its connections.
class OwnSshd {
public:
    explicit OwnSshd(const orveltest::Peer& sshd) {
        // The configuration is expected in the same directory as the peer's log.
        const QString state = QFileInfo(peerText(sshd, "log")).absolutePath();
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The probe must be closed before sshd can bind
        // the number it found.
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        // With -D sshd stays in the foreground, so the process id held here is the listener's,
        // from which stop finds the rest. The log gets the port in its name, keeping it apart from
        // the peer's.
        process.start(QStringLiteral("/usr/sbin/sshd"),
                      {"-D", "-f", state + "/sshd_config", "-o", "Port=" + QString::number(port), "-E",
                       state + "/own-" + QString::number(port) + ".log"});
        // An accepted connection isn't enough: the server counts as started once it sends "SSH-",
        // the start of the SSH greeting. Each try uses a new socket, for up to 20 seconds, and
        // none is made if the process didn't start.
        started = process.waitForStarted(10000) && settle(
                                                       [&] {
                                                           QTcpSocket s;
                                                           s.connectToHost(QHostAddress::LocalHost, quint16(port));
                                                           return s.waitForConnected(200) && s.waitForReadyRead(2000) &&
                                                                  s.read(4) == "SSH-";
                                                       },
                                                       20000);
    }
    // Harmless after an explicit stop, which leaves the process not running.
    ~OwnSshd() { stop(); }
    // Ends the listener and every process below it at once, so open connections end too.
    void stop() {
        // A process that isn't running has id 0, and kill with 0 would signal the test's own
        // process group.
        if (process.state() == QProcess::NotRunning) return;
        // The tree must be read before the listener is killed, because orphaned children get a new
        // parent and could no longer be found from it.
        const QList<pid_t> tree = descendants(pid_t(process.processId()));
        ::kill(pid_t(process.processId()), SIGKILL);
        for (pid_t p : tree) ::kill(p, SIGKILL);
        process.waitForFinished(10000);
    }

    int port = 0;
    bool started = false;

private:
    // Reads every process's parent from /proc in one pass, then walks down from the root level by
    // level. The result leaves out the root, which stop kills itself.
    static QList<pid_t> descendants(pid_t root) {
        QHash<pid_t, pid_t> parents;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            // Skips entries such as "self" that aren't process ids.
            if (!number) continue;
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            // A process may end between the directory listing and this open; it is then left out.
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            // "pid (comm) state ppid ...": comm may hold spaces, so read after its ")".
            const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // For "812 (sshd: a b) S 700 812" the rest splits into "S", "700", "812", so the
            // parent is at index 1.
            if (rest.size() > 1) parents.insert(pid, pid_t(rest.at(1).toInt()));
        }
        // The list grows while it is walked, which is why the loop uses an index and reads the
        // size anew. With 700 as root, 812 below it and 815 below that, the first step adds 812
        // and the second 815. The contains check keeps an id from being added twice.
        QList<pid_t> found{root};
        for (qsizetype i = 0; i < found.size(); ++i)
            for (auto it = parents.cbegin(); it != parents.cend(); ++it)
                if (it.value() == found.at(i) && !found.contains(it.key())) found.append(it.key());
        found.removeFirst();
        return found;
    }

    QProcess process;
};

class RemotePanelSsh : public PanelPeerFixture {
protected:
    void SetUp() override {
        PanelPeerFixture::SetUp();
        backend = wrap(ConnectionKind::sftp);
        seam = std::make_shared<transfertest::RecordingSeam>();
        // Installed before a panel opens, so the first connect event is recorded too.
        AnalyticsSeam::install(seam);
        // A folder of the test's own in the login user's home, which the panel's "." is.
        folder = QStringLiteral("orvel-panel-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        onDisk = sshHomeOf("tester") + u'/' + folder;
        ASSERT_TRUE(QDir().mkpath(onDisk));
        QFile hello(onDisk + QStringLiteral("/hello.txt"));
        ASSERT_TRUE(hello.open(QIODevice::WriteOnly));
        hello.write("hello");
    }
    // The base teardown comes first, so the analytics seam and the folder on disk are still there
    // while it runs.
    void TearDown() override {
        PanelPeerFixture::TearDown();
        AnalyticsSeam::install(nullptr);
        // If SetUp stopped before the path was set, QDir of an empty string would mean the working
        // directory, and that would be deleted.
        if (!onDisk.isEmpty()) QDir(onDisk).removeRecursively();
    }
    // No pin means that no host key is trusted yet, which leads to the trust question. Port 0
    // stands for the shared server's port.
    ConnectionFields sshdFields(std::optional<QString> pinned, int port = 0) const {
        ConnectionFields f;
        f.host = peerText(sshd, "host");
        f.port = port ? port : sshd.port();
        f.pinnedCertSHA256 = std::move(pinned);
        return f;
    }
    // The fingerprint expected in a trust question and, after Trust Always, in the store. It also
    // fits an OwnSshd, which uses the same host keys.
    QString pin() const { return hostKeyPin(peerText(sshd, "host_ed25519")); }
    Connection* sshdConnection(const QString& name, std::optional<QString> pinned) {
        return stored(ConnectionKind::sftp, name, sshdFields(std::move(pinned)), peerText(sshd, "user"),
                      peerText(sshd, "password"));
    }
    QList<AnalyticsParameters> events(const QString& name) {
        QList<AnalyticsParameters> out;
        for (const auto& [event, parameters] : seam->sent())
            if (event == name) out.append(parameters);
        return out;
    }

    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    std::shared_ptr<CountingBackend> backend;
    std::shared_ptr<transfertest::RecordingSeam> seam;
    QString folder, onDisk;
};

// Follows one session from opening to hiding. The counters must show a single connect and a single
// close, however often the folder is listed in between.
TEST_F(RemotePanelSsh, FirstAppearanceListsPublishesAndReportsOneConnect) {
    Connection* c = sshdConnection(QStringLiteral("web files"), pin());
    RemotePanelModel& p = browse(c);
    // Crumbs are compared as "title=path": the first one carries the host as its title and "." as
    // its path.
    EXPECT_EQ(crumbPaths(model->remoteStack()), QStringList{"127.0.0.1=."});
    ASSERT_TRUE(listed(".")) << p.errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(p.session());
    EXPECT_TRUE(rowNames(p.listedRows()).contains(folder));
    EXPECT_EQ(c->statusRaw(), "connected");
    EXPECT_EQ(c->statusDetail(), "Browsing");
    ASSERT_TRUE(bridge.remote.contains(c->id()));
    EXPECT_EQ(bridge.remote.value(c->id()).directory, ".");
    drain(100);
    QList<AnalyticsParameters> connected = events("Connected");
    ASSERT_EQ(connected.size(), 1);
    EXPECT_EQ(connected.first().value("Trigger"), "open");

    // A reload of the same session reports nothing more and connects no more.
    const int connects = backend->connects;
    p.setRefreshToken(1);
    // Waiting for the second listing by count keeps the condition from being met by the idle state
    // before the reload begins.
    ASSERT_TRUE(settle([&] { return backend->lists == 2 && !p.isLoading(); }));
    drain(100);
    EXPECT_EQ(backend->connects, connects);
    EXPECT_EQ(events("Connected").size(), 1);

    // Hiding closes the session and takes both snapshots away.
    bridge.setLocalSnapshot(c->id(), LocalBrowserSnapshot{});
    // The local snapshot was put in by hand just before; without it the last check would hold with
    // nothing to take away.
    p.disappeared();
    EXPECT_FALSE(p.session());
    EXPECT_EQ(backend->closes, 1);
    EXPECT_FALSE(bridge.remote.contains(c->id()));
    EXPECT_FALSE(bridge.local.contains(c->id()));
}

TEST_F(RemotePanelSsh, TrustOnceConnectsThisPanelAndTheConnectionsDownloads) {
    Connection* c = sshdConnection(QStringLiteral("trust once"), std::nullopt);
    RemotePanelModel& p = browse(c);
    ASSERT_TRUE(trustAsked());
    // An open question isn't loading: the panel waits for the answer with nothing running.
    EXPECT_FALSE(p.isLoading());
    EXPECT_EQ(p.trustPrompt()->challenge.fingerprintSHA256, pin());
    EXPECT_EQ(bridge.modals.value(c->id()).trustFingerprint, pin());
    p.trustOnce();
    ASSERT_TRUE(listed("."));
    // The key is kept for the run under the connection's id. The next checks show that neither the
    // connection's fields nor the store learn of it.
    EXPECT_EQ(OnceTrustedKeys::shared().pin(c->id()), pin());
    EXPECT_FALSE(c->fields().pinnedCertSHA256.has_value());
    EXPECT_EQ(storedPin(c->id()), std::nullopt);
    EXPECT_FALSE(bridge.modals.contains(c->id()));

    // A transfer of the same connection finds the key trusted for the run.
    QTemporaryDir target;
    // The request is built from a connection that still has no pin, so the download can get past
    // the host key only through the key trusted once.
    FileTransfers::download(*model, ConnectionKind::sftp, ConnectorRequest::fromConnection(*c),
                            {RemoteDragItem{folder + "/hello.txt", "hello.txt", 5, false, QUuid::createUuid()}},
                            QUrl::fromLocalFile(target.path()));
    ASSERT_TRUE(settle([&] { return model->transfers()->jobs().size() == 1; }));
    TransferJob* job = model->transfers()->jobs().first();
    // Failure ends the wait too, so a failed transfer shows up with its message in the next check
    // and not as a timeout.
    ASSERT_TRUE(
        settle([&] { return job->state() == TransferJob::State::done || job->state() == TransferJob::State::failed; }));
    EXPECT_EQ(job->error(), std::nullopt);
    QFile copy(target.filePath("hello.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "hello");
    model->shutdown();
}

TEST_F(RemotePanelSsh, TrustAlwaysSavesOrRollsBackAndDeclineKeepsTheRows) {
    // A pin of another key stands for a changed key.
    const QString other(64, u'1');
    // 64 digits are the length of a SHA-256 in hex, so the pin is well formed but doesn't match
    // the server's key.
    Connection* c = sshdConnection(QStringLiteral("trust always"), other);
    RemotePanelModel& p = browse(c);
    ASSERT_TRUE(trustAsked());
    EXPECT_TRUE(p.trustPrompt()->challenge.previousPin.has_value());
    QSignalSpy trusted(&p, &RemotePanelModel::trustedPermanently);
    int connects = backend->connects;
    {
        // BEGIN IMMEDIATE takes SQLite's write lock in another process, so saving the pin has to
        // fail. The lock lasts until the end of this block, and the checks right after it need
        // trustAlways to have finished its attempt by then.
        orveltest::LockingCli cli(storePath, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        p.trustAlways();
    }
    const QString prefix = QStringLiteral("Couldn't save the trusted key: ");
    ASSERT_TRUE(p.operationError().has_value());
    EXPECT_TRUE(p.operationError()->startsWith(prefix)) << p.operationError()->toStdString();
    // The message must be longer than its prefix, so that a reason follows it.
    EXPECT_GT(p.operationError()->size(), prefix.size());
    EXPECT_EQ(bridge.modals.value(c->id()).operationError, p.operationError());
    // The old pin must be back in all three places: the object in memory, the context, which may
    // keep no pending change, and the store on disk. A change left pending could be written by a
    // later, unrelated save.
    EXPECT_EQ(c->fields().pinnedCertSHA256, other);
    EXPECT_FALSE(container->mainContext()->hasChanges());
    EXPECT_EQ(storedPin(c->id()), other);
    // Time for a reconnect that must not come, since the key wasn't saved.
    drain(300);
    EXPECT_EQ(backend->connects, connects);
    EXPECT_EQ(trusted.count(), 0);
    EXPECT_FALSE(p.trustPrompt().has_value());

    // Try Again asks again; this time the pin is saved and the panel reconnects with it.
    p.setOperationError(std::nullopt);
    p.loadCurrentDirectory(std::nullopt, true);
    ASSERT_TRUE(trustAsked());
    connects = backend->connects;
    p.trustAlways();
    EXPECT_EQ(storedPin(c->id()), pin());
    ASSERT_EQ(trusted.count(), 1);
    EXPECT_EQ(trusted.first().first().toUuid(), c->id());
    ASSERT_TRUE(listed("."));
    EXPECT_EQ(backend->connects, connects + 1);
    // A key saved for good isn't also kept as trusted for the run.
    EXPECT_FALSE(OnceTrustedKeys::shared().pin(c->id()).has_value());
    EXPECT_FALSE(p.operationError().has_value());

    // The key changes again while rows are shown; declining leaves them and loads nothing.
    const QStringList rows = rowNames(p.listedRows());
    ASSERT_TRUE(rows.contains(folder));
    ConnectionFields f = c->fields();
    f.pinnedCertSHA256 = QString(64, u'2');
    // Changing the pin in memory has the same effect as a new key on the server: the two no longer
    // match. The forced reload then has to connect anew and ask.
    c->setFields(f);
    p.loadCurrentDirectory(std::nullopt, true);
    ASSERT_TRUE(trustAsked());
    EXPECT_EQ(rowNames(p.listedRows()), rows);
    connects = backend->connects;
    p.declineTrust();
    drain(300);
    EXPECT_FALSE(p.trustPrompt().has_value());
    EXPECT_FALSE(p.isLoading());
    // Declining is an answer and not a failure, so no error takes the place of the rows.
    EXPECT_FALSE(p.errorMessage().has_value());
    EXPECT_EQ(rowNames(p.listedRows()), rows);
    EXPECT_EQ(backend->connects, connects);
}

// Shows both sides of the retry rule: a session that died between two listings is replaced without
// a word, while a server that hangs up each time gets one more try and then an error.
TEST_F(RemotePanelSsh, ALostConnectionIsReconnectedOnceAndNoMore) {
    const orveltest::Peer server = orveltest::requirePeer("asyncssh");
    // The scripted server takes its behaviour from the user name, which also serves as the
    // connection's name.
    const auto scripted = [&](const QString& user) {
        ConnectionFields f;
        f.host = peerText(server, "host");
        f.port = server.port();
        f.pinnedCertSHA256 = hostKeyPin(peerText(server, "host_ed25519"));
        return stored(ConnectionKind::sftp, user, f, user, peerText(server, "password"));
    };
    // The server ends the connection after its first listing: the next refresh reconnects
    // silently and lists.
    RemotePanelModel& p = browse(scripted(QStringLiteral("dropafterlist")));
    ASSERT_TRUE(listed(".")) << p.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(rowNames(p.listedRows()), QStringList{"ok"});
    EXPECT_EQ(backend->connects, 1);
    drain(600);  // the server has hung up meanwhile
    p.setRefreshToken(1);
    // Three listings are expected: the first, the one that fails on the dead session, and its
    // repeat after the reconnect. That makes two connects in all.
    ASSERT_TRUE(settle([&] { return backend->lists == 3 && !p.isLoading(); }, 60000));
    EXPECT_FALSE(p.errorMessage().has_value()) << p.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(backend->connects, 2);
    EXPECT_EQ(rowNames(p.listedRows()), QStringList{"ok"});
    EXPECT_TRUE(p.session());

    // The server ends the connection at every listing: one silent retry, then the error, and
    // nothing tries again by itself.
    panel.reset();
    // The stack and the loaded path live in the shared model and outlast the panel, so they are
    // cleared for the next connection to start at its own root.
    model->setRemoteStack({});
    model->setRemoteLoadedPath(std::nullopt);
    const int connects = backend->connects, lists = backend->lists;
    RemotePanelModel& q = browse(scripted(QStringLiteral("droponlist")));
    ASSERT_TRUE(failed());
    drain(1500);
    // Two connects and two listings: the opening attempt and its one silent retry. The wait before
    // gives a third the time to show itself.
    EXPECT_EQ(backend->connects, connects + 2);
    EXPECT_EQ(backend->lists, lists + 2);
    EXPECT_FALSE(q.session());
    EXPECT_EQ(q.shown(), RemotePanelModel::Shown::error);
}

TEST_F(RemotePanelSsh, AskedLoginsAreForgottenWhenRejectedAndCancelledOnesSaySo) {
    ScriptedPresenter presenter;
    const QString user = peerText(sshd, "user");
    // Taken in order: the first connect gets the wrong password, the next question the right one.
    presenter.answers = {AskedLogin::Outcome::login(user, QStringLiteral("wrong")),
                         AskedLogin::Outcome::login(user, peerText(sshd, "password"))};
    ConnectionFields f = sshdFields(pin());
    f.asksForLogin = true;
    // No user and an empty password are stored, so the login can come only from the presenter.
    Connection* c = stored(ConnectionKind::sftp, QStringLiteral("asks"), f, std::nullopt, QString());
    RemotePanelModel& p = browse(c);
    ASSERT_TRUE(failed());
    EXPECT_EQ(presenter.askedCount(), 1);
    // The rejected login is forgotten: Try Again asks again, and the right one is kept.
    p.loadCurrentDirectory(std::nullopt, true);
    ASSERT_TRUE(listed(".")) << p.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(presenter.askedCount(), 2);
    p.loadCurrentDirectory(std::nullopt, true);
    // The third connect is the forced reload, after the rejected and the accepted one. The count
    // of questions stays at two, so the accepted login was used again.
    ASSERT_TRUE(settle([&] { return backend->connects == 3 && !p.isLoading(); }));
    EXPECT_FALSE(p.errorMessage().has_value());
    EXPECT_EQ(presenter.askedCount(), 2);

    // A cancelled login shows why, without a hint, and counts as given up.
    panel.reset();
    model->setRemoteStack({});
    model->setRemoteLoadedPath(std::nullopt);
    // A connection of its own has no remembered login and must ask; with the answers used up, the
    // presenter cancels.
    Connection* cancelled = stored(ConnectionKind::sftp, QStringLiteral("cancels"), f, std::nullopt, QString());
    const int connects = backend->connects;
    RemotePanelModel& q = browse(cancelled);
    ASSERT_TRUE(failed());
    EXPECT_EQ(q.errorMessage(), QString::fromUtf16(AskedLogin::cancelledText));
    EXPECT_FALSE(q.errorHint().has_value());
    // The login is asked for before the backend is called, so a cancelled one never reaches the
    // server.
    EXPECT_EQ(backend->connects, connects);
    drain(100);
    const QList<AnalyticsParameters> failures = events("ConnectionFailed");
    ASSERT_FALSE(failures.isEmpty());
    // The rejected password may have left an earlier failure event, so the last one is the one to
    // look at.
    EXPECT_EQ(failures.last().value("ErrorClass"), "cancelled");
    EXPECT_EQ(failures.last().value("GaveUp"), "true");
}

// Here the server is gone for good, unlike the scripted one that accepts a new connection after
// hanging up.
TEST_F(RemotePanelSsh, AStoppedServerShowsTheErrorAfterOneAttempt) {
    OwnSshd own(sshd);
    ASSERT_TRUE(own.started);
    Connection* c = stored(ConnectionKind::sftp, QStringLiteral("stops"), sshdFields(pin(), own.port),
                           peerText(sshd, "user"), peerText(sshd, "password"));
    RemotePanelModel& p = browse(c);
    ASSERT_TRUE(listed(".")) << p.errorMessage().value_or(QString()).toStdString();
    own.stop();
    const int connects = backend->connects;
    p.setRefreshToken(1);
    ASSERT_TRUE(failed());
    drain(1500);
    // The listing on the dead session leads to one reconnect, which finds nothing listening. That
    // failed connect isn't repeated.
    EXPECT_EQ(backend->connects, connects + 1);
    EXPECT_FALSE(p.session());
    EXPECT_EQ(c->statusRaw(), "error");
    EXPECT_EQ(c->statusDetail(), p.errorMessage());
    // Nothing tries again until asked.
    p.setRefreshToken(2);
    // The new token would normally reload the folder, but after an error it must not bring about
    // another connect.
    drain(300);
    EXPECT_EQ(backend->connects, connects + 1);
}

}  // namespace

}  // namespace remote_panel_ssh_test
