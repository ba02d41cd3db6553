#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <optional>

class ControlService;
class ModelContext;

// The common entrance of the window verbs: who may use them, which handler answers, and the
// audit entry of every changing verb.
namespace UIVerbs {

// Puts dispatch in as the handler of the window verbs.
void install(ControlService& service);

// The gate's refusal, also the reply of any caller that is not allowed.
QString gateRefusal();

// Sets the request's caller for the endpoint thread, runs the gate and the routing, and clears
// the caller again on every way out. Endpoint threads only, never the GUI thread: the verbs
// wait there for the GUI thread.
QByteArray dispatch(ModelContext* context, const ControlRequest& request, const std::optional<ControlCaller>& caller);

// The gate, then the routing table.
QByteArray route(ModelContext* context, const ControlRequest& request, const std::optional<ControlCaller>& caller);

// The extra condition for an MCP client on this computer: one of the Git/Subversion verbs it may
// drive, without force, a hunk only staged, a branch never deleted.
bool isMCPDrivable(const ControlRequest& request);

// The caller of the request this endpoint thread is answering, none outside a dispatch.
std::optional<ControlCaller> currentCaller();

// Writes the audit entry (on the GUI thread) and the debug line of one finished verb.
void record(ModelContext* context, const QString& cmd, const ControlRequest& request, const QString& label,
            const QElapsedTimer& started, const QByteArray& reply);

}  // namespace UIVerbs
