#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ModelContext;

// The window state and tab verbs: each body runs on the GUI thread in one hop; the three
// changing verbs are recorded with an empty label.
namespace UITabVerbs {

QByteArray state();
QByteArray tabState(const ControlRequest& request);
QByteArray open(ModelContext* context, const ControlRequest& request);
QByteArray select(ModelContext* context, const ControlRequest& request);
QByteArray close(ModelContext* context, const ControlRequest& request);

}  // namespace UITabVerbs
