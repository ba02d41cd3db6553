/*
 * Turns a failure's message into a sentence and a hint for the user, by ordered text rules in
 * which the first match returns. The SFTP function also looks at the errno and at whether the
 * connection was lost; the FTP function can add an error kind and the certificate it was handed.
 * When no rule fits, both return the original message with an empty hint. Order is part of the
 * behaviour: a broad pattern placed earlier hides a narrower one after it.
 */
#include "transfer/xfer_classify.h"

#include "text.h"

#include <cerrno>

namespace qx::xfer {

Explained classifySFTP(const Error& failure) {
    const std::string& msg = failure.message();
    const std::string t = text::lower(msg);
    // Decided by errno before any text rule, so words inside the message cannot steer this case
    // elsewhere.
    if (failure.sysErrno() == ENAMETOOLONG)
        return {"That name is too long", "A file or folder name may be at most 255 bytes."};
    // rfind from position 0 is a prefix test. It runs before the general sign-in rule so the hint
    // about the agent wins.
    if (t.rfind("no key or password on the credential", 0) == 0)
        return {"Sign in failed",
                "This credential has no key or password of its own, and the SSH agent has no key this server accepts. "
                "Add the key to the agent with ssh-add, or set the key on the credential."};
    if (t.find("unable to authenticate") != std::string::npos || t.find("auth") != std::string::npos)
        return {"Sign in failed", "Check the username, password, or SSH key on the credential."};
    if (t.find("no such host") != std::string::npos) return {"Server not found", "Check the server address."};
    if (t.find("connection refused") != std::string::npos)
        return {"Could not connect", "Check the port and that the server is reachable."};
    if (t.find("timeout") != std::string::npos || t.find("deadline") != std::string::npos)
        return {"Timed out", "The server did not respond in time."};
    if (t.find("no such file") != std::string::npos || t.find("does not exist") != std::string::npos)
        return {"Path not found", "Check the path."};
    if (t.find("permission denied") != std::string::npos)
        return {"The server refused access", "You may not have permission to read or write this file."};
    if (t.find("ssh_fx_failure") != std::string::npos)
        return {"The server refused this file",
                "SFTP gave no reason (SSH_FX_FAILURE); it may be unreadable, special, or protected."};
    // A server that cut the connection: the sentence says so, the socket's own words stay as detail.
    if (isConnectionLost(failure)) return {"The connection was closed", msg};
    return {msg, ""};
}

Classified classify(const Error& failure, const std::optional<CertInfo>& cert) {
    const std::string& msg = failure.message();
    const std::string t = text::lower(msg);
    // The two certificate rules search msg, not t, because the constants are matched in their
    // exact case. They are the only results that carry a kind and the certificate.
    if (msg.find(kCertUntrusted) != std::string::npos)
        return {"Certificate not trusted", "The server's certificate is not trusted by the system.",
                ErrorKind::UntrustedCertificate, cert};
    if (msg.find(kCertChanged) != std::string::npos)
        return {"Certificate has changed", "The server presented a different certificate than the one you trusted.",
                ErrorKind::CertificateChanged, cert};
    // A refused step's message is the server's reply with its code, so "530 Login incorrect."
    // lands here.
    if (t.find("530") != std::string::npos)
        return {"Sign in failed", "Check the username and password on the credential.", std::nullopt, std::nullopt};
    if (t.find("no such host") != std::string::npos)
        return {"Server not found", "Check the server address.", std::nullopt, std::nullopt};
    if (t.find("connection refused") != std::string::npos)
        return {"Could not connect", "Check the port and that the server is reachable.", std::nullopt, std::nullopt};
    if (t.find("timeout") != std::string::npos || t.find("deadline") != std::string::npos)
        return {"Timed out", "The server did not respond in time.", std::nullopt, std::nullopt};
    // Tested last, so a message that also names a time-out or a refused connection keeps that
    // meaning.
    if (t.find("550") != std::string::npos)
        return {"Path not found", "Check the initial path.", std::nullopt, std::nullopt};
    return {msg, "", std::nullopt, std::nullopt};
}

}  // namespace qx::xfer
