/*
 * Opens an SSH jump-host forward through the core's functions and turns the core's reply into an
 * open tunnel, a failure or a trust question. open() picks the pin spec, logs in through
 * attempt(), perhaps a second time with another pin, then records analytics and classifies the
 * reply. decode() reads the reply against the key table above it, so the two have to name the same
 * keys. The only state held here is the replaceable set of core functions; a tunnel is known by
 * its handle alone.
 */
#include "connect/ssh/SSHTunnelPool.h"

#include "common/threads/GuardedSlot.h"
#include "connect/CoreReply.h"
#include "connect/CoreText.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHLogin.h"
#include "qx.h"
#include "telemetry/analytics/SSHAnalyticsLedger.h"

namespace SSHTunnelPool {

namespace {

// An empty slot means that the core's own functions are in use. As a function-local static it is
// built on first use, whichever thread comes first.
GuardedSlot<std::optional<CoreFunctions>>& replacedFunctions() {
    static GuardedSlot<std::optional<CoreFunctions>> f;
    return f;
}

// The keys of QXSSHTunnelOpen's reply and their JSON types.
const CoreReply::Fields& openReplyFields() {
    using CoreReply::Type;
    static const CoreReply::Fields fields = {
        {"handle", Type::integer},          {"localPort", Type::integer},    {"hostKey", Type::string},
        {"keyType", Type::string},          {"error", Type::string},         {"hint", Type::string},
        {"errorKind", Type::string},        {"remoteAddress", Type::string}, {"serverVersion", Type::string},
        {"kexStarted", Type::boolean},      {"auth", Type::string},          {"kex", Type::string},
        {"hostKeyAlgorithm", Type::string}, {"cipher", Type::string},        {"sshStage", Type::string},
        {"sshReason", Type::string},        {"sshMessage", Type::string},    {"sshErrorType", Type::string},
        {"sshDisconnect", Type::string},
    };
    return fields;
}

// The decoded reply. Optional fields keep an absent key apart from a zero or an empty text: a
// handle of 0 still counts as a handle in open().
struct OpenResult {
    bool ok = false;
    std::optional<qint64> handle;
    std::optional<qint64> localPort;
    std::optional<QString> hostKey, keyType, error, hint, errorKind, remoteAddress;
    std::optional<QString> serverVersion;
    std::optional<bool> kexStarted;
    std::optional<QString> auth, kex, hostKeyAlgorithm, cipher, sshStage, sshReason, sshMessage, sshErrorType,
        sshDisconnect;
};

std::optional<OpenResult> decode(const CoreText& reply) {
    const auto j = CoreReply::read(reply, openReplyFields());
    if (!j) return std::nullopt;
    using CoreReply::text;
    OpenResult r;
    // The dereference relies on CoreReply::read having refused a reply without a boolean "ok",
    // because openReplyFields() does not list that key.
    r.ok = *CoreReply::boolean(*j, "ok");
    r.handle = CoreReply::integer(*j, "handle");
    r.localPort = CoreReply::integer(*j, "localPort");
    r.hostKey = text(*j, "hostKey");
    r.keyType = text(*j, "keyType");
    r.error = text(*j, "error");
    r.hint = text(*j, "hint");
    r.errorKind = text(*j, "errorKind");
    r.remoteAddress = text(*j, "remoteAddress");
    r.serverVersion = text(*j, "serverVersion");
    r.kexStarted = CoreReply::boolean(*j, "kexStarted");
    r.auth = text(*j, "auth");
    r.kex = text(*j, "kex");
    r.hostKeyAlgorithm = text(*j, "hostKeyAlgorithm");
    r.cipher = text(*j, "cipher");
    r.sshStage = text(*j, "sshStage");
    r.sshReason = text(*j, "sshReason");
    r.sshMessage = text(*j, "sshMessage");
    r.sshErrorType = text(*j, "sshErrorType");
    r.sshDisconnect = text(*j, "sshDisconnect");
    return r;
}

// One login: the core call and its connection-log line.
std::optional<OpenResult> attempt(const CoreFunctions& core, const Config& config, const QString& pinSpec,
                                  const QString& remoteHost, int remotePort, int timeout,
                                  const std::optional<QString>& caller) {
    SSHLogin::Record record;
    record.host = config.host;
    record.port = config.port;
    record.user = config.username;
    // Key and password share the one secret field, so this source is what tells them apart later.
    record.secretSource = config.usesKey ? SSHLogin::SecretSource::key : SSHLogin::SecretSource::password;
    record.secret = config.secret;
    record.passphrase = config.passphrase;
    record.timeoutSeconds = timeout;
    SSHLogin::LogLine line;
    line.kind = QStringLiteral("tunnel");
    line.caller = caller;
    line.detail = remoteHost.isEmpty() ? QStringLiteral("jump host login check")
                                       : QStringLiteral("jump host to %1:%2").arg(remoteHost).arg(remotePort);
    // The lambda takes address and secrets from the record it is handed, not from config, so
    // whatever login() passes in is what gets dialled. Only the pin and the remote end come from
    // outside the record.
    return SSHLogin::login<OpenResult>(record, line, [&](const SSHLogin::Record& r) {
        return decode(CoreText::call(core.open, r.dialHost().toUtf8(), r.user.toUtf8(), r.password(), r.keyText(),
                                     r.keyPassphrase(), pinSpec.toUtf8(), remoteHost.toUtf8(), int32_t(r.dialPort()),
                                     int32_t(remotePort), int32_t(r.timeoutSeconds)));
    });
}

// The port is the jump host's own, passed in because the reply names only the local one. An absent
// kexStarted is reported as false.
SSHTunnelReport reportOf(const OpenResult& r, int port) {
    SSHTunnelReport report;
    report.ok = r.ok;
    report.serverVersion = r.serverVersion;
    report.kexStarted = r.kexStarted.value_or(false);
    report.auth = r.auth;
    report.kex = r.kex;
    report.hostKeyAlgorithm = r.hostKeyAlgorithm;
    report.cipher = r.cipher;
    report.stage = r.sshStage;
    report.reason = r.sshReason;
    report.message = r.sshMessage;
    report.errorType = r.sshErrorType;
    report.disconnect = r.sshDisconnect;
    report.port = port;
    return report;
}

}  // namespace

CoreFunctions coreFunctions() {
    return replacedFunctions().get().value_or(CoreFunctions{QXSSHTunnelOpen, QXSSHTunnelClose, QXSSHTunnelStatus});
}

void setCoreFunctions(std::optional<CoreFunctions> functions) { replacedFunctions().set(std::move(functions)); }

Result open(const Config& config, const QString& remoteHost, int remotePort, int timeout,
            const std::optional<QString>& pin, const std::optional<QString>& caller) {
    // One copy serves both logins and the close, so a replacement made meanwhile cannot open a
    // tunnel with one set of functions and close it with another.
    const CoreFunctions core = coreFunctions();
    const HostKeyRules::AttemptPins pins = HostKeyRules::pinsFor(pin, config.pinnedHostKey, config.host, config.port);

    std::optional<OpenResult> reply = attempt(core, config, pins.spec, remoteHost, remotePort, timeout, caller);
    if (reply) {
        // A retry needs a reply to judge: it depends on the error kind, the key the server showed
        // and whether the first pins came from known_hosts.
        if (const auto retry = HostKeyRules::retryPin(reply->ok, reply->errorKind, pins.fromKnownHosts, reply->hostKey,
                                                      config.host, config.port)) {
            // A second login without a readable reply leaves the first one in place, so its error
            // still reaches the caller.
            if (auto second = attempt(core, config, *retry, remoteHost, remotePort, timeout, caller)) reply = second;
        }
    }
    if (!reply) return Failure{QStringLiteral("SSH core returned nothing or invalid data"), std::nullopt};

    // A login check with an empty remoteHost is left out of the analytics, and an untrusted
    // certificate is not counted as a failed tunnel.
    if (!remoteHost.isEmpty()) {
        if (reply->ok)
            SSHAnalyticsLedger::shared().tunnelOpened(reportOf(*reply, config.port));
        else if (reply->errorKind != HostKeyRules::untrustedCertificate)
            SSHAnalyticsLedger::shared().tunnelFailed(reportOf(*reply, config.port));
    }

    // All three are required. A reply with ok and handle 7 but no localPort falls through to the
    // close below and is not returned as open.
    if (reply->ok && reply->handle && reply->localPort)
        return Opened{*reply->handle, QStringLiteral("127.0.0.1"), int(*reply->localPort), reply->hostKey};
    // A tunnel the caller cannot use (no port to reach it) would stay open with nobody to close it.
    if (reply->ok && reply->handle) CoreText::callPlain(core.close, int64_t(*reply->handle));
    // Asked before the challenge, so a key that is refused outright ends as a failure and is not
    // offered for trust.
    if (!reply->ok)
        if (const auto refused = HostKeyRules::refusal(reply->hostKey, config.host, config.port))
            return Failure{*refused, std::nullopt};
    if (auto challenge = HostKeyRules::challenge(config.host, reply->errorKind, reply->hostKey, reply->keyType, pins))
        return *challenge;
    // The stock message stands in only for an absent error; an empty error text would be passed on
    // as it is.
    return Failure{reply->error.value_or(QStringLiteral("Tunnel failed")), reply->hint};
}

std::optional<QString> lostReason(qint64 handle) {
    const CoreFunctions core = coreFunctions();
    // Calling an empty std::function throws, so a set without a status function ends here.
    if (!core.status) return std::nullopt;
    using CoreReply::Type;
    const auto j = CoreReply::read(CoreText::call(core.status, int64_t(handle)),
                                   {{"open", Type::boolean}, {"error", Type::string}});
    // Doubt counts as not lost: an unreadable reply, a false "ok" and a missing "open" all give
    // none. Only ok true with open false goes on, and without an error text it gets the general
    // sentence below.
    if (!j || !*CoreReply::boolean(*j, "ok") || CoreReply::boolean(*j, "open").value_or(true)) return std::nullopt;
    return CoreReply::text(*j, "error").value_or(QStringLiteral("The SSH session of the tunnel ended"));
}

}  // namespace SSHTunnelPool
