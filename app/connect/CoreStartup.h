#pragma once

#include "qx.h"

#include <QtGlobal>

class OrvelPreferences;

// Start-up's settings and callbacks of the connection core, in this order: the SSH agent socket,
// the SSH keepalive interval, the Microsoft Entra sign-in handler, the keyboard-interactive
// handler. Called once on the GUI thread after the library store has opened and the alert
// presenters are registered.
namespace CoreStartup {

// The core's setters; tests put spies in their place.
struct CoreSetters {
    void (*setSSHAgentSocket)(const char*) = &QXSetSSHAgentSocket;
    void (*setSSHKeepalive)(int) = &QXSetSSHKeepalive;
    void (*setEntraHandler)(orvel_entra_fn) = &QXSetEntraHandler;
    void (*setInteractiveHandler)(orvel_interactive_fn) = &QXSetInteractiveHandler;
};

// The keepalive the core takes: negative gives 0, beyond a C int gives its largest value.
int keepaliveForCore(qint64 seconds);

void configureCore();
void configureCore(const OrvelPreferences& preferences, const CoreSetters& setters);

}  // namespace CoreStartup
