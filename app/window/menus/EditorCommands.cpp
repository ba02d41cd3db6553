/*
 * Builds the File, Edit and View menu items that act on the focused editor, tab or window, and
 * runs them when chosen. Each command group makes its actions in its constructor, then calls
 * refresh() at once, on focus changes and when its menu opens. Handlers read the focus again when
 * triggered and pass the work to a document, session, editor bridge, UI state or the preferences.
 * Save, Save All, revert and reload are queued with weak pointers, so the target may vanish in
 * between. The groups keep references to the focus tracker and the preferences, which must
 * therefore outlive them.
 */
#include "window/menus/EditorCommands.h"
#include "common/HomePaths.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "common/threads/QueuedCall.h"
#include "editor/EditorFocusContext.h"
#include "library/records/Connection.h"
#include "library/records/SidebarItem.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/menus/ShortcutsPane.h"
#include "window/FocusTracker.h"
#include "ssh/ui/TerminalWidget.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// A menu task: runs on the main thread after the action returns, with what was captured when
// the item was chosen.
void runEditorTask(std::function<void()> task) { queueCall(qApp, std::move(task)); }

// The menu owns the returned action, so callers keep the plain pointer and never delete it. When
// several keys are given, each triggers the action and the first is the primary one.
QAction* addEditorCommand(QMenu* menu, const QString& title, const QList<QKeySequence>& keys = {}) {
    QAction* action = menu->addAction(title);
    if (!keys.isEmpty()) action->setShortcuts(keys);
    return action;
}

// Re-evaluates when the menu is about to open and whenever the focused values change.
template <typename Group>
void followFocus(Group* group, FocusTracker& focus, QMenu* menu) {
    // The group is the context object of both connections, so they end when it is destroyed and
    // the captured pointer is never used after that. The focus signal keeps shortcuts right while
    // the menu is closed; aboutToShow catches changes inside the focused document, such as an edit
    // that made it dirty.
    QObject::connect(&focus, &FocusTracker::changed, group, [group] { group->refresh(); });
    QObject::connect(menu, &QMenu::aboutToShow, group, [group] { group->refresh(); });
}

// Created on the first call, so registration works however early it happens. The reference is to
// the one shared set: registerCompareActions() writes it and the compare items read it.
EditorCloseCommands::CompareActions& registeredCompareActions() {
    static EditorCloseCommands::CompareActions actions;
    return actions;
}

// open() returns at once, so the box has to live on the heap and delete itself when closed. With
// no active window it simply has no parent.
void compareUnavailable() {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Compare"),
                                QStringLiteral("Comparing is not available in this build."), QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Dereferences the window, so callers must rule out null first, as closeFrontmost() does.
bool isPanel(const QWidget* window) { return qobject_cast<const QDialog*>(window) || window->windowType() == Qt::Tool; }

// The first string of each pair is the language's raw value: it is handed to
// SyntaxLanguage::fromRawValue() and compared with the document's language to place the check, so
// it must match that type's spelling. The second string is only shown. The order here is the menu
// order.
const QList<SyntaxMenuFamily> syntaxMenuTable = {
    {QStringLiteral("Markup & Web"),
     {{QStringLiteral("markdown"), QStringLiteral("Markdown")},
      {QStringLiteral("html"), QStringLiteral("HTML")},
      {QStringLiteral("xml"), QStringLiteral("XML")},
      {QStringLiteral("css"), QStringLiteral("CSS")},
      {QStringLiteral("scss"), QStringLiteral("SCSS")},
      {QStringLiteral("less"), QStringLiteral("Less")}}},
    {QStringLiteral("Programming"),
     {{QStringLiteral("javascript"), QStringLiteral("JavaScript")},
      {QStringLiteral("typescript"), QStringLiteral("TypeScript")},
      {QStringLiteral("php"), QStringLiteral("PHP")},
      {QStringLiteral("sql"), QStringLiteral("SQL")},
      {QStringLiteral("swift"), QStringLiteral("Swift")},
      {QStringLiteral("objectiveC"), QStringLiteral("Objective-C")},
      {QStringLiteral("c"), QStringLiteral("C")},
      {QStringLiteral("cpp"), QStringLiteral("C++")},
      {QStringLiteral("java"), QStringLiteral("Java")},
      {QStringLiteral("kotlin"), QStringLiteral("Kotlin")},
      {QStringLiteral("csharp"), QStringLiteral("C#")},
      {QStringLiteral("go"), QStringLiteral("Go")},
      {QStringLiteral("rust"), QStringLiteral("Rust")}}},
    {QStringLiteral("Data & Config"),
     {{QStringLiteral("json"), QStringLiteral("JSON")},
      {QStringLiteral("json5"), QStringLiteral("JSON5")},
      {QStringLiteral("yaml"), QStringLiteral("YAML")},
      {QStringLiteral("toml"), QStringLiteral("TOML")},
      {QStringLiteral("ini"), QStringLiteral("INI")},
      {QStringLiteral("dockerfile"), QStringLiteral("Dockerfile")},
      {QStringLiteral("makefile"), QStringLiteral("Makefile")},
      {QStringLiteral("dotenv"), QStringLiteral("Env File")},
      {QStringLiteral("apacheConfig"), QStringLiteral("Apache Config")},
      {QStringLiteral("nginxConfig"), QStringLiteral("nginx Config")},
      {QStringLiteral("properties"), QStringLiteral("Properties")}}},
    {QStringLiteral("Scripts & Shell"),
     {{QStringLiteral("shell"), QStringLiteral("Shell")},
      {QStringLiteral("python"), QStringLiteral("Python")},
      {QStringLiteral("ruby"), QStringLiteral("Ruby")},
      {QStringLiteral("perl"), QStringLiteral("Perl")},
      {QStringLiteral("lua"), QStringLiteral("Lua")}}},
    {QStringLiteral("Other"),
     {{QStringLiteral("plainText"), QStringLiteral("Plain Text")}, {QStringLiteral("diff"), QStringLiteral("Diff")}}},
};

// The position in this array ties a key to its title and shortcut in the EditorViewCommands
// constructor and to its action in refresh(). Adding, removing or moving a key means changing
// those lists in the same way.
const char* const editorToggleKeys[] = {"editorShowLineNumbers", "editorWrapLines", "editorShowInvisibles",
                                        "editorHighlightCurrentLine"};

constexpr double editorActualFontSize = 12.5;
// Both ends can be reached: adjustFontSize() pulls a result outside them back to the nearer one.
constexpr double editorSmallestFontSize = 6;
constexpr double editorLargestFontSize = 72;
// The range of the Terminal settings pane's slider.
constexpr qint64 terminalSmallestFontSize = 9;
// Both terminal limits are qint64 because std::clamp takes its three arguments as one type.
constexpr qint64 terminalLargestFontSize = 24;
const QString terminalFontSizeKey = QStringLiteral("terminalFontSize");

}  // namespace

// EditorPreferenceRevision

EditorPreferenceRevision& EditorPreferenceRevision::shared() {
    // Held by a pointer that is never deleted, so no destructor runs while the process exits and
    // late users still find a live object.
    static EditorPreferenceRevision* const revision = new EditorPreferenceRevision;
    return *revision;
}

EditorPreferenceRevision::EditorPreferenceRevision() {
    // The first call to shared() may come from any thread. An object can only be moved away from
    // the thread it lives in, which is the current one here, so the constructor is the place to do
    // it. Without an application object it stays on the creating thread.
    if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
    // Runs on the main thread whoever posts; gone with this object.
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelEditorPreferencesChanged, this,
            &EditorPreferenceRevision::bump);
}

void EditorPreferenceRevision::setRevision(int value) {
    // Setting the same value announces nothing. bump() always differs by one, for example 0 to 1,
    // so each bump reaches the listeners.
    if (value == revision_) return;
    revision_ = value;
    Q_EMIT revisionChanged();
}

// EditorSaveMenuItems

EditorSaveMenuItems::EditorSaveMenuItems(FocusTracker& focus, QMenu* menu, QObject* parent)
    : QObject(parent), focus_(focus) {
    save_ = addEditorCommand(menu, QStringLiteral("Save"), {QKeySequence(Qt::CTRL | Qt::Key_S)});
    saveAll_ = addEditorCommand(menu, QStringLiteral("Save All"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)});
    saveACopy_ =
        addEditorCommand(menu, QStringLiteral("Save a Copy…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
    menu->addSeparator();
    revert_ = addEditorCommand(menu, QStringLiteral("Revert to Saved"));
    // Ctrl+Alt+R belongs to Automation Requests.
    reload_ =
        addEditorCommand(menu, QStringLiteral("Reload from Disk"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)});

    connect(save_, &QAction::triggered, this, [this] {
        // Tested again because the action may still be enabled from an earlier refresh() although
        // the document has changed since. A true result also guarantees that the focus and its
        // document exist, which the next line relies on.
        if (!canSave()) return;
        // Captures the document focused now, so a focus change before the task runs does not
        // redirect the save. The QPointer turns null if the document is destroyed first, and the
        // task then does nothing.
        QPointer<EditorDocument> document = focus_.editorFocus()->document;
        runEditorTask([document] {
            if (document) document->save(false);
        });
    });
    connect(saveAll_, &QAction::triggered, this, [this] {
        if (!focus_.editorFocus()) return;
        // The session may be null here; the check inside the task covers that as well as a session
        // destroyed while the task waits.
        QPointer<EditorSession> session = focus_.editorFocus()->session;
        runEditorTask([session] {
            if (session) session->saveAll();
        });
    });
    connect(saveACopy_, &QAction::triggered, this, &EditorSaveMenuItems::showSaveACopy);
    connect(revert_, &QAction::triggered, this, [this] {
        const auto& f = focus_.editorFocus();
        // A clean document has nothing to revert. For a dirty one the load is queued straight
        // away, whereas reload() asks first.
        if (!f || !f->document || !f->document->isDirty()) return;
        QPointer<EditorDocument> document = f->document;
        runEditorTask([document] {
            if (document) document->load();
        });
    });
    connect(reload_, &QAction::triggered, this, &EditorSaveMenuItems::reload);
    followFocus(this, focus_, menu);
    // Sets the first state by hand, since neither signal may have fired before a shortcut is
    // pressed.
    refresh();
}

bool EditorSaveMenuItems::canSave() const {
    const auto& f = focus_.editorFocus();
    if (!f || !f->document) return false;
    const EditorDocument& d = *f->document;
    // Serves both as the enabling rule and as the guard in the Save handler. A dirty document
    // whose save is still running gives false, so Save stays grey until a refresh() finds another
    // save state.
    return d.loadState().kind == DocumentLoadState::Kind::ready && d.capabilities().canWrite && d.isDirty() &&
           d.saveState().kind != DocumentSaveState::Kind::saving;
}

QString EditorSaveMenuItems::copyMessage(DocumentProvider provider) {
    // Every provider other than local gets the server wording, the same split refresh() makes for
    // the reload item's title.
    if (provider == DocumentProvider::local) return QStringLiteral("Saves the editor's current text to a new file.");
    return QStringLiteral("Saves the editor's current text to this computer. The file on the server is not changed.");
}

void EditorSaveMenuItems::refresh() {
    const auto& f = focus_.editorFocus();
    // Everything below that dereferences the focus or its document is guarded by this flag, so
    // keep it first in those conditions.
    const bool focused = f && f->document;
    save_->setEnabled(canSave());
    bool anyDirty = false;
    if (focused && f->session) {
        // Looks at all documents of the session, not just the focused one. With a clean document
        // focused and a dirty one beside it, Save is disabled while Save All is enabled.
        for (const std::shared_ptr<EditorDocument>& d : f->session->documents())
            if (d && d->isDirty()) anyDirty = true;
    }
    saveAll_->setEnabled(focused && anyDirty);
    saveACopy_->setEnabled(focused);
    revert_->setEnabled(focused && f->document->isDirty());
    const bool fromServer = focused && f->document->identity().provider != DocumentProvider::local;
    reload_->setText(fromServer ? QStringLiteral("Reload from Server") : QStringLiteral("Reload from Disk"));
    reload_->setEnabled(focused);
}

void EditorSaveMenuItems::showSaveACopy() {
    const auto& f = focus_.editorFocus();
    if (!f || !f->document) return;
    // The panel is modeless and may outlive the document, so the document is held weakly until a
    // file is picked.
    QPointer<EditorDocument> document = f->document;
    const QString message = copyMessage(document->identity().provider);
    // Modeless and on its own, not a sheet of the window.
    auto* panel = new QFileDialog(nullptr, QStringLiteral("Save a Copy"), dialogStartFolder());
    panel->setObjectName(QStringLiteral("saveACopyPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own widget dialog is needed because the message label below goes into its layout. The
    // option has to be set before the other dialog properties and before layout() is asked for.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->selectFile(document->displayName());
    panel->setProperty("message", message);
    // If the layout is not a grid, the panel still works but shows no message; the text then
    // remains only in the "message" property.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        auto* label = new QLabel(message, panel);
        label->setObjectName(QStringLiteral("saveACopyMessage"));
        label->setWordWrap(true);
        // Rows count from 0, so rowCount() is the first free one: a grid with 4 rows uses 0 to 3
        // and the label goes into row 4. It spans all columns.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The panel is the connection's context, so the handler goes away with it. If the document has
    // been destroyed meanwhile, choosing a file does nothing.
    connect(panel, &QFileDialog::fileSelected, panel, [document](const QString& path) {
        if (document && !path.isEmpty()) document->saveCopy(path);
    });
    panel->show();
}

void EditorSaveMenuItems::reload() {
    const auto& f = focus_.editorFocus();
    if (!f || !f->document) return;
    QPointer<EditorDocument> document = f->document;
    // With no edits to lose, the load is queued without a question.
    if (!document->isDirty()) {
        runEditorTask([document] {
            if (document) document->load();
        });
        return;
    }
    // Unsaved edits are not thrown away without asking.
    auto* ask =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Reload"), QStringLiteral("Discard unsaved changes?"),
                        QMessageBox::NoButton, QApplication::activeWindow());
    ask->setObjectName(QStringLiteral("reloadDiscardAlert"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setInformativeText(
        QStringLiteral("Reloading replaces the editor's text with the saved version; your unsaved edits are lost."));
    QPushButton* cancel = ask->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = ask->addButton(QStringLiteral("Reload"), QMessageBox::DestructiveRole);
    // Cancel is both the default and the escape button, so Enter, Escape or closing the box keeps
    // the edits. Only a deliberate choice of Reload goes on.
    ask->setDefaultButton(cancel);
    ask->setEscapeButton(cancel);
    // The document is checked at the click and again in the queued task, because it can disappear
    // while the question is open or while the task waits.
    connect(ask, &QMessageBox::buttonClicked, ask, [document, confirm](QAbstractButton* button) {
        if (button != confirm || !document) return;
        runEditorTask([document] {
            if (document) document->load();
        });
    });
    // Returns immediately; the answer arrives through buttonClicked, so nothing after this call
    // may depend on it.
    ask->open();
}

// EditorCloseCommands

void EditorCloseCommands::registerCompareActions(CompareActions actions) {
    // Replaces the whole earlier set. Menus already built need no rewiring, because their handlers
    // look the action up when triggered.
    registeredCompareActions() = std::move(actions);
}

EditorCloseCommands::EditorCloseCommands(UIState& ui, FocusTracker& focus, QMenu* menu, QObject* parent)
    : QObject(parent), ui_(&ui), focus_(focus) {
    newConnection_ = addEditorCommand(menu, QStringLiteral("New Connection…"), {QKeySequence(Qt::CTRL | Qt::Key_N)});
    newWorkspace_ =
        addEditorCommand(menu, QStringLiteral("New Workspace…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)});
    QAction* compareFiles = addEditorCommand(menu, QStringLiteral("Compare Files or Folders…"));
    QAction* compareClipboard = addEditorCommand(menu, QStringLiteral("Compare Clipboard with File…"));
    QAction* textComparison = addEditorCommand(menu, QStringLiteral("New Text Comparison"));
    menu->addSeparator();
    // The title is only a starting value: refresh() renames the item to what closeFrontmost()
    // would close.
    close_ = addEditorCommand(menu, QStringLiteral("Close Window"), {QKeySequence(Qt::CTRL | Qt::Key_W)});
    // Ctrl+W closes panels and other windows too, whichever window is key.
    close_->setShortcutContext(Qt::ApplicationShortcut);
    closeTab_ = addEditorCommand(menu, QStringLiteral("Close Connection Tab"),
                                 {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)});
    menu->addSeparator();
    // Made at this point so that its items follow the separator at the end of the group. It is a
    // child of this object and follows the focus by itself, so refresh() here does not touch it.
    saveItems_ = new EditorSaveMenuItems(focus, menu, this);

    connect(newConnection_, &QAction::triggered, this, &EditorCloseCommands::beginNewConnection);
    connect(newWorkspace_, &QAction::triggered, this, [this] {
        if (ui_) setUIFlag(*ui_, &UIState::setIsCreatingWorkspace);
    });
    // Makes one handler per item from a pointer to a member of CompareActions. The member is read
    // at the moment of the click, so openers registered after the menu was built still work. An
    // empty std::function would throw if called, hence the test and the fallback message.
    const auto compare = [](std::function<void()> CompareActions::*which) {
        return [which] {
            const auto& action = registeredCompareActions().*which;
            if (action)
                action();
            else
                compareUnavailable();
        };
    };
    connect(compareFiles, &QAction::triggered, this, compare(&CompareActions::compareFilesOrFolders));
    connect(compareClipboard, &QAction::triggered, this, compare(&CompareActions::compareClipboardWithFile));
    connect(textComparison, &QAction::triggered, this, compare(&CompareActions::openTextComparisonWindow));
    connect(close_, &QAction::triggered, this, &EditorCloseCommands::closeFrontmost);
    connect(closeTab_, &QAction::triggered, this, &EditorCloseCommands::closeFocusedTab);
    followFocus(this, focus_, menu);
    refresh();
}

void EditorCloseCommands::setUIFlag(UIState& ui, void (UIState::*setter)(bool)) {
    // The state's setters announce only a change.
    (ui.*setter)(true);
}

void EditorCloseCommands::beginNewConnection() {
    if (!ui_) return;
    // While the add sheet is already showing, the workspace it was opened for is kept, even if the
    // sidebar selection has changed since.
    if (!ui_->isShowingAddSheet()) {
        // The new connection joins the workspace selected in the sidebar, or none: never a
        // workspace left over from an earlier request.
        const auto& selection = ui_->selection();
        const bool workspaceSelected = selection && selection->itemCase() == SidebarItem::Case::workspace;
        ui_->setPendingWorkspaceID(workspaceSelected ? std::optional<QUuid>(selection->id()) : std::nullopt);
    }
    // Raised after the pending workspace is set, so whoever reacts to this flag already finds the
    // right id.
    setUIFlag(*ui_, &UIState::setIsShowingAddSheet);
}

// True only if the session's active id belongs to one of its documents and that document is the
// focused one. If the active id is A and the focused document is B, or A is no longer in the list,
// the result is false and closing moves on to the tab.
bool EditorCloseCommands::activeDocumentTest() const {
    const auto& f = focus_.editorFocus();
    if (!f || !f->document || !f->session) return false;
    const auto active = f->session->activeDocumentID();
    if (!active) return false;
    for (const std::shared_ptr<EditorDocument>& d : f->session->documents()) {
        if (d && d->id() == *active) return f->document->id() == *active;
    }
    return false;
}

Connection* EditorCloseCommands::openTabTest() const {
    const auto& t = focus_.tabFocus();
    if (!t || !t->connectionID || !t->ui) return nullptr;
    // Searches the UI state that came with the tab focus, not ui_. A focused id whose connection
    // is no longer open gives null.
    for (Connection* c : t->ui->openConnections())
        if (c && c->id() == *t->connectionID) return c;
    return nullptr;
}

QString EditorCloseCommands::closeItemTitle() const {
    // Follows the order of closeFrontmost(): document, then tab, then window. Change the two
    // together, or the title will name something other than what gets closed.
    if (activeDocumentTest()) return QStringLiteral("Close Document");
    if (openTabTest()) return QStringLiteral("Close Tab");
    return QStringLiteral("Close Window");
}

bool EditorCloseCommands::canCloseFrontmost() const {
    // A focused document or tab is enough on its own; no window needs to be active.
    return activeDocumentTest() || openTabTest() || QApplication::activeWindow();
}

void EditorCloseCommands::closeFrontmost() {
    // May be null when none of the application's windows is active; each use below allows for
    // that.
    QWidget* key = QApplication::activeWindow();
    // A panel, the settings window or an about window closes whatever the focused values say.
    if (key && (isPanel(key) || key == SettingsWindowLocator::settingsWindow() ||
                key->windowTitle().startsWith(QLatin1String("About ")))) {
        key->close();
        return;
    }
    // A true result means that the focus, its document and its session are all set, so they are
    // used below without further checks.
    if (activeDocumentTest()) {
        const auto& f = *focus_.editorFocus();
        if (const std::shared_ptr<EditorDocument> document = f.session->sharedDocument(f.document->id()))
            f.session->requestClose(document);
        // Returns even when no shared document was found, so one press never goes on to close the
        // tab behind the document.
        return;
    }
    // The tab comes before the window: the window itself closes only when there is neither an
    // active document nor an open tab.
    if (closeFocusedTab()) return;
    if (key) key->close();
}

bool EditorCloseCommands::closeFocusedTab() {
    Connection* tab = openTabTest();
    if (!tab) return false;
    // openTabTest() returned a connection, so the tab focus and its UI state are known to exist.
    // This only asks for the close; the state decides what follows.
    focus_.tabFocus()->ui->requestCloseTab(tab->id());
    return true;
}

void EditorCloseCommands::refresh() {
    const QString title = closeItemTitle();
    close_->setText(title);
    // The shortcuts list is read while the settings window is key: it names the item as the
    // main window's menu last did.
    QWidget* key = QApplication::activeWindow();
    if (!key || qobject_cast<ContentView*>(key)) close_->setProperty(MenuShortcutReference::listedTitleKey, title);
    close_->setEnabled(canCloseFrontmost());
    // Any connection id enables it, even one that is not open (then it does nothing).
    const auto& t = focus_.tabFocus();
    closeTab_->setEnabled(t && t->connectionID.has_value());
}

// EditorFindCommands

EditorFindCommands::EditorFindCommands(FocusTracker& focus, QMenu* menu, QObject* parent)
    : QObject(parent), focus_(focus) {
    menu->addSeparator();
    findMenu_ = menu->addMenu(QStringLiteral("Find"));
    find_ = addEditorCommand(findMenu_, QStringLiteral("Find…"), {QKeySequence(Qt::CTRL | Qt::Key_F)});
    findAndReplace_ = addEditorCommand(findMenu_, QStringLiteral("Find and Replace…"),
                                       {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F)});
    findNext_ = addEditorCommand(findMenu_, QStringLiteral("Find Next"), {QKeySequence(Qt::CTRL | Qt::Key_G)});
    findPrevious_ =
        addEditorCommand(findMenu_, QStringLiteral("Find Previous"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)});
    findMenu_->addSeparator();
    replace_ = addEditorCommand(findMenu_, QStringLiteral("Replace"));
    replaceAll_ = addEditorCommand(findMenu_, QStringLiteral("Replace All"));
    goToLine_ = addEditorCommand(menu, QStringLiteral("Go to Line…"), {QKeySequence(Qt::CTRL | Qt::Key_L)});
    menu->addSeparator();
    shiftRight_ =
        addEditorCommand(menu, QStringLiteral("Shift Right"), {QKeySequence(Qt::CTRL | Qt::Key_BracketRight)});
    shiftLeft_ = addEditorCommand(menu, QStringLiteral("Shift Left"), {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)});

    // Wraps a call on the editor bridge into a click handler. The bridge is looked up at each
    // click, so the command reaches the editor focused at that time, and nothing happens without
    // one. Taking a std::function lets member functions and lambdas be passed alike.
    const auto onBridge = [this](std::function<void(EditorViewBridge&)> call) {
        return [this, call = std::move(call)] {
            const auto& f = focus_.editorFocus();
            if (f && f->bridge) call(*f->bridge);
        };
    };
    connect(find_, &QAction::triggered, this, onBridge([](EditorViewBridge& b) { b.showFindBar(false); }));
    connect(findAndReplace_, &QAction::triggered, this, onBridge([](EditorViewBridge& b) { b.showFindBar(true); }));
    connect(findNext_, &QAction::triggered, this, onBridge(&EditorViewBridge::findNext));
    connect(findPrevious_, &QAction::triggered, this, onBridge(&EditorViewBridge::findPrevious));
    connect(replace_, &QAction::triggered, this, onBridge(&EditorViewBridge::replaceCurrent));
    connect(replaceAll_, &QAction::triggered, this, onBridge([](EditorViewBridge& b) { b.replaceAll(); }));
    connect(shiftRight_, &QAction::triggered, this, onBridge(&EditorViewBridge::indentSelection));
    connect(shiftLeft_, &QAction::triggered, this, onBridge(&EditorViewBridge::outdentSelection));
    // Goes out as a notice through the hub instead of through the bridge, and the handler has no
    // focus check of its own: the enabling in refresh() is what ties it to a focused editor.
    connect(goToLine_, &QAction::triggered, this, [] { PreferencesHub::instance().postEditorGoToLine(); });
    followFocus(this, focus_, menu);
    // followFocus() watches only the outer menu. This connection also updates the items when the
    // submenu opens, as the matches may have changed by then.
    connect(findMenu_, &QMenu::aboutToShow, this, &EditorFindCommands::refresh);
    refresh();
}

void EditorFindCommands::refresh() {
    const auto& f = focus_.editorFocus();
    const bool focused = f && f->document && f->bridge;
    const bool matches = focused && !f->bridge->matches().isEmpty();
    // The submenu's items carry shortcuts of their own, so each is set, not only the submenu.
    findMenu_->menuAction()->setEnabled(focused);
    for (QAction* a : {find_, findAndReplace_, findNext_, findPrevious_, goToLine_, shiftRight_, shiftLeft_})
        a->setEnabled(focused);
    // Replacing needs a current match. In a focused editor whose search found nothing, the find
    // items are enabled and these two are not.
    replace_->setEnabled(matches);
    replaceAll_->setEnabled(matches);
}

// EditorViewCommands

const QList<SyntaxMenuFamily>& EditorViewCommands::syntaxFamilies() { return syntaxMenuTable; }

QStringList EditorViewCommands::toggleKeys() {
    QStringList keys;
    for (const char* key : editorToggleKeys) keys.append(QString::fromLatin1(key));
    return keys;
}

EditorViewCommands::EditorViewCommands(FocusTracker& focus, QMenu* menu, OrvelPreferences& preferences, QObject* parent)
    : QObject(parent), focus_(focus), preferences_(preferences) {
    // Made now, so the View menu follows changes from the first one on.
    EditorPreferenceRevision::shared();
    // Titles, shortcuts and preference keys are matched by index: index 1 is Wrap Lines,
    // Ctrl+Alt+W and editorWrapLines. The last two toggles have an empty shortcut list.
    const QStringList titles = {QStringLiteral("Show Line Numbers"), QStringLiteral("Wrap Lines"),
                                QStringLiteral("Show Invisible Characters"), QStringLiteral("Highlight Current Line")};
    const QList<QList<QKeySequence>> keys = {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}, {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)}, {}, {}};
    const QStringList prefKeys = toggleKeys();
    for (int i = 0; i < titles.size(); ++i) {
        QAction* toggle = addEditorCommand(menu, titles.at(i), keys.at(i));
        toggle->setCheckable(true);
        const QString key = prefKeys.at(i);
        // Uses triggered, not toggled: refresh() calls setChecked(), which emits toggled, and
        // listening to that would write the preference back on every refresh.
        connect(toggle, &QAction::triggered, this, [this, key] {
            // Flips what is stored, whatever the check showed.
            preferences_.setBool(!preferences_.readBool(key, false), key);
            // Posted after the value is stored, so a listener that reads the setting again gets
            // the new one. The refresh() that follows sets the check from the store without
            // waiting for any notice.
            PreferencesHub::instance().postEditorPreferencesChanged();
            refresh();
        });
        toggles_.append(toggle);
    }
    menu->addSeparator();
    syntaxMenu_ = menu->addMenu(QStringLiteral("Syntax"));
    for (const SyntaxMenuFamily& family : syntaxFamilies()) {
        // A menu reads a lone '&' as a shortcut mark; the titles mean the character.
        QMenu* familyMenu = syntaxMenu_->addMenu(QString(family.title).replace(u'&', QStringLiteral("&&")));
        for (const SyntaxMenuLanguage& language : family.languages) {
            QAction* item = familyMenu->addAction(QString(language.title).replace(u'&', QStringLiteral("&&")));
            item->setCheckable(true);
            // Keeps the raw value on the action for the comparison in refresh(). The title would
            // not do, since its '&' characters are doubled.
            item->setData(language.language);
            const QString chosen = language.language;
            connect(item, &QAction::triggered, this, [this, chosen] {
                const auto& f = focus_.editorFocus();
                if (!f || !f->document) return;
                // A raw value that SyntaxLanguage does not know leaves the document's language
                // alone, but the steps below still run.
                if (const std::optional<SyntaxLanguage> known = SyntaxLanguage::fromRawValue(chosen))
                    f->document->setLanguage(*known, true);
                if (f->bridge && f->bridge->host()) f->bridge->host()->applyPreferences();
                // No action group ties the language items together, so Qt only flips the clicked
                // one. This clears the check of the former language, and restores the check when
                // the current language was clicked again.
                refresh();
            });
            languageActions_.append(item);
        }
    }
    menu->addSeparator();
    // On layouts where plus is Shift with the equals key, the second shortcut lets Ctrl and that
    // key work without Shift.
    increase_ = addEditorCommand(menu, QStringLiteral("Increase Font Size"),
                                 {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    decrease_ = addEditorCommand(menu, QStringLiteral("Decrease Font Size"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    actualSize_ = addEditorCommand(menu, QStringLiteral("Actual Size"), {QKeySequence(Qt::CTRL | Qt::Key_0)});
    connect(increase_, &QAction::triggered, this, [this] {
        // An editor focus takes precedence, and the terminal is considered only without one. The
        // bridge may be null here: the size is still stored and only the immediate update of the
        // view is skipped.
        if (const auto& f = focus_.editorFocus())
            adjustFontSize(preferences_, f->bridge, 1);
        else if (terminalInFront())
            adjustTerminalFontSize(preferences_, 1);
    });
    connect(decrease_, &QAction::triggered, this, [this] {
        if (const auto& f = focus_.editorFocus())
            adjustFontSize(preferences_, f->bridge, -1);
        else if (terminalInFront())
            adjustTerminalFontSize(preferences_, -1);
    });
    connect(actualSize_, &QAction::triggered, this, [this] {
        if (const auto& f = focus_.editorFocus())
            actualFontSize(preferences_, f->bridge);
        else if (terminalInFront())
            actualTerminalFontSize(preferences_);
    });
    connect(&EditorPreferenceRevision::shared(), &EditorPreferenceRevision::revisionChanged, this,
            &EditorViewCommands::refresh);
    followFocus(this, focus_, menu);
    connect(syntaxMenu_, &QMenu::aboutToShow, this, &EditorViewCommands::refresh);
    refresh();
}

void EditorViewCommands::adjustFontSize(OrvelPreferences& preferences, EditorViewBridge* bridge, double delta) {
    // Examples: 12.5 plus 1 stores 13.5, 72 plus 1 is cut back to 72, and 6 minus 1 is raised to
    // 6. Unlike the terminal's version, this writes the value even when it has not changed.
    double size = preferences.editorFontSize() + delta;
    if (size < editorSmallestFontSize) size = editorSmallestFontSize;
    if (size > editorLargestFontSize) size = editorLargestFontSize;
    preferences.setDouble(size, QStringLiteral("editorFontSize"));
    if (bridge && bridge->host()) bridge->host()->applyPreferences();
}

void EditorViewCommands::actualFontSize(OrvelPreferences& preferences, EditorViewBridge* bridge) {
    preferences.setDouble(editorActualFontSize, QStringLiteral("editorFontSize"));
    if (bridge && bridge->host()) bridge->host()->applyPreferences();
}

void EditorViewCommands::adjustTerminalFontSize(OrvelPreferences& preferences, int delta) {
    // Examples: 12 plus 1 gives 13, and 24 plus 1 gives 25, which is clamped to 24.
    const qint64 size =
        std::clamp(preferences.terminalFontSize() + delta, terminalSmallestFontSize, terminalLargestFontSize);
    // Compares with the stored entry, not with terminalFontSize(). At the limit nothing is written
    // or posted, while a stored 30 differs from any clamped size and is replaced.
    if (preferences.readInteger(terminalFontSizeKey, false) == size) return;
    preferences.setInteger(size, terminalFontSizeKey);
    PreferencesHub::instance().postTerminalPreferencesChanged();
}

void EditorViewCommands::actualTerminalFontSize(OrvelPreferences& preferences) {
    // Takes the target from the terminal widget itself, so this item follows along if that default
    // changes.
    const auto size = qint64(TerminalWidget::defaultPointSize);
    if (preferences.readInteger(terminalFontSizeKey, false) == size) return;
    preferences.setInteger(size, terminalFontSizeKey);
    PreferencesHub::instance().postTerminalPreferencesChanged();
}

bool EditorViewCommands::terminalInFront() {
    // The cast gives null both when no window is active and when the active one is not a
    // ContentView, so a dialog in front of a terminal tab makes this false.
    auto* window = qobject_cast<ContentView*>(QApplication::activeWindow());
    return window && window->detailArea()->currentKind() == ViewRegistry::View::sshTerminal;
}

void EditorViewCommands::refresh() {
    const QStringList keys = toggleKeys();
    // Read from the store on every refresh, so changes made elsewhere show up too. These toggles
    // are never disabled here, as they change a setting and not a document.
    for (int i = 0; i < toggles_.size(); ++i) toggles_.at(i)->setChecked(preferences_.readBool(keys.at(i), false));
    const auto& f = focus_.editorFocus();
    const bool focused = f && f->document;
    const QString language = focused ? f->document->language().rawValue() : QString();
    syntaxMenu_->menuAction()->setEnabled(focused);
    for (QAction* item : languageActions_) {
        item->setEnabled(focused);
        // Without a focused document every check is cleared, so the menu does not go on showing
        // the last document's language.
        item->setChecked(focused && item->data().toString() == language);
    }
    // A terminal tab sizes its terminal's font with the same items.
    const bool sizes = focused || terminalInFront();
    for (QAction* a : {increase_, decrease_, actualSize_}) a->setEnabled(sizes);
}

#include "moc_EditorCommands.cpp"
