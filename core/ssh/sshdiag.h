// The SSH diagnostics of tunnel replies: where a failure happened, why (a reason word), what the
// transport showed (a symptom word), the kind of the innermost error and the disconnect reason.
// Pure functions over our error value and the dial's outcome; no I/O.
#pragma once

#include "errors.h"
#include "ssh/sshdial.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::ssh {

// The SSH part of a tunnel reply, written after the tunnel's own fields; every field is left
// out when empty or false.
struct TunnelSSHInfo {
    std::string serverVersion;
    bool kexStarted = false;
    std::string auth;
    std::string kex;               // success only
    std::string hostKeyAlgorithm;  // success only
    std::string cipher;            // success only, server to client
    std::string sshStage;          // "ssh", "ssh-forward", "setup"
    std::string sshReason;
    std::string sshMessage;
    std::string sshErrorType;
    std::string sshDisconnect;
};

// The reason word of a failure, the first rule that applies: none -> "other"; a trust kind on
// the outcome or a host-key rejection -> "host-key-rejected"; sign-in phrases or the
// no-credential marker -> "auth-failed"; the disconnect-code table (4, 6, 7, 11 go on);
// "no-common-algorithm"; "dns"; "timeout"; "refused"; "reset"; "unreachable" (a failed dial step
// too); "protocol" phrases; "other".
std::string sshFailureReason(const std::optional<Error>& error, const HostKeyOutcome& outcome);

// The transport symptom: "unknown", "not-ssh-server", "timeout", "reset", "eof" or
// "closed-before-banner" (only when no version line was seen).
std::string sshFailureMessage(const std::optional<Error>& error, const HostKeyOutcome& outcome);

// The kind of the innermost failure, in a short vocabulary of our own, looked at from the
// transport up:
//   "dns"            a host name did not resolve
//   "timeout"        a deadline passed (also when sign-in wrapped it)
//   "eof"            the stream ended, or the connection was already closed
//   "reset"          ECONNRESET, ECONNABORTED or EPIPE
//   "dial"           the TCP connect failed (refused, unreachable, ...)
//   "ssh-hostkey"    the host key was rejected (not pinned, or changed)
//   "ssh-disconnect" the server sent a disconnect message
//   "ssh-auth"       sign-in failed, or the key could not be read
//   "ssh-kex"        no common algorithm, or the key exchange failed
//   "ssh-channel"    the server refused or did not answer a channel (a forward)
//   "other"          anything else
std::string innermostErrorType(const Error& error);

// "ssh: disconnect, reason N:" in the error's text: the code and its name, "other" for a code
// outside the table; none when the text carries no code.
struct DisconnectReason {
    int code = 0;
    std::string name;
};
std::optional<DisconnectReason> disconnectReason(const Error& error);

// The diagnostics of a failed step: the outcome's version and sign-in method, the stage, the
// given reason word (else sshFailureReason) and, with an error, its symptom, type and
// disconnect name. The negotiated algorithms stay empty.
TunnelSSHInfo failedSSHInfo(std::string_view stage, std::string_view reason, const std::optional<Error>& error,
                            const HostKeyOutcome& outcome);

}  // namespace qx::ssh
