// The main window's menu bar as installed at start-up: every menu's items and shortcuts in
// order, the automation items bringing a hidden window back, one About window, "Settings…"
// bringing an open settings window forward, and the Edit items reaching the focus widget.

#include "uistate_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/UIState.h"
#include "window/AboutWindow.h"
#include "window/ContentView.h"
#include "window/menus/HelpCommands.h"
#include "window/menus/MainMenu.h"
#include "telemetry/ui/WidgetSessionHost.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

namespace main_menu_test {

using namespace uistatetest;

namespace {

// Runs a real ContentView with the menu bar that MainMenu::install gives it, and drives the items
// by triggering their actions or by sending key events through Qt. The fixture builds a new
// defaults file, UIState and window for each test and afterwards clears SettingsWindowLocator,
// whose state is shared by the process. snapshot() flattens the bar to text for one comparison,
// and item() finds a single action by menu title and text. Activation, focus and hiding settle
// through the event loop, so the tests wait for them, with menuWait as the limit in milliseconds,
// before they act or assert.
constexpr int menuWait = 20000;

// "Menu › Item [shortcuts]" for every item; separators as "Menu › -", submenus by title only.
QStringList snapshot(QMenuBar* bar) {
    QStringList lines;
    for (QAction* top : bar->actions()) {
        // Each action on the bar must carry a menu, as it is dereferenced without a check.
        QMenu* menu = top->menu();
        // text() returns a copy, so stripping the mnemonic mark turns "&File" into "File" here and
        // leaves the action as it was.
        const QString title = top->text().remove(QLatin1Char('&'));
        for (QAction* a : menu->actions()) {
            // Separators are taken first and carry no visibility mark, so a hidden separator reads
            // the same as a shown one.
            if (a->isSeparator()) {
                lines << title + QStringLiteral(" › -");
                continue;
            }
            QStringList keys;
            // PortableText spells the keys the same on every platform and in every language;
            // NativeText would tie the expected list to the machine running the test.
            for (const QKeySequence& k : a->shortcuts()) keys << k.toString(QKeySequence::PortableText);
            QString line = title + QStringLiteral(" › ") + a->text();
            if (a->menu()) line += QStringLiteral(" ›");
            // All shortcuts are listed with the primary one first, as in "View › Increase Font
            // Size [Ctrl++, Ctrl+=]".
            if (!keys.isEmpty()) line += QStringLiteral(" [") + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
            // This is the action's own flag, so it can be read while the menu is closed.
            if (!a->isVisible()) line += QStringLiteral(" (hidden)");
            lines << line;
        }
    }
    return lines;
}

// Gives the first item with exactly this text, or nullptr, so callers assert the result before
// using it. Submenus are not searched: an item inside "Find" would not be found under "Edit".
QAction* item(QMenuBar* bar, const QString& menuTitle, const QString& text) {
    for (QAction* top : bar->actions()) {
        if (top->text().remove(QLatin1Char('&')) != menuTitle) continue;
        for (QAction* a : top->menu()->actions())
            if (a->text() == text) return a;
    }
    return nullptr;
}

// Members are destroyed in reverse order of declaration, and the order here depends on that: the
// window goes before the registry, state and suite it was built on.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without its directory or
        // an exposed window.
        ASSERT_TRUE(dir.isValid());
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("defaults.json")));
        // Done before the window is built, so a session left by an earlier test cannot influence
        // this one.
        forgetStoredSession();
        window = std::make_unique<ContentView>(ui, nullptr, *suite, registry);
        HelpCommands::Services help;
        // Does nothing, so a Help item that goes through this service starts no browser during the
        // run.
        help.openURL = [](const QUrl&) {};
        MainMenu::install(*window, ui, nullptr, new HelpCommands(help, window.get()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The installed callbacks capture locals of the test body by reference, and those are gone
        // by now. Both must be cleared before anything asks the locator again.
        SettingsWindowLocator::install({});
        SettingsWindowLocator::installOpener({});
        // The window goes first, so a session record written while it is torn down would be
        // cleared by the next line as well.
        window.reset();
        forgetStoredSession();
    }

    // Declared first and so removed last, after the suite whose file lies in it.
    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> suite;
    LibraryObjects library;
    // Must stay above ui, whose initializer passes it to recordingFactories.
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    UIState ui{recordingFactories(shutdowns)};
    ViewRegistry registry;
    std::unique_ptr<ContentView> window;
};

}  // namespace

TEST_F(MainMenuTest, EveryMenuHoldsItsItemsInOrderWithTheirShortcuts) {
    // The comparison covers order, texts, shortcuts and visibility, so adding, moving or renaming
    // an item means changing this list too. Hidden items are listed with their mark, not left out.
    // Whether an item is enabled does not show here.
    const QStringList expected = {"File › New Connection… [Ctrl+N]",
                                  "File › New Workspace… [Ctrl+Shift+N]",
                                  "File › Compare Files or Folders…",
                                  "File › Compare Clipboard with File…",
                                  "File › New Text Comparison",
                                  "File › -",
                                  "File › Close Window [Ctrl+W]",
                                  "File › Close Connection Tab [Ctrl+Shift+W]",
                                  "File › -",
                                  "File › Save [Ctrl+S]",
                                  "File › Save All [Ctrl+Alt+S]",
                                  "File › Save a Copy… [Ctrl+Shift+S]",
                                  "File › -",
                                  "File › Revert to Saved",
                                  "File › Reload from Disk [Ctrl+Shift+R]",
                                  "File › -",
                                  "File › Quit Orvel [Ctrl+Q]",
                                  "Edit › Undo [Ctrl+Z]",
                                  "Edit › Redo [Ctrl+Y]",
                                  "Edit › -",
                                  "Edit › Cut [Ctrl+X]",
                                  "Edit › Copy [Ctrl+C]",
                                  "Edit › Paste [Ctrl+V]",
                                  "Edit › Select All [Ctrl+A]",
                                  "Edit › -",
                                  "Edit › Find ›",
                                  "Edit › Go to Line… [Ctrl+L]",
                                  "Edit › -",
                                  "Edit › Shift Right [Ctrl+]]",
                                  "Edit › Shift Left [Ctrl+[]",
                                  "Edit › -",
                                  "Edit › Settings… [Ctrl+,]",
                                  "View › Hide Sidebar [Ctrl+Alt+B]",
                                  "View › -",
                                  "View › Automation Log [Ctrl+Alt+L]",
                                  "View › Automation Requests [Ctrl+Alt+R]",
                                  "View › Show Hidden Files [Ctrl+Shift+.]",
                                  "View › -",
                                  "View › Show Line Numbers [Ctrl+Shift+L]",
                                  "View › Wrap Lines [Ctrl+Alt+W]",
                                  "View › Show Invisible Characters",
                                  "View › Highlight Current Line",
                                  "View › -",
                                  "View › Syntax ›",
                                  "View › -",
                                  "View › Increase Font Size [Ctrl++, Ctrl+=]",
                                  "View › Decrease Font Size [Ctrl+-]",
                                  "View › Actual Size [Ctrl+0]",
                                  "Window › Activity [Ctrl+Alt+Y]",
                                  "Help › Orvel Help [F1, Ctrl+?] (hidden)",
                                  "Help › Keyboard Shortcuts…",
                                  "Help › Welcome to Orvel",
                                  "Help › -",
                                  "Help › Release Notes (hidden)",
                                  "Help › Email Support…",
                                  "Help › Report an Issue…",
                                  "Help › Request a Feature…",
                                  "Help › -",
                                  "Help › Privacy Policy (hidden)",
                                  "Help › -",
                                  "Help › Check for Updates…",
                                  "Help › About Orvel"};
    // The streamed snapshot is taken only on failure and prints the actual bar one item per line,
    // ready to compare with the list above.
    EXPECT_EQ(snapshot(window->menuBar()), expected)
        << snapshot(window->menuBar()).join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainMenuTest, AutomationRequestsBringsAHiddenWindowBackOnHomeWithThatSelection) {
    Connection* c = library.openable(QStringLiteral("orders"));
    ui.openConnection(*c);
    // Makes sure there is a front connection to leave; otherwise the later check that none is
    // active would prove nothing.
    ASSERT_EQ(ui.activeConnectionID(), std::optional(c->id()));
    window->hide();
    // Waits until UIState has noticed the hidden window, so that isMainWindowOpen() turning true
    // again can only come from the action.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.isMainWindowOpen(); }, menuWait));
    QAction* requests = item(window->menuBar(), QStringLiteral("View"), QStringLiteral("Automation Requests"));
    ASSERT_TRUE(requests);
    // trigger() runs the action without its menu being open, which is what makes it usable while
    // the window is hidden.
    requests->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && ui.isMainWindowOpen(); }, menuWait));
    EXPECT_FALSE(ui.activeConnectionID());
    EXPECT_EQ(ui.selection(), std::optional(SidebarItem::automationRequests()));
    // The stored record has to follow the state: one must exist, and it must no longer name the
    // connection opened above.
    const auto stored = storedSession();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->activeConnectionID);
}

TEST_F(MainMenuTest, AboutTwiceShowsOneWindowAgainAfterItWasClosed) {
    QAction* about = item(window->menuBar(), QStringLiteral("Help"), QStringLiteral("About Orvel"));
    ASSERT_TRUE(about);
    // topLevelWidgets() includes hidden windows, so a second About window would be counted even if
    // it never appeared.
    const auto aboutWindows = [] {
        QList<AboutWindow*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<AboutWindow*>(w)) found << a;
        return found;
    };
    about->trigger();
    AboutWindow* first = sharedAboutWindowController().window();
    ASSERT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    about->trigger();
    EXPECT_EQ(aboutWindows(), QList<AboutWindow*>{first});
    EXPECT_EQ(first->windowTitle(), QStringLiteral("About Orvel"));
    EXPECT_TRUE(first->versionLabel()->text().startsWith(QStringLiteral("Version ")));
    // The same pointer is used after this call, so closing must only hide the window and not
    // delete it.
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->isVisible(); }, menuWait));
    about->trigger();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(aboutWindows(), QList<AboutWindow*>{first});
}

// Until something can open the settings window, "Settings…", its shortcut and the Help item that
// opens a settings pane are offered disabled; they follow the opener as it comes and goes.
TEST_F(MainMenuTest, SettingsItemsAreOfferedOnlyWhileSettingsCanOpen) {
    QAction* settings = item(window->menuBar(), QStringLiteral("Edit"), QStringLiteral("Settings…"));
    QAction* shortcuts = item(window->menuBar(), QStringLiteral("Help"), QStringLiteral("Keyboard Shortcuts…"));
    ASSERT_TRUE(settings && shortcuts);
    // SetUp installs no opener and TearDown clears those of earlier tests, so both items start out
    // disabled.
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_FALSE(shortcuts->isEnabled());

    int opened = 0;
    SettingsWindowLocator::installOpener([&] { ++opened; });
    // Checked without a wait: the items must change within the installOpener call itself.
    EXPECT_TRUE(settings->isEnabled());
    EXPECT_TRUE(shortcuts->isEnabled());
    // Qt matches a menu shortcut only when its window is active, so the key click has to come
    // after activation.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, 1);

    // An empty opener counts as none, which disables both items again.
    SettingsWindowLocator::installOpener({});
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_FALSE(shortcuts->isEnabled());
}

TEST_F(MainMenuTest, SettingsBringsAnOpenSettingsWindowForwardElseOpensOne) {
    int opened = 0;
    // Needed even for the part where a window is already open, since the item is disabled without
    // an opener. The counter is never reset: it reaches 1 on the first key press and must still be
    // 1 after the second.
    SettingsWindowLocator::installOpener([&] { ++opened; });
    QAction* settings = item(window->menuBar(), QStringLiteral("Edit"), QStringLiteral("Settings…"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

    // None open: a new one.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, 1);

    // One open behind the main window comes forward; no second one is made.
    QWidget open;
    open.setWindowTitle(QStringLiteral("Settings"));
    SettingsWindowLocator::install([&] { return &open; });
    open.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&open));
    // Minimized on purpose: bringing it forward then takes both restoring and activating, and the
    // two checks after the key click cover one each.
    open.showMinimized();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&open));
    EXPECT_FALSE(open.isMinimized());
    EXPECT_EQ(opened, 1);

    // The session monitor's host finds it through the same locator, as start-up wires it.
    struct LocatingHost : WidgetSessionHost {
        // Asks the locator on each call and keeps no pointer, so the host's answer changes as soon
        // as the locator is cleared.
        QWidget* settingsWindow() const override { return SettingsWindowLocator::settingsWindow(); }
    } host;
    host.setMainWindow(window.get());
    EXPECT_EQ(host.frontWindow(), SessionMonitorHost::FrontWindow::settings);
    // The same window is still in front, but nothing identifies it as the settings window now, so
    // the host reports it as other.
    SettingsWindowLocator::install({});
    EXPECT_EQ(host.frontWindow(), SessionMonitorHost::FrontWindow::other);
}

// Takes the keys it is sent, as a grid or a terminal would.
class KeyTaker : public QWidget {
public:
    using QWidget::QWidget;
    QList<QKeyCombination> keys;

protected:
    // QTest sends a press of Control itself before the modified key, and that one is dropped so
    // that each click leaves one entry. The base class is not called, because QWidget's handler
    // would ignore the event and let it travel on to the parent.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Control) keys << event->keyCombination();
    }
};

TEST_F(MainMenuTest, EditKeysStayWithTheFocusWidget) {
    // Placed inside the main window, where the menu bar's shortcuts compete for the same keys. The
    // parent owns it and deletes it with the window.
    auto* taker = new KeyTaker(window->centralWidget());
    taker->setFocusPolicy(Qt::StrongFocus);
    taker->show();
    // A widget gets keyboard focus only in the active window, so activation comes before
    // setFocus().
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    taker->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == taker; }, menuWait));
    for (const Qt::Key key : {Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V, Qt::Key_A})
        QTest::keyClick(taker, key, Qt::ControlModifier);
    // A shortcut taken by the menu would never arrive as a key press, so a missing entry means the
    // Edit menu took that key.
    EXPECT_EQ(taker->keys, (QList<QKeyCombination>{Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::Key_X, Qt::CTRL | Qt::Key_C,
                                                   Qt::CTRL | Qt::Key_V, Qt::CTRL | Qt::Key_A}));
}

TEST_F(MainMenuTest, EditItemsActOnTheFocusWidget) {
    // A window of its own, not a child of the main window: the Edit items must follow the
    // application's focus widget wherever it is.
    QLineEdit field;
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    field.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &field; }, menuWait));
    // Typed rather than set, because setText() clears a line edit's undo history and Undo would
    // have nothing to take back.
    QTest::keyClicks(&field, QStringLiteral("select me"));
    QAction* selectAll = item(window->menuBar(), QStringLiteral("Edit"), QStringLiteral("Select All"));
    QAction* undo = item(window->menuBar(), QStringLiteral("Edit"), QStringLiteral("Undo"));
    ASSERT_TRUE(selectAll && undo);
    selectAll->trigger();
    EXPECT_EQ(field.selectedText(), QStringLiteral("select me"));
    undo->trigger();
    EXPECT_EQ(field.text(), QString());
    // A focus widget without these slots is left alone.
    QWidget plain;
    plain.setFocusPolicy(Qt::StrongFocus);
    plain.show();
    plain.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plain));
    plain.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &plain; }, menuWait));
    // No result to compare: the test passes if both calls return while the focus widget has
    // neither slot.
    undo->trigger();
    selectAll->trigger();
}

}  // namespace main_menu_test
