#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ControlService;
class ModelContext;

// The file verbs on a library connection's remote store; each writes its own audit entry.
namespace FileVerbs {

// Puts run in as the handler of the file verbs.
void install(ControlService& service);
QByteArray run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

}  // namespace FileVerbs
