#pragma once

#include <QFuture>
#include <QUuid>

class FileBrowserModel;

// The browser's side of local-panel automation: publishing writes the local panel's state into
// BrowserAutomation, consuming carries out the connection's pending navigation and selection and
// answers their outcomes. GUI thread.
namespace LocalBrowserAutomation {

// Stores the connection's local snapshot, or removes it while no folder is open.
void publish(const QUuid& connectionID, const FileBrowserModel& model);

// The pending navigation first, then the pending selection (".." and a refused navigation end
// the call). A navigation waits for the new folder's listing before it publishes and answers;
// the future finishes once every answer is stored (or the model went away meanwhile).
//
// Every folder and entry automation asks for goes past the installed LocalFolderPolicy first;
// beyond it automation may open only folders inside the panel's granted root, links resolved,
// unless that policy allows the folder.
QFuture<void> consume(const QUuid& connectionID, FileBrowserModel& model);

}  // namespace LocalBrowserAutomation
