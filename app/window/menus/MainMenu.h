#pragma once

class ContentView;
class HelpCommands;
class ModelContainer;
class QWidget;
class UIState;

// The main window's whole menu bar: File (the new, close and save groups, then "Quit Orvel"),
// Edit (the focus widget's undo and clipboard items, the find group, "Settings…"), View (the
// sidebar, the automation items, "Show Hidden Files", the editor's view group), Window
// ("Activity") and Help (the help items, "Check for Updates…", "About Orvel").
namespace MainMenu {
void install(ContentView& window, UIState& ui, ModelContainer* container, HelpCommands* help);

// "Settings…": an open settings window comes forward, else a new one opens.
void openSettingsWindow();

// The automation items' way to a main window when none is open: the given one comes back.
void showMainWindow(QWidget* window);
}  // namespace MainMenu
