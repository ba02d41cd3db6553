#pragma once

#include "library/OrvelStore.h"
#include "library/SampleLibrary.h"
#include "shell/QuitCheck.h"

#include <functional>

class ModelContext;
class QApplication;
class QWidget;
class UIState;

namespace OrvelApp {
// Sets the application's identity, opens the main window and runs the event loop until a quit
// request passes the quit check (the menu's "Quit Orvel", closing the main window, logout) or
// SIGTERM/SIGINT arrive. Returns the loop's exit status.
int run(QApplication& app);

// The quit check: the vetoes first, then the unsaved documents and running transfers of ui (none
// without one). With something pending, a modal "Quit Orvel?" warning asks; true means quit.
bool confirmQuit(const UIState* ui, QWidget* parent, const QuitCheck::Vetoes& vetoes = {});

// The library part of start-up, once the store's schema is registered: opens the store through
// the chain, records activity into it, makes sure of the default workspace and starts the sample
// library. A store that lives in memory, whether asked for or fallen back to because the file
// could not be opened, is an ephemeral run: no samples are installed and nothing is recorded as
// installed. samplesDone hears the sample library's outcome on the main thread.
OrvelStore::OpenedStore openLibrary(std::function<void(const SampleLibrary::LaunchOutcome&)> samplesDone = {});

// The last session brought back at start-up: its selection and the tabs whose connections still
// exist (what cannot be opened stays closed and marked), then a selection that names nothing
// any more replaced.
void restoreLastSession(UIState& ui, ModelContext* context);
}  // namespace OrvelApp
