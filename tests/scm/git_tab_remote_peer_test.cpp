// A git tab's fetch, pull, push and tag push against the git-http peer (smart HTTP with basic
// authentication, logging the user each request carried), with the token in the keyring peer
// under the connection's upper-case id and the user remembered in the shared settings.

#include "GitActivityRows.h"
#include "GitTestRepo.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/GitTabModelTesting.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"
#include "telemetry/activity/ActivityEvent.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <unistd.h>

namespace git_tab_remote_peer_test {

using namespace gittest;

// Each test gets two repositories: a bare one in its own folder under the peer's served directory,
// and a working one in the temporary folder whose origin is the bare one's password-protected URL.
// Tests store a token with remember() before the model first talks to the remote. They check the
// result from three sides: the model's state, the activity rows and the peer's request log.
class GitTabRemotePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        peer_ = orveltest::requirePeer("git-http");
        KeychainStore::setBackend(nullptr);  // the Secret Service
        ASSERT_TRUE(dir_.isValid());
        // Home and shared container are set through static calls and outlive a test, so TearDown
        // has to clear both. The container is passed as a raw pointer and would dangle once the
        // fixture is destroyed.
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.filePath(QStringLiteral("home")), std::nullopt});
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("git-remote-peer")));
        ASSERT_TRUE(container_);
        ActivityEvent::setSharedContainer(container_.get());

        // A bare repository the server's user owns, holding main, tracked by the local one.
        QByteArray holder = QByteArray::fromStdString(peer_.get("repos")) + "/tab-XXXXXX";
        // mkdtemp writes the chosen name over the six X's in the buffer, so holder is the real
        // path only after this call.
        ASSERT_TRUE(::mkdtemp(holder.data()));
        holder_ = QString::fromUtf8(holder);
        // mkdtemp creates the folder for its owner alone. A server running as another user needs
        // read and enter rights to reach the repository inside.
        ASSERT_TRUE(QFile::setPermissions(holder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString bare = holder_ + QStringLiteral("/r.git");
        ASSERT_TRUE(git(holder_, QStringLiteral("init -q --bare -b main ") + bare));
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
        ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("first")));
        // Origin starts as a plain path, so the first push needs neither server nor token and -u
        // records the upstream. Only the URL is swapped below, which leaves main tracking
        // origin/main.
        ASSERT_TRUE(git(repo_, QStringLiteral("remote add origin ") + bare));
        ASSERT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
        // The bare repository's path relative to the served directory, such as tab-abc123/r.git.
        // It ends both URLs and also picks this test's lines out of the shared request log.
        name_ = QDir(QString::fromStdString(peer_.get("repos"))).relativeFilePath(bare);
        ASSERT_TRUE(git(repo_, QStringLiteral("remote set-url origin ") + url()));
        // Run as root, everything created above belongs to root, and the server's user could not
        // write a push into it. The tree goes to that user after the last direct write to the bare
        // repository.
        if (::geteuid() == 0) {
            bool ok = false;
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {QStringLiteral("-R"), QString::fromStdString(peer_.get("owner")), holder_});
            ok = chown.waitForFinished(60000) && chown.exitCode() == 0;
            ASSERT_TRUE(ok);
        }

        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        ConnectionFields fields;
        fields.path = repo_;
        connection_->setFields(fields);
    }
    // GoogleTest calls this even when an ASSERT ended SetUp early, hence the checks for a missing
    // connection and an empty folder name. The keyring item, the remembered user and the holder
    // folder lie outside dir_ and would stay behind.
    void TearDown() override {
        if (connection_) {
            KeychainStore::deleteItem(connection_->id(), SecretSlot::secret);
            appGroupDefaults().remove(userKey());
        }
        ActivityEvent::setSharedContainer(nullptr);
        GitIdentityTesting::setHome(std::nullopt);
        if (!holder_.isEmpty()) QDir(holder_).removeRecursively();
    }
    QString url(bool withPassword = false) const {
        QString base = QString::fromStdString(peer_.get("url"));
        if (withPassword)
            base.replace(QStringLiteral("http://"),
                         QStringLiteral("http://git:") + QString::fromStdString(peer_.get("password")) + u'@');
        return base + QStringLiteral("/auth/") + name_;
    }
    QString openUrl() const { return QString::fromStdString(peer_.get("url")) + QStringLiteral("/open/") + name_; }
    // Must be the key the model reads, or a remembered user goes unnoticed and the requests carry
    // "git".
    QString userKey() const { return QStringLiteral("gitRemoteUser.") + uuidText(connection_->id()); }
    void remember(const QString& token) {
        ASSERT_TRUE(KeychainStore::save(token, connection_->id(), SecretSlot::secret, SecretScope::synced));
    }
    // What the remote holds under a ref, asked over the open area.
    QString remoteRef(const QString& ref) {
        // ls-remote prints the hash, a tab and the ref, so the first section is the hash. A ref
        // the remote lacks prints nothing and gives an empty string.
        const QString out = gitOut(repo_, {QStringLiteral("ls-remote"), openUrl(), ref});
        return out.section(u'\t', 0, 0);
    }
    // The user names the requests for this repository carried, in order; "" for none.
    QStringList usersSeen() {
        QStringList out;
        // The whole log is read on each call, so callers drop the names they already had. The
        // empty piece after the last line feed parses to an empty object, whose path does not
        // contain name_. Requests without credentials, such as those to the open area, are left
        // out.
        for (const QByteArray& line : readFile(QString::fromStdString(peer_.get("log"))).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.value(QStringLiteral("path")).toString().contains(name_)) continue;
            if (o.value(QStringLiteral("authorization")).toBool())
                out.append(o.value(QStringLiteral("user")).toString());
        }
        return out;
    }
    QStringList activity() const { return activityRows(*container_); }
    std::unique_ptr<GitTabModel> open() {
        auto model = std::make_unique<GitTabModel>(connection_.get());
        EXPECT_TRUE(finished(model->openIfNeeded()));
        return model;
    }

    orveltest::Peer peer_;
    QTemporaryDir dir_;
    QString holder_;
    QString repo_;
    QString name_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<ModelContainer> container_;
};

TEST_F(GitTabRemotePeer, AWrongTokenAsksForCredentialsOnlyWhenOffered) {
    remember(QStringLiteral("wrong-token"));
    auto model = open();
    int loads = 0;
    // Connected after open(), so the load done on opening is not counted and any count would come
    // from a failed fetch.
    QObject::connect(model.get(), &GitTabModel::loadingChanged, [&] { ++loads; });
    for (bool offer : {true, false}) {
        SCOPED_TRACE(offer);
        // The first round leaves the request for credentials showing. Without this reset the
        // second round, which expects none, would see the old one.
        model->dismissCredentials();
        ASSERT_TRUE(finished(model->fetch(offer)));
        ASSERT_TRUE(model->actionError().has_value());
        EXPECT_TRUE(model->actionError()->contains(QStringLiteral("authenticate")))
            << model->actionError()->toStdString();
        EXPECT_FALSE(model->actionError()->contains(QStringLiteral("wrong-token")));
        EXPECT_EQ(model->showCredentials(), offer);
        EXPECT_FALSE(model->syncing());
        EXPECT_EQ(loads, 0);
        // The last field of a row is the outcome: 0 here, 1 for the successful actions in the next
        // test. A failed fetch is logged too.
        EXPECT_EQ(activity().last(), QStringLiteral("Fetched|main|0"));
    }
    // The rejected token is not filled into the credentials field.
    EXPECT_EQ(model->credToken(), QString());

    // A tag push fails the same way and asks for credentials.
    ASSERT_TRUE(git(repo_, QStringLiteral("tag v1")));
    model->dismissCredentials();
    ASSERT_TRUE(finished(model->tags().pushTags()));
    EXPECT_TRUE(model->showCredentials());
    EXPECT_FALSE(model->syncing());
    // The question goes over the open area, so the wrong token cannot be the reason for the empty
    // answer.
    EXPECT_EQ(remoteRef(QStringLiteral("refs/tags/v1")), QString());
}

// One model runs fetch, push, pull and tag push in turn. Each step relies on the state the step
// before left, so they cannot be reordered.
TEST_F(GitTabRemotePeer, TheRightTokenFetchesPushesAndPulls) {
    const QString token = QString::fromStdString(peer_.get("password"));
    remember(token);
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "local\n"));
    ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("local")));
    auto model = open();
    // The second commit was made before opening and origin/main still holds the first, so main is
    // one ahead.
    EXPECT_EQ(model->ahead(), 1);

    // No user remembered: the core signs in as "git".
    ASSERT_TRUE(finished(model->fetch(true)));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(activity().last(), QStringLiteral("Fetched|main|1"));
    QStringList users = usersSeen();
    ASSERT_FALSE(users.isEmpty());
    // One fetch may send several requests. Comparing sets ignores their number but still fails if
    // a single one carried another name.
    EXPECT_EQ(QSet<QString>(users.begin(), users.end()), QSet<QString>{QStringLiteral("git")});

    // A remembered user; syncing stays up until the reload after the push has ended.
    ASSERT_TRUE(appGroupDefaults().setString(userKey(), QStringLiteral("ann")));
    QStringList order;
    QObject::connect(model.get(), &GitTabModel::syncingChanged,
                     [&] { order.append(model->syncing() ? QStringLiteral("sync") : QStringLiteral("synced")); });
    QObject::connect(model.get(), &GitTabModel::loadingChanged,
                     [&] { order.append(model->loading() ? QStringLiteral("load") : QStringLiteral("loaded")); });
    // The first argument chooses the direction: true pushes here, false pulls further down.
    ASSERT_TRUE(finished(model->pullOrPush(true, true)));
    EXPECT_EQ(order, (QStringList{QStringLiteral("sync"), QStringLiteral("load"), QStringLiteral("loaded"),
                                  QStringLiteral("synced")}));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(activity().last(), QStringLiteral("Pushed|main|1"));
    EXPECT_EQ(model->ahead(), 0);
    EXPECT_EQ(remoteRef(QStringLiteral("refs/heads/main")),
              gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("main")}).trimmed());
    // Skips the names the fetch left in the log: had it left two, mid(2) would start at the push's
    // first.
    users = usersSeen().mid(users.size());
    ASSERT_FALSE(users.isEmpty());
    EXPECT_EQ(QSet<QString>(users.begin(), users.end()), QSet<QString>{QStringLiteral("ann")});

    // A commit pushed from elsewhere: pull brings it and reads history anew.
    const QString other = dir_.filePath(QStringLiteral("other"));
    ASSERT_TRUE(git(dir_.path(), QStringLiteral("clone -q ") + openUrl() + u' ' + other));
    ASSERT_TRUE(writeFile(other + QStringLiteral("/b.txt"), "remote\n"));
    ASSERT_TRUE(gittest::commitAll(other, QStringLiteral("remote")));
    // The clone's origin is the open URL, so the push names the protected one outright, with the
    // password in it.
    ASSERT_TRUE(git(other, QStringLiteral("push -q ") + url(true) + QStringLiteral(" main")));
    int emptied = 0;
    // Counts only the signals sent while the list is empty. Exactly one means the history was
    // cleared once and then filled again.
    QObject::connect(model.get(), &GitTabModel::commitsChanged, [&] { emptied += model->commits().isEmpty() ? 1 : 0; });
    ASSERT_TRUE(finished(model->pullOrPush(false, true)));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(activity().last(), QStringLiteral("Pulled|main|1"));
    EXPECT_EQ(emptied, 1);
    ASSERT_FALSE(model->commits().isEmpty());
    EXPECT_EQ(model->commits().first().subject, QStringLiteral("remote"));
    EXPECT_EQ(model->behind(), 0);
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/b.txt")), QByteArray("remote\n"));

    // Tags go out without the list being read again.
    ASSERT_TRUE(git(repo_, QStringLiteral("tag v1")));
    int reads = 0;
    QObject::connect(&model->tags(), &GitTags::tagsChanged, [&] { ++reads; });
    ASSERT_TRUE(finished(model->tags().pushTags()));
    // The middle field, the branch in the other rows, is empty for a tag push.
    EXPECT_EQ(activity().last(), QStringLiteral("Pushed tags||1"));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(remoteRef(QStringLiteral("refs/tags/v1")),
              gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("v1")}).trimmed());
}

}  // namespace git_tab_remote_peer_test
