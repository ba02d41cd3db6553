// The changes-view Git verbs over real Git tabs on repositories made with the git CLI: matching
// a changed file, selecting files and commits, staging and unstaging (a batch whose second file
// the core refuses through a scripted core), hunks, discards, the message, the commit and the
// diff in bytes; each request through the control service from a local-socket caller.
#include "ui_git_tools.h"

#include "automation/verbs/window/UIGitChangeVerbs.h"
#include "scm/GitTabModelTesting.h"

#include "qx.h"

#include <cstring>
#include <mutex>
#include <set>

namespace ui_git_change_verbs_test {

namespace {

using namespace uigittest;
using gittest::git;
using gittest::gitOut;

// The set lets a test compare a reply's whole list of top-level fields whatever their order, so a
// field too many fails just as a missing one does.
std::set<std::string> keysOfReply(const Json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

QByteArray lines(int count, int changedA = -1, int changedB = -1) {
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += (i == changedA || i == changedB ? QByteArray("changed ") : QByteArray("line ")) + QByteArray::number(i) +
               '\n';
    return out;
}

// The core with one file's staging refused, as a locked or broken index would.
std::mutex refusedMutex;
// The path to refuse, compared whole. It is a global because the replaced staging call receives
// only a repository and a file; reads and writes both hold refusedMutex, so a staging call on
// another thread cannot meet a half-written string.
std::string refusedStage;
char* refusingStage(const char* repo, const char* file) {
    {
        std::lock_guard lock(refusedMutex);
        // strdup hands out a malloc'd copy, so the result can be released like other C strings
        // from the heap, which a literal could not be.
        if (refusedStage == file) return ::strdup(R"({"ok":false,"error":"cannot stage this one"})");
    }
    // The lock's block has ended by here, so the real staging runs without holding the mutex.
    return QXGitStage(repo, file);
}
const GitCoreApi& refusingCore() {
    // A function-local static is built once, on first use, and the reference stays good until the
    // program ends. It starts as a copy of the real table and swaps the staging entry alone, so a
    // tab using it still reads status and diffs from the real repository.
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.stage = refusingStage;
        return a;
    }();
    return api;
}

// Tests build a repository first, then call loadedTab(), then send requests through verb(), which
// names the connection that loadedTab() made. Inside this namespace the fixture hides the global
// class of the same name, so the matcher has to be called as ::UIGitChangeVerbs.
class UIGitChangeVerbs : public GitVerbsFixture {
protected:
    // README.md changed in two hunks, docs/ and src/README.md and one.txt (one hunk) changed,
    // new.txt untracked, a.txt staged; two commits.
    void makeChanges() {
        // repo_ has to be set before write(), head() and status(), which all work relative to it.
        // The ASSERT macros need a function returning void, and a failing one leaves this helper,
        // not the calling test.
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/docs")));
        ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/src")));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        // The author goes into the repository's own config: the commit test reads the name back
        // from the log and later unsets both keys to reach the refusal for a missing author.
        ASSERT_TRUE(git(repo_, QStringLiteral("config user.name Ann")));
        ASSERT_TRUE(git(repo_, QStringLiteral("config user.email ann@example.invalid")));
        write(QStringLiteral("a.txt"), "one\n");
        write(QStringLiteral("README.md"), lines(20));
        write(QStringLiteral("docs/README.md"), "docs\n");
        write(QStringLiteral("src/README.md"), "src\n");
        write(QStringLiteral("one.txt"), lines(5));
        ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("first")));
        first_ = head();
        write(QStringLiteral("one.txt"), lines(6));
        ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("second")));
        second_ = head();
        write(QStringLiteral("README.md"), lines(20, 2, 19));
        write(QStringLiteral("docs/README.md"), "docs changed\n");
        write(QStringLiteral("src/README.md"), "src changed\n");
        // One changed line in a six-line file gives exactly one hunk, with index 0 as its only
        // valid index.
        write(QStringLiteral("one.txt"), lines(6, 3));
        write(QStringLiteral("new.txt"), "new\n");
        write(QStringLiteral("a.txt"), "two\n");
        // a.txt is added after its last edit, so index and working tree agree: it counts as staged
        // and has no unstaged change.
        ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    }
    void write(const QString& relative, const QByteArray& text) {
        ASSERT_TRUE(gittest::writeFile(repo_ + u'/' + relative, text));
    }
    QString head() { return gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed(); }
    // git's own short status of one path ("M ", " M", "??", "").
    QString status(const QString& path) {
        // In the porcelain format the first letter is the index and the second the working tree,
        // so "A " is a new file fully staged and " M" an edit not staged. A clean path prints
        // nothing, which gives an empty string.
        return gitOut(repo_, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--"), path})
            .left(2);
    }
    GitTabModel* loadedTab() {
        // The name has to stay the same as the one verb() puts in its requests, since that is how
        // a request finds this tab.
        connection_ = connection(QStringLiteral("Repo"), ConnectionKind::gitRepository, repo_);
        GitTabModel* model = openTab(connection_);
        // Waits for the first load, so that a test may read the model's entries straight away.
        EXPECT_TRUE(gittest::finished(model->openIfNeeded()));
        return model;
    }
    Json verb(const char* cmd, Json extra = Json::object()) {
        Json request = {{"cmd", cmd}, {"connection", "Repo"}};
        // Fields of extra are copied last, so they win over the two defaults when a key is the
        // same.
        for (const auto& item : extra.items()) request[item.key()] = item.value();
        return call(request);
    }

    QString repo_;
    QString first_;
    QString second_;
    Connection* connection_ = nullptr;
};

}  // namespace

// The matcher is called directly on made-up entries, with no repository or tab. Each step is tried
// only when the one before finds nothing, and a step that finds several files answers with a
// failure listing them instead of picking one.
TEST_F(UIGitChangeVerbs, MatchingTakesTheExactPathThenLetterCaseThenTheLastComponent) {
    using E = GitEngine::StatusEntry;
    const QList<E> entries = {
        {u' ', u'M', QStringLiteral("README.md")},     {u' ', u'M', QStringLiteral("docs/README.md")},
        {u' ', u'M', QStringLiteral("src/README.md")}, {u'M', u' ', QStringLiteral("a.txt")},
        {u' ', u'M', QStringLiteral("Case.txt")},      {u' ', u'M', QStringLiteral("case.txt")}};
    // Drops the top-level README.md. With it, "readme.md" equals a whole path but for letter case
    // and wins; without it the text matches only last components, and docs/ and src/ both have
    // one.
    const QList<E> nested = entries.mid(1);
    struct Case {
        QString text;
        QList<E> list;
        QString path;
        QString failure;
    };
    // A row expects either a path or a failure and leaves the other empty. "case.txt" finds its
    // exact path although Case.txt stands earlier, while "CASE.TXT" equals both only when case is
    // ignored and is ambiguous. "./a.txt" and " a.txt" fail because the text is neither normalised
    // nor trimmed.
    const Case cases[] = {
        {QStringLiteral("readme.md"), entries, QStringLiteral("README.md"), {}},
        {QStringLiteral("readme.md"),
         nested,
         {},
         QStringLiteral("readme.md matches more than one changed file (docs/README.md, src/README.md); pass the "
                        "full path")},
        {QStringLiteral("SRC/readme.MD"), nested, QStringLiteral("src/README.md"), {}},
        {QStringLiteral("./a.txt"), entries, {}, QStringLiteral("no changed file matching ./a.txt")},
        {QStringLiteral("case.txt"), entries, QStringLiteral("case.txt"), {}},
        {QStringLiteral("CASE.TXT"),
         entries,
         {},
         QStringLiteral("CASE.TXT matches more than one changed file (Case.txt, case.txt); pass the full path")},
        {QStringLiteral("nothing"), entries, {}, QStringLiteral("no changed file matching nothing")},
        {QStringLiteral(" a.txt"), entries, {}, QStringLiteral("no changed file matching  a.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ::UIGitChangeVerbs::Match match = ::UIGitChangeVerbs::matchChangedFile(c.text, c.list);
        // Without a match the entry is empty, and the null string used instead equals the row's
        // default path.
        EXPECT_EQ(match.entry ? match.entry->path : QString(), c.path);
        EXPECT_EQ(match.failure, c.failure);
    }
}

TEST_F(UIGitChangeVerbs, SelectPicksAFileOrACommitAndLeavesWhatItSelected) {
    makeChanges();
    GitTabModel* model = loadedTab();
    const qsizetype before = audits();
    Json reply = verb("ui.git.select", {{"path", "readme.md"}});
    EXPECT_EQ(reply.value("selected", ""), "README.md") << reply.dump();
    EXPECT_EQ(reply.value("hunks", 0), 2);
    // The fallback given to value() is the wrong answer here and in similar checks, so a field
    // left out of the reply fails the test.
    EXPECT_EQ(reply.value("diffTruncated", true), false);
    EXPECT_NE(reply.value("diff", "").find("+changed 19"), std::string::npos);
    EXPECT_EQ(model->selection(), QStringLiteral("README.md"));
    EXPECT_EQ(error(verb("ui.git.select", {{"path", "./a.txt"}})), "no changed file matching ./a.txt");

    // Commits by the beginning of their hash, letter case counting.
    const std::string prefix = first_.left(4).toStdString();
    reply = verb("ui.git.select", {{"commit", prefix}});
    // The newest commit comes first in the list, should both begin alike.
    const bool shared = second_.startsWith(first_.left(4));
    EXPECT_EQ(reply.value("selectedCommit", ""), (shared ? second_ : first_).toStdString()) << reply.dump();
    EXPECT_EQ(reply.value("subject", ""), shared ? "second" : "first");
    EXPECT_EQ(model->mode(), GitTabModel::Mode::history);
    // The whole hash in upper case: a hash of digits alone is as good as never made.
    const std::string upper = first_.toUpper().toStdString();
    ASSERT_NE(upper, first_.toStdString());
    EXPECT_EQ(error(verb("ui.git.select", {{"commit", upper}})), "no commit matching " + upper);

    // A commit and one of its files; a file it lacks leaves the commit selected.
    reply = verb("ui.git.select", {{"commit", second_.toStdString()}, {"path", "ONE.txt"}});
    // The file is looked up within the commit with letter case ignored, so "ONE.txt" is answered
    // as one.txt; its diff is the commit's own and shows the line that commit added.
    EXPECT_EQ(reply.value("selectedCommit", ""), second_.toStdString()) << reply.dump();
    EXPECT_EQ(reply.value("selectedCommitFile", ""), "one.txt");
    EXPECT_NE(reply.value("diff", "").find("+line 6"), std::string::npos) << reply.dump();
    EXPECT_EQ(reply.value("diffTruncated", true), false);
    // new.txt is untracked and so belongs to no commit, though it is among the working tree's
    // changes; the lookup must not fall back to those.
    EXPECT_EQ(error(verb("ui.git.select", {{"commit", first_.toStdString()}, {"path", "new.txt"}})),
              "no changed file matching new.txt");
    EXPECT_EQ(model->history().selectedCommit(), first_);
    // The six are the two selects by path, the prefix, the upper-case hash and the two with both a
    // commit and a path. Three of them were refused, yet they count because they got as far as
    // looking for a match.
    EXPECT_EQ(audits(), before + 6) << "every select that reached its work";

    EXPECT_EQ(error(verb("ui.git.select")), "missing path or commit");
    EXPECT_EQ(error(verb("ui.git.select", {{"path", ""}, {"commit", ""}})), "missing path or commit");
    EXPECT_EQ(audits(), before + 6) << "argument refusals are not recorded";

    // The top README.md gone from the changes: the name alone is ambiguous.
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -- README.md")));
    // The checkout ran outside the tab, so refresh is needed for the model to drop README.md. The
    // mode has to go back as well, since selecting a commit switched the tab to history.
    EXPECT_EQ(verb("ui.git.mode", {{"mode", "changes"}, {"refresh", true}}).value("mode", ""), "changes");
    EXPECT_EQ(error(verb("ui.git.select", {{"path", "readme.md"}})),
              "readme.md matches more than one changed file (docs/README.md, src/README.md); pass the full path");
}

TEST_F(UIGitChangeVerbs, StagingAndUnstagingFilesAndEverything) {
    makeChanges();
    loadedTab();
    const qsizetype before = audits();
    Json reply = verb("ui.git.stage", {{"path", "new.txt"}});
    EXPECT_EQ(reply.value("path", ""), "new.txt") << reply.dump();
    EXPECT_EQ(reply.value("action", ""), "ui.git.stage");
    EXPECT_EQ(status(QStringLiteral("new.txt")), QStringLiteral("A "));
    // A file whose only change is in the index has nothing left to stage, which is answered as an
    // error and not as an empty success.
    EXPECT_EQ(error(verb("ui.git.stage", {{"path", "a.txt"}})), "a.txt is already staged");
    EXPECT_EQ(error(verb("ui.git.unstage", {{"path", "one.txt"}})), "one.txt is not staged");
    reply = verb("ui.git.unstage", {{"path", "a.txt"}});
    EXPECT_EQ(reply.value("action", ""), "ui.git.unstage") << reply.dump();
    EXPECT_EQ(status(QStringLiteral("a.txt")), QStringLiteral(" M"));
    EXPECT_EQ(auditCommands().mid(before),
              (QStringList{QStringLiteral("ui.git.stage"), QStringLiteral("ui.git.stage"),
                           QStringLiteral("ui.git.unstage"), QStringLiteral("ui.git.unstage")}))
        << "refusals of the work are recorded too";

    // Everything, each way.
    reply = verb("ui.git.stage");
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    // The five are the three README files, one.txt and a.txt, which was unstaged just above.
    // new.txt is already in the index, so it is not listed here, but it makes six when everything
    // is unstaged.
    EXPECT_EQ(reply["paths"].size(), 5u) << reply.dump();
    EXPECT_EQ(reply["changes"], Json::array());
    // Plain git diff compares the working tree with the index, so no output means that nothing was
    // left unstaged.
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--name-only")}), QString());
    reply = verb("ui.git.unstage");
    EXPECT_EQ(reply["paths"].size(), 6u) << reply.dump();
    EXPECT_EQ(reply["staged"], Json::array());
    // With no path, nothing to do is a success with an empty list and a note, unlike the error for
    // a named file that is not staged.
    reply = verb("ui.git.unstage");
    EXPECT_EQ(reply["paths"], Json::array());
    EXPECT_EQ(reply.value("note", ""), "nothing was staged");
}

TEST_F(UIGitChangeVerbs, StagingEverythingHiddenUntrackedAndARefusedFile) {
    repo_ = makeRepo(QStringLiteral("repo"));
    write(QStringLiteral("new.txt"), "new\n");
    GitTabModel* model = loadedTab();
    // The untracked file is the only change, so hiding untracked files leaves the batch empty:
    // staging everything takes what the tab lists, not what git would find.
    model->chooseShowUntracked(false);
    Json reply = verb("ui.git.stage");
    EXPECT_EQ(reply["paths"], Json::array()) << reply.dump();
    EXPECT_EQ(reply.value("action", ""), "ui.git.stage");
    EXPECT_EQ(reply.value("note", ""), "nothing was unstaged");
    EXPECT_EQ(status(QStringLiteral("new.txt")), QStringLiteral("??"));

    // The core refuses the second file of the batch: the others are staged, the reply fails.
    useCore(refusingCore());
    write(QStringLiteral("a.txt"), "changed\n");
    write(QStringLiteral("b.txt"), "b\n");
    // The tab is opened again after the core is swapped, and the model pointer is taken anew, so
    // that the staging below goes through the scripted call.
    model = openTab(connection_);
    ASSERT_TRUE(gittest::finished(model->openIfNeeded()));
    const QList<GitEngine::StatusEntry> listed = model->unstagedEntries();
    // Positions 0 to 2 are used below, so the test must stop here if the list is shorter.
    ASSERT_EQ(listed.size(), 3);
    {
        std::lock_guard lock(refusedMutex);
        // The middle entry is refused, so the one after it shows that the batch carries on past a
        // failure.
        refusedStage = listed[1].path.toStdString();
    }
    const qsizetype before = audits();
    reply = verb("ui.git.stage");
    {
        std::lock_guard lock(refusedMutex);
        // Cleared as soon as the request returns and before the checks, so an assertion that ends
        // the test cannot leave the refusal set for later ones.
        refusedStage.clear();
    }
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
    EXPECT_EQ(QString::fromStdString(error(reply)), listed[1].path + QStringLiteral(": cannot stage this one"));
    // "paths" names the whole batch, the refused file included; "staged" shows the two that
    // reached the index.
    EXPECT_EQ(reply["paths"].size(), 3u);
    EXPECT_EQ(reply["staged"].size(), 2u) << "the summary shows the outcome";
    for (int i : {0, 2}) {
        const QString state = status(listed[i].path);
        EXPECT_TRUE(state.at(0) != u' ' && state.at(0) != u'?') << listed[i].path.toStdString() << state.toStdString();
    }
    EXPECT_EQ(status(listed[1].path), QStringLiteral("??"));
    // The batch makes one audit entry, not one for each file, and its outcome is the same text as
    // the reply's error.
    ASSERT_EQ(audits(), before + 1);
    EXPECT_EQ(context_->fetch<AgentAuditEntry>().last()->outcome(), QString::fromStdString(error(reply)));
}

TEST_F(UIGitChangeVerbs, HunksAreStagedOrDiscardedOnlyWithForce) {
    makeChanges();
    GitTabModel* model = loadedTab();
    const QByteArray readme = gittest::readFile(repo_ + QStringLiteral("/README.md"));
    struct Refusal {
        Json request;
        std::string error;
    };
    // Indexes count from 0, so two hunks allow 0 and 1, and one hunk allows only 0. A negative
    // index is answered like a missing one. "DISCARD" is understood whatever its case and stops
    // only for want of force, while "Unstage" is no known action.
    const Refusal refusals[] = {
        {{{"path", "README.md"}, {"index", 5}}, "README.md has 2 hunks; index 5 is out of range"},
        {{{"path", "one.txt"}, {"index", 1}}, "one.txt has 1 hunk; index 1 is out of range"},
        {{{"path", "README.md"}, {"index", 0}, {"action", "DISCARD"}},
         "discarding a hunk cannot be undone; pass force to confirm"},
        {{{"path", "README.md"}, {"index", 0}, {"action", "Unstage"}}, "action must be stage or discard"},
        {{{"path", "README.md"}}, "missing hunk index (0-based)"},
        {{{"path", "README.md"}, {"index", -1}}, "missing hunk index (0-based)"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.request.dump());
        EXPECT_EQ(error(verb("ui.git.hunk", r.request)), r.error);
    }
    EXPECT_EQ(gittest::readFile(repo_ + QStringLiteral("/README.md")), readme);

    Json reply = verb("ui.git.hunk", {{"path", "README.md"}, {"index", 1}});
    EXPECT_EQ(reply.value("hunksRemaining", -1), 1) << reply.dump();
    EXPECT_EQ(reply.value("action", ""), "stage");
    EXPECT_EQ(reply.value("hunk", -1), 1);
    const QString cached =
        gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("README.md")});
    EXPECT_TRUE(cached.contains(QStringLiteral("+changed 19")));
    EXPECT_FALSE(cached.contains(QStringLiteral("+changed 2")));

    reply = verb("ui.git.hunk", {{"path", "README.md"}, {"index", 0}, {"action", "Discard"}, {"force", true}});
    EXPECT_EQ(reply.value("action", ""), "discard") << reply.dump();
    // Its staged hunk is left: the tab now shows the file under Staged.
    EXPECT_EQ(reply.value("hunksRemaining", -1), 1);
    // The newline ends the searched text, so it can match only that exact line.
    EXPECT_FALSE(gittest::readFile(repo_ + QStringLiteral("/README.md")).contains("changed 2\n"));
    EXPECT_TRUE(gittest::readFile(repo_ + QStringLiteral("/README.md")).contains("changed 19\n"));

    // A file's only hunk thrown away: nothing of it is left to show.
    reply = verb("ui.git.hunk", {{"path", "one.txt"}, {"index", 0}, {"action", "discard"}, {"force", true}});
    EXPECT_EQ(reply.value("hunksRemaining", -1), 0) << reply.dump();
    EXPECT_EQ(gittest::readFile(repo_ + QStringLiteral("/one.txt")), lines(6));

    // The staged row selected (a.txt has nothing else): its hunk is neither staged nor thrown away.
    EXPECT_EQ(verb("ui.git.select", {{"path", "a.txt"}}).value("selected", ""), "a.txt");
    ASSERT_TRUE(model->selectionStaged());
    const QString cachedBefore = gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached")});
    // Neither request has a path, so the tab's selection decides, and that is a staged row. Even
    // force does not get a discard past this refusal.
    for (const Json& extra : {Json{{"index", 0}}, Json{{"index", 0}, {"action", "discard"}, {"force", true}}}) {
        SCOPED_TRACE(extra.dump());
        EXPECT_EQ(error(verb("ui.git.hunk", extra)),
                  "a.txt is selected under Staged; pass its path to work on the hunks of the working tree");
    }
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached")}), cachedBefore);

    // Clears the selection directly in the model, leaving the verb neither a path nor a selection
    // to work on.
    GitTabModelTesting(*model).setSelection(std::nullopt);
    EXPECT_EQ(error(verb("ui.git.hunk", {{"index", 0}})), "no file is selected; pass a path");
}

TEST_F(UIGitChangeVerbs, DiscardNeedsForceAndListsWhatItThrewAway) {
    makeChanges();
    GitTabModel* model = loadedTab();
    const QByteArray one = gittest::readFile(repo_ + QStringLiteral("/one.txt"));
    const qsizetype before = audits();
    EXPECT_EQ(error(verb("ui.git.discard", {{"path", "one.txt"}})),
              "discarding those changes cannot be undone; pass force to confirm");
    EXPECT_EQ(error(verb("ui.git.discard")),
              "discarding every uncommitted change cannot be undone; pass force to confirm");
    EXPECT_EQ(gittest::readFile(repo_ + QStringLiteral("/one.txt")), one) << "nothing touched";
    EXPECT_EQ(audits(), before);

    // An agent on this computer can never confirm: force is refused at the gate.
    const ControlCaller agent = makeMCPCaller(QStringLiteral("agent"), false, std::nullopt);
    const std::string gate = "ui.* commands are only available on the local socket, not over the network";
    // Not all of these carry force: select and message are refused with the same text, so for this
    // caller the gate closes the whole ui. family before a verb looks at its arguments.
    for (const Json& request :
         {Json{{"cmd", "ui.git.discard"}, {"connection", "Repo"}, {"path", "one.txt"}, {"force", true}},
          Json{{"cmd", "ui.git.hunk"},
               {"connection", "Repo"},
               {"path", "one.txt"},
               {"index", 0},
               {"action", "discard"},
               {"force", true}},
          Json{{"cmd", "ui.git.stage"}, {"connection", "Repo"}, {"path", "one.txt"}, {"force", true}},
          Json{{"cmd", "ui.git.select"}, {"connection", "Repo"}, {"path", "one.txt"}},
          Json{{"cmd", "ui.git.message"}, {"connection", "Repo"}, {"message", "m"}}}) {
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(error(call(request, agent)), gate);
    }
    EXPECT_EQ(gittest::readFile(repo_ + QStringLiteral("/one.txt")), one);
    EXPECT_EQ(status(QStringLiteral("one.txt")), QStringLiteral(" M"));

    Json reply = verb("ui.git.discard", {{"path", "ONE.txt"}, {"force", true}});
    EXPECT_EQ(reply["discarded"], Json::array({"one.txt"})) << reply.dump();
    EXPECT_EQ(gittest::readFile(repo_ + QStringLiteral("/one.txt")), lines(6));

    // The list is taken before the discard empties it. JSON arrays compare in order, so the reply
    // has to name the files in the order of the model's entries.
    Json listed = Json::array();
    for (const GitEngine::StatusEntry& e : model->entries()) listed.push_back(e.path.toStdString());
    ASSERT_EQ(listed.size(), 5u) << "staged and untracked ones included";
    reply = verb("ui.git.discard", {{"force", true}});
    EXPECT_EQ(reply["discarded"], listed) << reply.dump();
    // Empty output covers both sides: the staged edit is undone and the untracked file is gone as
    // well.
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    reply = verb("ui.git.discard", {{"force", true}});
    EXPECT_EQ(reply["discarded"], Json::array()) << reply.dump();
    EXPECT_EQ(reply.value("note", ""), "working tree was already clean");
    // The three are the discards sent with force, the last one on a clean tree among them.
    // Requests without force and those stopped at the gate add nothing.
    EXPECT_EQ(audits(), before + 3);
}

TEST_F(UIGitChangeVerbs, MessageAndCommitWithTheTabsAuthorAndAmend) {
    makeChanges();
    GitTabModel* model = loadedTab();
    // An empty message is a valid value that clears the text, whereas leaving the field out is an
    // error.
    Json reply = verb("ui.git.message", {{"message", ""}});
    EXPECT_EQ(reply.value("commitMessage", "-"), "") << reply.dump();
    EXPECT_EQ(reply.value("canCommit", true), false);
    EXPECT_EQ(error(verb("ui.git.message")), "missing message");
    reply = verb("ui.git.message", {{"message", "Tidy\n\nbody "}});
    EXPECT_EQ(reply.value("commitMessage", ""), "Tidy\n\nbody ");
    EXPECT_EQ(reply.value("canCommit", false), true);

    // Sent without a message, the commit takes the text that ui.git.message left in the tab.
    reply = verb("ui.git.commit");
    EXPECT_EQ(reply["committed"], Json::array({"a.txt"})) << reply.dump();
    EXPECT_EQ(QString::fromStdString(reply.value("head", "")), head());
    EXPECT_EQ(reply.value("branch", ""), "main");
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}).trimmed(),
              QStringLiteral("Tidy\n\nbody"));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%an")}).trimmed(),
              QStringLiteral("Ann"));
    EXPECT_EQ(error(verb("ui.git.commit", {{"message", "again"}})), "cannot commit: nothing is staged");

    // Amend: the tab's box decides, and is off afterwards.
    const QString before = head();
    ASSERT_TRUE(git(repo_, QStringLiteral("add one.txt")));
    // one.txt was staged by git itself, so the model has to reload before its staged list includes
    // it.
    ASSERT_TRUE(gittest::finished(model->reload()));
    ASSERT_TRUE(gittest::finished(model->setAmend(true)));
    reply = verb("ui.git.commit", {{"message", "Tidy, amended"}});
    // Only the newly staged file is reported, although the amended commit also holds the a.txt
    // change of the commit it replaces.
    EXPECT_EQ(reply["committed"], Json::array({"one.txt"})) << reply.dump();
    EXPECT_EQ(QString::fromStdString(reply.value("head", "")), head());
    EXPECT_NE(head(), before);
    // A plain commit would change HEAD too. Finding the second commit directly below shows that
    // the last commit was replaced and not built upon.
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD~1")}).trimmed(), second_);
    EXPECT_FALSE(model->amend());

    // No author anywhere.
    ASSERT_TRUE(git(repo_, QStringLiteral("config --unset user.name")));
    ASSERT_TRUE(git(repo_, QStringLiteral("config --unset user.email")));
    ASSERT_TRUE(git(repo_, QStringLiteral("add new.txt")));
    // refresh makes the tab read the index again first; its staged list is empty after the amend
    // and would not yet show new.txt.
    reply = verb("ui.git.commit", {{"message", "m"}, {"refresh", true}});
    EXPECT_EQ(error(reply), "cannot commit: no commit author is set: git config has no user.name and user.email for "
                            "this repository, and none is set in the tab");
}

TEST_F(UIGitChangeVerbs, DiffReadsASideInBoundedBytes) {
    makeChanges();
    // A two-byte UTF-8 letter repeated 5000 times adds 10000 bytes, so the diff is long enough for
    // the limits below and a limit can fall in the middle of a letter.
    write(QStringLiteral("wide.txt"), QByteArray("\xC3\xA9").repeated(5000));
    GitTabModel* model = loadedTab();
    const qsizetype before = audits();
    Json reply = verb("ui.git.diff", {{"side", "STAGED"}});
    EXPECT_EQ(reply["files"], Json::array({"a.txt"})) << reply.dump();
    EXPECT_EQ(reply.value("side", ""), "staged");
    // The exact set also shows that "note" is absent when the side has changes.
    EXPECT_EQ(keysOfReply(reply), (std::set<std::string>{"ok", "side", "files", "diff", "truncated", "bytes"}));
    // Unlike staging everything, a diff does not follow the tab's setting for untracked files:
    // new.txt is expected whether they are shown or hidden.
    for (bool shown : {true, false}) {
        model->chooseShowUntracked(shown);
        for (const char* side : {"unstaged", "head"}) {
            SCOPED_TRACE(std::string(side) + (shown ? " shown" : " hidden"));
            reply = verb("ui.git.diff", {{"side", side}});
            std::set<std::string> files;
            for (const Json& f : reply["files"]) files.insert(f.get<std::string>());
            EXPECT_TRUE(files.count("new.txt")) << reply.dump();
            EXPECT_TRUE(files.count("README.md"));
            // a.txt is the same in index and working tree, so it differs from HEAD but has no
            // unstaged change.
            EXPECT_EQ(files.count("a.txt"), std::string(side) == "head" ? 1u : 0u);
        }
    }
    reply = verb("ui.git.diff", {{"side", "staged"}, {"path", "README.md"}});
    EXPECT_EQ(reply["files"], Json::array()) << reply.dump();
    EXPECT_EQ(reply.value("diff", "-"), "");
    EXPECT_EQ(reply.value("bytes", -1), 0);
    EXPECT_EQ(reply.value("truncated", true), false);
    EXPECT_EQ(reply.value("note", ""), "that file has no staged change");
    EXPECT_EQ(error(verb("ui.git.diff", {{"side", "both"}})), "side must be head, staged or unstaged");

    // The byte limit, and a cut that never splits a letter.
    const Json whole = verb("ui.git.diff", {{"maxBytes", 100000000}});
    const std::string all = whole.value("diff", "");
    const int64_t size = whole.value("bytes", int64_t(0));
    EXPECT_EQ(int64_t(all.size()), size);
    EXPECT_EQ(whole.value("truncated", true), false);
    // Keeps the small rows meaningful: limits of 1 and 4001 must really cut, and size - 3 must
    // stay a positive limit.
    ASSERT_GT(size, 10000);
    struct Limit {
        Json maxBytes;
        int64_t most;
    };
    // Each row pairs the value sent with the limit that applies. 0 is raised to 1, 100000000 is
    // lowered to 16777216, and null stands for leaving the field out, which gives 262144.
    for (const Limit& row : {Limit{0, 1}, Limit{1, 1}, Limit{nullptr, 262144}, Limit{100000000, 16777216},
                             Limit{4001, 4001}, Limit{size - 3, size - 3}}) {
        SCOPED_TRACE(row.maxBytes.dump());
        Json extra = Json::object();
        if (!row.maxBytes.is_null()) extra["maxBytes"] = row.maxBytes;
        reply = verb("ui.git.diff", extra);
        const std::string text = reply.value("diff", "");
        // At most, not exactly: when the limit falls inside a letter the cut moves back to its
        // start, so 4001 bytes ending in half a letter become 4000.
        EXPECT_LE(int64_t(text.size()), row.most);
        EXPECT_EQ(reply.value("bytes", int64_t(0)), size) << "the size before clipping";
        EXPECT_EQ(reply.value("truncated", false), size > row.most);
        EXPECT_EQ(all.compare(0, text.size(), text), 0) << "a prefix of the whole, no letter split";
    }
    EXPECT_EQ(audits(), before) << "diff is never recorded";
}

}  // namespace ui_git_change_verbs_test
