// The tunnel reports' diagnostics over constructed error values: the reason and symptom words
// rule by rule, the disconnect names, the forward failure texts and the reply's omitted keys.
#include "errors.h"
#include "ssh/sshdiag.h"
#include "ssh/sshforward.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ssh_diag_test {

using namespace qx;
using namespace qx::ssh;

namespace {

// Feeds hand-built Error values and HostKeyOutcome records to the diagnostics functions and
// compares the words that come back, with no server or socket involved. The tables pair an error
// and an outcome with one expected word, and some rows satisfy two rules at once, so they pin the
// order of the rules as well as the rules themselves. seen() builds the outcome of a dial that got
// as far as the given version line, while a default HostKeyOutcome stands for one that recorded
// nothing. The later tests check what is built on top of those words: the failure record, the
// forward texts and the encoded reply.
HostKeyOutcome seen(std::string version, bool gotBytes = true) {
    HostKeyOutcome o;
    o.serverVersion = std::move(version);
    o.gotBytes = gotBytes;
    return o;
}

// Stands for a banner that arrived. With it ECONNRESET reads as "reset"; with an empty version and
// no bytes the same error reads as "closed-before-banner".
constexpr const char* kVersion = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3";

// Shared by two tables: `reason` holds the word expected from sshFailureReason in the first and
// from sshFailureMessage in the second. The error is optional because a report can be asked for
// without one, which gives "other" in the first table and "unknown" in the second.
struct ReasonCase {
    const char* what;
    std::optional<Error> error;
    HostKeyOutcome outcome;
    const char* reason;
};

// The first rule that matches decides, so the rows with two matches are the ones that break when
// rules are reordered. "no credential marker" also mentions EOF, yet must give "auth-failed", and
// disconnect 7 has no word of its own, so its ECONNRESET decides and gives "reset".
TEST(SshDiag, FailureReasonRulesInOrder) {
    // Here the trust kind sits on the outcome while the error is a plain refused dial. The
    // "changed key error" row does the reverse, with the kind on the error and a default outcome,
    // so both places have to be looked at.
    HostKeyOutcome untrusted;
    untrusted.kind = ErrorKind::UntrustedCertificate;
    const std::vector<ReasonCase> cases = {
        {"no error", std::nullopt, {}, "other"},
        // A trust kind beats the refused dial it came with.
        {"outcome kind first", Error::dial("127.0.0.1:22", ECONNREFUSED), untrusted, "host-key-rejected"},
        {"changed key error",
         Error("ssh: handshake failed: orvel: certificate changed").setKind(ErrorKind::CertificateChanged),
         {},
         "host-key-rejected"},
        {"no credential marker",
         Error("no key or password on the credential: ssh: handshake failed: EOF"),
         {},
         "auth-failed"},
        {"unable to authenticate",
         Error("ssh: handshake failed: ssh: unable to authenticate, attempted methods [none]"),
         {},
         "auth-failed"},
        {"no supported methods", Error("ssh: No Supported Methods Remain"), {}, "auth-failed"},
        // Sign-in wrapped a time-out: the sign-in rule comes first.
        {"auth beats timeout",
         Error(
             "authentication failed: the server stopped answering after the login was sent (read tcp a->b: i/o timeout)",
             ETIMEDOUT, Cause::Timeout, "read"),
         seen(kVersion), "auth-failed"},
        {"disconnect 1", Error("ssh: disconnect, reason 1: go away"), seen(kVersion), "server-refused"},
        {"disconnect 2", Error("ssh: handshake failed: ssh: disconnect, reason 2: bad"), seen(kVersion), "protocol"},
        {"disconnect 3", Error("ssh: disconnect, reason 3: kex"), seen(kVersion), "no-common-algorithm"},
        {"disconnect 9", Error("ssh: disconnect, reason 9: key"), seen(kVersion), "host-key-rejected"},
        {"disconnect 10", Error("ssh: disconnect, reason 10: lost"), seen(kVersion), "reset"},
        {"disconnect 12", Error("ssh: disconnect, reason 12: busy"), seen(kVersion), "server-refused"},
        {"disconnect 14", Error("ssh: disconnect, reason 14: no more"), seen(kVersion), "auth-failed"},
        {"disconnect 15", Error("ssh: disconnect, reason 15: who"), seen(kVersion), "auth-failed"},
        // 4, 6, 7 and 11 go on to the later rules.
        {"disconnect 11 goes on", Error("ssh: disconnect, reason 11: bye"), seen(kVersion), "other"},
        {"disconnect 7 goes on", Error("ssh: disconnect, reason 7: x", ECONNRESET), seen(kVersion), "reset"},
        {"disconnect 99 goes on", Error("ssh: disconnect, reason 99: x"), seen(kVersion), "other"},
        {"no common algorithm",
         Error("ssh: no common algorithm for host key; client offered: [a], server offered: [b]"), seen(kVersion),
         "no-common-algorithm"},
        // A failed lookup is a dial step too: dns comes first.
        {"dns", Error::noSuchHost("nowhere.invalid"), {}, "dns"},
        {"dial timeout", Error::dialTimeout("10.0.0.1:22"), {}, "timeout"},
        {"ETIMEDOUT", Error("read tcp a->b: connection timed out", ETIMEDOUT), {}, "timeout"},
        {"timeout cause", Error("read tcp a->b: i/o timeout", 0, Cause::Timeout, "read"), {}, "timeout"},
        {"refused", Error::dial("127.0.0.1:1", ECONNREFUSED), {}, "refused"},
        {"ECONNRESET", Error("read tcp a->b: connection reset by peer", ECONNRESET, Cause::None, "read"), {}, "reset"},
        {"ECONNABORTED", Error("x", ECONNABORTED), {}, "reset"},
        {"EPIPE", Error("write: broken pipe", EPIPE), {}, "reset"},
        {"end of stream", Error("ssh: handshake failed: EOF", 0, Cause::EndOfStream), {}, "reset"},
        {"unexpected end", Error("unexpected EOF", 0, Cause::UnexpectedEndOfStream), {}, "reset"},
        {"closed connection", Error("read tcp a->b: connection closed", 0, Cause::ClosedConnection), {}, "reset"},
        {"host unreachable", Error::dial("10.0.0.1:22", EHOSTUNREACH), {}, "unreachable"},
        {"net unreachable", Error("x", ENETUNREACH), {}, "unreachable"},
        {"host down", Error("x", EHOSTDOWN), {}, "unreachable"},
        {"address not available", Error("x", EADDRNOTAVAIL), {}, "unreachable"},
        {"failed dial step", Error("dial tcp: something odd", 0, Cause::None, "dial"), {}, "unreachable"},
        {"version string", Error("ssh: handshake failed: bad Version String"), {}, "protocol"},
        {"packet too large", Error("ssh: packet too large"), {}, "protocol"},
        {"invalid packet length", Error("ssh: invalid packet length"), {}, "protocol"},
        {"parse error", Error("ssh: parse error in message"), {}, "protocol"},
        {"unexpected message", Error("ssh: unexpected message type 3"), {}, "protocol"},
        {"anything else", Error("something odd happened"), {}, "other"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every
    // broken row by its label.
    for (const auto& c : cases) EXPECT_EQ(sshFailureReason(c.error, c.outcome), c.reason) << c.what;
}

// These words are chosen apart from the reasons above, and one error can get a different word from
// each: a refused dial is "refused" there and "unknown" here, and an end of stream is "reset"
// there but "eof" here once the banner was seen. Whether the version line arrived matters as much
// as the error does.
TEST(SshDiag, FailureMessageRulesInOrder) {
    const std::vector<ReasonCase> cases = {
        {"no error", std::nullopt, seen(kVersion), "unknown"},
        {"bytes but no version", Error("ssh: handshake failed: EOF", 0, Cause::EndOfStream), seen("", true),
         "not-ssh-server"},
        // Bytes without a version line beat the time-out.
        {"not ssh before timeout", Error("read tcp a->b: i/o timeout", ETIMEDOUT, Cause::Timeout), seen("", true),
         "not-ssh-server"},
        {"version string phrase", Error("ssh: bad version string"), seen(kVersion), "not-ssh-server"},
        {"timeout", Error("read tcp a->b: i/o timeout", ETIMEDOUT, Cause::Timeout), seen("", false), "timeout"},
        {"reset after banner", Error("x", ECONNRESET), seen(kVersion), "reset"},
        {"reset before banner", Error("x", ECONNRESET), seen("", false), "closed-before-banner"},
        {"EPIPE after banner", Error("x", EPIPE), seen(kVersion), "reset"},
        {"eof after banner", Error("EOF", 0, Cause::EndOfStream), seen(kVersion), "eof"},
        {"closed after banner", Error("x", 0, Cause::ClosedConnection), seen(kVersion), "eof"},
        {"eof before banner", Error("EOF", 0, Cause::UnexpectedEndOfStream), seen("", false), "closed-before-banner"},
        {"refused", Error::dial("127.0.0.1:1", ECONNREFUSED), seen("", false), "unknown"},
        {"sign-in refused", Error("ssh: unable to authenticate"), seen(kVersion), "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(sshFailureMessage(c.error, c.outcome), c.reason) << c.what;
}

// The code is read out of the error's text, behind whatever prefixes were put in front of it, so
// rewording that part of the message breaks the lookup.
TEST(SshDiag, DisconnectReasonNamesTheCode) {
    const auto one = disconnectReason(Error("ssh: handshake failed: ssh: disconnect, reason 1: not you"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->code, 1);
    EXPECT_EQ(one->name, "HostNotAllowedToConnect");
    const auto fifteen = disconnectReason(Error("ssh: disconnect, reason 15: who"));
    ASSERT_TRUE(fifteen);
    EXPECT_EQ(fifteen->name, "IllegalUserName");
    // RFC 4253 names codes 1 to 15, so 16 is well formed but has no name: the number is kept and
    // the name falls back to "other".
    const auto sixteen = disconnectReason(Error("ssh: disconnect, reason 16: new"));
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->code, 16);
    EXPECT_EQ(sixteen->name, "other");
    // Without a number after "reason" there is no result at all, rather than a result with code 0.
    EXPECT_FALSE(disconnectReason(Error("ssh: disconnect, reason x: no digits")));
    EXPECT_FALSE(disconnectReason(Error("read tcp a->b: connection reset by peer")));
}

// The lowest layer that failed gives the type, which is the opposite of the reason rules for a
// wrapped error: the time-out during sign-in is "timeout" here, while sshFailureReason calls the
// same kind of error "auth-failed". An unreadable private key counts as "ssh-auth", although its
// text says nothing about signing in.
TEST(SshDiag, InnermostErrorTypeLooksFromTheTransportUp) {
    const std::vector<std::pair<Error, std::string>> cases = {
        {Error::noSuchHost("nowhere.invalid"), "dns"},
        {Error("authentication failed: the server stopped answering after the login was sent (read: i/o timeout)",
               ETIMEDOUT, Cause::Timeout, "read"),
         "timeout"},
        {Error("ssh: handshake failed: EOF", 0, Cause::EndOfStream, "handshake"), "eof"},
        {Error("read tcp a->b: connection reset by peer", ECONNRESET, Cause::None, "read"), "reset"},
        {Error::dial("127.0.0.1:1", ECONNREFUSED), "dial"},
        {Error("ssh: handshake failed: orvel: certificate untrusted").setKind(ErrorKind::UntrustedCertificate),
         "ssh-hostkey"},
        {Error("ssh: handshake failed: ssh: disconnect, reason 2: bad"), "ssh-disconnect"},
        {Error("ssh: handshake failed: ssh: unable to authenticate, attempted methods [none password]"), "ssh-auth"},
        {Error("badKey: the private key could not be read").setKind(ErrorKind::BadKey), "ssh-auth"},
        {Error("ssh: no common algorithm for key exchange; client offered: [a], server offered: [b]"), "ssh-kex"},
        {Error("ssh: rejected: connect failed (Connection refused)", 0, Cause::None, "forward")
             .setKind(ErrorKind::ForwardUnreachable),
         "ssh-channel"},
        {Error("something odd"), "other"},
    };
    // The rows carry no label, so the error's own message names the one that failed.
    for (const auto& [e, type] : cases) EXPECT_EQ(innermostErrorType(e), type) << e.message();
}

// A reason passed in is used as it stands. By the rules above, disconnect 14 would give
// "auth-failed", but the caller knows that the forward was refused and its word has to survive.
TEST(SshDiag, FailedInfoTakesTheGivenReasonAndTheOutcome) {
    HostKeyOutcome o = seen(kVersion);
    o.auth = "password";
    const Error e("ssh: handshake failed: ssh: disconnect, reason 14: no more");
    const auto info = failedSSHInfo("ssh-forward", "forward-prohibited", e, o);
    EXPECT_EQ(info.serverVersion, kVersion);
    // The test sets no such flag on the outcome: the result is true for an outcome with a version
    // line and false for the default one further down.
    EXPECT_TRUE(info.kexStarted);
    EXPECT_EQ(info.auth, "password");
    EXPECT_EQ(info.sshStage, "ssh-forward");
    EXPECT_EQ(info.sshReason, "forward-prohibited");
    EXPECT_EQ(info.sshMessage, "unknown");
    EXPECT_EQ(info.sshErrorType, "ssh-disconnect");
    EXPECT_EQ(info.sshDisconnect, "NoMoreAuthenticationMethodsAvailable");
    // A started key exchange does not mean that algorithms were agreed, so these stay empty even
    // with kexStarted true.
    EXPECT_TRUE(info.kex.empty() && info.hostKeyAlgorithm.empty() && info.cipher.empty());

    // An empty reason asks the function to work one out, and with no error that is "other". The
    // message stays empty here, although sshFailureMessage itself answers "unknown" when there is
    // no error.
    const auto none = failedSSHInfo("setup", "", std::nullopt, HostKeyOutcome{});
    EXPECT_FALSE(none.kexStarted);
    EXPECT_EQ(none.sshReason, "other");
    EXPECT_EQ(none.sshMessage, "");
    EXPECT_EQ(none.sshErrorType, "");
}

TEST(SshDiag, ForwardFailureTexts) {
    EXPECT_EQ(forwardTarget("db.internal", 5432), "db.internal:5432");
    // A host that contains colons needs brackets, or the port could not be told from the address:
    // "::1:5432" is itself a valid IPv6 address. A zone such as %eth0 stays inside the brackets.
    EXPECT_EQ(forwardTarget("::1", 5432), "[::1]:5432");
    EXPECT_EQ(forwardTarget("fe80::1%eth0", 1), "[fe80::1%eth0]:1");

    const auto prohibited =
        describeForwardFailure(Error("ssh: rejected: administratively prohibited ()", 0, Cause::None, "forward")
                                   .setKind(ErrorKind::ForwardProhibited),
                               "[::1]:5432");
    EXPECT_EQ(prohibited.error, "The SSH server refused to forward to [::1]:5432");
    EXPECT_EQ(prohibited.kind, ErrorKind::ForwardProhibited);

    // The server's own words run from the first opening parenthesis to the last closing one, with
    // the outer spaces trimmed. Stopping at the first closing one would turn "No route (to host)"
    // into "No route (to host".
    const auto unreachable =
        describeForwardFailure(Error("ssh: rejected: connect failed ( No route (to host) )", 0, Cause::None, "forward")
                                   .setKind(ErrorKind::ForwardUnreachable),
                               "10.0.0.5:5432");
    EXPECT_EQ(unreachable.error, "The SSH server could not reach 10.0.0.5:5432 (No route (to host))");
    EXPECT_NE(unreachable.hint.find("not this computer's."), std::string::npos) << unreachable.hint;
    EXPECT_EQ(unreachable.hint.find("Mac"), std::string::npos);

    // Empty parentheses mean that the server gave no explanation, so the sentence ends after the
    // target instead of showing "()".
    const auto silent = describeForwardFailure(
        Error("ssh: rejected: connect failed ()", 0, Cause::None, "forward").setKind(ErrorKind::ForwardUnreachable),
        "h:1");
    EXPECT_EQ(silent.error, "The SSH server could not reach h:1");

    // The kind is the same as in the two cases above; the Timeout cause is what adds "in time".
    const auto late = describeForwardFailure(
        Error("the SSH server did not answer the forward request in time", 0, Cause::Timeout, "forward")
            .setKind(ErrorKind::ForwardUnreachable),
        "h:1");
    EXPECT_EQ(late.error, "The SSH server could not reach h:1 in time");
    EXPECT_EQ(late.kind, ErrorKind::ForwardUnreachable);

    // An error without a forward kind gets the general sentence with its full text appended, and
    // the kind becomes ForwardFailed so that callers still learn which step broke.
    const auto other = describeForwardFailure(Error("read tcp a->b: EOF", 0, Cause::ClosedConnection), "h:1");
    EXPECT_EQ(other.error, "Could not forward to h:1 through the SSH server: read tcp a->b: EOF");
    EXPECT_EQ(other.hint, "The jump host signed in, but the forward to the database failed.");
    EXPECT_EQ(other.kind, ErrorKind::ForwardFailed);
}

// `ok` is written even when it is false, so a default result still encodes to a usable object.
TEST(SshDiag, TunnelReplyLeavesOutEmptyKeys) {
    EXPECT_EQ(tunnelResult(TunnelResult{}).encode(), R"({"ok":false})");
    TunnelResult r;
    r.error = "Could not connect";
    r.hint = "Check <port> & server";
    r.ssh.sshStage = "ssh";
    r.ssh.sshReason = "refused";
    r.ssh.sshMessage = "unknown";
    EXPECT_EQ(
        tunnelResult(r).encode(),
        R"({"ok":false,"error":"Could not connect","hint":"Check \u003cport\u003e \u0026 server","sshStage":"ssh",)"
        R"("sshReason":"refused","sshMessage":"unknown"})");
}

}  // namespace

}  // namespace ssh_diag_test
