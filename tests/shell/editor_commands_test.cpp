// The File, Edit and View menu commands driven through the focused values: real editor panes on
// real documents and sessions in a real window, the window's state, and the real menus offscreen.
// The documents' backends record loads and saves; a recording host stands in the bridge's view.

#include "editor_focus_support.h"
#include "uistate_support.h"

#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "library/records/SidebarItem.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/UIState.h"
#include "window/menus/EditorCommands.h"
#include "window/FocusTracker.h"
#include "window/menus/WindowCommands.h"
#include "support/ShownTexts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace editor_commands_test {

using namespace editorfocustest;
using namespace uistatetest;

namespace {

// Builds a window with File, Edit and View menus around one editor pane and a plain line edit,
// then moves the keyboard focus between them and checks what each menu item says, allows and does.
// A FocusTracker turns the focus into two values, the focused editor and the focused tab, and the
// command objects work from those, so nearly every test first makes a window key and waits for the
// tracker to catch up. What an item did is read from three places: the call log of the document's
// backend, the recording host's calls and the window's state. Saves and loads start as tasks after
// the action returns, so they are waited for. The small helpers let queued events run, wait on a
// condition and find dialogs the commands opened.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Events are processed while it waits, so queued tasks and focus changes can go on. On a timeout
// it returns false instead of failing, which is why callers wrap it in ASSERT_TRUE or EXPECT_TRUE.
template <typename Pred>
bool waitFor(Pred pred, int ms = 10000) {
    return QTest::qWaitFor(pred, ms);
}

// Every top-level widget of a kind that is visible now.
template <typename T>
T* visibleTopLevel(const QString& objectName) {
    // Dialogs are found by object name because the commands open them without handing back a
    // pointer. Null when none is visible yet, so it can be polled from within a wait.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && t->objectName() == objectName) return t;
    return nullptr;
}

// The common window and its commands. The command objects, menus, pane and line edit belong to the
// window through Qt parents, so the raw pointers here are valid only until the window is reset.
class EditorCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The view settings live in a store that outlasts one test. Their keys are removed so that
        // each test starts from the built-in defaults, whatever an earlier one toggled.
        for (const QString& key : EditorViewCommands::toggleKeys()) appGroupDefaults().remove(key);
        appGroupDefaults().remove(QStringLiteral("editorFontSize"));
        forgetStoredSession();
        window = std::make_unique<StandInMainWindow>(&ui);
        auto* central = new QWidget(window.get());
        auto* layout = new QVBoxLayout(central);
        document = openIn(session);
        bridge = std::make_shared<EditorViewBridge>(document.id());
        pane = new EditorPane(document.document, bridge, &session, nullptr, central);
        // The menus' calls reach the recording host, not the pane's own view.
        bridge->setHost(&host);
        // Somewhere inside the main window but outside any pane for the focus to go: the tab value
        // stays, the editor value disappears.
        other = new QLineEdit(central);
        layout->addWidget(pane);
        layout->addWidget(other);
        window->setCentralWidget(central);
        fileMenu = window->menuBar()->addMenu(QStringLiteral("File"));
        editMenu = window->menuBar()->addMenu(QStringLiteral("Edit"));
        viewMenu = window->menuBar()->addMenu(QStringLiteral("View"));
        // Made before the commands, which take it by reference in their constructors.
        focus = std::make_unique<FocusTracker>();
        close = new EditorCloseCommands(ui, *focus, fileMenu, window.get());
        find = new EditorFindCommands(*focus, editMenu, window.get());
        view = new EditorViewCommands(*focus, viewMenu, OrvelPreferences::shared(), window.get());
        save = close->saveItems();
    }
    // The window goes first, with the commands in it, while the tracker, session and recording
    // host they work on still exist. Dialogs without a parent, left by a test that failed halfway,
    // are closed after it.
    void TearDown() override {
        window.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
        settle();
        // Drops the installed function, which in one test refers to a widget on that test's stack.
        SettingsWindowLocator::install({});
        forgetStoredSession();
    }

    // The pane's text takes the focus inside the key main window.
    void focusPane() {
        // The window has to be key first, as the tracker reports nothing for a main window that is
        // not. A failing ASSERT leaves only this helper and the test goes on, so a failure here
        // can bring further ones after it.
        ASSERT_TRUE(makeKey(window.get()));
        typingTarget(pane)->setFocus();
        ASSERT_TRUE(waitFor([&] { return focus->editorFocus().has_value(); }));
    }
    // The text view goes and comes back with the load state: the focus goes to what is there now.
    void refocus() {
        typingTarget(pane)->setFocus();
        ASSERT_TRUE(waitFor([&] { return focus->editorFocus().has_value(); }));
    }
    void closeEveryDocument() {
        // Works on a copy of the list, since each close changes the session's own.
        const QList<std::shared_ptr<EditorDocument>> open = session.documents();
        for (const std::shared_ptr<EditorDocument>& d : open) session.close(d);
    }
    void focusElsewhere() {
        ASSERT_TRUE(makeKey(window.get()));
        other->setFocus();
        // Waits for both halves: the editor value gone and the tab value present. The tab value
        // exists in a key main window even when no tab is open; it then has no connection id.
        ASSERT_TRUE(waitFor([&] { return !focus->editorFocus().has_value() && focus->tabFocus().has_value(); }));
    }
    // A tab open and in front.
    Connection* openTab(const QString& name) {
        Connection* c = library.connection(name, QStringLiteral("sqlite"));
        // The connection joins the open list before it becomes active, because an active id that
        // is not in the list is a case of its own, tested separately below.
        ui.setOpenConnections(ui.openConnections() + QList<Connection*>{c});
        ui.setActiveConnectionID(c->id());
        return c;
    }

    LibraryObjects library;
    // Must be declared before the state, whose initializer uses it; members are initialized in the
    // order they are declared.
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    UIState ui{recordingFactories(shutdowns)};
    EditorSession session;
    OpenedDocument document;
    std::shared_ptr<EditorViewBridge> bridge;
    RecordingHost host;
    std::unique_ptr<StandInMainWindow> window;
    EditorPane* pane = nullptr;
    QLineEdit* other = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* viewMenu = nullptr;
    std::unique_ptr<FocusTracker> focus;
    EditorCloseCommands* close = nullptr;
    EditorSaveMenuItems* save = nullptr;
    EditorFindCommands* find = nullptr;
    EditorViewCommands* view = nullptr;
};

}  // namespace

TEST_F(EditorCommandsTest, NothingFocusedOnHomeClosesTheKeyWindow) {
    focusElsewhere();
    // No tab is open, so the tab value is there without an id. With neither a document nor a tab
    // to close, the item falls back to the window.
    EXPECT_FALSE(focus->tabFocus()->connectionID.has_value());
    EXPECT_EQ(close->closeAction()->text(), QStringLiteral("Close Window"));
    EXPECT_TRUE(close->closeAction()->isEnabled());
    EXPECT_FALSE(close->closeTabAction()->isEnabled());
    for (QAction* a : {save->saveAction(), save->saveAllAction(), save->saveACopyAction(), save->revertAction(),
                       save->reloadAction()})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_EQ(save->reloadAction()->text(), QStringLiteral("Reload from Disk"));

    close->closeAction()->trigger();
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
}

TEST_F(EditorCommandsTest, ThePaneShowingItsSessionsActiveDocumentClosesTheDocument) {
    // A tab and a document could both be closed here. The document wins: the first trigger leaves
    // the tab open, and only the separate tab item closes it.
    Connection* tab = openTab(QStringLiteral("db"));
    focusPane();
    EXPECT_EQ(close->closeAction()->text(), QStringLiteral("Close Document"));
    EXPECT_TRUE(close->closeTabAction()->isEnabled());
    EXPECT_TRUE(save->reloadAction()->isEnabled());

    // Clean: the session closes it at once.
    close->closeAction()->trigger();
    // Checked without a wait: closing a clean document finishes within the trigger, with no
    // question left pending.
    EXPECT_EQ(session.document(document.id()), nullptr);
    EXPECT_FALSE(session.pendingClose().has_value());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ui.openConnections().size(), 1);

    // Close Connection Tab closes the tab, whatever the pane shows.
    close->closeTabAction()->trigger();
    EXPECT_TRUE(ui.openConnections().isEmpty());
    EXPECT_FALSE(ui.activeConnectionID().has_value());
    Q_UNUSED(tab);
}

TEST_F(EditorCommandsTest, APaneWithAFreshSessionClosesTheTab) {
    // The pane's session has no active document, or another one: not "Close Document".
    for (bool withOtherActive : {false, true}) {
        SCOPED_TRACE(withOtherActive);
        // Takes the fixture's document out of the session while the pane still shows it. In the
        // second pass it also closes "another.txt" if it were open, so the counts start from zero.
        closeEveryDocument();
        if (withOtherActive) openIn(session, QStringLiteral("another.txt"));
        Connection* tab = openTab(QStringLiteral("db"));
        focusPane();
        // In the second pass the pane may already have the focus, so the item is asked again
        // instead of relying on a focus change to update it.
        close->refresh();
        EXPECT_EQ(close->closeAction()->text(), QStringLiteral("Close Tab"));
        EXPECT_TRUE(close->closeTabAction()->isEnabled());
        close->closeAction()->trigger();
        EXPECT_FALSE(ui.openConnections().contains(tab));
        // Closing the tab leaves the session's documents alone: none in the first pass,
        // "another.txt" in the second.
        EXPECT_EQ(session.documents().size(), withOtherActive ? 1 : 0);
        EXPECT_FALSE(session.pendingClose().has_value());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(EditorCommandsTest, CloseConnectionTabFollowsAnyConnectionIDEvenOneNotOpen) {
    focusElsewhere();
    // An id that belongs to no connection. The tab item is enabled by the id alone, while the
    // title and the closing itself need the connection to be open.
    const QUuid stray = QUuid::createUuid();
    ui.setActiveConnectionID(stray);
    ASSERT_TRUE(waitFor([&] { return focus->tabFocus()->connectionID == stray; }));
    EXPECT_TRUE(close->closeTabAction()->isEnabled());
    // Not open: the title stays "Close Window" and the tab item does nothing.
    EXPECT_EQ(close->closeAction()->text(), QStringLiteral("Close Window"));
    EXPECT_FALSE(close->closeFocusedTab());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(EditorCommandsTest, PanelsSettingsAndAboutWindowsCloseAloneWhateverTheFocus) {
    // Dirty, so a request to close it waits for an answer and the document stays.
    document.setDirty(true);
    focusPane();
    ASSERT_EQ(close->closeItemTitle(), QStringLiteral("Close Document"));

    // One kind of key window. closesAlone tells whether the close command should shut that window
    // and leave the focused document in peace.
    struct KeyCase {
        const char* name;
        std::function<QWidget*()> make;
        bool closesAlone;
    };
    // Lives on the stack, unlike the other windows, because the locator has to keep giving out the
    // same object; the loop therefore must not delete it.
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    SettingsWindowLocator::install([&settings] { return &settings; });
    const QList<KeyCase> cases = {
        {"dialog", [] { return new QDialog; }, true},
        {"tool window", [] { return new QWidget(nullptr, Qt::Tool); }, true},
        {"settings window", [&settings]() -> QWidget* { return &settings; }, true},
        {"About Orvel",
         [] {
             auto* w = new QWidget;
             w->setWindowTitle(QStringLiteral("About Orvel"));
             return w;
         },
         true},
        {"About without its space",
         [] {
             // The title "About" by itself is not enough to be treated as an about window, so this
             // one takes the ordinary path and the document is asked to close.
             auto* w = new QWidget;
             w->setWindowTitle(QStringLiteral("About"));
             return w;
         },
         false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears an earlier request, so that one found after the command can only come from this
        // pass.
        session.setPendingClose(std::nullopt);
        QWidget* key = c.make();
        // The key window holds a pane on the session's active document, so the focused values
        // say "Close Document" there too: the first step ignores them.
        auto* inner = new EditorPane(document.document, bridge, &session, nullptr, key);
        // The widgets made above come without a layout; a new one installs itself on the window,
        // and the next line needs it to be there.
        if (!key->layout()) new QVBoxLayout(key);
        key->layout()->addWidget(inner);
        ASSERT_TRUE(makeKey(key));
        typingTarget(inner)->setFocus();
        ASSERT_TRUE(waitFor([&] { return focus->editorFocus().has_value(); }));
        ASSERT_EQ(close->closeItemTitle(), QStringLiteral("Close Document"));
        close->closeFrontmost();
        if (c.closesAlone) {
            EXPECT_FALSE(key->isVisible());
            EXPECT_FALSE(session.pendingClose().has_value());
        } else {
            // Not a window that closes alone: the focused document is asked to close.
            EXPECT_TRUE(key->isVisible());
            // The document is dirty, so the close stays pending instead of removing it, and the
            // request can be read and compared here.
            ASSERT_TRUE(session.pendingClose().has_value());
            EXPECT_EQ(session.pendingClose()->document, document.document);
            key->close();
        }
        EXPECT_TRUE(window->isVisible());
        // The pane is deleted by hand since the settings window is not deleted with the others and
        // would keep it past this pass. The focus then goes back to the main window for the next
        // case.
        delete inner;
        if (key != &settings) delete key;
        focusPane();
    }
}

TEST_F(EditorCommandsTest, CtrlWInAModelessDialogClosesOnlyTheDialog) {
    focusPane();
    // Parented to the main window and not modal, so the main window's own Ctrl+W is within reach
    // of the key press; only the dialog may react to it.
    QDialog dialog(window.get());
    auto* field = new QLineEdit(&dialog);
    ASSERT_TRUE(makeKey(&dialog));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(session.document(document.id()), nullptr);
    EXPECT_FALSE(session.pendingClose().has_value());
}

TEST_F(EditorCommandsTest, SaveNeedsEachOfItsConditions) {
    focusPane();
    // One condition for saving: set changes it, and value is the setting that breaks it. For the
    // first three that is false, for saving it is true, so set(value) must switch the item off and
    // set(!value) must bring it back.
    struct SaveCase {
        const char* missing;
        std::function<void(bool)> set;
        bool value;
    };
    const QList<SaveCase> cases = {
        {"ready", [&](bool on) { document.setReady(on); }, false},
        // Capabilities tell nobody when they change: the items are asked again.
        {"canWrite",
         [&](bool on) {
             document.setWritable(on);
             save->refresh();
         },
         false},
        {"dirty", [&](bool on) { document.setDirty(on); }, false},
        {"not saving", [&](bool on) { document.setSaving(on); }, true},
    };
    // Dirty is the one condition the fixture does not start with. Once it is set all four hold, so
    // each case below breaks exactly one.
    document.setDirty(true);
    ASSERT_TRUE(save->saveAction()->isEnabled());
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.missing);
        c.set(c.value);
        // Changing readiness can replace the text view and lose the focus, which would turn the
        // item off for the wrong reason.
        refocus();
        EXPECT_FALSE(save->saveAction()->isEnabled());
        c.set(!c.value);
        refocus();
        EXPECT_TRUE(save->saveAction()->isEnabled());
    }
    // Read-only with edits: Save a Copy and Revert still offered; saving: Save All still offered.
    document.setWritable(false);
    save->refresh();
    EXPECT_TRUE(save->saveACopyAction()->isEnabled());
    EXPECT_TRUE(save->revertAction()->isEnabled());
    document.setWritable(true);
    // Save is off while the document is saving, yet Save All stays on: it depends on a document
    // being dirty, not on one being saved right now.
    document.setSaving(true);
    EXPECT_TRUE(save->saveAllAction()->isEnabled());
    // Still loading: Reload offered.
    document.setReady(false);
    refocus();
    EXPECT_TRUE(save->reloadAction()->isEnabled());

    // Unfocused: nothing of it.
    focusElsewhere();
    EXPECT_FALSE(save->saveAction()->isEnabled());
}

TEST_F(EditorCommandsTest, SaveAllLooksAtEveryDocumentOfTheSession) {
    const OpenedDocument second = openIn(session, QStringLiteral("b.sql"), DocumentProvider::local, false);
    focusPane();
    EXPECT_FALSE(save->saveAllAction()->isEnabled());
    // The second document is not the focused one, and nothing moves the focus here, so Save All
    // has to react to a change in any document of the session. Save looks only at the focused
    // document, which is clean.
    second.setDirty(true);
    EXPECT_TRUE(save->saveAllAction()->isEnabled());
    EXPECT_FALSE(save->saveAction()->isEnabled());
    save->saveAllAction()->trigger();
    EXPECT_TRUE(second.calls->isEmpty());  // a task, after the action returned
    EXPECT_TRUE(waitFor([&] { return *second.calls == QStringList{QStringLiteral("save")}; }));
    EXPECT_TRUE(document.calls->isEmpty());
    // Saved, the second document is clean again.
    EXPECT_TRUE(waitFor([&] { return !second->isDirty(); }));
    EXPECT_FALSE(save->saveAllAction()->isEnabled());
}

TEST_F(EditorCommandsTest, SaveTasksKeepTheDocumentChosenWhenTheFocusMoves) {
    document.setDirty(true);
    focusPane();
    save->saveAction()->trigger();
    // The focus moves away before the task runs: the chosen document is still the one saved.
    other->setFocus();
    ASSERT_TRUE(waitFor([&] { return !focus->editorFocus().has_value(); }));
    // The whole log is compared, so a second save or a load would fail as well.
    EXPECT_TRUE(waitFor([&] { return *document.calls == QStringList{QStringLiteral("save")}; }));
}

TEST_F(EditorCommandsTest, ReloadNamesWhereTheDocumentComesFrom) {
    struct ProviderCase {
        DocumentProvider provider;
        const char* title;
    };
    const QList<ProviderCase> cases = {
        {DocumentProvider::local, "Reload from Disk"}, {DocumentProvider::sftp, "Reload from Server"},
        {DocumentProvider::s3, "Reload from Server"},  {DocumentProvider::cellValue, "Reload from Server"},
        {DocumentProvider::smb, "Reload from Server"},
    };
    // Every case has its own session, document and pane on the stack, so no provider's state
    // reaches the next one.
    for (const ProviderCase& c : cases) {
        EditorSession s;
        const OpenedDocument d = openIn(s, QStringLiteral("x"), c.provider);
        EditorPane p(d.document, std::make_shared<EditorViewBridge>(d.id()), &s, nullptr, window.get());
        // Setting a new central widget discards the fixture's, with pane and other in it; neither
        // may be used again in this test.
        window->setCentralWidget(&p);
        ASSERT_TRUE(makeKey(window.get()));
        typingTarget(&p)->setFocus();
        // Having some editor focus is not enough, because it might belong to another pane; the
        // wait asks for this case's document.
        ASSERT_TRUE(waitFor([&] { return focus->editorFocus() && focus->editorFocus()->document == d.get(); }));
        EXPECT_EQ(save->reloadAction()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(EditorSaveMenuItems::copyMessage(c.provider).contains(QLatin1String("server")),
                  c.provider != DocumentProvider::local);
        // setCentralWidget gave the pane to the window. It is on the stack, so the window has to
        // hand it back before the pass ends and destroys it.
        window->takeCentralWidget();
    }
}

TEST_F(EditorCommandsTest, ReloadAsksBeforeDiscardingUnsavedEdits) {
    focusPane();
    // Clean: reloads at once.
    save->reloadAction()->trigger();
    // Waits for the ready state as well as the load call, since the call is logged when the load
    // begins and the next step needs it finished.
    ASSERT_TRUE(waitFor([&] {
        return *document.calls == QStringList{QStringLiteral("load")} &&
               document->loadState() == DocumentLoadState::ready();
    }));
    document.calls->clear();

    document.setDirty(true);
    // Cancel comes first because it has to leave the document dirty and unloaded, which is what
    // the second pass needs in order to be asked again.
    for (const char* answer : {"Cancel", "Reload"}) {
        SCOPED_TRACE(answer);
        // The alert, and a reload before it, can take the focus from the text, and without a
        // focused editor the item has no document to act on.
        focusPane();
        save->reloadAction()->trigger();
        QMessageBox* ask = nullptr;
        ASSERT_TRUE(
            waitFor([&] { return (ask = visibleTopLevel<QMessageBox>(QStringLiteral("reloadDiscardAlert"))); }));
        EXPECT_EQ(ask->text(), QStringLiteral("Discard unsaved changes?"));
        EXPECT_EQ(ask->informativeText(),
                  QStringLiteral(
                      "Reloading replaces the editor's text with the saved version; your unsaved edits are lost."));
        QAbstractButton* chosen = nullptr;
        QStringList titles;
        // Finds the button by its text and collects all titles, so the size check also catches a
        // button that should not be there.
        for (QAbstractButton* b : ask->buttons()) {
            titles.append(b->text());
            if (b->text() == QLatin1String(answer)) chosen = b;
        }
        EXPECT_EQ(titles.size(), 2);
        EXPECT_TRUE(titles.contains(QStringLiteral("Cancel")) && titles.contains(QStringLiteral("Reload")));
        ASSERT_TRUE(chosen);
        chosen->click();
        settle();
        if (QLatin1String(answer) == QLatin1String("Cancel")) {
            // Nothing signals that a load did not happen, so a short wait gives a wrong one time
            // to show up in the log.
            QTest::qWait(50);
            EXPECT_TRUE(document.calls->isEmpty());
        } else {
            EXPECT_TRUE(waitFor([&] { return *document.calls == QStringList{QStringLiteral("load")}; }));
        }
    }
}

TEST_F(EditorCommandsTest, RevertLoadsOnlyADirtyDocument) {
    focusPane();
    EXPECT_FALSE(save->revertAction()->isEnabled());
    document.setDirty(true);
    ASSERT_TRUE(save->revertAction()->isEnabled());
    // No dialog is answered here and the load still comes: Revert does not ask first, while Reload
    // on a dirty document does.
    save->revertAction()->trigger();
    EXPECT_TRUE(waitFor([&] { return *document.calls == QStringList{QStringLiteral("load")}; }));
}

TEST_F(EditorCommandsTest, SaveACopyWritesOnlyWhenThePanelIsAccepted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An SFTP document, so that the panel's message has to speak of the server and the check that
    // the source is left alone means something.
    const OpenedDocument remote = openIn(session, QStringLiteral("report.csv"), DocumentProvider::sftp);
    EditorPane p(remote.document, std::make_shared<EditorViewBridge>(remote.id()), &session, nullptr, window.get());
    window->setCentralWidget(&p);
    ASSERT_TRUE(makeKey(window.get()));
    typingTarget(&p)->setFocus();
    ASSERT_TRUE(waitFor([&] { return focus->editorFocus().has_value(); }));

    // Cancelling comes first, while the folder is still empty; after the accepted pass the check
    // for an empty folder could not hold.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        ASSERT_TRUE(makeKey(window.get()));
        typingTarget(&p)->setFocus();
        ASSERT_TRUE(waitFor([&] { return focus->editorFocus().has_value(); }));
        save->saveACopyAction()->trigger();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = visibleTopLevel<QFileDialog>(QStringLiteral("saveACopyPanel"))); }));
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Save a Copy"));
        EXPECT_FALSE(panel->isModal());
        EXPECT_EQ(
            panel->property("message").toString(),
            QStringLiteral("Saves the editor's current text to this computer. The file on the server is not changed."));
        if (accept) {
            panel->setDirectory(dir.path());
            panel->selectFile(dir.filePath(QStringLiteral("copy.csv")));
            // QFileDialog's accept() is protected, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(panel, "accept");
            // The current text is written there; the source is asked for nothing.
            EXPECT_TRUE(waitFor([&] {
                QFile copy(dir.filePath(QStringLiteral("copy.csv")));
                // Polled until the whole content matches, because the file may exist before its
                // text has been written.
                return copy.open(QIODevice::ReadOnly) && copy.readAll() == "one two one two one\n";
            }));
            EXPECT_TRUE(remote.calls->isEmpty());
        } else {
            panel->reject();
            settle();
            EXPECT_TRUE(remote.calls->isEmpty());
            EXPECT_TRUE(QDir(dir.path()).isEmpty());
        }
    }
    EXPECT_FALSE(remote->isDirty());
    window->takeCentralWidget();
}

TEST_F(EditorCommandsTest, NewConnectionJoinsOnlyTheWorkspaceSelectedNow) {
    Workspace* chosen = library.workspace(QStringLiteral("Team"));
    struct SelectionCase {
        const char* name;
        std::optional<SidebarItem> selection;
        std::optional<QUuid> expected;
    };
    // Only a selected workspace gives its id to the new connection. Every other selection has to
    // leave the pending id empty, even though one is planted before each trigger.
    const QList<SelectionCase> cases = {
        {"workspace", SidebarItem::workspace(chosen->id()), chosen->id()},
        {"library", SidebarItem::library(LibraryFilter::all), std::nullopt},
        {"favourite", SidebarItem::favorite(QUuid::createUuid()), std::nullopt},
        {"nothing", std::nullopt, std::nullopt},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui.setIsShowingAddSheet(false);
        // An earlier request left another workspace behind.
        ui.setPendingWorkspaceID(QUuid::createUuid());
        ui.setSelection(c.selection);
        close->newConnectionAction()->trigger();
        EXPECT_TRUE(ui.isShowingAddSheet());
        EXPECT_EQ(ui.pendingWorkspaceID(), c.expected);
    }
    // Already showing: nothing changes and nobody hears of it.
    QSignalSpy sheet(&ui, &UIState::isShowingAddSheetChanged);
    QSignalSpy pending(&ui, &UIState::pendingWorkspaceIDChanged);
    // The last pass left the pending id empty while the sheet is up. With a workspace selected
    // now, a second request that wrote the id would raise the signal, so a count of zero shows it
    // was ignored.
    ui.setSelection(SidebarItem::workspace(chosen->id()));
    close->newConnectionAction()->trigger();
    EXPECT_EQ(sheet.count(), 0);
    EXPECT_EQ(pending.count(), 0);

    QSignalSpy creating(&ui, &UIState::isCreatingWorkspaceChanged);
    // Triggered twice: the second finds the flag already set, so only one change is heard.
    close->newWorkspaceAction()->trigger();
    close->newWorkspaceAction()->trigger();
    EXPECT_TRUE(ui.isCreatingWorkspace());
    EXPECT_EQ(creating.count(), 1);
}

TEST_F(EditorCommandsTest, ViewTogglesStartFromTheirDefaultsAndBumpTheRevisionOnce) {
    // In the order of toggleKeys(). They hold because SetUp removed the stored values.
    const QList<bool> defaults = {true, false, false, true};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(view->toggleActions().at(i)->isChecked(), defaults.at(i)) << i;
    // Enabled with nothing focused.
    for (QAction* t : view->toggleActions()) EXPECT_TRUE(t->isEnabled());

    const QStringList keys = EditorViewCommands::toggleKeys();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(keys.at(i).toStdString());
        // The difference is checked, not the number itself, as the counter is shared by the whole
        // process. Exactly one step means a toggle does not post its change twice.
        const int before = EditorPreferenceRevision::shared().revision();
        view->toggleActions().at(i)->trigger();
        settle();
        EXPECT_EQ(EditorPreferenceRevision::shared().revision(), before + 1);
        // A plain read would also answer with a default, so this makes sure the value was really
        // written.
        ASSERT_TRUE(appGroupDefaults().hasStoredValue(keys.at(i)));
        EXPECT_EQ(appGroupDefaults().boolValue(keys.at(i)), !defaults.at(i));
        EXPECT_EQ(view->toggleActions().at(i)->isChecked(), !defaults.at(i));
    }
    // A change posted elsewhere (the settings' editor page) shows on the next look.
    appGroupDefaults().setBool(keys.at(1), false);
    PreferencesHub::instance().postEditorPreferencesChanged();
    settle();
    EXPECT_FALSE(view->toggleActions().at(1)->isChecked());
}

TEST_F(EditorCommandsTest, FontSizesStayWithinBoundsAndPostNothing) {
    focusPane();
    QSignalSpy posted(&PreferencesHub::instance(), &PreferencesHub::orvelEditorPreferencesChanged);
    // The stored size, the item and the size expected after it. Zero and a missing value both
    // count as the default of 12.5: one step up gives 13.5 and one down 11.5. At 72 and 6 a
    // further step changes nothing, and Actual Size goes from 40 to 12.5.
    const QList<std::tuple<const char*, std::optional<double>, QAction*, double>> cases = {
        {"increase from 0", 0.0, view->increaseFontAction(), 13.5},
        {"decrease from 0", 0.0, view->decreaseFontAction(), 11.5},
        {"increase at 72", 72.0, view->increaseFontAction(), 72},
        {"decrease at 6", 6.0, view->decreaseFontAction(), 6},
        {"increase from nothing", std::nullopt, view->increaseFontAction(), 13.5},
        {"actual size", 40.0, view->actualSizeAction(), 12.5},
    };
    for (const auto& [name, stored, item, expected] : cases) {
        SCOPED_TRACE(name);
        if (stored)
            appGroupDefaults().setDouble(QStringLiteral("editorFontSize"), *stored);
        else
            appGroupDefaults().remove(QStringLiteral("editorFontSize"));
        host.calls.clear();
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
        EXPECT_DOUBLE_EQ(appGroupDefaults().doubleValue(QStringLiteral("editorFontSize")), expected);
        // The size reaches the focused editor by a direct call on its host. Even at a bound, where
        // the number stays the same, the preferences are applied once.
        EXPECT_EQ(host.calls, QStringList{QStringLiteral("applyPreferences")});
    }
    settle();
    EXPECT_EQ(posted.count(), 0);

    // No host left: stored, nothing applied.
    bridge->setHost(nullptr);
    host.calls.clear();
    view->increaseFontAction()->trigger();
    EXPECT_TRUE(host.calls.isEmpty());

    focusElsewhere();
    for (QAction* a : {view->increaseFontAction(), view->decreaseFontAction(), view->actualSizeAction()})
        EXPECT_FALSE(a->isEnabled());
}

TEST_F(EditorCommandsTest, SyntaxMenuListsEveryLanguageOnceAndChecksTheDocuments) {
    QMenu* syntax = view->syntaxMenu();
    QStringList families;
    QStringList titles;
    QList<QAction*> items;
    for (QAction* familyAction : syntax->actions()) {
        // Each entry of the syntax menu has to be a family with a menu of its own; a plain item at
        // this level stops the test.
        QMenu* family = familyAction->menu<QMenu*>();
        ASSERT_TRUE(family);
        // Compares the text as a person sees it. An ampersand marks a mnemonic in menu titles, so
        // "Markup & Web" needs escaping to appear whole, and the raw title would not equal it.
        families.append(orveltest::shownText(family->title()));
        for (QAction* item : family->actions()) {
            titles.append(orveltest::shownText(item->text()));
            items.append(item);
        }
    }
    EXPECT_EQ(families, (QStringList{QStringLiteral("Markup & Web"), QStringLiteral("Programming"),
                                     QStringLiteral("Data & Config"), QStringLiteral("Scripts & Shell"),
                                     QStringLiteral("Other")}));
    EXPECT_EQ(orveltest::lostAmpersands(syntax), QStringList());
    EXPECT_EQ(titles.size(), 37);
    // A set drops repeats, so 37 titles and 37 distinct ones together mean that no language is
    // listed twice.
    EXPECT_EQ(QSet<QString>(titles.begin(), titles.end()).size(), 37);
    EXPECT_EQ(titles.first(), QStringLiteral("Markdown"));
    EXPECT_EQ(titles.last(), QStringLiteral("Diff"));
    EXPECT_FALSE(syntax->menuAction()->isEnabled());

    // Passing false sets the language without marking it as a person's choice, so the override
    // seen after picking Go can only come from the menu.
    document->setLanguage(SyntaxLanguage::sql, false);
    focusPane();
    EXPECT_TRUE(syntax->menuAction()->isEnabled());
    QStringList checked;
    for (QAction* item : items)
        if (item->isChecked()) checked.append(item->text());
    EXPECT_EQ(checked, QStringList{QStringLiteral("SQL")});

    QAction* go =
        *std::find_if(items.begin(), items.end(), [](QAction* a) { return a->text() == QLatin1String("Go"); });
    host.calls.clear();
    // Picking an item has to do three things: change the document's language, mark it as
    // overridden, and have the host apply it. The check mark must also move, leaving one item
    // checked.
    go->trigger();
    EXPECT_EQ(document->language().rawValue(), QStringLiteral("go"));
    EXPECT_TRUE(document->languageIsOverridden());
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("applyPreferences")});
    checked.clear();
    for (QAction* item : items)
        if (item->isChecked()) checked.append(item->text());
    EXPECT_EQ(checked, QStringList{QStringLiteral("Go")});
}

TEST_F(EditorCommandsTest, FindItemsFollowTheFocusAndTheMatches) {
    const QList<QAction*> focusedOnly = {
        find->findAction(),     find->findAndReplaceAction(), find->findNextAction(), find->findPreviousAction(),
        find->goToLineAction(), find->shiftRightAction(),     find->shiftLeftAction()};
    focusElsewhere();
    EXPECT_FALSE(find->findMenu()->menuAction()->isEnabled());
    for (QAction* a : focusedOnly) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

    focusPane();
    EXPECT_TRUE(find->findMenu()->menuAction()->isEnabled());
    for (QAction* a : focusedOnly) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Replacing needs a match as well as the focus, and no search text has been set yet.
    EXPECT_FALSE(find->replaceAction()->isEnabled());
    EXPECT_FALSE(find->replaceAllAction()->isEnabled());
    // "one two one two one": three matches.
    bridge->setFindText(QStringLiteral("one"));
    // The matches begin at offsets 0, 8 and 16, which are the numbers to look for in the host's
    // calls below.
    ASSERT_EQ(bridge->matches().size(), 3);
    EXPECT_TRUE(find->replaceAction()->isEnabled());
    EXPECT_TRUE(find->replaceAllAction()->isEnabled());

    // Go to Line is announced through the preferences hub and not the host, so it is counted here
    // and is absent from the list of host calls.
    QSignalSpy goToLine(&PreferencesHub::instance(), &PreferencesHub::orvelEditorGoToLine);
    find->findAction()->trigger();
    EXPECT_TRUE(bridge->isFindBarVisible());
    EXPECT_FALSE(bridge->isReplaceVisible());
    find->findAndReplaceAction()->trigger();
    EXPECT_TRUE(bridge->isReplaceVisible());
    // Triggered in this order because each step starts from the last one's position: next goes
    // from 0 to 8, previous back to 0, and replace acts on 0. The recording host edits no text, so
    // Replace All still finds three.
    for (QAction* a :
         {find->findNextAction(), find->findPreviousAction(), find->replaceAction(), find->replaceAllAction(),
          find->shiftRightAction(), find->shiftLeftAction(), find->goToLineAction()})
        a->trigger();
    // Next and previous select the matches after and before the current one; replace the current
    // one, then all three; indent and outdent.
    EXPECT_EQ(host.calls,
              (QStringList{QStringLiteral("select:8"), QStringLiteral("select:0"), QStringLiteral("replace:0"),
                           QStringLiteral("replaceAll:3"), QStringLiteral("indent"), QStringLiteral("outdent")}));
    EXPECT_EQ(goToLine.count(), 1);

    // The shortcut reaches the bridge while the pane has the focus.
    refocus();
    host.calls.clear();
    QTest::keyClick(typingTarget(pane), Qt::Key_G, Qt::ControlModifier);
    ASSERT_EQ(host.calls.size(), 1);
    // Only the kind of call is checked; the offset depends on where the steps before left the
    // current match.
    EXPECT_TRUE(host.calls.first().startsWith(QStringLiteral("select:")));
}

TEST_F(EditorCommandsTest, EveryShortcutOfTheMenusIsTakenOnce) {
    // Adds its items to the same View menu, so it has to exist before the walk for its shortcuts
    // to be compared with the others.
    AutomationLogCommands automation(ui, viewMenu);
    // From each shortcut to the titles of the items using it; a list longer than one is a clash,
    // and the failure message names the items.
    std::map<QString, QStringList> owners;
    // A std::function, because the lambda calls itself for submenus. It takes a QWidget so that
    // the menu bar and the menus can be walked alike.
    std::function<void(QWidget*)> walk = [&](QWidget* menu) {
        for (QAction* a : menu->actions()) {
            if (QMenu* sub = a->menu<QMenu*>()) {
                walk(sub);
                continue;
            }
            // shortcuts() and not shortcut(): an item's alternative keys can clash just as the
            // first one can.
            for (const QKeySequence& k : a->shortcuts()) owners[k.toString()].append(a->text());
        }
    };
    walk(window->menuBar());
    for (const auto& [key, titles] : owners)
        EXPECT_EQ(titles.size(), 1) << key.toStdString() << ": " << titles.join(", ").toStdString();
    // The two that once collided.
    EXPECT_EQ(save->reloadAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    EXPECT_EQ(automation.automationRequestsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    const QMap<QString, QKeySequence> expected = {
        {QStringLiteral("New Connection…"), QKeySequence(QStringLiteral("Ctrl+N"))},
        {QStringLiteral("New Workspace…"), QKeySequence(QStringLiteral("Ctrl+Shift+N"))},
        {QStringLiteral("Close Connection Tab"), QKeySequence(QStringLiteral("Ctrl+Shift+W"))},
        {QStringLiteral("Save"), QKeySequence(QStringLiteral("Ctrl+S"))},
        {QStringLiteral("Save All"), QKeySequence(QStringLiteral("Ctrl+Alt+S"))},
        {QStringLiteral("Save a Copy…"), QKeySequence(QStringLiteral("Ctrl+Shift+S"))},
        {QStringLiteral("Find…"), QKeySequence(QStringLiteral("Ctrl+F"))},
        {QStringLiteral("Find and Replace…"), QKeySequence(QStringLiteral("Ctrl+Alt+F"))},
        {QStringLiteral("Find Next"), QKeySequence(QStringLiteral("Ctrl+G"))},
        {QStringLiteral("Find Previous"), QKeySequence(QStringLiteral("Ctrl+Shift+G"))},
        {QStringLiteral("Go to Line…"), QKeySequence(QStringLiteral("Ctrl+L"))},
        {QStringLiteral("Shift Right"), QKeySequence(QStringLiteral("Ctrl+]"))},
        {QStringLiteral("Shift Left"), QKeySequence(QStringLiteral("Ctrl+["))},
        {QStringLiteral("Show Line Numbers"), QKeySequence(QStringLiteral("Ctrl+Shift+L"))},
        {QStringLiteral("Wrap Lines"), QKeySequence(QStringLiteral("Ctrl+Alt+W"))},
        {QStringLiteral("Decrease Font Size"), QKeySequence(QStringLiteral("Ctrl+-"))},
        {QStringLiteral("Actual Size"), QKeySequence(QStringLiteral("Ctrl+0"))},
        {QStringLiteral("Automation Log"), QKeySequence(QStringLiteral("Ctrl+Alt+L"))},
    };
    // Counts the items that were found, as a title missing from the menus would otherwise be
    // skipped without any check failing.
    int found = 0;
    std::function<void(QWidget*)> check = [&](QWidget* menu) {
        for (QAction* a : menu->actions()) {
            if (QMenu* sub = a->menu<QMenu*>())
                check(sub);
            else if (expected.contains(a->text())) {
                EXPECT_EQ(a->shortcut(), expected.value(a->text())) << a->text().toStdString();
                ++found;
            }
        }
    };
    check(window->menuBar());
    EXPECT_EQ(found, expected.size());
    // Checked apart from the table because it has two keys: on a US keyboard the plus sign needs
    // Shift, and Ctrl+= is the same key without it.
    EXPECT_EQ(view->increaseFontAction()->shortcuts(),
              (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))}));
}

TEST_F(EditorCommandsTest, FocusFollowsTheNearestPaneAndTheKeyMainWindow) {
    // A pane inside a pane: the inner one is nearest to the focus.
    EditorSession innerSession;
    const OpenedDocument innerDocument = openIn(innerSession, QStringLiteral("inner.sql"));
    // Its parent is the outer pane, so the focused text lies within both and the tracker has to
    // stop at the first pane on the way up.
    auto* inner = new EditorPane(innerDocument.document, std::make_shared<EditorViewBridge>(innerDocument.id()),
                                 &innerSession, nullptr, pane);
    pane->layout()->addWidget(inner);
    const QUuid tab = openTab(QStringLiteral("db"))->id();
    ASSERT_TRUE(makeKey(window.get()));
    typingTarget(inner)->setFocus();
    ASSERT_TRUE(waitFor([&] { return focus->editorFocus() && focus->editorFocus()->document == innerDocument.get(); }));
    EXPECT_EQ(focus->editorFocus()->session, &innerSession);
    typingTarget(pane)->setFocus();
    ASSERT_TRUE(waitFor([&] { return focus->editorFocus() && focus->editorFocus()->document == document.get(); }));
    EXPECT_EQ(focus->tabFocus()->connectionID, tab);
    EXPECT_EQ(focus->tabFocus()->ui, &ui);

    // The state's front tab moves: the focused tab follows.
    QSignalSpy tabMoved(focus.get(), &FocusTracker::tabFocusChanged);
    // The count is read with no wait in between, so the tracker has to pass the change on at once,
    // though the keyboard focus has not moved.
    ui.setActiveConnectionID(std::nullopt);
    EXPECT_EQ(tabMoved.count(), 1);
    EXPECT_FALSE(focus->tabFocus()->connectionID.has_value());

    // A dialog is key: neither value is there.
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    ASSERT_TRUE(makeKey(&dialog));
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return !focus->tabFocus().has_value() && !focus->editorFocus().has_value(); }));
    dialog.close();
}

TEST_F(EditorCommandsTest, AFocusedDocumentThatGoesAwayLeavesTheItemsOff) {
    // A document of its own, so that the test can give up every reference to it without touching
    // the fixture's.
    OpenedDocument doomed = openIn(session, QStringLiteral("gone.txt"));
    auto* p = new EditorPane(doomed.document, std::make_shared<EditorViewBridge>(doomed.id()), &session, nullptr,
                             window.get());
    window->setCentralWidget(p);
    ASSERT_TRUE(makeKey(window.get()));
    typingTarget(p)->setFocus();
    ASSERT_TRUE(waitFor([&] { return focus->editorFocus().has_value(); }));
    doomed.setDirty(true);
    ASSERT_TRUE(save->saveAction()->isEnabled());
    // Starts a save task that has not run yet. The document is gone by the time it does, and the
    // empty call log at the end shows that the task then saved nothing.
    save->saveAction()->trigger();
    // The session closes it and the pane goes, the document with it, before the tracker hears
    // of the focus moving.
    session.close(doomed.document);
    // Watches the document without keeping it alive, to prove below that it was really destroyed.
    const QPointer<EditorDocument> gone = doomed.get();
    doomed.document.reset();
    {
        // The application object emits focusChanged. With its signals blocked, the tracker misses
        // the pane's removal and still holds its old value, which is the moment under test.
        const QSignalBlocker unheard(qApp);
        delete window->takeCentralWidget();
    }
    // Also shows that neither the waiting save task nor the commands hold a reference that keeps
    // the document alive.
    ASSERT_FALSE(gone);
    // The items asked before the tracker hears of it find nothing to act on.
    save->refresh();
    view->refresh();
    find->refresh();
    close->refresh();
    for (QAction* a : {save->revertAction(), save->reloadAction(), save->saveACopyAction()}) a->trigger();
    EXPECT_TRUE(waitFor([&] { return !focus->editorFocus().has_value(); }));
    settle();
    EXPECT_FALSE(save->saveAction()->isEnabled());
    EXPECT_FALSE(save->reloadAction()->isEnabled());
    EXPECT_FALSE(view->syntaxMenu()->menuAction()->isEnabled());
    EXPECT_EQ(visibleTopLevel<QFileDialog>(QStringLiteral("saveACopyPanel")), nullptr);
    // The log is shared and outlives the document, so it can still be read here.
    EXPECT_TRUE(doomed.calls->isEmpty());
}

TEST_F(EditorCommandsTest, ToggleShowsTheCloudStoresValueAndWritesBothStores) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A suite and a cloud store in a temporary folder, so that the two can be made to disagree
    // without touching the defaults used by the other tests.
    DefaultsSuite suite(dir.filePath(QStringLiteral("defaults.json")));
    CloudKeyValueStore cloud(dir.filePath(QStringLiteral("cloud.json")));
    OrvelPreferences preferences(suite, &cloud);
    QMenu menu;
    // Never has anything focused; the toggles must work without it.
    FocusTracker idle;
    EditorViewCommands commands(idle, &menu, preferences);
    QAction* wrap = commands.toggleActions().at(1);
    suite.setBool(QStringLiteral("editorWrapLines"), false);
    // The stores now differ: false in the suite and true in the cloud. The item has to come up
    // checked, so the cloud's value is the one that counts.
    cloud.setBool(QStringLiteral("editorWrapLines"), true);
    commands.refresh();
    EXPECT_TRUE(wrap->isChecked());
    // Flips the value shown, true to false. Starting from the suite's false would have written
    // true, so both stores reading false proves which value the toggle began with.
    wrap->trigger();
    EXPECT_FALSE(wrap->isChecked());
    EXPECT_FALSE(suite.boolValue(QStringLiteral("editorWrapLines")));
    EXPECT_FALSE(cloud.boolValue(QStringLiteral("editorWrapLines")));
}

}  // namespace editor_commands_test
