#include "window/SettingsPaneViews.h"

#include "automation/UIAutomationCenter.h"
#include "automation/ui/ServerPane.h"
#include "shell/ShortcutStore.h"
#include "shell/ui/SettingsWindow.h"
#include "window/AutomationPane.h"
#include "window/ShortcutsPane.h"

void registerSettingsPaneViews() {
    SettingsWindow::registerPaneView(SettingsPane::shortcuts, [] { return new ShortcutsPane(ShortcutStore::shared()); });
    // The window's state as start-up hands it to the automation center; none before or after.
    SettingsWindow::registerPaneView(SettingsPane::automation, [] {
        return new AutomationPane(UIAutomationCenter::shared().ui(), new ServerPane);
    });
}
