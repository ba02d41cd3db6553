// The keepalive that watches every client a dial returns, and the round trip behind
// QXSSHClientAlive.
#pragma once

#include "ssh/sshclient.h"

#include <chrono>
#include <memory>

namespace qx::ssh {

// One "keepalive@openssh.com" request with a reply asked for; true when the server answered
// (success or failure) within `wait` and the connection is still up. Holds the client lock for
// the round trip.
bool keepaliveAnswered(SshClient& client, std::chrono::milliseconds wait);

// With the interval in force now (0 or less: nothing), a core thread "ssh-keepalive" runs a
// round trip with a wait of 2 x interval at every tick and closes the client when one goes
// unanswered. It ends when the client is closed or released.
void startKeepalive(const std::shared_ptr<SshClient>& client);

}  // namespace qx::ssh
