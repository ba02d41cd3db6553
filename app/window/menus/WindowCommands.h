#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class DefaultsSuite;
class QAction;
class QMenu;
class SidebarItem;
class SoftwareUpdateController;
class UIState;

// Leaves any connection tab for the Home tab, saves the session, selects the item in the sidebar,
// then brings the main window forward, or opens one when none is open.
void showSidebarItem(UIState& ui, const SidebarItem& item, const std::function<void()>& openMainWindow);

// "Automation Log" (Ctrl+Alt+L) and "Automation Requests" (Ctrl+Alt+R) in the View menu, after
// the sidebar items. With no main window open they ask for one (mainWindowWanted).
class AutomationLogCommands : public QObject {
    Q_OBJECT
public:
    AutomationLogCommands(UIState& ui, QMenu* menu, QObject* parent = nullptr);

    QAction* automationLogAction() const { return log_; }
    QAction* automationRequestsAction() const { return requests_; }

Q_SIGNALS:
    void mainWindowWanted();

private:
    void show(const SidebarItem& item);

    QPointer<UIState> ui_;
    QAction* log_ = nullptr;
    QAction* requests_ = nullptr;
};

// "Show Hidden Files" (Ctrl+Shift+.), the file browsers' shared switch kept in the suite.
class FileBrowserCommands : public QObject {
    Q_OBJECT
public:
    static constexpr const char* showHiddenKey = "browser.showHiddenFiles";

    FileBrowserCommands(QMenu* menu, DefaultsSuite& suite, QObject* parent = nullptr);

    // False while nothing is stored.
    static bool showHidden(DefaultsSuite& suite);
    QAction* showHiddenFilesAction() const { return toggle_; }
    void refresh();

private:
    DefaultsSuite& suite_;
    QAction* toggle_ = nullptr;
};

// "Check for Updates…", enabled while the controller says a check can start.
class SoftwareUpdateCommands : public QObject {
    Q_OBJECT
public:
    SoftwareUpdateCommands(SoftwareUpdateController& updates, QMenu* menu, QObject* parent = nullptr);

    QAction* checkForUpdatesAction() const { return check_; }

private:
    QAction* check_ = nullptr;
};
