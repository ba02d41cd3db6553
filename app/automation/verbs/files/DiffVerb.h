#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ControlService;
class ModelContext;

// fs.diff: two sides, on this computer or on connections, answered with the comparison's
// summary and a unified patch cut to a byte budget; writes its own audit entry.
namespace DiffVerb {

// Puts run in as the handler of fs.diff.
void install(ControlService& service);
QByteArray run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

}  // namespace DiffVerb
