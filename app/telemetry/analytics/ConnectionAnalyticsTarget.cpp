/*
 * Turns the outcome of connection attempts into analytics events built from coarse classes and
 * buckets instead of host names and raw error messages. A target copies the facts it needs from a
 * Connection; the track methods then classify the host and the error, assemble the parameters and
 * hand them to the analytics seam. A process-wide ledger, guarded by a mutex, decides which
 * connects and failures are worth an event and counts failed attempts per connection. The first
 * real connect also sets a stored flag in the app group's defaults, so activation is reported
 * once. Error classification is an ordered list of rules where the first match wins, so the order
 * is part of the behaviour.
 */
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/text/IsoDate.h"
#include "common/text/UuidText.h"
#include "library/records/Connection.h"
#include "library/records/KindFacts.h"
#include "library/archive/SampleLibrary.h"

#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace {

// Strips only spaces and tabs, so a line break at either end stays. For text of nothing but blanks
// the first loop runs up to the end, the second does nothing, and the result is empty.
QString trimBlanksAndTabs(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    return text.mid(from, to - from);
}

// A dotted quad of decimal numbers 0-255; none otherwise (empty parts included).
std::optional<std::array<int, 4>> ipv4Parts(const QString& text) {
    // The split keeps empty parts, so "10..0.1" still yields four parts and is turned down by the
    // empty check below, while "10.0.0.1." yields five and fails the count.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return std::nullopt;
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty()) return std::nullopt;
        // toInt alone would also accept a sign or surrounding white space, so each character must
        // be a plain ASCII digit first.
        for (const QChar c : part)
            if (c < u'0' || c > u'9') return std::nullopt;
        bool ok = false;
        const int value = part.toInt(&ok);
        // ok is false when the digits overflow an int, so a very long part is refused just as 256
        // is.
        if (!ok || value > 255) return std::nullopt;
        out[size_t(i)] = value;
    }
    return out;
}

// Each upper bound is exclusive: 3.0 seconds gives "3-10", not "1-3". A negative duration,
// possible when the clock was set back, lands in "<1".
QString secondsBucket(double seconds) {
    if (seconds < 1) return QStringLiteral("<1");
    if (seconds < 3) return QStringLiteral("1-3");
    if (seconds < 10) return QStringLiteral("3-10");
    if (seconds < 20) return QStringLiteral("10-20");
    return QStringLiteral("20+");
}

// Takes the 1-based count from the ledger: attempts 3, 4 and 5 share a bucket, and 6 is the first
// in "6+".
QString attemptBucket(int attempt) {
    if (attempt <= 1) return QStringLiteral("1");
    if (attempt == 2) return QStringLiteral("2");
    if (attempt <= 5) return QStringLiteral("3-5");
    return QStringLiteral("6+");
}

// Bounds are exclusive at the top: exactly 60 seconds is "1-5m", and 90 minutes (5400 seconds) is
// past 3600 and so "1-24h". A first launch that lies in the future gives "under-1m".
QString timeToActivateBucket(double seconds) {
    if (seconds < 60) return QStringLiteral("under-1m");
    if (seconds < 5 * 60) return QStringLiteral("1-5m");
    if (seconds < 3600) return QStringLiteral("5-60m");
    if (seconds < 24 * 3600) return QStringLiteral("1-24h");
    if (seconds < 7 * 24 * 3600) return QStringLiteral("1-7d");
    return QStringLiteral("over-7d");
}

// Measures by the wall clock, so the result can be negative after a clock change; the buckets put
// up with that. A missing or invalid start gives none, which leaves ConnectSeconds out of the
// event instead of sending a made-up time.
std::optional<double> secondsSince(const std::optional<QDateTime>& startedAt) {
    if (!startedAt || !startedAt->isValid()) return std::nullopt;
    return double(startedAt->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

// Follows the platform's Unicode rules for \b, \d and letter case, as the classes were defined.
bool matchesWord(const QString& lowered, const QString& pattern) {
    // The pattern is matched with case respected, so callers pass lower-case text and lower-case
    // patterns.
    const QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
    return re.isValid() && re.match(lowered).hasMatch();
}

// A plain substring search that respects case: patterns must be lower case, because errorClass
// passes the lowered message. It knows no word boundaries, so short or numeric patterns belong in
// matchesWord.
bool containsAny(const QString& text, std::initializer_list<const char*> patterns) {
    for (const char* p : patterns)
        if (text.contains(QLatin1String(p))) return true;
    return false;
}

// Maps a failure's own error kind to its class, by exact spelling. It is consulted before the
// message text; a kind that is not listed here is no error, it just leaves the decision to the
// text rules. Kinds may share a class: three certificate kinds all become "cert-untrusted", and
// "loginNotEntered" counts as "cancelled".
const QHash<QString, QString>& errorKindClasses() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("forwardProhibited"), QStringLiteral("ssh-forward-prohibited")},
        {QStringLiteral("forwardUnreachable"), QStringLiteral("ssh-forward-unreachable")},
        {QStringLiteral("forwardFailed"), QStringLiteral("ssh-forward-failed")},
        {QStringLiteral("badKey"), QStringLiteral("bad-key")},
        {QStringLiteral("tlsUnavailable"), QStringLiteral("tls")},
        {QStringLiteral("tlsVerifyFailed"), QStringLiteral("cert-untrusted")},
        {QStringLiteral("untrustedCertificate"), QStringLiteral("cert-untrusted")},
        {QStringLiteral("certificateChanged"), QStringLiteral("cert-untrusted")},
        {QStringLiteral("cancelled"), QStringLiteral("cancelled")},
        {QStringLiteral("sessionLost"), QStringLiteral("reset")},
        {QStringLiteral("notFound"), QStringLiteral("not-found")},
        {QStringLiteral("toolMissing"), QStringLiteral("tool-missing")},
        {QStringLiteral("loginNotEntered"), QStringLiteral("cancelled")},
    };
    return table;
}

// One line of the code table: the family is part of the key, so equal digits from two database
// systems cannot be confused.
struct CodeClassRow {
    ErrorCodeFamily family;
    std::initializer_list<const char*> codes;
    const char* errorClass;
};

// Codes must be spelled exactly as errorCode returns them: Oracle's with the "ORA-" prefix,
// SQLSTATE in upper case, the others as bare digits. A code that matches no row has no class, and
// errorClass goes on with the message text. For example "28000" under sqlState and "ORA-28000"
// under oracle are separate entries.
const CodeClassRow codeClassRows[] = {
    {ErrorCodeFamily::mysql, {"1044", "1045", "1698", "1251", "1862"}, "auth-failed"},
    {ErrorCodeFamily::mysql, {"1049"}, "db-missing"},
    {ErrorCodeFamily::mysql, {"1040", "1203"}, "server-busy"},
    {ErrorCodeFamily::mysql, {"1129", "1130"}, "server-rejected"},
    {ErrorCodeFamily::mysql, {"2003"}, "refused"},
    {ErrorCodeFamily::mysql, {"2005"}, "dns"},
    {ErrorCodeFamily::mysql, {"2006", "2013"}, "reset"},
    {ErrorCodeFamily::sqlState, {"28P01", "28000"}, "auth-failed"},
    {ErrorCodeFamily::sqlState, {"3D000"}, "db-missing"},
    {ErrorCodeFamily::sqlState, {"53300"}, "server-busy"},
    {ErrorCodeFamily::sqlState, {"57P03"}, "server-starting"},
    {ErrorCodeFamily::oracle, {"ORA-12514", "ORA-12505"}, "service-unknown"},
    {ErrorCodeFamily::oracle, {"ORA-12154"}, "tns-unresolved"},
    {ErrorCodeFamily::oracle, {"ORA-12516", "ORA-12519", "ORA-12520", "ORA-12528"}, "server-busy"},
    {ErrorCodeFamily::oracle, {"ORA-01033", "ORA-01034", "ORA-01089"}, "server-starting"},
    {ErrorCodeFamily::oracle, {"ORA-01017", "ORA-28000", "ORA-28001", "ORA-01005", "ORA-01045"}, "auth-failed"},
    {ErrorCodeFamily::oracle, {"ORA-12541"}, "refused"},
    {ErrorCodeFamily::oracle, {"ORA-12543"}, "unreachable"},
    {ErrorCodeFamily::oracle, {"ORA-12545"}, "dns"},
    {ErrorCodeFamily::oracle, {"ORA-12537", "ORA-12547"}, "reset"},
    {ErrorCodeFamily::oracle, {"ORA-12170", "ORA-12535"}, "timeout"},
    {ErrorCodeFamily::clickHouse, {"516", "192", "194"}, "auth-failed"},
    {ErrorCodeFamily::clickHouse, {"81"}, "db-missing"},
};

// The words an error shape may keep: they tell how a message is built, never what it names.
const QSet<QString>& shapeVocabulary() {
    // Built once, on first use. A word added here is sent verbatim whenever it turns up in an
    // unclassified message, so it must be one that cannot reveal a user's own names. It must also
    // be lower case, consist only of characters isShapeCharacter accepts and not end in a dot or
    // colon, or errorShape can never match it.
    static const QSet<QString> words = [] {
        static constexpr const char* list[] = {
            "connect",
            "connection",
            "open",
            "ping",
            "error",
            "errors",
            "driver",
            "internal",
            "panic",
            "mssql",
            "mysql",
            "pq",
            "postgres",
            "postgresql",
            "ora",
            "oracle",
            "mongo",
            "mongodb",
            "sqlite",
            "ssh",
            "tunnel",
            "port",
            "forward",
            "go",
            "sql",
            "clickhouse",
            "duckdb",
            "athena",
            "sftp",
            "ftp",
            "webdav",
            "smb",
            "s3",
            "git",
            "svn",
            "http",
            "https",
            "a",
            "an",
            "the",
            "to",
            "of",
            "for",
            "with",
            "from",
            "on",
            "in",
            "at",
            "by",
            "is",
            "are",
            "was",
            "be",
            "been",
            "has",
            "have",
            "no",
            "not",
            "and",
            "or",
            "but",
            "this",
            "that",
            "it",
            "can",
            "could",
            "cannot",
            "can't",
            "unable",
            "failed",
            "failure",
            "fail",
            "while",
            "during",
            "after",
            "before",
            "when",
            "using",
            "via",
            "than",
            "too",
            "many",
            "any",
            "all",
            "did",
            "does",
            "dial",
            "tcp",
            "udp",
            "ip",
            "read",
            "write",
            "i/o",
            "io",
            "eof",
            "unexpected",
            "reset",
            "refused",
            "closed",
            "close",
            "broken",
            "pipe",
            "network",
            "unreachable",
            "route",
            "host",
            "hosts",
            "address",
            "addr",
            "lookup",
            "dns",
            "resolve",
            "resolution",
            "timeout",
            "timed",
            "out",
            "deadline",
            "exceeded",
            "context",
            "canceled",
            "cancelled",
            "aborted",
            "abort",
            "peer",
            "remote",
            "local",
            "socket",
            "listen",
            "listener",
            "proxy",
            "packet",
            "packets",
            "malformed",
            "invalid",
            "bad",
            "busy",
            "buffer",
            "bytes",
            "length",
            "size",
            "limit",
            "reach",
            "tls",
            "ssl",
            "handshake",
            "certificate",
            "certificates",
            "cert",
            "x509",
            "verify",
            "verification",
            "authority",
            "signed",
            "self",
            "expired",
            "hostname",
            "match",
            "protocol",
            "version",
            "versions",
            "unsupported",
            "supported",
            "support",
            "cipher",
            "encryption",
            "encrypt",
            "required",
            "require",
            "requires",
            "insecure",
            "alert",
            "record",
            "overflow",
            "login",
            "logon",
            "user",
            "username",
            "password",
            "authentication",
            "authenticate",
            "auth",
            "access",
            "denied",
            "permission",
            "allowed",
            "permitted",
            "plugin",
            "mechanism",
            "sasl",
            "scram",
            "kerberos",
            "gssapi",
            "ntlm",
            "token",
            "account",
            "locked",
            "credentials",
            "caching_sha2_password",
            "mysql_native_password",
            "sha256_password",
            "public",
            "key",
            "retrieval",
            "rsa",
            "sign",
            "signature",
            "unauthorized",
            "forbidden",
            "rejected",
            "administratively",
            "prohibited",
            "methods",
            "method",
            "attempted",
            "remain",
            "none",
            "publickey",
            "keyboard-interactive",
            "kex",
            "algorithm",
            "algorithms",
            "common",
            "negotiate",
            "negotiation",
            "channel",
            "disconnect",
            "exchange",
            "agent",
            "passphrase",
            "server",
            "servers",
            "instance",
            "instances",
            "browser",
            "named",
            "name",
            "service",
            "database",
            "databases",
            "db",
            "schema",
            "default",
            "exist",
            "exists",
            "found",
            "unknown",
            "available",
            "unavailable",
            "starting",
            "shutting",
            "down",
            "up",
            "started",
            "recovery",
            "mode",
            "replica",
            "primary",
            "secondary",
            "selection",
            "topology",
            "cluster",
            "srv",
            "uri",
            "scheme",
            "dsn",
            "parse",
            "parameter",
            "parameters",
            "pg_hba.conf",
            "entry",
            "option",
            "options",
            "value",
            "missing",
            "empty",
            "must",
            "should",
            "specify",
            "specified",
            "connections",
            "client",
            "clients",
            "pool",
            "session",
            "sessions",
            "max",
            "reached",
            "charset",
            "collation",
            "character",
            "set",
            "utf8",
            "utf8mb4",
            "compression",
            "response",
            "request",
            "reply",
            "message",
            "status",
            "code",
            "result",
            "results",
            "type",
            "types",
            "operation",
            "command",
            "query",
            "statement",
            "transaction",
            "lock",
            "wait",
            "file",
            "files",
            "directory",
            "folder",
            "path",
            "such",
            "share",
            "bucket",
            "region",
            "redirect",
            "permanent",
            "endpoint",
            "repository",
            "working",
            "copy",
            "logon_failure",
            "bad_network_name",
            "nosuchbucket",
            "accessdenied",
            "status_logon_failure",
        };
        QSet<QString> set;
        for (const char* w : list) set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words;
}

// Decides what holds a token together. Dots, colons, slashes and @ count as part of a word so that
// an address stays whole: "mysql.local:3306" is one unknown token and gets masked, whereas
// splitting at the dot would let "mysql" and "local" through as vocabulary words. Upper-case
// letters are not accepted, so the text must be lowered first.
bool isShapeCharacter(QChar c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
    switch (c.unicode()) {
    case u'_':
    case u'\'':
    case u'"':
    case u'@':
    case u'.':
    case u':':
    case u'/':
    case u'\\':
    case u'-':
        return true;
    default:
        return false;
    }
}

// The error keys ConnectionFailed and ConnectionTested share.
void addFailureParameters(AnalyticsParameters& parameters, const ConnectionFailureDetail& failure,
                          const QString& errorClass) {
    parameters.insert(QStringLiteral("ErrorClass"), errorClass);
    // GaveUp is present only for a cancelled attempt; there is no "false" value.
    if (errorClass == QLatin1String("cancelled")) parameters.insert(QStringLiteral("GaveUp"), QStringLiteral("true"));
    // The code is looked up in the message however the class was found, so a failure classified by
    // its error kind can still carry a code.
    if (const auto code = ConnectionAnalyticsTarget::errorCode(failure.message))
        parameters.insert(QStringLiteral("ErrorCode"), code->code);
    // The shape is sent only when no rule recognised the failure, to show which kinds of message
    // still lack a class.
    if (errorClass == QLatin1String("other"))
        if (const auto shape = ConnectionAnalyticsTarget::errorShape(failure.message))
            parameters.insert(QStringLiteral("ErrorShape"), *shape);
    std::optional<QString> stage;
    // The class outranks the recorded stage: a failure classed "ssh-forward-prohibited" reports
    // "ssh-forward" even if its stage says target.
    if (errorClass.startsWith(QLatin1String("ssh-forward"))) {
        stage = QStringLiteral("ssh-forward");
    } else {
        switch (failure.stage) {
        case ConnectionFailureStage::tunnel:
            stage = QStringLiteral("ssh");
            break;
        case ConnectionFailureStage::forward:
            stage = QStringLiteral("ssh-forward");
            break;
        case ConnectionFailureStage::target:
            // A failure at the target normally has no FailedStage at all; only a message that
            // begins with "tunnel:" is put down to the SSH part.
            if (failure.message.toLower().startsWith(QLatin1String("tunnel:"))) stage = QStringLiteral("ssh");
            break;
        }
    }
    if (stage) parameters.insert(QStringLiteral("FailedStage"), *stage);
}

void sendConnectionEvent(const QString& name, const AnalyticsParameters& parameters) {
    AnalyticsSeam::shared()->send(name, parameters);
}

// Sets the activation flag once per suite; true only for the call that set it. A flag that
// cannot be written is not reported, so a read-only suite does not report every connect.
bool markActivated(DefaultsSuite& suite) {
    const QString key = QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey);
    // A cheap first look, so that the connects after activation do not open an edit.
    if (suite.boolValue(key)) return false;
    bool already = false;
    const bool written = suite.edit([&](DefaultsSuite::Json& values) {
        const std::string k = key.toStdString();
        const auto it = values.find(k);
        // Looks again at the values being edited, since the flag may have been set after the first
        // look; in that case this call must not claim the activation.
        if (it != values.end() && PreferenceValues::toBool(*it)) {
            already = true;
            return;
        }
        values[k] = true;
    });
    return written && !already;
}

// Only a stored string is parsed. A value of another type gives none, and the activation event
// then goes out without TimeToActivate.
std::optional<QDateTime> firstLaunchDate(const DefaultsSuite& suite) {
    const QVariant stored = suite.object(QString::fromLatin1(ConnectionAnalyticsTarget::firstLaunchKey));
    if (stored.typeId() != QMetaType::QString) return std::nullopt;
    return IsoDate::parse(stored.toString());
}

}  // namespace

// The switch has no default, so a compiler can warn when a new trigger is not handled; the last
// return only serves a value outside the enumeration.
QString triggerName(ConnectTrigger trigger) {
    switch (trigger) {
    case ConnectTrigger::open:
        return QStringLiteral("open");
    case ConnectTrigger::reappear:
        return QStringLiteral("reappear");
    case ConnectTrigger::retry:
        return QStringLiteral("retry");
    case ConnectTrigger::test:
        return QStringLiteral("test");
    case ConnectTrigger::automation:
        return QStringLiteral("automation");
    }
    return QStringLiteral("open");
}

// Copies out everything the events need, so the classifying and tracking methods work on these
// members and do not go back to the Connection.
ConnectionAnalyticsTarget::ConnectionAnalyticsTarget(const Connection& connection) {
    const ConnectionFields fields = connection.fields();
    kind = connection.kind();
    host = fields.host;
    endpoint = fields.endpoint;
    hasTunnel = connection.tunnel() != nullptr;
    // A null id is no library id: it would count every such connection under one key.
    if (!connection.id().isNull()) connectionID = connection.id();
    // Must come after connectionID is set, because the sample check takes it as an argument.
    isSample = SampleLibrary::isSample(connectionID, fields);
}

ConnectionAnalyticsTarget ConnectionAnalyticsTarget::fromConnection(const Connection& connection) {
    return ConnectionAnalyticsTarget(connection);
}

// The keys that Connected, ConnectionFailed and ConnectionTested have in common. The host appears
// only as its HostKind class, and ConnectSeconds is left out when the start time is unknown.
AnalyticsParameters ConnectionAnalyticsTarget::baseParameters(std::optional<double> connectSeconds,
                                                              ConnectTrigger trigger) const {
    AnalyticsParameters parameters;
    parameters.insert(QStringLiteral("ConnectionType"), storedForm(kind));
    parameters.insert(QStringLiteral("Sample"), isSample ? QStringLiteral("true") : QStringLiteral("false"));
    parameters.insert(QStringLiteral("HasTunnel"), hasTunnel ? QStringLiteral("true") : QStringLiteral("false"));
    parameters.insert(QStringLiteral("HostKind"), hostKind());
    parameters.insert(QStringLiteral("Trigger"), triggerName(trigger));
    if (connectSeconds) parameters.insert(QStringLiteral("ConnectSeconds"), secondsBucket(*connectSeconds));
    return parameters;
}

QString ConnectionAnalyticsTarget::hostKind() const {
    if (hasTunnel) return QStringLiteral("ssh");
    switch (kindFacts(kind).reach) {
    case KindReach::localFiles:
        return QStringLiteral("file");
    case KindReach::cloudService:
        if (endpoint && !trimBlanksAndTabs(*endpoint).isEmpty()) return hostClass(*endpoint);
        return QStringLiteral("cloud");
    case KindReach::host:
        break;
    }
    // A missing host is passed as empty text, which hostClass reports as "none".
    return hostClass(host.value_or(QString()));
}

QString ConnectionAnalyticsTarget::hostClass(const QString& text) {
    QString host = trimBlanksAndTabs(text).toLower();
    if (host.contains(QLatin1String("://"))) {
        // Only text with a scheme is parsed as a URL. If it does not parse or has no host, the
        // text stays as it is and goes through the steps below.
        const QUrl url(host, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) host = url.host().toLower();
    }
    // Cuts at the last @, so a user part that itself contains one is removed entirely.
    if (const qsizetype at = host.lastIndexOf(u'@'); at >= 0) host = host.mid(at + 1);
    if (host.startsWith(u'[') && host.contains(u']')) {
        // For "[::1]:5432" the closing bracket is at index 4, so three characters from index 1 are
        // taken: "::1".
        host = host.mid(1, host.indexOf(u']') - 1);
    } else if (host.count(u':') == 1) {
        // Exactly one colon means host and port. An IPv6 address without brackets has at least two
        // and must not be cut.
        host = host.left(host.indexOf(u':'));
    }

    // Also reached when only a port was given: ":5432" leaves nothing before the colon.
    if (host.isEmpty()) return QStringLiteral("none");
    if (host == QLatin1String("localhost") || host == QLatin1String("::1") || host == QLatin1String("0.0.0.0") ||
        host.startsWith(QLatin1String("127.")))
        return QStringLiteral("local");
    if (const auto quad = ipv4Parts(host)) {
        const int a = (*quad)[0], b = (*quad)[1];
        const bool isPrivate = a == 10 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
                               (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
        return isPrivate ? QStringLiteral("private") : QStringLiteral("public-ip");
    }
    if (host.contains(u':')) {
        // A colon left at this point marks an IPv6 address; fe80 begins link-local addresses, fc
        // and fd unique local ones.
        if (host.startsWith(QLatin1String("fe80")) || host.startsWith(QLatin1String("fc")) ||
            host.startsWith(QLatin1String("fd")))
            return QStringLiteral("private");
        return QStringLiteral("public-ip");
    }
    // Must be tested before the general dot rule, which would call a ".local" name public.
    if (host.endsWith(QLatin1String(".local"))) return QStringLiteral("mdns");
    if (host.contains(u'.')) return QStringLiteral("public-name");
    return QStringLiteral("bare-name");
}

// The ledger's key for this connection, or none when it has no library id. Automation has its own
// prefix, so a connect by automation neither uses up the first connect made in the app nor clears
// its failure count; the other triggers share "p:".
std::optional<QString> ConnectionAnalyticsTarget::ledgerKey(ConnectTrigger trigger) const {
    if (!connectionID) return std::nullopt;
    const QString prefix = trigger == ConnectTrigger::automation ? QStringLiteral("a:") : QStringLiteral("p:");
    return prefix + uuidText(*connectionID);
}

void ConnectionAnalyticsTarget::trackConnected(const std::optional<QDateTime>& startedAt, ConnectTrigger trigger,
                                               const std::optional<QString>& tls) const {
    // Reports only the first connect per key in this run of the program, but noteConnected is
    // called each time because it also clears the failure count. Without a key there is nothing to
    // compare with and every connect is reported. The return also skips the activation step below.
    if (const auto key = ledgerKey(trigger))
        if (!ConnectionAnalyticsLedger::shared().noteConnected(*key)) return;

    AnalyticsParameters parameters = baseParameters(secondsSince(startedAt), trigger);
    if (tls) parameters.insert(QStringLiteral("TLS"), *tls);
    sendConnectionEvent(QStringLiteral("Connected"), parameters);

    // Tests, automation and the sample connection do not count as activation, though their
    // Connected event has already gone out.
    if (trigger == ConnectTrigger::test || trigger == ConnectTrigger::automation || isSample) return;
    DefaultsSuite& suite = appGroupDefaults();
    // Sets the stored flag before anything is sent, and goes on only if this very call set it.
    if (!markActivated(suite)) return;
    AnalyticsParameters activation;
    activation.insert(QStringLiteral("ConnectionType"), storedForm(kind));
    if (const auto firstLaunch = firstLaunchDate(suite))
        activation.insert(QStringLiteral("TimeToActivate"),
                          timeToActivateBucket(double(firstLaunch->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0));
    sendConnectionEvent(QStringLiteral("ActivationReached"), activation);
}

void ConnectionAnalyticsTarget::trackFailed(const ConnectionFailureDetail& failure,
                                            const std::optional<QDateTime>& startedAt, ConnectTrigger trigger) const {
    const QString cls = errorClass(failure);
    // Asking the ledger also counts the attempt, so this must run exactly once per failure, even
    // if the event is then held back.
    const auto decision = ConnectionAnalyticsLedger::shared().shouldSendFailure(ledgerKey(trigger), cls, trigger);
    if (!decision.send) return;
    AnalyticsParameters parameters = baseParameters(secondsSince(startedAt), trigger);
    addFailureParameters(parameters, failure, cls);
    // There is no attempt number for a connection without a ledger key.
    if (decision.attempt) parameters.insert(QStringLiteral("Attempt"), attemptBucket(*decision.attempt));
    sendConnectionEvent(QStringLiteral("ConnectionFailed"), parameters);
}

// Does not touch the ledger: each test is reported, and testing neither raises the attempt count
// nor marks the connection as connected.
void ConnectionAnalyticsTarget::trackTested(const std::optional<ConnectionFailureDetail>& failure,
                                            const QDateTime& startedAt) const {
    AnalyticsParameters parameters = baseParameters(secondsSince(startedAt), ConnectTrigger::test);
    if (failure) {
        const QString cls = errorClass(*failure);
        addFailureParameters(parameters, *failure, cls);
        parameters.insert(QStringLiteral("Outcome"),
                          cls == QLatin1String("cancelled") ? QStringLiteral("cancelled") : QStringLiteral("failed"));
    } else {
        parameters.insert(QStringLiteral("Outcome"), QStringLiteral("ok"));
    }
    // baseParameters adds a trigger, which for this event would only repeat what its name says.
    parameters.remove(QStringLiteral("Trigger"));
    sendConnectionEvent(QStringLiteral("ConnectionTested"), parameters);
}

// Finds the class in order of reliability: the error kind, a few telling phrases, a known error
// code, then wording from specific to general. The first hit decides, so moving a rule or widening
// a pattern can change the class of messages that later rules used to catch. Text that nothing
// matches is "other".
QString ConnectionAnalyticsTarget::errorClass(const ConnectionFailureDetail& failure) {
    if (failure.errorKind) {
        const auto it = errorKindClasses().constFind(*failure.errorKind);
        if (it != errorKindClasses().cend()) return *it;
    }
    const QString m = failure.message.toLower();
    const auto is = [&](std::initializer_list<const char*> patterns) { return containsAny(m, patterns); };
    // The forwarding phrases come first because such messages often quote the underlying cause:
    // "ssh server could not reach db: connection refused" would otherwise end up as plain
    // "refused".
    if (is({"refused to forward"})) return QStringLiteral("ssh-forward-prohibited");
    if (is({"ssh server could not reach"})) return QStringLiteral("ssh-forward-unreachable");
    if (is({"could not forward to"})) return QStringLiteral("ssh-forward-failed");
    if (m.trimmed().isEmpty()) return QStringLiteral("other");
    if (is({"cancelled", "canceled"})) return QStringLiteral("cancelled");
    // Must stay ahead of the code lookup: a message about a missing pg_hba.conf entry can carry
    // SQLSTATE 28000, which the table would turn into "auth-failed".
    if (is({"pg_hba.conf"})) return QStringLiteral("server-rejected");
    // A known code beats any wording: "Error 1045 (28000): Access denied" is settled here by 1045.
    // A code without a class falls through to the text rules.
    if (const auto code = errorCode(failure.message))
        if (auto cls = errorCodeClass(code->code, code->family)) return *cls;
    if (is({"host key"})) return QStringLiteral("host-key");
    // Checked before the TLS words, since certificate errors usually mention TLS too: "tls: failed
    // to verify certificate" should give "cert-untrusted".
    if (is({"certificate", "x509", "unknown authority", "self-signed", "self signed"}))
        return QStringLiteral("cert-untrusted");
    if (is({"tls", "ssl", "encryption"})) return QStringLiteral("tls");
    if (is({"no common algorithm", "no matching", "negotiation failed"})) return QStringLiteral("no-common-algorithm");
    if (is({"access denied",
            "accessdenied",
            "authentication",
            "auth failed",
            "login failed",
            "logon failure",
            "logon_failure",
            "sign in failed",
            "sign-in failed",
            "password",
            "unable to authenticate",
            "no supported methods remain",
            "not permitted",
            "permission denied",
            "invalidaccesskeyid",
            "signaturedoesnotmatch",
            "unrecognizedclientexception",
            "invalidclienttokenid",
            "expiredtoken",
            "unauthorized"}))
        return QStringLiteral("auth-failed");
    // The word boundaries keep 401 from matching inside a longer number such as port 4010.
    if (matchesWord(m, QStringLiteral("\\b401\\b"))) return QStringLiteral("auth-failed");
    if (is({"unknown database", "cannot open database"})) return QStringLiteral("db-missing");
    // Both parts are needed: "database x does not exist" is "db-missing", but "does not exist"
    // without the word database is left to the general "not-found" rule further down.
    if (is({"database"}) && is({"does not exist", "not found"})) return QStringLiteral("db-missing");
    if (is({"too many connections", "too many clients"})) return QStringLiteral("server-busy");
    if (is({"starting up", "shutting down", "in recovery mode"})) return QStringLiteral("server-starting");
    if (is({"is not allowed to connect", "is blocked because of many connection errors"}))
        return QStringLiteral("server-rejected");
    // Stands before the timeout and network rules, so "dial tcp: lookup db1: i/o timeout" counts
    // as a name lookup problem. The space after "lookup" is part of the pattern.
    if (is({"no such host", "name resolution", "unknown host", "server not found", "nodename nor servname",
            "could not resolve", "not known", "lookup "}))
        return QStringLiteral("dns");
    // Comes before "refused" because "could not connect" there is vague; "could not connect: timed
    // out" is a timeout.
    if (is({"timeout", "timed out", "deadline exceeded", "no answer from"})) return QStringLiteral("timeout");
    if (is({"connection refused", "could not connect"})) return QStringLiteral("refused");
    if (is({"no route to host", "network is unreachable", "host is down", "unreachable"}))
        return QStringLiteral("unreachable");
    if (is({"connection reset", "broken pipe", "invalid connection", "bad connection", "server closed the connection",
            "connection closed", "use of closed network connection", "session lost"}))
        return QStringLiteral("reset");
    // Matched as a whole word, since "eof" also occurs inside words such as "thereof".
    if (matchesWord(m, QStringLiteral("\\beof\\b"))) return QStringLiteral("reset");
    if (is({"not a git repository", "not a repository"})) return QStringLiteral("not-a-repository");
    if (is({"not a working copy"})) return QStringLiteral("not-a-working-copy");
    if (is({"refused access", "forbidden"})) return QStringLiteral("permission");
    if (matchesWord(m, QStringLiteral("\\b403\\b"))) return QStringLiteral("permission");
    // These phrases are so general that they must follow the DNS, database and repository rules,
    // which contain more exact forms of them.
    if (is({"path not found", "no such file", "nosuchbucket", "no such bucket", "bad_network_name", "bad network name",
            "not found", "does not exist"}))
        return QStringLiteral("not-found");
    if (matchesWord(m, QStringLiteral("\\b404\\b"))) return QStringLiteral("not-found");
    // The last resort for transport errors whose cause none of the rules above could tell.
    if (is({"dial tcp", "connect: ", "network"})) return QStringLiteral("network");
    return QStringLiteral("other");
}

// Extracts a vendor error code and the family it belongs to. The patterns are tried in list order
// over the whole message, so an earlier pattern wins even if a later one would match nearer the
// start.
std::optional<ErrorCode> ConnectionAnalyticsTarget::errorCode(const QString& message) {
    struct Pattern {
        const char* expression;
        const char* prefix;
        ErrorCodeFamily family;
        bool upperCase;
    };
    // The forms recognised are "ORA-12514", "Error 1045 (28000)", "Error 1049:", "SQLSTATE 28P01"
    // and "code: 516,". In the second, only 1045 is captured and the state in parentheses is
    // dropped, so the family is mysql.
    static constexpr Pattern patterns[] = {
        {"\\bORA-(\\d{5})\\b", "ORA-", ErrorCodeFamily::oracle, false},
        {"\\berror (\\d{4}) \\([0-9A-Z]{5}\\)", "", ErrorCodeFamily::mysql, false},
        {"\\berror (\\d{4}):", "", ErrorCodeFamily::mysql, false},
        {"\\bSQLSTATE ([0-9A-Z]{5})\\b", "", ErrorCodeFamily::sqlState, true},
        {"\\bcode: (\\d{1,4}),", "", ErrorCodeFamily::clickHouse, false},
    };
    for (const Pattern& p : patterns) {
        const QRegularExpression re(QString::fromLatin1(p.expression),
                                    QRegularExpression::CaseInsensitiveOption |
                                        QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid()) continue;
        const auto match = re.match(message);
        if (!match.hasMatch()) continue;
        const QString code = match.captured(1);
        // Matching ignores case, so the code is brought into the table's spelling here:
        // "ora-12514" yields "12514" and gets its prefix back, and "sqlstate 28p01" becomes
        // "28P01".
        return ErrorCode{QString::fromLatin1(p.prefix) + (p.upperCase ? code.toUpper() : code), p.family};
    }
    return std::nullopt;
}

// Looks for an exact match of both family and code; none means the code is valid but has no class
// in the table.
std::optional<QString> ConnectionAnalyticsTarget::errorCodeClass(const QString& code, ErrorCodeFamily family) {
    for (const CodeClassRow& row : codeClassRows) {
        if (row.family != family) continue;
        for (const char* known : row.codes)
            if (code == QLatin1String(known)) return QString::fromLatin1(row.errorClass);
    }
    return std::nullopt;
}

std::optional<QString> ConnectionAnalyticsTarget::errorShape(const QString& message) {
    if (message.trimmed().isEmpty()) return std::nullopt;
    const QString lowered = message.toLower();
    const QSet<QString>& vocabulary = shapeVocabulary();
    QStringList tokens;
    bool anyWord = false;
    qsizetype i = 0;
    // Stops after 16 tokens, masks included, so a long message is described by its beginning only.
    while (i < lowered.size() && tokens.size() < 16) {
        if (!isShapeCharacter(lowered[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < lowered.size() && isShapeCharacter(lowered[end])) ++end;
        // Drops punctuation at the end so that "connect:" is found as "connect". Quotes are not
        // dropped, so a quoted name is masked even if the word inside is in the vocabulary. A
        // token made only of dots or colons becomes empty and is masked too.
        qsizetype wordEnd = end;
        while (wordEnd > i && (lowered[wordEnd - 1] == u'.' || lowered[wordEnd - 1] == u':' ||
                               lowered[wordEnd - 1] == u',' || lowered[wordEnd - 1] == u';'))
            --wordEnd;
        const QString word = lowered.mid(i, wordEnd - i);
        i = end;
        if (!word.isEmpty() && vocabulary.contains(word)) {
            tokens.append(word);
            anyWord = true;
        } else if (tokens.isEmpty() || tokens.last() != QLatin1String("_")) {
            // Neighbouring unknown words share one mask, so the shape does not show how many there
            // were.
            tokens.append(QStringLiteral("_"));
        }
    }
    // A message without a single known word would be just "_", which tells nothing, so no shape is
    // given.
    if (!anyWord) return std::nullopt;
    return tokens.join(u' ').left(120);
}

// One ledger for the process, created on first use. It is held in memory only, so each launch
// starts with no connects and no failures noted.
ConnectionAnalyticsLedger& ConnectionAnalyticsLedger::shared() {
    static ConnectionAnalyticsLedger ledger;
    return ledger;
}

// Counts a failure and decides whether it deserves an event. For one key: open fails with
// "timeout" (attempt 1, sent), reappear with "timeout" (2, held back), retry with "timeout" (3,
// sent), reappear with "refused" (4, sent because the class changed).
ConnectionAnalyticsLedger::Decision ConnectionAnalyticsLedger::shouldSendFailure(const std::optional<QString>& key,
                                                                                 const QString& errorClass,
                                                                                 ConnectTrigger trigger) {
    if (!key) return {std::nullopt, true};
    // The lock spans reading and writing the count, so two failures at the same time cannot get
    // the same attempt number.
    std::lock_guard hold(m_mutex);
    const auto it = m_failures.constFind(*key);
    const bool existed = it != m_failures.cend();
    const Failures before = existed ? *it : Failures{};
    const int attempt = before.count + 1;
    // Recorded before the decision, so failures that are held back still raise the number a later
    // event carries.
    m_failures.insert(*key, Failures{attempt, errorClass});
    // Triggers that can repeat without adding news; a retry or a test is reported even when the
    // class is unchanged.
    const bool quietTrigger =
        trigger == ConnectTrigger::open || trigger == ConnectTrigger::reappear || trigger == ConnectTrigger::automation;
    const bool send = !(existed && before.errorClass == errorClass && quietTrigger);
    return {attempt, send};
}

// Clears the failures before looking for an earlier connect, so every success restarts the attempt
// count at 1, not just the first. Later failures do not remove the connected mark, so reconnecting
// returns false until forgetAll.
bool ConnectionAnalyticsLedger::noteConnected(const QString& key) {
    std::lock_guard hold(m_mutex);
    m_failures.remove(key);
    if (m_connected.contains(key)) return false;
    m_connected.insert(key);
    return true;
}

// Makes the next connect and failure of each key count as the first again. The stored activation
// flag is not part of the ledger and stays set.
void ConnectionAnalyticsLedger::forgetAll() {
    std::lock_guard hold(m_mutex);
    m_connected.clear();
    m_failures.clear();
}
