#include "window/AreaRegistration.h"

#include "compare/ScratchFolder.h"
#include "compare/ui/CompareWindow.h"
#include "shell/ShortcutStore.h"
#include "window/ContentView.h"
#include "window/menus/EditorCommands.h"
#include "window/menus/ShortcutsPane.h"

void registerWindowArea(AreaRegistrar& registrar) {
    // Shortcuts, over the window's recorders and menu bar.
    registrar.settingsPane(SettingsPane::shortcuts, [](const SettingsWindow::PaneContext&) -> QWidget* {
        return new ShortcutsPane(ShortcutStore::shared());
    });
    // The File menu's comparison entries open comparison windows.
    EditorCloseCommands::registerCompareActions({&CompareWindow::compareFilesOrFolders,
                                                 &CompareWindow::compareClipboardWithFile,
                                                 &CompareWindow::newTextComparison});
    // Comparison leftovers that a crash or a forced quit left behind go once they are old enough.
    ContentView::registerStartSteps(
        {[](int maxAgeSeconds) { CompareEngine::purgeTemporaryCopies(maxAgeSeconds); }, nullptr});
}
