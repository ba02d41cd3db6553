#pragma once

#include "connect/TabModel.h"

#include <functional>
#include <memory>

class Connection;

// The factory table of the models behind tabs and workspace panes. The feature areas that own
// them register their factories at start-up; until one is registered its stand-in serves: a
// model that holds nothing open, so it has nothing to tear down, and that lists nothing.
struct TabModelFactories {
    // Made for a connection.
    using ForConnection = std::function<std::unique_ptr<TabModel>(Connection& connection)>;

    ForConnection database;
    ForConnection terminal;
    ForConnection git;
    ForConnection svn;
    ForConnection dynamo;
    // Made without arguments; the window's state prepares them for their connection.
    std::function<std::unique_ptr<FileBrowserTabModel>()> fileBrowser;
    std::function<std::unique_ptr<EditorSessionModel>()> editorSession;
    std::function<std::unique_ptr<WorkspaceNotesTabModel>()> workspaceNotes;
    std::function<std::unique_ptr<TabModel>()> projectFiles;

    // Every entry a stand-in.
    static TabModelFactories standIns();
    // Fills the empty entries with stand-ins.
    TabModelFactories completed() const;
    // Whether the model is one of the stand-ins.
    static bool isStandIn(const TabModel* model);
};

namespace TabModels {
// The process-wide table, read when the window's state is made. Start-up registers the owners'
// factories before it builds the window's state; an empty entry keeps the one in place.
TabModelFactories registered();
void registerFactories(const TabModelFactories& factories);
}  // namespace TabModels
