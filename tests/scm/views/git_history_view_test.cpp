// The history side of a git tab offscreen, made by start-up's registration over a real tab model
// and the core, on repositories made with the git CLI and compared with it: the commit list, the
// files of a commit and their diff, the row menus, and the file-history and blame sheets.

#include "GitViewTestFixture.h"

#include "qx.h"
#include "compare/ui/diff/DiffPane.h"
#include "scm/ui/GitBlameSheet.h"
#include "scm/ui/GitChangesList.h"
#include "scm/ui/GitCommitSummary.h"
#include "scm/ui/GitFileHistorySheet.h"
#include "scm/ui/GitHistoryView.h"
#include "scm/ui/GitTagsSheet.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace git_history_view_test {

using namespace gittest;
using Sheet = GitRepositoryView::Sheet;

// The real core, counting the reads of a commit's detail, with a blame and a file log that can
// be held for one file and a log that can be scripted.
std::atomic<int> detailReads{0};
// Polled by waitIfA on the thread that runs a core call, while the test's thread sets and clears
// it, so it has to be atomic. A test that sets it must clear it again, or the call for a.txt never
// returns.
std::atomic<bool> holdA{false};
// Counts the blame and file-log replies made so far, for every file and across tests. It is never
// reset, so a test takes its value first and waits for a rise from there.
std::atomic<int> heldDone{0};
// Must be set before the history is shown, as log() looks at it when the list is read.
std::atomic<bool> scriptedLog{false};
// Blocks the calling thread for a.txt alone, looking again every 10 ms. Calls for other files pass
// straight through, which lets a later request overtake one that is held.
void waitIfA(const char* file) {
    if (std::strcmp(file, "a.txt") != 0) return;
    while (holdA) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
// Counts and then passes the call on unchanged. With countedDiff it feeds one counter, so an
// unchanged count means that neither the files nor a diff of a commit was read again.
char* countedFiles(const char* repo, const char* commit) {
    ++detailReads;
    return QXGitCommitFiles(repo, commit);
}
char* countedDiff(const char* repo, const char* commit, const char* file) {
    ++detailReads;
    return QXGitCommitDiff(repo, commit, file);
}
// The wait comes before the real call, so a held reply is read from the repository after the
// release. The count goes up before the reply is returned: a test that sees the new count must
// still let the event loop run before it can judge what the view did with the reply.
char* heldBlame(const char* repo, const char* file) {
    waitIfA(file);
    char* reply = QXGitBlame(repo, file);
    ++heldDone;
    return reply;
}
// The same order as heldBlame and the same counter, so a test that opens two files waits for a
// rise of two, in whichever order they finish.
char* heldFileLog(const char* repo, const char* file, int count) {
    waitIfA(file);
    char* reply = QXGitFileLog(repo, file, count);
    ++heldDone;
    return reply;
}
// The scripted reply ignores both the repository and the count and always names two commits. It is
// copied with strdup so that the caller gets a heap buffer, not a pointer into a string literal.
char* log(const char* repo, int count) {
    if (!scriptedLog) return QXGitLog(repo, count);
    return ::strdup(
        R"({"ok":true,"commits":[{"hash":"abc12","subject":"short","author":"Ann","date":"today"},)"
        R"({"hash":"0123456789abcdef","subject":"a long subject that goes on and on about what this commit did to )"
        R"(every part of the tree and why, far past what one line of the list can hold","author":"Bo",)"
        R"("date":"yesterday"}]})");
}
// Starts from the real table and replaces five entries, so everything else a view calls goes to
// the real core. The table is a function static: it is built once and the reference stays valid to
// the end of the process, past any view that holds on to it.
const GitCoreApi& core() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.commitFiles = countedFiles;
        a.commitDiff = countedDiff;
        a.blame = heldBlame;
        a.fileLog = heldFileLog;
        a.log = log;
        return a;
    }();
    return api;
}

class GitHistoryViewTest : public GitViewFixture {
protected:
    // Runs after a failed ASSERT too, which may leave a test with a call still held. The hold is
    // released before the base class tears down, so no thread is left looping in waitIfA; the
    // scripted log is switched off because the flag would otherwise carry over to the next test.
    void TearDown() override {
        holdA = false;
        scriptedLog = false;
        GitViewFixture::TearDown();
    }
    // Returns null when the view could not be shown, so callers check it first. The tests count
    // the commit rows straight after this call without waiting, so they rely on the log having
    // been read by the time it returns, and make the commits they expect to see before it.
    GitRepositoryView* showHistory() {
        GitRepositoryView* view = show(core());
        if (!view) return nullptr;
        view->model()->chooseMode(GitTabModel::Mode::history);
        EXPECT_EQ(view->content(), GitRepositoryView::Content::history);
        return view;
    }
    static QString label(QWidget* row, const char* name) {
        auto* l = row ? row->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return l ? l->text() : QStringLiteral("<none>");
    }
    // The rows are widgets set on the list's indexes, so what a row shows is read from its labels.
    // The result is null for a row that has no widget.
    static QWidget* rowWidget(QListView* list, int row) { return list->indexWidget(list->model()->index(row, 0)); }
    // Gives the first row whose data for the role equals the value as a string, or -1 when there
    // is none; callers check for -1 where a later step depends on the row.
    static int rowOf(QListView* list, int role, const QString& value) {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data(role).toString() == value) return r;
        return -1;
    }
    // The file rows as "letter path folder".
    static QStringList fileRows(GitHistoryView* h) {
        QStringList out;
        for (int r = 0; r < h->fileRows()->rowCount(); ++r) {
            QWidget* w = rowWidget(h->fileList(), r);
            // Both separators are added even when the folder label is empty, so a file at the top
            // of the repository gives "D a.txt " with a space at its end, while
            // docs/deep/readme.md gives "A readme.md docs/deep".
            out << label(w, "gitStatusLetter") + u' ' + label(w, "gitFileName") + u' ' + label(w, "gitFileFolder");
        }
        return out;
    }
    // The row's menu as a right click opens it.
    static QMenu* menuOn(GitHistoryView* h, QListView* list, int row) {
        const QModelIndex index = list->model()->index(row, 0);
        // The row is scrolled into view first, because the position sent below is taken from its
        // visual rectangle, which lies outside the viewport for a row that is scrolled away.
        list->scrollTo(index);
        // Emits the signal itself and sends no mouse press, so the selection stays where it was.
        // That is what lets a test open the menu of one row while another is selected.
        Q_EMIT list->customContextMenuRequested(list->visualRect(index).center());
        QMenu* menu = nullptr;
        // Each poll fetches the menu anew, since it may appear only after the event loop has run.
        // If none comes in 5 seconds the result can be null, which trigger() checks.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (menu = h->shownMenu()) && menu->isVisible(); }, 5000));
        return menu;
    }
    // Finds the action by its exact text, ellipsis character included. An ASSERT here leaves this
    // helper only; the test that called it goes on with its own checks.
    static void trigger(QMenu* menu, const QString& text) {
        ASSERT_TRUE(menu);
        QAction* found = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == text) found = a;
        ASSERT_TRUE(found) << text.toStdString();
        found->trigger();
        // Triggering an action from code does not close its menu, so it is closed here before the
        // test goes on to the sheet.
        menu->close();
    }
};

TEST_F(GitHistoryViewTest, CommitsTheirFilesAndTheDiff) {
    // A merge, a rename, a commit that changes nothing and one adding an empty file, 65 in all.
    commit(QStringLiteral("a.txt"), "one\n", QStringLiteral("first"));
    // 57 commits here and the 8 others (first, side work, main work, merge, rename, nothing, an
    // empty file, docs) make 65, five more than the list shows, so the limit of 60 is really
    // reached.
    for (int i = 0; i < 57; ++i)
        commit(QStringLiteral("c.txt"), QByteArray::number(i) + '\n', QStringLiteral("step %1").arg(i));
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b side")));
    commit(QStringLiteral("b.txt"), "side\n", QStringLiteral("side work"));
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
    // Main moves on while side has its own commit, so the two lines of history part. They touch
    // different files, c.txt and b.txt, so the merge has no conflict to stop it.
    commit(QStringLiteral("c.txt"), "main\n", QStringLiteral("main work"));
    ASSERT_TRUE(git(repo_, QStringLiteral("merge -q --no-ff -m merge side")));
    ASSERT_TRUE(git(repo_, QStringLiteral("mv a.txt moved.txt")));
    ASSERT_TRUE(commitAll(repo_, QStringLiteral("rename")));
    const QString renamed = rev(QStringLiteral("HEAD"));
    // Nothing in the tree has changed since the rename, so this commit has an empty file list.
    ASSERT_TRUE(commitAll(repo_, QStringLiteral("nothing")));
    const QString nothing = rev(QStringLiteral("HEAD"));
    commit(QStringLiteral("empty.txt"), "", QStringLiteral("an empty file"));
    const QString empty = rev(QStringLiteral("HEAD"));
    ASSERT_TRUE(QDir(repo_).mkpath(QStringLiteral("docs/deep")));
    commit(QStringLiteral("docs/deep/readme.md"), "read me\n", QStringLiteral("docs"));
    ASSERT_EQ(gitOut(repo_, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}).trimmed(),
              QStringLiteral("65"));

    GitRepositoryView* view = showHistory();
    ASSERT_TRUE(view);
    GitHistoryView* h = view->historyView();
    GitHistoryReads& history = view->model()->history();
    ASSERT_EQ(h, view->findChild<QSplitter*>(QStringLiteral("gitHistorySplit")));

    // The panes keep their widths.
    ASSERT_EQ(h->count(), 3);
    // The commits, the files and the diff, from left to right. The minimum widths add up to 760
    // pixels, without the splitter's handles; the first two panes also have a maximum, so extra
    // width goes to the diff.
    EXPECT_EQ(h->widget(0)->minimumWidth(), 240);
    EXPECT_EQ(h->widget(0)->maximumWidth(), 420);
    EXPECT_EQ(h->widget(1)->minimumWidth(), 200);
    EXPECT_EQ(h->widget(1)->maximumWidth(), 380);
    EXPECT_EQ(h->widget(2)->minimumWidth(), 320);

    // The 60 newest commits, in git's order, the newest chosen with its files.
    const QStringList newest =
        gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-60"), QStringLiteral("--format=%H")})
            .split(u'\n', Qt::SkipEmptyParts);
    // An ASSERT, because the loop below takes row widgets and hashes for 60 rows by index.
    ASSERT_EQ(h->commitRows()->rowCount(), 60);
    for (int r = 0; r < 60; ++r) {
        EXPECT_EQ(h->commitRows()->index(r, 0).data(GitHistoryView::hashRole).toString(), newest[r]);
        auto* summary = rowWidget(h->commitList(), r)->findChild<GitCommitSummary*>();
        ASSERT_TRUE(summary);
        // The label shows the first seven characters, while the row's hashRole keeps the full hash
        // that the model works with.
        EXPECT_EQ(summary->hashLabel()->text(), newest[r].left(7));
    }
    auto* top = rowWidget(h->commitList(), 0)->findChild<GitCommitSummary*>();
    EXPECT_EQ(top->subjectLabel()->text(), QStringLiteral("docs"));
    EXPECT_EQ(top->authorLabel()->text(), QStringLiteral("Orvel Test"));
    EXPECT_FALSE(top->dateLabel()->text().isEmpty());
    EXPECT_EQ(top->hashLabel()->palette().color(QPalette::WindowText), UiStyle::orange());
    EXPECT_EQ(history.selectedCommit(), newest[0]);
    EXPECT_TRUE(h->commitList()->selectionModel()->isSelected(h->commitRows()->index(0, 0)));
    // The commit is chosen at once but its files are read in the background, so they are waited
    // for, here and after each later click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->fileRows()->rowCount() == 1; }, 60000));
    EXPECT_EQ(h->fileRows()->index(0, 0).data(GitHistoryView::pathRole).toString(),
              QStringLiteral("docs/deep/readme.md"));
    EXPECT_GT(detailReads, 0);

    // A click on the rename lists its files as git names them and shows the first one's diff.
    int row = rowOf(h->commitList(), GitHistoryView::hashRole, renamed);
    ASSERT_GE(row, 0);
    clickRow(h->commitList(), row);
    EXPECT_EQ(history.selectedCommit(), renamed);
    // The files and the diff come from two separate reads, the second for the file chosen from the
    // first, so the wait asks for both before anything is compared.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h->fileRows()->rowCount() == 2 && !history.commitDiffText().isEmpty(); }, 60000));
    // Git's own answer without rename detection: a deletion and an addition. The view must list
    // the same two rows in the same order, so row 0 holds the old name with "-one" and row 1 the
    // new name with "+one".
    EXPECT_EQ(
        gitOut(repo_, {QStringLiteral("diff-tree"), QStringLiteral("--no-commit-id"), QStringLiteral("--no-renames"),
                       QStringLiteral("--name-status"), QStringLiteral("-r"), renamed}),
        QStringLiteral("D\ta.txt\nA\tmoved.txt\n"));
    EXPECT_EQ(fileRows(h), (QStringList{QStringLiteral("D a.txt "), QStringLiteral("A moved.txt ")}));
    for (int r = 0; r < 2; ++r) {
        auto* letter = rowWidget(h->fileList(), r)->findChild<QLabel*>(QStringLiteral("gitStatusLetter"));
        // The expected colour is worked out from the label's own palette, so the check holds in a
        // light or a dark theme. The check after the loop then pins the deletion to red, which a
        // wrong statusColor would not pass.
        EXPECT_EQ(letter->palette().color(QPalette::WindowText),
                  GitChangesList::statusColor(letter->text().front(), letter->palette()));
    }
    EXPECT_EQ(rowWidget(h->fileList(), 0)
                  ->findChild<QLabel*>(QStringLiteral("gitStatusLetter"))
                  ->palette()
                  .color(QPalette::WindowText),
              UiStyle::red());
    // No file was clicked: the first one is chosen by itself when the list arrives.
    EXPECT_EQ(history.selectedCommitFile(), QStringLiteral("a.txt"));
    EXPECT_TRUE(h->fileList()->selectionModel()->isSelected(h->fileRows()->index(0, 0)));
    EXPECT_EQ(h->diff()->placeholder(), QString());
    EXPECT_TRUE(h->diff()->diffPane()->shownText().contains(QStringLiteral("-one")));
    // Read-only: no hunk buttons, no full-file switch.
    EXPECT_FALSE(h->diff()->diffPane()->stageButton()->isVisibleTo(h));
    EXPECT_FALSE(h->diff()->diffPane()->discardButton()->isVisibleTo(h));
    EXPECT_FALSE(h->diff()->diffPane()->fullFileBox()->isVisibleTo(h));

    // The second file: its own diff.
    clickRow(h->fileList(), 1);
    // The chosen file changes with the click itself; its diff follows later and is waited for.
    EXPECT_EQ(history.selectedCommitFile(), QStringLiteral("moved.txt"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h->diff()->diffPane()->shownText().contains(QStringLiteral("+one")); }, 60000));

    // A folder's file shows its folder.
    row = rowOf(h->commitList(), GitHistoryView::hashRole,
                gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%H"),
                               QStringLiteral("--"), QStringLiteral("docs")})
                    .trimmed());
    ASSERT_GE(row, 0);
    clickRow(h->commitList(), row);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fileRows(h) == QStringList{QStringLiteral("A readme.md docs/deep")}; }, 60000));

    // A commit that changed nothing: no files, no diff.
    clickRow(h->commitList(), rowOf(h->commitList(), GitHistoryView::hashRole, nothing));
    // The file chosen in the commit before must be dropped too, or the diff of a file that this
    // commit does not have would stay selected.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h->fileRows()->rowCount() == 0 && !history.selectedCommitFile(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return h->diff()->placeholder() == QStringLiteral("Select a file to see its diff"); }, 60000));

    // An empty file's diff has no text.
    clickRow(h->commitList(), rowOf(h->commitList(), GitHistoryView::hashRole, empty));
    // An added empty file is listed like any other, but its diff has no lines. The placeholder
    // therefore differs from the one shown when no file is chosen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileRows(h) == QStringList{QStringLiteral("A empty.txt ")}; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.selectedCommitFile() == QStringLiteral("empty.txt"); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->diff()->placeholder() == QStringLiteral("No textual diff"); }, 60000));

    // Back to the rename; then the commit deselected: the files go, the diff stays.
    row = rowOf(h->commitList(), GitHistoryView::hashRole, renamed);
    clickRow(h->commitList(), row);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h->fileRows()->rowCount() == 2 && h->diff()->placeholder().isEmpty(); }, 60000));
    const QString shown = h->diff()->diffPane()->shownText();
    // A click with Control held takes a selected row out of the selection, leaving no commit
    // chosen.
    clickRow(h->commitList(), row, Qt::ControlModifier);
    EXPECT_EQ(history.selectedCommit(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->fileRows()->rowCount() == 0; }, 60000));
    EXPECT_EQ(h->diff()->placeholder(), QString());
    EXPECT_EQ(h->diff()->diffPane()->shownText(), shown);

    // Away to the changes and back: the same selection, read from nothing.
    clickRow(h->commitList(), row);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h->fileRows()->rowCount() == 2 && h->diff()->placeholder().isEmpty(); }, 60000));
    clickRow(h->fileList(), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return h->diff()->diffPane()->shownText().contains(QStringLiteral("+one")); }, 60000));
    // Lets waiting events run first, so that a read they start is counted before the number is
    // taken.
    QTest::qWait(0);
    const int reads = detailReads;
    view->model()->chooseMode(GitTabModel::Mode::changes);
    EXPECT_EQ(view->content(), GitRepositoryView::Content::changes);
    view->model()->chooseMode(GitTabModel::Mode::history);
    EXPECT_EQ(view->content(), GitRepositoryView::Content::history);
    EXPECT_TRUE(h->commitList()->selectionModel()->isSelected(h->commitRows()->index(row, 0)));
    EXPECT_TRUE(h->fileList()->selectionModel()->isSelected(h->fileRows()->index(1, 0)));
    EXPECT_TRUE(h->diff()->diffPane()->shownText().contains(QStringLiteral("+one")));
    // An equal count shows that neither switch of mode asked the core for files or a diff: the
    // view came back from what it already held.
    EXPECT_EQ(detailReads, reads);
}

TEST_F(GitHistoryViewTest, AHashShorterThanSevenShowsWhole) {
    commit(QStringLiteral("a.txt"), "one\n", QStringLiteral("first"));
    scriptedLog = true;
    GitRepositoryView* view = showHistory();
    ASSERT_TRUE(view);
    GitHistoryView* h = view->historyView();
    // Two rows, though the repository has one commit, show that the list came from the scripted
    // reply.
    ASSERT_EQ(h->commitRows()->rowCount(), 2);
    // Taking seven characters from a hash of five gives all five, "abc12"; the sixteen characters
    // of the other are cut to "0123456".
    EXPECT_EQ(rowWidget(h->commitList(), 0)->findChild<GitCommitSummary*>()->hashLabel()->text(),
              QStringLiteral("abc12"));
    EXPECT_EQ(rowWidget(h->commitList(), 1)->findChild<GitCommitSummary*>()->hashLabel()->text(),
              QStringLiteral("0123456"));

    // A long subject takes two lines, cut at the end of the second, and its row is tall enough for both.
    auto* subject = rowWidget(h->commitList(), 1)->findChild<GitCommitSummary*>()->subjectLabel();
    // The line breaks depend on the width the label is given in layout, so the two lines are
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return subject->displayedLines().size() == 2; }, 5000));
    EXPECT_TRUE(subject->displayedLines().last().endsWith(QStringLiteral("…")));
    EXPECT_EQ(rowWidget(h->commitList(), 0)->findChild<GitCommitSummary*>()->subjectLabel()->displayedLines().size(),
              1);
    const int one = h->commitList()->visualRect(h->commitRows()->index(0, 0)).height();
    const int two = h->commitList()->visualRect(h->commitRows()->index(1, 0)).height();
    // The row with two lines must be taller by one line of text; the 1 allows for a pixel lost in
    // rounding.
    EXPECT_GE(two, one + subject->fontMetrics().lineSpacing() - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return subject->height() >= 2 * subject->fontMetrics().height(); }, 5000))
        << subject->height() << " in a row of " << two;
}

TEST_F(GitHistoryViewTest, MenusActOnTheirOwnRow) {
    commit(QStringLiteral("a.txt"), "one\n", QStringLiteral("first"));
    commit(QStringLiteral("b.txt"), "two\n", QStringLiteral("second"));
    // This change is left uncommitted and goes in with the next commit, so "both" holds a.txt in
    // row 0 and b.txt in row 1.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one more\n"));
    commit(QStringLiteral("b.txt"), "two more\n", QStringLiteral("both"));
    GitRepositoryView* view = showHistory();
    ASSERT_TRUE(view);
    GitHistoryView* h = view->historyView();
    GitHistoryReads& history = view->model()->history();
    ASSERT_EQ(h->commitRows()->rowCount(), 3);
    clickRow(h->commitList(), 0);
    // Waits until a.txt has become the chosen file by itself. The steps below need it to stay
    // chosen while the menu of b.txt is used.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return h->fileRows()->rowCount() == 2 && history.selectedCommitFile() == QStringLiteral("a.txt"); },
        60000));

    // The third commit tagged from its own row while the first is selected.
    QMenu* menu = menuOn(h, h->commitList(), 2);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().size(), 1);
    trigger(menu, QStringLiteral("Tag This Commit…"));
    auto* tags = sheetContent<GitTagsSheet>(view, Sheet::tags);
    ASSERT_TRUE(tags);
    const QString third = rev(QStringLiteral("HEAD~2"));
    // Row 2 of three commits, newest first, is HEAD~2. The sheet must take its commit from the row
    // the menu was opened on, while the selection stays at HEAD.
    EXPECT_EQ(view->model()->tags().tagCommit(), third);
    EXPECT_TRUE(tags->taggingLabel()->isVisibleTo(tags));
    EXPECT_EQ(tags->taggingLabel()->text(), QStringLiteral("tagging ") + third.left(7));
    EXPECT_EQ(history.selectedCommit(), rev(QStringLiteral("HEAD")));
    QTest::keyClick(view->sheet(Sheet::tags), Qt::Key_Escape);
    // The sheet is gone from the view only after the event loop has run, so each closing is waited
    // for before another sheet is opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::tags); }, 5000));

    // The second file's menu, the first file selected: its history, then its blame.
    menu = menuOn(h, h->fileList(), 1);
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("File History…"), QStringLiteral("Blame…")}));
    trigger(menu, QStringLiteral("File History…"));
    EXPECT_EQ(history.fileHistoryPath(), QStringLiteral("b.txt"));
    auto* fileHistory = sheetContent<GitFileHistorySheet>(view, Sheet::fileHistory);
    ASSERT_TRUE(fileHistory);
    EXPECT_EQ(fileHistory->pathLabel()->fullText(), QStringLiteral("b.txt"));
    // b.txt was touched by "second" and "both" but not by "first", which makes two rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileHistory->rows()->rowCount() == 2; }, 60000));
    QTest::mouseClick(fileHistory->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::fileHistory); }, 5000));
    EXPECT_EQ(history.fileHistoryPath(), std::nullopt);

    // The first menu was closed when its action was triggered, so a new one is opened for the
    // second action.
    trigger(menuOn(h, h->fileList(), 1), QStringLiteral("Blame…"));
    EXPECT_EQ(history.blamePath(), QStringLiteral("b.txt"));
    auto* blame = sheetContent<GitBlameSheet>(view, Sheet::blame);
    ASSERT_TRUE(blame);
    // b.txt has a single line in the last commit, as "two more" took the place of "two".
    ASSERT_TRUE(QTest::qWaitFor([&] { return blame->rows()->rowCount() == 1; }, 60000));
    EXPECT_EQ(blame->rows()->index(0, 0).data().toString(), QStringLiteral("two more"));
    EXPECT_EQ(history.selectedCommitFile(), QStringLiteral("a.txt"));
}

TEST_F(GitHistoryViewTest, TheFileHistorySheet) {
    // 205 commits touch f.txt; another file's commits are not its history.
    commit(QStringLiteral("other.txt"), "x\n", QStringLiteral("other"));
    for (int i = 0; i < 205; ++i) {
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/f.txt"), QByteArray::number(i) + '\n'));
        // commit -a takes in tracked files alone, so the new file has to be added once before the
        // first commit.
        if (i == 0) ASSERT_TRUE(git(repo_, QStringLiteral("add f.txt")));
        ASSERT_TRUE(git(repo_, QStringLiteral("commit -q -a -m c%1").arg(i)));
    }
    commit(QStringLiteral("other.txt"), "y\n", QStringLiteral("other again"));
    GitRepositoryView* view = showHistory();
    ASSERT_TRUE(view);
    GitHistoryReads& history = view->model()->history();

    // Held, the sheet says nothing touches the file until the list comes.
    holdA = true;
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "a\n"));
    ASSERT_TRUE(commitAll(repo_, QStringLiteral("a")));
    // Taken before the first request, so that the replies for a.txt and f.txt together raise it by
    // two.
    const int done = heldDone;
    history.openFileHistory(QStringLiteral("a.txt"));
    auto* sheet = sheetContent<GitFileHistorySheet>(view, Sheet::fileHistory);
    ASSERT_TRUE(sheet);
    QDialog* dialog = view->sheet(Sheet::fileHistory);
    EXPECT_GE(dialog->minimumWidth(), 780);
    EXPECT_GE(dialog->minimumHeight(), 440);
    EXPECT_LE(dialog->width(), 1280);
    EXPECT_LE(dialog->height(), 800);
    EXPECT_EQ(sheet->placeholder(), QStringLiteral("No commits touch this file."));
    EXPECT_EQ(sheet->list()->minimumWidth(), 240);
    EXPECT_EQ(sheet->list()->maximumWidth(), 420);
    EXPECT_EQ(sheet->diff()->minimumWidth(), 360);

    // Closed and opened for f.txt before a.txt's list comes: f.txt's list and only it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::fileHistory); }, 5000));
    history.openFileHistory(QStringLiteral("f.txt"));
    sheet = sheetContent<GitFileHistorySheet>(view, Sheet::fileHistory);
    ASSERT_TRUE(sheet);
    // The list for f.txt arrives while the call for a.txt is still held, so the answer to the
    // older request is sure to come last.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rows()->rowCount() > 0; }, 60000));
    holdA = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldDone >= done + 2; }, 60000));
    // The count rises before the reply reaches the view. Running the event loop here gives the
    // late list for a.txt its chance to be delivered, so the checks below would notice if it
    // replaced the rows.
    QTest::qWait(0);
    QCoreApplication::processEvents();

    // The 200 newest that git names, the newest selected, its diff shown without a click.
    const QStringList touched =
        gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-200"), QStringLiteral("--format=%H"),
                       QStringLiteral("--"), QStringLiteral("f.txt")})
            .split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(touched.size(), 200);
    ASSERT_EQ(sheet->rows()->rowCount(), 200);
    // Of the 205 commits the rows hold c204 down to c5, the five oldest being cut off.
    for (int r = 0; r < 200; ++r)
        EXPECT_EQ(sheet->rows()->index(r, 0).data(GitFileHistorySheet::hashRole).toString(), touched[r]);
    EXPECT_EQ(history.fileHistorySelection(), touched.first());
    EXPECT_TRUE(sheet->list()->selectionModel()->isSelected(sheet->rows()->index(0, 0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->diff()->placeholder().isEmpty(); }, 60000));
    EXPECT_TRUE(sheet->diff()->diffPane()->shownText().contains(QStringLiteral("+204")));
    auto* summary = sheet->list()->indexWidget(sheet->rows()->index(0, 0))->findChild<GitCommitSummary*>();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->subjectLabel()->text(), QStringLiteral("c204"));

    // Another commit: its diff; none: the placeholder; Return ends the sheet.
    clickRow(sheet->list(), 4);
    // The newest commit, row 0, wrote 204, so row 4 wrote 200, and its diff has the line "+200".
    EXPECT_EQ(history.fileHistorySelection(), touched[4]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->diff()->diffPane()->shownText().contains(QStringLiteral("+200")); },
                                60000));
    clickRow(sheet->list(), 4, Qt::ControlModifier);
    EXPECT_EQ(history.fileHistorySelection(), std::nullopt);
    EXPECT_EQ(sheet->diff()->placeholder(), QStringLiteral("Select a file to see its diff"));
    // The key goes to the list and not to the dialog: Return must end the sheet even when the list
    // receives it.
    QTest::keyClick(sheet->list(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::fileHistory); }, 5000));
    EXPECT_EQ(history.fileHistoryPath(), std::nullopt);
    // Closing clears the path but leaves the commits that were read in the model. The blame
    // differs: its lines are emptied on closing.
    EXPECT_EQ(history.fileHistoryCommits().size(), 200);
}

TEST_F(GitHistoryViewTest, TheBlameSheet) {
    commit(QStringLiteral("a.txt"), "one\ntwo\nthree\n", QStringLiteral("three lines"));
    const QString first = rev(QStringLiteral("HEAD"));
    // Adds two lines, "four" and an empty one, and leaves the first three as they were, so blame
    // gives them to two commits.
    commit(QStringLiteral("a.txt"), "one\ntwo\nthree\nfour\n\n", QStringLiteral("two more"));
    const QString second = rev(QStringLiteral("HEAD"));
    QByteArray big;
    for (int i = 1; i <= 10000; ++i) big += "line " + QByteArray::number(i) + '\n';
    commit(QStringLiteral("big.txt"), big, QStringLiteral("big"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/new.txt"), "not committed\n"));
    GitRepositoryView* view = showHistory();
    ASSERT_TRUE(view);
    GitHistoryReads& history = view->model()->history();

    // Held for a.txt: the sheet reads; closed and opened for big.txt, big.txt's lines show and
    // a.txt's late answer never does.
    holdA = true;
    // As with the file history, one reply for a.txt and one for big.txt make the rise of two
    // awaited below.
    const int done = heldDone;
    history.openBlame(QStringLiteral("a.txt"));
    auto* sheet = sheetContent<GitBlameSheet>(view, Sheet::blame);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->placeholder(), QStringLiteral("Reading attribution…"));
    EXPECT_EQ(sheet->noteLabel()->text(),
              QStringLiteral("As of the last commit; uncommitted edits are not attributed."));
    EXPECT_EQ(sheet->pathLabel()->fullText(), QStringLiteral("a.txt"));
    QTest::keyClick(view->sheet(Sheet::blame), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::blame); }, 5000));
    history.openBlame(QStringLiteral("big.txt"));
    sheet = sheetContent<GitBlameSheet>(view, Sheet::blame);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rows()->rowCount() == 10000; }, 60000));
    holdA = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldDone >= done + 2; }, 60000));
    QTest::qWait(0);
    QCoreApplication::processEvents();
    // Checked again after the late answer for a.txt, which would have left 5 rows.
    ASSERT_EQ(sheet->rows()->rowCount(), 10000);
    EXPECT_EQ(sheet->rows()->index(0, 0).data().toString(), QStringLiteral("line 1"));
    EXPECT_EQ(sheet->pathLabel()->fullText(), QStringLiteral("big.txt"));
    EXPECT_EQ(sheet->rows()->index(9999, 0).data(GitBlameRows::numberRole).toString(), QStringLiteral("10000"));
    // Line numbers are padded to four places, as in "   1" below. 1000 fills them exactly and gets
    // no extra space, even in a file whose last number has five digits.
    EXPECT_EQ(sheet->rows()->index(999, 0).data(GitBlameRows::numberRole).toString(), QStringLiteral("1000"));
    sheet->list()->scrollToBottom();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->list()->verticalScrollBar()->maximum() > 0; }, 60000));
    const QModelIndex last = sheet->rows()->index(9999, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Scrolls again on each poll, because the rows may still be being laid out and one
            // early scroll could stop short of the end. The last row has to lie wholly inside the
            // viewport.
            sheet->list()->scrollTo(last);
            return sheet->list()->viewport()->rect().contains(sheet->list()->visualRect(last));
        },
        60000))
        << sheet->list()->visualRect(last).y() << " in " << sheet->list()->viewport()->height();
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::blame); }, 5000));
    EXPECT_EQ(history.blamePath(), std::nullopt);
    EXPECT_TRUE(history.blameLines().isEmpty());

    // Lines 1–3 from one commit, 4 and the empty 5 from another, as git blame says.
    history.openBlame(QStringLiteral("a.txt"));
    sheet = sheetContent<GitBlameSheet>(view, Sheet::blame);
    ASSERT_TRUE(sheet);
    // The hold is off by now, so a.txt is read without delay this time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rows()->rowCount() == 5; }, 60000));
    QStringList byGit;
    // With -l and -s each line starts with the full hash. Git puts a ^ before the hash of a commit
    // without a parent, so that mark is removed before the first seven characters are taken. The
    // empty fifth line still has a hash before it and is not skipped.
    for (const QString& line :
         gitOut(repo_, {QStringLiteral("blame"), QStringLiteral("-l"), QStringLiteral("-s"), QStringLiteral("a.txt")})
             .split(u'\n', Qt::SkipEmptyParts))
        byGit << line.section(u' ', 0, 0).remove(u'^').left(7);
    EXPECT_EQ(byGit, (QStringList{first.left(7), first.left(7), first.left(7), second.left(7), second.left(7)}));
    const struct {
        QString number;
        QString text;
        bool starts;
    } expected[] = {{QStringLiteral("   1"), QStringLiteral("one"), true},
                    {QStringLiteral("   2"), QStringLiteral("two"), false},
                    {QStringLiteral("   3"), QStringLiteral("three"), false},
                    {QStringLiteral("   4"), QStringLiteral("four"), true},
                    {QStringLiteral("   5"), QStringLiteral(" "), false}};
    const QString author = QStringLiteral("Orvel Test");
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex index = sheet->rows()->index(r, 0);
        EXPECT_EQ(index.data(GitBlameRows::numberRole).toString(), expected[r].number);
        EXPECT_EQ(index.data().toString(), expected[r].text);
        EXPECT_EQ(index.data(GitBlameRows::blockStartRole).toBool(), expected[r].starts);
        EXPECT_EQ(index.data(GitBlameRows::hashRole).toString(), byGit[r]);
        // The tooltip goes on after the author, and the rest is left unchecked.
        EXPECT_TRUE(index.data(Qt::ToolTipRole)
                        .toString()
                        .startsWith(byGit[r] + QStringLiteral(" · ") + author + QStringLiteral(" · ")));
    }
    // Line 4 starts a block below line 3: 3 points of space above it, none above line 2.
    QListView* list = sheet->list();
    EXPECT_EQ(list->visualRect(sheet->rows()->index(3, 0)).height(),
              list->visualRect(sheet->rows()->index(1, 0)).height() + 3);
    EXPECT_EQ(list->visualRect(sheet->rows()->index(0, 0)).height(),
              list->visualRect(sheet->rows()->index(1, 0)).height());
    // Each row spans the sheet's width, so a line is cut only at its edge.
    EXPECT_GE(list->visualRect(sheet->rows()->index(0, 0)).width(), list->viewport()->width());
    QTest::keyClick(view->sheet(Sheet::blame), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::blame); }, 5000));
    EXPECT_TRUE(history.blameLines().isEmpty());

    // A file that is not in the last commit: the sheet closes, the banner tells why.
    history.openBlame(QStringLiteral("new.txt"));
    // There is no committed version to blame, so the read fails. The model then both drops the
    // path and sets the error, and the wait asks for the two together; the error is read through
    // its optional below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.blamePath() && view->model()->actionError(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::blame); }, 5000));
    EXPECT_FALSE(view->model()->actionError()->isEmpty());
    EXPECT_TRUE(view->banner()->isVisibleTo(view));
    // The banner shows the model's error text word for word.
    EXPECT_EQ(view->bannerText()->text(), *view->model()->actionError());
}

}  // namespace git_history_view_test
