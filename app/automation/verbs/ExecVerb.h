#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"

#include <QByteArray>

class ControlService;
class ModelContext;

// ssh.exec: one command line, without a terminal, on the server of an SSH or SFTP connection;
// writes its own audit entries and the day's command transcript.
namespace ExecVerb {

// Puts run in as the handler of ssh.exec.
void install(ControlService& service);
QByteArray run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

}  // namespace ExecVerb
