/*
 * Sorts a failed dial into fixed words by looking at the error's kind, cause, errno and text,
 * together with the outcome the dial filled in. Three classifiers read the same inputs but test
 * them in different orders, so one failure can get an unrelated word from each, and failedSSHInfo
 * collects them for a reply. Some text tests rely on phrases written in sshdial.cpp, so a change
 * of wording there must be made here too.
 */
#include "ssh/sshdiag.h"

#include "main.h"
#include "text.h"

#include <cerrno>

namespace qx::ssh {

namespace {

bool hasAnyErrno(const Error& e, std::initializer_list<int> codes) {
    for (const int c : codes)
        if (e.hasErrno(c)) return true;
    return false;
}

bool isHostKeyRejection(const Error& e) {
    if (e.kind() == ErrorKind::UntrustedCertificate || e.kind() == ErrorKind::CertificateChanged) return true;
    return text::containsAny(e.message(), {"orvel: certificate untrusted", "orvel: certificate changed"});
}

bool isNoCredential(const std::string& lowered) {
    // The marker counts only at the start of the text, which the caller must have lowered already.
    return lowered.rfind("no key or password on the credential", 0) == 0;
}

bool isResetErrno(const Error& e) { return hasAnyErrno(e, {ECONNRESET, ECONNABORTED, EPIPE}); }

bool isEndOfStream(const Error& e) {
    return e.cause() == Cause::EndOfStream || e.cause() == Cause::UnexpectedEndOfStream ||
           e.cause() == Cause::ClosedConnection;
}

bool isUnreachableErrno(const Error& e) {
    return hasAnyErrno(e, {ENETUNREACH, EHOSTUNREACH, EHOSTDOWN, EADDRNOTAVAIL});
}

// The reason word of a disconnect code; "" for the codes that go on to the later rules.
std::string_view disconnectWord(int code) {
    switch (code) {
    case 1:
    case 12:
        return "server-refused";
    case 2:
    case 5:
    case 8:
        return "protocol";
    case 3:
        return "no-common-algorithm";
    case 9:
        return "host-key-rejected";
    case 10:
        return "reset";
    case 13:
    case 14:
    case 15:
        return "auth-failed";
    default:
        return "";
    }
}

}  // namespace

// The order of the rules decides mixed cases: an error that says "unable to authenticate" and also
// carries ECONNRESET gives "auth-failed", because the sign-in phrases are tested before the
// errnos.
std::string sshFailureReason(const std::optional<Error>& error, const HostKeyOutcome& outcome) {
    if (!error) return "other";
    const Error& e = *error;
    // The outcome's kind is enough on its own: sshDial may report the key refused on the first
    // attempt along with the last attempt's "no common algorithm" error.
    if (outcome.kind || isHostKeyRejection(e)) return "host-key-rejected";
    const std::string t = text::lower(e.message());
    if (isNoCredential(t) ||
        text::containsAny(t, {"unable to authenticate", "authentication failed", "no supported methods remain"}))
        return "auth-failed";
    if (const auto code = disconnectCode(e.message())) {
        const auto word = disconnectWord(*code);
        // An empty word is no answer: code 11 on an error that carries ECONNRESET goes on and ends
        // as "reset".
        if (!word.empty()) return std::string(word);
    }
    if (t.find("no common algorithm") != std::string::npos) return "no-common-algorithm";
    if (e.cause() == Cause::NameNotFound) return "dns";
    if (e.isTimeout()) return "timeout";
    if (e.hasErrno(ECONNREFUSED)) return "refused";
    if (isResetErrno(e) || isEndOfStream(e)) return "reset";
    if (isUnreachableErrno(e) || e.op() == "dial") return "unreachable";
    if (text::containsAny(
            t, {"version string", "packet too large", "invalid packet length", "parse error", "unexpected message"}))
        return "protocol";
    return "other";
}

std::string sshFailureMessage(const std::optional<Error>& error, const HostKeyOutcome& outcome) {
    if (!error) return "unknown";
    const Error& e = *error;
    const bool sawVersion = !outcome.serverVersion.empty();
    // Tested before the time-out, so a server that sends bytes but no version line and then goes
    // silent is "not-ssh-server" rather than "timeout".
    if ((outcome.gotBytes && !sawVersion) || text::lower(e.message()).find("version string") != std::string::npos)
        return "not-ssh-server";
    if (e.isTimeout()) return "timeout";
    if (isResetErrno(e)) return sawVersion ? "reset" : "closed-before-banner";
    if (isEndOfStream(e)) return sawVersion ? "eof" : "closed-before-banner";
    return "unknown";
}

std::string innermostErrorType(const Error& e) {
    if (e.cause() == Cause::NameNotFound) return "dns";
    if (e.isTimeout()) return "timeout";
    if (isEndOfStream(e)) return "eof";
    if (isResetErrno(e)) return "reset";
    if (e.op() == "dial" || e.hasErrno(ECONNREFUSED) || isUnreachableErrno(e)) return "dial";
    if (isHostKeyRejection(e)) return "ssh-hostkey";
    if (disconnectCode(e.message())) return "ssh-disconnect";
    const std::string t = text::lower(e.message());
    // "auth" is a broad match, so it comes after the host-key and disconnect tests, whose messages
    // could hold those letters too.
    if (e.kind() == ErrorKind::BadKey || isNoCredential(t) || t.find("auth") != std::string::npos) return "ssh-auth";
    if (text::containsAny(t, {"no common algorithm", "kex"})) return "ssh-kex";
    if (e.kind() == ErrorKind::ForwardProhibited || e.kind() == ErrorKind::ForwardUnreachable ||
        e.kind() == ErrorKind::ForwardFailed || e.op() == "forward")
        return "ssh-channel";
    return "other";
}

std::optional<DisconnectReason> disconnectReason(const Error& error) {
    const auto code = disconnectCode(error.message());
    if (!code) return std::nullopt;
    const auto name = disconnectReasonName(*code);
    return DisconnectReason{*code, name.empty() ? std::string("other") : std::string(name)};
}

TunnelSSHInfo failedSSHInfo(std::string_view stage, std::string_view reason, const std::optional<Error>& error,
                            const HostKeyOutcome& outcome) {
    TunnelSSHInfo info;
    info.serverVersion = outcome.serverVersion;
    // Inferred, not observed: a version line from the server is taken as the sign that the key
    // exchange began.
    info.kexStarted = !info.serverVersion.empty();
    info.auth = outcome.auth;
    info.sshStage = std::string(stage);
    info.sshReason = reason.empty() ? sshFailureReason(error, outcome) : std::string(reason);
    // Without an error the symptom, type and disconnect name stay empty, while the reason above is
    // still filled, with "other" unless the caller gave one.
    if (error) {
        info.sshMessage = sshFailureMessage(error, outcome);
        info.sshErrorType = innermostErrorType(*error);
        if (const auto d = disconnectReason(*error)) info.sshDisconnect = d->name;
    }
    return info;
}

}  // namespace qx::ssh
