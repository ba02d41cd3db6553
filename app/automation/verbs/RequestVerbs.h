#pragma once

#include <QByteArray>

#include <functional>

class AutomationRequestCenter;
class ControlService;
class ModelContext;
struct ControlCaller;
struct ControlRequest;

// request.create files an approval request for the person, request.list lets the client poll
// for the answer and request.cancel withdraws a pending one. Any caller may use them; the center
// is reached on the GUI thread only.
namespace RequestVerbs {

using CenterSource = std::function<AutomationRequestCenter*()>;

// The three verbs; request.create and request.cancel are recorded in the automation log.
QByteArray requestVerbs(ModelContext* context, AutomationRequestCenter* center, const ControlRequest& request,
                        const ControlCaller& caller);

// What asks for the person's attention when a new request waits; the main window registers it
// at start-up. Until then nothing happens.
void registerAttention(std::function<void()> attention);
// Asks through the registered seam; the trust queue's filings use it too.
void askForAttention();

// Puts the handler into the service; `center` (asked on the GUI thread) defaults to the shared
// center.
void install(ControlService& service, CenterSource center = {});

}  // namespace RequestVerbs
