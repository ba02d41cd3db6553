#pragma once

// Start-up's settings and callbacks of the connection core, in this order: the SSH agent socket,
// the SSH keepalive interval, the Microsoft Entra sign-in handler, the keyboard-interactive
// handler. Called once on the GUI thread after the library store has opened and the alert
// presenters are registered.
namespace CoreStartup {

void configureCore();

}  // namespace CoreStartup
