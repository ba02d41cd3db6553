#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ModelContext;

// The ui.git.* verbs: they read and drive the Git tab of an open connection, on the very model
// the window shows. Each checks the tab on the GUI thread, then runs its work on a worker of its
// own while the endpoint thread waits: the tab is found again, loaded, and reloaded on request
// before the verb's own step. Endpoint threads only.
namespace UIGitVerbs {

QByteArray route(ModelContext* context, const ControlRequest& request);

}  // namespace UIGitVerbs
