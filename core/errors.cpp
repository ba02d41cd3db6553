/*
 * Builds the core's error values and their texts. The named constructors put together the wording
 * that classifiers match and store errno, cause and step beside it, so callers need not parse the
 * text. errnoText supplies the system's part of the wording.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace qx {

std::string_view errorKindName(ErrorKind kind) {
    // There is no default label, so compilers can warn when a new kind lacks its spelling; a value
    // outside the enum falls through to the empty name.
    switch (kind) {
    case ErrorKind::BadKey:
        return "badKey";
    case ErrorKind::UntrustedCertificate:
        return "untrustedCertificate";
    case ErrorKind::CertificateChanged:
        return "certificateChanged";
    case ErrorKind::ForwardProhibited:
        return "forwardProhibited";
    case ErrorKind::ForwardUnreachable:
        return "forwardUnreachable";
    case ErrorKind::ForwardFailed:
        return "forwardFailed";
    case ErrorKind::TlsUnavailable:
        return "tlsUnavailable";
    case ErrorKind::TlsVerifyFailed:
        return "tlsVerifyFailed";
    case ErrorKind::SessionLost:
        return "sessionLost";
    case ErrorKind::Cancelled:
        return "cancelled";
    case ErrorKind::NotFound:
        return "notFound";
    case ErrorKind::Unsupported:
        return "unsupported";
    }
    return "";
}

Error::Error(std::string message, int sysErrno, Cause cause, std::string op)
    : message_(std::move(message)), errno_(sysErrno), cause_(cause), op_(std::move(op)) {
    // Only a missing cause is filled in; one given by the caller stays, and isTimeout still
    // answers true by the errno.
    if (cause_ == Cause::None && errno_ == ETIMEDOUT) cause_ = Cause::Timeout;
}

Error Error::fromErrno(int sysErrno, std::string_view op, std::string_view target) {
    std::string text(op);
    // The separators appear only between parts that exist: "read" and "sock" with ECONNREFUSED
    // give "read sock: connection refused", and with both empty the errno text stands alone.
    if (!target.empty()) {
        if (!text.empty()) text += ' ';
        text += target;
    }
    if (!text.empty()) text += ": ";
    text += errnoText(sysErrno);
    return Error(std::move(text), sysErrno, Cause::None, std::string(op));
}

Error Error::dial(std::string_view address, int sysErrno) {
    // Sent on so that a time-out reads "i/o timeout" and not the system's own wording.
    if (sysErrno == ETIMEDOUT) return dialTimeout(address);
    std::string text = "dial tcp " + std::string(address) + ": connect: " + errnoText(sysErrno);
    return Error(std::move(text), sysErrno, Cause::None, "dial");
}

Error Error::dialTimeout(std::string_view address) {
    return Error("dial tcp " + std::string(address) + ": i/o timeout", ETIMEDOUT, Cause::Timeout, "dial");
}

Error Error::noSuchHost(std::string_view host) {
    // The errno is 0 because no system call's errno is at hand; hasErrno is therefore false for
    // every number, and the cause tells the failure apart.
    return Error("dial tcp: lookup " + std::string(host) + ": no such host", 0, Cause::NameNotFound, "dial");
}

Error Error::wrapped(std::string_view context) const {
    Error e = *this;
    // Wrapping again puts the newest context first: "b: a: text".
    if (!context.empty()) e.message_ = std::string(context) + ": " + message_;
    return e;
}

bool Error::isTimeout() const { return cause_ == Cause::Timeout || errno_ == ETIMEDOUT; }

std::string errnoText(int sysErrno) {
    char buf[256];
    // The GNU strerror_r answers a pointer that may or may not be buf.
    std::string text = ::strerror_r(sysErrno, buf, sizeof buf);
    // Only the first letter is lowered; capitals further on stay.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace qx
