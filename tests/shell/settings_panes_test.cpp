// The settings window's Shortcuts, Automation and Security panes as a person reaches them: the
// window opened through the menus' seam after start-up's own registration, offscreen, over a real
// store file and the keyring peer.

#include "../library/store_support.h"
#include "editor_focus_support.h"
#include "uistate_support.h"

#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/ui/ServerPane.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/credentials/EntraAuth.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/SSHTunnel.h"
#include "library/records/SidebarItem.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "shell/ShortcutStore.h"
#include "shell/UIState.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/SettingsWindow.h"
#include "shell/ui/TrustedHostsPane.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "window/AutomationPane.h"
#include "window/menus/HelpCommands.h"
#include "window/menus/MainMenu.h"
#include "window/OrvelApp.h"
#include "window/menus/ShortcutRecorderView.h"
#include "window/menus/ShortcutRecorderViewTesting.h"
#include "window/menus/ShortcutsPane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace settings_panes_test {

using editorfocustest::makeKey;
using MenuShortcutReference::Group;
using MenuShortcutReference::Item;

// The window opened as the menus open it, after start-up's registration, over a store file.
class SettingsPanesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        OrvelApp::registerAreas();
    }

    // The order matters: the container is opened from the path, the context comes from the
    // container, and the settings window is installed with that context. The stored session is
    // cleared so that one left by an earlier test can't satisfy a check here.
    void SetUp() override {
        path = storetest::tempStorePath(QStringLiteral("settings-panes.store"));
        container = storetest::open(path);
        context = container->mainContext();
        SettingsWindow::install(context, &HelpCommands::pendingSettingsPane);
        UIAutomationCenter::shared().setUI(&ui);
        uistatetest::forgetStoredSession();
    }
    // Runs before the fixture's members are destroyed, so the window goes while the context and ui
    // it works with still exist. The automation centre is shared and outlives the test, so its
    // pointer to ui has to be cleared too.
    void TearDown() override {
        if (QWidget* w = SettingsWindow::settingsWindow()) delete w;
        UIAutomationCenter::shared().setUI(nullptr);
        uistatetest::forgetStoredSession();
    }

    // Gives null when no window was opened or when the selected pane is not a Pane. Selecting the
    // pane that is already shown is no way to get a new one: the tests that need that select
    // another pane in between.
    template <typename Pane>
    Pane* open(SettingsPane pane) {
        MainMenu::openSettingsWindow();
        QWidget* window = SettingsWindow::settingsWindow();
        if (!window) return nullptr;
        auto* view = window->findChild<SettingsView*>();
        view->select(pane);
        return qobject_cast<Pane*>(view->currentPane());
    }
    // Has no check for a missing window, so it may be called only after open() has succeeded.
    static SettingsView* view() { return SettingsWindow::settingsWindow()->findChild<SettingsView*>(); }

    // The fields are set before the insert. Tests that look at the pane's rows or at the file call
    // save() afterwards.
    Connection* connection(const QString& name, ConnectionKind kind, const ConnectionFields& fields) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr);
        c->setFields(fields);
        context->insert(c);
        return c;
    }
    // The pin is a plain string here, not an optional as it is for a connection: an empty one
    // means that no key is pinned.
    SSHTunnel* tunnel(const QString& name, const QString& host, int port, const QString& user, const QString& pin) {
        auto* t = new SSHTunnel(name, host, port, user, SSHTunnelAuth::password, 0);
        t->setPinnedHostKeySHA256(pin);
        context->insert(t);
        return t;
    }
    // The pin is assigned even when it is empty, so pinned(QString()) holds an empty pin, while
    // ConnectionFields{} holds none. The row test needs both cases, and the same goes for an empty
    // host.
    static ConnectionFields pinned(const QString& pin, const QString& host = QStringLiteral("db.example")) {
        ConnectionFields f;
        f.host = host;
        f.pinnedCertSHA256 = pin;
        return f;
    }
    // save() returns something that tests true on failure, hence ASSERT_FALSE. An ASSERT in a
    // helper leaves the helper and not the calling test, which records the failure and goes on.
    void save() { ASSERT_FALSE(context->save()); }

    // Kept so that a test can open a second container on the same file, or have another process
    // lock it.
    QString path;
    std::unique_ptr<ModelContainer> container;
    // Points into container and is valid only as long as that is.
    ModelContext* context = nullptr;
    uistatetest::LibraryObjects library;
    // Declared after library and container, so it is destroyed before them; tests put pointers to
    // their connections into it.
    UIState ui;
};

// Reads fullText() because text() may hold the shortened form of a long name.
QStringList rowNames(const TrustedHostsPane& pane) {
    QStringList names;
    for (TrustedHostRow* row : pane.hostRows()) names.append(row->nameLabel()->fullText());
    return names;
}

// Compares the whole text, so a mnemonic "&" or another wording finds nothing and gives null.
QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// 64 hex digits are 32 bytes. That length gives the 16 groups of four in a certificate row and the
// 43 base64 characters in an SSH row.
const QString hex64 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// ---- Shortcuts ----

// The menu bar of the test's main window: nested menus, separators, hidden items, duplicates.
struct TestMenuBar {
    QMainWindow window;
    QMenu* file = nullptr;
    // Each entry is one case for the reference, and what is left of them is two groups: File with
    // three items and View with two.
    TestMenuBar() {
        window.setObjectName(QStringLiteral("main"));
        auto* bar = new QMenuBar(&window);
        window.setMenuBar(bar);
        file = bar->addMenu(QStringLiteral("&File"));
        file->addAction(QStringLiteral("New Connection…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        file->addSeparator();
        // Three items with one title: the first two share Ctrl+W and must become one entry, the
        // third has other keys and must stay.
        file->addAction(QStringLiteral("Close"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        file->addAction(QStringLiteral("Close"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        file->addAction(QStringLiteral("Close"))->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
        // An item without a shortcut has nothing to list and must be left out.
        file->addAction(QStringLiteral("No Keys"));
        QAction* hidden = file->addAction(QStringLiteral("Hidden Item"));
        hidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
        hidden->setVisible(false);
        // Hidden through its menu action, while the item below it is itself visible. The walk has
        // to stop at the hidden menu; a check of the item alone would list "Below".
        QMenu* hiddenMenu = file->addMenu(QStringLiteral("Hidden Menu"));
        hiddenMenu->addAction(QStringLiteral("Below"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
        hiddenMenu->menuAction()->setVisible(false);
        QMenu* view = bar->addMenu(QStringLiteral("View"));
        QMenu* syntax = view->addMenu(QStringLiteral("Syntax"));
        syntax->addAction(QStringLiteral("Markdown"))->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
        QMenu* deeper = syntax->addMenu(QStringLiteral("More"));
        deeper->addAction(QStringLiteral("Rust"))->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U));
        // The one item in Help has no shortcut, so the whole menu must give no group instead of an
        // empty one.
        bar->addMenu(QStringLiteral("Help"))->addAction(QStringLiteral("About Orvel"));
        window.resize(400, 300);
        window.show();
    }
};

TEST_F(SettingsPanesTest, TheMenuReferenceListsEveryVisibleShortcutOnce) {
    TestMenuBar menus;
    auto* pane = open<ShortcutsPane>(SettingsPane::shortcuts);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsWindow::settingsWindow()));
    const QList<Group>& groups = pane->menuShortcuts();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].menu, "File");
    // Menu order is kept, the "&" of "&File" is gone from the group's name, and an equal title
    // with equal keys appears once.
    const QList<Item> file = {{"New Connection…", "Ctrl+N"}, {"Close", "Ctrl+W"}, {"Close", "Ctrl+Shift+W"}};
    EXPECT_EQ(groups[0].items, file);
    EXPECT_EQ(groups[1].menu, "View");
    // Submenus make no groups of their own. Their titles are put before the item's, so Rust in
    // More in Syntax is listed under View with its path.
    const QList<Item> view = {{"Syntax \u203A Markdown", "Ctrl+Alt+M"},
                              {"Syntax \u203A More \u203A Rust", "Ctrl+Alt+U"}};
    EXPECT_EQ(groups[1].items, view);

    // What the person sees: a section per group, the first under the reference's heading.
    ASSERT_EQ(pane->referenceSections().size(), 2);
    EXPECT_EQ(pane->referenceSections()[0]->title(), "File");
    EXPECT_EQ(pane->referenceSections()[1]->title(), "View");
    ASSERT_TRUE(pane->referenceHeading());
    EXPECT_EQ(pane->referenceHeading()->text(), "Menu Commands");
    EXPECT_EQ(pane->referenceDescription()->text(),
              "Every shortcut in the menu bar, for reference. These follow the menus and are not changed here.");
    QStringList shown;
    // findChildren searches the whole subtree, so the labels are found however the section nests
    // its rows.
    for (QLabel* label : pane->referenceSections()[1]->findChildren<QLabel*>()) shown.append(label->text());
    EXPECT_TRUE(shown.contains("Syntax \u203A Markdown")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("Ctrl+Alt+M"));

    // Not followed live; read again when the pane is shown again.
    menus.file->addAction(QStringLiteral("Later"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Still three, as the open pane keeps the list it has read. Hiding and showing it reads the
    // menus again and gives four.
    EXPECT_EQ(pane->menuShortcuts()[0].items.size(), 3);
    pane->hide();
    pane->show();
    EXPECT_EQ(pane->menuShortcuts()[0].items.size(), 4);
    EXPECT_EQ(pane->menuShortcuts()[0].items.last(), (Item{"Later", "Ctrl+L"}));
    // Still two sections after the second reading: the old ones are replaced, not added to.
    EXPECT_EQ(pane->referenceSections().size(), 2);
}

TEST_F(SettingsPanesTest, NoMenuBarNoReference) {
    // Without a menu bar the list is empty, a sequence without keys gives an empty text, and of a
    // sequence of two strokes the first alone is shown.
    EXPECT_TRUE(MenuShortcutReference::groups(nullptr).isEmpty());
    EXPECT_EQ(MenuShortcutReference::keyText(QKeySequence()), QString());
    EXPECT_EQ(MenuShortcutReference::keyText(QKeySequence(QStringLiteral("Ctrl+K, Ctrl+D"))), "Ctrl+K");
}

TEST_F(SettingsPanesTest, ResetAllEmptiesTheCustomisations) {
    TestMenuBar menus;
    ShortcutStore& store = ShortcutStore::shared();
    // The store is shared by the process, so customisations left by another test are dropped
    // before the pane reads them.
    store.resetAll();
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    const QString key = QString::fromLatin1(ShortcutStore::storageKey);
    auto* pane = open<ShortcutsPane>(SettingsPane::shortcuts);
    ASSERT_TRUE(pane);
    ASSERT_EQ(pane->recorders().size(), 7);
    // The recorders stand in the order of allCases(), which is what allows the fixed positions 0
    // and 2 below and the list of defaults at the end.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pane->recorders()[i]->action(), ShortcutActions::allCases()[i]);

    // With nothing customised, a reset must not leave an empty record behind: the key stays
    // absent.
    pane->resetAllButton()->click();
    EXPECT_FALSE(suite.data(key).has_value());

    // A recording through the pane's own recorder, then Reset All.
    ASSERT_TRUE(makeKey(SettingsWindow::settingsWindow()));
    // Position 2 is checked against insertRow, so a changed order of actions fails here and not in
    // a confusing way further down.
    ShortcutRecorderView* insert = pane->recorders()[2];
    ASSERT_EQ(insert->action(), ShortcutAction::insertRow);
    insert->keyButton()->click();
    ASSERT_TRUE(insert->isRecording());
    // The stroke goes to whatever has the focus, as a real one would. The recorder itself is the
    // fallback for when no widget has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : insert, Qt::Key_J,
                    Qt::ControlModifier | Qt::AltModifier);
    // An accepted combination ends the recording by itself; a refused one, below, doesn't.
    ASSERT_FALSE(insert->isRecording());
    EXPECT_EQ(insert->keyButton()->text(), "Ctrl+Alt+J");
    ASSERT_TRUE(suite.data(key).has_value());
    // Removing is a customisation of its own: the button shows "None" and not the default, so the
    // reset has two different changes to undo.
    pane->recorders()[0]->removeButton()->click();
    EXPECT_EQ(pane->recorders()[0]->keyButton()->text(), "None");

    // A combination a menu item has is refused by the pane's recorder.
    int beeps = 0;
    // The beep is replaced by a counter. The lambda refers to a local variable, so the hook has to
    // be cleared before the test returns.
    ShortcutRecorderViewTesting::setBeep([&] { ++beeps; });
    // Ctrl+N belongs to New Connection… in the test's own menu bar, so the conflict is found in
    // the menus and not among the commands.
    insert->keyButton()->click();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : insert, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(insert->conflict(), QStringLiteral("Already used by the menu item \u201CNew Connection…\u201D"));
    // A refusal leaves the recorder recording, so it is stopped by hand before the next click
    // starts a new recording.
    insert->stopRecording();
    // And one another command has.
    insert->keyButton()->click();
    // Ctrl+R is the default of the command at position 1. No item of the test's menu bar has it,
    // so this conflict comes from the commands.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : insert, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(insert->conflict(), QStringLiteral("Already used by Refresh Data"));
    EXPECT_TRUE(insert->isRecording());
    insert->stopRecording();
    ShortcutRecorderViewTesting::setBeep({});

    pane->resetAllButton()->click();
    // Reset All removes the stored record altogether instead of writing the defaults into it.
    EXPECT_FALSE(suite.data(key).has_value());
    EXPECT_TRUE(store.custom().isEmpty());
    // In recorder order. Position 0 has to come back from "None" to Ctrl+Return and position 2
    // from Ctrl+Alt+J to Ctrl+Alt+N.
    const QStringList defaults = {"Ctrl+Return",   "Ctrl+R",         "Ctrl+Alt+N", "Ctrl+Alt+A",
                                  "Ctrl+Alt+Left", "Ctrl+Alt+Right", "Ctrl+Alt+M"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pane->recorders()[i]->keyButton()->text(), defaults[i]) << i;
}

// ---- Automation ----

TEST_F(SettingsPanesTest, ShowAutomationLogLeavesTheTabAndRaisesTheMainWindow) {
    auto* pane = open<AutomationPane>(SettingsPane::automation);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->note()->text(), "Every command automation runs is recorded in the Automation Log.");
    EXPECT_EQ(pane->showLogButton()->text(), "Show Automation Log");
    // The automation endpoints' own settings view, above the bar.
    ASSERT_TRUE(qobject_cast<ServerPane*>(pane->settingsView()));
    // Off because the window state doesn't yet say that a main window is open. Setting that below
    // turns the button on while the pane is up, without selecting it again.
    EXPECT_FALSE(pane->showLogButton()->isEnabled());

    QMainWindow main;
    main.setObjectName(QStringLiteral("mainWindow"));
    ASSERT_TRUE(makeKey(&main));
    ui.setIsMainWindowOpen(true);
    EXPECT_TRUE(pane->showLogButton()->isEnabled());

    Connection* db = library.connection(QStringLiteral("db"));
    // One open and active connection as the starting point: the click must clear the active one
    // and leave the list of open ones alone.
    ui.setOpenConnections({db});
    ui.setActiveConnectionID(db->id());
    // The settings window is made the key window first; otherwise main would be active already and
    // the wait after the click would prove nothing.
    ASSERT_TRUE(makeKey(SettingsWindow::settingsWindow()));
    QTest::mouseClick(pane->showLogButton(), Qt::LeftButton);
    EXPECT_EQ(ui.openConnections(), QList<Connection*>{db});
    EXPECT_FALSE(ui.activeConnectionID().has_value());
    EXPECT_EQ(ui.selection(), SidebarItem::automationLog());
    // The session is stored as part of the click: the same open connection, with no active one.
    ASSERT_TRUE(uistatetest::storedSession().has_value());
    EXPECT_FALSE(uistatetest::storedSession()->activeConnectionID.has_value());
    EXPECT_EQ(uistatetest::storedSession()->openConnectionIDs, QList<QUuid>{db->id()});
    // The window system activates windows in its own time, so this waits up to ten seconds instead
    // of checking once.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main, 10000));
    // The settings window stays open behind it.
    EXPECT_TRUE(SettingsWindow::settingsWindow()->isVisible());

    // Again: nothing changes, but the session is saved and the window raised.
    QSignalSpy selection(&ui, &UIState::selectionChanged);
    QSignalSpy active(&ui, &UIState::activeConnectionIDChanged);
    // The session from the first click is dropped, so one found after the second click must have
    // been saved by it, even though no signal reports a change.
    uistatetest::forgetStoredSession();
    ASSERT_TRUE(makeKey(SettingsWindow::settingsWindow()));
    QTest::mouseClick(pane->showLogButton(), Qt::LeftButton);
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(active.count(), 0);
    EXPECT_TRUE(uistatetest::storedSession().has_value());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main, 10000));

    ui.setIsMainWindowOpen(false);
    EXPECT_FALSE(pane->showLogButton()->isEnabled());
}

TEST_F(SettingsPanesTest, WithoutTheWindowStateTheButtonStaysOff) {
    // Cleared before the pane is opened, so the pane starts without a window state.
    UIAutomationCenter::shared().setUI(nullptr);
    auto* pane = open<AutomationPane>(SettingsPane::automation);
    ASSERT_TRUE(pane);
    EXPECT_FALSE(pane->showLogButton()->isEnabled());
    // Called directly, as the button is off. Without a state it must do nothing; the fixture's ui,
    // no longer registered, must keep its selection.
    pane->showAutomationLog();
    EXPECT_FALSE(ui.selection() == SidebarItem::automationLog());
    // The state going away while the pane is up turns the button off.
    auto state = std::make_unique<UIState>();
    UIAutomationCenter::shared().setUI(state.get());
    // Leaving the pane and opening it again makes a new one, which finds the state registered just
    // before.
    view()->select(SettingsPane::logging);
    pane = open<AutomationPane>(SettingsPane::automation);
    state->setIsMainWindowOpen(true);
    EXPECT_TRUE(pane->showLogButton()->isEnabled());
    // Destroys the state while the pane still shows it and the centre was last given its address.
    // Neither may touch it afterwards.
    state.reset();
    // Lets events that are still queued be handled before the button is looked at.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane->showLogButton()->isEnabled());
    // Has no expectation of its own: it passes by returning without reaching for the destroyed
    // state.
    pane->showAutomationLog();
}

// ---- Security ----

TEST_F(SettingsPanesTest, SectionsFollowWhatIsPinned) {
    auto* pane = open<TrustedHostsPane>(SettingsPane::security);
    ASSERT_TRUE(pane);
    // isVisibleTo(pane) asks whether the section would show if the pane did, so the answer doesn't
    // depend on the window being on screen.
    EXPECT_TRUE(pane->secretsSection()->isVisibleTo(pane));
    EXPECT_TRUE(pane->emptyState()->isVisibleTo(pane));
    EXPECT_FALSE(pane->hostsSection()->isVisibleTo(pane));
    EXPECT_FALSE(pane->bastionSection()->isVisibleTo(pane));
    EXPECT_TRUE(pane->entraSection()->isVisibleTo(pane));
    QStringList texts;
    for (QLabel* l : pane->emptyState()->findChildren<QLabel*>()) texts.append(l->text());
    EXPECT_TRUE(texts.contains("No Trusted Hosts"));

    // The secrets switch shows its stored value and says that nothing syncs here.
    EXPECT_TRUE(pane->secretsSection()->toggle()->isChecked());
    EXPECT_FALSE(pane->secretsSection()->toggle()->isEnabled());
    EXPECT_EQ(
        pane->secretsSection()->footer()->text(),
        "Syncing secrets between computers is not available on this system; they stay in this computer's keyring.");

    // A tunnel pin alone: the bastion section, no empty state, no hosts. The list follows the store.
    tunnel(QStringLiteral("Jump"), QStringLiteral("jump.example"), 2222, QStringLiteral("ops"), hex64);
    // The pane is already open and isn't selected again, so the new row must come from the save
    // itself.
    save();
    EXPECT_FALSE(pane->emptyState()->isVisibleTo(pane));
    EXPECT_FALSE(pane->hostsSection()->isVisibleTo(pane));
    EXPECT_TRUE(pane->bastionSection()->isVisibleTo(pane));
    ASSERT_EQ(pane->bastionRows().size(), 1);
    EXPECT_EQ(pane->bastionRows()[0].title->text(), "Jump");
    // The line is user, host and port, then the first 16 digits of the pin and three dots. Port
    // 2222 is written out; the row test has a tunnel on 22, where the port is left off.
    EXPECT_EQ(pane->bastionRows()[0].line->text(), "ops@jump.example:2222 - 9f86d081884c7d65...");

    // A stored false shows off in a new pane.
    OrvelPreferences::shared().defaults().setBool(QString::fromLatin1(KeychainStore::syncPreferenceKey), false);
    view()->select(SettingsPane::logging);
    pane = open<TrustedHostsPane>(SettingsPane::security);
    EXPECT_FALSE(pane->secretsSection()->toggle()->isChecked());
    // The preferences are shared by the process. Without the key the switch reads as on, which is
    // what the start of this test relies on.
    OrvelPreferences::shared().defaults().remove(QString::fromLatin1(KeychainStore::syncPreferenceKey));
}

// A very long connection name is cut in its middle, whole in its tooltip, and never widens the
// Security pane beyond the window.
TEST_F(SettingsPanesTest, ALongNameIsElidedNotWidened) {
    // 5 + 600 + 4 = 609 characters, far more than fit in the window at a readable size.
    const QString name = QStringLiteral("long-") + QString(600, u'n') + QStringLiteral("-end");
    connection(name, ConnectionKind::sftp, pinned(hex64));
    save();
    auto* pane = open<TrustedHostsPane>(SettingsPane::security);
    ASSERT_TRUE(pane);
    ASSERT_EQ(pane->hostRows().size(), 1);
    TrustedHostRow* row = pane->hostRows()[0];
    EXPECT_EQ(row->nameLabel()->fullText(), name);
    // The minimum width is what would push the window wider. A label that asked for room for all
    // of its text would go past both limits.
    EXPECT_LT(row->minimumSizeHint().width(), 600);
    EXPECT_LT(pane->minimumSizeHint().width(), 900);
    // text() is the shortened form with the ellipsis, while fullText() and the tooltip keep the
    // whole name.
    EXPECT_NE(row->nameLabel()->text(), name);
    EXPECT_TRUE(row->nameLabel()->text().contains(QChar(0x2026)));
    EXPECT_EQ(row->nameLabel()->toolTip(), name);
}

TEST_F(SettingsPanesTest, RowsShowTheirPinsAsPlainText) {
    // "b sftp" is added before "a postgres" and "<b>x</b>" after both, so the expected order below
    // shows that rows are sorted by name and not by insertion.
    connection(QStringLiteral("b sftp"), ConnectionKind::sftp, pinned(hex64));
    connection(QStringLiteral("a postgres"), ConnectionKind::postgres, pinned(hex64));
    // An empty pin counts as none, like the missing pin of the next connection: neither gets a
    // row.
    connection(QStringLiteral("c empty pin"), ConnectionKind::postgres, pinned(QString()));
    connection(QStringLiteral("d no pin"), ConnectionKind::postgres, ConnectionFields{});
    Connection* broken = connection(QStringLiteral("e broken"), ConnectionKind::postgres, pinned(hex64));
    // Replaces good fields with JSON cut off after the key. Fields that can't be read hold no pin,
    // so this connection gets no row and the others are still listed.
    broken->setFieldsJSON(QStringLiteral("{\"pinnedCertSHA256\": "));
    connection(QStringLiteral("<b>x</b>"), ConnectionKind::ssh, pinned(QStringLiteral("not a fingerprint")));
    // Has no host at all, so its row shows the bucket in the host's place.
    ConnectionFields bucketOnly;
    bucketOnly.bucket = QStringLiteral("backups");
    bucketOnly.pinnedCertSHA256 = QStringLiteral("abcd1234");
    connection(QStringLiteral("f bucket"), ConnectionKind::postgres, bucketOnly);
    // Here the host is set but empty, which is not the same as missing: the row shows the empty
    // host and doesn't move on to the endpoint.
    ConnectionFields emptyHost = pinned(QStringLiteral("abcd"), QString());
    emptyHost.endpoint = QStringLiteral("https://s3.example");
    connection(QStringLiteral("g empty host"), ConnectionKind::postgres, emptyHost);
    // Without a name the row's title is made of user and host. The pin has just ten digits and is
    // shown whole, still followed by the three dots.
    tunnel(QString(), QStringLiteral("host"), 22, QStringLiteral("u"), QStringLiteral("0123456789"));
    tunnel(QStringLiteral("unpinned"), QStringLiteral("other"), 22, QString(), QString());
    save();

    auto* pane = open<TrustedHostsPane>(SettingsPane::security);
    ASSERT_TRUE(pane);
    EXPECT_EQ(rowNames(*pane), (QStringList{"<b>x</b>", "a postgres", "b sftp", "f bucket", "g empty host"}));
    const auto row = [&](const QString& name) -> TrustedHostRow* {
        for (TrustedHostRow* r : pane->hostRows())
            if (r->nameLabel()->fullText() == name) return r;
        return nullptr;
    };
    const QString sftp = row("b sftp")->fingerprintLabel()->text();
    EXPECT_TRUE(sftp.startsWith("SHA256:"));
    // 7 characters for "SHA256:" and 43 for 32 bytes in base64, which would be 44 with the closing
    // "=".
    EXPECT_EQ(sftp.size(), 7 + 43);
    EXPECT_FALSE(sftp.contains('='));
    EXPECT_EQ(sftp, KnownHosts::displayFingerprint(hex64));
    EXPECT_EQ(row("b sftp")->detailLabel()->text(), "db.example \u00B7 SSH host key");
    const QStringList groups = row("a postgres")->fingerprintLabel()->text().split(' ');
    // 64 digits in groups of four make 16 groups, in upper case.
    EXPECT_EQ(groups.size(), 16);
    for (const QString& g : groups) EXPECT_TRUE(g.size() == 4 && g == g.toUpper()) << g.toStdString();
    EXPECT_EQ(row("a postgres")->detailLabel()->text(), "db.example \u00B7 TLS certificate");
    // An SSH pin that is no fingerprint falls back to the grouped form.
    EXPECT_EQ(row("<b>x</b>")->fingerprintLabel()->text(), "NOT  A FI NGER PRIN T");
    // The name is markup on purpose: a label left to detect the format itself would show a bold x
    // instead of the characters.
    EXPECT_EQ(row("<b>x</b>")->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row("f bucket")->detailLabel()->text(), "backups \u00B7 TLS certificate");
    EXPECT_EQ(row("g empty host")->detailLabel()->text(), " \u00B7 TLS certificate");
    for (TrustedHostRow* r : pane->hostRows()) {
        EXPECT_EQ(r->detailLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(r->fingerprintLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(r->forgetButton()->toolTip(), "Forget this trusted host");
    }

    ASSERT_EQ(pane->bastionRows().size(), 1);
    EXPECT_EQ(pane->bastionRows()[0].title->text(), "u@host");
    EXPECT_EQ(pane->bastionRows()[0].line->text(), "u@host - 0123456789...");

    // The question names the host field, else the name; never the bucket of the row.
    pane->confirmForgetHost(row("f bucket")->connection());
    ASSERT_TRUE(pane->confirmation());
    EXPECT_EQ(pane->confirmation()->text(), "Forget this trusted host?");
    EXPECT_EQ(pane->confirmation()->informativeText(),
              "Orvel will ask you to verify f bucket again the next time you connect.");
    pane->confirmation()->reject();
    QTest::mouseClick(row("<b>x</b>")->forgetButton(), Qt::LeftButton);
    ASSERT_TRUE(pane->confirmation());
    // The same question through the row's button. This connection has a host, so db.example is
    // named and not the connection.
    EXPECT_EQ(pane->confirmation()->informativeText(),
              "Orvel will ask you to verify db.example again the next time you connect.");
    // The object name Qt itself gives the label of the informative text. A message box has no
    // public access to it, so its format has to be read from the child.
    auto* informative = pane->confirmation()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    pane->confirmation()->reject();
    // Both questions were rejected, so all five rows are still there.
    EXPECT_EQ(pane->hostRows().size(), 5);
}

TEST_F(SettingsPanesTest, ForgettingRemovesOnlyThePin) {
    QTemporaryDir folder;
    const QString knownHosts = folder.filePath(QStringLiteral("known_hosts"));
    const QByteArray line =
        "db.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    {
        QFile f(knownHosts);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(line);
    }
    // Points KnownHosts at the test's file for the whole process, so it is lifted again at the end
    // of the test.
    KnownHosts::setPathOverride(knownHosts);
    ConnectionFields fields = pinned(hex64);
    // A port other than SSH's usual 22, so that fields rebuilt from defaults would be noticed
    // after the forget.
    fields.port = 2222;
    Connection* target = connection(QStringLiteral("target"), ConnectionKind::sftp, fields);
    Connection* other =
        connection(QStringLiteral("other"), ConnectionKind::postgres, pinned(hex64, QStringLiteral("other.example")));
    SSHTunnel* jump = tunnel(QStringLiteral("Jump"), QStringLiteral("jump.example"), 22, QString(), hex64);
    save();
    ui.setOpenConnections({target});

    auto* pane = open<TrustedHostsPane>(SettingsPane::security);
    ASSERT_TRUE(pane);
    ASSERT_EQ(pane->hostRows().size(), 2);
    pane->confirmForgetHost(target);
    ASSERT_TRUE(pane->confirmation());
    QAbstractButton* forget = button(pane->confirmation(), QStringLiteral("Forget Trusted Host"));
    ASSERT_TRUE(forget);
    QTest::mouseClick(forget, Qt::LeftButton);
    EXPECT_EQ(rowNames(*pane), QStringList{"other"});
    // The pin is gone as a value and not replaced by an empty one, while host and port keep
    // theirs.
    EXPECT_FALSE(target->fields().pinnedCertSHA256.has_value());
    EXPECT_EQ(target->fields().host, QStringLiteral("db.example"));
    EXPECT_EQ(target->fields().port, 2222);
    // Forgetting saves by itself; nothing is left waiting in the context for a later save.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(jump->pinnedHostKeySHA256(), hex64);
    EXPECT_EQ(ui.openConnections(), QList<Connection*>{target});
    {
        QFile f(knownHosts);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compared byte for byte: the file also has a line for db.example, and forgetting the
        // stored pin must not touch it.
        EXPECT_EQ(f.readAll(), line);
    }
    // Read again from the file: the pin is gone there too.
    {
        // A second container on the same file reads what was written, whereas the objects of the
        // first could be right in memory alone.
        auto again = storetest::open(path);
        // The loop would pass without a single check if the connection were missing from the file,
        // so finding it is required too.
        bool seen = false;
        for (Connection* c : again->mainContext()->fetch<Connection>()) {
            if (c->id() != target->id()) continue;
            seen = true;
            EXPECT_FALSE(c->fields().pinnedCertSHA256.has_value());
        }
        EXPECT_TRUE(seen);
    }

    // The bastion key, then the last pin: the empty state comes back.
    ASSERT_EQ(pane->bastionRows().size(), 1);
    QTest::mouseClick(pane->bastionRows()[0].forget, Qt::LeftButton);
    ASSERT_TRUE(pane->confirmation());
    EXPECT_EQ(pane->confirmation()->text(), "Forget this bastion's host key?");
    EXPECT_EQ(pane->confirmation()->informativeText(),
              "Orvel will ask you to verify jump.example again the next time this tunnel is used.");
    QTest::mouseClick(button(pane->confirmation(), QStringLiteral("Forget Host Key")), Qt::LeftButton);
    EXPECT_EQ(jump->pinnedHostKeySHA256(), QString());
    EXPECT_TRUE(pane->bastionRows().isEmpty());
    EXPECT_FALSE(pane->bastionSection()->isVisibleTo(pane));
    // Forgets directly, without the question. It is the last pin of either kind, so both lists are
    // empty and the empty state returns.
    pane->forgetHost(other);
    EXPECT_TRUE(pane->hostRows().isEmpty());
    EXPECT_TRUE(pane->emptyState()->isVisibleTo(pane));
    EXPECT_FALSE(pane->alert());
    KnownHosts::setPathOverride(std::nullopt);
}

// Another process holds the store's write lock: the save fails, the pin and its row stay, and
// an alert says why.
TEST_F(SettingsPanesTest, AFailedForgetComesBackWithAnAlert) {
    Connection* target = connection(QStringLiteral("target"), ConnectionKind::postgres, pinned(hex64));
    SSHTunnel* jump = tunnel(QStringLiteral("Jump"), QStringLiteral("jump.example"), 22, QString(), hex64);
    save();
    auto* pane = open<TrustedHostsPane>(SettingsPane::security);
    ASSERT_TRUE(pane);
    {
        // Holds the write lock until the end of this block; its destructor lets it go, so the
        // forget after the block can succeed.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        // Without the lock the save would succeed and the checks below would be about something
        // else.
        ASSERT_TRUE(cli.held);
        pane->confirmForgetHost(target);
        QTest::mouseClick(button(pane->confirmation(), QStringLiteral("Forget Trusted Host")), Qt::LeftButton);
        EXPECT_EQ(rowNames(*pane), QStringList{"target"});
        // The pin is back in the object in memory, not just in the row, so pane and file still
        // agree.
        EXPECT_EQ(target->fields().pinnedCertSHA256, hex64);
        // The failed change is undone and not left pending, or the next save of anything else
        // would write it after all.
        EXPECT_FALSE(context->hasChanges());
        ASSERT_TRUE(pane->alert());
        EXPECT_EQ(pane->alert()->windowTitle(), "Couldn't Forget Trusted Host");
        EXPECT_FALSE(pane->alert()->text().isEmpty());
        // Closes the first alert, so that the one looked at next belongs to the tunnel.
        pane->alert()->accept();

        pane->forgetTunnelKey(jump);
        EXPECT_EQ(jump->pinnedHostKeySHA256(), hex64);
        EXPECT_EQ(pane->bastionRows().size(), 1);
        ASSERT_TRUE(pane->alert());
        EXPECT_EQ(pane->alert()->windowTitle(), "Couldn't Forget Host Key");
    }
    // Once the lock is gone the same forget works.
    pane->forgetHost(target);
    EXPECT_TRUE(pane->hostRows().isEmpty());
}

// The one Entra cache item in the shared keyring.
TEST_F(SettingsPanesTest, SignOutRemovesTheCacheAndSaysSoOnlyThen) {
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("cache"), EntraAuth::cacheItemID(), SecretSlot::secret,
                                    SecretScope::thisDevice));
    // A second item under another ID, in the same slot and scope, to show that signing out removes
    // the cache item and not its neighbours.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("keep"), other, SecretSlot::secret, SecretScope::thisDevice));
    auto* pane = open<TrustedHostsPane>(SettingsPane::security);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->signOutButton()->text(), "Sign Out");
    QTest::mouseClick(pane->signOutButton(), Qt::LeftButton);
    // The button changes its text when the work is done and not on the click, so the test waits up
    // to a minute for it. The keyring is read after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->signOutButton()->text() == "Signed Out"; }, 60000));
    EXPECT_FALSE(pane->signOutButton()->isEnabled());
    EXPECT_FALSE(KeychainStore::exists(EntraAuth::cacheItemID(), SecretSlot::secret));
    EXPECT_TRUE(KeychainStore::exists(other, SecretSlot::secret));
    EXPECT_FALSE(pane->alert());
    // The test's own item is taken out again, as the keyring is shared with the other tests.
    KeychainStore::deleteItem(other, SecretSlot::secret);

    // With nothing stored it signs out too; a new pane starts at "Sign Out".
    view()->select(SettingsPane::logging);
    // "Signed Out" belongs to the pane that did it and isn't stored, so the new pane offers the
    // button again. A missing cache item counts as success and raises no alert.
    pane = open<TrustedHostsPane>(SettingsPane::security);
    EXPECT_EQ(pane->signOutButton()->text(), "Sign Out");
    QTest::mouseClick(pane->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->signOutButton()->text() == "Signed Out"; }, 60000));
    EXPECT_FALSE(pane->alert());
}

}  // namespace settings_panes_test
