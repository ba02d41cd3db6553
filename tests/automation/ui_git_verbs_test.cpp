// The ui.git.* verbs over real Git tabs of a real window state, on repositories made with the
// git CLI: routing and settling, the state report, branches, history and the log, each request
// through the control service from a local-socket caller.
#include "ui_git_tools.h"

#include "automation/verbs/window/UIGitReport.h"
#include "files/browser/LocalChangeCenter.h"
#include "scm/GitTabModelTesting.h"

#include "qx.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include <set>

namespace ui_git_verbs_test {

namespace {

using namespace uigittest;
using gittest::git;
using gittest::gitOut;

// Comparing whole sets makes an unexpected key fail a test just as a missing one does.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// The keys that the state report has in both modes. Each test adds those of the mode it looks at,
// and error while a failure stands.
const std::set<std::string> kReportKeys = {
    "ok",      "tab",           "workspace", "active",  "mode",   "branch",       "branches",      "upstream",
    "ahead",   "behind",        "untracked", "loading", "loaded", "isRepository", "showUntracked", "staged",
    "changes", "commitMessage", "canCommit",
};

// Works on a copy, so the shared constant stays as it is.
std::set<std::string> with(std::set<std::string> keys, std::initializer_list<std::string> more) {
    keys.insert(more);
    return keys;
}

// The core whose status read waits while held, so that a load stays in progress.
std::mutex holdMutex;
std::condition_variable holdChanged;
// Read and written only under holdMutex.
bool statusHeld = false;
// The inner block gives up the mutex before the wake-up, so a woken reader can take it at once.
// All waiters are woken, since more than one load may be held.
void holdStatus(bool held) {
    {
        std::lock_guard lock(holdMutex);
        statusHeld = held;
    }
    holdChanged.notify_all();
}
// With no hold the condition is already true and the read goes straight on. The mutex is released
// before the real read, so a slow status cannot block holdStatus. This must not run on the test's
// thread, because that is the thread that ends the hold.
char* heldStatus(const char* repo) {
    std::unique_lock lock(holdMutex);
    holdChanged.wait(lock, [] { return !statusHeld; });
    lock.unlock();
    return QXGitStatus(repo);
}
// The real table with only the status read replaced. It is static because useCore keeps a
// reference to it in the tab factory.
const GitCoreApi& holdingCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = heldStatus;
        return a;
    }();
    return api;
}

class UIGitVerbs : public GitVerbsFixture {
protected:
    // A loaded tab over a fresh repository.
    GitTabModel* loadedTab(const QString& name, const QString& path) {
        // The load reads the repository as it is now, so files and branches must be in place
        // before this call; later changes are seen only after a reload. The tab is not brought to
        // the front.
        GitTabModel* model = openTab(connection(name, ConnectionKind::gitRepository, path));
        EXPECT_TRUE(gittest::finished(model->openIfNeeded()));
        return model;
    }
};

}  // namespace

// Follows one tab from never loaded, through a load held in progress, to requests that are
// refused. The release guard is a shared pointer because that runs its deleter even for a null
// pointer, which a unique_ptr would not do, so a failed ASSERT also ends the hold.
TEST_F(UIGitVerbs, SettlingLoadsWaitsRefusesAndRoutes) {
    useCore(holdingCore());
    // Let go on every way out, so that no load is left waiting.
    const std::shared_ptr<void> release(nullptr, [](void*) { holdStatus(false); });
    const QString repo = makeRepo(QStringLiteral("repo"));
    Connection* c = connection(QStringLiteral("Repo"), ConnectionKind::gitRepository, repo);
    GitTabModel* model = openTab(c);
    ASSERT_NE(model, nullptr);
    // Shows that the load seen further down is started by the request and not by opening the tab.
    ASSERT_FALSE(model->loaded());

    // Never shown: the first verb loads the tab and answers after the load.
    Json reply = call({{"cmd", "ui.git.branches"}, {"connection", "repo"}});
    // The tab is called Repo and the request says repo, so names must match without regard to
    // case. The fallback given to value is the opposite of what is expected, here and below, so
    // that a missing key fails too.
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("branch", ""), "main");
    EXPECT_EQ(reply["branches"], Json::array({"main"}));
    EXPECT_TRUE(model->loaded());
    EXPECT_FALSE(model->loading());

    // A plain read during a load (held at the core's status read) answers at once; with open it
    // answers once the load has ended, whenever the hold is let go.
    holdStatus(true);
    // The reload returns while its status read is still held, which leaves the load in progress
    // for the next two requests.
    QFuture<void> load = model->reload();
    ASSERT_TRUE(model->loading());
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
    EXPECT_EQ(reply.value("loading", false), true) << reply.dump();
    // Armed before the call, which does not return until the load ends; the timer fires inside the
    // event loop that call runs.
    QTimer::singleShot(100, [] { holdStatus(false); });
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}, {"open", true}});
    EXPECT_EQ(reply.value("loading", true), false) << reply.dump();
    EXPECT_EQ(reply.value("loaded", false), true);
    EXPECT_TRUE(gittest::finished(load));
    holdStatus(false);

    // A folder that is not a working tree.
    const QString plain = dir_.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QDir().mkpath(plain));
    GitTabModel* plainTab = openTab(connection(QStringLiteral("Plain"), ConnectionKind::gitRepository, plain));
    ASSERT_TRUE(gittest::finished(plainTab->openIfNeeded()));
    // A plain read of such a folder succeeds and says so in isRepository. The same verb with
    // refresh, in the loop below, is refused.
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Plain"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("isRepository", true), false);
    for (const char* cmd : {"ui.git.refresh", "ui.git.state", "ui.git.log"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(error(call({{"cmd", cmd}, {"connection", "Plain"}, {"refresh", true}})),
                  "Plain is not a Git working tree");
    }

    // Other kinds and other commands.
    Connection* db = connection(QStringLiteral("prod"), ConnectionKind::postgres);
    openTab(db);
    // Counted after the requests above, so that only those in the table can change the number.
    const qsizetype before = audits();
    struct Case {
        Json request;
        std::string error;
    };
    // Repo is loaded and valid by now, so each row that names it fails for its command or its
    // arguments alone.
    const Case cases[] = {
        {{{"cmd", "ui.git.state"}, {"connection", "prod"}}, "prod is a PostgreSQL connection, not a Git repository"},
        {{{"cmd", "ui.git.refresh"}, {"connection", "prod"}}, "prod is a PostgreSQL connection, not a Git repository"},
        {{{"cmd", "ui.git.rebase"}, {"connection", "Repo"}}, "unknown command: ui.git.rebase"},
        {{{"cmd", "ui.git.state"}, {"connection", "nothing"}}, "no connection named nothing"},
        {{{"cmd", "ui.git.mode"}, {"connection", "Repo"}, {"mode", "log"}}, "mode must be changes or history"},
        {{{"cmd", "ui.git.branch"}, {"connection", "Repo"}}, "missing branch"},
        {{{"cmd", "ui.git.branch"}, {"connection", "Repo"}, {"branch", "x"}, {"create", true}, {"delete", true}},
         "create and delete are mutually exclusive"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.request.dump());
        reply = call(row.request);
        EXPECT_EQ(reply.value("ok", true), false);
        EXPECT_EQ(error(reply), row.error);
    }
    // None of these refusals leaves an audit entry; if one did, the printed commands would tell
    // which verb wrote it.
    EXPECT_EQ(audits(), before) << auditCommands().join(u',').toStdString();
}

// The verb waits for a load that has no end, so the closing of the tab is the only thing that can
// let it answer.
TEST_F(UIGitVerbs, ClosingTheTabWhileAVerbWaitsRefusesIt) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    Connection* c = connection(QStringLiteral("Repo"), ConnectionKind::gitRepository, repo);
    GitTabModel* model = openTab(c);
    // The real load must be over first, or its end would clear the loading flag that is set by
    // hand below.
    ASSERT_TRUE(gittest::finished(model->openIfNeeded()));
    // With no active tab, bringing this one to the front is a real change and emits the signal
    // that starts the closing.
    ui_->setActiveConnectionID(std::nullopt);
    // A load that never ends holds the verb; the tab closes once the verb has brought it to the front.
    GitTabModelTesting(*model).setLoading(true);
    const QUuid id = c->id();
    // The close is queued because the signal is emitted while the window state is still switching
    // tabs; closing there would pull the tab from under the code that is activating it. The id is
    // compared because closing the tab can change the active one again, and that must not queue a
    // second close.
    QObject::connect(ui_.get(), &UIState::activeConnectionIDChanged, ui_.get(), [this, id] {
        if (ui_->activeConnectionID() == id)
            QMetaObject::invokeMethod(
                ui_.get(), [this, id] { ui_->closeTab(id); }, Qt::QueuedConnection);
    });
    // The mode verb is used because it brings its tab to the front, which a plain state read has
    // no need to do.
    const Json reply = call({{"cmd", "ui.git.mode"}, {"connection", "Repo"}, {"mode", "history"}});
    EXPECT_EQ(error(reply), "the tab closed while the command was running");
    EXPECT_TRUE(ui_->openConnections().isEmpty());
}

TEST_F(UIGitVerbs, TheReportHoldsItsKeysCutsDiffsAndCountsHunks) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    // One tracked file changes and two new ones appear, which gives three changes, two of them
    // untracked. The single changed line of a.txt makes the one hunk.
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/b.new"), "b\n"));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/c.new"), "c\n"));
    GitTabModel* model = loadedTab(QStringLiteral("Repo"), repo);
    GitTabModelTesting testing(*model);

    Json reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
    EXPECT_EQ(keysOf(reply), with(kReportKeys, {"selected", "diff", "diffTruncated", "hunks"})) << reply.dump();
    EXPECT_EQ(reply.value("tab", ""), "Repo");
    // The fallback differs from the empty string, so a missing key is not taken for an empty
    // workspace.
    EXPECT_EQ(reply.value("workspace", "-"), "");
    EXPECT_EQ(reply.value("mode", ""), "changes");
    EXPECT_EQ(reply.value("untracked", 0), 2);
    EXPECT_EQ(reply.value("hunks", 0), 1);
    EXPECT_EQ(reply["changes"].size(), 3u) << reply.dump();
    // Compared as a whole object, so each entry must have exactly these five keys.
    const Json modified = {
        {"path", "a.txt"}, {"status", "M"}, {"label", "Modified"}, {"staged", false}, {"untracked", false}};
    EXPECT_EQ(reply["changes"][0], modified);

    // Untracked files hidden: counted, listed nowhere.
    model->chooseShowUntracked(false);
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
    EXPECT_EQ(reply.value("untracked", 0), 2);
    EXPECT_EQ(reply["changes"], Json::array({modified}));
    EXPECT_EQ(reply["staged"], Json::array());

    // Grapheme clusters, not UTF-16 units: a thumb with a skin tone is one character of four units.
    const QString thumb = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    // An e with a combining accent, two units but one character, covers clusters that are built
    // without surrogate pairs.
    const QString accent = QStringLiteral("e\u0301");
    struct Cut {
        QString unit;
        qsizetype count;
        bool truncated;
    };
    // The limit is 64000 characters, and a text of just that length is not cut. For the thumb that
    // is 256000 UTF-16 units; a cut by units would keep only 16000 thumbs. At 64001 one character
    // is dropped and the flag is set.
    for (const Cut& row : {Cut{thumb, 64001, true}, Cut{thumb, 64000, false}, Cut{accent, 64001, true},
                           Cut{QStringLiteral("x"), 64000, false}, Cut{QStringLiteral("x"), 64001, true}}) {
        SCOPED_TRACE(row.count);
        testing.setDiffText(row.unit.repeated(row.count));
        reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
        EXPECT_EQ(reply.value("diffTruncated", !row.truncated), row.truncated);
        // The same text is expected in every row, since a row is either exactly at the limit or
        // one character over it.
        EXPECT_EQ(QString::fromStdString(reply.value("diff", "")), row.unit.repeated(64000));
    }

    // Hunks counted over the whole text, also past the cut.
    const QString hunk = QStringLiteral("@@ -1 +1 @@\n-a\n+b\n");
    // Two hunks come before a run of 70000 characters and the third after it, so the third lies
    // beyond the part that the report returns.
    const QString diff = QStringLiteral("diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n") + hunk +
                         QStringLiteral("@@ -5 +5 @@\n-c\n+d\n") + QString(QLatin1Char('x')).repeated(70000) +
                         QStringLiteral("\n@@ -9 +9 @@\n-e\n+f\n");
    // The last pair starts with its hunk header, so a count that looks only for a header after a
    // line break would miss it. The fallback of -1 tells a missing key from a count of zero.
    for (const auto& [text, hunks] : {std::pair{diff, 3}, std::pair{QString(), 0}, std::pair{hunk, 1}}) {
        testing.setDiffText(text);
        reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
        EXPECT_EQ(reply.value("hunks", -1), hunks) << text.left(80).toStdString();
    }

    // A failed stage (another git holds the index): ok stays true and its text is under error.
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/.git/index.lock"), ""));
    // Git creates index.lock itself before it writes the index and gives up if the file exists.
    // The future finishes on failure as well, so the outcome has to be read from actionError.
    ASSERT_TRUE(gittest::finished(model->stageFile({u'?', u'?', QStringLiteral("b.new")})));
    ASSERT_TRUE(QFile::remove(repo + QStringLiteral("/.git/index.lock")));
    ASSERT_TRUE(model->actionError().has_value());
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(QString::fromStdString(error(reply)), *model->actionError());
    EXPECT_TRUE(model->actionError().has_value()) << "the report leaves the error in place";

    // The history mode's keys, with nothing selected.
    testing.setMode(GitTabModel::Mode::history);
    model->history().setSelectedCommit(std::nullopt);
    model->history().setSelectedCommitFile(std::nullopt);
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
    // The error key is still there because nothing has cleared the failed stage; selected and
    // hunks belong to the changes mode and are gone.
    EXPECT_EQ(keysOf(reply), with(kReportKeys, {"error", "commits", "commitFiles", "diff", "diffTruncated"}))
        << reply.dump();
    ASSERT_EQ(reply["commits"].size(), 1u);
    // Asked of git itself, so the report is checked against the repository and not against the
    // tab's own data.
    const std::string hash =
        gitOut(repo, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed().toStdString();
    EXPECT_EQ(reply["commits"][0].value("hash", ""), hash);
    EXPECT_EQ(reply["commits"][0].value("shortHash", ""), hash.substr(0, 7));
    EXPECT_EQ(reply["commits"][0].value("subject", ""), "first");
}

// The order is message, staged files, loading, author. The tab's state is set by hand for each
// row, so no request has to bring it about.
TEST_F(UIGitVerbs, CommitReadinessGivesTheFirstReasonInOrder) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/a.txt"), "two\n"));
    GitTabModel* model = loadedTab(QStringLiteral("Repo"), repo);
    GitTabModelTesting testing(*model);
    const QList<GitEngine::StatusEntry> unstaged = model->entries();
    // The first letter is the index column and the second the working tree, so this is a.txt with
    // a staged change and nothing further.
    const QList<GitEngine::StatusEntry> staged = {{u'M', u' ', QStringLiteral("a.txt")}};
    const GitIdentity author{QStringLiteral("Ann"), QStringLiteral("ann@example.invalid"), QStringLiteral("git")};
    const QString noAuthor = QStringLiteral(
        "no commit author is set: git config has no user.name and user.email for this repository, and none is set "
        "in the tab");
    struct Case {
        QString message;
        bool stagedFiles;
        bool loading;
        std::optional<GitIdentity> identity;
        std::optional<QString> reason;
    };
    // The first row has a blank message and a running load, and the message wins; the second has
    // nothing staged and a running load, and the staging wins. The third has only the load left.
    // An identity without an e-mail counts as none. Keep the complete row last, since the checks
    // after the loop build on the state it leaves.
    const Case cases[] = {
        {QStringLiteral(" \n\t "), true, true, author, QStringLiteral("the commit message is empty")},
        {QStringLiteral("msg"), false, true, author, QStringLiteral("nothing is staged")},
        {QStringLiteral("msg"), true, true, author, QStringLiteral("the tab is still loading")},
        {QStringLiteral("msg"), true, false, std::nullopt, noAuthor},
        {QStringLiteral("msg"), true, false, GitIdentity{QStringLiteral("Ann"), QString(), QStringLiteral("git")},
         noAuthor},
        {QStringLiteral("msg"), true, false, author, std::nullopt},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        testing.setCommitMessage(c.message);
        testing.setEntries(c.stagedFiles ? staged : unstaged);
        testing.setLoading(c.loading);
        testing.setGitIdentity(c.identity);
        const UIGitReport::Readiness verdict = UIGitReport::commitReadiness(*model);
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(verdict.ready, !c.reason.has_value());
        if (!c.loading) {
            const Json reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}});
            EXPECT_EQ(reply.value("canCommit", c.reason.has_value()), !c.reason.has_value());
            EXPECT_EQ(QString::fromStdString(reply.value("commitMessage", "")), c.message);
        }
    }
    // The app's author counts only with both name and e-mail; a name alone falls back to git config.
    testing.setGitIdentity(std::nullopt);
    // Message, staged file and finished load remain from the last row, so only the author is open
    // here. The name alone changes nothing; the e-mail added next makes the commit ready.
    ASSERT_TRUE(appGroupDefaults().setString(QStringLiteral("gitAuthorName"), QStringLiteral("Ann")));
    EXPECT_EQ(UIGitReport::commitReadiness(*model).reason, noAuthor);
    ASSERT_TRUE(appGroupDefaults().setString(QStringLiteral("gitAuthorEmail"), QStringLiteral("ann@example.invalid")));
    EXPECT_TRUE(UIGitReport::commitReadiness(*model).ready);
}

// Also covers ui.git.log and ui.git.branches, which must leave the tab's history and the audit log
// as they are.
TEST_F(UIGitVerbs, ModeSwitchesToHistoryAndLoadsTheFirstCommit) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    // Nothing changes between these commits, so commitAll has to make empty ones. With the first
    // commit and the one that adds b.txt there are 66.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(gittest::commitAll(repo, QStringLiteral("empty %1").arg(i)));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/b.txt"), "b\n"));
    ASSERT_TRUE(gittest::commitAll(repo, QStringLiteral("add b")));
    GitTabModel* model = loadedTab(QStringLiteral("Repo"), repo);
    // Emptied so that the commits found below can only have been loaded by the mode verb.
    GitTabModelTesting(*model).setCommits({});
    const qsizetype before = audits();

    Json reply = call({{"cmd", "ui.git.mode"}, {"connection", "Repo"}, {"mode", "HISTORY"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("mode", ""), "history");
    // The outer parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ(keysOf(reply), (std::set<std::string>{"ok", "mode", "staged", "changes", "branch"}));
    EXPECT_EQ(model->mode(), GitTabModel::Mode::history);
    // The tab loads 60 of the 66 commits, fewer than the repository holds.
    EXPECT_EQ(model->commits().size(), 60);
    ASSERT_FALSE(model->commits().isEmpty());
    EXPECT_EQ(model->commits().first().subject, QStringLiteral("add b"));
    // The reply comes only after the newest commit has been selected and its files read, so both
    // can be checked without waiting.
    EXPECT_EQ(model->history().selectedCommit(), model->commits().first().hash);
    ASSERT_EQ(model->history().commitFiles().size(), 1);
    EXPECT_EQ(model->history().commitFiles().first().path, QStringLiteral("b.txt"));
    EXPECT_EQ(ui_->activeConnectionID(), model->connection()->id()) << "mode brings the tab to the front";

    reply = call({{"cmd", "ui.git.mode"}, {"connection", "Repo"}, {"mode", "changes"}});
    EXPECT_EQ(reply.value("mode", ""), "changes");
    EXPECT_EQ(model->mode(), GitTabModel::Mode::changes);
    EXPECT_EQ(call({{"cmd", "ui.git.mode"}, {"connection", "Repo"}, {"mode", "log"}}).value("error", ""),
              "mode must be changes or history");
    // Three mode requests were sent and two are recorded: the one with a wrong mode is refused
    // before the audit log is written.
    EXPECT_EQ(auditCommands().mid(before), (QStringList{QStringLiteral("ui.git.mode"), QStringLiteral("ui.git.mode")}));

    // The log reads the repository for the request alone, bounded both ways.
    GitTabModelTesting(*model).setCommits({});
    // Git lists the newest commit first, so comparing by index below checks the order as well as
    // the hashes.
    const QStringList hashes =
        gitOut(repo, {QStringLiteral("log"), QStringLiteral("--format=%H")}).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(hashes.size(), 66);
    struct Limit {
        Json limit;
        qsizetype count;
    };
    // Zero and -5 are raised to 1, 10000 gives all 66 there are, and 2 is taken as it stands. Null
    // means that the key is left out, which gives 30.
    for (const Limit& row : {Limit{0, 1}, Limit{10000, 66}, Limit{nullptr, 30}, Limit{-5, 1}, Limit{2, 2}}) {
        SCOPED_TRACE(row.limit.dump());
        Json request = {{"cmd", "ui.git.log"}, {"connection", "Repo"}};
        if (!row.limit.is_null()) request["limit"] = row.limit;
        reply = call(request);
        EXPECT_EQ(keysOf(reply), (std::set<std::string>{"ok", "branch", "commits"})) << reply.dump();
        ASSERT_EQ(qsizetype(reply["commits"].size()), row.count);
        for (qsizetype i = 0; i < row.count; ++i) {
            const Json& commit = reply["commits"][size_t(i)];
            EXPECT_EQ(keysOf(commit), (std::set<std::string>{"hash", "shortHash", "subject", "author", "date"}));
            EXPECT_EQ(QString::fromStdString(commit.value("hash", "")), hashes[i]);
            EXPECT_EQ(QString::fromStdString(commit.value("shortHash", "")), hashes[i].left(7));
        }
    }
    EXPECT_TRUE(model->commits().isEmpty()) << "the tab's history is left alone";
    reply = call({{"cmd", "ui.git.branches"}, {"connection", "Repo"}});
    EXPECT_EQ(keysOf(reply), (std::set<std::string>{"ok", "branch", "branches", "upstream", "ahead", "behind"}));
    // The two entries are those of the mode switches above.
    EXPECT_EQ(audits(), before + 2) << "neither log nor branches is recorded";
}

// The branch dev points at the same commit as main, while unmerged has a commit of its own, so
// only the latter needs force to be deleted.
TEST_F(UIGitVerbs, BranchesAreCheckedOutCreatedAndDeleted) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    ASSERT_TRUE(git(repo, QStringLiteral("branch dev")));
    ASSERT_TRUE(git(repo, QStringLiteral("checkout -q -b unmerged")));
    ASSERT_TRUE(gittest::commitAll(repo, QStringLiteral("only here")));
    ASSERT_TRUE(git(repo, QStringLiteral("checkout -q main")));
    GitTabModel* model = loadedTab(QStringLiteral("Repo"), repo);
    // Joined in the model's order, because the refusal for an unknown branch lists the names in
    // that order.
    const QString names = model->branchNames().join(QStringLiteral(", "));
    ASSERT_EQ(model->branchNames().size(), 3) << names.toStdString();
    const qsizetype before = audits();
    // Fills in the command and the connection; a key in extra would replace either of them.
    auto branchCall = [&](Json extra) {
        Json request = {{"cmd", "ui.git.branch"}, {"connection", "Repo"}};
        for (const auto& item : extra.items()) request[item.key()] = item.value();
        return call(request);
    };

    // The name is matched without regard to case, and the answer gives the branch's real spelling.
    // Being on it already is a success with a note, not an error.
    Json reply = branchCall({{"branch", "MAIN"}});
    EXPECT_EQ(reply.value("branch", ""), "main") << reply.dump();
    EXPECT_EQ(reply.value("note", ""), "already on that branch");
    EXPECT_EQ(error(branchCall({{"branch", "feature"}})),
              "no branch named feature (have: " + names.toStdString() + ")");

    // A checkout tells the folder views that the working tree changed.
    QSignalSpy changed(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange);
    reply = branchCall({{"branch", "dev"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("branch", ""), "dev");
    EXPECT_EQ(gitOut(repo, {QStringLiteral("branch"), QStringLiteral("--show-current")}).trimmed(),
              QStringLiteral("dev"));
    // The wait sees only signals that arrive while it runs; the second condition accepts one that
    // came during the call.
    ASSERT_TRUE(changed.wait(10000) || !changed.isEmpty());
    // Compared in the centre's normalized form, since the temporary path may be spelled
    // differently.
    EXPECT_EQ(changed.first().first().toString(), LocalChangeCenter::normalizedDirectory(repo));

    // Deleting an unmerged branch needs force.
    reply = branchCall({{"branch", "unmerged"}, {"delete", true}});
    const std::string refused = error(reply);
    EXPECT_NE(refused.find("not fully merged"), std::string::npos) << refused;
    const std::string suffix = "; pass force to delete anyway";
    // The min keeps the subtraction from wrapping when the error is shorter than the suffix: an
    // empty error gives an empty string, which fails the comparison without an exception.
    EXPECT_EQ(refused.substr(refused.size() - std::min(refused.size(), suffix.size())), suffix);
    reply = branchCall({{"branch", "unmerged"}, {"delete", true}, {"force", true}});
    EXPECT_EQ(reply.value("deleted", ""), "unmerged") << reply.dump();
    EXPECT_EQ(reply.value("branch", ""), "dev");
    EXPECT_FALSE(model->branchNames().contains(QStringLiteral("unmerged")));

    // Create, and a name of blanks alone, which the tab would trim to nothing.
    reply = branchCall({{"branch", "topic"}, {"create", true}});
    EXPECT_EQ(reply.value("created", ""), "topic") << reply.dump();
    EXPECT_TRUE(model->branchNames().contains(QStringLiteral("topic")));
    const qsizetype recorded = audits();
    // Six requests have reached the verb: main, feature, dev, the refused delete, the forced
    // delete and topic. The one that changed nothing and the two that failed are recorded too.
    EXPECT_EQ(recorded, before + 6);
    for (const char* blank : {"   ", "\t", " \t "}) {
        EXPECT_EQ(error(branchCall({{"branch", blank}, {"create", true}})), "missing branch");
    }
    EXPECT_EQ(audits(), recorded) << "argument refusals are not recorded";
    // Read from git and not from the model, to show that the blank names created nothing and that
    // unmerged is really gone.
    EXPECT_EQ(gitOut(repo, {QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")})
                  .split(u'\n', Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("dev"), QStringLiteral("main"), QStringLiteral("topic")}));

    // On a read-only connection the changing verb is refused by the tab check, and recorded.
    Connection* locked =
        connection(QStringLiteral("Locked"), ConnectionKind::gitRepository, repo, ConnectionAccessMode::readOnly);
    openTab(locked);
    reply = call({{"cmd", "ui.git.branch"}, {"connection", "Locked"}, {"branch", "main"}});
    EXPECT_EQ(error(reply), "Locked is read-only: nothing may change data through it. Change Access in the connection "
                            "editor to allow writes.");
    EXPECT_EQ(audits(), recorded + 1);
}

TEST_F(UIGitVerbs, RefreshReloadsAndAnswersTheChangeSummary) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    GitTabModel* model = loadedTab(QStringLiteral("Repo"), repo);
    // Written after the tab has loaded, so the model is out of date until the verb reloads it.
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/a.txt"), "changed\n"));
    ASSERT_TRUE(git(repo, QStringLiteral("add a.txt")));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/n.new"), "n\n"));
    GitTabModelTesting(*model).setActionError(QStringLiteral("old failure"));
    int loads = 0;
    // The signal comes at the start and at the end of a load; only the change to loading is
    // counted.
    QObject::connect(model, &GitTabModel::loadingChanged, [&] { loads += model->loading() ? 1 : 0; });
    // The refresh argument asks for a reload in settling, on top of the one that the verb does
    // itself, hence two loads.
    Json reply = call({{"cmd", "ui.git.refresh"}, {"connection", "Repo"}, {"refresh", true}});
    EXPECT_EQ(keysOf(reply), (std::set<std::string>{"ok", "staged", "changes", "branch"})) << reply.dump();
    EXPECT_EQ(loads, 2) << "once in settling, once as the verb's own step";
    // The change to a.txt was added to the index before the refresh, so it must appear under
    // staged and not under changes.
    const Json staged = {
        {"path", "a.txt"}, {"status", "M"}, {"label", "Modified"}, {"staged", true}, {"untracked", false}};
    const Json untracked = {
        {"path", "n.new"}, {"status", "?"}, {"label", "Untracked"}, {"staged", false}, {"untracked", true}};
    EXPECT_EQ(reply["staged"], Json::array({staged}));
    EXPECT_EQ(reply["changes"], Json::array({untracked}));
    EXPECT_EQ(reply.value("branch", ""), "main");
    EXPECT_EQ(model->actionError(), std::nullopt) << "refresh clears the last action's error";
    EXPECT_EQ(ui_->activeConnectionID(), std::nullopt) << "refresh leaves the tab where it is";
    // state neither clears the error nor is recorded.
    GitTabModelTesting(*model).setActionError(QStringLiteral("kept"));
    const qsizetype recorded = audits();
    // Here the refresh argument reloads the tab too, but the error has to survive it: clearing it
    // belongs to the refresh verb.
    reply = call({{"cmd", "ui.git.state"}, {"connection", "Repo"}, {"refresh", true}});
    EXPECT_EQ(reply.value("error", ""), "kept");
    EXPECT_EQ(audits(), recorded);
}

// Reading, checkout and fetch are open to this caller; refresh, mode, and a branch request with
// delete or force are not.
TEST_F(UIGitVerbs, AnMCPClientOnThisComputerDrivesOnlyTheVerbsItMay) {
    const QString repo = makeRepo(QStringLiteral("repo"));
    ASSERT_TRUE(git(repo, QStringLiteral("branch dev")));
    loadedTab(QStringLiteral("Repo"), repo);
    const ControlCaller agent = makeMCPCaller(QStringLiteral("agent"), false, std::nullopt);
    // Compared word for word, so a request that fails for some other reason still counts as having
    // passed the gate.
    const std::string gate = "ui.* commands are only available on the local socket, not over the network";
    struct Case {
        Json request;
        bool passes;
    };
    // The checkout row names the branch that is already current, so it succeeds without touching
    // the repository. The last row shows that force is refused even without delete.
    const Case cases[] = {
        {{{"cmd", "ui.git.state"}}, true},
        {{{"cmd", "ui.git.log"}, {"limit", 1}}, true},
        {{{"cmd", "ui.git.branches"}}, true},
        {{{"cmd", "ui.git.branch"}, {"branch", "main"}}, true},
        {{{"cmd", "ui.git.fetch"}}, true},
        {{{"cmd", "ui.git.refresh"}}, false},
        {{{"cmd", "ui.git.mode"}, {"mode", "history"}}, false},
        {{{"cmd", "ui.git.branch"}, {"branch", "dev"}, {"delete", true}}, false},
        {{{"cmd", "ui.git.branch"}, {"branch", "dev"}, {"force", true}}, false},
    };
    for (const Case& row : cases) {
        Json request = row.request;
        request["connection"] = "Repo";
        SCOPED_TRACE(request.dump());
        const Json reply = call(request, agent);
        EXPECT_EQ(error(reply) != gate, row.passes) << reply.dump();
        // Fetch is left out because the repository has no remote, so only its passing the gate is
        // checked.
        if (row.passes && request["cmd"] != "ui.git.fetch") EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    }
    // The refused delete must not have been carried out.
    EXPECT_EQ(gitOut(repo, {QStringLiteral("branch"), QStringLiteral("--list"), QStringLiteral("dev")}).trimmed(),
              QStringLiteral("dev"));
}

}  // namespace ui_git_verbs_test
