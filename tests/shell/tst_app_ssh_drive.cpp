// The SSH pages reached as a person reaches them, through OrvelApp::run and its own
// registration, against the sshd peer: a jump host made from the connection editor's
// "New Tunnel…" is listed on Home › SSH Tunnels, and an SSH connection opens a terminal whose
// keystrokes reach the shell. On the way, no button or menu text shows an '&' as a shortcut mark
// where it was meant to be read.

#include "../connect/SshOpen.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/ui/ConnectionEditorFooter.h"
#include "connect/ui/ConnectionEditorSheet.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/SidebarItem.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/FocusTracker.h"
#include "window/OrvelApp.h"
#include "window/SheetPresenter.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/SidebarView.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "ssh/ui/SSHTerminalView.h"
#include "ssh/ui/TerminalHost.h"
#include "ssh/ui/TerminalWidget.h"
#include "ssh/ui/TunnelEditorSheet.h"
#include "ssh/ui/TunnelRow.h"
#include "ssh/ui/TunnelsView.h"
#include "support/AppDrive.h"
#include "support/WelcomeSeen.h"
#include "support/Peers.h"
#include "support/ShownTexts.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"

#include "shell/SettingsWindowLocator.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/SettingsWindow.h"
#include "shell/ui/TrustedHostsPane.h"
#include "window/AutomationPane.h"
#include "window/menus/ShortcutsPane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_app_ssh_drive {

namespace {

constexpr int driveWait = 60000;

}  // namespace

// QVERIFY for a helper that returns a value: the failure is recorded and the helper answers none.
#define DRIVE_CHECK2(cond, text)                                                                                       \
    do {                                                                                                               \
        if (!QTest::qVerify(static_cast<bool>(cond), #cond, text, __FILE__, __LINE__)) return nullptr;                 \
    } while (false)
#define DRIVE_CHECK(cond) DRIVE_CHECK2(cond, "")

class AppSshDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        sshd_ = orveltest::peer("sshd");
        QVERIFY2(sshd_, "the sshd peer is not running");
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        orveltest::markWelcomeSeen();
        writeLibrary();
    }

    void theSshPagesAreRealInTheWindow() {
        // Every symbol the window draws on the way has its drawing.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("symbol catalogue: no drawing")));
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    void writeLibrary() {
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* login = new Credential(QStringLiteral("lab login"), CredentialType::usernamePassword,
                                     QString::fromStdString(sshd_->get("user")), QString(), 0);
        context->insert(login);
        auto* shell = new Connection(QUuid::createUuid(), QStringLiteral("lab shell"), QString(), ConnectionKind::ssh,
                                     false, QString(), nullptr, login);
        ConnectionFields f = shell->fields();
        f.host = QStringLiteral("127.0.0.1");
        f.port = sshd_->port();
        f.pinnedCertSHA256 =
            QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_->get("host_ed25519"))));
        shell->setFields(f);
        context->insert(shell);
        QVERIFY(!context->save());
        QVERIFY(KeychainStore::save(QString::fromStdString(sshd_->get("password")), login->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));
        shellID_ = shell->id();
        // A second shell on the same server, for a second terminal tab.
        auto* second = new Connection(QUuid::createUuid(), QStringLiteral("lab shell two"), QString(),
                                      ConnectionKind::ssh, false, QString(), nullptr, login);
        second->setFields(f);
        context->insert(second);
        QVERIFY(!context->save());
        secondID_ = second->id();
        store.container.reset();
    }

    // Every button, action and menu of the window and its open sheets shows its '&' as written.
    static void noLostAmpersands(ContentView* window) {
        const QStringList lost = orveltest::lostAmpersands(window);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
    }

    // The New Workspace sheet, on its first show and before any keystroke: each wrapped help line
    // has the height its text needs, and no field or button lies over it.
    void newWorkspaceSheetShowsItsHelpWhole(ContentView* window, UIState& ui) {
        ui.setIsCreatingWorkspace(true);
        WorkspaceEditorSheet* sheet = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                sheet = qobject_cast<WorkspaceEditorSheet*>(window->sheets()->currentDialog());
                return sheet && sheet->isVisible();
            },
            driveWait));
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCoreApplication::processEvents();
        int helps = 0;
        for (QLabel* help : sheet->findChildren<QLabel*>()) {
            if (!help->wordWrap() || !help->isVisible() || help->text().isEmpty()) continue;
            ++helps;
            QVERIFY2(help->height() >= help->heightForWidth(help->width()), qPrintable(help->text()));
            const QRect mine(help->mapTo(sheet, QPoint()), help->size());
            for (QWidget* other : sheet->findChildren<QWidget*>()) {
                if (!other->isVisible() || !(qobject_cast<QLineEdit*>(other) || qobject_cast<QAbstractButton*>(other)))
                    continue;
                const QRect theirs(other->mapTo(sheet, QPoint()), other->size());
                QVERIFY2(!mine.intersects(theirs),
                         qPrintable(help->text() + QStringLiteral(" under ") + other->objectName()));
            }
        }
        QVERIFY(helps >= 2);
        sheet->reject();
        QVERIFY(QTest::qWaitFor([&] { return window->sheets()->current() == SheetPresenter::Sheet::none; }, driveWait));
    }

    // A click on the sidebar row of the item.
    static void clickSidebarRow(ContentView* window, const SidebarItem& item) {
        auto* sidebar = qobject_cast<SidebarView*>(window->railView());
        QVERIFY(sidebar);
        const QModelIndex index = sidebar->model()->indexOf(item);
        QVERIFY(index.isValid());
        const QRect rect = sidebar->rowRect(index);
        QVERIFY(!rect.isEmpty());
        QTest::mouseClick(sidebar->tree()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Makes a jump host from a new connection's editor, then leaves the editor without saving it.
    void makeTunnelFromTheEditor(ContentView* window, UIState& ui) {
        ui.requestNewConnection(ConnectionKind::postgres);
        ConnectionEditorSheet* editor = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                editor = qobject_cast<ConnectionEditorSheet*>(window->sheets()->currentDialog());
                return editor && editor->isVisible();
            },
            driveWait));
        auto* create = editor->findChild<QPushButton*>(QStringLiteral("newTunnelButton"));
        QVERIFY(create && create->isVisible());
        // The sheet lays its rows out after it first shows.
        QVERIFY(QTest::qWaitFor([&] { return !create->rect().isEmpty(); }, driveWait));
        QTest::mouseClick(create, Qt::LeftButton);
        TunnelEditorSheet* sheet = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (sheet = editor->findChild<TunnelEditorSheet*>()) && sheet->isVisible(); },
                                driveWait));
        noLostAmpersands(window);
        QTest::keyClicks(sheet->nameField(), QStringLiteral("bastion"));
        QTest::keyClicks(sheet->hostField(), QStringLiteral("127.0.0.1"));
        sheet->portField()->clear();
        QTest::keyClicks(sheet->portField(), QString::number(sshd_->port()));
        QTest::keyClicks(sheet->usernameField(), QString::fromStdString(sshd_->get("user")));
        sheet->passwordField()->setText(QString::fromStdString(sshd_->get("password")));
        QVERIFY(QTest::qWaitFor([&] { return sheet->confirmButton()->isEnabled(); }, driveWait));
        QPointer<TunnelEditorSheet> watched(sheet);
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, driveWait));
        // The editor picked the new jump host.
        QVERIFY(QTest::qWaitFor([&] { return editor->form()->tunnelID().has_value(); }, driveWait));
        QCOMPARE(orveltest::shownText(editor->footer()->openButton()->text()), QStringLiteral("Add & Connect"));
        noLostAmpersands(window);
        editor->reject();
        QVERIFY(QTest::qWaitFor([&] { return window->sheets()->current() == SheetPresenter::Sheet::none; }, driveWait));
    }

    // Shortcuts lists this window's own menu bar; Security and Automation are their own panes, and
    // the automation bar shows the log in this window.
    static void settingsPanesAreTheRealOnes(QWidget* settings, UIState& ui) {
        auto* shortcutsPane = settings->findChild<ShortcutsPane*>();
        QVERIFY(shortcutsPane);
        QCOMPARE(shortcutsPane->recorders().size(), 7);
        bool listed = false;
        for (const MenuShortcutReference::Group& group : shortcutsPane->menuShortcuts())
            for (const MenuShortcutReference::Item& item : group.items)
                listed = listed || (group.menu == QStringLiteral("Edit") && item.title == QStringLiteral("Settings…"));
        QVERIFY(listed);
        auto* view = settings->findChild<SettingsView*>();
        QVERIFY(view);
        view->select(SettingsPane::security);
        QVERIFY(qobject_cast<TrustedHostsPane*>(view->currentPane()));
        view->select(SettingsPane::automation);
        auto* automation = qobject_cast<AutomationPane*>(view->currentPane());
        QVERIFY(automation);
        QVERIFY(automation->showLogButton()->isEnabled());
        const std::optional<SidebarItem> before = ui.selection();
        automation->showLogButton()->click();
        QCOMPARE(ui.selection(), std::optional<SidebarItem>(SidebarItem::automationLog()));
        ui.setSelection(before);
    }

    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        UIState& ui = *window->tabFocusState();
        ModelContext* context = window->modelContext();
        QVERIFY(context);

        noLostAmpersands(window);
        // No welcome window is built yet: its item is shown, disabled.
        const auto menuItem = [&](const QString& menu, const QString& text) -> QAction* {
            for (QAction* top : window->menuBar()->actions())
                if (top->menu() && orveltest::shownText(top->text()) == menu)
                    for (QAction* a : top->menu()->actions())
                        if (orveltest::shownText(a->text()) == text) return a;
            return nullptr;
        };
        const struct {
            const char* menu;
            const char* item;
            bool enabled;
        } items[] = {{"Edit", "Settings…", true},
                     {"Help", "Keyboard Shortcuts…", true},
                     {"Help", "Welcome to Orvel", true},
                     {"Help", "Email Support…", true},
                     {"Help", "About Orvel", true}};
        for (const auto& i : items) {
            QAction* a = menuItem(QString::fromUtf8(i.menu), QString::fromUtf8(i.item));
            QVERIFY2(a, i.item);
            QVERIFY2(a->isVisible() && a->isEnabled() == i.enabled, i.item);
        }
        // The settings window opens from both items: on General, then anew on Shortcuts.
        menuItem(QStringLiteral("Edit"), QStringLiteral("Settings…"))->trigger();
        QPointer<QWidget> settings = SettingsWindowLocator::settingsWindow();
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->windowTitle(), QStringLiteral("General"));
        menuItem(QStringLiteral("Help"), QStringLiteral("Keyboard Shortcuts…"))->trigger();
        QWidget* shortcuts = SettingsWindowLocator::settingsWindow();
        QVERIFY(shortcuts && shortcuts != settings.data());
        QCOMPARE(shortcuts->windowTitle(), QStringLiteral("Shortcuts"));
        settingsPanesAreTheRealOnes(shortcuts, ui);
        shortcuts->close();
        QVERIFY(!SettingsWindowLocator::settingsWindow());
        window->activateWindow();
        makeTunnelFromTheEditor(window, ui);
        newWorkspaceSheetShowsItsHelpWhole(window, ui);
        QCOMPARE(context->count<SSHTunnel>(), 1);

        // Home › SSH Tunnels lists it.
        clickSidebarRow(window, SidebarItem::tunnels());
        QVERIFY(QTest::qWaitFor([&] { return window->detailArea()->currentKind() == ViewRegistry::View::tunnels; },
                                driveWait));
        auto* tunnels = qobject_cast<TunnelsView*>(window->detailArea()->currentView());
        QVERIFY(tunnels);
        QVERIFY(tunnels->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return tunnels->rows().size() == 1; }, driveWait));
        QCOMPARE(tunnels->rows().first()->tunnel()->name(), QStringLiteral("bastion"));
        QCOMPARE(tunnels->subtitle(), QStringLiteral("1 tunnel"));
        noLostAmpersands(window);

        // The SSH connection opens its terminal; what is typed reaches the shell.
        Connection* shell = nullptr;
        for (Connection* c : context->fetch<Connection>())
            if (c->id() == shellID_) shell = c;
        QVERIFY(shell);
        ui.openConnection(*shell);
        QVERIFY(QTest::qWaitFor([&] { return window->detailArea()->currentKind() == ViewRegistry::View::sshTerminal; },
                                driveWait));
        auto* view = qobject_cast<SSHTerminalView*>(window->detailArea()->currentView());
        QVERIFY(view);
        QVERIFY2(QTest::qWaitFor([&] { return view->model()->phase().kind == SSHTerminalModel::PhaseKind::ready; },
                                 driveWait),
                 qPrintable(view->overlayText()));
        QCOMPARE(view->statusText(), QStringLiteral("Connected"));
        noLostAmpersands(window);
        TerminalWidget* term = view->host()->terminal();
        QVERIFY(term);
        const auto screen = [&] {
            QString all;
            for (int r = 0; r < term->rows(); ++r) all += term->screenText(r) + QLatin1Char('\n');
            return all;
        };
        QTest::keyClicks(term, QStringLiteral("echo orvel-$((6*7))"));
        QTest::keyClick(term, Qt::Key_Return);
        QVERIFY2(QTest::qWaitFor([&] { return screen().contains(QStringLiteral("\norvel-42")); }, driveWait),
                 qPrintable(screen()));
        terminalTabSizes(window, term, menuItem);
        // Another tab in front deletes this view: only the model (and its terminal) lasts.
        view = noOtherTabShowsThrough(window, ui, *shell, view->model(), screen);
        QVERIFY(view);

        // Closing the tab ends the session.
        SSHTerminalModel* model = view->model();
        QPointer<SSHTerminalModel> watched(model);
        QVERIFY(model->handle());
        ui.closeTab(shell->id());
        QVERIFY(QTest::qWaitFor([&] { return !watched; }, driveWait));
        // Other pages keep the window's usual minimum.
        QVERIFY(QTest::qWaitFor([&] { return window->minimumSize() == ContentView::minimumWindowSize; }, driveWait));
        QVERIFY(window->width() >= ContentView::minimumWindowSize.width());
        stepsDone_ = true;
    }

    // The window shrinks to an 80×24 terminal in the default font, and the View menu's font size
    // items size the open terminal.
    template <typename MenuItem>
    static void terminalTabSizes(ContentView* window, TerminalWidget* term, const MenuItem& menuItem) {
        OrvelPreferences& preferences = OrvelPreferences::shared();
        QCOMPARE(preferences.terminalFontSize(), qint64(13));
        QVERIFY2(
            QTest::qWaitFor([&] { return window->minimumWidth() < ContentView::minimumWindowSize.width(); }, driveWait),
            qPrintable(QStringLiteral("%1").arg(window->minimumWidth())));
        // At its narrowest the window holds 80 columns; the rows follow its height.
        window->resize(window->minimumWidth(), window->height());
        QVERIFY2(QTest::qWaitFor([&] { return term->columns() == 80; }, driveWait),
                 qPrintable(QStringLiteral("%1 in %2").arg(term->columns()).arg(window->width())));
        window->resize(window->width(), window->height() + (24 - term->rows()) * int(term->cellSize().height()));
        QVERIFY2(QTest::qWaitFor([&] { return term->columns() == 80 && term->rows() == 24; }, driveWait),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                .arg(term->columns())
                                .arg(term->rows())
                                .arg(window->width())
                                .arg(window->height())));

        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QAction* bigger = menuItem(QStringLiteral("View"), QStringLiteral("Increase Font Size"));
        QAction* smaller = menuItem(QStringLiteral("View"), QStringLiteral("Decrease Font Size"));
        QAction* actual = menuItem(QStringLiteral("View"), QStringLiteral("Actual Size"));
        QVERIFY(bigger && smaller && actual);
        QVERIFY(QTest::qWaitFor([&] { return bigger->isEnabled() && smaller->isEnabled() && actual->isEnabled(); },
                                driveWait));
        const qreal before = term->cellSize().width();
        bigger->trigger();
        bigger->trigger();
        QCOMPARE(preferences.terminalFontSize(), qint64(15));
        QVERIFY(QTest::qWaitFor([&] { return qFuzzyCompare(term->terminalFont().pointSizeF(), 15.0); }, driveWait));
        QVERIFY(term->cellSize().width() > before);
        smaller->trigger();
        QCOMPARE(preferences.terminalFontSize(), qint64(14));
        actual->trigger();
        QCOMPARE(preferences.terminalFontSize(), qint64(13));
        QVERIFY(QTest::qWaitFor([&] { return qFuzzyCompare(term->terminalFont().pointSizeF(), 13.0); }, driveWait));

        // With a tab in front the File menu says "Close Tab", and so does the Shortcuts list.
        QAction* close = menuItem(QStringLiteral("File"), QStringLiteral("Close Tab"));
        QVERIFY(close);
        QCOMPARE(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
        menuItem(QStringLiteral("Help"), QStringLiteral("Keyboard Shortcuts…"))->trigger();
        QPointer<QWidget> settings = SettingsWindowLocator::settingsWindow();
        QVERIFY(settings);
        settings->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(settings));
        // What any focus change in it does: the menus read the focused values again. Then the
        // pane is shown again while the settings window is key, as when the person comes back.
        FocusTracker::shared().refresh();
        auto* pane = settings->findChild<ShortcutsPane*>();
        QVERIFY(pane && pane->isVisible());
        pane->hide();
        pane->show();
        QStringList fileItems;
        for (const MenuShortcutReference::Group& group : pane->menuShortcuts())
            if (group.menu == QStringLiteral("File"))
                for (const MenuShortcutReference::Item& item : group.items) fileItems << item.title + u' ' + item.keys;
        QVERIFY2(fileItems.contains(QStringLiteral("Close Tab Ctrl+W")), qPrintable(fileItems.join(u'|')));
        QVERIFY2(!fileItems.contains(QStringLiteral("Close Window Ctrl+W")), qPrintable(fileItems.join(u'|')));
        settings->close();
        QVERIFY(QTest::qWaitFor([&] { return !SettingsWindowLocator::settingsWindow(); }, driveWait));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // A second terminal tab whose shell has ended is dimmed over its own painted background:
    // brought in front of the first tab (full of text), the window's pixels where it sits are
    // what it renders itself, and none of the first tab's show through. Each tab switch makes
    // the tab a new view, so only the models are kept across one; the first tab's view is
    // returned anew.
    template <typename Screen>
    SSHTerminalView* noOtherTabShowsThrough(ContentView* window, UIState& ui, Connection& first,
                                            SSHTerminalModel* const firstModel, const Screen& firstScreen) {
        ModelContext* context = window->modelContext();
        Connection* second = nullptr;
        for (Connection* c : context->fetch<Connection>())
            if (c->id() == secondID_) second = c;
        if (!second) return nullptr;
        const auto terminalOf = [&]() -> SSHTerminalView* {
            return window->detailArea()->currentKind() == ViewRegistry::View::sshTerminal
                       ? qobject_cast<SSHTerminalView*>(window->detailArea()->currentView())
                       : nullptr;
        };
        ui.openConnection(*second);
        SSHTerminalView* ended = nullptr;
        DRIVE_CHECK(QTest::qWaitFor(
            [&] {
                return (ended = terminalOf()) && ended->model() && ended->model() != firstModel &&
                       ended->model()->phase().kind == SSHTerminalModel::PhaseKind::ready;
            },
            driveWait));
        SSHTerminalModel* const secondModel = ended->model();
        SSHTerminalView* secondView = ended;
        SSHTerminalView* firstView = nullptr;
        QTest::keyClicks(secondView->host()->terminal(), QStringLiteral("exit"));
        QTest::keyClick(secondView->host()->terminal(), Qt::Key_Return);
        DRIVE_CHECK(QTest::qWaitFor([&] { return secondModel->phase().kind == SSHTerminalModel::PhaseKind::ended; },
                                    driveWait));

        // The first tab in front, its screen full of text.
        DRIVE_CHECK(ui.openTab(first));
        DRIVE_CHECK(QTest::qWaitFor(
            [&] { return (firstView = terminalOf()) && firstView->model() == firstModel && firstView->isVisible(); },
            driveWait));
        TerminalWidget* term = firstView->host()->terminal();
        QTest::keyClicks(term, QStringLiteral("clear; seq -f 'orvel-%04g-XXXXXXXXXXXXXXXXXXXXXXXX' 1 200"));
        QTest::keyClick(term, Qt::Key_Return);
        DRIVE_CHECK2(QTest::qWaitFor([&] { return firstScreen().contains(QStringLiteral("orvel-0200-")); }, driveWait),
                     qPrintable(firstScreen()));
        const auto surface = [&] {
            // What the window's surface holds, not a fresh rendering of its widgets.
            QCoreApplication::processEvents();
            return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        QTest::qWait(200);
        const QImage behind = surface();

        DRIVE_CHECK(ui.openTab(*second));
        DRIVE_CHECK(QTest::qWaitFor(
            [&] {
                return (secondView = terminalOf()) && secondView->model() == secondModel && secondView->isVisible();
            },
            driveWait));
        QTest::qWait(200);
        const QImage shown = surface();
        const QImage own = secondView->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area(secondView->mapTo(window, QPoint(0, 0)), secondView->size());
        DRIVE_CHECK(!shown.isNull() && !behind.isNull() && !own.isNull());
        DRIVE_CHECK(own.size() == area.size());
        DRIVE_CHECK(shown.rect().contains(area));
        // Where the first tab's pixels differ from the ended tab's own rendering, the window must
        // not hold the first tab's (a rare antialiased pixel may match by chance).
        int differing = 0, leaked = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) {
                const QRgb mine = own.pixel(x, y), there = shown.pixel(area.x() + x, area.y() + y),
                           before = behind.pixel(area.x() + x, area.y() + y);
                if (before == mine) continue;
                ++differing;
                if (there == before) ++leaked;
            }
        DRIVE_CHECK2(differing > area.width() * area.height() / 50, qPrintable(QString::number(differing)));
        DRIVE_CHECK2(leaked <= differing / 1000,
                     qPrintable(QStringLiteral("%1 of %2 pixels show the other tab").arg(leaked).arg(differing)));

        ui.closeTab(second->id());
        DRIVE_CHECK(ui.openTab(first));
        DRIVE_CHECK(
            QTest::qWaitFor([&] { return (firstView = terminalOf()) && firstView->model() == firstModel; }, driveWait));
        return firstView;
    }

    std::optional<orveltest::Peer> sshd_;
    QUuid shellID_, secondID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(shell_app_ssh_drive) { return orveltest::runQtestInHome<AppSshDriveTest>(argc, argv); }

}  // namespace tst_app_ssh_drive

#include "tst_app_ssh_drive.moc"
