#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ModelContext;

// The ui.svn.* verbs: they read and drive the Subversion working-copy tab of an open connection,
// on the very model the window shows, so the tab shows the same busy state, report and status as
// when the person acts. Each checks the tab on the GUI thread, then (except a plain state read)
// runs its work on a worker of its own while the endpoint thread waits. Endpoint threads only.
namespace UISvnVerbs {

QByteArray route(ModelContext* context, const ControlRequest& request);

}  // namespace UISvnVerbs
