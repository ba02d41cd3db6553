// ui.git.fetch, ui.git.pull and ui.git.push against the git-http peer (smart HTTP with basic
// authentication), with the tab's remote token in the keyring peer: the reply's counts, the
// working tree reported after a pull, a refused sign-in that shows no secret and opens no sheet,
// the tab's own lock, and a read-only connection that may fetch but not push.
#include "ui_git_tools.h"

#include "common/text/UuidText.h"
#include "files/browser/LocalChangeCenter.h"
#include "scm/GitTabModelTesting.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <set>
#include <unistd.h>

namespace ui_git_remote_test {

namespace {

using namespace uigittest;
using gittest::git;
using gittest::gitOut;

// Suffix the verbs add after the tab's own error when the server refuses the sign-in. The test
// compares the whole string, so the leading space and dashes count too.
const std::string kLoginHint =
    " -- the remote login is set in the Git tab's credentials sheet; ask the person to set it";

// Gives each test its own bare repository in the directory the peer serves, plus a local one
// tracking it. The server exposes that repository under two paths: /auth/, which the tab uses, and
// /open/, which the test's own git reads use without a login.
class UIGitRemote : public GitVerbsFixture {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        GitVerbsFixture::SetUp();
        peer_ = orveltest::requirePeer("git-http");
        KeychainStore::setBackend(nullptr);  // the Secret Service
        // A bare repository the server's user owns, holding main, tracked by the local one.
        QByteArray holder = QByteArray::fromStdString(peer_.get("repos")) + "/uigit-XXXXXX";
        // mkdtemp writes the generated suffix into the buffer itself, so holder_ can only be taken
        // afterwards. If it fails, holder_ stays empty, and TearDown relies on that.
        ASSERT_TRUE(::mkdtemp(holder.data()));
        holder_ = QString::fromUtf8(holder);
        // mkdtemp creates the directory for its owner alone. Group and others need read and
        // execute here so that a server running as a different user can reach the repository
        // inside.
        ASSERT_TRUE(QFile::setPermissions(holder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString bare = holder_ + QStringLiteral("/r.git");
        ASSERT_TRUE(git(holder_, QStringLiteral("init -q --bare -b main ") + bare));
        repo_ = makeRepo(QStringLiteral("repo"));
        ASSERT_TRUE(git(repo_, QStringLiteral("remote add origin ") + bare));
        // This first push runs while origin is still a filesystem path, so it needs no login. The
        // upstream that -u records refers to the remote by name and therefore survives the set-url
        // below.
        ASSERT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
        // The path relative to the served root, of the form uigit-XXXXXX/r.git with the suffix
        // filled in. url() and openUrl() append it to their prefix.
        name_ = QDir(QString::fromStdString(peer_.get("repos"))).relativeFilePath(bare);
        ASSERT_TRUE(git(repo_, QStringLiteral("remote set-url origin ") + url()));
        // Only root can give files away. This has to come after the push, because the objects and
        // refs which that push wrote must change owner as well for the server to update them.
        if (::geteuid() == 0) {
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {QStringLiteral("-R"), QString::fromStdString(peer_.get("owner")), holder_});
            ASSERT_TRUE(chown.waitForFinished(60000) && chown.exitCode() == 0);
        }
    }
    // googletest runs this even when an ASSERT in SetUp stopped early, so each step has to cope
    // with a half-built fixture. The keyring items and remembered user names are stored outside
    // the test's directories and need removing by id.
    void TearDown() override {
        for (const QUuid& id : remembered_) {
            KeychainStore::deleteItem(id, SecretSlot::secret);
            appGroupDefaults().remove(QStringLiteral("gitRemoteUser.") + uuidText(id));
        }
        // An empty QDir path means the current directory, so without this check a failed SetUp
        // would delete the directory the test runs in.
        if (!holder_.isEmpty()) QDir(holder_).removeRecursively();
        GitVerbsFixture::TearDown();
    }
    QString url(bool withPassword = false) const {
        QString base = QString::fromStdString(peer_.get("url"));
        // The password goes in unescaped, so it must hold no URL delimiters such as @ or a slash.
        if (withPassword)
            base.replace(QStringLiteral("http://"),
                         QStringLiteral("http://git:") + QString::fromStdString(peer_.get("password")) + u'@');
        return base + QStringLiteral("/auth/") + name_;
    }
    QString openUrl() const { return QString::fromStdString(peer_.get("url")) + QStringLiteral("/open/") + name_; }
    QString token() const { return QString::fromStdString(peer_.get("password")); }
    // A loaded tab whose remote login is the token.
    GitTabModel* tab(const QString& name, const QString& secret,
                     ConnectionAccessMode access = ConnectionAccessMode::readWrite) {
        Connection* c = connection(name, ConnectionKind::gitRepository, repo_, access);
        // Noted before the save, so that TearDown cleans up even if a later step fails.
        remembered_.append(c->id());
        // The token is stored under the connection's id before the tab opens. EXPECT is used
        // because ASSERT can't return from a function with a result.
        EXPECT_TRUE(KeychainStore::save(secret, c->id(), SecretSlot::secret, SecretScope::synced));
        GitTabModel* model = openTab(c);
        EXPECT_TRUE(gittest::finished(model->openIfNeeded()));
        return model;
    }
    // Asks the server itself, not the local tracking ref. ls-remote prints hash, tab, ref name;
    // the first field is the hash, and a ref that doesn't exist gives an empty string.
    QString remoteRef(const QString& ref) {
        return gitOut(repo_, {QStringLiteral("ls-remote"), openUrl(), ref}).section(u'\t', 0, 0);
    }
    QString head() { return gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed(); }

    orveltest::Peer peer_;
    QString holder_;
    QString repo_;
    QString name_;
    QList<QUuid> remembered_;
};

}  // namespace

TEST_F(UIGitRemote, FetchPushAndPullWithTheTabsLogin) {
    // Committed before the tab loads, so the model already counts one commit ahead of origin/main.
    ASSERT_TRUE(gittest::writeFile(repo_ + QStringLiteral("/a.txt"), "local\n"));
    ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("local")));
    GitTabModel* model = tab(QStringLiteral("Repo"), token());
    ASSERT_EQ(model->ahead(), 1);
    const qsizetype before = audits();

    Json reply = call({{"cmd", "ui.git.fetch"}, {"connection", "Repo"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    // Compared as an exact set: a key added to the reply fails the test just as a missing one
    // does.
    const std::set<std::string> keys = {"ok",   "action", "upstream", "ahead", "behind",
                                        "head", "staged", "changes",  "branch"};
    std::set<std::string> seen;
    for (const auto& item : reply.items()) seen.insert(item.key());
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(reply.value("action", ""), "fetch");
    EXPECT_EQ(reply.value("upstream", ""), "origin/main");
    // The default of -1 can't be a real count, so a missing key fails instead of passing as 0.
    EXPECT_EQ(reply.value("ahead", -1), 1);
    EXPECT_EQ(reply.value("behind", -1), 0);
    EXPECT_EQ(QString::fromStdString(reply.value("head", "")), head());
    EXPECT_EQ(reply.value("branch", ""), "main");

    reply = call({{"cmd", "ui.git.push"}, {"connection", "Repo"}});
    EXPECT_EQ(reply.value("action", ""), "push") << reply.dump();
    EXPECT_EQ(reply.value("ahead", -1), 0);
    EXPECT_EQ(remoteRef(QStringLiteral("refs/heads/main")), head());

    // A commit pushed from elsewhere comes in with a pull, which tells the folder views.
    const QString other = dir_.filePath(QStringLiteral("other"));
    ASSERT_TRUE(git(dir_.path(), QStringLiteral("clone -q ") + openUrl() + u' ' + other));
    ASSERT_TRUE(gittest::writeFile(other + QStringLiteral("/b.txt"), "remote\n"));
    ASSERT_TRUE(gittest::commitAll(other, QStringLiteral("remote")));
    // The clone's origin is the open path, so the push names the URL with the password explicitly.
    // Afterwards the server is one commit ahead of repo_.
    ASSERT_TRUE(git(other, QStringLiteral("push -q ") + url(true) + QStringLiteral(" main")));
    // The spy must exist before the pull, or a signal sent during the call would be lost.
    QSignalSpy changed(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange);
    reply = call({{"cmd", "ui.git.pull"}, {"connection", "Repo"}});
    EXPECT_EQ(reply.value("action", ""), "pull") << reply.dump();
    EXPECT_EQ(reply.value("behind", -1), 0);
    EXPECT_EQ(QString::fromStdString(reply.value("head", "")), head());
    EXPECT_EQ(gittest::readFile(repo_ + QStringLiteral("/b.txt")), QByteArray("remote\n"));
    // wait() reports only signals that arrive after it starts; the second condition accepts one
    // already recorded during the call.
    ASSERT_TRUE(changed.wait(10000) || !changed.isEmpty());
    EXPECT_EQ(changed.first().first().toString(), LocalChangeCenter::normalizedDirectory(repo_));
    EXPECT_EQ(auditCommands().mid(before), (QStringList{QStringLiteral("ui.git.fetch"), QStringLiteral("ui.git.push"),
                                                        QStringLiteral("ui.git.pull")}));
}

TEST_F(UIGitRemote, AWrongTokenIsRefusedWithoutShowingASecret) {
    const QString wrong = QStringLiteral("wrong-token-canary");
    GitTabModel* model = tab(QStringLiteral("Repo"), wrong);
    // Matches user:password@ right after the scheme. Excluding slashes keeps a port followed by a
    // later @ in the path from matching.
    const QRegularExpression userInfo(QStringLiteral(R"(://[^/\s]*:[^/\s]*@)"));
    const QString inURL = QStringLiteral("url-secret-canary");
    const QString plain = url();
    const QString withUser =
        QString(plain).replace(QStringLiteral("http://"), QStringLiteral("http://ann:") + inURL + u'@');
    // The third case puts a second secret into the remote URL itself, so an error that quotes the
    // remote would reveal it.
    for (const auto& [cmd, remote] :
         {std::pair{"ui.git.fetch", plain}, std::pair{"ui.git.push", plain}, std::pair{"ui.git.fetch", withUser}}) {
        SCOPED_TRACE(std::string(cmd) + " " + remote.toStdString());
        ASSERT_TRUE(git(repo_, QStringLiteral("remote set-url origin ") + remote));
        const Json reply = call({{"cmd", cmd}, {"connection", "Repo"}});
        const std::string text = error(reply);
        ASSERT_TRUE(model->actionError().has_value());
        EXPECT_EQ(text, model->actionError()->toStdString() + kLoginHint);
        EXPECT_NE(QString::fromStdString(text).indexOf(QLatin1String("auth"), 0, Qt::CaseInsensitive), -1) << text;
        EXPECT_EQ(text.find(wrong.toStdString()), std::string::npos) << text;
        EXPECT_EQ(text.find(inURL.toStdString()), std::string::npos) << text;
        EXPECT_FALSE(QString::fromStdString(text).contains(userInfo)) << text;
        EXPECT_FALSE(model->showCredentials()) << "the credentials sheet stays closed";
        // The flag must be released after a failure too, otherwise the next round would be refused
        // as already running.
        EXPECT_FALSE(model->syncing());
    }
}

TEST_F(UIGitRemote, TheTabsOwnLockAndAReadOnlyConnection) {
    GitTabModel* model = tab(QStringLiteral("Repo"), token());
    const qsizetype before = audits();
    // The person's own push holds the tab's flag.
    GitTabModelTesting(*model).setSyncing(true);
    for (const char* cmd : {"ui.git.push", "ui.git.fetch"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(error(call({{"cmd", cmd}, {"connection", "Repo"}})),
                  "a fetch, pull or push is already running in this tab");
    }
    GitTabModelTesting(*model).setSyncing(false);
    EXPECT_EQ(audits(), before + 2) << "refusals of the remote verbs are recorded";

    tab(QStringLiteral("Locked"), token(), ConnectionAccessMode::readOnly);
    for (const char* cmd : {"ui.git.push", "ui.git.pull"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(error(call({{"cmd", cmd}, {"connection", "Locked"}})),
                  "Locked is read-only: nothing may change data through it. Change Access in the connection editor "
                  "to allow writes.");
    }
    // Fetch changes only remote-tracking refs, as its description says: it runs read-only too.
    const Json reply = call({{"cmd", "ui.git.fetch"}, {"connection", "Locked"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("action", ""), "fetch");
    // Two refusals under the lock, two for the read-only connection and one successful fetch make
    // five.
    EXPECT_EQ(audits(), before + 5);
}

}  // namespace ui_git_remote_test
