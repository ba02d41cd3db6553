// The local panel over real folders: path bar, keys and clicks, context menu, rename and Trash,
// drop feedback and acceptance, drags out and the hidden-files switch.

#include "../transfers/transfer_support.h"
#include "support/SteppedDelayScheduler.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/FileRevealer.h"
#include "common/prefs/PreferencesHub.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/ui/FileColumnsHeader.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/HiddenFilesToggle.h"
#include "files/ui/LocalPanel.h"
#include "files/ui/LocalPanelTesting.h"
#include "files/ui/PathBreadcrumb.h"
#include "security/GrantedFoldersStore.h"
#include "widgets/ui/pickers/FileTypeIcon.h"

#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace local_panel_test {

using transfertest::drain;
using transfertest::settle;
using namespace std::chrono_literals;

// Makes a one-byte file, closed when f goes out of scope. A failed ASSERT leaves only this
// function, so the caller goes on.
void localPanelTouch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// Answers every request with nullopt, as a cancelled dialog would, and counts the requests.
class RecordingChooser : public FolderChooser {
public:
    std::optional<QString> chooseFolder(const FolderPanelRequest&) override {
        ++asked;
        return std::nullopt;
    }
    int asked = 0;
};

// Logs the paths instead of opening a file manager. Folders and files share one list, so the order
// of calls across both can be checked.
class RecordingRevealer : public FileRevealer {
public:
    void revealFolder(const QString& path) override { revealed.append(path); }
    void revealFile(const QString& path) override { revealed.append(path); }
    QStringList revealed;
};

// Runs a shown LocalPanel on a FileBrowserModel whose root is the temporary folder "u", holding
// a/b, docs, notes.txt and .hidden. Tests act on the list's viewport as a user would, then read
// the panel and the model. Listings arrive later, so they are awaited through settle, while the
// panel's delays pass only when a test advances the scheduler.
class LocalPanelTest : public ::testing::Test {
protected:
    // The order matters: the files exist before the root is set, the scheduler is installed before
    // the model and the panel can start a delay, and the first listing is complete before the
    // panel is built on it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<DefaultsSuite>(dir.filePath("standard.json"));
        // Two separate stores: the model gets "defaults", the panel gets "suite". The hidden-files
        // switch is written to suite, the saved root is looked up in defaults.
        suite = std::make_unique<DefaultsSuite>(dir.filePath("appgroup.json"));
        root = dir.filePath("u");
        QDir().mkpath(root + "/a/b");
        QDir().mkpath(root + "/docs");
        localPanelTouch(root + "/notes.txt");
        localPanelTouch(root + "/.hidden");
        scheduler = orveltest::SteppedDelayScheduler::install();
        model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
        model->local()->setRoot(QUrl::fromLocalFile(root), false);
        ASSERT_TRUE(listedNames({"a", "docs", "notes.txt"}));
        panel = std::make_unique<LocalPanel>(model.get(), connection, *suite);
        panel->resize(800, 500);
        panel->show();
    }
    // The panel holds a plain pointer to the model, so it goes first. The hooks cleared afterwards
    // are global and would otherwise carry over into the next test.
    void TearDown() override {
        panel.reset();
        model.reset();
        setLocalPanelDragSourceForTesting(nullptr);
        DelayScheduler::install(nullptr);
        GrantedFoldersStore::registerFolderChooser(nullptr);
        FileRevealer::install(nullptr);
    }

    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(root + "/" + relative); }
    // Names as the panel lists them, with ".." for the parent row and an empty string for the
    // placeholder of an empty folder.
    QStringList rowNames() const {
        QStringList out;
        for (const FileListRow& row : panel->rows()->rows()) out.append(row.name);
        return out;
    }
    // Waits until the model lists exactly these names in this order. It reads the entries, not the
    // rows, so ".." never appears here: inside "a" it is {"b"} while rowNames gives {"..", "b"}.
    bool listedNames(const QStringList& names) const {
        return settle(
            [&] {
                QStringList out;
                for (const LocalEntry& e : model->local()->entries()) out.append(e.url.fileName());
                return out == names;
            },
            5000);
    }
    // An unknown tag is recorded as a failure, but the calling test goes on with the centre of an
    // empty rectangle.
    QPoint centreOf(const QUrl& tag) const {
        const QModelIndex index = panel->rows()->indexOfTag(tag);
        EXPECT_TRUE(index.isValid()) << tag.toString().toStdString();
        return panel->list()->visualRect(index).center();
    }
    // A point 5 pixels above the bottom of the list, empty as long as the rows end above it. The
    // few rows of these folders do in a panel 500 high.
    QPoint emptySpace() const { return QPoint(20, panel->list()->viewport()->height() - 5); }
    // Sent to the viewport, as that is the widget of an item view that receives the mouse.
    void click(const QUrl& tag) { QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, centreOf(tag)); }
    void doubleClick(const QUrl& tag) {
        QTest::mouseDClick(panel->list()->viewport(), Qt::LeftButton, {}, centreOf(tag));
    }
    // True when the list (or a parent) handled the key.
    bool press(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->list(), &event);
        return event.isAccepted();
    }
    // Separators read as a dash, so one comparison covers both the items and their grouping.
    static QStringList texts(const QMenu* menu) {
        QStringList out;
        for (const QAction* action : menu->actions())
            out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return out;
    }
    // Matches the whole text. When no button fits, the failure is recorded here and null is
    // returned.
    QPushButton* button(QWidget* dialog, const QString& text) const {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Remote items of a connection, as the remote panel's drag carries them.
    static QMimeData* remoteItems(const QUuid& connectionID) {
        RemoteDragItem item;
        item.path = QStringLiteral("/srv/logs/app.log");
        item.name = QStringLiteral("app.log");
        item.size = 12;
        item.connectionID = connectionID;
        return RemoteDragItems::mimeData({item});
    }
    // Delivers one drag event to the viewport by hand, with no real drag running. The events keep
    // only a pointer to the data, so it must outlive the call. A leave event carries neither
    // position nor data and reports true here whatever the panel does.
    void drag(QEvent::Type type, const QPoint& at, const QMimeData* data, bool* accepted = nullptr) {
        QWidget* viewport = panel->list()->viewport();
        bool ok = false;
        if (type == QEvent::DragLeave) {
            QDragLeaveEvent event;
            QCoreApplication::sendEvent(viewport, &event);
            ok = true;
        } else if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            // Cleared first, so a true result can only come from a handler that accepted the
            // event.
            event.setAccepted(false);
            QCoreApplication::sendEvent(viewport, &event);
            ok = event.isAccepted();
        } else if (type == QEvent::DragMove) {
            QDragMoveEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            event.setAccepted(false);
            QCoreApplication::sendEvent(viewport, &event);
            ok = event.isAccepted();
        } else {
            QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            event.setAccepted(false);
            QCoreApplication::sendEvent(viewport, &event);
            ok = event.isAccepted();
        }
        if (accepted) *accepted = ok;
    }

    // Members are destroyed from the bottom up, so the panel goes before the model, both before
    // the suites they use, and the folder on disk last.
    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<DefaultsSuite> suite;
    QString root;
    std::shared_ptr<orveltest::SteppedDelayScheduler> scheduler;
    QUuid connection = QUuid::createUuid();
    std::unique_ptr<FileBrowserModel> model;
    std::unique_ptr<LocalPanel> panel;
};

TEST_F(LocalPanelTest, PathBarFromTheRootUpButtonAndChooser) {
    // The root gives the first crumb and each folder below it one more: "/" alone is one, "/etc"
    // is two. Without a root there are none.
    EXPECT_EQ(LocalPanel::crumbs(QUrl::fromLocalFile("/"), QUrl::fromLocalFile("/")),
              (QList<LocalPanel::Crumb>{{"/", QUrl::fromLocalFile("/")}}));
    EXPECT_EQ(LocalPanel::crumbs(QUrl::fromLocalFile("/"), QUrl::fromLocalFile("/etc")).size(), 2);
    EXPECT_TRUE(LocalPanel::crumbs(std::nullopt, QUrl::fromLocalFile("/")).isEmpty());

    EXPECT_EQ(panel->pathBar()->segments(), QStringList{"u"});
    EXPECT_FALSE(panel->upButton()->isEnabled());
    // No ".." row at the root.
    EXPECT_EQ(rowNames(), (QStringList{"a", "docs", "notes.txt"}));

    // Setting the URL changes the current folder; reload() then asks for its listing, which settle
    // waits for.
    model->local()->setCurrentURL(url("a/b"));
    model->local()->reload();
    ASSERT_TRUE(settle([&] { return panel->pathBar()->segments() == QStringList({"u", "a", "b"}); }));
    EXPECT_TRUE(panel->upButton()->isEnabled());
    ASSERT_TRUE(settle([&] { return rowNames() == QStringList({"..", ""}); }));
    // The empty name in the last row belongs to the placeholder, so its kind is checked too.
    EXPECT_EQ(panel->rows()->rows().last().kind, FileListRow::Kind::empty);

    // Choosing "a" in the path bar lists it.
    QToolButton* segment = nullptr;
    // The bar may keep buttons that are not on view, so the text alone is not enough to pick the
    // one a user could press.
    for (QToolButton* b : panel->pathBar()->findChildren<QToolButton*>())
        if (b->text() == "a" && b->isVisibleTo(panel.get())) segment = b;
    ASSERT_TRUE(segment);
    segment->click();
    EXPECT_EQ(model->local()->currentURL(), url("a"));
    ASSERT_TRUE(listedNames({"b"}));
    panel->upButton()->click();
    EXPECT_EQ(model->local()->currentURL(), QUrl::fromLocalFile(root));

    auto chooser = std::make_shared<RecordingChooser>();
    GrantedFoldersStore::registerFolderChooser(chooser);
    panel->chooseButton()->click();
    // The chooser was asked once and gave no folder, so the root must stay as it was.
    EXPECT_EQ(chooser->asked, 1);
    EXPECT_EQ(model->local()->rootURL(), QUrl::fromLocalFile(root));
}

TEST_F(LocalPanelTest, AWorkspaceFolderOutsideTheRootIsShownFromItselfAndUpStaysInIt) {
    // A folder outside the granted root, as a workspace root outside the home folder: the path bar
    // named folders under the root that do not exist, and Up was enabled but did nothing.
    EXPECT_EQ(LocalPanel::crumbs(QUrl::fromLocalFile("/home/u"), QUrl::fromLocalFile("/srv/work")),
              (QList<LocalPanel::Crumb>{{"/", QUrl::fromLocalFile("/")},
                                        {"srv", QUrl::fromLocalFile("/srv")},
                                        {"work", QUrl::fromLocalFile("/srv/work")}}));
    // "/home/user2" begins with the characters of "/home/u" but is not inside it. Comparing the
    // paths as bare strings would take it for a subfolder; a first crumb of "/" shows that it was
    // not.
    EXPECT_EQ(LocalPanel::crumbs(QUrl::fromLocalFile("/home/u"), QUrl::fromLocalFile("/home/user2")).first().url,
              QUrl::fromLocalFile("/"));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath("proj/src")));
    // The temporary path may run through a symbolic link. The URLs below are compared with the
    // resolved path, so it is resolved here first.
    const QString project = QDir(elsewhere.filePath("proj")).canonicalPath();
    model->setLocalFolder(project);
    ASSERT_TRUE(settle([&] { return model->local()->currentURL() == QUrl::fromLocalFile(project); }));
    // A folder outside the root becomes the root itself, so the path bar starts at "proj" and Up
    // has nowhere to go.
    EXPECT_EQ(model->local()->rootURL(), QUrl::fromLocalFile(project));
    ASSERT_TRUE(settle([&] { return panel->pathBar()->segments() == QStringList{"proj"}; }));
    EXPECT_FALSE(panel->upButton()->isEnabled());
    // The root chosen before stays the saved one.
    EXPECT_FALSE(defaults->string(LocalFolderAccess::bookmarkKey).has_value());
    // Inside the root, the folder is only the current one.
    model->setLocalFolder(project + "/src");
    // Going down to src leaves the root at proj, which makes the bar two segments long and enables
    // Up.
    ASSERT_TRUE(settle([&] { return panel->pathBar()->segments() == QStringList({"proj", "src"}); }));
    EXPECT_EQ(model->local()->rootURL(), QUrl::fromLocalFile(project));
    EXPECT_TRUE(panel->upButton()->isEnabled());
}

TEST_F(LocalPanelTest, KeysDoubleClicksAndTheDateColumn) {
    // Lives through the whole test: only the double-click on the file may ask for an edit, so the
    // count is still 1 after the folder and the parent row were opened.
    QSignalSpy edits(panel.get(), &LocalPanel::editRequested);
    // Return on an entry opens the rename prompt with its name.
    click(url("notes.txt"));
    EXPECT_EQ(model->localSelection(), url("notes.txt"));
    EXPECT_TRUE(press(Qt::Key_Return));
    ASSERT_TRUE(panel->renameDialog());
    EXPECT_EQ(panel->renameDialog()->windowTitle(), "Rename");
    EXPECT_EQ(panel->renameField()->text(), "notes.txt");
    panel->renameDialog()->reject();
    // The dialog need not be gone as soon as reject() returns, so its end is awaited.
    ASSERT_TRUE(settle([&] { return !panel->renameDialog(); }));

    doubleClick(url("notes.txt"));
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.last().at(0).toUrl(), url("notes.txt"));

    doubleClick(url("a"));
    EXPECT_EQ(model->local()->currentURL(), url("a"));
    ASSERT_TRUE(settle([&] { return rowNames() == QStringList({"..", "b"}); }));

    // The parent row: Return is left unhandled, Delete opens nothing, a double-click goes up.
    click(localParentRowMarker());
    EXPECT_EQ(model->localSelection(), localParentRowMarker());
    EXPECT_FALSE(press(Qt::Key_Return));
    EXPECT_FALSE(panel->renameDialog());
    // The result of press is left out, as only the absence of a confirmation matters here.
    press(Qt::Key_Delete);
    EXPECT_FALSE(panel->trashConfirmation());
    doubleClick(localParentRowMarker());
    EXPECT_EQ(model->local()->currentURL(), QUrl::fromLocalFile(root));
    EXPECT_EQ(edits.count(), 1);

    // The date shows from a width of 540 on. Panel, header and delegate are checked together,
    // because titles and rows would no longer line up if one of them disagreed.
    const struct {
        int width;
        bool date;
    } widths[] = {{539, false}, {540, true}, {900, true}};
    for (const auto& w : widths) {
        panel->resize(w.width, 400);
        EXPECT_EQ(panel->showsDate(), w.date) << w.width;
        EXPECT_EQ(panel->columnsHeader()->showsDate(), w.date) << w.width;
        EXPECT_EQ(panel->delegate()->showsDate(), w.date) << w.width;
    }
    // Not measured yet: the date shows.
    LocalPanel unmeasured(model.get(), connection, *suite);
    EXPECT_EQ(unmeasured.panelWidth(), 0);
    EXPECT_TRUE(unmeasured.showsDate());
}

TEST_F(LocalPanelTest, ContextMenuOverUrlSets) {
    const QString sep = QStringLiteral("—");
    // One folder offers "Open" and one file "Edit". Several entries lose that item and "Rename…",
    // which work on a single entry. Without a usable target only the separator and "Refresh"
    // remain.
    const struct {
        QList<QUrl> urls;
        QStringList items;
    } cases[] = {
        {{url("a")}, {"Open", "Upload", "Show in File Manager", sep, "Rename…", "Delete…", sep, "Refresh"}},
        {{url("notes.txt")}, {"Edit", "Upload", "Show in File Manager", sep, "Rename…", "Delete…", sep, "Refresh"}},
        {{url("a"), url("notes.txt")}, {"Upload", "Show in File Manager", sep, "Delete…", sep, "Refresh"}},
        {{localParentRowMarker()}, {sep, "Refresh"}},
        {{}, {sep, "Refresh"}},
        // Hidden while hidden files are off: no target.
        {{url(".hidden")}, {sep, "Refresh"}},
    };
    for (const auto& c : cases) {
        // The caller owns the menu; it is built but never popped up, and the tests trigger its
        // actions by index.
        std::unique_ptr<QMenu> menu(panel->buildContextMenu(c.urls));
        EXPECT_EQ(texts(menu.get()), c.items) << c.urls.size();
    }

    auto revealer = std::make_shared<RecordingRevealer>();
    FileRevealer::install(revealer);
    QSignalSpy uploads(panel.get(), &LocalPanel::uploadRequested);
    // Passed with the file first, to show that the order comes from the listing and not from the
    // argument. For two entries index 0 is "Upload" and index 1 "Show in File Manager".
    std::unique_ptr<QMenu> two(panel->buildContextMenu({url("notes.txt"), url("a")}));
    two->actions().at(0)->trigger();
    ASSERT_EQ(uploads.count(), 1);
    // In listing order: folders first.
    EXPECT_EQ(uploads.last().at(0).value<QList<QUrl>>(), (QList<QUrl>{url("a"), url("notes.txt")}));
    two->actions().at(1)->trigger();
    EXPECT_EQ(revealer->revealed, (QStringList{root + "/a", root + "/notes.txt"}));
    std::unique_ptr<QMenu> folder(panel->buildContextMenu({url("a")}));
    // Index 0 of a single folder's menu is "Open", which makes it the current folder.
    folder->actions().at(0)->trigger();
    EXPECT_EQ(model->local()->currentURL(), url("a"));
}

TEST_F(LocalPanelTest, RenameTrimsAndReportsRefusals) {
    // Takes one rename through the real prompt: finds the entry by URL, types the name and presses
    // "Rename". The ASSERTs leave only the lambda, so the checks after each call still run.
    const auto renameTo = [&](const QString& from, const QString& typed) {
        const LocalEntry* entry = nullptr;
        for (const LocalEntry& e : model->local()->entries())
            if (e.url == url(from)) entry = &e;
        ASSERT_TRUE(entry) << from.toStdString();
        panel->startRename(*entry);
        ASSERT_TRUE(panel->renameDialog());
        panel->renameField()->setText(typed);
        button(panel->renameDialog(), "Rename")->click();
        // The prompt closes on "Rename" even for a name that is refused; the refusal appears in a
        // message box of its own.
        EXPECT_FALSE(panel->renameDialog() && panel->renameDialog()->isVisible());
    };
    // Blanks and tabs at both ends are cut, so " \tplan.txt  " becomes "plan.txt".
    renameTo("notes.txt", " \tplan.txt  ");
    ASSERT_TRUE(listedNames({"a", "docs", "plan.txt"}));

    // Blank or unchanged: the prompt closes and nothing changes.
    for (const QString& typed : {QStringLiteral("   "), QStringLiteral("plan.txt"), QStringLiteral(" plan.txt\t")}) {
        renameTo("plan.txt", typed);
        // Nothing should happen, so there is no condition to wait for. Running the event loop for
        // a while gives a wrong rename or a late message the chance to show before the checks.
        drain(50);
        EXPECT_TRUE(QFile::exists(root + "/plan.txt")) << typed.toStdString();
        EXPECT_FALSE(panel->renameFailure());
    }

    // A name that looks like markup: its refusal reads as written.
    const QString refused = QStringLiteral("<a href=\"http://x\">x</a>/y");
    // The slash makes the name invalid, and the tags around it test how the message is displayed.
    renameTo("plan.txt", refused);
    ASSERT_TRUE(settle([&] { return panel->renameFailure() != nullptr; }, 5000));
    QMessageBox* failure = panel->renameFailure();
    EXPECT_EQ(failure->text(), "Could not rename");
    // nameProblem must have an answer for this name: with none, the "?" would not match the text
    // and the check fails.
    EXPECT_EQ(failure->informativeText(), LocalFolderAccess::nameProblem(refused).value_or("?"));
    // This is the object name Qt gives the label inside QMessageBox. Its text format is what
    // decides whether the tags are shown or interpreted.
    const auto* message = failure->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(failure->windowModality() == Qt::WindowModal);
    EXPECT_TRUE(QFile::exists(root + "/plan.txt"));
}

TEST_F(LocalPanelTest, TrashConfirmationTextsAndMove) {
    // One item is named in the title, several are only counted. Just the last part of the path is
    // used.
    EXPECT_EQ(LocalPanel::trashTitle({QUrl::fromLocalFile("/x/a.txt")}), "Move \u201ca.txt\u201d to the Trash?");
    EXPECT_EQ(LocalPanel::trashMessage({QUrl::fromLocalFile("/x/a.txt")}), "The item will be moved to the Trash.");
    const QList<QUrl> three{QUrl::fromLocalFile("/x/1"), QUrl::fromLocalFile("/x/2"), QUrl::fromLocalFile("/x/3")};
    EXPECT_EQ(LocalPanel::trashTitle(three), "Move 3 items to the Trash?");
    EXPECT_EQ(LocalPanel::trashMessage(three), "The 3 items will be moved to the Trash.");

    click(url("notes.txt"));
    press(Qt::Key_Delete);
    QMessageBox* box = panel->trashConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Move \u201cnotes.txt\u201d to the Trash?");
    EXPECT_EQ(box->informativeText(), "The item will be moved to the Trash.");
    // Escape has to mean Cancel, so that closing the question with a key moves nothing.
    EXPECT_EQ(box->escapeButton(), button(box, "Cancel"));
    // Cancel moves nothing.
    button(box, "Cancel")->click();
    drain(50);
    EXPECT_TRUE(QFile::exists(root + "/notes.txt"));

    std::unique_ptr<QMenu> menu(panel->buildContextMenu({url("docs"), url("notes.txt")}));
    // Index 3 holds for a menu over two entries, which has neither "Open" nor "Rename…". Over a
    // single entry the same action is at index 5.
    menu->actions().at(3)->trigger();  // Delete…
    box = panel->trashConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Move 2 items to the Trash?");
    button(box, "Move to Trash")->click();
    ASSERT_TRUE(listedNames({"a"}));
    // The trash folder of the desktop standard, files kept under their own names. It relies on
    // XDG_DATA_HOME being set for the test run; without it the path would be "/Trash/files".
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    EXPECT_TRUE(QFileInfo(trash + "/notes.txt").isFile()) << trash.toStdString();
    EXPECT_TRUE(QFileInfo(trash + "/docs").isDir());
}

TEST_F(LocalPanelTest, DragFeedbackFollowsTheStepsOfTheClock) {
    // Makes the events count as a drag from this process. With no source set, the panel refuses
    // the same data, as the drop test shows.
    setLocalPanelDragSourceForTesting(panel.get());
    std::unique_ptr<QMimeData> data(remoteItems(connection));
    QLabel* label = panel->dropLabel();

    // Entering the list: tint, border and the label at once.
    drag(QEvent::DragEnter, emptySpace(), data.get());
    EXPECT_TRUE(panel->isDropTargeted());
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "Drop to download here");

    // 0.6 s on folder a, then on: a is never marked.
    drag(QEvent::DragMove, centreOf(url("a")), data.get());
    EXPECT_EQ(panel->hoveredFolder(), url("a"));
    // A folder is marked after 0.7 s under the pointer. Here 600 ms on a and 500 ms on the file
    // add up to 1100, so a would be marked by now if leaving its row had not cancelled the timer.
    scheduler->advance(600ms);
    drag(QEvent::DragMove, centreOf(url("notes.txt")), data.get());
    scheduler->advance(500ms);
    EXPECT_FALSE(panel->dropFolderURL());
    EXPECT_TRUE(panel->isDropTargeted());

    // 0.7 s on docs: marked, highlighted and named.
    drag(QEvent::DragMove, centreOf(url("docs")), data.get());
    scheduler->advance(700ms);
    EXPECT_EQ(panel->dropFolderURL(), url("docs"));
    EXPECT_EQ(panel->delegate()->highlightedTag(), QVariant(url("docs")));
    EXPECT_EQ(label->text(), "Drop to download into docs");

    // From docs to a quickly: only a's timer runs; docs' late "gone" changes nothing of a.
    drag(QEvent::DragMove, centreOf(url("a")), data.get());
    // The old mark goes at once on leaving docs, while a has to wait out its own 0.7 s.
    EXPECT_FALSE(panel->dropFolderURL());
    EXPECT_EQ(panel->hoveredFolder(), url("a"));
    // Row messages can arrive out of order. The "gone" of docs comes after a has taken over, so it
    // must leave both the hovered folder and the running timer alone.
    panel->folderRowTargeted(url("docs"), false);
    EXPECT_EQ(panel->hoveredFolder(), url("a"));
    EXPECT_TRUE(panel->hasPendingHover());
    scheduler->advance(700ms);
    EXPECT_EQ(panel->dropFolderURL(), url("a"));

    // From a folder row to empty space within 0.16 s: the tint never goes off.
    drag(QEvent::DragMove, emptySpace(), data.get());
    EXPECT_FALSE(panel->dropFolderURL());
    // 1000 ms is well past the 160 ms after which the feedback would end, so a pending end must
    // have been cancelled by reaching the empty space.
    scheduler->advance(1000ms);
    EXPECT_TRUE(panel->isDropTargeted());
    EXPECT_EQ(label->text(), "Drop to download here");

    // Leaving the panel: the feedback ends 0.16 s later.
    drag(QEvent::DragLeave, {}, data.get());
    // 159 + 1 ms pin the delay exactly: still on just before 160 ms, off when it is reached.
    scheduler->advance(159ms);
    EXPECT_TRUE(panel->isDropTargeted());
    scheduler->advance(1ms);
    EXPECT_FALSE(panel->isDropTargeted());
    EXPECT_FALSE(label->isVisible());

    // A drop on a folder after 0.3 s goes into that folder, marks cleared.
    QSignalSpy drops(panel.get(), &LocalPanel::dropRemoteRequested);
    drag(QEvent::DragEnter, centreOf(url("docs")), data.get());
    // 300 ms is short of the 700 ms for a mark. The drop still goes into docs, so the target comes
    // from the row under the pointer and not from the mark.
    scheduler->advance(300ms);
    bool accepted = false;
    drag(QEvent::Drop, centreOf(url("docs")), data.get(), &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_EQ(drops.count(), 1);
    EXPECT_EQ(drops.last().at(1).toUrl(), url("docs"));
    EXPECT_EQ(drops.last().at(0).value<QList<RemoteDragItem>>().size(), 1);
    EXPECT_FALSE(panel->dropFolderURL());
    EXPECT_FALSE(panel->hoveredFolder());
    // Lets the hover timer of docs run past its time: after the drop it must neither mark the
    // folder nor bring the tint back.
    scheduler->advance(1000ms);
    EXPECT_FALSE(panel->dropFolderURL());
    EXPECT_FALSE(panel->isDropTargeted());
}

// Only this process's remote rows of this browser's connection are downloaded.
TEST_F(LocalPanelTest, DropsAreTakenOnlyFromThisProcessAndThisConnection) {
    QSignalSpy drops(panel.get(), &LocalPanel::dropRemoteRequested);
    std::unique_ptr<QMimeData> ours(remoteItems(connection));
    std::unique_ptr<QMimeData> other(remoteItems(QUuid::createUuid()));
    std::unique_ptr<QMimeData> textOnly(new QMimeData);
    // The same payload as plain text without the private type, which text dragged from another
    // program could also contain.
    textOnly->setText(QString::fromUtf8(ours->data(RemoteDragItems::mimeType)));

    // Accepting and downloading are separate decisions. The type and the source process decide
    // whether the drag is accepted and tinted; the connection decides only whether the accepted
    // drop starts a download.
    const struct {
        const char* what;
        const QMimeData* data;
        bool inProcess;
        bool accepted;
        int downloads;
    } cases[] = {
        {"plain-text JSON alone", textOnly.get(), true, false, 0},
        {"the private type from outside", ours.get(), false, false, 0},
        {"another connection's items", other.get(), true, true, 0},
        {"this connection's items", ours.get(), true, true, 1},
    };
    for (const auto& c : cases) {
        // Null means the drag did not start in this process. It is set anew for each case, as the
        // value is global.
        setLocalPanelDragSourceForTesting(c.inProcess ? panel.get() : nullptr);
        bool entered = false;
        bool dropped = false;
        drag(QEvent::DragEnter, emptySpace(), c.data, &entered);
        EXPECT_EQ(entered, c.accepted) << c.what;
        EXPECT_EQ(panel->isDropTargeted(), c.accepted) << c.what;
        drag(QEvent::Drop, emptySpace(), c.data, &dropped);
        EXPECT_EQ(dropped, c.accepted) << c.what;
        EXPECT_EQ(drops.count(), c.downloads) << c.what;
        // Clears the count and lets the timers run out, so that no case starts with leftovers of
        // the one before.
        drops.clear();
        scheduler->advance(1000ms);
    }
    // Onto a folder row, another connection's items: accepted, nothing downloaded.
    setLocalPanelDragSourceForTesting(panel.get());
    bool dropped = false;
    drag(QEvent::DragEnter, centreOf(url("a")), other.get());
    drag(QEvent::Drop, centreOf(url("a")), other.get(), &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(drops.count(), 0);
    drag(QEvent::DragEnter, centreOf(url("a")), ours.get());
    drag(QEvent::Drop, centreOf(url("a")), ours.get(), &dropped);
    ASSERT_EQ(drops.count(), 1);
    // The target follows the place of the drop: a folder row gives that folder, the empty space
    // gives the current one, here the root.
    EXPECT_EQ(drops.last().at(1).toUrl(), url("a"));
    drag(QEvent::DragEnter, emptySpace(), ours.get());
    drag(QEvent::Drop, emptySpace(), ours.get(), &dropped);
    ASSERT_EQ(drops.count(), 2);
    EXPECT_EQ(drops.last().at(1).toUrl(), QUrl::fromLocalFile(root));

    // No current folder: accepted, nothing downloaded.
    drops.clear();
    // With no current folder there is no target for a drop on empty space, so no request may go
    // out.
    model->local()->setCurrentURL(std::nullopt);
    drag(QEvent::DragEnter, emptySpace(), ours.get());
    drag(QEvent::Drop, emptySpace(), ours.get(), &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(drops.count(), 0);
}

TEST_F(LocalPanelTest, RowsDragOutAsFileUrlsWithANamedPreview) {
    for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("a")}) {
        const LocalEntry* entry = nullptr;
        for (const LocalEntry& e : model->local()->entries())
            if (e.url == url(name)) entry = &e;
        ASSERT_TRUE(entry);
        // Static and built from the entry alone, so it can be checked without starting a drag. The
        // caller owns the data.
        std::unique_ptr<QMimeData> data(LocalPanel::dragData(*entry));
        EXPECT_EQ(data->urls(), QList<QUrl>{url(name)});
        // The private type marks remote rows. Carrying it here would make the panel take its own
        // local rows for something to download.
        EXPECT_FALSE(data->hasFormat(RemoteDragItems::mimeType));
        FileDragPreview preview(name, entry->isDirectory);
        EXPECT_EQ(preview.name(), name);
        EXPECT_EQ(preview.symbol(), FileTypeIcon::icon(name, entry->isDirectory).symbol);
        // The preview is in no layout and never shown, so it is given its preferred size before
        // being rendered.
        preview.resize(preview.sizeHint());
        EXPECT_FALSE(preview.grab().isNull());
    }
    // Only entries drag: the parent row and the empty row are no items.
    model->local()->setCurrentURL(url("a/b"));
    model->local()->reload();
    ASSERT_TRUE(settle([&] { return rowNames() == QStringList({"..", ""}); }));
    // With a/b listed, index 0 is the parent row and index 1 the placeholder.
    for (const QModelIndex& index : {panel->rows()->index(0), panel->rows()->index(1)})
        EXPECT_FALSE(panel->rows()->flags(index) & Qt::ItemIsDragEnabled);
}

TEST_F(LocalPanelTest, HidingHiddenFilesClearsAHiddenSelectionOnly) {
    // Stores the value and announces it, as the menu command does. The panel and the model follow
    // the announcement, so both steps are needed.
    const auto setShown = [&](bool shown) {
        ASSERT_TRUE(suite->setBool(HiddenFilesToggle::showHiddenKey, shown));
        PreferencesHub::instance().postDidChange();
    };
    setShown(true);
    // Any of three places is accepted for the dot file: after notes.txt, before it, or ahead of
    // the folders. The test is about the selection, not the sorting.
    ASSERT_TRUE(listedNames({"a", "docs", ".hidden", "notes.txt"}) ||
                listedNames({"a", "docs", "notes.txt", ".hidden"}) ||
                listedNames({".hidden", "a", "docs", "notes.txt"}));
    click(url(".hidden"));
    EXPECT_EQ(model->localSelection(), url(".hidden"));
    setShown(false);
    // Checked without waiting: the selection must be gone as soon as the change is announced, so
    // that no command can act on a row no longer listed.
    EXPECT_FALSE(model->localSelection());
    EXPECT_FALSE(panel->rows()->indexOfTag(url(".hidden")).isValid());

    click(url("notes.txt"));
    setShown(true);
    // A selected entry that is visible either way keeps its selection through both changes.
    EXPECT_EQ(model->localSelection(), url("notes.txt"));
    setShown(false);
    EXPECT_EQ(model->localSelection(), url("notes.txt"));

    // The empty folder names its hidden items while they are hidden.
    QDir().mkpath(root + "/only-hidden");
    localPanelTouch(root + "/only-hidden/.x");
    model->local()->setCurrentURL(url("only-hidden"));
    model->local()->reload();
    ASSERT_TRUE(settle([&] {
        // Names and count are awaited together, since the placeholder looks the same in rowNames
        // whether or not the hidden file has been counted.
        return rowNames() == QStringList({"..", ""}) && panel->rows()->rows().last().hiddenCount == 1;
    }));
    setShown(true);
    // Once shown, .x is an ordinary row and the placeholder gives way to it.
    ASSERT_TRUE(settle([&] { return rowNames() == QStringList({"..", ".x"}); }));
}

}  // namespace local_panel_test
