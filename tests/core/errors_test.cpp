// The core's error value: the texts the application classifies, and what lies under them.
#include "errors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace errors_test {

namespace {

using qx::Cause;
using qx::Error;
using qx::ErrorKind;

// Connects to a loopback port on which nothing listens, for a real ECONNREFUSED. The port stays
// bound (without listening) until the attempt is over, so no other process can take it meanwhile.
int refusedConnectErrno(std::string& address) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind lets the kernel pick a free port and getsockname writes the chosen
    // one back into addr for the connect below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "no loopback port to probe: " << std::strerror(errno);
        if (probe >= 0) ::close(probe);
        // 0 is no refusal, so the caller's ASSERT_EQ against ECONNREFUSED ends that test here too.
        return 0;
    }
    address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // errno is copied before the two close calls, which may overwrite it.
    const int err = rc == 0 ? 0 : errno;
    ::close(s);
    ::close(probe);
    return err;
}

// Checks one error from a real refused connect first, then a table of errors built from fixed
// values that need no network.
TEST(CoreErrors, DialFailuresKeepTheClassifiedPhrasesAndTheirCause) {
    std::string address;
    const int err = refusedConnectErrno(address);
    ASSERT_EQ(err, ECONNREFUSED);
    const Error refused = Error::dial(address, err);
    EXPECT_EQ(refused.message(), "dial tcp " + address + ": connect: connection refused");
    EXPECT_TRUE(refused.hasErrno(ECONNREFUSED));
    EXPECT_EQ(refused.op(), "dial");
    EXPECT_FALSE(refused.isTimeout());

    struct Case {
        Error error;
        std::string message;
        int sysErrno;
        Cause cause;
        bool timeout;
    };
    // A timeout is reached in three ways: by dialTimeout, by dial with ETIMEDOUT, and by a plain
    // text given with ETIMEDOUT, whose message stays as written. Errno and cause are separate: the
    // failed lookup has a cause but errno 0, while EHOSTUNREACH and EPIPE keep their errno with
    // Cause::None.
    const Case cases[] = {
        {Error::dialTimeout("10.0.0.1:22"), "dial tcp 10.0.0.1:22: i/o timeout", ETIMEDOUT, Cause::Timeout, true},
        {Error::dial("10.0.0.1:22", ETIMEDOUT), "dial tcp 10.0.0.1:22: i/o timeout", ETIMEDOUT, Cause::Timeout, true},
        {Error::noSuchHost("db.invalid"), "dial tcp: lookup db.invalid: no such host", 0, Cause::NameNotFound, false},
        {Error::dial("[::1]:5432", EHOSTUNREACH), "dial tcp [::1]:5432: connect: no route to host", EHOSTUNREACH,
         Cause::None, false},
        {Error::fromErrno(EPIPE, "write", "channel"), "write channel: broken pipe", EPIPE, Cause::None, false},
        {Error("read: something", ETIMEDOUT), "read: something", ETIMEDOUT, Cause::Timeout, true},
        {Error("unable to authenticate"), "unable to authenticate", 0, Cause::None, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.sysErrno(), c.sysErrno) << c.message;
        EXPECT_EQ(c.error.cause(), c.cause) << c.message;
        EXPECT_EQ(c.error.isTimeout(), c.timeout) << c.message;
        // None of these ways of building an error fills in a kind, not even one with a known
        // cause; the wrapping test below has to call setKind for that.
        EXPECT_FALSE(c.error.kind().has_value());
    }
}

// Wrapping puts the context and ": " in front of the old message and carries the rest over, so a
// caller can still branch on errno, op, kind or cause after several layers have added text.
TEST(CoreErrors, WrappingKeepsErrnoCauseAndKind) {
    Error e = Error::dial("127.0.0.1:2", ECONNREFUSED);
    e.setKind(ErrorKind::ForwardUnreachable);
    const Error w = e.wrapped("ssh: handshake failed");
    EXPECT_EQ(w.message(), "ssh: handshake failed: dial tcp 127.0.0.1:2: connect: connection refused");
    EXPECT_TRUE(w.hasErrno(ECONNREFUSED));
    EXPECT_EQ(w.op(), "dial");
    EXPECT_EQ(w.kind(), ErrorKind::ForwardUnreachable);
    // The error above has no timeout, so a second one shows that a cause other than None survives
    // wrapping.
    EXPECT_EQ(Error::dialTimeout("h:1").wrapped("ctx").cause(), Cause::Timeout);
}

TEST(CoreErrors, KindsHaveTheirReplySpelling) {
    // Each kind is paired with its exact, case-sensitive name. A kind missing from this list is
    // not checked, so a new one needs its own row.
    const std::pair<ErrorKind, const char*> kinds[] = {
        {ErrorKind::BadKey, "badKey"},
        {ErrorKind::UntrustedCertificate, "untrustedCertificate"},
        {ErrorKind::CertificateChanged, "certificateChanged"},
        {ErrorKind::ForwardProhibited, "forwardProhibited"},
        {ErrorKind::ForwardUnreachable, "forwardUnreachable"},
        {ErrorKind::ForwardFailed, "forwardFailed"},
        {ErrorKind::TlsUnavailable, "tlsUnavailable"},
        {ErrorKind::TlsVerifyFailed, "tlsVerifyFailed"},
        {ErrorKind::SessionLost, "sessionLost"},
        {ErrorKind::Cancelled, "cancelled"},
        {ErrorKind::NotFound, "notFound"},
        {ErrorKind::Unsupported, "unsupported"},
    };
    for (const auto& [kind, name] : kinds) EXPECT_EQ(qx::errorKindName(kind), name);
}

TEST(CoreErrors, ResultHoldsAValueOrTheFailure) {
    qx::Result<int> good(5);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 5);
    // An Error given to the constructor makes the result a failure, just as the int above made it
    // a success. The next line tests it through its conversion to bool, where the good one used
    // ok().
    qx::Result<int> bad(Error("no such file", ENOENT));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "no such file");
    EXPECT_TRUE(bad.error().hasErrno(ENOENT));
}

}  // namespace

}  // namespace errors_test
