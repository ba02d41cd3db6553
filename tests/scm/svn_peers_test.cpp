// The svn commands against real servers: svnserve and Apache with mod_dav_svn, the password on
// standard input only.
#include "SVNTestTools.h"
#include "scm/SVNEngine.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace svn_peers_test {

// The opening of the advice is enough here, because the tests match it with startsWith and the
// server's own words follow it.
const QString kSignIn = QStringLiteral("Subversion could not sign in to this repository.");

// Drives one engine against a server: checkout() stores the credentials and moves the root into
// the new copy, change() edits files there, and signInCases() commits them. checkout() has to come
// first, since the others use engine_.root. The helpers return void because the ASSERT macros need
// that.
class SVNOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = QDir(dir_.path()).canonicalPath();
        const auto tool = SVNEngine::findTool();
        ASSERT_TRUE(tool);
        engine_.tool = *tool;
    }
    // A working copy of a fresh folder of the repository, checked out with the right password.
    void checkout(const QString& url, const QString& user, const QString& password) {
        engine_.username = user;
        engine_.password = password;
        // The copy does not exist yet, so svn starts in the base folder until the checkout is
        // done.
        engine_.root = base_;
        // The repository may hold folders from earlier runs; a random name keeps mkdir from
        // meeting one of them.
        const QString folder = url + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The last argument makes this an authenticated run, so a wrong setup of the server's user
        // shows up here and not in the commit cases.
        auto out = engine_.run({"mkdir", "-m", "test folder"}, {folder}, true);
        ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
        out = engine_.run({"checkout"}, {folder, base_ + "/wc"}, true);
        ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
        engine_.root = base_ + "/wc";
    }
    void change(const QString& name, const QByteArray& text) {
        QFile f(engine_.root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // svn add refuses a path that is already under version control, so a name is added on its
        // first change and just rewritten after that.
        if (!versioned_.contains(name)) {
            ASSERT_TRUE(engine_.perform({"add"}, {name}).ok());
            versioned_ << name;
        }
    }
    // Right password commits with the new revision; a wrong one gets the sign-in advice.
    void signInCases(std::optional<QString> wrongCode) {
        change("a b.txt", "one\n");
        // A copy of the engine takes the wrong password, so engine_ keeps the right one. Both work
        // in the same folder, and the refused commit leaves the change there for the second commit
        // to send.
        SVNEngine wrong = engine_;
        wrong.password = "not-the-password";
        const auto refused = wrong.commit("m", {"a b.txt"});
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().message.startsWith(kSignIn)) << refused.error().message.toStdString();
        // Without an expected code, just the advice is checked. With one, the raw log run shows
        // that svn's output also names E170001, although the reported code is another.
        if (wrongCode) {
            EXPECT_EQ(refused.error().code, wrongCode);
            const auto raw = wrong.run({"log", "--limit", "1"}, {".@"}, true);
            EXPECT_TRUE(raw.stderr.contains("E170001")) << raw.stderr.toStdString();
        }
        EXPECT_FALSE(refused.error().message.contains("not-the-password"));

        // The message has two lines, to show that a line break reaches the repository and comes
        // back through the log.
        const auto committed = engine_.commit("first\nsecond line", {"a b.txt"});
        ASSERT_TRUE(committed.ok()) << committed.error().message.toStdString();
        // A commit can succeed without a revision, so the optional inside the result is checked
        // before the lines below read it.
        ASSERT_TRUE(committed.value());
        const auto log = engine_.log(1);
        ASSERT_TRUE(log.ok()) << log.error().message.toStdString();
        ASSERT_EQ(log.value().size(), 1);
        EXPECT_EQ(log.value()[0].revision, *committed.value());
        EXPECT_EQ(log.value()[0].message, "first\nsecond line");
        const auto updated = engine_.update();
        ASSERT_TRUE(updated.ok());
        EXPECT_EQ(updated.value().revision, *committed.value());
        // value(0) gives an empty path if the log entry lists none, so the diff then fails its
        // check instead of the test reading past the list.
        const auto d = engine_.diff(*committed.value(), log.value()[0].paths.value(0));
        ASSERT_TRUE(d.ok()) << d.error().message.toStdString();
        // The file ends with a line break but the diff text does not: its last characters are the
        // added line.
        EXPECT_TRUE(d.value().endsWith("\n+one")) << d.value().toStdString();
    }
    QTemporaryDir dir_;
    QString base_;
    SVNEngine engine_;
    QStringList versioned_;
};

TEST_F(SVNOnServer, Svnserve) {
    const auto peer = orveltest::requirePeer("svnserve");
    checkout(QString::fromStdString(peer.get("url")), QString::fromStdString(peer.get("user")),
             QString::fromStdString(peer.get("password")));
    // svn says E170001 and then E170013 for a refused password: the sign-in advice comes first.
    signInCases("E170013");
}

TEST_F(SVNOnServer, DAV) {
    const auto peer = orveltest::requirePeer("svn-dav");
    checkout(QString::fromStdString(peer.get("url")), QString::fromStdString(peer.get("user")),
             QString::fromStdString(peer.get("password")));
    // No code is expected for this server, so the checks on codes are skipped and the advice alone
    // has to match.
    signInCases(std::nullopt);
}

// A server of its own, stopped after the checkout.
TEST_F(SVNOnServer, StoppedServer) {
    const QString script = QString::fromLocal8Bit(qgetenv("ORVEL_SOURCE_DIR")) + "/tests/peers/svnserve.sh";
    const QString state = base_ + "/peer";
    ASSERT_EQ(QProcess::execute("bash", {script, "start", state}), 0);
    QFile envFile(state + "/env");
    ASSERT_TRUE(envFile.open(QIODevice::ReadOnly));
    QMap<QString, QString> env;
    // The line is split at its first equals sign, so "a=b=c" gives the name "a" and the value
    // "b=c". Lines with no name or no equals sign are skipped.
    for (const QByteArray& line : envFile.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) env[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
    }
    checkout(env["url"], env["user"], env["password"]);
    change("f", "x\n");
    // The server must run for the checkout but not for the commit. The add inside change() works
    // on the local copy alone.
    ASSERT_EQ(QProcess::execute("bash", {script, "stop", state}), 0);
    const auto failed = engine_.commit("m", {"f"});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message.startsWith("Subversion could not reach the repository server. ("))
        << failed.error().message.toStdString();
    // This is the same code as for the refused password on svnserve, but with no sign of a refused
    // login in the output the advice is about reaching the server.
    EXPECT_EQ(failed.error().code, "E170013");
}

}  // namespace svn_peers_test
