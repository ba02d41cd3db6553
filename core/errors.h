// The core's error value. Families pass failures around as Error rather than bare text, because
// the classifiers of tunnel reports and transfers look at more than the words: the errno of a
// failed system call, what lies under the failure (a time-out, the end of a stream, a name that
// did not resolve), the step that failed ("dial", "read") and the reply's errorKind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qx {

// The machine-usable failure classes that replies carry as "errorKind".
enum class ErrorKind {
    BadKey,
    UntrustedCertificate,
    CertificateChanged,
    ForwardProhibited,
    ForwardUnreachable,
    ForwardFailed,
    TlsUnavailable,
    TlsVerifyFailed,
    SessionLost,
    Cancelled,
    NotFound,
    Unsupported,
};

// The JSON spelling of a kind ("badKey", "tlsVerifyFailed", ...).
std::string_view errorKindName(ErrorKind kind);

// What lies under a failure when the errno alone does not say it.
enum class Cause {
    None,
    Timeout,                // a deadline passed
    EndOfStream,            // the peer ended the stream where that can be expected
    UnexpectedEndOfStream,  // the stream ended in the middle of something
    ClosedConnection,       // the connection had already been closed on our side
    NameNotFound,           // a host name did not resolve
};

class Error {
public:
    explicit Error(std::string message, int sysErrno = 0, Cause cause = Cause::None, std::string op = {});

    // "<op> <target>: <errno text>" for a failed system call, keeping the errno.
    static Error fromErrno(int sysErrno, std::string_view op, std::string_view target);
    // The texts the application's classifiers read: "dial tcp <addr>: connect: connection refused",
    // "dial tcp <addr>: i/o timeout" and "dial tcp: lookup <host>: no such host".
    static Error dial(std::string_view address, int sysErrno);
    static Error dialTimeout(std::string_view address);
    static Error noSuchHost(std::string_view host);

    const std::string& message() const { return message_; }
    int sysErrno() const { return errno_; }
    Cause cause() const { return cause_; }
    const std::string& op() const { return op_; }
    const std::optional<ErrorKind>& kind() const { return kind_; }

    Error& setKind(ErrorKind kind) {
        kind_ = kind;
        return *this;
    }
    // The same failure with "<context>: " in front of its text; errno, cause, step and kind stay.
    Error wrapped(std::string_view context) const;

    bool isTimeout() const;
    bool hasErrno(int sysErrno) const { return errno_ != 0 && errno_ == sysErrno; }

private:
    std::string message_;
    int errno_ = 0;
    Cause cause_ = Cause::None;
    std::string op_;
    std::optional<ErrorKind> kind_;
};

// An errno's text the way the classifiers expect it: lower case, like "connection refused".
std::string errnoText(int sysErrno);

// A value or the failure that prevented it.
template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace qx
