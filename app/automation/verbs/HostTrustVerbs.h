#pragma once

#include <QByteArray>

#include <functional>

class ControlService;
class ModelContext;
class TrustRequestCenter;
struct ControlCaller;
struct ControlRequest;

// host.trust pins a server key that the person confirmed to the client, after checking it
// against known_hosts and against what the server really presents; host.trust_request probes
// the server and, when its key is not trusted, files one trust request for the person. Both
// serve only clients on this computer and never re-pin a changed key or trust a revoked one.
namespace HostTrustVerbs {

using CenterSource = std::function<TrustRequestCenter*()>;

// Both verbs, on the endpoint's thread; every answer after the connection was found is audited.
QByteArray hostTrust(ModelContext* context, TrustRequestCenter* center, const ControlRequest& request,
                     const ControlCaller& caller);

// Puts the handler into the service; `center` (asked on the GUI thread) defaults to the shared
// queue.
void install(ControlService& service, CenterSource center = {});

}  // namespace HostTrustVerbs
