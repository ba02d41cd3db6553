#pragma once

#include "shell/QuitCheck.h"

#include <functional>

class LaunchServices;
class QApplication;
class QWidget;
class UIState;

namespace OrvelApp {
// Every area's start-up registration (window/AreaRegistration.h), from one list, before the window
// is built: their views and sheets in the shared registry, their settings panes, their
// connection-test engines and their seams. run() calls it first; calling it again puts the same
// entries in place.
void registerAreas();
// The program's start as main() makes it: the library's lock is taken on a worker while the
// application object connects to the display, then run() takes that lock. `made` sees the
// application object before run() (a benchmark watches the first paint from there).
int start(int argc, char** argv, const std::function<void(QApplication&)>& made = {});
// Sets the application's identity, opens the main window and runs the event loop until a quit
// request passes the quit check (the menu's "Quit Orvel", closing the main window, logout) or
// SIGTERM/SIGINT arrive. Returns the loop's exit status.
int run(QApplication& app);
// The same over the given launch services (tests watch or replace them); they outlive the call.
int run(QApplication& app, LaunchServices& services);

// The quit check: the vetoes first, then the unsaved documents and running transfers of ui (none
// without one). With something pending, a modal "Quit Orvel?" warning asks; true means quit.
bool confirmQuit(const UIState* ui, QWidget* parent, const QuitCheck::Vetoes& vetoes = {});

}  // namespace OrvelApp
