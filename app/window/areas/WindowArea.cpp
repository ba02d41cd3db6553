#include "window/AreaRegistration.h"

#include "compare/ScratchFolder.h"
#include "compare/ui/CompareWindow.h"
#include "shell/ShortcutStore.h"
#include "shell/ui/WelcomeWindow.h"
#include "window/ContentView.h"
#include "window/menus/EditorCommands.h"
#include "window/menus/ShortcutsPane.h"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace {

// The main window's start task, at each appearance.
class WindowStartSteps final : public ContentView::StartSteps {
public:
    // Comparison leftovers that a crash or a forced quit left behind go once they are old enough.
    void purgeScratch(int maxAgeSeconds) override { CompareEngine::purgeTemporaryCopies(maxAgeSeconds); }
    // The welcome window at the main window's first appearance (the updater waits for it). The
    // main window's show event comes before the window system shows it: the welcome window goes
    // up on the next turn, so it lands in front.
    void presentWelcomeIfNeeded() override { QTimer::singleShot(0, qApp, &WelcomeWindow::presentIfNeeded); }
};

}  // namespace

void registerWindowArea(AreaRegistrar& registrar) {
    // Shortcuts, over the window's recorders and menu bar.
    registrar.settingsPane(SettingsPane::shortcuts, [](const SettingsWindow::PaneContext&) -> QWidget* {
        return new ShortcutsPane(ShortcutStore::shared());
    });
    // The File menu's comparison entries open comparison windows.
    EditorCloseCommands::registerCompareActions({&CompareWindow::compareFilesOrFolders,
                                                 &CompareWindow::compareClipboardWithFile,
                                                 &CompareWindow::newTextComparison});
    ContentView::registerStartSteps(std::make_shared<WindowStartSteps>());
}
