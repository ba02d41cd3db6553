#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ModelContext;

// The ui.dynamo.* verbs: they read and drive the DynamoDB tab of an open connection on the very
// model the window shows, so the selected table, the rows read and the inspected item are what
// the tab shows afterwards. Each brings its tab to the front and connects it when idle (a plain
// state read does neither), then waits here for the tab's work. Endpoint threads only.
namespace UIDynamoVerbs {

QByteArray route(ModelContext* context, const ControlRequest& request);

}  // namespace UIDynamoVerbs
