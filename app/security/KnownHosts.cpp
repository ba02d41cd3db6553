#include "security/KnownHosts.h"

#include "common/HomePaths.h"

#include "common/SafeFile.h"
#include "security/TrustChallenge.h"

#include <QCryptographicHash>
#include <QSet>
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QStringDecoder>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

QMutex& khOverrideLock() {
    static QMutex lock;
    return lock;
}
std::optional<QString>& khPathOverride() {
    static std::optional<QString> path;
    return path;
}

// Strict standard Base64: anything else (a stray character, bad padding) is no value.
std::optional<QByteArray> khBase64(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *std::move(decoded);
}

// Lines end at LF, VT, FF or CR, and at the UTF-8 forms of U+0085, U+2028 and U+2029. The
// file is cut into lines as bytes, so one line that is not UTF-8 spoils only itself.
QList<QByteArray> khLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    auto cut = [&](qsizetype end, qsizetype breakSize) {
        if (end > start) lines.append(bytes.mid(start, end - start));
        start = end + breakSize;
    };
    for (qsizetype i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            cut(i, 1);
            i += 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(bytes[i + 1]) == 0x85) {
            cut(i, 2);
            i += 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(bytes[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(bytes[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(bytes[i + 2]) == 0xA9)) {
            cut(i, 3);
            i += 3;
        } else {
            ++i;
        }
    }
    cut(n, 0);
    return lines;
}

// Fields at any run of blanks and tabs; the bytes are not decoded here.
QList<QByteArray> khFields(const QByteArray& line) {
    QList<QByteArray> fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        const qsizetype b = i;
        while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > b) fields.append(line.mid(b, i - b));
    }
    return fields;
}

// Strict UTF-8; none for anything else.
std::optional<QString> khDecode(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QStringList khCandidates(const QString& host, int port) {
    const QString h = host.toLower();
    const QString bracketed = QLatin1Char('[') + h + QStringLiteral("]:") + QString::number(port);
    if (port == 22) return {h, bracketed};
    return {bracketed};
}

// OpenSSH's wildcards: "*" any run of characters, "?" exactly one, everything else itself
// ("[" and "]" included, so "[host]:port" patterns work). Greedy with one backtrack point:
// linear in practice, never exponential however many stars.
bool khWildcardMatches(QStringView text, QStringView pattern) {
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// A hashed host field ("|1|salt|hash", ssh-keygen -H) stands whole for one name.
bool khHashedMatches(const QString& field, const QString& candidate) {
    const QStringList pieces = field.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (pieces.size() != 4 || !pieces[0].isEmpty() || pieces[1] != QLatin1String("1")) return false;
    const auto salt = khBase64(pieces[2]);
    const auto hash = khBase64(pieces[3]);
    if (!salt || !hash) return false;
    return QMessageAuthenticationCode::hash(candidate.toUtf8(), *salt, QCryptographicHash::Sha1) == *hash;
}

// As OpenSSH reads a host field: hashed whole, or patterns at ",", compared in lower case; a
// negated pattern that matches rejects the line whatever else matched.
bool khHostFieldMatches(const QString& field, const QStringList& candidates) {
    if (field.startsWith(QLatin1Char('|'))) {
        for (const QString& c : candidates)
            if (khHashedMatches(field, c)) return true;
        return false;
    }
    bool matched = false;
    for (const QString& raw : field.split(QLatin1Char(','))) {
        const bool negated = raw.startsWith(QLatin1Char('!'));
        const QString pattern = (negated ? raw.mid(1) : raw).toLower();
        for (const QString& c : candidates) {
            if (!khWildcardMatches(c, pattern)) continue;
            if (negated) return false;
            matched = true;
        }
    }
    return matched;
}

int khRank(const QString& keyType) {
    const QString t = keyType.toLower();
    if (t.startsWith(QLatin1String("ssh-ed25519"))) return 0;
    if (t.startsWith(QLatin1String("ecdsa-sha2"))) return 1;
    if (t.startsWith(QLatin1String("rsa-sha2")) || t == QLatin1String("ssh-rsa")) return 2;
    return 3;
}

// The fingerprints a stored pin names, read as the core reads a pin list (entries at ",",
// a type before the last ":"), each also taken whole for the colon-pair form.
QStringList khStoredPinFingerprints(const QString& pin) {
    QStringList out;
    for (const QString& raw : pin.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) continue;
        if (auto whole = KnownHosts::normalizedFingerprintHex(entry)) out.append(*whole);
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon > 0)
            if (auto tail = KnownHosts::normalizedFingerprintHex(entry.mid(colon + 1))) out.append(*tail);
    }
    return out;
}

// Whether an unreadable host field could name one of the candidates. Readable patterns count
// as OpenSSH reads them; a pattern that is not UTF-8 could name any host when it holds a wildcard
// (and no host otherwise, as a host name here is always UTF-8); a negation that is not UTF-8 is
// not trusted to exclude anything.
bool khHostFieldCouldName(const QByteArray& field, const QStringList& candidates) {
    if (const auto text = khDecode(field)) return khHostFieldMatches(*text, candidates);
    bool named = false;
    for (const QByteArray& raw : field.split(',')) {
        const bool negated = raw.startsWith('!');
        const QByteArray pattern = negated ? raw.mid(1) : raw;
        const auto text = khDecode(pattern);
        if (!text) {
            if (!negated && (pattern.contains('*') || pattern.contains('?'))) named = true;
            continue;
        }
        for (const QString& c : candidates) {
            if (!khWildcardMatches(c, text->toLower())) continue;
            if (negated) return false;
            named = true;
        }
    }
    return named;
}

struct KhRead {
    QList<KnownHosts::Entry> entries;
    // A @revoked line that names the host could not be read: no key of the host is trusted.
    bool everyKeyRevoked = false;
};

// The file as OpenSSH reads it: line by line, as bytes. Only the host field, key type and key are
// decoded; the comment after them never is. A line that cannot be read is skipped, except a
// @revoked one: whichever key it meant, it stands for every host it could name.
KhRead khRead(const QByteArray& bytes, const QString& host, int port) {
    const QStringList candidates = khCandidates(host, port);
    KhRead out;
    for (const QByteArray& line : khLines(bytes)) {
        QList<QByteArray> fields = khFields(line);
        if (fields.isEmpty() || fields.first().startsWith('#')) continue;
        bool revoked = false;
        if (fields.first().startsWith('@')) {
            if (fields.first() != "@revoked") continue;
            revoked = true;
            fields.removeFirst();
        }
        if (fields.isEmpty()) continue;
        const std::optional<QString> hostField = khDecode(fields[0]);
        const std::optional<QString> keyType = fields.size() >= 3 ? khDecode(fields[1]) : std::nullopt;
        const std::optional<QByteArray> blob =
            fields.size() >= 3 && khDecode(fields[2]) ? khBase64(QString::fromLatin1(fields[2])) : std::nullopt;
        if (!hostField || !keyType || keyType->isEmpty() || !blob) {
            if (revoked && !out.everyKeyRevoked && khHostFieldCouldName(fields[0], candidates))
                out.everyKeyRevoked = true;
            continue;
        }
        if (!khHostFieldMatches(*hostField, candidates)) continue;
        out.entries.append(KnownHosts::Entry{
            *keyType, QString::fromLatin1(QCryptographicHash::hash(*blob, QCryptographicHash::Sha256).toHex()),
            revoked});
    }
    return out;
}

}  // namespace

namespace KnownHosts {

std::optional<QString> Pins::previousPinSource() const {
    if (origin == PinOrigin::knownHosts) return QStringLiteral("~/.ssh/known_hosts");
    return std::nullopt;
}

QString filePath() {
    {
        QMutexLocker lock(&khOverrideLock());
        if (khPathOverride()) return *khPathOverride();
    }
    return realHomeFolder() + QStringLiteral("/.ssh/known_hosts");
}

void setPathOverride(const std::optional<QString>& path) {
    QMutexLocker lock(&khOverrideLock());
    khPathOverride() = path;
}

QByteArray readFile() {
    const SafeFile::Read read = SafeFile::read(filePath(), -1, SafeFile::Links::follow);
    if (!read.ok()) return {};
    return read.bytes;
}

QList<Entry> entries(const QByteArray& bytes, const QString& host, int port) {
    return khRead(bytes, host, port).entries;
}

QList<Entry> entries(const QString& text, const QString& host, int port) { return entries(text.toUtf8(), host, port); }

bool revokesEveryKey(const QByteArray& bytes, const QString& host, int port) {
    return khRead(bytes, host, port).everyKeyRevoked;
}

static QSet<QString> khRevokedFingerprints(const QList<Entry>& all) {
    QSet<QString> out;
    for (const Entry& e : all)
        if (e.revoked) out.insert(e.sha256Hex);
    return out;
}

Pins pinSpec(const std::optional<QString>& connectionPin, const QString& host, int port) {
    std::optional<KhRead> file;
    std::optional<QString> revokedStoredPin;
    if (connectionPin && !connectionPin->isEmpty()) {
        // A stored pin is trusted over known_hosts, except for a key known_hosts revokes: that
        // one must never reach the core.
        const QStringList stored = khStoredPinFingerprints(*connectionPin);
        if (!stored.isEmpty()) {
            file = khRead(readFile(), host, port);
            if (file->everyKeyRevoked) revokedStoredPin = *connectionPin;
            for (const Entry& e : file->entries)
                if (e.revoked && stored.contains(e.sha256Hex)) revokedStoredPin = *connectionPin;
        }
        if (!revokedStoredPin) return Pins{*connectionPin, *connectionPin, PinOrigin::connection};
    }
    if (!file) file = khRead(readFile(), host, port);
    // No key is pinned for a host that an unreadable @revoked line may name.
    if (file->everyKeyRevoked) return Pins{QString(), revokedStoredPin.value_or(QString()), PinOrigin::none};
    QList<Entry> keys = file->entries;
    // A key revoked on any line stays revoked, also where another line lists it plainly.
    const QSet<QString> revokedKeys = khRevokedFingerprints(keys);
    keys.removeIf([&](const Entry& e) { return revokedKeys.contains(e.sha256Hex); });
    if (keys.isEmpty()) return Pins{QString(), revokedStoredPin.value_or(QString()), PinOrigin::none};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Entry& a, const Entry& b) { return khRank(a.keyType) < khRank(b.keyType); });
    QStringList spec;
    for (const Entry& e : keys) spec.append(e.keyType + QLatin1Char(':') + e.sha256Hex);
    return Pins{spec.join(QLatin1Char(',')), revokedStoredPin.value_or(keys.first().sha256Hex), PinOrigin::knownHosts};
}

std::optional<QString> listedFingerprint(const QString& pin, const QString& host, int port) {
    const auto normalized = normalizedFingerprintHex(pin);
    if (!normalized) return std::nullopt;
    const KhRead file = khRead(readFile(), host, port);
    if (file.everyKeyRevoked) return std::nullopt;
    const QList<Entry>& all = file.entries;
    const bool listed = std::any_of(all.begin(), all.end(), [&](const Entry& e) { return e.sha256Hex == *normalized; });
    if (!listed || khRevokedFingerprints(all).contains(*normalized)) return std::nullopt;
    return normalized;
}

bool isRevoked(const QString& pin, const QString& host, int port) {
    const QStringList fingerprints = khStoredPinFingerprints(pin);
    if (fingerprints.isEmpty()) return false;
    const KhRead file = khRead(readFile(), host, port);
    if (file.everyKeyRevoked) return true;
    const QList<Entry>& all = file.entries;
    return std::any_of(all.begin(), all.end(),
                       [&](const Entry& e) { return e.revoked && fingerprints.contains(e.sha256Hex); });
}

std::optional<QString> normalizedFingerprintHex(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.toLower().startsWith(QLatin1String("sha256:"))) {
        QString rest = trimmed.mid(7);
        while (rest.size() % 4 != 0) rest.append(QLatin1Char('='));
        const auto digest = khBase64(rest);
        if (!digest || digest->size() != 32) return std::nullopt;
        return QString::fromLatin1(digest->toHex());
    }
    QString hex;
    hex.reserve(64);
    for (const QChar c : trimmed.toLower()) {
        if (c.isSpace() || c == QLatin1Char(':')) continue;
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
        hex.append(c);
    }
    if (hex.size() != 64) return std::nullopt;
    return hex;
}

std::optional<QByteArray> bytes(const QString& fromHex) {
    const auto normalized = normalizedFingerprintHex(fromHex);
    if (!normalized) return std::nullopt;
    return QByteArray::fromHex(normalized->toLatin1());
}

QString groupedFingerprint(const QString& text) {
    const QString upper = text.toUpper();
    QStringList groups;
    for (qsizetype i = 0; i < upper.size(); i += 4) groups.append(upper.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}

QString displayFingerprint(const QString& text) {
    const auto digest = bytes(text);
    if (!digest) return {};
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest->toBase64(QByteArray::OmitTrailingEquals));
}

}  // namespace KnownHosts

nlohmann::ordered_json TrustChallenge::automationSummary() const {
    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    summary["host"] = host.toStdString();
    summary["keyType"] = issuer.toStdString();
    summary["sha256"] = fingerprintSHA256.toStdString();
    summary["fingerprint"] = KnownHosts::displayFingerprint(fingerprintSHA256).toStdString();
    summary["changed"] = previousPin.has_value();
    summary["kind"] = kind == TrustSubject::sshHostKey ? "sshHostKey" : "certificate";
    if (previousPin) {
        summary["previousSha256"] = previousPin->toStdString();
        summary["previousFingerprint"] = KnownHosts::displayFingerprint(*previousPin).toStdString();
        if (previousPinSource) summary["previousSource"] = previousPinSource->toStdString();
    }
    return summary;
}
