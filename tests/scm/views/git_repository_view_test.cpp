// A git tab's view offscreen, made by start-up's own registration over a real tab model and the
// core, on repositories made with the git CLI: which content shows when, the changes list, the
// discard question, the diff area and the commit panel.

#include "../GitTestRepo.h"
#include "LabelChecks.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "qx.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/GitTabModelTesting.h"
#include "compare/merge/MergeSession.h"
#include "compare/ui/diff/DiffPane.h"
#include "compare/ui/merge/MergeView.h"
#include "compare/ui/merge/MergeWindow.h"
#include "scm/ui/GitChangesDiffPane.h"
#include "scm/ui/GitChangesList.h"
#include "scm/ui/GitCommitPanel.h"
#include "scm/ui/GitHeaderBar.h"
#include "scm/GitToolSetupTesting.h"
#include "common/CommandLineToolPathTesting.h"
#include "scm/ui/GitBranchSheets.h"
#include "scm/ui/GitRepositoryView.h"
#include "shell/UIState.h"
#include "widgets/ui/UiStyle.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <sys/stat.h>

namespace git_repository_view_test {

using namespace gittest;
using Content = GitRepositoryView::Content;
using Kind = GitChangesList::RowKind;

// The real core with a status read that can be held.
std::atomic<bool> holdStatus{false};
// Counted across threads, hence atomic. The fixture doesn't reset it, so a test either sets it to
// zero first or compares with a value it took before the action.
std::atomic<int> statusCalls{0};
// Every checkout the core is asked for.
std::atomic<int> checkoutCalls{0};
// Passes the core's answer on untouched, so whoever receives the string from the real checkout
// deals with it in the same way here. TheBranchMenu uses the count to show that choosing the
// current branch makes no call.
char* countedCheckout(const char* repo, const char* branch) {
    ++checkoutCalls;
    return QXGitCheckout(repo, branch);
}
// Stands in for the core's status read. While holdStatus is set it sleeps in 20 ms steps, which
// lets a test look at the view after the header was read and before the status is. It has to run
// off the test's thread, since that thread is the one that clears the flag.
char* heldStatus(const char* repo) {
    // Counted before the wait, so a read that is still being held already counts as one call.
    ++statusCalls;
    while (holdStatus) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return QXGitStatus(repo);
}
// Starts from the real table and replaces two entries, so the other calls still reach the real
// core and work on the repository on disk. The table is built once, on first use, and lives as
// long as the program, so the reference handed to a model cannot dangle.
const GitCoreApi& heldCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.status = heldStatus;
        a.checkout = countedCheckout;
        return a;
    }();
    return api;
}

// One row of the list as a person reads it.
struct Row {
    // Decides which of the other fields rows() fills in; those that don't apply to the kind stay
    // empty strings.
    Kind kind;
    QString text;  // section title, file name, folder name or note
    // The file's folder for a file row, but the number of files shown beside the name for a folder
    // row: the row "c/d" carries "1" here.
    QString folder;
    QString letter;
    QString label;
    // The symbol name set as a property on the row's stage button: "minus.circle" on a staged row,
    // "plus.circle" on an unstaged one. Comparing names avoids comparing icon pixels.
    QString symbol;
};

// Gives each test an empty repository on branch main, a home folder of its own and a connection
// that points at the repository. Tests change the tree with the git CLI, open the tab with show(),
// act on the widgets, wait with settled() or a condition of their own, then check both the view
// and what git says on disk.
class GitRepositoryViewTest : public ::testing::Test {
protected:
    // The view factory that show() asks is filled by the same registration the application runs,
    // so it has to come before the first test. It is done once for the suite and undone after the
    // last test.
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    static void TearDownTestSuite() { ViewRegistry::shared().reset(); }

    // Order matters here: the folders must exist before git runs in them, and both the home folder
    // and the saved defaults are set before a test makes a model or a view that could read them.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home_));
        // Author lookups go to this empty home instead of the home of whoever runs the tests. A
        // test that wants an identity writes a .gitconfig into home_.
        GitIdentityTesting::setHome(GitIdentityTesting::Home{home_, std::nullopt});
        // These defaults outlive a single test: TheAuthor stores a name and an e-mail, and
        // TheChangesList turns the tree form on. Left in place, they would change the author line
        // and the list's form for the test that runs next.
        for (const char* key : {"gitAuthorName", "gitAuthorEmail", "gitChangesTreeLayout"})
            appGroupDefaults().remove(QString::fromLatin1(key));
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        // The branch is named outright because git's default branch name depends on its
        // configuration, and the tests expect texts such as "Merge Into main".
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        setPath(repo_);
    }
    // The views go first, while the connection and UI state they were made with still exist. The
    // hold flag is global, so a test that stopped early with it set would otherwise block the
    // status reads of the next one.
    void TearDown() override {
        views_.clear();
        GitIdentityTesting::setHome(std::nullopt);
        holdStatus = false;
    }
    // Starts from fresh fields, so anything but the path returns to its default. The tests call it
    // before they make the model for that folder; the path may be absolute, empty or start with
    // "~/".
    void setPath(const QString& path) {
        ConnectionFields fields;
        fields.path = path;
        connection_->setFields(fields);
    }
    // main and topic both changed f.txt; merging topic stops on the conflict.
    void conflictingMerge() {
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/f.txt"), "base\n"));
        commitAll(QStringLiteral("base"));
        ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b topic")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/f.txt"), "topic\n"));
        commitAll(QStringLiteral("topic"));
        ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/f.txt"), "main\n"));
        commitAll(QStringLiteral("main"));
        // git exits with an error when a merge stops on a conflict, so a false result is the
        // wanted one. Afterwards the index holds f.txt unmerged, the work tree holds it with
        // markers, and the repository is in the middle of a merge.
        EXPECT_FALSE(git(repo_, QStringLiteral("merge topic")));
    }
    // Commits the whole tree, untracked files included. An ASSERT in here leaves this helper but
    // not the calling test: the failure is recorded and the caller goes on with its next line.
    void commitAll(const QString& message) {
        ASSERT_TRUE(git(repo_, QStringLiteral("add -A")));
        bool ok = false;
        // The arguments go as a list so that a message with a blank, such as "on other", stays one
        // argument. --allow-empty lets the commit succeed even when the tree doesn't differ from
        // HEAD.
        gitOut(repo_,
               {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                message},
               &ok);
        ASSERT_TRUE(ok);
    }
    // Both branches change c.txt's one line, and the merge stops on it (with whatever else is in
    // the tree committed at the base).
    void mergeWithAConflictInC() {
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), "base\n"));
        commitAll(QStringLiteral("base"));
        ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b other")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), "theirs\n"));
        commitAll(QStringLiteral("theirs"));
        ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), "ours\n"));
        commitAll(QStringLiteral("ours"));
        EXPECT_FALSE(git(repo_, QStringLiteral("merge -q other")));
        // Makes sure the merge left a real conflict in the file, and that the opening marker is
        // its very first line; a merge that failed for another reason would also have returned
        // false.
        ASSERT_TRUE(readFile(repo_ + QStringLiteral("/c.txt")).startsWith("<<<<<<< HEAD\n"));
    }

    // A merge of a new branch that leaves c.txt in conflict: the base, then theirs on the branch
    // and ours on main, merged with the conflict style given.
    void conflictInC(const QString& branch, const QByteArray& base, const QByteArray& ours, const QByteArray& theirs,
                     const QString& style = QStringLiteral("merge")) {
        // Committing the base on main again gives each call its own merge base, so the helper can
        // be used repeatedly in one repository. Two things are needed for that: a branch name not
        // used before, because "checkout -b" refuses an existing one, and no merge still in
        // progress.
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), base));
        commitAll(QStringLiteral("base"));
        ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b ") + branch));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), theirs));
        commitAll(QStringLiteral("theirs"));
        ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), ours));
        commitAll(QStringLiteral("ours"));
        // The style is given with -c, so it holds for this one merge and leaves the repository's
        // configuration alone. With "diff3" git also writes the base lines between the two sides.
        EXPECT_FALSE(git(repo_, QStringLiteral("-c merge.conflictStyle=%1 merge -q ").arg(style) + branch));
    }

    // c.txt's merge window, opened from its row's "Resolve Conflicts…"; none when not offered.
    MergeWindowFrame* openMergeOfC(GitTabModel& model) {
        // The view lands in views_ but the model belongs to the caller, so a caller that loops
        // clears views_ before its model goes out of scope.
        GitRepositoryView* view = show(&model);
        QMenu* menu = openMenu(view->changesList(), QStringLiteral("c.txt"), false);
        QAction* resolve = menu ? menu->findChild<QAction*>(QStringLiteral("gitResolveConflicts")) : nullptr;
        // Without the entry the result is null, so callers assert on it before they use the
        // window.
        if (!resolve) return nullptr;
        resolve->trigger();
        menu->close();
        // Waits for exactly one open window and then takes the first. That works as long as the
        // previous window is gone, which saveMerge() checks at its end.
        if (!QTest::qWaitFor([] { return MergeWindow::openControllers().size() == 1; }, 60000)) return nullptr;
        return MergeWindow::openControllers().first()->window();
    }

    // Saves the merge; the window closes.
    static void saveMerge(MergeWindowFrame* frame) {
        QTest::mouseClick(frame->view()->button(QStringLiteral("Save")), Qt::LeftButton);
        // An object given to deleteLater() goes when its DeferredDelete event is delivered, and a
        // plain processEvents() outside an event loop doesn't deliver it. Sending these events by
        // hand lets the check below see the window as gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(MergeWindow::openControllers().isEmpty());
    }
    // Asks git itself what differs between the index and HEAD, so it doesn't depend on what the
    // model believes. The result is one path per line, for example "a.txt\nb.txt\n", with
    // deletions listed too, and an empty string when nothing is staged.
    QString staged() {
        return gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")});
    }

    // The view start-up registers for a git tab, over the given model or the one the window's
    // state keeps for the connection; shown, and opened unless asked not to wait.
    GitRepositoryView* show(GitTabModel* model = nullptr, bool waitForOpen = true) {
        ViewRegistry::ViewContext c;
        c.ui = &ui_;
        c.connection = connection_.get();
        c.model = model ? model : ui_.gitModel(*connection_);
        // Goes through the registry rather than the constructor, so the start-up registration is
        // tested with it. The cast yields null if the registered factory made some other widget.
        auto* view =
            qobject_cast<GitRepositoryView*>(ViewRegistry::shared().makeView(ViewRegistry::View::gitRepository, c));
        EXPECT_TRUE(view);
        if (!view) return nullptr;
        // From here on the fixture owns the view; the pointer returned is good until views_ is
        // cleared.
        views_.emplace_back(view);
        GitTabModel* m = view->model();
        // Counts each end of a load, which settled() compares later. It is connected before the
        // view is shown so that the first load counts as well. With the view as context object,
        // the connection ends when the view is destroyed.
        QObject::connect(m, &GitTabModel::loadingChanged, view, [this, view, m] {
            if (!m->loading()) ++reloadsEnded_[view];
        });
        view->resize(1200, 800);
        view->show();
        // A test that holds the status passes false: the load cannot end before the test itself
        // clears the flag, so waiting here would run into the 60 second limit.
        if (waitForOpen) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return m->loaded() && !m->loading(); }, 60000));
        }
        // What has ended up to now counts as seen, so the first settled() waits for a newer
        // reload. It also covers a new view at the address of a destroyed one: the old count stays
        // in the map, but both numbers start out equal again.
        reloadsSettled_[view] = reloadsEnded_[view];
        return view;
    }
    // Waits for the reload an action started to end. The action first runs its git work on the
    // executor and only then reloads, so "not loading" alone can hold before the work is done.
    bool settled(GitRepositoryView* view) {
        // Needs a reload that ended after the last one seen, and none running now. If show() left
        // both counts at 1, the reload after a click on "Stage" raises the first to 2, and 2 > 1
        // ends the wait.
        const bool ended = QTest::qWaitFor(
            [&] { return reloadsEnded_[view] > reloadsSettled_[view] && !view->model()->loading(); }, 60000);
        // Takes in every reload that has ended by now, including further ones that came close
        // together, so the next call doesn't mistake one of them for the result of a later action.
        // This happens after a timeout too.
        reloadsSettled_[view] = reloadsEnded_[view];
        return ended;
    }
    // Loads ended per view, and how many of them a test has already waited for. A view that isn't
    // in the map yet reads as 0.
    std::map<const GitRepositoryView*, int> reloadsEnded_, reloadsSettled_;

    // Reads the list as it is displayed: a row's texts come from the labels in its row widget,
    // while its kind and a note's text come from the model. The walk puts a parent before its
    // children, so the result has the order in which the rows appear on screen.
    static QList<Row> rows(GitChangesList* list) {
        QList<Row> out;
        // Held in a std::function because the lambda calls itself, once for each row, to go
        // through that row's children.
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < list->rows()->rowCount(parent); ++r) {
                const QModelIndex index = list->rows()->index(r, 0, parent);
                const auto kind = Kind(index.data(GitChangesList::kindRole).toInt());
                QWidget* w = list->list()->indexWidget(index);
                // A missing row widget or label gives an empty string, so a row without them shows
                // up as a difference in the comparison.
                const auto label = [&](const char* name) {
                    auto* l = w ? w->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
                    return l ? l->text() : QString();
                };
                Row row{kind, {}, {}, {}, {}, {}};
                if (kind == Kind::section) row.text = label("gitSectionTitle");
                if (kind == Kind::note) row.text = index.data().toString();
                if (kind == Kind::folder) {
                    row.text = label("gitFolderName");
                    row.folder = label("gitFolderCount");
                }
                if (kind == Kind::file) {
                    row.text = label("gitFileName");
                    row.folder = label("gitFileFolder");
                    row.letter = label("gitStatusLetter");
                    row.label = label("gitStatusLabel");
                    if (auto* b = w->findChild<QToolButton*>(QStringLiteral("gitStageButton")))
                        row.symbol = b->property("symbol").toString();
                }
                out.append(row);
                walk(index);
            }
        };
        walk({});
        return out;
    }
    // The same path can have two rows, one under Staged and one under Changes, so a match on the
    // path alone isn't enough. The search covers nested rows and asks for all hits (-1), then
    // takes the one on the wanted side. Folder rows are found as well, by the path they select; no
    // hit gives an invalid index.
    static QModelIndex rowOf(GitChangesList* list, const QString& path, bool staged) {
        for (const QModelIndex& i : list->rows()->match(list->rows()->index(0, 0), GitChangesList::pathRole, path, -1,
                                                        Qt::MatchExactly | Qt::MatchRecursive))
            if (i.data(GitChangesList::stagedRole).toBool() == staged) return i;
        return {};
    }
    // Finds a section header's button by its title, and only if it isn't hidden inside the list. A
    // null result therefore means that the action isn't offered, whether its button is hidden or
    // doesn't exist.
    static QPushButton* sectionAction(GitChangesList* list, const QString& title) {
        for (auto* b : list->findChildren<QPushButton*>(QStringLiteral("gitSectionAction")))
            if (b->text() == title && b->isVisibleTo(list)) return b;
        return nullptr;
    }
    // The row's menu as a person opens it: a right click on the row, answered once the file was looked at.
    static QMenu* openMenu(GitChangesList* list, const QString& path, bool staged) {
        // The list is rebuilt after the model's load ends, which under load can come later than that.
        QModelIndex index;
        // The condition assigns the index on each try, so the one used below comes from the list
        // as it is now and not from before a rebuild.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (index = rowOf(list, path, staged)).isValid(); }, 5000))
            << path.toStdString();
        if (!index.isValid()) return nullptr;
        // An earlier menu still on screen would satisfy the wait below at once, and the caller
        // would read the entries of the wrong row.
        if (QMenu* old = list->shownMenu()) old->close();
        // Scrolled into view first, so that the point taken from the row's rectangle lies inside
        // the visible part of the list.
        list->list()->scrollTo(index);
        // Emits the list's own signal with the row's centre, which is what a right click leads to,
        // without depending on how the platform turns mouse events into context menus.
        Q_EMIT list->list()->customContextMenuRequested(list->list()->visualRect(index).center());
        // The menu doesn't appear within the emit: the file is looked at first, so its arrival has
        // to be waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->shownMenu() && list->shownMenu()->isVisible(); }, 5000))
            << path.toStdString();
        return list->shownMenu();
    }
    // Separators are actions of the menu too, with no text of interest, so they are left out. The
    // order is kept, since the tests compare whole lists and look at the first entry.
    static QStringList actionTexts(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) out << a->text();
        return out;
    }

    // Declared first and therefore destroyed last: the folder is removed after the connection, the
    // UI state and the views have gone.
    QTemporaryDir dir_;
    QString home_;
    // The helpers all work on this path, so a test may point it at another repository, as
    // ConflictedFilesOfferTheMergeWindow does.
    QString repo_;
    // Models and view contexts receive it as a plain pointer or reference, so it has to live
    // longer than they do.
    std::unique_ptr<Connection> connection_;
    // Supplies the connection's model when show() is called without one.
    UIState ui_;
    std::vector<std::unique_ptr<GitRepositoryView>> views_;
};

// Takes one view through its contents in the order a user would meet them: not a repository,
// opening, reading, changes and history. The status read is held in the middle so that "reading"
// lasts long enough to be looked at.
TEST_F(GitRepositoryViewTest, TheContentFollowsTheModel) {
    // A plain folder and no folder at all.
    QTemporaryDir plain;
    const QString tail = QStringLiteral(" isn’t a Git working tree, or git can’t read it. Under the sandbox, grant the "
                                        "folder in Settings → Permissions.");
    // The first path ends in a slash, yet its explanation is expected without one. The second is
    // empty, and the text then starts with "This folder" in place of a path.
    const struct {
        QString path;
        QString explanation;
    } notRepos[] = {{plain.path() + u'/', plain.path() + tail}, {QString(), QStringLiteral("This folder") + tail}};
    for (const auto& c : notRepos) {
        setPath(c.path);
        GitTabModel model(connection_.get());
        GitRepositoryView* view = show(&model);
        EXPECT_EQ(view->content(), Content::notRepository) << c.path.toStdString();
        EXPECT_EQ(view->notRepositoryExplanation()->text(), c.explanation);
        // The model is local to this round of the loop, so its view has to go first.
        views_.clear();
    }

    // Before anything is read: opening, in either mode.
    setPath(repo_);
    commitAll(QStringLiteral("first"));
    // One model serves the rest of the test: first for views that are never shown, then for the
    // one that loads. That way the status count at the end covers the whole of it.
    GitTabModel held(connection_.get(), heldCore());
    for (auto mode : {GitTabModel::Mode::history, GitTabModel::Mode::changes}) {
        GitTabModelTesting(held).setMode(mode);
        // Made directly and never shown, so no read has been started for it and the content can
        // only reflect an untouched model.
        GitRepositoryView unshown(&held);
        EXPECT_EQ(unshown.content(), Content::opening);
    }

    // Header read, status held: the reading screen, whose button shows history at once.
    holdStatus = true;
    // Reset before the view is shown, so that the count at the end covers the first load and
    // everything after it.
    statusCalls = 0;
    GitRepositoryView* view = show(&held, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.headerReady(); }, 60000));
    EXPECT_EQ(view->content(), Content::reading);
    QTest::mouseClick(view->showHistoryButton(), Qt::LeftButton);
    EXPECT_EQ(held.mode(), GitTabModel::Mode::history);
    EXPECT_EQ(view->content(), Content::history);
    // The status is still held, so going back to the changes returns to the reading screen: the
    // content follows what has been read as well as the mode.
    GitTabModelTesting(held).setMode(GitTabModel::Mode::changes);
    EXPECT_EQ(view->content(), Content::reading);
    holdStatus = false;
    // The status can be ready before the whole load has ended, and the changes show from that
    // moment. The end of the load is waited for separately further down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.statusReady(); }, 60000));
    EXPECT_EQ(view->content(), Content::changes);

    // The banner: history mode only; its close button clears the message.
    GitTabModelTesting(held).setActionError(QStringLiteral("push refused"));
    // In changes mode the same message belongs to the commit panel's error line, which
    // NoAuthorAnywhereAndAFailedCommit looks at.
    EXPECT_FALSE(view->banner()->isVisible());
    GitTabModelTesting(held).setMode(GitTabModel::Mode::history);
    EXPECT_TRUE(view->banner()->isVisible());
    EXPECT_EQ(view->bannerText()->text(), QStringLiteral("push refused"));
    QTest::mouseClick(view->bannerClose(), Qt::LeftButton);
    EXPECT_EQ(held.actionError(), std::nullopt);
    EXPECT_FALSE(view->banner()->isVisible());

    // Shown again, the tab reads nothing again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.loading(); }, 60000));
    view->hide();
    view->show();
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
    // unwanted read the time to start.
    QTest::qWait(100);
    // One status read in all: switching modes, closing the banner, hiding and showing again each
    // worked from what was already read.
    EXPECT_EQ(statusCalls, 1);
}

// Builds a tree with each kind of entry and reads the list in both its forms. a.txt is written,
// staged and written again, so its index differs from HEAD and its file differs from the index: it
// has to appear in both sections.
TEST_F(GitRepositoryViewTest, TheChangesList) {
    ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/c/d")));
    for (const char* f : {"/a.txt", "/b.txt", "/c/d/e.txt"})
        ASSERT_TRUE(writeFile(repo_ + QString::fromLatin1(f), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "three\n"));
    // "git rm" removes the file from the index and from the folder, so nothing is left unstaged
    // and b.txt appears under Staged alone.
    ASSERT_TRUE(git(repo_, QStringLiteral("rm -q b.txt")));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c/d/e.txt"), "two\n"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/n.txt"), "new\n"));

    GitRepositoryView* view = show();
    ASSERT_EQ(view->content(), Content::changes);
    GitChangesList* list = view->changesList();
    // Files are counted here, not rows: a.txt, b.txt, e.txt and n.txt make 4, although the
    // sections list 2 + 3 = 5 rows because a.txt is in both.
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral("4 changed"));
    const QString minus = QStringLiteral("minus.circle");
    const QString plus = QStringLiteral("plus.circle");
    const QList<Row> expected = {
        {Kind::section, QStringLiteral("Staged (2)"), {}, {}, {}, {}},
        {Kind::file, QStringLiteral("a.txt"), QString(), QStringLiteral("M"), QStringLiteral("Modified"), minus},
        {Kind::file, QStringLiteral("b.txt"), QString(), QStringLiteral("D"), QStringLiteral("Deleted"), minus},
        {Kind::section, QStringLiteral("Changes (3)"), {}, {}, {}, {}},
        {Kind::file, QStringLiteral("a.txt"), QString(), QStringLiteral("M"), QStringLiteral("Modified"), plus},
        {Kind::file, QStringLiteral("e.txt"), QStringLiteral("c/d"), QStringLiteral("M"), QStringLiteral("Modified"),
         plus},
        {Kind::file, QStringLiteral("n.txt"), QString(), QStringLiteral("?"), QStringLiteral("Untracked"), plus},
    };
    const QList<Row> shown = rows(list);
    // A fatal check, because the loop below indexes both lists by the same number.
    ASSERT_EQ(shown.size(), expected.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(expected[i].text.toStdString());
        EXPECT_EQ(shown[i].kind, expected[i].kind);
        EXPECT_EQ(shown[i].text, expected[i].text);
        EXPECT_EQ(shown[i].folder, expected[i].folder);
        EXPECT_EQ(shown[i].letter, expected[i].letter);
        EXPECT_EQ(shown[i].label, expected[i].label);
        EXPECT_EQ(shown[i].symbol, expected[i].symbol);
    }
    EXPECT_TRUE(sectionAction(list, QStringLiteral("Unstage All")));
    EXPECT_TRUE(sectionAction(list, QStringLiteral("Stage All")));
    // The letters' colours: orange M, red D.
    const auto letterColour = [&](const QString& path, bool staged) {
        auto* l =
            list->list()->indexWidget(rowOf(list, path, staged))->findChild<QLabel*>(QStringLiteral("gitStatusLetter"));
        return l->palette().color(QPalette::WindowText);
    };
    EXPECT_EQ(letterColour(QStringLiteral("a.txt"), true), UiStyle::orange());
    EXPECT_EQ(letterColour(QStringLiteral("b.txt"), true), UiStyle::red());

    // An untracked file's menu has no history or blame; a known file's has both.
    QMenu* menu = openMenu(list, QStringLiteral("n.txt"), false);
    ASSERT_TRUE(menu);
    // The file isn't known to git yet, so there are no commits that could be listed or blamed.
    EXPECT_EQ(actionTexts(menu), (QStringList{QStringLiteral("Stage"), QStringLiteral("Discard Changes…")}));
    menu = openMenu(list, QStringLiteral("a.txt"), true);
    ASSERT_TRUE(menu);
    EXPECT_EQ(actionTexts(menu), (QStringList{QStringLiteral("Unstage"), QStringLiteral("File History…"),
                                              QStringLiteral("Blame…"), QStringLiteral("Discard Changes…")}));
    menu->close();

    // Untracked files hidden: the section loses n.txt, the header still counts it.
    GitTabModelTesting(*view->model()).setShowUntracked(false);
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral("4 changed"));
    EXPECT_FALSE(rowOf(list, QStringLiteral("n.txt"), false).isValid());
    // Index 3 is the Changes header: "Staged (2)", a.txt and b.txt come before it. Its count falls
    // from 3 to 2, while the label checked above still says 4.
    EXPECT_EQ(rows(list).at(3).text, QStringLiteral("Changes (2)"));
    GitTabModelTesting(*view->model()).setShowUntracked(true);

    // The tree form: folder c/d with its count; choosing it leaves the diff pane waiting.
    QTest::mouseClick(list->treeButton(), Qt::LeftButton);
    // The choice is saved in the defaults and not just kept in this view, which is what lets the
    // second tab at the end start in the tree form.
    EXPECT_TRUE(appGroupDefaults().boolValue(QStringLiteral("gitChangesTreeLayout")));
    // A chain of folders is one row, named by the chain and chosen by its first folder.
    const QModelIndex folder = rowOf(list, QStringLiteral("c"), false);
    ASSERT_TRUE(folder.isValid());
    const auto treeRows = rows(list);
    const auto folderRow =
        std::find_if(treeRows.begin(), treeRows.end(), [](const Row& r) { return r.kind == Kind::folder; });
    ASSERT_NE(folderRow, treeRows.end());
    EXPECT_EQ(folderRow->text, QStringLiteral("c/d"));
    // In a folder row this field holds the count label: e.txt is the one changed file below c/d.
    EXPECT_EQ(folderRow->folder, QStringLiteral("1"));
    list->list()->setCurrentIndex(folder);
    // The row reads "c/d", but what gets selected is "c", the path that rowOf() found it by.
    EXPECT_EQ(view->model()->selection(), QStringLiteral("c"));
    EXPECT_EQ(view->diffPane()->placeholder(), QStringLiteral("Select a file to see its diff"));
    // The next tab opens in the same form.
    GitTabModel other(connection_.get());
    // A second model over the same connection, so nothing of the first tab's state can carry over
    // except what was saved.
    GitRepositoryView* second = show(&other);
    EXPECT_TRUE(second->changesList()->treeButton()->isChecked());
    EXPECT_TRUE(rowOf(second->changesList(), QStringLiteral("c"), false).isValid());
}

TEST_F(GitRepositoryViewTest, CleanAndStagedOnlyTrees) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    GitRepositoryView* view = show();
    GitChangesList* list = view->changesList();
    // Even a clean tree keeps the Changes header, with a note below it; a Staged section isn't
    // shown when nothing is staged.
    EXPECT_EQ(rows(list).size(), 2);
    EXPECT_EQ(rows(list).at(0).text, QStringLiteral("Changes (0)"));
    EXPECT_EQ(rows(list).at(1).text, QStringLiteral("Working tree clean"));
    EXPECT_FALSE(sectionAction(list, QStringLiteral("Stage All")));
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral("0 changed"));

    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    ASSERT_TRUE(gittest::finished(view->model()->reload()));
    // With a.txt staged, the empty section's note changes from "Working tree clean" to "Nothing
    // unstaged", because there is still something to commit.
    EXPECT_EQ(rows(list).last().text, QStringLiteral("Nothing unstaged"));
    EXPECT_FALSE(sectionAction(list, QStringLiteral("Stage All")));
    EXPECT_TRUE(sectionAction(list, QStringLiteral("Unstage All")));
}

// A change to some entries updates their rows alone: the list is never reset, the chosen row
// stays chosen and the other rows keep their row widgets.
TEST_F(GitRepositoryViewTest, AChangedEntryUpdatesItsRowsWithoutAReset) {
    for (const char* f : {"/a.txt", "/b.txt", "/c.txt"})
        ASSERT_TRUE(writeFile(repo_ + QString::fromLatin1(f), "one\n"));
    commitAll(QStringLiteral("first"));
    for (const char* f : {"/a.txt", "/b.txt", "/c.txt"})
        ASSERT_TRUE(writeFile(repo_ + QString::fromLatin1(f), "two\n"));
    GitRepositoryView* view = show();
    GitChangesList* list = view->changesList();
    // The Changes header and the three files. Nothing is staged yet, so there is no Staged
    // section.
    ASSERT_EQ(rows(list).size(), 4);
    const QModelIndex b = rowOf(list, QStringLiteral("b.txt"), false);
    list->list()->setCurrentIndex(b);
    ASSERT_EQ(view->model()->selection(), QStringLiteral("b.txt"));
    // The row widgets' addresses serve as their identity: if the list built a row anew,
    // indexWidget() would give another pointer later on.
    QWidget* bRow = list->list()->indexWidget(b);
    QWidget* cRow = list->list()->indexWidget(rowOf(list, QStringLiteral("c.txt"), false));
    ASSERT_TRUE(bRow && cRow);
    // The three spies watch the list's model from here on. A reset or a layout change would make
    // the view drop or rearrange its rows as a whole; dataChanged is what an update of single rows
    // should cause.
    QSignalSpy resets(list->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(list->rows(), &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(list->rows(), &QAbstractItemModel::dataChanged);
    // Adds " staged" for a row of that section, so a choice that jumped to the other row of the
    // same path would not pass as unchanged.
    const auto chosen = [&]() -> QString {
        const QModelIndex current = list->list()->currentIndex();
        return current.data(GitChangesList::pathRole).toString() +
               (current.data(GitChangesList::stagedRole).toBool() ? QStringLiteral(" staged") : QString());
    };

    // a.txt is staged: its row moves under a new Staged section.
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    ASSERT_TRUE(gittest::finished(view->model()->reload()));
    QStringList texts;
    for (const Row& row : rows(list)) texts.append(row.text);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Staged (1)"), QStringLiteral("a.txt"), QStringLiteral("Changes (2)"),
                                  QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    EXPECT_EQ(chosen(), QStringLiteral("b.txt"));
    // Qt keeps the current row and the selected rows apart, so a row can stay current and yet lose
    // its highlight. Both are checked.
    EXPECT_TRUE(list->list()->selectionModel()->isSelected(list->list()->currentIndex()));
    EXPECT_EQ(list->list()->indexWidget(rowOf(list, QStringLiteral("b.txt"), false)), bRow);
    EXPECT_EQ(list->list()->indexWidget(rowOf(list, QStringLiteral("c.txt"), false)), cRow);
    // The Changes section's count changed in place.
    EXPECT_GE(changed.size(), 1);

    // c.txt is deleted: its row changes in place, b.txt's stays as it was.
    changed.clear();
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/c.txt")));
    ASSERT_TRUE(gittest::finished(view->model()->reload()));
    const QModelIndex c = rowOf(list, QStringLiteral("c.txt"), false);
    ASSERT_TRUE(c.isValid());
    // Exactly one row changed. A deleted file still counts as a change, so the header remains
    // "Changes (2)" and needs no update of its own.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(list->list()->indexWidget(c)->findChild<QLabel*>(QStringLiteral("gitStatusLabel"))->text(),
              QStringLiteral("Deleted"));
    EXPECT_EQ(list->list()->indexWidget(rowOf(list, QStringLiteral("b.txt"), false)), bRow);
    EXPECT_EQ(chosen(), QStringLiteral("b.txt"));
    // These two spies were not cleared in between, so they cover both reloads.
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(layouts.size(), 0);
}

// Goes through staging and discarding the way a user does, checking the index with git and the
// files on disk after each step. The files start out in different states: a.txt modified and
// staged, b.txt deleted and staged, e.txt modified but not staged.
TEST_F(GitRepositoryViewTest, StagingAndTheDiscardQuestion) {
    ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/c/d")));
    for (const char* f : {"/a.txt", "/b.txt", "/c/d/e.txt"})
        ASSERT_TRUE(writeFile(repo_ + QString::fromLatin1(f), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    ASSERT_TRUE(git(repo_, QStringLiteral("rm -q b.txt")));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c/d/e.txt"), "changed\n"));
    GitRepositoryView* view = show();
    GitChangesList* list = view->changesList();

    // The row's plus button stages it.
    QWidget* row = list->list()->indexWidget(rowOf(list, QStringLiteral("c/d/e.txt"), false));
    ASSERT_TRUE(row);
    QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("gitStageButton")), Qt::LeftButton);
    // The click starts work that runs elsewhere; without this wait the index would be read before
    // git had written it.
    ASSERT_TRUE(settled(view));
    // b.txt is in the list because a staged deletion is a difference between the index and HEAD as
    // well.
    EXPECT_EQ(staged(), QStringLiteral("a.txt\nb.txt\nc/d/e.txt\n"));
    // "Unstage All" takes every staged file out of the index.
    QPushButton* unstageAll = sectionAction(list, QStringLiteral("Unstage All"));
    ASSERT_TRUE(unstageAll);
    QTest::mouseClick(unstageAll, Qt::LeftButton);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(staged(), QString());

    // The menu's discard asks first; cancelling in either way changes nothing.
    const auto ask = [&]() -> QMessageBox* {
        // Opens the menu afresh for each question and checks its entries on the way. The question
        // exists as soon as the action has been triggered; only its appearance on screen is waited
        // for.
        QMenu* menu = openMenu(list, QStringLiteral("c/d/e.txt"), false);
        if (!menu) return nullptr;
        EXPECT_EQ(actionTexts(menu), (QStringList{QStringLiteral("Stage"), QStringLiteral("File History…"),
                                                  QStringLiteral("Blame…"), QStringLiteral("Discard Changes…")}));
        menu->findChild<QAction*>(QStringLiteral("gitDiscardChanges"))->trigger();
        menu->close();
        QMessageBox* box = view->discardQuestion();
        EXPECT_TRUE(box && QTest::qWaitForWindowExposed(box));
        return box;
    };
    QMessageBox* box = ask();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Discard your changes to e.txt? This can't be undone."));
    // Modal to its own window, so other windows of the application can still be used while the
    // question waits.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Cancel being the default means that pressing Return at once discards nothing.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(box->defaultButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->discardQuestion(); }, 5000));
    // Closing the box has to clear the model's value as well. The view shows the question while
    // that value is set, so the two must go together.
    EXPECT_EQ(view->model()->confirmDiscard(), std::nullopt);
    box = ask();
    ASSERT_TRUE(box);
    // Escape doesn't press a button itself; the message box treats it as its cancel answer, which
    // takes another way through the code than the click above.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->discardQuestion(); }, 5000));
    EXPECT_EQ(view->model()->confirmDiscard(), std::nullopt);
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/c/d/e.txt")), QByteArray("changed\n"));

    box = ask();
    ASSERT_TRUE(box);
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("gitDiscardConfirm")), Qt::LeftButton);
    // The file goes back to its committed content once the git work is done, which is after the
    // click returns, so the content itself is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(repo_ + QStringLiteral("/c/d/e.txt")) == "one\n"; }, 60000));
    EXPECT_EQ(view->model()->confirmDiscard(), std::nullopt);

    // Asked for all changes: the other message.
    GitTabModelTesting(*view->model())
        .setConfirmDiscard(GitTabModel::ConfirmDiscard{QUuid::createUuid(), GitTabModel::ConfirmDiscard::All{}});
    // The value was set directly on the model, without a menu, and the question is there at once:
    // the view follows the model, whoever changed it.
    ASSERT_TRUE(view->discardQuestion());
    EXPECT_EQ(view->discardQuestion()->text(),
              QStringLiteral("Discard every uncommitted change and remove untracked files? This can't be undone."));
    // Closing the window counts as Cancel. The checks below show that no discard ran: a.txt still
    // has its uncommitted "two\n".
    view->discardQuestion()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->model()->confirmDiscard(); }, 5000));
    EXPECT_EQ(staged(), QString());
    EXPECT_TRUE(QFile::exists(repo_ + QStringLiteral("/a.txt")));
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/a.txt")), QByteArray("two\n"));
}

// Covers what the right-hand side shows for a text file, a binary file, no selection and an empty
// diff, and then the limits of the divider between list and diff.
TEST_F(GitRepositoryViewTest, TheDiffArea) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    // The length is given because the first byte is zero and would otherwise end the string. git
    // takes a file with a zero byte near its start as binary.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/b.bin"), QByteArray("\x00\x01\x02", 3)));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/b.bin"), QByteArray("\x00\x03\x02", 3)));
    GitRepositoryView* view = show();
    GitChangesDiffPane* pane = view->diffPane();
    // Nothing was clicked yet: the first file is chosen by the tab itself.
    EXPECT_EQ(view->model()->selection(), QStringLiteral("a.txt"));
    // The placeholder is empty once there is a diff to show, so this is the sign that the read has
    // ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->placeholder().isEmpty(); }, 60000));
    EXPECT_TRUE(pane->diffPane()->shownText().contains(QStringLiteral("+two")));

    // Choosing a row reads its diff.
    GitChangesList* list = view->changesList();
    list->list()->setCurrentIndex(rowOf(list, QStringLiteral("b.bin"), false));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane->diffPane()->shownText() == QStringLiteral("(binary file)"); }, 60000));
    EXPECT_EQ(view->model()->fullDiffText(), std::nullopt);
    EXPECT_FALSE(pane->diffPane()->hunkBar()->isVisibleTo(pane));

    GitTabModelTesting(*view->model()).setSelection(std::nullopt);
    EXPECT_EQ(pane->placeholder(), QStringLiteral("Select a file to see its diff"));
    GitTabModelTesting(*view->model()).setSelection(QStringLiteral("a.txt"));
    // A file is chosen but its diff is empty, which has a text of its own, unlike having no file
    // chosen at all.
    GitTabModelTesting(*view->model()).setDiffText(QString());
    EXPECT_EQ(pane->placeholder(), QStringLiteral("No textual diff"));

    // Dragging the divider keeps both sides within their widths.
    QSplitter* split = view->changesSplit();
    // The values lie on both sides of the limits: 259 is one below the narrowest list (260), 470
    // is just above the widest (460), and 0 and 1200 ask for a list with no width and for one that
    // takes everything.
    for (int at : {0, 100, 259, 300, 470, 900, 1200}) {
        split->setSizes({at, split->width() - at});
        QCoreApplication::processEvents();
        EXPECT_GE(view->changesList()->width(), 260) << at;
        EXPECT_LE(view->changesList()->width(), 460) << at;
        EXPECT_GE(pane->width(), 400) << at;
    }
}

// Three changes far apart in one file give three hunks. The test stages the middle one, discards
// the first, and unstages the middle one again, checking each time that the others are left alone.
TEST_F(GitRepositoryViewTest, HunkButtonsStageUnstageAndDiscardOneHunk) {
    QByteArray lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + QByteArray::number(i) + '\n';
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/h.txt"), lines));
    commitAll(QStringLiteral("first"));
    QByteArray changed = lines;
    changed.replace("line 2\n", "TWO\n").replace("line 15\n", "FIFTEEN\n").replace("line 28\n", "TWENTY-EIGHT\n");
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/h.txt"), changed));
    GitRepositoryView* view = show();
    DiffPane* diff = view->diffPane()->diffPane();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return diff->hunkBar()->isVisibleTo(view) && diff->hunkLabel()->text() == QStringLiteral("Hunk 1/3"); },
        60000));

    // The second hunk staged alone.
    QTest::mouseClick(diff->nextHunkButton(), Qt::LeftButton);
    EXPECT_EQ(diff->hunkLabel()->text(), QStringLiteral("Hunk 2/3"));
    QTest::mouseClick(diff->stageButton(), Qt::LeftButton);
    // First the index itself, then the reload: the index is written before the tab has read it
    // again, and the checks further down need both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !staged().isEmpty(); }, 60000));
    ASSERT_TRUE(settled(view));
    const QString cached = gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("h.txt")});
    EXPECT_TRUE(cached.contains(QStringLiteral("+FIFTEEN")));
    EXPECT_FALSE(cached.contains(QStringLiteral("+TWO")));
    EXPECT_FALSE(cached.contains(QStringLiteral("+TWENTY-EIGHT")));

    // Under Changes only what is left unstaged: the first hunk discarded at once, without a question.
    ASSERT_TRUE(QTest::qWaitFor([&] { return diff->hunkLabel()->text() == QStringLiteral("Hunk 1/2"); }, 60000));
    // The diff under Changes compares the file with the index, which already has FIFTEEN, so that
    // line no longer shows as a change and two hunks are left.
    EXPECT_FALSE(view->model()->diffText().contains(QStringLiteral("FIFTEEN")));
    QTest::mouseClick(diff->discardButton(), Qt::LeftButton);
    EXPECT_FALSE(view->discardQuestion());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readFile(repo_ + QStringLiteral("/h.txt")).contains("TWO\n"); }, 60000));
    EXPECT_TRUE(readFile(repo_ + QStringLiteral("/h.txt")).contains("TWENTY-EIGHT\n"));
    ASSERT_TRUE(settled(view));

    // Under Staged the staged hunk alone, with Unstage and no Discard.
    QModelIndex stagedRow;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (stagedRow = rowOf(view->changesList(), QStringLiteral("h.txt"), true)).isValid(); }, 5000));
    view->changesList()->list()->setCurrentIndex(stagedRow);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Choosing the row starts a read. The model's text and the pane's label are both
            // awaited so that the buttons checked below belong to the staged diff.
            return view->model()->diffText().contains(QStringLiteral("+FIFTEEN")) &&
                   diff->hunkLabel()->text() == QStringLiteral("Hunk 1/1");
        },
        60000));
    EXPECT_FALSE(view->model()->diffText().contains(QStringLiteral("TWENTY-EIGHT")));
    EXPECT_EQ(diff->stageButton()->text(), QStringLiteral("Unstage"));
    // The staged side offers no way to throw a hunk away; it can only be taken out of the index.
    EXPECT_FALSE(diff->discardButton()->isVisibleTo(view));
    QTest::mouseClick(diff->stageButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return staged().isEmpty(); }, 60000));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("diff"), QStringLiteral("--cached")}), QString());
    // Unstaging touches the index alone, so the edit is still in the file.
    EXPECT_TRUE(readFile(repo_ + QStringLiteral("/h.txt")).contains("FIFTEEN\n"));
    ASSERT_TRUE(settled(view));
}

// The git CLI changes the repository while the tab is open, and the test waits for the model to
// notice without touching the view. The last part shows a change that needs the refresh key.
TEST_F(GitRepositoryViewTest, ChangesMadeOutsideTheAppShowWithoutAClick) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->unstagedEntries().size() == 1; }, 60000));

    // Staged on the command line: the index changed, the tab reads it again by itself.
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->stagedEntries().size() == 1 && model->unstagedEntries().isEmpty(); }, 60000));
    // Committed there: the branch moved, the history is read again too.
    ASSERT_TRUE(git(repo_, QStringLiteral("commit -q -m outside")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The commit changes two things read separately, the entries and the history, so both
            // are part of the condition.
            return model->entries().isEmpty() && !model->commits().isEmpty() &&
                   model->commits().first().subject == QStringLiteral("outside");
        },
        60000));
    // Marks the reloads that the outside changes caused as seen, so that the settled() at the end
    // needs the one started by the key.
    ASSERT_TRUE(settled(view));

    // A working-file edit touches neither: the refresh key reads it.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "three\n"));
    // The key press has to arrive in an active window with the focus inside the view for a
    // shortcut of the view to take it.
    view->activateWindow();
    view->changesList()->list()->setFocus();
    QTest::keyClick(view->changesList()->list(), Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->unstagedEntries().size() == 1; }, 60000));
    ASSERT_TRUE(settled(view));
}

// A merge resolved and staged: the tab offers git's prepared message and its commit keeps both
// parents and ends the merge.
TEST_F(GitRepositoryViewTest, CommittingAResolvedMergeKeepsBothParents) {
    conflictingMerge();
    // Both ids are taken before the commit, because afterwards HEAD is the merge commit itself.
    const QString head = gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();
    const QString theirs = gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("topic")}).trimmed();
    // Writing the file without markers and adding it is how git learns that the conflict is
    // resolved. The merge stays open until it is committed.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/f.txt"), "resolved\n"));
    ASSERT_TRUE(git(repo_, QStringLiteral("add f.txt")));
    ASSERT_TRUE(
        writeFile(home_ + QStringLiteral("/.gitconfig"), "[user]\n\tname = Home Person\n\temail = home@example.org\n"));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->stagedEntries().size() == 1; }, 60000));
    // Nobody typed this: it is the message git wrote when the merge stopped.
    EXPECT_EQ(model->commitMessage(), QStringLiteral("Merge branch 'topic'"));
    QPushButton* button = view->changesList()->commitPanel()->commitButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 60000));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->stagedEntries().isEmpty() && model->commitMessage().isEmpty(); }, 60000))
        << model->actionError().value_or(QString()).toStdString();
    // %P prints the parents in order, first the commit that was merged into, then the merged
    // branch. A plain commit would print just the first.
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%P")}).trimmed(),
              head + u' ' + theirs);
    // git keeps the merged commit's id in this file while a merge is open; if it stayed, the next
    // commit would count as part of the merge again.
    EXPECT_FALSE(QFileInfo::exists(repo_ + QStringLiteral("/.git/MERGE_HEAD")));
    ASSERT_TRUE(settled(view));
}

// While a merge waits for its commit the Amend box is not offered and says why; the model
// refuses to turn amend on.
TEST_F(GitRepositoryViewTest, AmendIsNotOfferedDuringAMerge) {
    conflictingMerge();
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    QCheckBox* amend = view->changesList()->commitPanel()->amendBox();
    // The reason is read along with the repository's state, so it can arrive after the view is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->amendRefused().isEmpty(); }, 60000));
    EXPECT_FALSE(amend->isEnabled());
    EXPECT_TRUE(amend->toolTip().contains(QStringLiteral("You are in the middle of a merge -- cannot amend.")))
        << amend->toolTip().toStdString();
    // Asks the model directly, past the disabled box, to show that the rule holds there too.
    model->setAmend(true);
    EXPECT_FALSE(model->amend());
    ASSERT_TRUE(git(repo_, QStringLiteral("merge --abort")));
    ASSERT_TRUE(gittest::finished(model->reload()));
    EXPECT_TRUE(amend->isEnabled());
    ASSERT_TRUE(settled(view));
}

// Checks the title and the enabled state of the button for several mixes of staged files, message
// and amend, then the warning about pushed commits, and finally commits with the keyboard.
TEST_F(GitRepositoryViewTest, TheCommitButton) {
    for (const char* f : {"/a.txt", "/b.txt", "/c.txt"})
        ASSERT_TRUE(writeFile(repo_ + QString::fromLatin1(f), "one\n"));
    commitAll(QStringLiteral("first"));
    const QString bare = dir_.filePath(QStringLiteral("origin.git"));
    ASSERT_TRUE(git(dir_.path(), QStringLiteral("init -q --bare ") + bare));
    ASSERT_TRUE(git(repo_, QStringLiteral("remote add origin file://") + bare));
    // Sets origin/main to the same commit as main, so the branch is neither ahead nor behind. That
    // is what makes the last commit a pushed one when Amend is on.
    ASSERT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
    ASSERT_TRUE(
        writeFile(home_ + QStringLiteral("/.gitconfig"), "[user]\n\tname = Home Person\n\temail = home@example.org\n"));
    for (const char* f : {"/a.txt", "/b.txt", "/c.txt"})
        ASSERT_TRUE(writeFile(repo_ + QString::fromLatin1(f), "two\n"));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    GitCommitPanel* panel = view->changesList()->commitPanel();
    QPushButton* button = panel->commitButton();
    EXPECT_EQ(button->toolTip(), QStringLiteral("Commit (Ctrl+Return)"));

    // Stages exactly the first n files. The reset empties the index but keeps the edits in the
    // folder, so each case starts from the same three modified files, whatever the case before it
    // left behind.
    const auto stageCount = [&](int n) {
        ASSERT_TRUE(git(repo_, QStringLiteral("reset -q")));
        QStringList files{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
        if (n > 0) {
            ASSERT_TRUE(git(repo_, QStringLiteral("add ") + files.mid(0, n).join(u' ')));
        }
        ASSERT_TRUE(gittest::finished(model->reload()));
    };
    // A message of nothing but white space counts as none, so " \n " leaves the button disabled
    // although a file is staged. With amend on, neither a staged file nor a message is needed.
    const struct {
        int staged;
        const char* message;
        bool amend;
        const char* title;
        bool enabled;
    } cases[] = {
        {0, "typed", false, "Commit", false},
        {1, " \n ", false, "Commit 1 File", false},
        {3, "Fix", false, "Commit 3 Files", true},
        {0, "", true, "Amend Last Commit", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        stageCount(c.staged);
        GitTabModelTesting(*model).assignAmend(c.amend);
        panel->messageEditor()->setPlainText(QString::fromUtf8(c.message));
        // Typing goes straight to the model, with the blanks kept; ignoring them is left to the
        // decision whether the button is enabled.
        EXPECT_EQ(model->commitMessage(), QString::fromUtf8(c.message));
        EXPECT_EQ(button->text(), QString::fromLatin1(c.title));
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(panel->pushedWarning()->isVisibleTo(panel), c.amend);  // on the upstream, nothing ahead
    }
    // The warning wraps whole beside the count and Amend, at the column's width and its narrowest.
    for (int width : {320, 260}) {
        SCOPED_TRACE(width);
        view->changesSplit()->setSizes({width, 1200 - width});
        // The label gets its new width and wraps over several rounds of events, so the result is
        // waited for and then checked once more with a readable failure.
        EXPECT_TRUE(QTest::qWaitFor([&] { return bool(label_checks::showsWhole(panel->pushedWarning())); }, 5000));
        EXPECT_TRUE(label_checks::showsWhole(panel->pushedWarning()));
    }
    view->changesSplit()->setSizes({320, 880});
    GitTabModelTesting(*model).setLoading(true);
    EXPECT_FALSE(button->isEnabled());
    GitTabModelTesting(*model).setLoading(false);
    // One commit ahead means that the last commit isn't on the upstream yet. Amending it changes
    // nothing that others could have, so the warning goes.
    GitTabModelTesting(*model).setAhead(1);
    EXPECT_FALSE(panel->pushedWarning()->isVisibleTo(panel));
    GitTabModelTesting(*model).assignAmend(false);

    // Ctrl+Return commits three files; the message empties.
    stageCount(3);
    panel->messageEditor()->setPlainText(QStringLiteral("Fix"));
    panel->messageEditor()->setFocus();
    ASSERT_TRUE(button->isEnabled());
    QTest::keyClick(panel->messageEditor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The format gives subject and author in one string, so this also checks that the name
            // came from the .gitconfig in the test's home.
            return gitOut(repo_, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s|%an")}) ==
                   QStringLiteral("Fix|Home Person\n");
        },
        60000));
    // The commit is on disk before its result reaches the panel, which then empties the message.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->messageEditor()->toPlainText().isEmpty(); }, 60000));
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(panel->messageEditor()->toPlainText(), QString());
    EXPECT_EQ(button->text(), QStringLiteral("Commit"));
}

// Follows the author from git's configuration into the application's own settings: shown as a line
// at first, copied on "Change", and named as coming from Orvel afterwards.
TEST_F(GitRepositoryViewTest, TheAuthor) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(
        writeFile(home_ + QStringLiteral("/.gitconfig"), "[user]\n\tname = Home Person\n\temail = home@example.org\n"));
    GitRepositoryView* view = show();
    GitCommitPanel* panel = view->changesList()->commitPanel();
    EXPECT_TRUE(panel->authorLine()->isVisibleTo(panel));
    EXPECT_FALSE(panel->authorEditor()->isVisibleTo(panel));
    EXPECT_EQ(panel->authorLine()->text(), QStringLiteral("Home Person <home@example.org>"));
    EXPECT_EQ(panel->authorLine()->toolTip(), UiStyle::plainToolTip(QStringLiteral("From ~/.gitconfig")));

    QTest::mouseClick(panel->changeButton(), Qt::LeftButton);
    // Opening the editor already saves the values it starts from. The author therefore no longer
    // depends on .gitconfig, even if nothing is typed.
    EXPECT_EQ(appGroupDefaults().string(QStringLiteral("gitAuthorName")), QStringLiteral("Home Person"));
    EXPECT_EQ(appGroupDefaults().string(QStringLiteral("gitAuthorEmail")), QStringLiteral("home@example.org"));
    EXPECT_TRUE(panel->authorEditor()->isVisibleTo(panel));
    EXPECT_TRUE(panel->doneButton()->isVisibleTo(panel));
    QTest::mouseClick(panel->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->authorLine()->isVisibleTo(panel));
    EXPECT_EQ(panel->authorLine()->toolTip(), UiStyle::plainToolTip(QStringLiteral("From Orvel")));
}

// The home has no .gitconfig here and the defaults are empty, so there is no author from either
// place. The panel has to ask for one and report the refused commit.
TEST_F(GitRepositoryViewTest, NoAuthorAnywhereAndAFailedCommit) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(git(repo_, QStringLiteral("add a.txt")));
    GitRepositoryView* view = show();
    GitCommitPanel* panel = view->changesList()->commitPanel();
    EXPECT_TRUE(panel->authorEditor()->isVisibleTo(panel));
    // Closing the editor would leave an incomplete author, so no button is offered for it.
    EXPECT_FALSE(panel->doneButton()->isVisibleTo(panel));

    // Pressed with the fields empty: the core's refusal shows in red under the editor.
    panel->messageEditor()->setPlainText(QStringLiteral("Anonymous"));
    // The button can be pressed without an author; it is the commit itself that is refused, and
    // its message is what the checks below are about.
    QTest::mouseClick(panel->commitButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->actionError().has_value(); }, 60000));
    EXPECT_TRUE(panel->errorLine()->isVisibleTo(panel));
    EXPECT_EQ(panel->errorLine()->text(), *view->model()->actionError());
    EXPECT_EQ(panel->errorLine()->color(), UiStyle::red());
    // The message must survive a failed commit, so that the user can correct the author and try
    // again.
    EXPECT_EQ(panel->messageEditor()->toPlainText(), QStringLiteral("Anonymous"));
    {
        // A long message wraps whole in the narrow panel, its last words included.
        const QString refusal = *view->model()->actionError();
        // Four repeats make the text far wider than the panel, and LAST marks its end: if the
        // label cut the text short, that word would be the part missing.
        const QString longer =
            QStringLiteral("could not reach the remote, check the network and try again ").repeated(4) +
            QStringLiteral("LAST");
        ElidedLabel* line = panel->errorLine();
        line->setText(longer);
        // The row first has to grow to the height the wrapped text needs at its present width,
        // which takes a layout pass.
        EXPECT_TRUE(QTest::qWaitFor([&] { return line->height() >= line->heightForWidth(line->width()); }, 5000))
            << line->height() << " of " << line->heightForWidth(line->width());
        const QStringList lines = line->displayedLines();
        EXPECT_GT(lines.size(), 2);
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("LAST"))) << lines.join('|').toStdString();
        // Puts the real message back, since the rest of the test goes on with the same panel.
        panel->errorLine()->setText(refusal);
    }

    // A name alone keeps the editor; the e-mail as well turns it into the line.
    QTest::keyClicks(panel->nameField(), QStringLiteral("Typed Name"));
    EXPECT_TRUE(panel->authorEditor()->isVisibleTo(panel));
    QTest::keyClicks(panel->emailField(), QStringLiteral("typed@example.org"));
    EXPECT_FALSE(panel->authorEditor()->isVisibleTo(panel));
    EXPECT_EQ(panel->authorLine()->text(), QStringLiteral("Typed Name <typed@example.org>"));
}

TEST_F(GitRepositoryViewTest, ConflictedFilesOfferTheMergeWindow) {
    // A real conflict: both branches change the same line, stored once as an absolute folder and
    // once under "~".
    QTemporaryDir underHome(realHomeFolder() + QStringLiteral("/.orvel-git-view-XXXXXX"));
    ASSERT_TRUE(underHome.isValid());
    const QString tilde = QStringLiteral("~/") + QDir(realHomeFolder()).relativeFilePath(underHome.path());
    // The fixture's repository is left aside. This has to come before the init and the merge, as
    // the helpers work on whatever repo_ names.
    repo_ = underHome.path();
    ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
    // Committed as an ordinary file by the merge helper, so that git already tracks the path when
    // it turns into a FIFO further down.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/pipe"), "a file for now\n"));
    mergeWithAConflictInC();

    // Markers that do not count, a link out of the tree to a file that has them, and a FIFO.
    QTemporaryDir outside;
    const QByteArray markers = "<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> other\n";
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("elsewhere.txt")), markers));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/only-open.txt"), "<<<<<<< HEAD\nours\n"));
    // Complete markers, but behind a megabyte of other text, where the menu is expected not to
    // find them; early.txt has the same markers close to its start.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/late.txt"), QByteArray(1024 * 1024, 'x') + '\n' + markers));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/early.txt"), "text\n" + markers));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("elsewhere.txt")), repo_ + QStringLiteral("/link.txt")));
    // The core lists no untracked FIFO, but a tracked file that became one.
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/pipe")));
    // Opening a FIFO for reading waits until someone opens it for writing, and here nobody does.
    // The menu for this row must still come up, which openMenu() checks with its own time limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(repo_ + QStringLiteral("/pipe")).constData(), 0600), 0);

    const QString resolve = QStringLiteral("Resolve Conflicts…");
    for (const QString& stored : {repo_, tilde}) {
        SCOPED_TRACE(stored.toStdString());
        setPath(stored);
        GitTabModel model(connection_.get());
        GitRepositoryView* view = show(&model);
        ASSERT_EQ(view->content(), Content::changes);
        GitChangesList* list = view->changesList();
        QMenu* menu = openMenu(list, QStringLiteral("c.txt"), false);
        ASSERT_TRUE(menu);
        // value(0) gives an empty string for an empty menu, so a missing entry fails the
        // comparison and doesn't end the test run.
        EXPECT_EQ(actionTexts(menu).value(0), resolve);
        QStringList asked;
        QObject::connect(list, &GitChangesList::resolveConflictsRequested,
                         [&](const QString& at) { asked.append(at); });
        QAction* resolveItem = menu->findChild<QAction*>(QStringLiteral("gitResolveConflicts"));
        ASSERT_TRUE(resolveItem);
        resolveItem->trigger();
        menu->close();
        // The path passed on is absolute for both ways the folder is stored: "~/" has been
        // replaced by the home folder.
        EXPECT_EQ(asked, QStringList{repo_ + QStringLiteral("/c.txt")});
        // The item opened the file's merge window; closed untouched, it goes at once.
        ASSERT_TRUE(QTest::qWaitFor([] { return MergeWindow::openControllers().size() == 1; }, 60000));
        MergeWindowFrame* merge = MergeWindow::openControllers().first()->window();
        EXPECT_EQ(merge->view()->session()->file(), repo_ + QStringLiteral("/c.txt"));
        // Nothing was changed in the merge, so the window closes without asking. A question would
        // keep it open, and the check below would fail.
        merge->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(MergeWindow::openControllers().isEmpty());
        menu = openMenu(list, QStringLiteral("early.txt"), false);
        ASSERT_TRUE(menu);
        EXPECT_EQ(actionTexts(menu).value(0), resolve);
        for (const char* file : {"only-open.txt", "late.txt", "link.txt", "pipe"}) {
            menu = openMenu(list, QString::fromLatin1(file), false);
            ASSERT_TRUE(menu) << file;
            EXPECT_FALSE(actionTexts(menu).contains(resolve)) << file;
        }
        menu->close();
        // Both the local model and the list of paths that the connected lambda writes to end with
        // this round, so the view goes before them.
        views_.clear();
    }

    // A menu asked for by a list that goes before the answer opens nothing.
    setPath(repo_);
    GitTabModel model(connection_.get());
    GitRepositoryView* view = show(&model);
    const QModelIndex index = rowOf(view->changesList(), QStringLiteral("c.txt"), false);
    ASSERT_TRUE(index.isValid());
    // Asks without waiting, and the view is destroyed in the next line, while the answer about the
    // file may still be on its way.
    view->changesList()->requestMenu(index, QPoint(10, 10));
    views_.clear();
    QTest::qWait(200);
    // Looks at every top-level widget of the application, as there is no list left that could be
    // asked for its menu.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMenu*>(w) && w->isVisible());
}

TEST_F(GitRepositoryViewTest, ResolveConflictsOpensTheMergeWindowAndASavedMergeReReadsTheTree) {
    mergeWithAConflictInC();
    const QByteArray conflicted = readFile(repo_ + QStringLiteral("/c.txt"));

    // Uses the counting core without holding it; the status count shows later whether saving the
    // merge led to a new read.
    GitTabModel model(connection_.get(), heldCore());
    GitRepositoryView* view = show(&model);
    ASSERT_EQ(view->content(), Content::changes);
    GitChangesList* list = view->changesList();
    QSignalSpy loads(&model, &GitTabModel::loadingChanged);
    // Works on the view already open, unlike openMergeOfC(), which would make another. The view
    // that offered the menu has to be the one that reads the tree again.
    const auto openMerge = [&]() -> MergeWindowFrame* {
        QMenu* menu = openMenu(list, QStringLiteral("c.txt"), false);
        QAction* resolve = menu ? menu->findChild<QAction*>(QStringLiteral("gitResolveConflicts")) : nullptr;
        if (!resolve) return nullptr;
        resolve->trigger();
        menu->close();
        (void)QTest::qWaitFor([] { return MergeWindow::openControllers().size() == 1; }, 60000);
        return MergeWindow::openControllers().size() == 1 ? MergeWindow::openControllers().first()->window() : nullptr;
    };
    const auto gone = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };

    // Closed untouched: nothing is read again and the file stays as it was.
    MergeWindowFrame* frame = openMerge();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    EXPECT_EQ(frame->windowHandle()->title(), QStringLiteral("Merge: c.txt"));
    EXPECT_EQ(frame->view()->session()->file(), repo_ + QStringLiteral("/c.txt"));
    // Opening the menu may have caused signals of its own; from here only those caused by closing
    // the window count.
    loads.clear();
    frame->close();
    gone();
    EXPECT_TRUE(MergeWindow::openControllers().isEmpty());
    EXPECT_EQ(loads.size(), 0);
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/c.txt")), conflicted);

    // Saved: the file loses its markers and the tab reads the tree again.
    frame = openMerge();
    ASSERT_TRUE(frame);
    // Taken just before the save, so that a larger count means a status read that began after it.
    const int before = statusCalls;
    QTest::mouseClick(frame->view()->button(QStringLiteral("Use Yours")), Qt::LeftButton);
    QTest::mouseClick(frame->view()->button(QStringLiteral("Save")), Qt::LeftButton);
    gone();
    EXPECT_TRUE(MergeWindow::openControllers().isEmpty());
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/c.txt")), QByteArray("ours\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusCalls > before && !model.loading(); }, 60000));
    // A reload signals twice, once when it starts and once when it ends.
    EXPECT_GE(loads.size(), 2);

    // A file that can no longer be opened (its markers gone) opens nothing and says nothing.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), conflicted));
    QMenu* menu = openMenu(list, QStringLiteral("c.txt"), false);
    ASSERT_TRUE(menu);
    QAction* resolve = menu->findChild<QAction*>(QStringLiteral("gitResolveConflicts"));
    ASSERT_TRUE(resolve);
    // The menu was built while the markers were there, so its entry exists. Removing them before
    // the trigger means the file has changed between the offer and the choice.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), "ours\n"));
    resolve->trigger();
    menu->close();
    QTest::qWait(500);
    EXPECT_TRUE(MergeWindow::openControllers().isEmpty());
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// Git's markers end every side with a line feed; the saved file ends as git's own stage of the
// chosen side does, with or without one, in LF and CRLF files.
TEST_F(GitRepositoryViewTest, ASavedMergeEndsAsTheChosenSideDid) {
    // Each text is used exactly as given, so a missing final line feed is part of the case. The
    // last one has CRLF inside and nothing at the end.
    const struct {
        const char* name;
        QByteArray ours, theirs;
    } cases[] = {
        {"ours without a final line feed", "ours", "theirs\n"},
        {"theirs without one", "ours\n", "theirs"},
        {"CRLF, neither has one", "x\r\nours", "x\r\ntheirs"},
    };
    // Numbers the branches other1, other2 and so on, because all rounds share one repository and
    // each needs a new name.
    int round = 0;
    for (const auto& c : cases) {
        // In an unmerged index git keeps the file's versions as stages: 2 is ours, the branch
        // merged into, and 3 is theirs. The name ":2:c.txt" reads the first of them, which is what
        // "Use Yours" should save.
        for (const auto& [button, stage] : {std::pair{"Use Yours", ":2:c.txt"}, std::pair{"Use Theirs", ":3:c.txt"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + button);
            conflictInC(QStringLiteral("other%1").arg(++round), "base\n", c.ours, c.theirs);
            const QByteArray expected = gitOut(repo_, {QStringLiteral("show"), QString::fromLatin1(stage)}).toUtf8();
            // Makes sure that git stored the bytes as the case gives them. If it had converted
            // line ends, the comparison with the saved file would prove nothing about the window.
            ASSERT_EQ(expected, QByteArray(button == std::string("Use Yours") ? c.ours : c.theirs));

            GitTabModel model(connection_.get());
            MergeWindowFrame* frame = openMergeOfC(model);
            ASSERT_TRUE(frame);
            QTest::mouseClick(frame->view()->button(QString::fromLatin1(button)), Qt::LeftButton);
            saveMerge(frame);
            EXPECT_EQ(readFile(repo_ + QStringLiteral("/c.txt")), expected);
            views_.clear();
            // Drops the open merge and restores the files. Without it the next round's commit
            // would conclude this merge and its checkout would start from the wrong state.
            ASSERT_TRUE(git(repo_, QStringLiteral("reset -q --hard")));
        }
    }
}

// Sides whose own lines look like git's markers, merged by git in both styles and with a
// conflict-marker-size attribute: the window reads the markers as git wrote them, so every
// conflict given to one side saves exactly git's stage of that side.
TEST_F(GitRepositoryViewTest, MarkerLikeLinesInTheSidesSaveAsGitsStages) {
    // The style is passed on to git's merge, and the attributes become the .gitattributes file.
    // With conflict-marker-size=10 git writes markers of ten characters, so a line of seven equals
    // signs is ordinary content, while one of ten looks like a marker.
    const struct {
        const char* name;
        QByteArray base, ours, theirs;
        const char* style;
        QByteArray attributes;
    } cases[] = {
        {"a separator line in ours", "a\nb\nc\n", "a\nO1\n=======\nO2\nc\n", "a\nT\nc\n", "merge", ""},
        {"a closing line in theirs", "a\nb\nc\n", "a\nO\nc\n", "a\nT1\n>>>>>>> x\nT2\nc\n", "merge", ""},
        {"an opening line in the common text", "<<<<<<< doc\nx\nb\ny\n", "<<<<<<< doc\nx\nO\ny\n",
         "<<<<<<< doc\nx\nT\ny\n", "merge", ""},
        {"a separator line opening ours at the file's start", "b\nc\n", "=======\nO\nc\n", "T\nc\n", "merge", ""},
        {"base lines in ours, three-way", "a\nb\nc\n", "a\n|||||||\nO\n||||||| x\nc\n", "a\nT\nc\n", "diff3", ""},
        {"a separator line in the base, three-way", "a\n=======\nb\nc\n", "a\nO\nc\n", "a\nT\nc\n", "diff3", ""},
        {"seven-character lines under ten-character markers", "a\nb\nc\n", "a\n=======\nO\nc\n", "a\nT\n>>>>>>> x\nc\n",
         "diff3", "c.txt conflict-marker-size=10\n"},
        {"ten-character lines under ten-character markers", "a\nb\nc\n", "a\nO\n==========\nc\n",
         "a\n>>>>>>>>>> x\nT\nc\n", "merge", "c.txt conflict-marker-size=10\n"},
        {"a closing line ending theirs without a final line feed", "a\nb", "a\nO", "a\nT\n>>>>>>> z", "merge", ""},
        {"eight characters and text after a marker are content", "a\nb\nc\n", "a\n<<<<<<<< O\n========\nO\nc\n",
         "a\n>>>>>>>>\n=======x\nT\nc\n", "merge", ""},
        {"a separator line in a CRLF file", "a\r\nb\r\nc\r\n", "a\r\n=======\r\nO\r\nc\r\n", "a\r\nT\r\nc\r\n", "merge",
         ""},
        // Repeated lines that git's merge pairs otherwise than libgit2's: only the stages
        // themselves tell the reading.
        {"repeated lines paired otherwise by git's merge",
         "b\na\n=======\na\n<<<<<<< x\n<<<<<<< x\na\na\n<<<<<<< x\na\nb\n<<<<<<< x\n",
         "b\na\n=======\n=======\na\n<<<<<<< x\n<<<<<<< x\na\na\n<<<<<<< x\na\na\n",
         "b\na\n=======\nb\n<<<<<<< x\n<<<<<<< x\na\na\na\n<<<<<<< x\nb\n<<<<<<< x\n", "merge", ""},
    };
    int round = 0;
    for (const auto& c : cases) {
        for (const auto& [kind, stage] : {std::pair{MergeResolution::Kind::Ours, ":2:c.txt"},
                                          std::pair{MergeResolution::Kind::Theirs, ":3:c.txt"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + stage);
            // Written before the merge helper commits the base, so both branches carry it. The
            // empty string matters too: it clears the attributes that an earlier case left in the
            // repository.
            ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/.gitattributes"), c.attributes));
            conflictInC(QStringLiteral("other%1").arg(++round), c.base, c.ours, c.theirs, QString::fromLatin1(c.style));
            const QByteArray expected = gitOut(repo_, {QStringLiteral("show"), QString::fromLatin1(stage)}).toUtf8();
            ASSERT_EQ(expected, kind == MergeResolution::Kind::Ours ? c.ours : c.theirs);

            GitTabModel model(connection_.get());
            MergeWindowFrame* frame = openMergeOfC(model);
            ASSERT_TRUE(frame);
            // Set on the session directly for all conflicts at once: marker-like lines can lead to
            // more than one conflict in a file, and each has to take the same side.
            frame->view()->session()->resolveAll({kind, {}});
            saveMerge(frame);
            // A marker line taken for content, or a content line taken for a marker, would leave a
            // line too many or too few here.
            EXPECT_EQ(readFile(repo_ + QStringLiteral("/c.txt")), expected);
            views_.clear();
            ASSERT_TRUE(git(repo_, QStringLiteral("reset -q --hard")));
        }
    }
}

// Each sheet is tied to a value in the model. The test opens sheets by setting the value and
// closes them in various ways, and each time checks both that the sheet is gone and that the value
// was taken back.
TEST_F(GitRepositoryViewTest, SheetsFollowTheirFlagsAndClosingWritesThemBack) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    GitHistoryReads& history = model->history();
    using Sheet = GitRepositoryView::Sheet;
    // Asks for the sheet anew on each call, since a closed one no longer exists. It has to be on
    // screen and modal to its window.
    const auto shown = [&](Sheet which) {
        QDialog* d = view->sheet(which);
        return d && QTest::qWaitForWindowExposed(d) && d->windowModality() == Qt::WindowModal;
    };

    // File history from the row's menu; Escape closes it and clears only the path.
    QMenu* menu = openMenu(view->changesList(), QStringLiteral("a.txt"), false);
    ASSERT_TRUE(menu);
    QAction* fileHistory = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("File History…")) fileHistory = a;
    ASSERT_TRUE(fileHistory);
    fileHistory->trigger();
    menu->close();
    ASSERT_TRUE(shown(Sheet::fileHistory));
    EXPECT_GE(view->sheet(Sheet::fileHistory)->minimumWidth(), 780);
    EXPECT_GE(view->sheet(Sheet::fileHistory)->minimumHeight(), 440);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.fileHistoryCommits().isEmpty(); }, 60000));
    QTest::keyClick(view->sheet(Sheet::fileHistory), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::fileHistory); }, 5000));
    EXPECT_EQ(history.fileHistoryPath(), std::nullopt);
    // The commits stay after closing; it is the path that decides whether the sheet shows.
    EXPECT_FALSE(history.fileHistoryCommits().isEmpty());

    // Blame: closing empties the lines too.
    ASSERT_TRUE(gittest::finished(history.openBlame(QStringLiteral("a.txt"))));
    ASSERT_TRUE(shown(Sheet::blame));
    ASSERT_FALSE(history.blameLines().isEmpty());
    view->sheet(Sheet::blame)->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::blame); }, 5000));
    EXPECT_EQ(history.blamePath(), std::nullopt);
    EXPECT_TRUE(history.blameLines().isEmpty());

    // The forms' sheets: their widths, closed by a key, by the window, or taken down by the model.
    GitTabModelTesting(*model).setShowCredentials(true);
    ASSERT_TRUE(shown(Sheet::credentials));
    EXPECT_EQ(view->sheet(Sheet::credentials)->width(), 400);
    QTest::keyClick(view->sheet(Sheet::credentials), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::credentials); }, 5000));
    EXPECT_FALSE(model->showCredentials());
    GitTabModelTesting(*model).setShowNewBranch(true);
    ASSERT_TRUE(shown(Sheet::newBranch));
    EXPECT_EQ(view->sheet(Sheet::newBranch)->width(), 360);
    // The other direction: the model takes its value back and the sheet goes without having been
    // closed by the user.
    model->dismissNewBranch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::newBranch); }, 5000));
    ASSERT_TRUE(gittest::finished(model->tags().openTags(std::nullopt)));
    ASSERT_TRUE(shown(Sheet::tags));
    view->sheet(Sheet::tags)->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::tags); }, 5000));
    EXPECT_FALSE(model->tags().showTags());
}

// The texts of a menu's entries, separators left out, with the titles of its submenus.
QStringList entryTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}
// Only direct children are searched, so a menu nested deeper with the same name isn't taken. Null
// means that the submenu isn't offered, which the tests check as well.
QMenu* submenu(QMenu* menu, const QString& name) { return menu->findChild<QMenu*>(name, Qt::FindDirectChildrenOnly); }
// Compares the action's raw text, in which an ampersand that should be shown is doubled: the
// branch "x&y" is found as "x&&y". Null when no entry has the text.
QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Checks the header first for a folder that is no repository, then during a held first load, and
// finally against values set directly in the model.
TEST_F(GitRepositoryViewTest, TheHeaderFollowsTheModel) {
    // Not a repository: icon, title block, refresh; no controls.
    QTemporaryDir plain;
    setPath(plain.path());
    {
        GitTabModel model(connection_.get());
        GitRepositoryView* view = show(&model);
        GitHeaderBar* bar = view->headerBar();
        ASSERT_TRUE(bar);
        EXPECT_TRUE(model.notRepo());
        EXPECT_TRUE(bar->titleLabel()->isVisible());
        EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Repo"));
        // The folder is shown in its cleaned form, so the expected path goes through the same
        // function.
        EXPECT_EQ(bar->folderText(), QDir::cleanPath(plain.path()));
        EXPECT_FALSE(bar->controls()->isVisible());
        EXPECT_TRUE(bar->refreshButton()->isVisible());
        EXPECT_TRUE(bar->refreshButton()->isEnabled());
        EXPECT_EQ(bar->refreshButton()->toolTip(), QStringLiteral("Re-read the working tree"));
        EXPECT_FALSE(bar->busyIndicator()->isVisible());
        views_.clear();
    }

    // First open with the status held: the controls come with the branches, before the status.
    setPath(repo_);
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    GitTabModel held(connection_.get(), heldCore());
    holdStatus = true;
    GitRepositoryView* view = show(&held, false);
    GitHeaderBar* bar = view->headerBar();
    EXPECT_FALSE(bar->controls()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.headerReady(); }, 60000));
    // The branches are known but the status isn't: that is the moment in which the controls have
    // to be usable while the load is still shown as running.
    EXPECT_FALSE(held.statusReady());
    EXPECT_FALSE(held.loaded());
    EXPECT_TRUE(bar->controls()->isVisible());
    EXPECT_TRUE(bar->busyIndicator()->isVisible());
    EXPECT_FALSE(bar->refreshButton()->isEnabled());
    holdStatus = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.loaded() && !held.loading(); }, 60000));
    EXPECT_TRUE(bar->controls()->isVisible());
    EXPECT_FALSE(bar->busyIndicator()->isVisible());
    EXPECT_TRUE(bar->refreshButton()->isEnabled());
    // The whole row fits a 1280 wide window.
    EXPECT_LE(bar->minimumSizeHint().width(), 1280);
    // Refresh reads the tree again.
    QSignalSpy loads(&held, &GitTabModel::loadingChanged);
    QTest::mouseClick(bar->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return loads.size() >= 2 && !held.loading(); }, 60000));

    // Counts and help texts, with and without an upstream; only syncing disables the group.
    GitTabModelTesting t(held);
    // A count of 0 leaves the number out of the title, so "Pull 3" becomes "Pull". The help text
    // still gives it as "(0 behind)" when there is an upstream; without one it names just
    // "origin", even if the count is 12.
    const struct {
        qint64 behind, ahead;
        QString upstream, pull, pullHelp, push, pushHelp;
    } counts[] = {
        {3, 2, QStringLiteral("origin/main"), QStringLiteral("Pull 3"),
         QStringLiteral("Pull from origin/main (3 behind)"), QStringLiteral("Push 2"),
         QStringLiteral("Push to origin/main (2 ahead)")},
        {0, 0, QString(), QStringLiteral("Pull"), QStringLiteral("Pull from origin"), QStringLiteral("Push"),
         QStringLiteral("Push to origin")},
        {0, 0, QStringLiteral("origin/main"), QStringLiteral("Pull"),
         QStringLiteral("Pull from origin/main (0 behind)"), QStringLiteral("Push"),
         QStringLiteral("Push to origin/main (0 ahead)")},
        {12, 1, QString(), QStringLiteral("Pull 12"), QStringLiteral("Pull from origin"), QStringLiteral("Push 1"),
         QStringLiteral("Push to origin")},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.pull.toStdString());
        // Sets the values one after the other on the live model; the bar is expected to follow at
        // once, without a reload or a wait.
        t.setBehind(c.behind);
        t.setAhead(c.ahead);
        t.setUpstream(c.upstream);
        EXPECT_EQ(bar->pullButton()->text(), c.pull);
        EXPECT_EQ(bar->pullButton()->toolTip(), c.pullHelp);
        EXPECT_EQ(bar->pushButton()->text(), c.push);
        EXPECT_EQ(bar->pushButton()->toolTip(), c.pushHelp);
        EXPECT_EQ(bar->fetchButton()->text(), QStringLiteral("Fetch"));
        for (QToolButton* b : {bar->fetchButton(), bar->pullButton(), bar->pushButton()}) EXPECT_TRUE(b->isEnabled());
    }
    // A running fetch, pull or push blocks a second one, but reading the tree and choosing a
    // branch remain possible.
    t.setSyncing(true);
    for (QToolButton* b : {bar->fetchButton(), bar->pullButton(), bar->pushButton()}) EXPECT_FALSE(b->isEnabled());
    for (QToolButton* b : {bar->branchButton(), bar->moreActionsButton(), bar->refreshButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(bar->busyIndicator()->isVisible());
    t.setSyncing(false);
    EXPECT_TRUE(bar->pullButton()->isEnabled());
    EXPECT_FALSE(bar->busyIndicator()->isVisible());

    // The mode switch assigns the mode, and follows it.
    EXPECT_TRUE(bar->changesModeButton()->isChecked());
    QTest::mouseClick(bar->historyModeButton(), Qt::LeftButton);
    EXPECT_EQ(held.mode(), GitTabModel::Mode::history);
    EXPECT_FALSE(bar->changesModeButton()->isChecked());
    t.setMode(GitTabModel::Mode::changes);
    EXPECT_TRUE(bar->changesModeButton()->isChecked());
}

// Triggers entries of the branch menu without opening it and compares the model, the button's text
// and git's own answer. The menu is rebuilt as branches come and go, so entries are looked up
// again each time.
TEST_F(GitRepositoryViewTest, TheBranchMenu) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    GitTabModel model(connection_.get(), heldCore());
    GitRepositoryView* view = show(&model);
    GitHeaderBar* bar = view->headerBar();

    // Only main: no submenus, but a new branch.
    EXPECT_EQ(bar->branchButton()->text(), QStringLiteral("main"));
    EXPECT_EQ(entryTexts(bar->branchMenu()), (QStringList{QStringLiteral("main"), QStringLiteral("New Branch…")}));
    // The icon is what marks the current branch; further down "other" has none while main is
    // checked out.
    EXPECT_FALSE(entry(bar->branchMenu(), QStringLiteral("main"))->icon().isNull());
    EXPECT_EQ(submenu(bar->branchMenu(), QStringLiteral("gitMergeInto")), nullptr);
    EXPECT_EQ(submenu(bar->branchMenu(), QStringLiteral("gitDeleteBranch")), nullptr);

    // Choosing the current branch asks the core nothing; another one is checked out.
    ASSERT_TRUE(git(repo_, QStringLiteral("branch other")));
    ASSERT_TRUE(gittest::finished(model.reload()));
    EXPECT_EQ(entryTexts(bar->branchMenu()),
              (QStringList{QStringLiteral("main"), QStringLiteral("other"), QStringLiteral("New Branch…"),
                           QStringLiteral("Merge Into main"), QStringLiteral("Delete Branch")}));
    EXPECT_EQ(entryTexts(submenu(bar->branchMenu(), QStringLiteral("gitMergeInto"))),
              QStringList{QStringLiteral("other")});
    QMenu* remove = submenu(bar->branchMenu(), QStringLiteral("gitDeleteBranch"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(entryTexts(remove), QStringList{QStringLiteral("other")});
    EXPECT_TRUE(remove->actions().first()->property("destructive").toBool());
    EXPECT_TRUE(entry(bar->branchMenu(), QStringLiteral("other"))->icon().isNull());
    // Set to zero here, since the count is shared by the tests of this process.
    checkoutCalls = 0;
    entry(bar->branchMenu(), QStringLiteral("main"))->trigger();
    // No call is expected, so there is nothing to wait for; the pause lets a wrongly started
    // checkout reach the counter.
    QTest::qWait(200);
    EXPECT_EQ(checkoutCalls, 0);
    entry(bar->branchMenu(), QStringLiteral("other"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.branch() == QStringLiteral("other") && !model.loading(); }, 60000));
    EXPECT_EQ(checkoutCalls, 1);
    EXPECT_EQ(
        gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}).trimmed(),
        QStringLiteral("other"));
    EXPECT_EQ(bar->branchButton()->text(), QStringLiteral("other"));

    // "Merge Into main" from the submenu fast-forwards main to the chosen branch.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/b.txt"), "other\n"));
    // The commit is made on "other" with the CLI, so main is left one commit behind and can be
    // moved forward without a merge commit.
    commitAll(QStringLiteral("on other"));
    entry(bar->branchMenu(), QStringLiteral("main"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.branch() == QStringLiteral("main") && !model.loading(); }, 60000));
    QMenu* mergeInto = submenu(bar->branchMenu(), QStringLiteral("gitMergeInto"));
    ASSERT_TRUE(mergeInto);
    EXPECT_EQ(mergeInto->title(), QStringLiteral("Merge Into main"));
    entry(mergeInto, QStringLiteral("other"))->trigger();
    const auto rev = [&](const QString& ref) { return gitOut(repo_, {QStringLiteral("rev-parse"), ref}).trimmed(); };
    // Both names giving the same commit shows the fast-forward: a merge commit would have put main
    // one ahead of "other".
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rev(QStringLiteral("main")) == rev(QStringLiteral("other")) && !model.loading(); }, 60000));
    EXPECT_EQ(model.actionError(), std::nullopt);

    // Detached: an em dash, "Merge Into " with nothing after it, every branch in both submenus.
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q --detach")));
    ASSERT_TRUE(gittest::finished(model.reload()));
    // The status read names it "(detached)"; a reload the watcher started may still be reading.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !model.loading() && model.branch() == QStringLiteral("(detached)"); }, 60000));
    EXPECT_EQ(bar->branchButton()->text(), QStringLiteral("\u2014"));
    QMenu* merge = submenu(bar->branchMenu(), QStringLiteral("gitMergeInto"));
    ASSERT_TRUE(merge);
    EXPECT_EQ(merge->title(), QStringLiteral("Merge Into "));
    // With no branch checked out there is none to leave out, so main is now offered for merging
    // and deleting as well.
    const QStringList both{QStringLiteral("main"), QStringLiteral("other")};
    EXPECT_EQ(entryTexts(merge), both);
    EXPECT_EQ(entryTexts(submenu(bar->branchMenu(), QStringLiteral("gitDeleteBranch"))), both);

    // A name with an ampersand is shown as it is, and is the one checked out.
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
    ASSERT_TRUE(gitOut(repo_, {QStringLiteral("branch"), QStringLiteral("x&y")}).isEmpty());
    ASSERT_TRUE(gittest::finished(model.reload()));
    // In a menu text a single ampersand marks the next letter as a shortcut and disappears, so it
    // has to be doubled to be seen. The doubled form must stay in the display: the check after the
    // trigger shows that the real name was checked out.
    QAction* amp = entry(bar->branchMenu(), QStringLiteral("x&&y"));
    ASSERT_TRUE(amp);
    amp->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.branch() == QStringLiteral("x&y") && !model.loading(); }, 60000));
    EXPECT_EQ(
        gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}).trimmed(),
        QStringLiteral("x&y"));
    EXPECT_EQ(bar->branchButton()->text(), QStringLiteral("x&&y"));
    EXPECT_EQ(submenu(bar->branchMenu(), QStringLiteral("gitMergeInto"))->title(), QStringLiteral("Merge Into x&&y"));

    // "New Branch…" empties the name and opens the sheet.
    GitTabModelTesting(model).setNewBranchName(QStringLiteral("left over"));
    entry(bar->branchMenu(), QStringLiteral("New Branch…"))->trigger();
    // The text left over from earlier is gone before the sheet shows, so the form starts empty.
    EXPECT_EQ(model.newBranchName(), QString());
    EXPECT_TRUE(model.showNewBranch());
    ASSERT_TRUE(view->sheet(GitRepositoryView::Sheet::newBranch));
    // The view is 800 high in these tests, and the sheet has to fit into it.
    EXPECT_LE(view->sheet(GitRepositoryView::Sheet::newBranch)->sizeHint().height(), 800);
}

TEST_F(GitRepositoryViewTest, TheUntrackedCheckboxAndTheMoreActionsMenu) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/new.txt"), "new\n"));
    // No command-line tool anywhere.
    QTemporaryDir tools;
    // Points both lookups at a folder without any tool, so the menu doesn't depend on what is
    // installed on the machine that runs the tests. These settings are global and are taken back
    // at the end.
    GitToolSetupTesting::setLinkPath(tools.filePath(QStringLiteral("bin/orvel")));
    CommandLineToolPath::testing::setToolPath(tools.filePath(QStringLiteral("app/orvel")));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    GitHeaderBar* bar = view->headerBar();
    // Asks for the menu again after each click, because its entries depend on the mode at the time
    // it is opened.
    const auto openMore = [&]() -> QMenu* {
        QTest::mouseClick(bar->moreActionsButton(), Qt::LeftButton);
        QMenu* menu = bar->moreActionsMenu();
        EXPECT_TRUE(menu && QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        return menu;
    };

    // Changes mode with an untracked file: the checkbox, which stays when turned off.
    EXPECT_TRUE(bar->untrackedBox()->isVisible());
    EXPECT_TRUE(bar->untrackedBox()->isChecked());
    bar->untrackedBox()->click();
    EXPECT_FALSE(model->showUntracked());
    // The box has to stay although untracked files are now hidden; if it went with them, there
    // would be no way to show them again.
    EXPECT_TRUE(bar->untrackedBox()->isVisible());
    EXPECT_FALSE(bar->untrackedBox()->isChecked());
    bar->untrackedBox()->click();
    EXPECT_TRUE(model->showUntracked());

    QMenu* menu = openMore();
    ASSERT_TRUE(menu);
    EXPECT_EQ(entryTexts(menu), (QStringList{QStringLiteral("Tags…"), QStringLiteral("Remote Credentials…"),
                                             QStringLiteral("Discard All Changes…")}));
    EXPECT_TRUE(entry(menu, QStringLiteral("Discard All Changes…"))->property("destructive").toBool());
    // The entry for using Orvel with git's tools is missing here, since neither path set above
    // leads to a tool.
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("gitUseOrvelForGitTools")), nullptr);
    entry(menu, QStringLiteral("Discard All Changes…"))->trigger();
    menu->close();
    ASSERT_TRUE(view->discardQuestion());
    EXPECT_EQ(view->discardQuestion()->text(),
              QStringLiteral("Discard every uncommitted change and remove untracked files? This can't be undone."));
    view->discardQuestion()->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->confirmDiscard(); }, 5000));
    // The untracked file is among those that the confirmed action would remove, so its presence
    // shows that rejecting the question did nothing.
    EXPECT_TRUE(QFile::exists(repo_ + QStringLiteral("/new.txt")));

    // History mode: neither the checkbox nor the discard entry.
    model->chooseMode(GitTabModel::Mode::history);
    EXPECT_FALSE(bar->untrackedBox()->isVisible());
    menu = openMore();
    ASSERT_TRUE(menu);
    EXPECT_EQ(entryTexts(menu), (QStringList{QStringLiteral("Tags…"), QStringLiteral("Remote Credentials…")}));

    // "Tags…" opens the tags sheet for HEAD.
    entry(menu, QStringLiteral("Tags…"))->trigger();
    menu->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sheet(GitRepositoryView::Sheet::tags) != nullptr; }, 60000));
    EXPECT_TRUE(model->tags().showTags());
    // No commit is set, which stands for HEAD: the sheet wasn't opened from a commit in the
    // history.
    EXPECT_EQ(model->tags().tagCommit(), std::nullopt);
    view->sheet(GitRepositoryView::Sheet::tags)->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(GitRepositoryView::Sheet::tags); }, 5000));

    // Without this the tests that follow would go on looking for the tool in a folder that is
    // removed with this test.
    GitToolSetupTesting::setLinkPath(std::nullopt);
    CommandLineToolPath::testing::setToolPath(std::nullopt);
}

// Types names into the sheet and follows them into the model and on to git: blanks only, a
// cancelled name, one with blanks around it, and one that git refuses.
TEST_F(GitRepositoryViewTest, TheNewBranchSheet) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "changed\n"));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    using Sheet = GitRepositoryView::Sheet;
    // Looked up on each use, because closing the sheet destroys the form and the next opening
    // makes a new one.
    const auto form = [&]() -> GitNewBranchSheet* {
        QDialog* d = view->sheet(Sheet::newBranch);
        return d ? d->findChild<GitNewBranchSheet*>() : nullptr;
    };
    const auto openSheet = [&] {
        entry(view->headerBar()->branchMenu(), QStringLiteral("New Branch…"))->trigger();
        EXPECT_TRUE(form() && QTest::qWaitForWindowExposed(view->sheet(Sheet::newBranch)));
    };

    // Only blanks: Create disabled, Return does nothing.
    openSheet();
    ASSERT_TRUE(form());
    EXPECT_EQ(form()->nameField()->text(), QString());
    EXPECT_FALSE(form()->createButton()->isEnabled());
    QTest::keyClicks(form()->nameField(), QStringLiteral("   "));
    // The model holds what was typed, blanks included. Whether a name is usable is decided when
    // Create is enabled and when the branch is made.
    EXPECT_EQ(model->newBranchName(), QStringLiteral("   "));
    EXPECT_FALSE(form()->createButton()->isEnabled());
    QTest::keyClick(form()->nameField(), Qt::Key_Return);
    QTest::qWait(100);
    EXPECT_TRUE(model->showNewBranch());
    ASSERT_TRUE(form());

    // Cancel keeps the name; "New Branch…" empties it again.
    form()->cancelButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::newBranch); }, 5000));
    EXPECT_FALSE(model->showNewBranch());
    // Cancelling closes the sheet without touching the text; it is the menu entry that clears it,
    // as the next opening shows.
    EXPECT_EQ(model->newBranchName(), QStringLiteral("   "));

    // Surrounding blanks go; the sheet closes before git runs; the branch is made and checked out.
    openSheet();
    EXPECT_EQ(model->newBranchName(), QString());
    QTest::keyClicks(form()->nameField(), QStringLiteral("  feature/y\t "));
    EXPECT_TRUE(form()->createButton()->isEnabled());
    bool closedBeforeGit = false;
    // Runs inside the signal, at the moment the sheet's flag falls, and asks git whether the
    // branch exists already. It has to be missing then: the sheet closes first and the branch is
    // made after that.
    const auto probe = QObject::connect(model, &GitTabModel::showNewBranchChanged, [&] {
        closedBeforeGit = !model->showNewBranch() && !gitOut(repo_, {QStringLiteral("branch"), QStringLiteral("--list"),
                                                                     QStringLiteral("feature/y")})
                                                          .contains(QStringLiteral("feature/y"));
    });
    QTest::keyClick(form()->nameField(), Qt::Key_Return);
    // Ended here because later sheets send the same signal, which would overwrite the answer, and
    // because the lambda writes to a local variable.
    QObject::disconnect(probe);
    EXPECT_TRUE(closedBeforeGit);
    EXPECT_FALSE(model->showNewBranch());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model->branch() == QStringLiteral("feature/y") && !model->loading(); }, 60000));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(
        gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}).trimmed(),
        QStringLiteral("feature/y"));
    // The uncommitted edit came along to the new branch, as git does when the branch starts from
    // the current commit.
    EXPECT_EQ(readFile(repo_ + QStringLiteral("/a.txt")), QByteArray("changed\n"));

    // A name git refuses: the sheet closes and the core's message shows.
    openSheet();
    // git doesn't allow two dots in a row in a branch name, since ".." separates the ends of a
    // range.
    QTest::keyClicks(form()->nameField(), QStringLiteral("a..b"));
    form()->createButton()->click();
    EXPECT_FALSE(model->showNewBranch());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::newBranch); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->actionError().has_value() && !model->loading(); }, 60000));
    ASSERT_TRUE(model->actionError().has_value());
    EXPECT_TRUE(model->actionError()->contains(QStringLiteral("invalid branch name \"a..b\"")))
        << model->actionError()->toStdString();

    // Line breaks are not blanks: they stay in the name.
    EXPECT_EQ(GitNewBranchSheet::trimmedName(QStringLiteral(" \tx\n ")), QStringLiteral("x\n"));
}

// Deleting has one question for a branch whose commits are kept elsewhere and a second one for a
// branch that would lose some. "merged" points at main's own commit and falls in the first group;
// "loose" has a commit of its own and falls in the second.
TEST_F(GitRepositoryViewTest, DeletingABranchAsksOnceOrTwice) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
    commitAll(QStringLiteral("first"));
    ASSERT_TRUE(git(repo_, QStringLiteral("branch merged")));
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b loose")));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/b.txt"), "loose\n"));
    commitAll(QStringLiteral("loose"));
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q main")));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    const auto branches = [&] {
        return gitOut(repo_, {QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")})
            .split(u'\n', Qt::SkipEmptyParts);
    };
    // Starts from the menu each time, as the submenu is made again after branches have changed.
    // Its ASSERTs leave just this lambda, so the callers check the question themselves.
    const auto chooseDelete = [&](const QString& name) {
        QMenu* remove = submenu(view->headerBar()->branchMenu(), QStringLiteral("gitDeleteBranch"));
        ASSERT_TRUE(remove);
        QAction* a = entry(remove, name);
        ASSERT_TRUE(a);
        a->trigger();
    };
    const auto buttonOf = [](QMessageBox* box, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    };
    // The rules both questions share: modal to the window, the deleting button marked as
    // destructive, and Cancel as the default.
    const auto checkQuestion = [&](QMessageBox* box, const QString& yes) {
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        ASSERT_TRUE(buttonOf(box, yes));
        EXPECT_EQ(box->buttonRole(buttonOf(box, yes)), QMessageBox::DestructiveRole);
        EXPECT_EQ(box->defaultButton(), buttonOf(box, QStringLiteral("Cancel")));
    };

    // A merged branch: one question, and Delete removes it.
    chooseDelete(QStringLiteral("merged"));
    QMessageBox* box = view->deleteBranchQuestion();
    checkQuestion(box, QStringLiteral("Delete"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete branch?"));
    EXPECT_EQ(box->text(), QStringLiteral("Delete the branch merged?"));
    buttonOf(box, QStringLiteral("Delete"))->click();
    // The value is cleared as soon as the button is pressed, before git has deleted anything.
    EXPECT_EQ(model->confirmDeleteBranch(), std::nullopt);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !branches().contains(QStringLiteral("merged")) && !model->loading(); }, 60000));
    // Gives a second question the time to appear before checking that there is none.
    QTest::qWait(200);
    EXPECT_EQ(view->forceDeleteBranchQuestion(), nullptr);

    // Escape in the first question: nothing deleted, the value cleared.
    chooseDelete(QStringLiteral("loose"));
    ASSERT_TRUE(view->deleteBranchQuestion());
    QTest::keyClick(view->deleteBranchQuestion(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->deleteBranchQuestion(); }, 5000));
    EXPECT_EQ(model->confirmDeleteBranch(), std::nullopt);
    QTest::qWait(200);
    EXPECT_EQ(view->forceDeleteBranchQuestion(), nullptr);

    // Unmerged: Delete leads to the second question; Cancel keeps it, Escape too, Delete Anyway deletes.
    const QString unmerged = QStringLiteral(
        "The branch loose has commits that are not merged into main. Deleting it will lose them. This can't be undone.");
    // The order counts: the two answers that keep the branch come first, as "Delete Anyway"
    // removes it and no later round could choose it.
    for (const char* answer : {"Cancel", "Escape", "Delete Anyway"}) {
        SCOPED_TRACE(answer);
        chooseDelete(QStringLiteral("loose"));
        ASSERT_TRUE(view->deleteBranchQuestion());
        buttonOf(view->deleteBranchQuestion(), QStringLiteral("Delete"))->click();
        // The second question comes after git was asked whether the branch is merged, so unlike
        // the first one it has to be waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->forceDeleteBranchQuestion() != nullptr; }, 60000));
        QMessageBox* second = view->forceDeleteBranchQuestion();
        checkQuestion(second, QStringLiteral("Delete Anyway"));
        EXPECT_EQ(second->windowTitle(), QStringLiteral("Branch not fully merged"));
        EXPECT_EQ(second->text(), unmerged);
        // Being not fully merged is turned into a question and must not show up as a failed action
        // as well.
        EXPECT_EQ(model->actionError(), std::nullopt);
        if (QLatin1String(answer) == QLatin1String("Escape"))
            QTest::keyClick(second, Qt::Key_Escape);
        else
            buttonOf(second, QString::fromLatin1(answer))->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->forceDeleteBranchQuestion(); }, 5000));
        EXPECT_EQ(model->confirmForceDeleteBranch(), std::nullopt);
        if (QLatin1String(answer) == QLatin1String("Delete Anyway")) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !branches().contains(QStringLiteral("loose")); }, 60000));
        } else {
            // A deletion would run after the box has closed, so the branch is looked for after a
            // pause.
            QTest::qWait(200);
            EXPECT_TRUE(branches().contains(QStringLiteral("loose")));
        }
    }

    // On a detached head the second question names "the current branch".
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q -b loose2")));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/c.txt"), "loose2\n"));
    commitAll(QStringLiteral("loose2"));
    // Detached at main's commit, which doesn't contain the commit of loose2, so the branch still
    // counts as unmerged while there is no branch name to put into the text.
    ASSERT_TRUE(git(repo_, QStringLiteral("checkout -q --detach main")));
    ASSERT_TRUE(gittest::finished(model->reload()));
    chooseDelete(QStringLiteral("loose2"));
    ASSERT_TRUE(view->deleteBranchQuestion());
    buttonOf(view->deleteBranchQuestion(), QStringLiteral("Delete"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->forceDeleteBranchQuestion() != nullptr; }, 60000));
    EXPECT_EQ(
        view->forceDeleteBranchQuestion()->text(),
        QStringLiteral("The branch loose2 has commits that are not merged into the current branch. Deleting it will "
                       "lose them. This can't be undone."));
    view->forceDeleteBranchQuestion()->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->forceDeleteBranchQuestion(); }, 5000));
}

}  // namespace git_repository_view_test
