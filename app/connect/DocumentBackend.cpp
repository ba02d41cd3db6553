/*
 * Gives the document records their text, hash, comparison and JSON behaviour. Enum values travel
 * as names through the constant tables, so the writers and the readers share one spelling, and a
 * name outside the tables reads as nullopt. An identity feeds the location line, the draft key and
 * a hash, while a stamp feeds the check whether a document changed at its source. Failures take
 * their own path: raw text is sorted into a kind, and the kind then selects a name, a title or an
 * analytics class.
 */
#include "connect/DocumentBackend.h"

#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/FeatureAnalytics.h"

#include "common/HomePaths.h"
#include "common/text/UuidText.h"

#include <QCryptographicHash>
#include <QHash>

#include <array>
#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the enum value, so the order must follow DocumentProvider: "sftp" is entry 2, as
// DocumentProvider::sftp is. These names go into the JSON and into draftKey(), so a changed
// spelling no longer matches stored identities or draft keys.
constexpr std::array<const char*, 8> providerNames = {"local",  "ftp", "sftp",      "s3",
                                                      "webdav", "smb", "azureBlob", "cellValue"};
// Same order as DocumentConflictDetection; conflictDetectionFromName casts the index straight back
// to the enum.
constexpr std::array<const char*, 3> ruleNames = {"entityTag", "modificationDate", "none"};
// Same order as DocumentError::Kind. A new kind needs an entry here and in kindTitles, and a case
// in documentErrorClass, or the unchecked lookups run past the end.
constexpr std::array<const char*, 15> kindNames = {"authentication", "authorization", "untrustedHost", "connectivity",
                                                   "notFound",       "conflict",      "quota",         "readOnly",
                                                   "server",         "localCache",    "encoding",      "tooLarge",
                                                   "cancelled",      "unsupported",   "unknown"};
// Runs parallel to kindNames: entry 5 is "conflict" there and "Changed elsewhere" here.
constexpr std::array<const char*, 15> kindTitles = {
    "Sign-in failed",    "Not permitted", "Server not trusted", "Can't reach the server", "No longer there",
    "Changed elsewhere", "No space left", "Read-only",          "The server refused",     "Local storage problem",
    "Encoding problem",  "Too large",     "Cancelled",          "Not supported",          "Save failed"};

// Exact, case-sensitive search; the index found doubles as the enum value, and -1 means no such
// name. "SFTP" therefore finds nothing.
template <size_t N>
int indexOfName(const std::array<const char*, N>& names, const QString& name) {
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) return int(i);
    return -1;
}

// The folder above a path: a trailing "/" is ignored, the parent of "/name" is "/", of a bare
// name the empty text.
QString parentFolder(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // For "/var/www/" the loop leaves "/var/www", the last slash is at 4 and the result is "/var".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return {};
    // Cutting at position 0 would give empty text, which already stands for a bare name, so the
    // root is returned explicitly.
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// Converted to UTC first, so the same instant gives the same text whatever time zone the date
// carries.
QString defaultDateText(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

// Keeps two cases apart that both return nullopt: a missing or null key leaves `bad` alone, a
// value of another type sets it. The flag is never cleared here, so one flag can collect the
// outcome of several calls.
std::optional<QString> optionalText(const Json& json, const char* key, bool& bad) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString providerName(DocumentProvider provider) { return QString::fromLatin1(providerNames[size_t(provider)]); }

std::optional<DocumentProvider> providerFromName(const QString& name) {
    const int i = indexOfName(providerNames, name);
    if (i < 0) return std::nullopt;
    return DocumentProvider(i);
}

QString conflictDetectionName(DocumentConflictDetection rule) { return QString::fromLatin1(ruleNames[size_t(rule)]); }

std::optional<DocumentConflictDetection> conflictDetectionFromName(const QString& name) {
    const int i = indexOfName(ruleNames, name);
    if (i < 0) return std::nullopt;
    return DocumentConflictDetection(i);
}

QString kindName(DocumentError::Kind kind) { return QString::fromLatin1(kindNames[size_t(kind)]); }

// Goes through the name, which is distinct for each kind, to reuse the QString hash.
size_t qHash(DocumentError::Kind kind, size_t seed) { return ::qHash(kindName(kind), seed); }

void sendDocumentFeatureFailure(const QString& feature, const QString& provider, DocumentError::Kind kind) {
    // Asked first, so that a cancelled operation leaves before any event is built.
    const std::optional<QString> errorClass = documentErrorClass(kind);
    if (!errorClass) return;
    const AnalyticsParameters extras{{QStringLiteral("Provider"), provider},
                                     {QStringLiteral("ErrorClass"), *errorClass}};
    AnalyticsSeam::shared()->send(QStringLiteral("FeatureFailed"),
                                  featureAnalyticsProperties(feature, std::nullopt, extras));
}

// The classes are separate from kindNames: authentication is "auth-failed" here but
// "authentication" there. The switch has no default, which lets a compiler that checks enum
// switches point out an unhandled kind; a value outside the enum falls through to nullopt.
std::optional<QString> documentErrorClass(DocumentError::Kind kind) {
    using K = DocumentError::Kind;
    switch (kind) {
    case K::authentication:
        return QStringLiteral("auth-failed");
    case K::authorization:
        return QStringLiteral("permission");
    case K::untrustedHost:
        return QStringLiteral("host-key");
    case K::connectivity:
        return QStringLiteral("connection");
    case K::notFound:
        return QStringLiteral("not-found");
    case K::conflict:
        return QStringLiteral("conflict");
    case K::quota:
        return QStringLiteral("disk-full");
    case K::readOnly:
        return QStringLiteral("read-only");
    case K::server:
        return QStringLiteral("server-rejected");
    case K::localCache:
        return QStringLiteral("io");
    case K::encoding:
        return QStringLiteral("encoding");
    case K::tooLarge:
        return QStringLiteral("too-large");
    case K::cancelled:
        return std::nullopt;
    case K::unsupported:
        return QStringLiteral("not-supported");
    case K::unknown:
        return QStringLiteral("other");
    }
    return std::nullopt;
}

QString DocumentIdentity::locationDescription() const { return locationDescription(realHomeFolder()); }

// Shows the folder, not the file name, since only the parent of the path is used. A cell value has
// no folder and shows its authority alone.
QString DocumentIdentity::locationDescription(const QString& homeFolder) const {
    const QString parent = parentFolder(path);
    const auto remote = [&](const char* scheme, bool withPort) -> QString {
        QString text = QLatin1String(scheme) + QLatin1String("://") + authority;
        if (withPort && port) text += QLatin1Char(':') + QString::number(*port);
        if (!withPort || !parent.startsWith(QLatin1Char('/'))) text += QLatin1Char('/');
        return text + parent;
    };
    switch (provider) {
    case DocumentProvider::ftp:
        return remote("ftp", true);
    case DocumentProvider::sftp:
        return remote("sftp", true);
    case DocumentProvider::webdav:
        return remote("webdav", true);
    case DocumentProvider::smb:
        return remote("smb", true);
    case DocumentProvider::s3:
        return remote("s3", false);
    case DocumentProvider::azureBlob:
        return remote("azure", false);
    case DocumentProvider::cellValue:
        return authority;
    case DocumentProvider::local: {
        // The root folder written without its trailing "/" is empty: nothing to replace.
        QString home = homeFolder;
        while (home.endsWith(QLatin1Char('/'))) home.chop(1);
        QString text = parent;
        if (!home.isEmpty()) text.replace(home, QStringLiteral("~"));
        return text;
    }
    }
    return parent;
}

QString DocumentIdentity::draftKey() const {
    // The separator keeps neighbouring parts from running together: authority "ab" with port 1 and
    // authority "a" with port 21 stay different texts. Any change to the parts, their order or the
    // "-" placeholders changes the key, so a draft filed under the old key is no longer found.
    const QChar separator(0x0001);
    const QString joined = providerName(provider) + separator +
                           (connectionID ? uuidText(*connectionID) : QStringLiteral("-")) + separator + authority +
                           separator + (port ? QString::number(*port) : QStringLiteral("-")) + separator + path;
    return QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Covers the same fields as the defaulted equality, so equal identities hash equally. The
// has_value() flags separate an absent port from port 0, which value_or alone would merge.
size_t qHash(const DocumentIdentity& identity, size_t seed) {
    return qHashMulti(seed, int(identity.provider), identity.connectionID.value_or(QUuid()),
                      identity.connectionID.has_value(), identity.authority, identity.port.value_or(0),
                      identity.port.has_value(), identity.path);
}

// Must keep to the fields the defaulted equality compares; the flag for readOnlyReason tells an
// absent reason from an empty one.
size_t qHash(const DocumentCapabilities& c, size_t seed) {
    return qHashMulti(seed, c.canWrite, int(c.conflictDetection), c.atomicReplacement, c.serverSideConditionalWrite,
                      c.preservesPermissions, c.preservesMetadata, c.supportsSaveAs,
                      c.readOnlyReason.value_or(QString()), c.readOnlyReason.has_value());
}

// Written out because a defaulted comparison would include modifiedIsGuess. It is stricter than
// matches(): dates one millisecond apart are unequal here.
bool DocumentStamp::operator==(const DocumentStamp& other) const {
    return size == other.size && modified == other.modified && entityTag == other.entityTag &&
           versionID == other.versionID && mode == other.mode && fileIdentifier == other.fileIdentifier;
}

// The order of the tests is the rule: entity tags settle the matter before anything else is looked
// at, and dates come last, once identifiers and sizes have failed to show a difference.
bool DocumentStamp::matches(const DocumentStamp& other, DocumentConflictDetection rule) const {
    if (rule == DocumentConflictDetection::none) return true;
    // With a tag on one side only, the entityTag rule falls through to the tests below instead of
    // reporting a change.
    if (rule == DocumentConflictDetection::entityTag && entityTag && other.entityTag)
        return *entityTag == *other.entityTag;
    // Only a difference decides. Equal identifiers prove nothing yet, since a file rewritten in
    // place keeps its number, so size and date are still tested.
    if (fileIdentifier && other.fileIdentifier && *fileIdentifier != *other.fileIdentifier) return false;
    // An unknown size of -1 matches another -1 but not a known size.
    if (size != other.size) return false;
    // A date guessed after a write says nothing about the stored version.
    if (modifiedIsGuess || other.modifiedIsGuess) return true;
    // Two absent dates leave nothing to tell the versions apart, so they match; a date on one side
    // only counts as a change.
    if (!modified && !other.modified) return true;
    if (!modified || !other.modified) return false;
    // The distance is taken in either direction: 999 ms still matches, 1000 ms does not. This lets
    // a date cut to whole seconds match its precise form, such as 12:00:00.000 and 12:00:00.400.
    const qint64 ms = std::llabs(modified->msecsTo(*other.modified));
    return ms < 1000;
}

QString DocumentError::userTitle(Kind kind) { return QString::fromLatin1(kindTitles[size_t(kind)]); }

// Searches for substrings, not whole words, and the first group with a hit wins. The remote stamp
// stays unset.
DocumentError DocumentError::classified(const QString& message, const std::optional<QString>& hint, Kind fallback) {
    struct Group {
        Kind kind;
        std::initializer_list<const char*> words;
    };
    // Group order is priority: "403: wrong password" holds words of the first two groups and
    // becomes authorization. Words must be lower case, because they are compared with the lowered
    // message.
    static const Group groups[] = {
        {Kind::authorization,
         {"permission denied", "access denied", "accessdenied", "forbidden", "not permitted", "403"}},
        {Kind::authentication,
         {"authentication", "password", "unauthorized", "credential", "login", "signature", "invalidaccesskeyid",
          "expired"}},
        {Kind::notFound, {"no such file", "not found", "nosuchkey", "nosuchbucket", "does not exist"}},
        {Kind::quota, {"no space", "quota", "disk full"}},
        {Kind::readOnly, {"read-only", "readonly"}},
        {Kind::connectivity, {"connection", "timed out", "timeout", "network", "could not reach", "closed", "offline"}},
    };
    const QString lower = message.toLower();
    Kind kind = fallback;
    for (const Group& group : groups) {
        bool hit = false;
        for (const char* word : group.words)
            if (lower.contains(QLatin1String(word))) hit = true;
        if (hit) {
            kind = group.kind;
            break;
        }
    }
    DocumentError error;
    error.kind = kind;
    error.message = message;
    error.hint = hint;
    return error;
}

// Absent optionals are left out rather than written as null; identityFromJson accepts either form.
Json toJson(const DocumentIdentity& identity) {
    Json json = Json::object();
    json["provider"] = providerName(identity.provider).toStdString();
    if (identity.connectionID) json["connectionID"] = uuidText(*identity.connectionID).toStdString();
    json["authority"] = identity.authority.toStdString();
    if (identity.port) json["port"] = *identity.port;
    json["path"] = identity.path.toStdString();
    return json;
}

// All or nothing: one unusable value rejects the whole identity, so no half-read one can pass for
// another document.
std::optional<DocumentIdentity> identityFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto provider = json.find("provider"), authority = json.find("authority"), path = json.find("path");
    if (provider == json.end() || authority == json.end() || path == json.end()) return std::nullopt;
    // Checked before the get calls below, which throw on a value of another type.
    if (!provider->is_string() || !authority->is_string() || !path->is_string()) return std::nullopt;
    DocumentIdentity identity;
    const auto kind = providerFromName(QString::fromStdString(provider->get<std::string>()));
    if (!kind) return std::nullopt;
    identity.provider = *kind;
    identity.authority = QString::fromStdString(authority->get<std::string>());
    identity.path = QString::fromStdString(path->get<std::string>());
    if (const auto id = json.find("connectionID"); id != json.end() && !id->is_null()) {
        if (!id->is_string()) return std::nullopt;
        identity.connectionID = uuidFromText(QString::fromStdString(id->get<std::string>()));
        // Text that is no UUID is refused rather than dropped, as an identity without its
        // connection would compare as a different one.
        if (!identity.connectionID) return std::nullopt;
    }
    if (const auto port = json.find("port"); port != json.end() && !port->is_null()) {
        if (!port->is_number_integer()) return std::nullopt;
        const auto value = port->get<int64_t>();
        if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
        identity.port = int(value);
    }
    return identity;
}

// The size is written even when it is -1, because stampFromJson requires the key. modifiedIsGuess
// is not written, so a stamp read back has it false.
Json toJson(const DocumentStamp& stamp, const DocumentDateWriter& writeDate) {
    Json json = Json::object();
    json["size"] = stamp.size;
    // An empty writeDate tests false and selects the ISO text.
    if (stamp.modified)
        json["modified"] =
            writeDate ? writeDate(*stamp.modified) : Json(defaultDateText(*stamp.modified).toStdString());
    if (stamp.entityTag) json["entityTag"] = stamp.entityTag->toStdString();
    if (stamp.versionID) json["versionID"] = stamp.versionID->toStdString();
    if (stamp.mode) json["mode"] = *stamp.mode;
    if (stamp.fileIdentifier) json["fileIdentifier"] = *stamp.fileIdentifier;
    return json;
}

std::optional<DocumentStamp> stampFromJson(const Json& json, const DocumentDateReader& readDate) {
    if (!json.is_object()) return std::nullopt;
    const auto size = json.find("size");
    if (size == json.end() || !size->is_number_integer()) return std::nullopt;
    // Larger unsigned numbers would wrap on conversion to int64: 9223372036854775808 would turn
    // negative, so it is refused here.
    if (size->is_number_unsigned() && size->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    DocumentStamp stamp;
    stamp.size = size->get<int64_t>();
    bool bad = false;
    stamp.entityTag = optionalText(json, "entityTag", bad);
    stamp.versionID = optionalText(json, "versionID", bad);
    // One check covers both optional texts, as either call can have set the flag.
    if (bad) return std::nullopt;
    // A missing or null date is fine, but one that is present and unreadable rejects the stamp. A
    // supplied readDate replaces the ISO parsing entirely, with no second try.
    if (const auto modified = json.find("modified"); modified != json.end() && !modified->is_null()) {
        if (readDate) {
            stamp.modified = readDate(*modified);
        } else if (modified->is_string()) {
            const QDateTime date =
                QDateTime::fromString(QString::fromStdString(modified->get<std::string>()), Qt::ISODateWithMs);
            if (date.isValid()) stamp.modified = date;
        }
        if (!stamp.modified) return std::nullopt;
    }
    if (const auto mode = json.find("mode"); mode != json.end() && !mode->is_null()) {
        if (!mode->is_number_integer()) return std::nullopt;
        // Must come before the signed read: 18446744073709551615 would become -1 there and pass
        // the range test.
        if (mode->is_number_unsigned() && mode->get<uint64_t>() > uint64_t(INT32_MAX)) return std::nullopt;
        const auto value = mode->get<int64_t>();
        if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
        stamp.mode = qint32(value);
    }
    if (const auto id = json.find("fileIdentifier"); id != json.end() && !id->is_null()) {
        // Exact to 64 bits: only an unsigned number reads (a negative one is no file number).
        if (!id->is_number_unsigned()) return std::nullopt;
        stamp.fileIdentifier = id->get<uint64_t>();
    }
    return stamp;
}

Json toJson(DocumentConflictDetection rule) { return conflictDetectionName(rule).toStdString(); }

// Gives nullopt alike for a value that is no string and for a string that is no listed rule.
std::optional<DocumentConflictDetection> conflictDetectionFromJson(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return conflictDetectionFromName(QString::fromStdString(json.get<std::string>()));
}
