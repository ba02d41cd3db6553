/*
 * Turns a tunnel report into the parameters of an analytics event and sends it until that event's
 * cap is used up. The method called picks the event; the report's ok flag plays no part. Strings
 * go out only after matching a fixed list or passing a character check, and everything else
 * collapses to a fallback word. The ledger claims a slot under its mutex first and builds and
 * sends the parameters after letting go of it.
 */
#include "telemetry/analytics/SSHAnalyticsLedger.h"

#include <cstring>
#include <initializer_list>

namespace {

// The comparison is exact and case-sensitive, so "Timeout" does not match "timeout". An absent
// value and an unlisted one both give the fallback, and the result cannot tell them apart.
QString closedValue(const std::optional<QString>& value, std::initializer_list<const char*> allowed,
                    const char* otherwise) {
    if (value)
        for (const char* a : allowed)
            if (*value == QLatin1String(a)) return *value;
    return QLatin1String(otherwise);
}

QString authValue(const std::optional<QString>& auth) {
    return closedValue(auth, {"password", "key", "keyboard-interactive", "agent", "none"}, "none");
}

// True for 1 to 64 UTF-16 units that are ASCII letters, digits or characters of extra; an empty
// text fails.
bool madeOf(const QString& text, const char* extra) {
    if (text.isEmpty() || text.size() > 64) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        // strchr also finds the terminating NUL, so a zero unit has to be ruled out first. The
        // limit of 128 keeps the cast to char from folding a wide character onto an allowed one:
        // U+0140 would otherwise pass as '@' (0x40).
        if (!ascii && !(u != 0 && u < 128 && std::strchr(extra, char(u)))) return false;
    }
    return true;
}

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

bool present(const std::optional<QString>& v) { return v && !v->isEmpty(); }

}  // namespace

QString SSHTunnelReport::serverFamily(const std::optional<QString>& serverVersion) {
    if (!serverVersion) return QStringLiteral("none");
    const QString trimmed = serverVersion->trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("none");
    QString software = trimmed;
    if (trimmed.toUpper().startsWith(QLatin1String("SSH-"))) {
        // The search starts after "SSH-": in "SSH-2.0-OpenSSH_9.6" it finds the dash at index 7
        // and leaves "OpenSSH_9.6". Without a second dash the whole line stays, which starts with
        // no listed family and ends as "other".
        const qsizetype dash = trimmed.indexOf(u'-', 4);
        if (dash >= 0) software = trimmed.mid(dash + 1);
    }
    const QString lower = software.toLower();
    static const char* const families[] = {"OpenSSH", "dropbear",  "libssh",   "Cisco", "ROSSSH",
                                           "Bitvise", "WeOnlyDo",  "mod_sftp", "AWS",   "Go",
                                           "PuTTY",   "RomSShell", "FreSSH"};
    // A prefix match in any case, returned in the list's own spelling, so version suffixes are
    // dropped. Short entries catch a lot: any software starting with "go" is reported as "Go".
    for (const char* family : families)
        if (lower.startsWith(QString::fromLatin1(family).toLower())) return QString::fromLatin1(family);
    return QStringLiteral("other");
}

QString SSHTunnelReport::algorithmName(const std::optional<QString>& name) {
    if (!name || name->isEmpty()) return QStringLiteral("none");
    return madeOf(*name, "-@._") ? *name : QStringLiteral("other");
}

// Here '*' is allowed but '-' and '@' are not, so "*net.OpError" passes and "dial-error" becomes
// "other".
QString SSHTunnelReport::errorTypeName(const QString& name) {
    return madeOf(name, "*._") ? name : QStringLiteral("other");
}

AnalyticsParameters SSHTunnelReport::openedParameters() const {
    return {
        {QStringLiteral("Auth"), authValue(auth)},         {QStringLiteral("Server"), serverFamily(serverVersion)},
        {QStringLiteral("Kex"), algorithmName(kex)},       {QStringLiteral("HostKey"), algorithmName(hostKeyAlgorithm)},
        {QStringLiteral("Cipher"), algorithmName(cipher)}, {QStringLiteral("DefaultPort"), flag(port == 22)}};
}

// The first six keys are present in every failure event. A non-empty server version sets
// KexStarted even when the report's own flag is false.
AnalyticsParameters SSHTunnelReport::failedParameters() const {
    AnalyticsParameters p{
        {QStringLiteral("Stage"), closedValue(stage, {"ssh", "ssh-forward", "setup"}, "ssh")},
        {QStringLiteral("Reason"),
         closedValue(reason,
                     {"auth-failed", "timeout", "no-common-algorithm", "host-key-rejected", "protocol", "reset",
                      "server-refused", "dns", "refused", "unreachable", "other", "key-invalid", "forward-prohibited",
                      "forward-unreachable", "forward-failed"},
                     "other")},
        {QStringLiteral("Auth"), authValue(auth)},
        {QStringLiteral("Server"), serverFamily(serverVersion)},
        {QStringLiteral("DefaultPort"), flag(port == 22)},
        {QStringLiteral("KexStarted"), flag(kexStarted || present(serverVersion))},
    };
    // The last three keys are left out when their value is absent or empty, so a missing key means
    // nothing was reported. For ErrorType the same test also guards the dereference.
    if (present(message))
        p.insert(QStringLiteral("Message"),
                 closedValue(message, {"not-ssh-server", "closed-before-banner", "eof", "reset", "timeout", "unknown"},
                             "unknown"));
    if (present(errorType)) p.insert(QStringLiteral("ErrorType"), errorTypeName(*errorType));
    if (present(disconnect))
        p.insert(QStringLiteral("Disconnect"),
                 closedValue(disconnect,
                             {"HostNotAllowedToConnect", "ProtocolError", "KeyExchangeFailed", "Reserved", "MacError",
                              "CompressionError", "ServiceNotAvailable", "ProtocolVersionNotSupported",
                              "HostKeyNotVerifiable", "ConnectionLost", "ByApplication", "TooManyConnections",
                              "AuthenticationCanceledByUser", "NoMoreAuthenticationMethodsAvailable", "IllegalUserName",
                              "other"},
                             "other"));
    return p;
}

SSHAnalyticsLedger& SSHAnalyticsLedger::shared() {
    // Initialisation of a local static is thread-safe, so threads racing on first use get the same
    // ledger.
    static SSHAnalyticsLedger ledger;
    return ledger;
}

void SSHAnalyticsLedger::tunnelOpened(const SSHTunnelReport& report) {
    {
        // Test and increment share one lock, so racing callers cannot pass the cap: with m_opened
        // at 2, one of two raises it to 3 and the other returns.
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_opened >= openedCap) return;
        ++m_opened;
    }
    // Sent outside the lock, so a slow send does not hold up other threads reporting tunnels.
    AnalyticsSeam::shared()->send(QStringLiteral("SSHTunnelOpened"), report.openedParameters());
}

void SSHAnalyticsLedger::tunnelFailed(const SSHTunnelReport& report) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Failures have their own counter, so successful opens do not use up their slots. The
        // sixth failure is dropped without notice.
        if (m_failed >= failedCap) return;
        ++m_failed;
    }
    AnalyticsSeam::shared()->send(QStringLiteral("SSHTunnelFailed"), report.failedParameters());
}

void SSHAnalyticsLedger::resetCounts() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_opened = 0;
    m_failed = 0;
}
