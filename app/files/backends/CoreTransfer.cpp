/*
 * Carries requests to the transfer core and brings its replies back as one result type. Text
 * arguments go through call, which checks them, copies them into C strings, runs the adapter,
 * decodes the JSON reply and wipes the copies; progress, close and abort pass a bare handle and
 * read no JSON. A reply that cannot be decoded becomes a failed result, so callers handle it like
 * a failure the core reported. The auth types turn a stored request into login values, and
 * openSFTP joins those with the pins and an optional tunnel.
 */
#include "files/backends/CoreTransfer.h"

#include "connect/CoreCallExecutor.h"
#include "connect/CoreReply.h"
#include "connect/ssh/HostKeyRules.h"
#include "connect/ssh/SSHLogin.h"
#include "files/backends/RemoteNames.h"
#include "qx.h"
#include "telemetry/ConnectionLog.h"

#include <QDateTime>

#include <atomic>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

namespace CoreTransfer {

namespace {

using Json = nlohmann::ordered_json;

// Raised in call, off the GUI thread, and readable from other threads, so it has to be atomic.
// Calls refused for their arguments and the bare handle calls are not counted.
std::atomic<qint64> g_coreCalls{0};

QString invalidData() { return QStringLiteral("The transfer core returned invalid data"); }

// A signed 64-bit integer; none for anything else (a float, or an unsigned value beyond it).
std::optional<qint64> int64In(const Json& value) {
    // The parser stores a non-negative whole number as unsigned, so ordinary sizes and times pass
    // here. 9223372036854775807 is accepted; 9223372036854775808 is one too many and gives none
    // instead of wrapping to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(u);
    }
    if (!value.is_number_integer()) return std::nullopt;
    return value.get<qint64>();
}

// A missing key is accepted and leaves out alone, but a null is refused like a wrong type.
bool textIn(const Json& object, const char* key, std::optional<QString>& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

// Five keys are required. One that is missing or has the wrong type refuses the entry, and with it
// the whole reply.
std::optional<Entry> entryIn(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto name = j.find("name");
    const auto isDir = j.find("isDir");
    const auto size = j.find("size");
    const auto modified = j.find("modified");
    const auto mode = j.find("mode");
    if (name == j.end() || isDir == j.end() || size == j.end() || modified == j.end() || mode == j.end())
        return std::nullopt;
    if (!name->is_string() || !isDir->is_boolean()) return std::nullopt;
    // The mode is kept in 32 bits, so a value outside that range is refused before the cast at the
    // end could cut it.
    const auto s = int64In(*size), m = int64In(*modified), bits = int64In(*mode);
    if (!s || !m || !bits || *bits < std::numeric_limits<qint32>::min() || *bits > std::numeric_limits<qint32>::max())
        return std::nullopt;
    QByteArray raw;
    // The base64 form carries a name's exact bytes, which JSON text cannot hold when they are not
    // valid UTF-8. An empty result is refused, so an empty rawName means that the key was absent.
    if (const auto b64 = j.find("nameBase64"); b64 != j.end()) {
        if (!b64->is_string()) return std::nullopt;
        const std::string& text = b64->get_ref<const std::string&>();
        const QByteArray::FromBase64Result bytes =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes.decodingStatus != QByteArray::Base64DecodingStatus::Ok || bytes.decoded.isEmpty())
            return std::nullopt;
        raw = bytes.decoded;
    }
    return Entry{QString::fromStdString(name->get<std::string>()), isDir->get<bool>(), *s, *m, qint32(*bits), raw};
}

std::optional<Result> decoded(const CoreText& reply) {
    // Ill-formed UTF-8 is repaired before parsing, not refused.
    const QByteArray repaired = QString::fromUtf8(reply.bytes()).toUtf8();
    // The text is duplicated because CoreText frees the buffer it is given, while repaired belongs
    // to Qt. A bad byte has become U+FFFD by now, so exact names have to come from nameBase64.
    const std::optional<Json> j =
        CoreReply::read(CoreText(::strdup(repaired.constData())), {{"ok", CoreReply::Type::boolean},
                                                                   {"error", CoreReply::Type::string},
                                                                   {"hint", CoreReply::Type::string},
                                                                   {"errorKind", CoreReply::Type::string},
                                                                   {"remoteAddress", CoreReply::Type::string}});
    if (!j) return std::nullopt;
    Result r;
    r.ok = j->at("ok").get<bool>();
    r.error = CoreReply::text(*j, "error");
    r.hint = CoreReply::text(*j, "hint");
    r.errorKind = CoreReply::text(*j, "errorKind");
    r.remoteAddress = CoreReply::text(*j, "remoteAddress");
    if (!textIn(*j, "route", r.route)) return std::nullopt;
    // A missing handle or byte count is accepted; one that is present but not a whole signed
    // 64-bit number refuses the reply.
    for (const auto& [key, target] :
         {std::pair<const char*, std::optional<qint64>*>{"handle", &r.handle}, {"bytes", &r.bytes}}) {
        const auto it = j->find(key);
        if (it == j->end()) continue;
        *target = int64In(*it);
        if (!*target) return std::nullopt;
    }
    // Without this key the list stays unset, which differs from an empty list.
    if (const auto it = j->find("entries"); it != j->end()) {
        if (!it->is_array()) return std::nullopt;
        QList<Entry> entries;
        for (const Json& item : *it) {
            std::optional<Entry> e = entryIn(item);
            if (!e) return std::nullopt;
            entries.append(*e);
        }
        r.entries = entries;
    }
    // A single entry, as stat reads it, has to meet the same rules as one in a listing.
    if (const auto it = j->find("entry"); it != j->end()) {
        r.entry = entryIn(*it);
        if (!r.entry) return std::nullopt;
    }
    if (const auto it = j->find("hostKey"); it != j->end()) {
        if (!it->is_object()) return std::nullopt;
        Cert c;
        if (!textIn(*it, "subject", c.subject) || !textIn(*it, "issuer", c.issuer) ||
            !textIn(*it, "expires", c.expires) || !textIn(*it, "sha256", c.sha256))
            return std::nullopt;
        r.hostKey = c;
    }
    return r;
}

qint64 atLeast15(qint64 seconds) { return std::max<qint64>(seconds, 15); }

}  // namespace

Result Result::failed(const QString& error) {
    Result r;
    r.error = error;
    return r;
}

QString Result::errorOrDefault() const { return error ? *error : operationFailedMessage(); }

// Puts the hint on a second line: error "Denied" with hint "Check the share" gives two lines. An
// empty hint adds no blank one.
QString Result::failureMessage() const {
    QString message = errorOrDefault();
    if (hint && !hint->isEmpty()) message += QLatin1Char('\n') + *hint;
    return message;
}

// Tells no reply at all from a reply that cannot be decoded. Both failures have an error text but
// no error kind, so neither counts as a lost session.
Result decodeReply(const CoreText& reply) {
    if (!reply.hasReply()) return Result::failed(QStringLiteral("The transfer core returned nothing"));
    std::optional<Result> r = decoded(reply);
    return r ? *r : Result::failed(invalidData());
}

Result decodeReply(char* reply) {
    // CoreText copies the text and frees the core's buffer at once.
    return decodeReply(CoreText(reply));
}

// Blocks until the core answers. The adapter gets its pointers in the order of the arguments, and
// they are valid until it returns.
Result call(const Adapter& adapter, const QList<QString>& arguments) {
    CoreText::assertOffGuiThread();
    // A C string ends at its first NUL, so "a", NUL, "b" would arrive as "a" and could name
    // another file. The call is refused before anything is copied or counted.
    for (const QString& argument : arguments) {
        if (argument.contains(QChar(u'\0')))
            return Result::failed(QStringLiteral("A name or value holds a NUL character, which cannot be sent."));
    }
    std::vector<QByteArray> copies;
    copies.reserve(size_t(arguments.size()));
    for (const QString& argument : arguments) copies.push_back(remoteBytes(argument));
    // Pointers are taken once copies is complete, and copies must not change until the adapter has
    // returned.
    std::vector<const char*> texts;
    texts.reserve(copies.size());
    for (const QByteArray& copy : copies) texts.push_back(copy.constData());
    ++g_coreCalls;
    Result result = decodeReply(CoreText(adapter(texts.data())));
    // Passwords, key texts and passphrases do not linger in freed memory.
    for (QByteArray& copy : copies) {
        // Unlike a plain memset just before a free, explicit_bzero is not optimised away. An early
        // return added between the copying and this loop would skip the wipe.
        if (!copy.isEmpty()) explicit_bzero(copy.data(), size_t(copy.size()));
    }
    return result;
}

// The job owns the adapter and the arguments, so the caller's may go at once. Whatever the adapter
// itself captures by reference must outlive the job.
QFuture<Result> run(Adapter adapter, QList<QString> arguments) {
    return CoreCallExecutor::shared().submit(
        [adapter = std::move(adapter), arguments = std::move(arguments)] { return call(adapter, arguments); },
        CoreCallPriority::userInitiated);
}

qint64 coreCallCount() { return g_coreCalls.load(); }

std::optional<int32_t> int32Of(qint64 value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(value);
}

// Has to run before the values are cast to int32_t: a time-out of 4294967301 would otherwise
// arrive as 5. The port limits also make sure that the port fits.
std::optional<QString> outOfRange(qint64 port, qint64 timeoutSeconds) {
    if (port < 1 || port > 65535) return QStringLiteral("The port must be between 1 and 65535.");
    if (!int32Of(timeoutSeconds)) return QStringLiteral("The time-out is too large.");
    return std::nullopt;
}

RemoteStatOutcome statOutcome(const Result& reply, RemoteSession* session) {
    // A success without an entry is not enough: it ends as a failure below, with the default text
    // if the core gave none.
    if (reply.ok && reply.entry) {
        RemoteStat s;
        s.size = reply.entry->size;
        // A time below 1 and a mode below 0 stay unset, so the caller sees them as unknown. A mode
        // of 0 is kept.
        if (reply.entry->modified >= 1) s.modified = QDateTime::fromSecsSinceEpoch(reply.entry->modified, Qt::UTC);
        if (reply.entry->mode >= 0) s.mode = reply.entry->mode;
        s.isDirectory = reply.entry->isDir;
        return RemoteStatOutcome::found(s);
    }
    if (reply.errorKind == QLatin1String("notFound")) return RemoteStatOutcome::notFound();
    const bool lost = reply.errorKind == QLatin1String("sessionLost");
    // The session may be null; lost is then still reported in the outcome.
    if (lost && session) session->markLost();
    return RemoteStatOutcome::failure(reply.errorOrDefault(), lost);
}

QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> session, const QString& path) {
    if (!session) return QtFuture::makeReadyFuture(RemoteStatOutcome::failure(operationFailedMessage(), false));
    return CoreCallExecutor::shared().submit(
        [session, path] {
            const qint64 handle = session->handle();
            const Result r = call([handle](const char* const* t) { return QXXferStat(handle, t[0]); }, {path});
            return statOutcome(r, session.get());
        },
        CoreCallPriority::userInitiated);
}

QFuture<qint64> progress(qint64 handle) {
    // The core answers with a number and not with JSON, so this goes through callPlain and has no
    // error to report.
    return CoreCallExecutor::shared().submit([handle] { return qint64(CoreText::callPlain(QXXferProgress, handle)); },
                                             CoreCallPriority::utility);
}

// Runs on the calling thread, so the backend calls it from a queued job.
void close(qint64 handle) { CoreText::callPlain(QXXferClose, handle); }

void abort(qint64 handle) { CoreText::callPlain(QXXferAbort, handle); }

SSHAuth SSHAuth::from(const ConnectorRequest& request) {
    SSHAuth a;
    a.host = request.fields.host.value_or(QString());
    const QString identity = request.identity.value_or(QString());
    // Splits at the last "@", so "me@corp@box" gives user me@corp and host box. Without one the
    // identity is the user, or anonymous when it is empty.
    if (const qsizetype at = a.host.lastIndexOf(QLatin1Char('@')); at >= 0) {
        a.user = a.host.left(at);
        a.host = a.host.mid(at + 1);
    } else {
        a.user = identity.isEmpty() ? QStringLiteral("anonymous") : identity;
    }
    // One stored secret serves both kinds of login. openSFTP later tells them apart by whether key
    // is empty.
    const bool usesKey = request.credentialType == CredentialType::sshKey;
    a.password = usesKey ? QString() : request.secret.value_or(QString());
    a.key = usesKey ? request.secret.value_or(QString()) : QString();
    a.passphrase = usesKey ? request.keyPassphrase.value_or(QString()) : QString();
    a.pin = request.fields.pinnedCertSHA256.value_or(QString());
    a.port = request.fields.port.value_or(22);
    a.timeout = atLeast15(request.timeoutSeconds);
    return a;
}

std::optional<TrustChallenge> SSHAuth::trustChallenge(const Result& failed, const KnownHosts::Pins& pins,
                                                      bool throughTunnel) const {
    // A challenge needs both a host key from the core and an error about trust, so other failures
    // stay plain failures.
    if (!failed.hostKey) return std::nullopt;
    if (failed.errorKind != HostKeyRules::untrustedCertificate && failed.errorKind != HostKeyRules::certificateChanged)
        return std::nullopt;
    TrustChallenge c;
    const QString subject = failed.hostKey->subject.value_or(QString());
    // Through a tunnel the real host and port are named, such as box:2222, because the core
    // dialled the local end. On a direct connection the core's own subject is used when it has
    // one.
    if (throughTunnel)
        c.host = host + QLatin1Char(':') + QString::number(port);
    else
        c.host = subject.isEmpty() ? host : subject;
    c.subject = c.host;
    c.issuer = failed.hostKey->issuer.value_or(QString());
    c.expires = QString();
    c.fingerprintSHA256 = failed.hostKey->sha256.value_or(QString());
    // The previous pin from the lookup comes before the stored one. It is passed on just for a
    // changed key, as an unknown key has nothing to be compared with.
    const QString shown = pins.previousPin.isEmpty() ? pin : pins.previousPin;
    if (failed.errorKind == HostKeyRules::certificateChanged && !shown.isEmpty()) {
        c.previousPin = shown;
        c.previousPinSource = pins.previousPinSource();
    }
    c.kind = TrustSubject::sshHostKey;
    return c;
}

FTPAuth FTPAuth::from(const ConnectorRequest& request) {
    FTPAuth a;
    a.host = request.fields.host.value_or(QString());
    const QString identity = request.identity.value_or(QString());
    a.user = identity.isEmpty() ? QStringLiteral("anonymous") : identity;
    // A secret that is present is used even when it is empty. "guest" is filled in when the secret
    // is missing and the user is anonymous; a named user without a secret gets no password set
    // here.
    if (request.secret)
        a.password = *request.secret;
    else if (a.user == QLatin1String("anonymous"))
        a.password = QStringLiteral("guest");
    // An empty or unknown mode becomes explicit FTPS, so a damaged setting does not turn
    // encryption off.
    const QString stored = request.fields.ftpSecurity.value_or(QString());
    a.mode = stored == QLatin1String("plain") || stored == QLatin1String("ftpsImplicit")
                 ? stored
                 : QStringLiteral("ftpsExplicit");
    a.pin = request.fields.pinnedCertSHA256.value_or(QString());
    // Depends on the mode chosen above: without a stored port, implicit FTPS gets 990 and the
    // other modes 21.
    a.port = request.fields.port.value_or(a.mode == QLatin1String("ftpsImplicit") ? 990 : 21);
    a.timeout = atLeast15(request.timeoutSeconds);
    return a;
}

SMBAuth SMBAuth::from(const ConnectorRequest& request) {
    SMBAuth a;
    a.host = request.fields.host.value_or(QString());
    const QString identity = request.identity.value_or(QString());
    // The backslash form is tried first: "CORP\me" gives domain CORP and user me, and "CORP\me@x"
    // keeps me@x as the user. "me@corp" gives user me and domain corp. Just a plain name takes the
    // stored domain field.
    if (const qsizetype slash = identity.indexOf(QLatin1Char('\\')); slash >= 0) {
        a.domain = identity.left(slash);
        a.user = identity.mid(slash + 1);
    } else if (const qsizetype at = identity.lastIndexOf(QLatin1Char('@')); at >= 0) {
        a.user = identity.left(at);
        a.domain = identity.mid(at + 1);
    } else {
        a.user = identity;
        a.domain = request.fields.domain.value_or(QString());
    }
    a.password = request.secret.value_or(QString());
    a.share = request.fields.share.value_or(QString());
    a.port = request.fields.port.value_or(445);
    a.timeout = atLeast15(request.timeoutSeconds);
    return a;
}

// auth describes the real server, while dialHost and dialPort are what the core connects to; they
// differ when a tunnel is used. The tunnel handle decides here whether a jump is recorded, and it
// is not closed on failure.
Result openSFTP(const QString& dialHost, const QString& pins, const SSHAuth& auth, qint64 dialPort,
                const ConnectorRequest& request, std::optional<qint64> tunnelHandle) {
    SSHLogin::Record record;
    record.host = auth.host;
    // Clamped so that an oversized number does not wrap in the record. The dialled port is checked
    // by outOfRange below.
    record.port = int(std::clamp<qint64>(auth.port, INT_MIN, INT_MAX));
    record.user = auth.user;
    record.secretSource = auth.key.isEmpty() ? SSHLogin::SecretSource::password : SSHLogin::SecretSource::key;
    record.secret = auth.key.isEmpty() ? auth.password : auth.key;
    record.passphrase = auth.passphrase;
    record.timeoutSeconds = auth.timeout;
    // Through a tunnel the core dials the tunnel's local end, which names no server.
    if (tunnelHandle)
        record.jump = SSHLogin::JumpHop{request.tunnel ? request.tunnel->host : QString(), dialHost,
                                        int(std::clamp<qint64>(dialPort, INT_MIN, INT_MAX))};
    SSHLogin::LogLine line;
    line.kind = QStringLiteral("sftp");
    line.connection = request.connectionName;
    line.caller = ConnectionLog::taskCaller();
    line.unnamedFailure = operationFailedMessage();
    // Both paths of the lambda return a result, refused or called, never none. The range check
    // sits inside it, so a refusal passes through login just as a failure from the core does.
    return *SSHLogin::login<Result>(record, line, [&](const SSHLogin::Record&) -> std::optional<Result> {
        if (const std::optional<QString> refused = outOfRange(dialPort, auth.timeout)) return Result::failed(*refused);
        // The numbers are narrowed here, after outOfRange has shown that they fit. The list must
        // keep the order of t[0] to t[5]: host, user, password, key, passphrase, pins.
        return call(
            [port = int32_t(dialPort), timeout = int32_t(auth.timeout)](const char* const* t) {
                return QXXferSFTPOpen(t[0], t[1], t[2], t[3], t[4], t[5], port, timeout);
            },
            {dialHost, auth.user, auth.password, auth.key, auth.passphrase, pins});
    });
}

SSHTunnelPool::Result openTunnel(const SSHTunnelPool::Config& config, const QString& host, int port, int timeout,
                                 const std::optional<QString>& caller) {
    return SSHTunnelPool::open(config, host, port, timeout, std::nullopt, caller);
}

// Takes the close function from the pool and runs it on the calling thread, so it belongs in a
// job, after the transfer handle has been closed.
void closeTunnel(qint64 handle) { CoreText::callPlain(SSHTunnelPool::coreFunctions().close, int64_t(handle)); }

}  // namespace CoreTransfer
