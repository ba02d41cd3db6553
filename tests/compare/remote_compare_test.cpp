// Remote snapshots against the sshd peer behind a relay of the test's own: a file and a folder
// compared with local ones of the same name, a rescan after a remote change, the two trust
// refusals, a folder with an unreadable file, a local side deleted before the call, and the
// remote session ended on every path that opened one.

#include "../connect/SshOpen.h"

#include "compare/RemoteCompare.h"
#include "compare/ScratchFolder.h"
#include "files/backends/RemoteFileBackend.h"
#include "support/Futures.h"
#include "support/Peers.h"
#include "support/TcpRelay.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace remote_compare_test {

namespace {

using RemoteCompare::Failure;
using RemoteCompare::SnapshotResult;

// Drives RemoteCompare::snapshot over SFTP against a real sshd, with a relay in between that
// counts connections. Each test writes a remote tree and a local tree, takes a snapshot through
// the fixture, and checks either the CompareSession or the text of the Failure. Temporary copies
// stay in the scratch folder until the test removes them, so a successful test removes them before
// checking that the folder is empty. The check that sessions have ended comes last, because it
// looks at every connection the relay has made up to then.
class RemoteCompareTest : public ::testing::Test {
protected:
    // With the mask at 022 new files get at most 0644 and new folders 0755, so a server running
    // under another account can still read them.
    void SetUp() override {
        // The sshd user reads what this test makes.
        umask_ = ::umask(022);
        // The process id and a fresh UUID keep runs that share /tmp apart. This folder lies
        // outside the test home, unlike the local one below.
        remote_ = QStringLiteral("/tmp/orvel-rc-%1-%2").arg(getpid()).arg(QUuid::createUuid().toString(QUuid::Id128));
        ASSERT_TRUE(QDir().mkpath(remote_));
        ::chmod(QFile::encodeName(remote_).constData(), 0755);
        local_ = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/local-") +
                 QUuid::createUuid().toString(QUuid::Id128);
        ASSERT_TRUE(QDir().mkpath(local_));
    }
    void TearDown() override {
        // A file left at mode 0 by a test does not stop the removal, because unlinking needs write
        // permission on the folder and not on the file.
        QDir(remote_).removeRecursively();
        QDir(local_).removeRecursively();
        ::umask(umask_);
    }

    // Without an argument the pin is computed from sshd's own host key, so the server is accepted.
    // A pin that is passed replaces it even when the string is empty, since only the optional
    // itself is tested; the test of an identity not yet trusted depends on that.
    ConnectorRequest request(std::optional<QString> pin = std::nullopt) const {
        ConnectorRequest r;
        r.kind = ConnectionKind::sftp;
        r.fields.host = QStringLiteral("127.0.0.1");
        // The port is the relay's and not sshd's, so every connection passes through the relay and
        // can be counted and traced in the log.
        r.fields.port = relay_.port();
        r.fields.pinnedCertSHA256 =
            pin ? *pin : QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        r.identity = QString::fromStdString(sshd_.get("user"));
        r.secret = QString::fromStdString(sshd_.get("password"));
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 20;
        return r;
    }
    // Blocks until the snapshot's future has its result, so the callers can check files and counts
    // straight away.
    SnapshotResult snapshot(const QString& local, const QString& remote, bool isFolder,
                            const ConnectorRequest& r) const {
        return orveltest::resultOf(RemoteCompare::snapshot(
            QUrl::fromLocalFile(local), remoteFileBackend(ConnectionKind::sftp), r, remote, display(remote), isFolder));
    }
    SnapshotResult snapshot(const QString& local, const QString& remote, bool isFolder) const {
        return snapshot(local, remote, isFolder, request());
    }
    static QString display(const QString& remote) { return QStringLiteral("box: ") + remote; }
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Hidden entries are listed too, so a leftover with a dot name is also noticed. When there is
    // no scratch folder the list holds a placeholder, which makes a comparison with an empty list
    // fail instead of passing by accident.
    static QStringList scratchEntries() {
        const auto scratch = CompareEngine::scratchFolder();
        return scratch ? QDir(*scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                       : QStringList{QStringLiteral("<no scratch folder>")};
    }
    // A session gives a placeholder text, so a test that expected a failure prints a readable
    // mismatch instead of throwing on the wrong variant.
    static QString message(const SnapshotResult& result) {
        const auto* failure = std::get_if<Failure>(&result);
        return failure ? failure->message : QStringLiteral("<a session>");
    }
    // Every connection the relay made has ended, and sshd logged the end of each.
    void expectSessionsEnded() const {
        // The relay must be idle first; a fatal failure here leaves the method before the log is
        // searched.
        ASSERT_TRUE(orveltest::eventually([&] { return relay_.openConnections() == 0; }, 20000))
            << relay_.openConnections() << " still open";
        // These are the ports the relay connected from, which sshd writes in its log as the
        // client's port.
        for (int port : relay_.upstreamPorts()) {
            // The mark must be followed by a space, a colon or the end of the line. For port 5012,
            // " port 5012 [preauth]" matches while " port 50123" does not.
            const QByteArray mark = " port " + QByteArray::number(port);
            const bool ended = orveltest::eventually(
                [&] {
                    // The log is opened again on every poll, so lines sshd has added since the
                    // last one are seen.
                    QFile log(QString::fromStdString(sshd_.get("log")));
                    if (!log.open(QIODevice::ReadOnly)) return false;
                    // sshd writes its -E log with CR LF line ends.
                    for (const QByteArray& raw : log.readAll().split('\n')) {
                        // A carriage return left at the end would defeat the endsWith test below.
                        const QByteArray line = raw.trimmed();
                        const bool ours = line.contains(QByteArray(mark + ' ')) || line.endsWith(mark) ||
                                          line.contains(QByteArray(mark + ':'));
                        if (!ours) continue;
                        // The wording depends on which side ended the connection and at what
                        // stage, so any one of the four openings counts as the end.
                        if (line.startsWith("Connection closed by") || line.startsWith("Closing connection to") ||
                            line.startsWith("Disconnected from") || line.startsWith("Received disconnect from"))
                            return true;
                    }
                    return false;
                },
                20000);
            EXPECT_TRUE(ended) << "sshd logged no end for port " << port;
        }
    }

    // Must stay declared before the relay, whose initialiser reads the peer's host and port;
    // members are built in declaration order.
    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    QString remote_;
    QString local_;
    mode_t umask_ = 022;
};

TEST_F(RemoteCompareTest, AFileIsComparedUnderTheLocalNameAndARescanDownloadsAgain) {
    write(remote_ + QStringLiteral("/notes.txt"), "one\ntwo\nthree\n");
    write(local_ + QStringLiteral("/notes.txt"), "one\nTWO\nthree\n");
    const SnapshotResult first =
        snapshot(local_ + QStringLiteral("/notes.txt"), remote_ + QStringLiteral("/notes.txt"), false);
    ASSERT_TRUE(std::holds_alternative<CompareSession>(first)) << message(first).toStdString();
    const CompareSession& session = std::get<CompareSession>(first);
    EXPECT_EQ(session.label, QStringLiteral("notes.txt \u2194 ") + display(remote_ + QStringLiteral("/notes.txt")));
    // The session names its one temporary sub-folder, which the caller must remove.
    ASSERT_EQ(session.temporaryRoots.size(), 1);
    EXPECT_EQ(session.right, session.temporaryRoots.first() + QStringLiteral("/notes.txt"));
    EXPECT_EQ(session.left, local_ + QStringLiteral("/notes.txt"));
    EXPECT_TRUE(session.rightReadOnly);
    EXPECT_FALSE(session.leftReadOnly);
    EXPECT_EQ(session.rightDisplay, display(remote_ + QStringLiteral("/notes.txt")));
    const auto* text = std::get_if<FileComparison::Text>(&std::get<FileComparison>(session.mode).value);
    ASSERT_NE(text, nullptr);
    // Only the second line differs, "two" against "TWO", so the count is 1. After the remote file
    // is rewritten with "TWO" the same count is 0.
    EXPECT_EQ(text->changedLines, 1);
    ASSERT_TRUE(session.rescan);

    // The remote side changes; the rescan is a new download into a new sub-folder.
    write(remote_ + QStringLiteral("/notes.txt"), "one\nTWO\nthree\n");
    const std::optional<CompareSession> again = orveltest::resultOf(session.rescan());
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->temporaryRoots.size(), 1);
    EXPECT_NE(again->temporaryRoots.first(), session.temporaryRoots.first());
    // A rescan leaves the earlier copy in place, so the first session can still be read until its
    // root is removed.
    EXPECT_TRUE(QFileInfo::exists(session.temporaryRoots.first()));
    const auto* fresh = std::get_if<FileComparison::Text>(&std::get<FileComparison>(again->mode).value);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->changedLines, 0);
    EXPECT_TRUE(again->rightReadOnly);
    CompareEngine::removeTemporaryCopies(session.temporaryRoots + again->temporaryRoots);
    EXPECT_EQ(scratchEntries(), QStringList());
    // One connection for the first snapshot and one for the rescan.
    EXPECT_EQ(relay_.connections(), 2);
    expectSessionsEnded();
}

TEST_F(RemoteCompareTest, AFolderIsComparedOnItsSnapshotSubFolder) {
    write(remote_ + QStringLiteral("/site/index.html"), "<p>remote</p>\n");
    write(remote_ + QStringLiteral("/site/css/a.css"), "a{}\n");
    write(local_ + QStringLiteral("/site/index.html"), "<p>local</p>\n");
    write(local_ + QStringLiteral("/site/only-here.txt"), "x\n");
    const SnapshotResult result = snapshot(local_ + QStringLiteral("/site"), remote_ + QStringLiteral("/site"), true);
    ASSERT_TRUE(std::holds_alternative<CompareSession>(result)) << message(result).toStdString();
    const CompareSession& session = std::get<CompareSession>(result);
    ASSERT_TRUE(session.isFolder());
    ASSERT_EQ(session.temporaryRoots.size(), 1);
    EXPECT_EQ(session.right, session.temporaryRoots.first() + QStringLiteral("/snapshot"));
    EXPECT_EQ(session.label, QStringLiteral("site \u2194 ") + display(remote_ + QStringLiteral("/site")));
    const CompareCounts counts = std::get<FolderComparison>(session.mode).counts;
    // index.html differs on the two sides, only-here.txt exists only locally, and css with its
    // a.css counts once on the remote side, which gives 1, 1 and 1.
    EXPECT_EQ(counts.changed, 1);
    EXPECT_EQ(counts.onlyLeft, 1);
    EXPECT_EQ(counts.onlyRight, 1);
    CompareEngine::removeTemporaryCopies(session.temporaryRoots);
    expectSessionsEnded();
}

TEST_F(RemoteCompareTest, TrustRefusalsDownloadNothing) {
    write(remote_ + QStringLiteral("/a.txt"), "a\n");
    write(local_ + QStringLiteral("/a.txt"), "a\n");
    const QString wrongPin = QString(64, QLatin1Char('0'));
    EXPECT_EQ(message(snapshot(local_ + QStringLiteral("/a.txt"), remote_ + QStringLiteral("/a.txt"), false,
                               request(wrongPin))),
              "The server identity has changed; open the connection to review it.");
    EXPECT_EQ(scratchEntries(), QStringList());
    // Passing QString() gives an optional that holds a value, so the real pin is not filled in and
    // the request goes out with none.
    EXPECT_EQ(message(snapshot(local_ + QStringLiteral("/a.txt"), remote_ + QStringLiteral("/a.txt"), false,
                               request(QString()))),
              "The server identity is not trusted yet; open the connection to trust it.");
    EXPECT_EQ(scratchEntries(), QStringList());
    expectSessionsEnded();
}

TEST_F(RemoteCompareTest, FailuresAfterTheDownloadLeaveNothingBehind) {
    // One file of the folder cannot be read by the server's user: the whole snapshot fails.
    write(remote_ + QStringLiteral("/tree/ok.txt"), "ok\n");
    write(remote_ + QStringLiteral("/tree/locked.txt"), "secret\n");
    ::chmod(QFile::encodeName(remote_ + QStringLiteral("/tree/locked.txt")).constData(), 0);
    // The local folder exists, so the failure can only come from the remote side.
    ASSERT_TRUE(QDir().mkpath(local_ + QStringLiteral("/tree")));
    const QString partial =
        message(snapshot(local_ + QStringLiteral("/tree"), remote_ + QStringLiteral("/tree"), true));
    // The folder holds two files and only ok.txt could be copied, hence 1 of 2. Only the start is
    // compared, since the reason after the colon is not fixed by this test.
    EXPECT_TRUE(partial.startsWith(QStringLiteral("Copied 1 of 2 items; couldn't copy locked.txt: ")))
        << partial.toStdString();
    EXPECT_EQ(scratchEntries(), QStringList());

    // The local item went away before the call: the download happens, then it is deleted.
    write(remote_ + QStringLiteral("/gone.txt"), "remote\n");
    EXPECT_EQ(message(snapshot(local_ + QStringLiteral("/gone.txt"), remote_ + QStringLiteral("/gone.txt"), false)),
              "The local side could not be read.");
    EXPECT_EQ(scratchEntries(), QStringList());

    // A missing remote file fails with the download's own text.
    write(local_ + QStringLiteral("/none.txt"), "x\n");
    // The local file is there, so this cannot be the message about an unreadable local side.
    const QString missing =
        message(snapshot(local_ + QStringLiteral("/none.txt"), remote_ + QStringLiteral("/none.txt"), false));
    EXPECT_FALSE(missing.isEmpty());
    EXPECT_NE(missing, QStringLiteral("<a session>"));
    EXPECT_EQ(scratchEntries(), QStringList());
    // One connection for each of the three snapshots: the folder, gone.txt and none.txt. The count
    // shows that the case with the missing local file did reach the server.
    EXPECT_EQ(relay_.connections(), 3);
    expectSessionsEnded();
}

}  // namespace

}  // namespace remote_compare_test
