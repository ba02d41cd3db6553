// The SSH agent of a dial: the socket path set by the application (QXSetSSHAgentSocket), reached
// over a Unix-domain socket that we connect ourselves and hand to libssh, which lists the
// agent's keys and asks it to sign (with the RSA SHA-2 flags 2 and 4 for rsa-sha2-256/512).
// One agent connection serves the whole dial rather than one per signature.
#pragma once

#include <chrono>
#include <string>

namespace qx::ssh {

// A connected, blocking socket to the agent, or -1 when the path is empty or the agent does
// not answer within `limit` (the dial then goes on without the agent's keys).
int connectAgent(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace qx::ssh
