// A working-copy tab's view offscreen over a real tab model and real svn, on file:// working
// copies and scripted output: which content shows when, the header, the changes list and its
// menus, the revert question, the commit box, the banners and the history pane.
#include "../SVNTabFixture.h"
#include "LabelChecks.h"

#include "compare/ui/merge/MergeWindow.h"
#include "scm/ui/SVNChangesList.h"
#include "scm/ui/SVNCommitBox.h"
#include "scm/ui/SVNHistoryPane.h"
#include "scm/ui/SVNNotices.h"
#include "scm/ui/SVNWorkingCopyView.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QTimeZone>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include <sys/stat.h>

namespace svn_working_copy_view_test {

using namespace svn_tab_fixture;
using label_checks::showsWhole;

// The colour an icon is drawn in: that of its most opaque pixel.
QColor inkOf(const QIcon& icon) {
    // The icon is drawn at 12 by 12 and converted to ARGB32, so each pixel's colour is read
    // unmultiplied by its alpha. A soft edge pixel would otherwise read darker than the ink
    // itself.
    const QImage image = icon.pixmap(QSize(12, 12)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink;
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > alpha) {
                // The comparison above is strict, so the first pixel of the highest alpha wins and
                // fully transparent pixels never count.
                ink = image.pixelColor(x, y);
                alpha = ink.alpha();
            }
    // Going through rgb() drops the alpha and gives an opaque colour, which lets callers compare
    // it directly with a palette colour even if the strongest pixel is slightly see-through. An
    // icon with nothing drawn gives black.
    return QColor(ink.rgb());
}

// Whether a label of the widget reads that text.
bool showsText(const QWidget* widget, const QString& text) {
    // The search goes through nested children too and wants the exact text. It does not ask
    // whether the label is visible, so callers check separately which page is current.
    for (const QLabel* l : widget->findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

// Adds a lazily made view to the fixture's tab model, together with waits and lookups by file
// path. Tests usually arrange the working copy or the scripted svn first and touch the view
// afterwards, because showing it starts the first read.
class SVNViewTest : public SVNTab {
protected:
    void TearDown() override {
        // The view was built on a pointer to the model, so it has to go before the base fixture
        // cleans up.
        view_.reset();
        SVNTab::TearDown();
    }
    // Makes the view on first use and returns the same one until view_ is reset. The first call
    // has a side effect: the view is shown, and the model then begins to load without the test
    // asking. Anything the first read must meet, such as a held svn or a changed environment, has
    // to be in place before this call.
    SVNWorkingCopyView& view() {
        if (!view_) {
            view_ = std::make_unique<SVNWorkingCopyView>(&model());
            // The width matters to the splitter checks further down, which divide 1200 between the
            // two columns, for example 320 and 880.
            view_->resize(1200, 700);
            view_->show();
        }
        return *view_;
    }
    // Makes the view if needed and waits for its own first read; no refresh is requested here.
    // Both conditions are needed, since loaded() alone could hold while a further read is still
    // running. Gives false after 60 seconds.
    bool shownLoaded() {
        view();
        return QTest::qWaitFor([&] { return model().loaded() && !model().loading(); }, 60000);
    }
    // Returns at once if the model is idle already, so it can't prove that an action has started.
    // Tests first wait for the action's effect, such as a changed status or a report, and then
    // call this so that the next step begins on an idle model.
    bool settled() {
        return QTest::qWaitFor([&] { return !model().loading() && !model().busy(); }, 60000);
    }
    // Opens the context menu for a path and returns its texts in order, with "-" for a separator,
    // so one list comparison covers items, order and grouping. The menu itself is handed back
    // through shown for callers that want to trigger or inspect an action.
    QStringList menuTexts(const QString& path, QMenu** shown = nullptr) {
        // A menu left from an earlier call is remembered as well as closed. The wait below accepts
        // only a different pointer, so the old menu can't be taken for the new one.
        QMenu* before = view().changesList()->shownMenu();
        if (before) before->close();
        view().changesList()->requestMenu(path, QPoint(10, 10));
        // The menu does not have to exist when requestMenu returns, hence the wait. EXPECT is used
        // because ASSERT can't return from a function that has a result; the code after it
        // therefore copes with a null menu.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QMenu* now = view().changesList()->shownMenu();
                return now && now != before;
            },
            30000));
        QMenu* menu = view().changesList()->shownMenu();
        if (shown) *shown = menu;
        QStringList texts;
        if (menu)
            for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
        return texts;
    }
    // Matches the whole text, including the single "…" character, and gives null when nothing
    // matches.
    QAction* menuAction(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // Finds a row's control by object name and type. Null means either that the path has no row or
    // that the row lacks such a control; the row table test relies on the latter to check that a
    // control is absent.
    template <typename T>
    T* inRow(const QString& path, const char* name) {
        QWidget* row = view().changesList()->rowWidget(path);
        return row ? row->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Two modified, one added, one missing, one conflicted by a second copy, two unversioned; svn
    // lists the conflict's three side files as unversioned too.
    void mixedCopy() {
        makeCopy({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"d.txt", "d\n"}, {"e.txt", "base\n"}});
        // A second checkout of the same repository plays the other committer. Its change to e.txt
        // has to be committed before the first copy updates, or there would be nothing to collide
        // with.
        ASSERT_EQ(runTool(realSvn_, {"checkout", "-q", "file://" + base_ + "/repo", base_ + "/other"}), 0);
        {
            // The inner scope closes the file, so its contents are on disk before svn commits
            // them.
            QFile f(base_ + "/other/e.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("theirs\n");
        }
        ASSERT_EQ(runTool(realSvn_, {"commit", "-q", "-m", "theirs"}, base_ + "/other"), 0);
        // The local edit is made before the update, so both sides have changed the same line.
        // "postpone" leaves the conflict standing instead of resolving it. The update also takes
        // the copy from revision 1 to 2, which is why the question about d.txt later speaks of
        // revision 2.
        write("e.txt", "mine\n");
        ASSERT_EQ(svn({"update", "-q", "--accept", "postpone"}), 0);
        write("a.txt", "a2\n");
        write("b.txt", "b2\n");
        write("c.txt", "c\n");
        ASSERT_EQ(svn({"add", "-q", "c.txt"}), 0);
        // Deleted behind svn's back, so svn reports the file as missing rather than deleted. "Mark
        // as Deleted" is what turns the one into the other.
        ASSERT_TRUE(QFile::remove(base_ + "/wc/d.txt"));
        write("u1.txt", "u\n");
        write("u2.txt", "u\n");
    }
    std::unique_ptr<SVNWorkingCopyView> view_;
};

TEST_F(SVNViewTest, WhatShowsBeforeAndInPlaceOfTheWorkingCopy) {
    makeCopy({{"a.txt", "a\n"}});
    // Making directories by URL commits straight to the repository: revisions 2 and 3 arise while
    // the copy stays at 1. The update below then brings the root to 3, which the badge shows as
    // "r3".
    ASSERT_EQ(svn({"mkdir", "-q", "-m", "2", "file://" + base_ + "/repo/x"}), 0);
    ASSERT_EQ(svn({"mkdir", "-q", "-m", "3", "file://" + base_ + "/repo/y"}), 0);
    ASSERT_EQ(svn({"update", "-q"}), 0);
    // The first refresh held in svn: the loading state.
    tool("hold.info", "");
    view();
    // The hold was placed before the view was made, so the first "svn info" stops there and the
    // loading state stays put for the checks that follow until release().
    ASSERT_TRUE(heldNow("info"));
    EXPECT_EQ(view().content()->currentWidget(), view().loadingView());
    EXPECT_TRUE(showsText(view().loadingView(), "Reading the working copy…"));
    EXPECT_FALSE(view().rereadButton()->isEnabled());
    EXPECT_TRUE(view().activityIndicator()->isVisible());
    EXPECT_FALSE(view().modeSwitch()->isVisible());
    EXPECT_FALSE(view().updateButton()->isVisible());
    release("info");
    ASSERT_TRUE(shownLoaded());
    EXPECT_EQ(view().content()->currentWidget(), view().changesSplit());
    EXPECT_EQ(view().titleLabel()->text(), "Copy");
    EXPECT_EQ(view().revisionBadge()->text(), "r3");
    EXPECT_EQ(view().revisionBadge()->toolTip(), "The working copy's revision (its root's BASE)");
    EXPECT_EQ(view().locationLabel()->text(), "file://" + base_ + "/repo");
    EXPECT_EQ(view().locationLabel()->toolTip(), "file://" + base_ + "/repo\nChecked out at " + base_ + "/wc");
    EXPECT_TRUE(view().modeSwitch()->isVisible());
    EXPECT_TRUE(view().updateButton()->isVisible());
    EXPECT_FALSE(view().activityIndicator()->isVisible());

    // svn missing, then findable again.
    SVNEngineTesting::setToolCandidates(QStringList{});
    // With an empty candidate list no svn can be found, whatever the machine has installed.
    ASSERT_TRUE(awaited(model().refresh()));
    EXPECT_EQ(view().content()->currentWidget(), view().toolMissingNotice());
    EXPECT_TRUE(showsText(view().toolMissingNotice(), "Subversion isn’t installed"));
    // The folders named in the text are fixed wording as far as this test goes: the candidate list
    // is empty at this point, yet four folders are expected.
    EXPECT_EQ(view().toolMissingNotice()->explanationLabel()->text(),
              "This tab uses the svn command-line tool, and Orvel didn’t find it in /opt/homebrew/bin, /usr/local/bin, "
              "/usr/bin, /opt/local/bin. Install it with apt, then check again:");
    EXPECT_EQ(view().toolMissingNotice()->commandLabel()->text(), "sudo apt install subversion");
    // A known text goes in first, so the check after the click can't pass on something the
    // clipboard held already.
    QApplication::clipboard()->setText("before");
    view().toolMissingNotice()->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "sudo apt install subversion");
    EXPECT_FALSE(view().modeSwitch()->isVisible());
    SVNEngineTesting::setToolCandidates(QStringList{base_ + "/tool/svn"});
    // The test calls no refresh of its own here; the button alone has to bring the changes back.
    view().toolMissingNotice()->checkAgainButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().content()->currentWidget() == view().changesSplit(); }, 60000));

    // No folder set, svn present.
    setPath(QString());
    ASSERT_TRUE(awaited(model().refresh()));
    EXPECT_EQ(view().content()->currentWidget(), view().notWorkingCopyNotice());
    EXPECT_EQ(view().notWorkingCopyNotice()->titleLabel()->text(), "Not a Subversion working copy");
    EXPECT_EQ(view().notWorkingCopyNotice()->detailLabel()->text(),
              "This folder: No working copy folder is set for this connection.");

    // The kind refused in this build: the lock, whatever else holds.
    qputenv("APP_SANDBOX_CONTAINER_ID", "test");
    // The view is made anew so that it starts out with the variable already set.
    view_.reset();
    view();
    // The result is kept and judged only after the variable is unset. The environment belongs to
    // the whole process, so a value left behind would reach the tests that run later.
    const bool lock = QTest::qWaitFor([&] { return view().content()->currentWidget() == view().lockNotice(); }, 10000);
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_TRUE(lock);
    EXPECT_EQ(view().lockNotice()->titleLabel()->text(), "Subversion isn’t available here");
}

TEST_F(SVNViewTest, ChangesListRowsAndMenus) {
    mixedCopy();
    ASSERT_TRUE(shownLoaded());
    SVNChangesList* list = view().changesList();
    // Five versioned files (a, b, c, d, e) and five unversioned ones (u1, u2 and the three side
    // files of the conflict) make ten.
    EXPECT_EQ(list->countLabel()->text(), "10 changed");
    // Nothing is excluded at first, so the button offers the opposite.
    EXPECT_EQ(list->selectAllButton()->text(), "Select None");
    ASSERT_EQ(list->list()->topLevelItemCount(), 2);
    EXPECT_EQ(list->list()->topLevelItem(0)->text(0), "Changes (5)");
    EXPECT_EQ(list->list()->topLevelItem(1)->text(0), "Unversioned (5)");

    // One expected row. The control is an object name, and the loop below looks for all three
    // possible names in every row: the one given must be there and the other two must not. "none"
    // matches no name, so such a row must have none of them.
    struct Row {
        const char* path;
        QString letter;
        QString word;
        QColor color;
        const char* control;  // include, add, resolve or none
    };
    const Row rows[] = {
        {"a.txt", "M", "Modified", UiStyle::orange(), "include"},
        {"c.txt", "A", "Added", UiStyle::green(), "include"},
        {"d.txt", "!", "Missing", UiStyle::red(), "none"},
        {"e.txt", "C", "Conflict", QColor(255, 45, 85), "resolve"},
        {"u1.txt", "?", "Unversioned", UiStyle::secondary(list->palette()), "add"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        auto* letter = inRow<QLabel>(r.path, "letter");
        // Stops here if the row or label is missing, since the lines below dereference it.
        ASSERT_TRUE(letter);
        EXPECT_EQ(letter->text(), r.letter);
        EXPECT_EQ(letter->palette().color(QPalette::WindowText), r.color);
        EXPECT_EQ(inRow<QLabel>(r.path, "word")->text(), r.word);
        // The names are wrapped in QByteArray because comparing two const char* would compare
        // addresses, not text.
        for (const char* control : {"include", "add", "resolve"})
            EXPECT_EQ(inRow<QWidget>(r.path, control) != nullptr, QByteArray(control) == r.control) << control;
        // The quick actions: a green plus, a pink resolve mark.
        if (auto* action = inRow<QToolButton>(r.path, r.control))
            EXPECT_EQ(inkOf(action->icon()), QByteArray(r.control) == "add" ? UiStyle::green() : QColor(255, 45, 85));
    }
    // Unticking one file: "Select All"; the box clicked stays, its row is not made anew.
    QCheckBox* include = inRow<QCheckBox>("a.txt", "include");
    include->click();
    // The model keeps what is left out rather than what is taken in, so an empty set means that
    // every file is included.
    EXPECT_TRUE(model().excludedFromCommit().contains("a.txt"));
    EXPECT_EQ(list->selectAllButton()->text(), "Select All");
    EXPECT_EQ(inRow<QCheckBox>("a.txt", "include"), include);
    EXPECT_FALSE(include->isChecked());
    // With one file excluded the button includes everything; pressed again with nothing excluded
    // it clears every tick. The last press in this run puts all ticks back for the steps that
    // follow.
    list->selectAllButton()->click();
    EXPECT_TRUE(model().excludedFromCommit().isEmpty());
    EXPECT_TRUE(include->isChecked());
    list->selectAllButton()->click();
    EXPECT_FALSE(include->isChecked());
    EXPECT_FALSE(inRow<QCheckBox>("c.txt", "include")->isChecked());
    list->selectAllButton()->click();

    // Menus by status.
    QMenu* menu = nullptr;
    EXPECT_EQ(menuTexts("d.txt", &menu), (QStringList{"Mark as Deleted", "Show in File Manager", "-", "Revert…"}));
    // The missing file isn't on disk, so there is nothing to show and the item is disabled. The
    // conflicted file below does exist, and there the same item is enabled.
    EXPECT_FALSE(menuAction(menu, "Show in File Manager")->isEnabled());
    menu->close();
    EXPECT_EQ(menuTexts("e.txt", &menu),
              (QStringList{"Resolve Conflicts…", "Mark Resolved", "-", "Show in File Manager", "-", "Revert…"}));
    EXPECT_TRUE(menuAction(menu, "Show in File Manager")->isEnabled());
    menu->close();
    EXPECT_EQ(menuTexts("u1.txt", &menu), (QStringList{"Add", "Show in File Manager"}));
    menu->close();

    // The header's buttons keep their places while "Unversioned" shows and hides.
    ASSERT_TRUE(view().unversionedBox()->isVisible());
    // Gives a widget's position within its window. Pending layout requests are delivered first:
    // otherwise the old positions would be read back after the switch and the comparison would
    // pass without proving anything.
    const auto placeOf = [&](QWidget* w) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return w->mapTo(w->window(), QPoint());
    };
    // Taken while "Unversioned" is still visible, to be compared with the places once the history
    // mode has hidden it.
    const QPoint history = placeOf(view().historyModeButton()), update = placeOf(view().updateButton());
    view().historyModeButton()->click();
    EXPECT_FALSE(view().unversionedBox()->isVisible());
    EXPECT_EQ(placeOf(view().historyModeButton()), history);
    EXPECT_EQ(placeOf(view().updateButton()), update);
    view().changesModeButton()->click();
    ASSERT_TRUE(view().unversionedBox()->isVisible());

    // "Unversioned" off hides the section; the header still counts them.
    ASSERT_TRUE(view().unversionedBox()->isVisible());
    view().unversionedBox()->click();
    EXPECT_FALSE(model().showUnversioned());
    // Only the "Changes" section remains. The count stays at ten because the box affects what is
    // listed, not what was read.
    EXPECT_EQ(list->list()->topLevelItemCount(), 1);
    EXPECT_EQ(list->countLabel()->text(), "10 changed");
}

TEST_F(SVNViewTest, EmptySectionsSayWhy) {
    makeCopy({{"a.txt", "a\n"}});
    ASSERT_TRUE(shownLoaded());
    QTreeWidget* tree = view().changesList()->list();
    // A section without files still holds one child, a row that carries the explanation.
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "No local changes");
    EXPECT_FALSE(view().changesList()->selectAllButton()->isVisible());
    EXPECT_EQ(view().diffPane()->placeholder(), "Select a file to see its diff");
    write("u.txt", "u\n");
    ASSERT_TRUE(awaited(model().refresh()));
    // The wording depends on the other section: with an unversioned file present, "No local
    // changes" would no longer be true.
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "No changes to versioned files");
    // The test selects nothing itself, so the placeholder goes away only if the new file gets
    // selected and its diff arrives. That happens after the refresh, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().diffPane()->placeholder().isEmpty(); }, 30000));
    // A file whose diff is empty.
    write("e.txt", "");
    ASSERT_EQ(svn({"add", "-q", "e.txt"}), 0);
    ASSERT_TRUE(awaited(model().refresh()));
    model().setSelection("e.txt");
    // Here an empty placeholder would be wrong: the diff has been read but has no text, which must
    // not look like a blank pane.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().diffPane()->placeholder() == "No textual diff"; }, 30000));
}

TEST_F(SVNViewTest, RowActionsAndTheRevertQuestion) {
    mixedCopy();
    ASSERT_TRUE(shownLoaded());
    inRow<QToolButton>("u1.txt", "add")->click();
    // entry() can be null while the status is being read again, so it is tested before its item is
    // compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry("u1.txt") && entry("u1.txt")->item == "added"; }, 60000));
    ASSERT_TRUE(settled());
    QMenu* menu = nullptr;
    menuTexts("d.txt", &menu);
    menuAction(menu, "Mark as Deleted")->trigger();
    // Moves d.txt from missing to deleted, which the revert table below depends on, just as it
    // depends on u1.txt having been added.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry("d.txt") && entry("d.txt")->item == "deleted"; }, 60000));
    ASSERT_TRUE(settled());
    inRow<QToolButton>("e.txt", "resolve")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry("e.txt") && entry("e.txt")->item == "modified"; }, 60000));
    ASSERT_TRUE(settled());

    // The question by status.
    SVNStatusEntry deleted;
    // The wording is checked on entries built by hand, with no svn involved. Each is a copy of the
    // one before with only the differing fields changed. The path has a folder so that the check
    // on "Restore readme.txt?" shows that only the file name is used.
    deleted.path = "docs/readme.txt";
    deleted.item = "deleted";
    SVNStatusEntry added = deleted;
    added.path = "x";
    added.item = "added";
    SVNStatusEntry modified = added;
    modified.item = "modified";
    EXPECT_EQ(SVNChangesList::revertMessage(added),
              "Stop adding x? It is no longer scheduled for the next commit; the file itself stays on disk as "
              "unversioned.");
    // This entry has no revision set, so the text falls back to the word BASE. Once the revision
    // is 4 the number takes its place.
    EXPECT_EQ(SVNChangesList::revertMessage(deleted),
              "Restore readme.txt? It is no longer scheduled for deletion and comes back as it was at revision BASE.");
    deleted.revision = 4;
    EXPECT_TRUE(SVNChangesList::revertMessage(deleted).endsWith("at revision 4."));
    EXPECT_EQ(SVNChangesList::revertMessage(modified),
              "Revert your local changes to x? They are discarded and can't be recovered.");

    // The open question words itself by status; Cancel and Escape keep the file, Revert reverts
    // it: an added file goes back to unversioned and stays on disk, a deleted one comes back.
    struct Ask {
        // One way of answering the question for one file, with the wording expected and the state
        // it should leave behind.
        const char* path;
        const char* how;
        QString text;
        const char* after;  // the item svn lists afterwards, "" for none
    };
    const QString modifiedText = "Revert your local changes to a.txt? They are discarded and can't be recovered.";
    // The order matters, as the rows share one working copy. Cancel and Escape come first and must
    // leave a.txt modified, so that the last row still has something to revert.
    const Ask asks[] = {
        {"a.txt", "cancel", modifiedText, "modified"},
        {"a.txt", "escape", modifiedText, "modified"},
        {"u1.txt", "revert",
         "Stop adding u1.txt? It is no longer scheduled for the next commit; the file itself stays on disk as "
         "unversioned.",
         "unversioned"},
        {"d.txt", "revert",
         "Restore d.txt? It is no longer scheduled for deletion and comes back as it was at revision 2.", ""},
        {"a.txt", "revert", modifiedText, ""},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(std::string(ask.path) + " " + ask.how);
        menuTexts(ask.path, &menu);
        menuAction(menu, "Revert…")->trigger();
        // The question opens after the action returns, so the box is waited for before it is
        // touched.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view().revertQuestion() != nullptr; }, 10000));
        QMessageBox* box = view().revertQuestion();
        EXPECT_EQ(box->text(), ask.text);
        // With Cancel as the default, a stray Return doesn't discard any work.
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        // Plain text keeps a file name that contains markup characters from being rendered as
        // markup.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        if (QByteArray(ask.how) == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (QByteArray(ask.how) == "revert" ? "Revert" : "Cancel")) b->click();
        // The model holds the pending question; once it is cleared the answer has been taken,
        // whichever way the box was closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model().confirmRevert(); }, 10000));
        // Only Revert changes what svn lists. For the other two answers there is nothing to wait
        // for, and the check after settled() shows that the status stayed the same.
        if (QByteArray(ask.how) == "revert")
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const SVNStatusEntry* e = entry(ask.path);
                    // An empty expected state means that the file is clean again, so svn no longer
                    // lists it and the entry has to vanish.
                    return *ask.after ? e && e->item == ask.after : !e;
                },
                60000));
        ASSERT_TRUE(settled());
        if (*ask.after) {
            ASSERT_TRUE(entry(ask.path));
            EXPECT_EQ(entry(ask.path)->item, ask.after);
        } else {
            EXPECT_FALSE(entry(ask.path));
        }
        // Holds for every row, including the file whose adding was stopped and the deleted one
        // that came back.
        EXPECT_TRUE(QFile::exists(base_ + "/wc/" + ask.path));
    }
}

TEST_F(SVNViewTest, CommitBoxAndBanners) {
    makeCopy({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}, {"d.txt", "d\n"}, {"e.txt", "e\n"}});
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) write(name, "changed\n");
    ASSERT_TRUE(shownLoaded());
    SVNCommitBox* box = view().changesList()->commitBox();
    // Five files changed and two left out, hence "3 of 5 selected" and a button for three files.
    model().setIncluded("d.txt", false);
    model().setIncluded("e.txt", false);
    EXPECT_EQ(box->selectionLabel()->text(), "3 of 5 selected");
    EXPECT_EQ(box->commitButton()->text(), "Commit 3 Files");
    EXPECT_FALSE(box->conflictWarning()->isVisible());
    EXPECT_FALSE(box->commitButton()->isEnabled());
    // A message of spaces and line breaks counts as empty, so the button stays disabled.
    box->editor()->setPlainText("  \n ");
    EXPECT_FALSE(box->commitButton()->isEnabled());
    box->editor()->setPlainText("Fix it");
    EXPECT_EQ(model().commitMessage(), "Fix it");
    EXPECT_TRUE(box->commitButton()->isEnabled());
    // Zero files gives the bare word without a number, and one file gives the singular.
    EXPECT_EQ(SVNCommitBox::commitTitle(0), "Commit");
    EXPECT_EQ(SVNCommitBox::commitTitle(1), "Commit 1 File");

    // Ctrl+Return commits; a green banner with Dismiss.
    view().activateWindow();
    // Focus takes hold only in the active window, so the window is activated before the editor is
    // given the focus and the key press.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    box->editor()->setFocus();
    QTest::keyClick(box->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(view().reportBanner()->isVisible());
    EXPECT_TRUE(view().reportTitle()->text().startsWith("Committed revision "));
    EXPECT_EQ(view().reportBanner()->palette().color(QPalette::Window), UiStyle::withOpacity(UiStyle::green(), 0.08));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->editor()->toPlainText().isEmpty(); }, 30000));
    // The three committed files have left the list. The two remaining ones keep their exclusion
    // across the commit, hence none of two.
    EXPECT_EQ(box->selectionLabel()->text(), "0 of 2 selected");
    view().reportDismiss()->click();
    // Dismissing clears the report in the model as well as on screen. The next wait for
    // has_value() relies on this, or it would be met by the old report.
    EXPECT_FALSE(model().report());
    EXPECT_FALSE(view().reportBanner()->isVisible());

    // svn commits nothing: the orange banner with its detail.
    tool("out.commit", "");
    // d.txt and e.txt are still excluded from before, and with nothing selected the commit could
    // not be started.
    model().setAllIncluded(true);
    box->editor()->setPlainText("again");
    box->commitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    EXPECT_EQ(view().reportTitle()->text(), "Nothing was committed");
    EXPECT_EQ(view().reportDetail()->text(), "svn found no changes to commit in the selected files.");
    EXPECT_EQ(view().reportBanner()->palette().color(QPalette::Window), UiStyle::withOpacity(UiStyle::orange(), 0.08));

    // A failure: red text under the editor with its own Dismiss.
    tool("err.commit", "svn: E155011: File 'd.txt' is out of date\n");
    // The scripted files are named by what they supply and for which subcommand: "err" is the
    // error text, "status" the exit code. A non-zero code together with that text makes the commit
    // fail.
    tool("status.commit", "1");
    box->editor()->setPlainText("third");
    ASSERT_TRUE(settled());
    box->commitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().actionError().has_value(); }, 60000));
    EXPECT_TRUE(box->errorRow()->isVisible());
    // The label opens with a plain explanation instead of svn's raw error line.
    EXPECT_TRUE(box->errorLabel()->text().startsWith("Your working copy is out of date."));
    EXPECT_EQ(box->errorLabel()->palette().color(QPalette::WindowText), UiStyle::red());
    {
        // A long failure wraps whole in the column, at its width and its narrowest.
        const QString failure = *model().actionError();
        // The text is lengthened through the model, so it takes the same path to the label as a
        // real failure. The original is kept and put back after the loop.
        model().setActionError(failure + QString(" Update, then commit again.").repeated(6) + " LAST");
        auto* split = qobject_cast<QSplitter*>(view().changesSplit());
        ASSERT_TRUE(split);
        for (int width : {320, 260}) {
            SCOPED_TRACE(width);
            // The two sizes add up to the view's width of 1200, so the left column really gets the
            // width asked for.
            split->setSizes({width, 1200 - width});
            EXPECT_TRUE(QTest::qWaitFor([&] { return bool(showsWhole(box->errorLabel())); }, 5000));
            EXPECT_TRUE(showsWhole(box->errorLabel()));
        }
        split->setSizes({320, 880});
        model().setActionError(failure);
    }
    box->dismissErrorButton()->click();
    EXPECT_FALSE(model().actionError());
    EXPECT_FALSE(box->errorRow()->isVisible());
}

TEST_F(SVNViewTest, AnUpdateWithAConflictAndAFailureInEitherMode) {
    makeCopy({{"e.txt", "base\n"}});
    ASSERT_EQ(runTool(realSvn_, {"checkout", "-q", "file://" + base_ + "/repo", base_ + "/other"}), 0);
    {
        QFile f(base_ + "/other/e.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("theirs\n");
    }
    ASSERT_EQ(runTool(realSvn_, {"commit", "-q", "-m", "theirs"}, base_ + "/other"), 0);
    write("e.txt", "mine\n");
    ASSERT_TRUE(shownLoaded());
    // While it runs: Update and re-read off, "Updating…" beside the spinner.
    tool("hold.update", "");
    // Unlike mixedCopy(), this test leaves the update to the view's button, so the conflict arises
    // through the interface.
    view().updateButton()->click();
    ASSERT_TRUE(heldNow("update"));
    EXPECT_FALSE(view().updateButton()->isEnabled());
    EXPECT_FALSE(view().rereadButton()->isEnabled());
    EXPECT_TRUE(view().activityIndicator()->isVisible());
    EXPECT_EQ(view().activityText()->text(), "Updating…");
    release("update");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    // Revision 1 is the starting content and revision 2 the commit from the other checkout.
    EXPECT_EQ(view().reportTitle()->text(), "Updated to revision 2, with conflicts");
    EXPECT_EQ(view().reportDetail()->text(), model().report()->detail);
    EXPECT_TRUE(view().reportDetail()->text().contains("Summary of conflicts"));
    EXPECT_EQ(view().reportBanner()->palette().color(QPalette::Window), UiStyle::withOpacity(UiStyle::orange(), 0.08));
    // The label sits in a scroll area's viewport, so two steps up lead to the scroll area, whose
    // height is capped at 90.
    EXPECT_LE(view().reportDetail()->parentWidget()->parentWidget()->maximumHeight(), 90);
    EXPECT_TRUE(view().updateButton()->isEnabled());
    {
        // svn's output shows whole while it fits the banner, and scrolls past that.
        QLabel* detail = view().reportDetail();
        auto* scroll = qobject_cast<QScrollArea*>(detail->parentWidget()->parentWidget());
        ASSERT_TRUE(scroll);
        // A copy, not a reference: the loop replaces the model's report in each round, and this
        // one is put back afterwards.
        const SVNTabModel::Report update = *model().report();
        // The flag tells whether the text should show without a scroll bar. The long path must
        // wrap and still fit. The thirty lines exceed the cap; trimming drops the last line break,
        // so there is no empty thirty-first line.
        const struct {
            const char* name;
            QString detail;
            bool fits;
        } cases[] = {
            {"svn's own", update.detail, true},
            {"a line wider than the banner", "Updating '.':\n" + QString("very/long/path/").repeated(30), true},
            {"thirty lines", QString("C    a.txt\n").repeated(30).trimmed(), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            model().setReport(SVNTabModel::Report{update.title, c.detail, true});
            QCoreApplication::processEvents();
            if (c.fits) {
                // The viewport is measured against the label's wanted height, because the height
                // follows the wrapped text only once the layout has been redone.
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return scroll->viewport()->height() >= detail->sizeHint().height(); }, 5000))
                    << scroll->viewport()->height() << " of " << detail->sizeHint().height();
                EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
            } else {
                // Text that doesn't fit takes the full allowed height before it scrolls.
                EXPECT_EQ(scroll->height(), scroll->maximumHeight());
                EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
            }
            EXPECT_LE(scroll->height(), 90);
        }
        model().setReport(update);
        // The commit box's conflict line wraps whole in the column, at its width and its narrowest.
        SVNCommitBox* box = view().changesList()->commitBox();
        auto* split = qobject_cast<QSplitter*>(view().changesSplit());
        ASSERT_TRUE(split);
        for (int width : {320, 260}) {
            SCOPED_TRACE(width);
            split->setSizes({width, 1200 - width});
            QCoreApplication::processEvents();
            // e.txt is still conflicted at this point, which keeps the warning on show; the
            // resolve step has to come after this loop.
            ASSERT_TRUE(box->conflictWarning()->isVisible());
            EXPECT_TRUE(QTest::qWaitFor([&] { return bool(showsWhole(box->conflictWarning())); }, 5000));
            EXPECT_TRUE(showsWhole(box->conflictWarning()));
        }
        split->setSizes({320, 880});
    }
    // Mark Resolved on the last conflict takes the conflict warning away.
    QList<SVNStatusEntry> conflicted;
    // Picks the entry by its conflict letter. The side files svn leaves beside it are unversioned
    // and carry another letter, so exactly one remains.
    for (const SVNStatusEntry& e : model().entries())
        if (e.letter() == u'C') conflicted << e;
    ASSERT_EQ(conflicted.size(), 1);
    // No value means no error. Resolving also takes down the report, whose title still spoke of
    // conflicts.
    EXPECT_EQ(awaited(model().resolve(conflicted)), std::nullopt);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(model().report());
    EXPECT_FALSE(view().reportBanner()->isVisible());

    // A failed status read: the red banner in the history mode, the commit box in the changes mode.
    tool("out.status", "");
    tool("err.status", "svn: E155037: Previous operation has not finished\n");
    // The exit code for the "status" subcommand, hence the doubled name. The output is empty, the
    // error text is set and the code is non-zero, so the next refresh fails.
    tool("status.status", "1");
    model().setMode(SVNTabModel::Mode::history);
    ASSERT_TRUE(awaited(model().refresh()));
    ASSERT_TRUE(model().actionError());
    // One error has two possible places, and the mode decides which one shows it. Switching the
    // mode below moves it without another refresh.
    EXPECT_TRUE(view().errorBanner()->isVisible());
    EXPECT_EQ(view().errorText()->text(), *model().actionError());
    EXPECT_FALSE(view().changesList()->commitBox()->isVisible());
    model().setMode(SVNTabModel::Mode::changes);
    EXPECT_FALSE(view().errorBanner()->isVisible());
    EXPECT_TRUE(view().changesList()->commitBox()->errorRow()->isVisible());
    EXPECT_EQ(view().changesList()->commitBox()->errorLabel()->text(), *model().actionError());
}

TEST_F(SVNViewTest, HistoryIsReadOnceAndShowsItsRows) {
    makeCopy({{"a.txt", "a\n"}});
    // A copy with a line added, committed with an empty message, gives revision 2 a copy source to
    // show and a missing subject to replace.
    ASSERT_EQ(svn({"copy", "-q", "a.txt", "b.txt"}), 0);
    write("b.txt", "a\nmore\n");
    ASSERT_EQ(svn({"commit", "-q", "-m", ""}), 0);
    ASSERT_TRUE(shownLoaded());
    // The first switch reads the log, the loading view showing meanwhile.
    tool("hold.log", "");
    view().historyModeButton()->click();
    EXPECT_EQ(model().mode(), SVNTabModel::Mode::history);
    EXPECT_EQ(view().content()->currentWidget(), view().historyContent());
    ASSERT_TRUE(heldNow("log"));
    EXPECT_EQ(view().historyContent()->currentWidget(), view().historyLoadingView());
    EXPECT_TRUE(showsText(view().historyLoadingView(), "Reading the log from the repository…"));
    release("log");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().historyLoaded() && !model().historyLoading(); }, 60000));
    EXPECT_EQ(view().historyContent()->currentWidget(), view().historyPane());
    EXPECT_FALSE(view().unversionedBox()->isVisible());
    EXPECT_EQ(view().rereadButton()->toolTip(), "Re-read the working copy and its history");
    view().changesModeButton()->click();
    view().historyModeButton()->click();
    // Gives a second read the chance to start, so that the count of one below means it was not
    // asked for.
    QCoreApplication::processEvents();
    EXPECT_EQ(runsOf("log"), 1);

    QListWidget* revisions = view().historyPane()->revisions();
    // Newest first: the copy at revision 2, then the initial commit at revision 1 with the message
    // "start".
    ASSERT_EQ(revisions->count(), 2);
    QWidget* newest = revisions->itemWidget(revisions->item(0));
    EXPECT_EQ(newest->findChild<QLabel*>("subject")->text(), "(no message)");
    EXPECT_EQ(newest->findChild<QLabel*>("revision")->text(), "r2");
    EXPECT_EQ(newest->findChild<QLabel*>("revision")->palette().color(QPalette::WindowText),
              kindColor(ConnectionKind::svnWorkingCopy));
    EXPECT_FALSE(newest->findChild<QLabel*>("author")->text().isEmpty());
    // The date is optional and is dereferenced on the next line, so the test stops here if it is
    // absent.
    ASSERT_TRUE(model().history()[0].date);
    EXPECT_EQ(newest->findChild<QLabel*>("date")->text(),
              QLocale().toString(model().history()[0].date->toLocalTime(), QLocale::ShortFormat));
    EXPECT_EQ(revisions->item(1)->toolTip(), "start");
    // The newest revision's copied file: its tool tip and the lone slash of its parent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().revisionDiffText().isEmpty(); }, 60000));
    QListWidget* paths = view().historyPane()->changedPaths();
    ASSERT_EQ(paths->count(), 1);
    // Source path and revision of the copy, in the path@revision form svn uses.
    EXPECT_EQ(paths->item(0)->toolTip(), "Copied from /a.txt@1");
    EXPECT_EQ(paths->itemWidget(paths->item(0))->findChild<QLabel*>("parent")->text(), "/");
    EXPECT_EQ(view().historyPane()->diffPane()->placeholder(), "");

    // Choosing the older revision selects its file and shows its diff.
    revisions->setCurrentRow(1);
    EXPECT_EQ(model().selectedRevision(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().revisionDiffText().contains("+a"); }, 60000));
    // A changed path is identified by its action letter followed by its path: "A" and "/a.txt"
    // give "A/a.txt".
    EXPECT_EQ(model().selectedChangedPath(), "A/a.txt");

    // Dates in the locale's short form, in local time; a revision without one shows none and keeps
    // its author.
    const QLocale locale;
    // The default locale is set only around setHistory(), because the rows format their dates as
    // they are made. It is process-wide, so it is restored before the first assertion that could
    // leave the test early.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    SVNLogEntry dated;
    dated.revision = 7;
    dated.author = "ann";
    // Given in UTC with seconds on purpose: the row must show local time and drop the seconds. On
    // a machine set to UTC it reads "05/03/2024 14:07".
    dated.date = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
    dated.message = "dated";
    SVNLogEntry undated = dated;
    undated.revision = 6;
    undated.date.reset();
    model().setHistory({dated, undated});
    QLocale::setDefault(locale);
    ASSERT_EQ(revisions->count(), 2);
    const auto rowLabel = [&](int row, const char* name) {
        return revisions->itemWidget(revisions->item(row))->findChild<QLabel*>(name)->text();
    };
    EXPECT_EQ(rowLabel(0, "date"), dated.date->toLocalTime().toString("dd/MM/yyyy HH:mm"));
    EXPECT_EQ(rowLabel(1, "date"), "");
    EXPECT_EQ(rowLabel(1, "author"), "ann");

    // A history error replaces the pane only while nothing is listed.
    model().setHistoryError(QStringLiteral("log failed"));
    EXPECT_EQ(view().historyContent()->currentWidget(), view().historyPane());
    // The error is already set; emptying the list is what makes the notice take the pane's place.
    model().setHistory({});
    EXPECT_EQ(view().historyContent()->currentWidget(), view().historyErrorNotice());
    EXPECT_EQ(view().historyErrorNotice()->titleLabel()->text(), "Couldn’t read the history");
    EXPECT_EQ(view().historyErrorNotice()->detailLabel()->text(), "log failed");
}

TEST_F(SVNViewTest, AConflictedFIFOOrLinkOutOpensItsMenuWithoutMerging) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    ASSERT_TRUE(QDir().mkpath(base_ + "/outside"));
    {
        // Every conflicted path here except the pipe leads to or is copied from this text with its
        // conflict markers. What differs is therefore only how the file is reached, not what it
        // contains.
        QFile f(base_ + "/outside/marked.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<<<<<<< .mine\nx\n=======\ny\n>>>>>>> .r2\n");
    }
    // A named pipe has no contents to merge, and opening one for reading blocks until a writer
    // appears. If the menu tried to look for markers in it, the test could hang.
    ASSERT_EQ(::mkfifo((base_ + "/wc/fifo.txt").toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(base_ + "/outside/marked.txt", base_ + "/wc/link.txt"));
    // Here the folder is the link, while "out/marked.txt" itself is a regular file. It shows that
    // checking only the last part of the path would not be enough.
    ASSERT_TRUE(QFile::link(base_ + "/outside", base_ + "/wc/out"));
    QFile::copy(base_ + "/outside/marked.txt", base_ + "/wc/real.txt");
    // The folder was made by hand and isn't a real working copy, so the answers to info, diff and
    // status are all scripted.
    tool("out.info", "<?xml version=\"1.0\"?><info><entry kind=\"dir\" path=\".\" revision=\"1\"><url>file:///r</url>"
                     "<repository><root>file:///r</root></repository></entry></info>");
    tool("out.diff", "");
    tool("out.status", "<?xml version=\"1.0\"?><status><target path=\".\">"
                       "<entry path=\"fifo.txt\"><wc-status item=\"conflicted\" props=\"none\"/></entry>"
                       "<entry path=\"link.txt\"><wc-status item=\"conflicted\" props=\"none\"/></entry>"
                       "<entry path=\"out/marked.txt\"><wc-status item=\"conflicted\" props=\"none\"/></entry>"
                       "<entry path=\"real.txt\"><wc-status item=\"conflicted\" props=\"none\"/></entry>"
                       "</target></status>");
    ASSERT_TRUE(shownLoaded());
    QMenu* menu = nullptr;
    for (const char* path : {"fifo.txt", "link.txt", "out/marked.txt"}) {
        SCOPED_TRACE(path);
        const QStringList texts = menuTexts(path, &menu);
        EXPECT_FALSE(texts.contains("Resolve Conflicts…"));
        // Only merging is withheld; the conflict can still be marked as resolved.
        EXPECT_TRUE(texts.contains("Mark Resolved"));
        if (QByteArray(path) == "out/marked.txt") EXPECT_FALSE(menuAction(menu, "Show in File Manager")->isEnabled());
        menu->close();
    }
    // The same file inside the copy opens its merge window.
    EXPECT_TRUE(menuTexts("real.txt", &menu).contains("Resolve Conflicts…"));
    // The counterpart to the loop above: a regular file inside the copy with the same text gets
    // the merge item and can be shown in the file manager.
    EXPECT_TRUE(menuAction(menu, "Show in File Manager")->isEnabled());
    menuAction(menu, "Resolve Conflicts…")->trigger();
    EXPECT_EQ(MergeWindow::openControllers().size(), 1);
    MergeWindow::closeWithoutAsking();
    // The window outlives the menu action that opened it, so it is closed here instead of being
    // left open for later tests.
    for (MergeWindowController* c : MergeWindow::openControllers()) c->window()->close();
}

}  // namespace svn_working_copy_view_test
