// Port-forward tunnels: a jump host dialled over SSH, one forward proved at the open, and a
// listener on 127.0.0.1 whose every connection is carried through a direct-tcpip channel of
// its own to the target. Many connections share the one client through its lock.
//
// The listener is bound to 127.0.0.1 only; every local user of the machine can still connect
// to it and reach the target through the person's login (as with `ssh -L`).
#pragma once

#include "errors.h"
#include "reply.h"
#include "ssh/sshclient.h"
#include "ssh/sshdiag.h"
#include "ssh/sshdial.h"

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx::ssh {

// How long a forward may take when the caller gives no time-out (0 or less).
inline constexpr std::chrono::seconds kForwardDefaultWait{30};
// The forward made at the open serves the first local connection only within this long.
inline constexpr std::chrono::seconds kPendingForwardLife{5};

// The reply of the tunnel functions, in its key order; the SSH diagnostics follow.
struct TunnelResult {
    bool ok = false;
    int64_t handle = 0;
    int localPort = 0;
    std::string hostKey;
    std::string keyType;  // dial failures only
    std::string error;
    std::string hint;
    std::optional<ErrorKind> kind;
    std::string remoteAddress;
    TunnelSSHInfo ssh;
};
// Every key but "ok" is left out when empty.
Record tunnelResult(const TunnelResult& r);

// host ":" port; a host containing ":" is bracketed.
std::string forwardTarget(std::string_view host, int port);

// One direct-tcpip channel to host:port, waited for at most `timeout` (30 s when 0 or less).
// A refusal keeps the server's reason code as the kind (1 ForwardProhibited, 2
// ForwardUnreachable, else ForwardFailed) and its message in the text
// "ssh: rejected: <reason> (<message>)". On a time-out a waiter closes the channel should the
// server open it later.
Result<ssh_channel> dialForward(const std::shared_ptr<SshClient>& client, const std::string& host, int port,
                                int originPort, std::chrono::milliseconds timeout);

// The reply texts of a failed forward to `target`.
struct ForwardFailure {
    std::string error;
    std::string hint;
    ErrorKind kind = ErrorKind::ForwardFailed;
};
ForwardFailure describeForwardFailure(const Error& failure, std::string_view target);

// The exported functions' bodies.
TunnelResult openTunnel(const DialRequest& request, const std::string& targetHost, int targetPort);
void closeTunnel(int64_t handle);
// {"ok":true,"open":bool} and, when the SSH client died under the forward, "error" saying how;
// ok is false for a handle that is not open.
Record tunnelStatus(int64_t handle);

// The tunnel's SSH client (lookup only; tests use it to watch the connection).
std::shared_ptr<SshClient> tunnelClientFor(int64_t handle);

}  // namespace qx::ssh
