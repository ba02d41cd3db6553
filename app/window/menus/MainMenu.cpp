#include "window/menus/MainMenu.h"

#include "common/prefs/OrvelPreferences.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/UIState.h"
#include "window/AboutWindow.h"
#include "window/ContentView.h"
#include "window/menus/EditorCommands.h"
#include "window/FocusTracker.h"
#include "window/menus/HelpCommands.h"
#include "window/menus/WindowCommands.h"
#include "telemetry/ui/ActivityWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace MainMenu {

namespace {

// Undo, Redo, Cut, Copy, Paste and Select All go to the widget with the focus, which does
// nothing when it has no such slot.
void addFocusWidgetItems(QMenu* edit) {
    const struct {
        const char* text;
        QKeySequence::StandardKey key;
        const char* slot;
    } items[] = {
        {"Undo", QKeySequence::Undo, "undo"},
        {"Redo", QKeySequence::Redo, "redo"},
        {nullptr, QKeySequence::UnknownKey, nullptr},
        {"Cut", QKeySequence::Cut, "cut"},
        {"Copy", QKeySequence::Copy, "copy"},
        {"Paste", QKeySequence::Paste, "paste"},
        {"Select All", QKeySequence::SelectAll, "selectAll"},
    };
    for (const auto& item : items) {
        if (!item.text) {
            edit->addSeparator();
            continue;
        }
        QAction* action = edit->addAction(QString::fromLatin1(item.text));
        // The key is shown but stays with the focus widget (text fields, the results grid, a
        // terminal handle it themselves); a window-wide shortcut would take it from them.
        action->setShortcut(item.key);
        action->setShortcutContext(Qt::WidgetShortcut);
        const QByteArray slot(item.slot);
        const QByteArray signature = QByteArray(item.slot) + QByteArrayLiteral("()");
        QObject::connect(action, &QAction::triggered, action, [slot, signature] {
            QWidget* focus = QApplication::focusWidget();
            if (!focus) return;
            const QMetaObject* meta = focus->metaObject();
            if (meta->indexOfSlot(signature.constData()) >= 0) QMetaObject::invokeMethod(focus, slot.constData());
        });
    }
}

}  // namespace

void openSettingsWindow() {
    if (QWidget* open = SettingsWindowLocator::settingsWindow()) {
        if (open->isMinimized()) open->showNormal();
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    SettingsWindowLocator::openNew();
}

void showMainWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void install(ContentView& window, UIState& ui, ModelContainer* container, HelpCommands* help) {
    QMenuBar* bar = window.menuBar();
    FocusTracker& focus = FocusTracker::shared();

    // Each group of items belongs to the menu that holds its actions and goes with it: the window
    // deletes its menu bar before its panes, and the focus a pane gives up on the way would make a
    // group that outlived its menu refresh actions already freed.

    // File: the window's menu holds "Quit Orvel"; the groups go before it.
    QMenu* file = bar->actions().isEmpty() ? nullptr : bar->actions().first()->menu();
    if (file) {
        const QList<QAction*> ending = file->actions();
        for (QAction* a : ending) file->removeAction(a);
        new EditorCloseCommands(ui, focus, file, file);
        EditorFileCommands{file};
        file->addSeparator();
        file->addActions(ending);
    }

    QMenu* edit = bar->addMenu(QObject::tr("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    addFocusWidgetItems(edit);
    // The find group starts with its own separator.
    new EditorFindCommands(focus, edit, edit);
    edit->addSeparator();
    QAction* settings = edit->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("openSettings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    QObject::connect(settings, &QAction::triggered, settings, [] { openSettingsWindow(); });
    // Offered only while something can open the settings window.
    settings->setEnabled(SettingsWindowLocator::hasOpener());
    SettingsWindowLocator::onOpenerChanged(settings,
                                           [settings] { settings->setEnabled(SettingsWindowLocator::hasOpener()); });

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
    QObject::connect(&ui, &UIState::isSidebarVisibleChanged, sidebar, label);
    QObject::connect(sidebar, &QAction::triggered, &ui, [&ui] { ui.setIsSidebarVisible(!ui.isSidebarVisible()); });
    view->addSeparator();
    QPointer<QWidget> main(&window);
    auto* automation = new AutomationLogCommands(ui, view, view);
    QObject::connect(automation, &AutomationLogCommands::mainWindowWanted, automation,
                     [main] { showMainWindow(main); });
    new FileBrowserCommands(view, OrvelPreferences::shared().defaults(), view);
    view->addSeparator();
    new EditorViewCommands(focus, view, OrvelPreferences::shared(), view);

    QMenu* windows = bar->addMenu(QObject::tr("&Window"));
    windows->setObjectName(QStringLiteral("windowMenu"));
    windows->addAction(makeActivityAction(container, windows));

    QMenu* helpMenu = bar->addMenu(QObject::tr("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    help->populate(helpMenu);
    helpMenu->addSeparator();
    new SoftwareUpdateCommands(SoftwareUpdateController::shared(), helpMenu, helpMenu);
    QAction* about = helpMenu->addAction(QStringLiteral("About Orvel"));
    about->setObjectName(QStringLiteral("aboutOrvel"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, about, [] { sharedAboutWindowController().showWindow(); });
}

}  // namespace MainMenu
