// The ui.svn.* verbs on working copies of served repositories, over svn:// (the svnserve peer)
// and over http:// (the svn-dav peer), the passwords in the keyring peer: a commit without names
// and an update that meets a change committed meanwhile from a second working copy.
#include "ui_git_tools.h"

#include "library/records/Credential.h"
#include "scm/SVNEngine.h"
#include "scm/SVNTabModel.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <QFile>
#include <QUuid>

namespace ui_svn_peers_test {

namespace {

using namespace uigittest;

// Each test talks to real servers, so whatever it leaves on them or in the keyring lies outside
// the temporary folder: passwords are deleted in TearDown, and repository folders get names that
// cannot clash.
class UISvnPeers : public GitVerbsFixture {
protected:
    // Runs once, before the first fixture of the suite is built, so the keyring is already chosen
    // when SetUp switches the keychain to it.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        GitVerbsFixture::SetUp();
        // Placed after the base set-up so that this backend is the one in force during the test.
        KeychainStore::setBackend(nullptr);  // the Secret Service
        // Symbolic links in the temporary path are resolved once here, so that paths built from it
        // compare equal to resolved ones.
        base_ = QDir(dir_.path()).canonicalPath();
    }
    void TearDown() override {
        // The ids are read from the library's records, so this comes before the base class takes
        // its own state down.
        for (Credential* c : credentials_) KeychainStore::deleteItem(c->id(), SecretSlot::secret);
        GitVerbsFixture::TearDown();
    }
    // A new folder on the peer's server, its password saved for a credential of the library.
    void serve(const char* peerName) {
        // The assertions below leave only this function, which is why the test checks
        // HasFatalFailure after calling it. A second call replaces the login, engine and URL of
        // the peer served before.
        const auto peer = orveltest::requirePeer(peerName);
        for (const char* key : {"url", "user", "password"}) env_[key] = QString::fromStdString(peer.get(key));
        credential_ =
            new Credential(QStringLiteral("login"), CredentialType::usernamePassword, env_["user"], QString(), 0);
        context_->insert(credential_);
        credentials_.append(credential_);
        ASSERT_TRUE(
            KeychainStore::save(env_["password"], credential_->id(), SecretSlot::secret, SecretScope::thisDevice));
        const std::optional<QString> tool = SVNEngine::findTool();
        ASSERT_TRUE(tool);
        // This engine serves as a template: it carries the tool and login, and is rooted in a
        // plain folder because mkdir and checkout are given URLs. copy() derives the engines for
        // working copies from it.
        svn_.tool = *tool;
        svn_.root = base_;
        svn_.username = env_["user"];
        svn_.password = env_["password"];
        // A new UUID for each call keeps repeated runs apart on a server that keeps its
        // repository.
        url_ = env_["url"] + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Making a folder by URL commits straight away, hence the message; it also proves early
        // that the login can write.
        const auto made =
            svn_.run({QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("folder")}, {url_}, true);
        ASSERT_EQ(made.status, 0) << made.stderr.toStdString();
    }
    void checkAndUpdate(const QString& name);
    SVNEngine copy(const QString& folder) {
        // A checkout that fails is recorded without stopping, since ASSERT cannot be used in a
        // function that returns a value.
        const auto out = svn_.run({QStringLiteral("checkout")}, {url_, base_ + u'/' + folder}, true);
        EXPECT_EQ(out.status, 0) << out.stderr.toStdString();
        SVNEngine e = svn_;
        e.root = base_ + u'/' + folder;
        return e;
    }
    void write(const QString& folder, const QString& name, const QByteArray& text) {
        QFile f(base_ + u'/' + folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QString base_;
    QMap<QString, QString> env_;
    QString url_;
    SVNEngine svn_;
    Credential* credential_ = nullptr;
    QList<Credential*> credentials_;
};

}  // namespace

TEST_F(UISvnPeers, CommitAndUpdateThroughTheTab) {
    for (const char* peer : {"svnserve", "svn-dav"}) {
        SCOPED_TRACE(peer);
        serve(peer);
        // Without this the test would go on with a half-prepared peer.
        if (HasFatalFailure()) return;
        checkAndUpdate(QString::fromLatin1(peer));
        if (HasFatalFailure()) return;
    }
    const QStringList commands = auditCommands();
    // Two peers with two commits each, one that succeeds and one refused for the conflict, make
    // four; one update for each peer makes two. Commits made directly through the engines are not
    // verbs and do not count.
    EXPECT_EQ(commands.count(QStringLiteral("ui.svn.commit")), 4);
    EXPECT_EQ(commands.count(QStringLiteral("ui.svn.update")), 2);
}

// Over the connection named after the peer, in folders named after it.
void UISvnPeers::checkAndUpdate(const QString& name) {
    const QString wc = name + QStringLiteral("-wc");
    const QString other = name + QStringLiteral("-other");
    SVNEngine mine = copy(wc);
    write(wc, QStringLiteral("a.c"), "one\n");
    ASSERT_EQ(mine.run({QStringLiteral("add"), QStringLiteral("-q")}, {QStringLiteral("a.c")}).status, 0);
    ASSERT_TRUE(mine.commit(QStringLiteral("start"), {QStringLiteral("a.c")}).ok());
    // A commit moves just the committed file to the new revision; the update brings the folder to
    // it as well.
    ASSERT_TRUE(mine.update().ok());
    // Checked out after the first commit, so this copy already has a.c to change.
    SVNEngine theirs = copy(other);

    auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::svnWorkingCopy, false, QString(),
                             nullptr, credential_);
    ConnectionFields fields;
    fields.path = base_ + u'/' + wc;
    c->setFields(fields);
    context_->insert(c);
    ASSERT_FALSE(context_->save());
    // The setter takes the whole list, so the tab of the peer handled earlier is kept by appending
    // to it.
    QList<Connection*> open = ui_->openConnections();
    open.append(c);
    ui_->setOpenConnections(open);

    write(wc, QStringLiteral("a.c"), "two\n");
    Json reply = call({{"cmd", "ui.svn.commit"}, {"connection", name.toStdString()}, {"message", "second"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["committed"], Json::array({"a.c"}));
    // The number depends on what the repository already holds, so later checks are relative to it.
    const int64_t committed = reply.value("committedRevision", int64_t(0));
    EXPECT_GT(committed, 0);
    EXPECT_EQ(reply["entries"], Json::array());
    auto* model = qobject_cast<SVNTabModel*>(ui_->svnModel(*c));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->report());
    EXPECT_EQ(model->report()->title, QStringLiteral("Committed revision ") + QString::number(committed));

    // The other copy changes the same line first.
    ASSERT_TRUE(theirs.update().ok());
    write(other, QStringLiteral("a.c"), "theirs\n");
    ASSERT_TRUE(theirs.commit(QStringLiteral("theirs"), {QStringLiteral("a.c")}).ok());
    // Edited on top of "two" while the repository now has "theirs" on that line, so the update
    // cannot merge the two.
    write(wc, QStringLiteral("a.c"), "mine\n");
    reply = call({{"cmd", "ui.svn.update"}, {"connection", name.toStdString()}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("conflicts", false), true);
    EXPECT_EQ(reply["conflicted"], Json::array({"a.c"}));
    EXPECT_EQ(reply.value("updatedTo", int64_t(0)), committed + 1);
    EXPECT_EQ(reply.value("revision", int64_t(0)), committed + 1);
    // Refused by the verb before svn is asked to commit, and still recorded, which the count in
    // the test relies on.
    EXPECT_EQ(
        error(call({{"cmd", "ui.svn.commit"}, {"connection", name.toStdString()}, {"message", "m"}, {"path", "a.c"}})),
        "a.c is in conflict; resolve it first (ui.svn.resolve)");
}

}  // namespace ui_svn_peers_test
