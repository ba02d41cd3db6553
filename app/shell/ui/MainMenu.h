#pragma once

class ContentView;
class HelpCommands;
class ModelContainer;
class UIState;

// The main window's menus beyond File: View (the sidebar), Window (Activity) and Help.
namespace MainMenu {
void install(ContentView& window, UIState& ui, ModelContainer* container, HelpCommands* help);
}
