#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"

#include <QByteArray>

#include <optional>

class ModelContext;

// The compare and merge window verbs: each opens its window on the GUI thread and answers at
// once, or, for a local-socket caller that asked to wait, once the person has closed it. The
// wait holds the endpoint thread, never the GUI thread.
namespace UICompareVerbs {

QByteArray compareOpen(ModelContext* context, const ControlRequest& request,
                       const std::optional<ControlCaller>& caller);
QByteArray mergeOpen(ModelContext* context, const ControlRequest& request, const std::optional<ControlCaller>& caller);

}  // namespace UICompareVerbs
