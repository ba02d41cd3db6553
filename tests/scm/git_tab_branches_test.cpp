// A git tab's branch and remote operations on repositories made with the git CLI and a bare
// file:// origin, with the real core or one that scripts an answer.

#include "GitActivityRows.h"
#include "GitTestRepo.h"

#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/GitTabModelTesting.h"

#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "qx.h"
#include "telemetry/activity/ActivityEvent.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <mutex>

namespace git_tab_branches_test {

using namespace gittest;

std::atomic<int> statusCalls{0};
std::atomic<int> checkoutCalls{0};
std::mutex argsMutex;
QStringList syncArgs;  // remote, user, token of the last scripted remote call
const char* scriptedReply = nullptr;
std::atomic<bool> slowSync{false};
std::atomic<int> syncCalls{0};

char* countedStatus(const char* repo) {
    ++statusCalls;
    return QXGitStatus(repo);
}
char* countedCheckout(const char* repo, const char* branch) {
    ++checkoutCalls;
    return QXGitCheckout(repo, branch);
}
char* scriptedPushTags(const char*, const char*, const char*, const char*) {
    return ::strdup(R"({"ok":false,"error":"Authentication failed for origin"})");
}
char* scriptedDelete(const char*, const char* name, int) {
    return ::strdup((std::string(R"({"ok":false,"error":"branch \")") + name + R"(\" is not fully merged"})").c_str());
}
char* scriptedSync(const char*, const char* remote, const char* user, const char* password) {
    {
        std::lock_guard hold(argsMutex);
        syncArgs = {QString::fromUtf8(remote), QString::fromUtf8(user), QString::fromUtf8(password)};
    }
    ++syncCalls;
    if (slowSync) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return ::strdup(scriptedReply);
}
const GitCoreApi& countingCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = countedStatus;
        a.checkout = countedCheckout;
        return a;
    }();
    return api;
}
const GitCoreApi& scriptedCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = countedStatus;
        a.branchDelete = scriptedDelete;
        a.fetch = scriptedSync;
        a.pull = scriptedSync;
        a.push = scriptedSync;
        a.pushTags = scriptedPushTags;
        return a;
    }();
    return api;
}

class GitTabBranches : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.filePath(QStringLiteral("home")), std::nullopt});
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("git-branches")));
        ASSERT_TRUE(container_);
        ActivityEvent::setSharedContainer(container_.get());
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
        commitAll(QStringLiteral("first"));
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        setPath(repo_);
    }
    void TearDown() override {
        ActivityEvent::setSharedContainer(nullptr);
        GitIdentityTesting::setHome(std::nullopt);
    }
    void setPath(const QString& path) {
        ConnectionFields fields;
        fields.path = path;
        connection_->setFields(fields);
    }
    void commitAll(const QString& message, const QString& folder = QString()) {
        const QString where = folder.isEmpty() ? repo_ : folder;
        ASSERT_TRUE(git(where, QStringLiteral("add -A")));
        bool ok = false;
        gitOut(where,
               {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                message},
               &ok);
        ASSERT_TRUE(ok);
    }
    std::unique_ptr<GitTabModel> open(const GitCoreApi& api = countingCore()) {
        auto model = std::make_unique<GitTabModel>(connection_.get(), api);
        EXPECT_TRUE(finished(model->openIfNeeded()));
        return model;
    }
    QString current() { return gitOut(repo_, {QStringLiteral("branch"), QStringLiteral("--show-current")}).trimmed(); }
    QStringList branches() {
        return gitOut(repo_, {QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")})
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // The activity rows so far, oldest first, as "action|detail|ok".
    QStringList activity() const { return activityRows(*container_); }
    // A bare origin holding main, tracked by the repository.
    QString addOrigin() {
        const QString bare = dir_.filePath(QStringLiteral("origin.git"));
        EXPECT_TRUE(git(dir_.path(), QStringLiteral("init -q --bare ") + bare));
        EXPECT_TRUE(git(repo_, QStringLiteral("remote add origin file://") + bare));
        EXPECT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
        return bare;
    }

    QTemporaryDir dir_;
    QString repo_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<ModelContainer> container_;
};

TEST_F(GitTabBranches, CreateSwitchMergeAndDelete) {
    auto model = open();
    ASSERT_TRUE(finished(model->createBranch(QStringLiteral("  feature/x\t "))));
    EXPECT_EQ(current(), QStringLiteral("feature/x"));
    EXPECT_EQ(model->branch(), QStringLiteral("feature/x"));
    EXPECT_EQ(model->commits().size(), 1);
    EXPECT_EQ(activity(), QStringList{QStringLiteral("Created branch|feature/x|1")});

    // Blanks only: nothing, and the message stays.
    GitTabModelTesting(*model).setActionError(QStringLiteral("before"));
    ASSERT_TRUE(finished(model->createBranch(QStringLiteral(" \t "))));
    EXPECT_EQ(model->actionError(), QStringLiteral("before"));

    // The current branch: no call, no row, the selection kept.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "changed\n"));
    ASSERT_TRUE(finished(model->reload()));
    EXPECT_EQ(model->selection(), QStringLiteral("a.txt"));
    checkoutCalls = 0;
    ASSERT_TRUE(finished(model->checkout(QStringLiteral("feature/x"))));
    EXPECT_EQ(checkoutCalls, 0);
    EXPECT_EQ(model->selection(), QStringLiteral("a.txt"));

    // Refused for the changed file: the core's words, a failed row, history and selection read anew.
    QStringList selections;
    QObject::connect(model.get(), &GitTabModel::selectionChanged,
                     [&] { selections.append(model->selection().value_or(QStringLiteral("none"))); });
    statusCalls = 0;
    ASSERT_TRUE(finished(model->checkout(QStringLiteral("main"))));
    ASSERT_TRUE(model->actionError().has_value());
    EXPECT_TRUE(model->actionError()->startsWith(QStringLiteral("the working tree has uncommitted changes;")))
        << model->actionError()->toStdString();
    EXPECT_EQ(activity().last(), QStringLiteral("Switched branch|main|0"));
    EXPECT_EQ(selections, (QStringList{QStringLiteral("none"), QStringLiteral("a.txt")}));
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(model->commits().size(), 1);

    // Feature one commit ahead, merged into main while on main.
    commitAll(QStringLiteral("on feature"));
    ASSERT_TRUE(finished(model->checkout(QStringLiteral("main"))));
    EXPECT_EQ(current(), QStringLiteral("main"));
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/a.txt")), QByteArray("one\n"));
    ASSERT_TRUE(finished(model->mergeFastForward(QStringLiteral("feature/x"))));
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/a.txt")), QByteArray("changed\n"));
    EXPECT_EQ(activity().last(), QStringLiteral("Merged|feature/x into main|1"));
    EXPECT_EQ(model->commits().size(), 2);

    // An unmerged branch: the first delete asks for a forced one, which removes it.
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b topic")));
    commitAll(QStringLiteral("on topic"));
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
    ASSERT_TRUE(finished(model->reload()));
    const qsizetype rowsBefore = activity().size();
    ASSERT_TRUE(finished(model->requestDeleteBranch(QStringLiteral("topic"), false)));
    EXPECT_EQ(model->confirmForceDeleteBranch(), QStringLiteral("topic"));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(activity().size(), rowsBefore + 1);
    EXPECT_EQ(activity().last(), QStringLiteral("Deleted branch|topic|0"));
    EXPECT_TRUE(branches().contains(QStringLiteral("topic")));
    QFuture<GitEngine::ActionResult> forced = model->deleteBranch(QStringLiteral("topic"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forced.isFinished(); }, 60000));
    EXPECT_TRUE(forced.result().ok);
    EXPECT_FALSE(branches().contains(QStringLiteral("topic")));
    EXPECT_EQ(activity().last(), QStringLiteral("Deleted branch|topic|1"));
    EXPECT_EQ(activity().size(), rowsBefore + 2);
    EXPECT_FALSE(model->branchNames().contains(QStringLiteral("topic")));
}

TEST_F(GitTabBranches, AForcedDeleteRefusedAndNoFolder) {
    ASSERT_TRUE(git(repo_, QStringLiteral("branch topic")));
    auto model = open(scriptedCore());
    ASSERT_TRUE(finished(model->requestDeleteBranch(QStringLiteral("topic"), true)));
    EXPECT_EQ(model->actionError(), QStringLiteral("branch \"topic\" is not fully merged"));
    EXPECT_EQ(model->confirmForceDeleteBranch(), std::nullopt);

    setPath(QString());
    const qsizetype rows = activity().size();
    QFuture<GitEngine::ActionResult> none = model->deleteBranch(QStringLiteral("topic"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return none.isFinished(); }, 60000));
    EXPECT_EQ(none.result(), (GitEngine::ActionResult{false, std::nullopt, QStringLiteral("not a repository")}));
    EXPECT_EQ(activity().size(), rows);
}

TEST_F(GitTabBranches, PushPullAndFetchAgainstAFileOrigin) {
    const QString bare = addOrigin();
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "local\n"));
    commitAll(QStringLiteral("local"));
    auto model = open();
    EXPECT_EQ(model->ahead(), 1);

    // Push: syncing stays up until the reload that follows has ended.
    QStringList order;
    QObject::connect(model.get(), &GitTabModel::syncingChanged,
                     [&] { order.append(model->syncing() ? QStringLiteral("sync") : QStringLiteral("synced")); });
    QObject::connect(model.get(), &GitTabModel::loadingChanged,
                     [&] { order.append(model->loading() ? QStringLiteral("load") : QStringLiteral("loaded")); });
    ASSERT_TRUE(finished(model->pullOrPush(true, true)));
    EXPECT_EQ(order, (QStringList{QStringLiteral("sync"), QStringLiteral("load"), QStringLiteral("loaded"),
                                  QStringLiteral("synced")}));
    EXPECT_EQ(model->ahead(), 0);
    EXPECT_EQ(activity().last(), QStringLiteral("Pushed|main|1"));
    EXPECT_EQ(gitOut(bare, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s"),
                            QStringLiteral("main")}),
              QStringLiteral("local\n"));

    // A commit made elsewhere: fetch sees it, pull brings it and history is read again.
    const QString other = dir_.filePath(QStringLiteral("other"));
    ASSERT_TRUE(git(dir_.path(), QStringLiteral("clone -q -b main file://") + bare + QStringLiteral(" ") + other));
    ASSERT_TRUE(writeFile(other + QStringLiteral("/b.txt"), "remote\n"));
    commitAll(QStringLiteral("remote"), other);
    ASSERT_TRUE(git(other, QStringLiteral("push -q origin main")));
    ASSERT_TRUE(finished(model->fetch(true)));
    EXPECT_EQ(activity().last(), QStringLiteral("Fetched|main|1"));
    EXPECT_EQ(model->behind(), 1);
    ASSERT_TRUE(finished(model->pullOrPush(false, true)));
    EXPECT_EQ(activity().last(), QStringLiteral("Pulled|main|1"));
    EXPECT_EQ(model->behind(), 0);
    EXPECT_EQ(model->commits().first().subject, QStringLiteral("remote"));
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/b.txt")), QByteArray("remote\n"));
    EXPECT_FALSE(model->syncing());
}

TEST_F(GitTabBranches, RemoteFailuresAndTheCredentialsSheet) {
    addOrigin();
    auto model = open(scriptedCore());
    const struct {
        const char* reply;
        bool push;
        bool offer;
        const char* error;
        bool credentials;
    } cases[] = {
        {R"({"ok":false,"error":"remote: Authentication required"})", false, true, "remote: Authentication required",
         true},
        {R"({"ok":false,"error":"remote: Authentication required"})", false, false, "remote: Authentication required",
         false},
        {R"({"ok":false})", true, true, "Push failed", false},
        {R"({"ok":false,"error":"refusing to send a password over http"})", true, true,
         "refusing to send a password over http", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        model->dismissCredentials();
        scriptedReply = c.reply;
        statusCalls = 0;
        ASSERT_TRUE(finished(c.push ? model->pullOrPush(true, c.offer) : model->fetch(c.offer)));
        EXPECT_EQ(model->actionError(), QString::fromUtf8(c.error));
        EXPECT_EQ(model->showCredentials(), c.credentials);
        EXPECT_FALSE(model->syncing());
        EXPECT_EQ(statusCalls, 0);
        EXPECT_EQ(activity().last(),
                  QStringLiteral("%1|main|0").arg(c.push ? QStringLiteral("Pushed") : QStringLiteral("Fetched")));
    }
    {
        // Nothing remembered: empty user and token, the remote "origin".
        std::lock_guard hold(argsMutex);
        EXPECT_EQ(syncArgs, (QStringList{QStringLiteral("origin"), QString(), QString()}));
    }

    // A push still running when the tab closes: nothing reaches the gone model, the row is kept.
    scriptedReply = R"({"ok":true})";
    slowSync = true;
    syncCalls = 0;
    const QFuture<void> push = model->pullOrPush(true, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return syncCalls == 1; }, 60000));
    model.reset();
    EXPECT_TRUE(finished(push));
    slowSync = false;
    EXPECT_EQ(activity().last(), QStringLiteral("Pushed|main|1"));
}

TEST_F(GitTabBranches, ReadOnlyConnectionsOnlyFetch) {
    addOrigin();
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "local\n"));
    commitAll(QStringLiteral("local"));
    ASSERT_TRUE(git(repo_, QStringLiteral("branch other")));
    connection_->setAccessModeRaw(QStringLiteral("readOnly"));
    auto model = open();
    const QString refused =
        QStringLiteral("Repo is read-only. Change Access in the connection editor to allow writes.");
    const std::function<QFuture<void>()> writes[] = {
        [&] { return model->pullOrPush(true, true); },
        [&] { return model->pullOrPush(false, true); },
        [&] { return model->checkout(QStringLiteral("other")); },
        [&] { return model->createBranch(QStringLiteral("new")); },
        [&] { return model->mergeFastForward(QStringLiteral("other")); },
        [&] { return model->requestDeleteBranch(QStringLiteral("other"), true); },
    };
    for (const auto& write : writes) {
        model->dismissActionError();
        ASSERT_TRUE(finished(write()));
        EXPECT_EQ(model->actionError(), refused);
        EXPECT_FALSE(model->syncing());
    }
    EXPECT_EQ(current(), QStringLiteral("main"));
    EXPECT_EQ(branches(), (QStringList{QStringLiteral("main"), QStringLiteral("other")}));
    EXPECT_EQ(model->ahead(), 1);
    EXPECT_EQ(activity(), QStringList());
    ASSERT_TRUE(finished(model->fetch(true)));
    EXPECT_EQ(activity(), QStringList{QStringLiteral("Fetched|main|1")});
}

TEST_F(GitTabBranches, TagsMadePushedAndDeleted) {
    const QString bare = addOrigin();
    const QString first = gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();
    commitAll(QStringLiteral("second"));
    auto model = open();
    GitTags& tags = model->tags();

    ASSERT_TRUE(finished(tags.openTags(first)));
    EXPECT_TRUE(tags.showTags());
    EXPECT_EQ(tags.tagCommit(), first);
    EXPECT_EQ(tags.newTagName(), QString());
    EXPECT_TRUE(tags.tags().isEmpty());

    // A lightweight tag at the chosen commit; the form empties, so the next goes to HEAD.
    tags.setNewTagName(QStringLiteral("  v1\t"));
    tags.setNewTagMessage(QStringLiteral(" \n "));
    ASSERT_TRUE(finished(tags.createTag(QStringLiteral("T"), QStringLiteral("t@example.org"))));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("cat-file"), QStringLiteral("-t"), QStringLiteral("v1")}),
              QStringLiteral("commit\n"));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("v1")}).trimmed(), first);
    EXPECT_EQ(activity().last(), QStringLiteral("Created tag|v1|1"));
    EXPECT_EQ(tags.newTagName(), QString());
    EXPECT_EQ(tags.newTagMessage(), QString());
    EXPECT_EQ(tags.tagCommit(), std::nullopt);
    ASSERT_EQ(tags.tags().size(), 1);
    EXPECT_EQ(tags.tags().first().name, QStringLiteral("v1"));

    // Again: the typed name stays, the core's words and a failed row.
    tags.setNewTagName(QStringLiteral("v1"));
    ASSERT_TRUE(finished(tags.createTag(QStringLiteral("T"), QStringLiteral("t@example.org"))));
    EXPECT_EQ(model->actionError(), QStringLiteral("tag \"v1\" already exists"));
    EXPECT_EQ(tags.newTagName(), QStringLiteral("v1"));
    EXPECT_EQ(activity().last(), QStringLiteral("Created tag|v1|0"));

    // Pushed without reading the list again, then deleted locally.
    int reads = 0;
    QObject::connect(&tags, &GitTags::tagsChanged, [&] { ++reads; });
    ASSERT_TRUE(finished(tags.pushTags()));
    EXPECT_EQ(activity().last(), QStringLiteral("Pushed tags||1"));
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(model->syncing());
    EXPECT_EQ(gitOut(bare, {QStringLiteral("tag")}), QStringLiteral("v1\n"));
    ASSERT_TRUE(finished(tags.deleteTag(QStringLiteral("v1"))));
    EXPECT_EQ(activity().last(), QStringLiteral("Deleted tag|v1|1"));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("tag")}), QString());
    EXPECT_TRUE(tags.tags().isEmpty());

    // An authentication failure asks for credentials.
    auto scripted = open(scriptedCore());
    ASSERT_TRUE(finished(scripted->tags().pushTags()));
    EXPECT_EQ(scripted->actionError(), QStringLiteral("Authentication failed for origin"));
    EXPECT_TRUE(scripted->showCredentials());
    EXPECT_FALSE(scripted->syncing());

    // Read-only: no tag is made, deleted or pushed.
    connection_->setAccessModeRaw(QStringLiteral("readOnly"));
    const qsizetype rows = activity().size();
    tags.setNewTagName(QStringLiteral("v2"));
    ASSERT_TRUE(finished(tags.createTag(QStringLiteral("T"), QStringLiteral("t@example.org"))));
    ASSERT_TRUE(finished(tags.pushTags()));
    EXPECT_EQ(model->actionError(),
              QStringLiteral("Repo is read-only. Change Access in the connection editor to allow writes."));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("tag")}), QString());
    EXPECT_EQ(activity().size(), rows);
}

}  // namespace git_tab_branches_test
