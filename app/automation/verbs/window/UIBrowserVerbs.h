#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>
#include <QString>

class ModelContext;

// The file-browser verbs: each brings the connection's tab to the front, leaves a request for
// one of its panels in the automation centre and polls the centre from the endpoint thread
// until the panel answers or the time-out passes. Endpoint threads only, never the GUI thread:
// the panel does its work there while the verb sleeps between polls.
namespace UIBrowserVerbs {

// How long a verb waits for the panel, and how often it looks.
inline constexpr int answerTimeoutSeconds = 15;
inline constexpr int pollIntervalMS = 50;

QByteArray browserCd(ModelContext* context, const ControlRequest& request);
QByteArray browserSelect(ModelContext* context, const ControlRequest& request);
// ui.local.cd when `cmd` is exactly that, a selection for every other command.
QByteArray local(ModelContext* context, const ControlRequest& request, const QString& cmd);

}  // namespace UIBrowserVerbs
