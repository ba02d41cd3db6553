#include "GitActivityRows.h"
#include "GitTestRepo.h"

#include "scm/GitTabModel.h"
#include "scm/GitTabModelTesting.h"
#include "scm/GitWholeFileDiff.h"

#include "scm/GitIdentityTesting.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"
#include "qx.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>

namespace git_tab_model_test {

using namespace gittest;

std::atomic<int> statusCalls{0};
char* countedStatus(const char* repo) {
    ++statusCalls;
    return QXGitStatus(repo);
}
const GitCoreApi& countingCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = countedStatus;
        return a;
    }();
    return api;
}

// The real core with every read an opening makes counted.
std::atomic<int> coreCalls{0};
const GitCoreApi& everyCallCounted() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = [](const char* repo) { return ++coreCalls, QXGitStatus(repo); };
        a.branches = [](const char* repo) { return ++coreCalls, QXGitBranches(repo); };
        a.aheadBehind = [](const char* repo) { return ++coreCalls, QXGitAheadBehind(repo); };
        a.log = [](const char* repo, int count) { return ++coreCalls, QXGitLog(repo, count); };
        a.diff = [](const char* repo, const char* file) { return ++coreCalls, QXGitDiff(repo, file); };
        return a;
    }();
    return api;
}

// The real core, slow for one file's diff and, when asked, for the status.
std::atomic<bool> slowStatus{false};
char* slowDiff(const char* repo, const char* file) {
    if (std::strcmp(file, "a.txt") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return QXGitDiff(repo, file);
}
char* maybeSlowStatus(const char* repo) {
    if (slowStatus) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return QXGitStatus(repo);
}
const GitCoreApi& slowCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.diff = slowDiff;
        a.status = maybeSlowStatus;
        return a;
    }();
    return api;
}

// The real core whose next status answer, once asked for, is held back with what it read then.
std::atomic<bool> holdNextStatus{false};
std::atomic<bool> heldStatusRead{false};
char* staleStatus(const char* repo) {
    const bool hold = holdNextStatus.exchange(false);
    char* reply = QXGitStatus(repo);
    if (hold) {
        heldStatusRead = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    return reply;
}
const GitCoreApi& staleCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = staleStatus;
        return a;
    }();
    return api;
}

// The real core with scripted answers for staging, a counted status and head message, and an
// amend that answers something unreadable.
std::atomic<int> headMessageCalls{0};
char* scriptedStage(const char* repo, const char* file) {
    if (std::strcmp(file, "fails.txt") == 0) return ::strdup(R"({"ok":false,"error":"cannot stage"})");
    if (std::strcmp(file, "garbled.txt") == 0) return ::strdup("not json");
    return QXGitStage(repo, file);
}
char* countedHeadMessage(const char* repo) {
    ++headMessageCalls;
    return QXGitHeadMessage(repo);
}
char* garbledAmend(const char*, const char*, const char*, const char*) { return ::strdup("not json"); }
const GitCoreApi& scriptedCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.stage = scriptedStage;
        a.status = countedStatus;
        a.headMessage = countedHeadMessage;
        a.commitAmend = garbledAmend;
        return a;
    }();
    return api;
}

// The repository folder the core was first asked about, and a commit that takes its time.
std::mutex seenMutex;
QString seenRepository;
std::atomic<bool> slowCommit{false};
char* recordedBranches(const char* repo) {
    {
        std::lock_guard hold(seenMutex);
        if (seenRepository.isEmpty()) seenRepository = QString::fromUtf8(repo);
    }
    return QXGitBranches(repo);
}
char* maybeSlowCommit(const char* repo, const char* message, const char* name, const char* email) {
    if (slowCommit) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return QXGitCommit(repo, message, name, email);
}
const GitCoreApi& recordingCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.branches = recordedBranches;
        a.status = maybeSlowStatus;
        a.commit = maybeSlowCommit;
        return a;
    }();
    return api;
}

// An active analytics seam that keeps what it was sent.
class GitRecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard hold(mutex);
        events.append({name, parameters});
    }
    QList<QPair<QString, AnalyticsParameters>> sent() {
        std::lock_guard hold(mutex);
        return events;
    }
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

bool listed(const QList<GitEngine::StatusEntry>& entries, const QString& path) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
}

class GitTabModelRepo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The identity search reads this test's home, never the person's git configuration.
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.filePath(QStringLiteral("home")), std::nullopt});
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("git-tab")));
        ASSERT_TRUE(container_);
        ActivityEvent::setSharedContainer(container_.get());
        AnalyticsSeam::install(seam_);
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        setPath(repo_);
    }
    void setPath(const QString& path) {
        ConnectionFields fields;
        fields.path = path;
        connection_->setFields(fields);
    }
    void commitAll(const QString& message) {
        ASSERT_TRUE(git(repo_, QStringLiteral("add -A")));
        bool ok = false;
        gitOut(repo_,
               {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                message},
               &ok);
        ASSERT_TRUE(ok);
    }
    std::unique_ptr<GitTabModel> open() {
        auto model = std::make_unique<GitTabModel>(connection_.get(), countingCore());
        EXPECT_TRUE(finished(model->openIfNeeded()));
        return model;
    }
    QString staged() {
        return gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")});
    }
    void TearDown() override {
        AnalyticsSeam::install(nullptr);
        ActivityEvent::setSharedContainer(nullptr);
        GitIdentityTesting::setHome(std::nullopt);
        for (const char* key : {"gitAuthorName", "gitAuthorEmail"}) appGroupDefaults().remove(QString::fromLatin1(key));
    }
    // The activity rows so far, oldest first, as "action|detail|ok|reason".
    QStringList activity() const {
        for (const ActivityEvent* r : container_->mainContext()->fetch<ActivityEvent>()) {
            EXPECT_EQ(r->category(), ActivityCategory::git);
            EXPECT_EQ(r->connectionName(), QStringLiteral("Repo"));
        }
        return activityRows(*container_, true);
    }

    QTemporaryDir dir_;
    QString repo_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<ModelContainer> container_;
    std::shared_ptr<GitRecordingSeam> seam_ = std::make_shared<GitRecordingSeam>();
};

TEST_F(GitTabModelRepo, OpeningReadsHeaderHistoryThenStatus) {
    for (int i = 0; i < 65; ++i) commitAll(QStringLiteral("c%1").arg(i));
    const QString bare = dir_.filePath(QStringLiteral("origin.git"));
    ASSERT_TRUE(git(dir_.path(), QStringLiteral("init -q --bare ") + bare));
    ASSERT_TRUE(git(repo_, QStringLiteral("remote add origin file://") + bare));
    ASSERT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
    commitAll(QStringLiteral("unpushed"));
    writeFile(repo_ + QStringLiteral("/new.txt"), "n\n");

    GitTabModel model(connection_.get(), countingCore());
    QStringList order;
    QObject::connect(&model, &GitTabModel::headerReadyChanged, [&] { order.append(QStringLiteral("header")); });
    QObject::connect(&model, &GitTabModel::statusReadyChanged, [&] { order.append(QStringLiteral("status")); });
    statusCalls = 0;
    const QFuture<void> first = model.openIfNeeded();
    const QFuture<void> second = model.openIfNeeded();
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(order, (QStringList{QStringLiteral("header"), QStringLiteral("status")}));
    EXPECT_EQ(model.branch(), QStringLiteral("main"));
    EXPECT_EQ(model.branchNames(), QStringList{QStringLiteral("main")});
    EXPECT_EQ(model.upstream(), QStringLiteral("origin/main"));
    EXPECT_EQ(model.ahead(), 1);
    EXPECT_EQ(model.behind(), 0);
    EXPECT_EQ(model.commits().size(), 60);
    EXPECT_EQ(connection_->statusRaw(), QStringLiteral("connected"));
    EXPECT_FALSE(model.loading());
    EXPECT_TRUE(model.loaded());
    EXPECT_EQ(model.selection(), QStringLiteral("new.txt"));
    EXPECT_EQ(model.untrackedCount(), 1);
}

TEST_F(GitTabModelRepo, NoFolderAPlainFolderAndAnUnbornRepository) {
    setPath(QString());
    statusCalls = 0;
    coreCalls = 0;
    auto none = std::make_unique<GitTabModel>(connection_.get(), everyCallCounted());
    EXPECT_TRUE(finished(none->openIfNeeded()));
    EXPECT_TRUE(none->notRepo());
    EXPECT_TRUE(none->loaded());
    EXPECT_FALSE(none->loading());
    EXPECT_FALSE(none->headerReady());
    EXPECT_EQ(statusCalls, 0);

    EXPECT_EQ(coreCalls, 0);

    // A folder that stops being a repository keeps the list it had.
    QTemporaryDir plain;
    setPath(repo_);
    writeFile(repo_ + QStringLiteral("/only.txt"), "o\n");
    auto notRepo = open();
    ASSERT_EQ(notRepo->entries().size(), 1);
    setPath(plain.path());
    ASSERT_TRUE(finished(notRepo->reload()));
    EXPECT_TRUE(notRepo->notRepo());
    EXPECT_TRUE(notRepo->loaded());
    EXPECT_TRUE(notRepo->headerReady());
    EXPECT_FALSE(notRepo->loading());
    EXPECT_EQ(notRepo->entries().size(), 1);
    auto fresh = open();
    EXPECT_TRUE(fresh->notRepo());
    EXPECT_TRUE(fresh->headerReady());

    // Unborn: the header pass finds nothing, so the status comes first and the names after it.
    setPath(repo_);
    GitTabModel unborn(connection_.get(), countingCore());
    QStringList order;
    QObject::connect(&unborn, &GitTabModel::headerReadyChanged, [&] { order.append(QStringLiteral("header")); });
    QObject::connect(&unborn, &GitTabModel::statusReadyChanged, [&] { order.append(QStringLiteral("status")); });
    ASSERT_TRUE(finished(unborn.openIfNeeded()));
    EXPECT_EQ(order, (QStringList{QStringLiteral("status"), QStringLiteral("header")}));
    EXPECT_FALSE(unborn.notRepo());
    EXPECT_EQ(unborn.branch(), QStringLiteral("\u2014"));
    EXPECT_TRUE(unborn.commits().isEmpty());
    EXPECT_EQ(unborn.upstream(), QString());
    EXPECT_EQ(unborn.ahead(), 0);
    EXPECT_EQ(unborn.selection(), QStringLiteral("only.txt"));
}

TEST_F(GitTabModelRepo, SelectionAndItsDiffs) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "1\n2\n3\n");
    writeFile(repo_ + QStringLiteral("/b.bin"), QByteArray("\x00\xff\x01", 3));
    commitAll(QStringLiteral("first"));
    writeFile(repo_ + QStringLiteral("/a.txt"), "1\nTWO\n3\n");
    writeFile(repo_ + QStringLiteral("/b.bin"), QByteArray("\x00\xfe\x01", 3));
    auto model = open();
    EXPECT_EQ(model->selection(), QStringLiteral("a.txt"));
    EXPECT_TRUE(model->diffText().contains(QStringLiteral("+TWO")));
    EXPECT_EQ(model->fullDiffText(), wholeFileDiff(model->diffText(), QStringLiteral("1\nTWO\n3\n")));
    // Still listed: kept, and its diff read again.
    writeFile(repo_ + QStringLiteral("/a.txt"), "1\nTWO\nTHREE\n");
    ASSERT_TRUE(finished(model->reload()));
    EXPECT_EQ(model->selection(), QStringLiteral("a.txt"));
    EXPECT_TRUE(model->diffText().contains(QStringLiteral("+THREE")));
    EXPECT_EQ(model->fullDiffText(), wholeFileDiff(model->diffText(), QStringLiteral("1\nTWO\nTHREE\n")));

    GitTabModelTesting(*model).setSelection(QStringLiteral("b.bin"));
    ASSERT_TRUE(finished(model->loadSelectedDiff()));
    EXPECT_EQ(model->diffText(), QStringLiteral("(binary file)"));
    EXPECT_EQ(model->fullDiffText(), std::nullopt);

    // A vanished selection moves on to the first unstaged entry.
    GitTabModelTesting(*model).setSelection(QStringLiteral("gone.txt"));
    ASSERT_TRUE(finished(model->reload()));
    EXPECT_EQ(model->selection(), QStringLiteral("a.txt"));

    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -- a.txt b.bin")));
    ASSERT_TRUE(finished(model->reload()));
    EXPECT_EQ(model->selection(), std::nullopt);
    EXPECT_EQ(model->diffText(), QString());
    EXPECT_EQ(model->fullDiffText(), std::nullopt);
}

TEST_F(GitTabModelRepo, AVanishedSelectionMovesByTheRules) {
    writeFile(repo_ + QStringLiteral("/b.txt"), "b\n");
    writeFile(repo_ + QStringLiteral("/gone.txt"), "g\n");
    commitAll(QStringLiteral("first"));
    auto model = open();
    const struct {
        const char* setup;  // git arguments run before the reload, or a file to change
        bool showUntracked;
        std::optional<QString> expected;
    } cases[] = {
        // An untracked file listed first is passed over while untracked files are hidden.
        {"write a-new.txt", true, QStringLiteral("a-new.txt")},
        {"write b.txt", false, QStringLiteral("b.txt")},
        // Only staged changes: the first staged entry.
        {"add b.txt", false, QStringLiteral("b.txt")},
        {"rm -q --cached gone.txt", false, QStringLiteral("b.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        const QString setup = QString::fromUtf8(c.setup);
        if (setup.startsWith(QStringLiteral("write ")))
            writeFile(repo_ + u'/' + setup.mid(6), "changed\n");
        else
            ASSERT_TRUE(git(repo_, setup));
        GitTabModelTesting(*model).setShowUntracked(c.showUntracked);
        GitTabModelTesting(*model).setSelection(QStringLiteral("not-listed.txt"));
        ASSERT_TRUE(finished(model->reload()));
        EXPECT_EQ(model->selection(), c.expected);
    }

    // A file deleted in the tree: the core's diff, and no whole file to show.
    QFile::remove(repo_ + QStringLiteral("/a-new.txt"));
    ASSERT_TRUE(git(repo_, QStringLiteral("reset -q")));
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/gone.txt")));
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -- b.txt")));
    ASSERT_TRUE(finished(model->reload()));
    EXPECT_EQ(model->selection(), QStringLiteral("gone.txt"));
    EXPECT_TRUE(model->diffText().contains(QStringLiteral("-g"))) << model->diffText().toStdString();
    EXPECT_EQ(model->fullDiffText(), std::nullopt);
}

TEST_F(GitTabModelRepo, LateResultsGoNowhere) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b\n");
    commitAll(QStringLiteral("first"));
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b changed\n");
    slowStatus = false;
    auto model = std::make_unique<GitTabModel>(connection_.get(), slowCore());
    ASSERT_TRUE(finished(model->openIfNeeded()));

    // The slow diff of a.txt ends after the one of b.txt, which is selected by then.
    GitTabModelTesting(*model).setSelection(QStringLiteral("a.txt"));
    const QFuture<void> slow = model->loadSelectedDiff();
    GitTabModelTesting(*model).setSelection(QStringLiteral("b.txt"));
    const QFuture<void> fast = model->loadSelectedDiff();
    ASSERT_TRUE(finished(slow));
    ASSERT_TRUE(finished(fast));
    EXPECT_TRUE(model->diffText().contains(QStringLiteral("+b changed"))) << model->diffText().toStdString();

    // Closing the tab while its reload waits on the core: nothing arrives in the gone model.
    slowStatus = true;
    const QFuture<void> reload = model->reload();
    model.reset();
    EXPECT_TRUE(finished(reload));
    QTest::qWait(1200);
    slowStatus = false;
}

TEST_F(GitTabModelRepo, AnOlderReloadNeverOverwritesANewerOne) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    commitAll(QStringLiteral("first"));
    auto model = std::make_unique<GitTabModel>(connection_.get(), staleCore());
    ASSERT_TRUE(finished(model->openIfNeeded()));
    ASSERT_TRUE(model->entries().isEmpty());

    // The first reload reads a clean tree and answers late; the second sees the change.
    heldStatusRead = false;
    holdNextStatus = true;
    const QFuture<void> older = model->reload();
    ASSERT_TRUE(QTest::qWaitFor([] { return heldStatusRead.load(); }, 60000));
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    const QFuture<void> newer = model->reload();
    ASSERT_TRUE(finished(newer));
    EXPECT_FALSE(older.isFinished());
    EXPECT_FALSE(model->loading());
    ASSERT_EQ(model->entries().size(), 1);
    ASSERT_TRUE(finished(older));
    ASSERT_EQ(model->entries().size(), 1);
    EXPECT_EQ(model->entries().first().path, QStringLiteral("a.txt"));
    EXPECT_EQ(model->selection(), QStringLiteral("a.txt"));
    EXPECT_FALSE(model->loading());
}

// Whoever waits on a reload (a refresh verb, an action's re-read) reads the newest state when
// it ends, also when a newer reload (the folder watcher's, say) overtook it.
TEST_F(GitTabModelRepo, AReloadOvertakenByANewerOneEndsWithIt) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    commitAll(QStringLiteral("first"));
    auto model = open();
    QFuture<void> older = model->reload();
    ASSERT_TRUE(git(repo_, QStringLiteral("branch later")));
    const QFuture<void> newer = model->reload();
    std::optional<bool> newerDone;
    QStringList namesThen;
    auto check = older.then(QtFuture::Launch::Sync, [&] {
        newerDone = newer.isFinished();
        namesThen = model->branchNames();
    });
    ASSERT_TRUE(finished(older));
    ASSERT_TRUE(newerDone.has_value());
    EXPECT_TRUE(*newerDone);
    EXPECT_TRUE(namesThen.contains(QStringLiteral("later"))) << namesThen.join(u',').toStdString();
    EXPECT_FALSE(model->loading());
}

TEST_F(GitTabModelRepo, WorkingFileReadsOnlyRegularFilesInsideTheTree) {
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("id_key"));
    writeFile(secret, "SECRET KEY\n");
    writeFile(repo_ + QStringLiteral("/plain.txt"), "plain\n");
    ASSERT_TRUE(QFile::link(secret, repo_ + QStringLiteral("/link.txt")));
    ASSERT_TRUE(QFile::link(outside.path(), repo_ + QStringLiteral("/linked-folder")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(repo_ + QStringLiteral("/fifo")).constData(), 0600), 0);
    writeFile(repo_ + QStringLiteral("/huge.txt"), QByteArray(9 * 1024 * 1024, 'x'));
    writeFile(repo_ + QStringLiteral("/latin1.txt"), "J\xf6rg\n");
    const struct {
        const char* file;
        std::optional<QString> expected;
    } cases[] = {
        {"plain.txt", QStringLiteral("plain\n")},
        {"link.txt", std::nullopt},
        {"linked-folder/id_key", std::nullopt},
        {"fifo", std::nullopt},
        {"huge.txt", std::nullopt},
        {"latin1.txt", std::nullopt},
        {"../repo/plain.txt", QStringLiteral("plain\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GitTabModel::readWorkingFile(repo_, QString::fromUtf8(c.file)), c.expected) << c.file;

    commitAll(QStringLiteral("all"));
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/link.txt")));
    ASSERT_TRUE(QFile::link(secret, repo_ + QStringLiteral("/link.txt")));
    writeFile(secret, "SECRET KEY\nmore\n");
    auto model = open();
    GitTabModelTesting(*model).setSelection(QStringLiteral("link.txt"));
    ASSERT_TRUE(finished(model->loadSelectedDiff()));
    EXPECT_FALSE(model->fullDiffText().value_or(QString()).contains(QStringLiteral("SECRET")));
}

TEST_F(GitTabModelRepo, ALinkOutOfTheTreeOrAFifoShowsNoWholeFile) {
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("id_ed25519"));
    writeFile(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\nSECRET\n");
    // The core lists no untracked FIFO; a tracked file that became one is listed as changed.
    writeFile(repo_ + QStringLiteral("/pipe"), "was a file\n");
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(QFile::link(secret, repo_ + QStringLiteral("/key-link")));
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/pipe")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(repo_ + QStringLiteral("/pipe")).constData(), 0600), 0);
    auto model = open();
    for (const char* file : {"key-link", "pipe"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(listed(model->entries(), QString::fromLatin1(file)));
        GitTabModelTesting(*model).setSelection(QString::fromLatin1(file));
        ASSERT_TRUE(finished(model->loadSelectedDiff()));
        EXPECT_EQ(model->fullDiffText(), std::nullopt);
        for (const QString& shown :
             {model->diffText(), model->commitMessage(), model->actionError().value_or(QString())})
            EXPECT_FALSE(shown.contains(QStringLiteral("SECRET")) || shown.contains(QStringLiteral("PRIVATE KEY")))
                << shown.toStdString();
    }
}

TEST_F(GitTabModelRepo, StagingDiscardingAndCommitting) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b\n");
    commitAll(QStringLiteral("first"));
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b changed\n");
    auto model = open();
    const GitEngine::StatusEntry a{u' ', u'M', QStringLiteral("a.txt")};
    const GitEngine::StatusEntry b{u' ', u'M', QStringLiteral("b.txt")};

    ASSERT_TRUE(finished(model->stageFile(a)));
    EXPECT_EQ(staged(), QStringLiteral("a.txt\n"));
    EXPECT_EQ(model->stagedEntries().size(), 1);
    ASSERT_TRUE(finished(model->unstageFile(model->stagedEntries().first())));
    EXPECT_EQ(staged(), QString());

    // A path the list does not show is left alone, whoever asks.
    writeFile(repo_ + QStringLiteral("/late.txt"), "late\n");
    ASSERT_TRUE(finished(
        model->discard({QUuid::createUuid(), GitEngine::StatusEntry{u'?', u'?', QStringLiteral("late.txt")}})));
    EXPECT_TRUE(QFile::exists(repo_ + QStringLiteral("/late.txt")));
    ASSERT_TRUE(finished(model->stageFile({u'?', u'?', QStringLiteral("late.txt")})));
    EXPECT_EQ(staged(), QString());

    GitTabModelTesting(*model).setActionError(QStringLiteral("before"));
    ASSERT_TRUE(finished(model->discard({QUuid::createUuid(), b})));
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/b.txt")), QByteArray("b\n"));
    EXPECT_EQ(model->actionError(), std::nullopt);

    ASSERT_TRUE(finished(model->commit(QStringLiteral("X"), QStringLiteral("x@example.org"))));
    EXPECT_TRUE(model->actionError().has_value());
    ASSERT_TRUE(finished(model->stageFile(a)));
    model->editCommitMessage(QStringLiteral("Title\n\nBody"));
    ASSERT_TRUE(finished(model->commit(QStringLiteral("X"), QStringLiteral("x@example.org"))));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")}),
              QStringLiteral("Title\n"));
    EXPECT_EQ(model->commitMessage(), QString());
    EXPECT_FALSE(model->amend());
    EXPECT_EQ(model->commits().size(), 2);

    ASSERT_TRUE(finished(model->setAmend(true)));
    EXPECT_EQ(model->commitMessage(), QStringLiteral("Title\n\nBody"));

    ASSERT_TRUE(finished(model->discard({QUuid::createUuid(), GitTabModel::ConfirmDiscard::All{}})));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
}

TEST_F(GitTabModelRepo, FailuresHunksAndTheAmendSwitch) {
    writeFile(repo_ + QStringLiteral("/ok.txt"), "o\n");
    QByteArray lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + QByteArray::number(i) + '\n';
    writeFile(repo_ + QStringLiteral("/hunks.txt"), lines);
    commitAll(QStringLiteral("first"));
    QByteArray changed = lines;
    changed.replace("line 2\n", "TWO\n").replace("line 15\n", "FIFTEEN\n").replace("line 28\n", "TWENTY-EIGHT\n");
    writeFile(repo_ + QStringLiteral("/hunks.txt"), changed);
    for (const char* name : {"/fails.txt", "/garbled.txt", "/ok.txt", "/third.txt"})
        writeFile(repo_ + QString::fromLatin1(name), "x\n");
    auto model = std::make_unique<GitTabModel>(connection_.get(), scriptedCore());
    ASSERT_TRUE(finished(model->openIfNeeded()));
    const auto entry = [&](const char* path) {
        for (const auto& e : model->entries())
            if (e.path == QLatin1String(path)) return e;
        ADD_FAILURE() << path << " is not listed";
        return GitEngine::StatusEntry();
    };

    ASSERT_TRUE(finished(model->stageFile(entry("fails.txt"))));
    EXPECT_EQ(model->actionError(), QStringLiteral("cannot stage"));
    ASSERT_TRUE(finished(model->stageFile(entry("ok.txt"))));
    EXPECT_EQ(model->actionError(), QStringLiteral("cannot stage"));
    ASSERT_TRUE(finished(model->stageFile(entry("garbled.txt"))));
    EXPECT_EQ(model->actionError(), std::nullopt);

    // Several files: a failure in the middle stops nothing and leaves actionError; one reload. The
    // refused file comes back with the core's text.
    GitTabModelTesting(*model).setActionError(QStringLiteral("before"));
    statusCalls = 0;
    const QFuture<QList<GitTabModel::FileFailure>> batch =
        model->stageFiles({entry("hunks.txt"), entry("fails.txt"), entry("third.txt")}, true);
    ASSERT_TRUE(finished(QFuture<void>(batch)));
    ASSERT_EQ(batch.resultCount(), 1);
    EXPECT_EQ(batch.result(),
              (QList<GitTabModel::FileFailure>{{QStringLiteral("fails.txt"), QStringLiteral("cannot stage")}}));
    EXPECT_EQ(model->actionError(), QStringLiteral("before"));
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(staged(), QStringLiteral("hunks.txt\nok.txt\nthird.txt\n"));

    ASSERT_TRUE(finished(model->unstageFile(entry("hunks.txt"))));
    GitTabModelTesting(*model).setSelection(QStringLiteral("hunks.txt"));
    ASSERT_TRUE(finished(model->applyHunk(1, true)));
    EXPECT_EQ(model->actionError(), std::nullopt);
    const QString cached =
        gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("hunks.txt")});
    EXPECT_TRUE(cached.contains(QStringLiteral("+FIFTEEN")));
    EXPECT_FALSE(cached.contains(QStringLiteral("+TWO")));
    EXPECT_FALSE(cached.contains(QStringLiteral("+TWENTY-EIGHT")));

    // An amend answered with nothing readable: the model words it, keeps the message, reads nothing.
    model->editCommitMessage(QStringLiteral(" "));
    headMessageCalls = 0;
    ASSERT_TRUE(finished(model->setAmend(true)));
    EXPECT_EQ(headMessageCalls, 0);
    EXPECT_EQ(model->commitMessage(), QStringLiteral(" "));
    statusCalls = 0;
    ASSERT_TRUE(finished(model->commit(QStringLiteral("X"), QStringLiteral("x@example.org"))));
    EXPECT_EQ(model->actionError(), QStringLiteral("Amend failed"));
    EXPECT_EQ(activity(), QStringList{QStringLiteral("Amended| |0|")});
    EXPECT_EQ(model->commitMessage(), QStringLiteral(" "));
    EXPECT_TRUE(model->amend());
    EXPECT_EQ(statusCalls, 0);

    GitTabModelTesting(*model).assignAmend(false);
    model->editCommitMessage(QString());
    ASSERT_TRUE(finished(model->setAmend(true)));
    EXPECT_EQ(headMessageCalls, 1);
    EXPECT_EQ(model->commitMessage(), QStringLiteral("first"));
}

TEST_F(GitTabModelRepo, ReadOnlyConnectionsWriteNothing) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    commitAll(QStringLiteral("first"));
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    for (const char* mode : {"readOnly", "weird"}) {
        connection_->setAccessModeRaw(QString::fromLatin1(mode));
        auto model = open();
        ASSERT_EQ(model->entries().size(), 1) << mode;
        const GitEngine::StatusEntry a = model->entries().first();
        const QString refused =
            QStringLiteral("Repo is read-only. Change Access in the connection editor to allow writes.");
        model->editCommitMessage(QStringLiteral("m"));
        const std::function<QFuture<void>()> writes[] = {
            [&] { return model->stageFile(a); },
            [&] { return QFuture<void>(model->stageFiles({a}, true)); },
            [&] {
                return model->discard({QUuid::createUuid(), a});
            },
            [&] {
                return model->discard({QUuid::createUuid(), GitTabModel::ConfirmDiscard::All{}});
            },
            [&] { return model->commit(QStringLiteral("X"), QStringLiteral("x@example.org")); },
        };
        for (const auto& write : writes) {
            model->dismissActionError();
            ASSERT_TRUE(finished(write()));
            EXPECT_EQ(model->actionError(), refused) << mode;
        }
        EXPECT_EQ(gitOut(repo_, {QStringLiteral("status"), QStringLiteral("--porcelain")}),
                  QStringLiteral(" M a.txt\n"))
            << mode;
    }
    EXPECT_EQ(activity(), QStringList());
}

TEST_F(GitTabModelRepo, OpeningOutcomesGoToAnalyticsAndTheHomeFolderToTheCore) {
    commitAll(QStringLiteral("first"));
    QTemporaryDir plain;
    using Detail = ConnectionFailureDetail;
    const struct {
        QString path;
        QString event;
        std::optional<Detail> failure;
    } cases[] = {
        {QString(), QStringLiteral("ConnectionFailed"),
         Detail{QStringLiteral("no repository folder"), std::nullopt, QStringLiteral("notFound")}},
        {plain.path(), QStringLiteral("ConnectionFailed"),
         Detail{QStringLiteral("not a git repository"), std::nullopt, std::nullopt}},
        {repo_, QStringLiteral("Connected"), std::nullopt},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard hold(seam_->mutex);
            seam_->events.clear();
        }
        setPath(c.path);
        auto model = open();
        QList<AnalyticsParameters> reports;
        for (const auto& [name, parameters] : seam_->sent())
            if (name == QLatin1String("ConnectionFailed") || name == QLatin1String("Connected")) {
                EXPECT_EQ(name, c.event) << c.path.toStdString();
                reports.append(parameters);
            }
        ASSERT_EQ(reports.size(), 1) << c.path.toStdString();
        EXPECT_EQ(reports.first().value(QStringLiteral("Trigger")), QStringLiteral("open"));
        EXPECT_FALSE(reports.first().contains(QStringLiteral("ConnectSeconds")));
        if (c.failure) {
            EXPECT_EQ(reports.first().value(QStringLiteral("ErrorClass")),
                      ConnectionAnalyticsTarget::errorClass(*c.failure));
        }
    }

    // "~/…" reaches the core under the home folder of the user database, not $HOME.
    const QString name =
        QStringLiteral("orvel-no-such-repository-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    setPath(QStringLiteral("~/") + name);
    {
        std::lock_guard hold(seenMutex);
        seenRepository.clear();
    }
    auto model = std::make_unique<GitTabModel>(connection_.get(), recordingCore());
    ASSERT_TRUE(finished(model->openIfNeeded()));
    EXPECT_TRUE(model->notRepo());
    std::lock_guard hold(seenMutex);
    EXPECT_EQ(seenRepository, realHomeFolder() + u'/' + name);
}

TEST_F(GitTabModelRepo, WritesRecordTheirActivity) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b\n");
    commitAll(QStringLiteral("first"));
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    writeFile(repo_ + QStringLiteral("/b.txt"), "b changed\n");
    writeFile(repo_ + QStringLiteral("/u.txt"), "untracked\n");
    auto model = open();
    const GitEngine::StatusEntry a{u' ', u'M', QStringLiteral("a.txt")};
    const GitEngine::StatusEntry b{u' ', u'M', QStringLiteral("b.txt")};

    ASSERT_TRUE(finished(model->discard({QUuid::createUuid(), b})));
    ASSERT_TRUE(finished(model->stageFile(a)));
    model->editCommitMessage(QStringLiteral("Title\n\nBody"));
    ASSERT_TRUE(finished(model->commit(QStringLiteral("X"), QStringLiteral("x@example.org"))));
    EXPECT_EQ(activity(), (QStringList{QStringLiteral("Discarded|b.txt|1|"), QStringLiteral("Committed|Title|1|")}));

    // Nothing staged: the core's words, a failed row, the message kept and no reload.
    model->editCommitMessage(QStringLiteral("Again"));
    statusCalls = 0;
    ASSERT_TRUE(finished(model->commit(QStringLiteral("X"), QStringLiteral("x@example.org"))));
    ASSERT_TRUE(model->actionError().has_value());
    EXPECT_TRUE(model->actionError()->contains(QStringLiteral("nothing to commit")))
        << model->actionError()->toStdString();
    EXPECT_EQ(activity().last(), QStringLiteral("Committed|Again|0|") + *model->actionError());
    EXPECT_EQ(model->commitMessage(), QStringLiteral("Again"));
    EXPECT_EQ(statusCalls, 0);

    writeFile(repo_ + QStringLiteral("/a.txt"), "a again\n");
    ASSERT_TRUE(finished(model->discard({QUuid::createUuid(), GitTabModel::ConfirmDiscard::All{}})));
    EXPECT_EQ(activity().last(), QStringLiteral("Discarded|all changes|1|"));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_FALSE(QFile::exists(repo_ + QStringLiteral("/u.txt")));
    EXPECT_EQ(activity().size(), 4);
}

TEST_F(GitTabModelRepo, TheCommitAuthorComesFromTheSettingsOnlyWhenBothAreSet) {
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("home"))));
    writeFile(dir_.filePath(QStringLiteral("home/.gitconfig")),
              "[user]\n\tname = Home Person\n\temail = home@example.org\n");
    const GitIdentity fromHome{QStringLiteral("Home Person"), QStringLiteral("home@example.org"),
                               QStringLiteral("~/.gitconfig")};
    const struct {
        const char* name;
        const char* email;
        GitIdentity expected;
    } cases[] = {
        {"Set Name",
         "set@example.org",
         {QStringLiteral("Set Name"), QStringLiteral("set@example.org"), QStringLiteral("Orvel")}},
        {"Set Name", nullptr, fromHome},
        {nullptr, "set@example.org", fromHome},
        {nullptr, nullptr, fromHome},
        {"", "set@example.org", fromHome},
    };
    auto model = open();
    EXPECT_EQ(model->gitIdentity(), fromHome);
    for (const auto& c : cases) {
        appGroupDefaults().remove(QStringLiteral("gitAuthorName"));
        appGroupDefaults().remove(QStringLiteral("gitAuthorEmail"));
        if (c.name) {
            ASSERT_TRUE(appGroupDefaults().setString(QStringLiteral("gitAuthorName"), QString::fromUtf8(c.name)));
        }
        if (c.email) {
            ASSERT_TRUE(appGroupDefaults().setString(QStringLiteral("gitAuthorEmail"), QString::fromUtf8(c.email)));
        }
        EXPECT_EQ(model->commitAuthor(), c.expected) << (c.name ? c.name : "-") << " " << (c.email ? c.email : "-");
    }
}

TEST_F(GitTabModelRepo, ACommitEndingAfterTheTabClosedStillRecordsItsRow) {
    writeFile(repo_ + QStringLiteral("/a.txt"), "a\n");
    commitAll(QStringLiteral("first"));
    writeFile(repo_ + QStringLiteral("/a.txt"), "a changed\n");
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    auto model = std::make_unique<GitTabModel>(connection_.get(), recordingCore());
    ASSERT_TRUE(finished(model->openIfNeeded()));
    model->editCommitMessage(QStringLiteral("Late"));
    slowCommit = true;
    const QFuture<void> commit = model->commit(QStringLiteral("X"), QStringLiteral("x@example.org"));
    model.reset();
    EXPECT_TRUE(finished(commit));
    slowCommit = false;
    EXPECT_EQ(activity(), QStringList{QStringLiteral("Committed|Late|1|")});
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")}),
              QStringLiteral("Late\n"));
}

}  // namespace git_tab_model_test
