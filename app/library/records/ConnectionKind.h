#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>

// The 19 kinds of connection, in declaration order (the order the kind chooser lists them).
// Stored as the case name, case-sensitive.
enum class ConnectionKind {
    postgres,
    mysql,
    sqlServer,
    sqlite,
    oracle,
    clickhouse,
    athena,
    duckdb,
    ssh,
    sftp,
    ftp,
    webdav,
    smb,
    localFolder,
    s3,
    azureBlob,
    gitRepository,
    dynamodb,
    svnWorkingCopy,
};

// The five headings kinds are grouped under; stored (and compared) as its number 0-4.
enum class KindGroup {
    databases = 0,
    servers = 1,
    fileServers = 2,
    cloudStorage = 3,
    sourceControl = 4,
};

// The seven entries of the sidebar's Library section.
enum class LibraryFilter {
    all,
    databases,
    servers,
    fileServers,
    cloudStorage,
    sourceControl,
    recent,
};

// Every case, in declaration order.
template <typename E>
const QList<E>& allCases();
template <>
const QList<ConnectionKind>& allCases<ConnectionKind>();
template <>
const QList<KindGroup>& allCases<KindGroup>();
template <>
const QList<LibraryFilter>& allCases<LibraryFilter>();

// Stored forms. Reading is exact: no trimming, no case folding, no aliases (unless a type
// says otherwise).
template <typename E>
std::optional<E> fromStored(const QString& text);
QString storedForm(ConnectionKind kind);
QString storedForm(LibraryFilter filter);
int storedNumber(KindGroup group);
template <>
std::optional<ConnectionKind> fromStored<ConnectionKind>(const QString& text);
template <>
std::optional<LibraryFilter> fromStored<LibraryFilter>(const QString& text);
std::optional<KindGroup> kindGroupFromNumber(qint64 number);

// A connection's stored kind text with the model's fall-back: anything that names no kind
// reads as postgres.
ConnectionKind readKind(const QString& kindRaw);

QString displayName(ConnectionKind kind);
QString symbolName(ConnectionKind kind);
QColor kindColor(ConnectionKind kind);
std::optional<int> defaultPort(ConnectionKind kind);
// The heading a kind is listed under.
KindGroup kindGroup(ConnectionKind kind);
bool isSSHBased(ConnectionKind kind);
bool usesDatabaseFile(ConnectionKind kind);
bool supportsClientCertificate(ConnectionKind kind);

QString title(KindGroup group);
QString title(LibraryFilter filter);

// Whether a connection (its stored kind text and lastUsed text) belongs under the filter.
bool matches(LibraryFilter filter, const QString& kindRaw, const QString& lastUsed);

// The names of the SQL drivers the connection core registered, asked once per instance.
// The provider returns a malloc'ed text (or null) that is released here with free().
class SQLDriverNames {
public:
    using Provider = std::function<char*()>;

    explicit SQLDriverNames(Provider provider);
    SQLDriverNames(const SQLDriverNames&) = delete;
    SQLDriverNames& operator=(const SQLDriverNames&) = delete;

    // The set, built on the first call from any thread; never rebuilt.
    const QSet<QString>& names() const;
    bool contains(const QString& name) const { return names().contains(name); }

    // Swaps the provider while the set has not been built; false afterwards.
    bool replaceProvider(Provider provider);

    // The process-wide set, read from QXSQLDrivers unless another provider is installed
    // before the first question.
    static const SQLDriverNames& process();
    static bool installProcessProvider(Provider provider);

    // Splits a driver list at commas, dropping empty pieces, keeping each piece exactly.
    static QSet<QString> parse(const char* text);

private:
    mutable std::mutex mutex_;
    Provider provider_;
    mutable bool built_ = false;
    mutable std::once_flag once_;
    mutable QSet<QString> names_;
};

// Whether a kind can be used in this build. Both flags always agree; reason is set
// exactly when they are false.
struct KindAvailability {
    bool canConnect = true;
    bool isAvailable = true;
    std::optional<QString> reason;
};

KindAvailability availability(ConnectionKind kind, const SQLDriverNames& drivers = SQLDriverNames::process());

// Said after a kind's name where a kind this build cannot use is offered: what the build lacks.
QString unavailableKindSuffix(ConnectionKind kind);

// JSON: a stored-form enumeration is written as its string and decoded strictly (a value
// that names no case throws nlohmann's type_error, like any other decoding failure).
template <typename E>
struct StoredEnumSerializer {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& j, E value) {
        j = storedForm(value).toStdString();
    }
    template <typename BasicJsonType>
    static void from_json(const BasicJsonType& j, E& value) {
        if (!j.is_string())
            throw BasicJsonType::type_error::create(302, "type must be string, but is " + std::string(j.type_name()),
                                                    &j);
        const auto& s = j.template get_ref<const typename BasicJsonType::string_t&>();
        const auto parsed = fromStored<E>(QString::fromUtf8(s.data(), qsizetype(s.size())));
        if (!parsed)
            throw BasicJsonType::type_error::create(302, "cannot initialize from invalid value \"" + s + "\"", &j);
        value = *parsed;
    }
};

namespace nlohmann {
template <>
struct adl_serializer<ConnectionKind> : StoredEnumSerializer<ConnectionKind> {};
template <>
struct adl_serializer<LibraryFilter> : StoredEnumSerializer<LibraryFilter> {};
template <>
struct adl_serializer<KindGroup> {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& j, KindGroup group) {
        j = storedNumber(group);
    }
    template <typename BasicJsonType>
    static void from_json(const BasicJsonType& j, KindGroup& group) {
        std::optional<KindGroup> parsed;
        if (j.is_number_integer()) parsed = kindGroupFromNumber(j.template get<qint64>());
        if (!parsed) throw BasicJsonType::type_error::create(302, "no group for " + j.dump(), &j);
        group = *parsed;
    }
};
}  // namespace nlohmann
