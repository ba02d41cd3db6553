/*
 * Appends the View, Window and Help menus to the window's menu bar. The sidebar action holds no
 * state of its own: triggering it flips the flag in the UI state, and the change signal then
 * rewrites its text. The help object is used unconditionally, so it must not be null.
 */
#include "shell/ui/MainMenu.h"

#include "shell/UIState.h"
#include "shell/ui/ContentView.h"
#include "shell/ui/HelpCommands.h"
#include "telemetry/ui/ActivityWindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace MainMenu {

void install(ContentView& window, UIState& ui, ModelContainer* container, HelpCommands* help) {
    QMenuBar* bar = window.menuBar();
    QMenu* view = bar->addMenu(QObject::tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    // Ctrl+Alt+S is Save All, so the sidebar takes B.
    QAction* sidebar = view->addAction(QString());
    sidebar->setObjectName(QStringLiteral("toggleSidebar"));
    sidebar->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+B")));
    const auto label = [sidebar, &ui] {
        sidebar->setText(ui.isSidebarVisible() ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
    };
    label();
    // The signal reports only later changes, hence the direct call before it. With the action as
    // context, the connection ends before its captured pointer dangles.
    QObject::connect(&ui, &UIState::isSidebarVisibleChanged, sidebar, label);
    QObject::connect(sidebar, &QAction::triggered, &ui, [&ui] { ui.setIsSidebarVisible(!ui.isSidebarVisible()); });

    QMenu* windows = bar->addMenu(QObject::tr("&Window"));
    windows->setObjectName(QStringLiteral("windowMenu"));
    windows->addAction(makeActivityAction(container, windows));

    QMenu* helpMenu = bar->addMenu(QObject::tr("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    help->populate(helpMenu);
}

}  // namespace MainMenu
