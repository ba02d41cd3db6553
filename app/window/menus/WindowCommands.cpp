/*
 * Wires menu items to application state: two that show a sidebar entry in the main window, one
 * that flips a stored preference, and one that starts an update check. Each command object adds
 * its actions to the menu it is given and reacts to their triggered signal. State lives elsewhere,
 * in UIState, the defaults suite or the update controller, and the actions only mirror it.
 */
#include "window/menus/WindowCommands.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "library/records/SidebarItem.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/UIState.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

void showSidebarItem(UIState& ui, const SidebarItem& item, const std::function<void()>& openMainWindow) {
    // The order matters: the session is saved with the active connection already cleared but
    // before the new selection is set, and the selection is in place before any window is opened
    // or raised.
    ui.setActiveConnectionID(std::nullopt);
    ui.persistSession();
    ui.setSelection(item);
    if (!ui.isMainWindowOpen()) {
        if (openMainWindow) openMainWindow();
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The main window is found by the start of its object name, and the first visible match is
        // used. A minimized window doesn't count as hidden, so it gets this far and is restored
        // before being raised.
        if (!window->isWindow() || window->isHidden()) continue;
        if (!window->objectName().startsWith(QLatin1String("main"))) continue;
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
        return;
    }
}

AutomationLogCommands::AutomationLogCommands(UIState& ui, QMenu* menu, QObject* parent) : QObject(parent), ui_(&ui) {
    log_ = menu->addAction(QStringLiteral("Automation Log"));
    log_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    requests_ = menu->addAction(QStringLiteral("Automation Requests"));
    requests_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    connect(log_, &QAction::triggered, this, [this] { show(SidebarItem::automationLog()); });
    connect(requests_, &QAction::triggered, this, [this] { show(SidebarItem::automationRequests()); });
}

void AutomationLogCommands::show(const SidebarItem& item) {
    // The guarded pointer turns a trigger that arrives after the UIState is gone into a no-op.
    if (ui_) showSidebarItem(*ui_, item, [this] { Q_EMIT mainWindowWanted(); });
}

FileBrowserCommands::FileBrowserCommands(QMenu* menu, DefaultsSuite& suite, QObject* parent)
    : QObject(parent), suite_(suite) {
    toggle_ = menu->addAction(QStringLiteral("Show Hidden Files"));
    toggle_->setCheckable(true);
    toggle_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period));
    connect(toggle_, &QAction::triggered, this, [this] {
        // Flips what is stored: the file browsers write the same value.
        suite_.setBool(QString::fromLatin1(showHiddenKey), !showHidden(suite_));
        PreferencesHub::instance().postDidChange();
        refresh();
    });
    // The tick is brought up to date both as the menu opens and on a preference change.
    connect(menu, &QMenu::aboutToShow, this, &FileBrowserCommands::refresh);
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this,
            &FileBrowserCommands::refresh);
    refresh();
}

bool FileBrowserCommands::showHidden(DefaultsSuite& suite) {
    const QString key = QString::fromLatin1(showHiddenKey);
    return suite.hasStoredValue(key) && suite.boolValue(key);
}

// setChecked emits toggled but not triggered, so refreshing never writes the preference back.
void FileBrowserCommands::refresh() { toggle_->setChecked(showHidden(suite_)); }

SoftwareUpdateCommands::SoftwareUpdateCommands(SoftwareUpdateController& updates, QMenu* menu, QObject* parent)
    : QObject(parent) {
    check_ = menu->addAction(QStringLiteral("Check for Updates…"));
    QPointer<SoftwareUpdateController> controller(&updates);
    connect(check_, &QAction::triggered, this, [controller] {
        if (controller) controller->checkForUpdates();
    });
    // The signal only reports later changes, so the starting state has to be read once here.
    check_->setEnabled(updates.canCheck());
    connect(&updates, &SoftwareUpdateController::canCheckChanged, check_, &QAction::setEnabled);
    if (!updates.canCheck() && dynamic_cast<NullUpdater*>(&updates.updater()))
        check_->setToolTip(NullUpdater::unavailableReason());
}

#include "moc_WindowCommands.cpp"
