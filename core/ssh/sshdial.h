// sshDial: the one way the core opens an SSH connection. The exec clients, shells, tunnels and
// SFTP sessions call it and turn its result into their own replies.
//
// The core never trusts a host key on its own: a key is accepted only when the SHA-256 of its
// blob is in the call's pin list (it reads no known_hosts). With an empty list every dial fails
// as untrusted and reports the key it saw, so the application can ask the person and dial again.
#pragma once

#include "errors.h"
#include "ssh/ssh_library.h"
#include "ssh/sshclient.h"

#include <libssh/libssh.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qx::ssh {

// What a dial reports besides the client.
struct HostKeyOutcome {
    std::string hex;                // fingerprint of the host key the server presented
    std::string type;               // its type as the server named it ("ssh-ed25519")
    std::optional<ErrorKind> kind;  // UntrustedCertificate (no pins) or CertificateChanged
    std::string remote;             // "ip:port" of the TCP peer; "" when TCP failed
    std::string serverVersion;      // "SSH-2.0-..." or ""
    bool gotBytes = false;          // the server sent at least one byte
    std::string auth;               // "key", "password", "keyboard-interactive", "agent", "none"
    int attempts = 0;               // TCP connections made (at most 4)
    std::string hostKeyAlgorithm;   // success only: the host-key algorithm the key was taken with
};

struct DialResult {
    std::shared_ptr<SshClient> client;  // null on failure
    HostKeyOutcome outcome;
    std::optional<Error> error;  // none on success
    bool ok() const { return client != nullptr; }
};

struct DialRequest {
    std::string host;
    int port = 22;
    std::string user;
    std::string password;
    std::string keyPEM;  // private key text, optionally followed by its certificate line
    std::string passphrase;
    std::string pinSpec;
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

// Dials, checks the host key against the pins, signs in (key with certificate, agent,
// password, keyboard-interactive, each only when the server offers it) and starts the
// keepalive. Failures keep the texts the application classifies: "dial tcp ...", "i/o
// timeout", "ssh: handshake failed: ...", "orvel: certificate untrusted|changed", "badKey: ...",
// "no key or password on the credential: ...". No error or log carries a secret.
DialResult sshDial(const DialRequest& request);

// The certificate line of a key text: after the last "-----END" line, the first trimmed line
// that contains "-cert-v01@openssh.com " (with the space); "" when there is none.
std::string trailingCertificateLine(std::string_view keyPEM);

struct KeyFree {
    void operator()(ssh_key k) const { lssh().key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// The private key (PEM or OpenSSH format; the passphrase only when not empty) with its
// certificate when a certificate line follows. Errors are "badKey: <why>" with kind BadKey.
Result<std::shared_ptr<std::remove_pointer_t<ssh_key>>> parsePrivateKeyWithCertificate(std::string_view keyPEM,
                                                                                       const std::string& passphrase);

// Which method the dial reports: the last one whose credential went out, else "agent" when the
// agent was offered and no key was configured, else "none" (success) or the configured one.
struct AuthTracker {
    std::string last;
    bool agent = false;
    std::string configured;  // "key", "password" or ""
    std::string report(bool success) const;
};

}  // namespace qx::ssh
