/*
 * Answers questions about connection kinds, kind groups and library filters from two constant
 * tables, and works out whether a kind can be used in this build and process. Lookups that start
 * from an enum value use it directly as a row index, while lookups that start from stored text
 * search the rows and may find nothing. The SQL driver names are separate state: a provider is
 * held until the first names() call, runs there once, and its parsed answer is kept. A replacement
 * provider therefore has to be installed before anything reads the names.
 */
#include "library/ConnectionKind.h"

#include "library/BuildSettings.h"
#include "qx.h"

#include <QHash>

#include <cstdlib>

namespace {

struct KindFacts {
    ConnectionKind kind;
    const char* stored;
    const char* displayName;
    const char* symbol;
    float red, green, blue;
    int port;  // 0: none
    KindGroup group;
};

constexpr const char* kDatabaseSymbol = "cylinder.split.1x2.fill";

// The stored texts are matched exactly by fromStored(). Altering one makes text saved under the
// old spelling unknown, and readKind() would then turn it into postgres.
const KindFacts kKinds[] = {
    {ConnectionKind::postgres, "postgres", "PostgreSQL", kDatabaseSymbol, 0.20f, 0.40f, 0.57f, 5432, KindGroup::databases},
    {ConnectionKind::mysql, "mysql", "MySQL", kDatabaseSymbol, 0.79f, 0.44f, 0.00f, 3306, KindGroup::databases},
    {ConnectionKind::sqlServer, "sqlServer", "SQL Server", kDatabaseSymbol, 0.66f, 0.11f, 0.13f, 1433, KindGroup::databases},
    {ConnectionKind::sqlite, "sqlite", "SQLite", kDatabaseSymbol, 0.27f, 0.52f, 0.73f, 0, KindGroup::databases},
    {ConnectionKind::oracle, "oracle", "Oracle", kDatabaseSymbol, 0.77f, 0.12f, 0.07f, 1521, KindGroup::databases},
    {ConnectionKind::clickhouse, "clickhouse", "ClickHouse", kDatabaseSymbol, 0.98f, 0.79f, 0.06f, 9000, KindGroup::databases},
    {ConnectionKind::athena, "athena", "Amazon Athena", kDatabaseSymbol, 0.91f, 0.29f, 0.15f, 0, KindGroup::databases},
    {ConnectionKind::duckdb, "duckdb", "DuckDB", kDatabaseSymbol, 0.99f, 0.76f, 0.03f, 0, KindGroup::databases},
    {ConnectionKind::ssh, "ssh", "SSH", "terminal.fill", 0.36f, 0.37f, 0.96f, 22, KindGroup::servers},
    {ConnectionKind::sftp, "sftp", "SFTP", "externaldrive.connected.to.line.below.fill", 0.11f, 0.60f, 0.42f, 22,
     KindGroup::fileServers},
    {ConnectionKind::ftp, "ftp", "FTP", "externaldrive.badge.wifi", 0.05f, 0.46f, 0.56f, 21, KindGroup::fileServers},
    {ConnectionKind::webdav, "webdav", "WebDAV", "globe", 0.16f, 0.47f, 0.71f, 443, KindGroup::fileServers},
    {ConnectionKind::smb, "smb", "SMB", "network", 0.44f, 0.33f, 0.64f, 445, KindGroup::fileServers},
    {ConnectionKind::localFolder, "localFolder", "Local Folder", "folder.fill", 0.25f, 0.60f, 0.96f, 0,
     KindGroup::fileServers},
    {ConnectionKind::s3, "s3", "Amazon S3", "archivebox.fill", 0.85f, 0.51f, 0.17f, 0, KindGroup::cloudStorage},
    {ConnectionKind::azureBlob, "azureBlob", "Azure Blob Storage", "cube.box.fill", 0.00f, 0.47f, 0.83f, 0,
     KindGroup::cloudStorage},
    {ConnectionKind::gitRepository, "gitRepository", "Git Repository", "arrow.triangle.branch", 0.94f, 0.35f, 0.14f, 0,
     KindGroup::sourceControl},
    {ConnectionKind::dynamodb, "dynamodb", "Amazon DynamoDB", kDatabaseSymbol, 0.16f, 0.38f, 0.74f, 0,
     KindGroup::databases},
    {ConnectionKind::svnWorkingCopy, "svnWorkingCopy", "Subversion Working Copy", "point.3.connected.trianglepath.dotted",
     0.31f, 0.45f, 0.75f, 0, KindGroup::sourceControl},
};
// Checks the number of rows only. Two swapped rows still compile, and facts() would then hand each
// kind the other's data.
static_assert(std::size(kKinds) == 19);

// The enum's number is the row index, with no search and no bounds check: sqlite is the fourth
// row, so its enum value has to be 3. A new kind's row goes at the position of its enum value.
const KindFacts& facts(ConnectionKind kind) {
    return kKinds[static_cast<int>(kind)];
}

struct FilterFacts {
    LibraryFilter filter;
    const char* stored;
    const char* title;
};

// Indexed by enum value in storedForm() and title(), so the rows must stay in the enum's order.
// The search in fromStored() works in any order.
const FilterFacts kFilters[] = {
    {LibraryFilter::all, "all", "All Connections"},
    {LibraryFilter::databases, "databases", "Databases"},
    {LibraryFilter::servers, "servers", "Servers & Terminals"},
    {LibraryFilter::fileServers, "fileServers", "File Servers"},
    {LibraryFilter::cloudStorage, "cloudStorage", "Cloud Storage"},
    {LibraryFilter::sourceControl, "sourceControl", "Source Control"},
    {LibraryFilter::recent, "recent", "Recent"},
};

}  // namespace

template <>
const QList<ConnectionKind>& allCases<ConnectionKind>() {
    // Filled on the first call and then shared, so callers get a reference to one list in table
    // order.
    static const QList<ConnectionKind> all = [] {
        QList<ConnectionKind> out;
        for (const auto& f : kKinds) out.append(f.kind);
        return out;
    }();
    return all;
}

template <>
const QList<KindGroup>& allCases<KindGroup>() {
    static const QList<KindGroup> all{KindGroup::databases, KindGroup::servers, KindGroup::fileServers,
                                      KindGroup::cloudStorage, KindGroup::sourceControl};
    return all;
}

template <>
const QList<LibraryFilter>& allCases<LibraryFilter>() {
    static const QList<LibraryFilter> all = [] {
        QList<LibraryFilter> out;
        for (const auto& f : kFilters) out.append(f.filter);
        return out;
    }();
    return all;
}

QString storedForm(ConnectionKind kind) {
    return QString::fromLatin1(facts(kind).stored);
}

QString storedForm(LibraryFilter filter) {
    return QString::fromLatin1(kFilters[static_cast<int>(filter)].stored);
}

// The enum's own number is the stored form here, so renumbering the groups would change what
// numbers already saved mean. kindGroupFromNumber() is the way back.
int storedNumber(KindGroup group) {
    return static_cast<int>(group);
}

// The comparison is case-sensitive: "sqlServer" is found, "sqlserver" gives nullopt.
template <>
std::optional<ConnectionKind> fromStored<ConnectionKind>(const QString& text) {
    for (const auto& f : kKinds)
        if (text == QLatin1String(f.stored)) return f.kind;
    return std::nullopt;
}

template <>
std::optional<LibraryFilter> fromStored<LibraryFilter>(const QString& text) {
    for (const auto& f : kFilters)
        if (text == QLatin1String(f.stored)) return f.filter;
    return std::nullopt;
}

std::optional<KindGroup> kindGroupFromNumber(qint64 number) {
    // Checked at full 64-bit width before the cast, so a huge number cannot wrap into a valid
    // group. 0 to 4 covers the five groups, 5 gives nullopt, and a new group needs a higher limit.
    if (number < 0 || number > 4) return std::nullopt;
    return static_cast<KindGroup>(number);
}

// Never fails: empty or unknown text becomes postgres. A caller that must tell unknown text apart
// has to use fromStored() instead.
ConnectionKind readKind(const QString& kindRaw) {
    return fromStored<ConnectionKind>(kindRaw).value_or(ConnectionKind::postgres);
}

QString displayName(ConnectionKind kind) {
    return QString::fromUtf8(facts(kind).displayName);
}

QString symbolName(ConnectionKind kind) {
    return QString::fromLatin1(facts(kind).symbol);
}

QColor kindColor(ConnectionKind kind) {
    const auto& f = facts(kind);
    return QColor::fromRgbF(f.red, f.green, f.blue, 1.0f);
}

// Turns the table's 0 into nullopt, so webdav gives 443 while sqlite gives no port at all.
std::optional<int> defaultPort(ConnectionKind kind) {
    const int port = facts(kind).port;
    if (port == 0) return std::nullopt;
    return port;
}

KindGroup kindGroup(ConnectionKind kind) {
    return facts(kind).group;
}

bool isSSHBased(ConnectionKind kind) {
    return kind == ConnectionKind::ssh || kind == ConnectionKind::sftp;
}

bool usesDatabaseFile(ConnectionKind kind) {
    return kind == ConnectionKind::sqlite || kind == ConnectionKind::duckdb;
}

bool supportsClientCertificate(ConnectionKind kind) {
    return kind == ConnectionKind::postgres || kind == ConnectionKind::mysql;
}

QString title(KindGroup group) {
    switch (group) {
    case KindGroup::databases: return QStringLiteral("Databases");
    case KindGroup::servers: return QStringLiteral("Servers & Terminals");
    case KindGroup::fileServers: return QStringLiteral("File Servers");
    case KindGroup::cloudStorage: return QStringLiteral("Cloud Storage");
    case KindGroup::sourceControl: return QStringLiteral("Source Control");
    }
    // Reached only by a value outside the enum, such as one cast from a bad number; the title is
    // then empty.
    return {};
}

QString title(LibraryFilter filter) {
    return QString::fromUtf8(kFilters[static_cast<int>(filter)].title);
}

// For the group filters the kind text goes through readKind(), so a row with unknown text still
// appears, under databases. The recent filter looks only at whether lastUsed is non-empty and
// ignores the kind.
bool matches(LibraryFilter filter, const QString& kindRaw, const QString& lastUsed) {
    switch (filter) {
    case LibraryFilter::all: return true;
    case LibraryFilter::recent: return !lastUsed.isEmpty();
    case LibraryFilter::databases: return kindGroup(readKind(kindRaw)) == KindGroup::databases;
    case LibraryFilter::servers: return kindGroup(readKind(kindRaw)) == KindGroup::servers;
    case LibraryFilter::fileServers: return kindGroup(readKind(kindRaw)) == KindGroup::fileServers;
    case LibraryFilter::cloudStorage: return kindGroup(readKind(kindRaw)) == KindGroup::cloudStorage;
    case LibraryFilter::sourceControl: return kindGroup(readKind(kindRaw)) == KindGroup::sourceControl;
    }
    return false;
}

// Only stores the provider; it does not run until names() is first called.
SQLDriverNames::SQLDriverNames(Provider provider) : provider_(std::move(provider)) {}

// Null gives an empty set, and empty pieces and duplicates vanish: "duckdb,,oracle,duckdb" yields
// two names. Pieces are not trimmed, so a space after a comma would become part of the name.
QSet<QString> SQLDriverNames::parse(const char* text) {
    QSet<QString> out;
    if (!text) return out;
    const QStringList pieces = QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const auto& piece : pieces) out.insert(piece);
    return out;
}

const QSet<QString>& SQLDriverNames::names() const {
    // Concurrent first callers wait here until one of them has filled names_. After that the set
    // no longer changes, which is why it can be returned by reference without the mutex.
    std::call_once(once_, [this] {
        Provider provider;
        {
            // Setting built_ and copying the provider under one lock means a replacement either
            // arrives in time to be used or is refused. The lock is released before the provider
            // runs, so a slow one does not block replaceProvider().
            std::lock_guard lock(mutex_);
            built_ = true;
            provider = provider_;
        }
        char* text = provider ? provider() : nullptr;
        names_ = parse(text);
        // The text belongs to this code once returned, so a provider must allocate it with malloc
        // or a compatible call. Freeing null is harmless.
        std::free(text);
    });
    return names_;
}

bool SQLDriverNames::replaceProvider(Provider provider) {
    std::lock_guard lock(mutex_);
    // Refused once the names have begun to be read, since the new provider would never run; false
    // tells the caller so.
    if (built_) return false;
    provider_ = std::move(provider);
    return true;
}

namespace {
SQLDriverNames& processDriverNames() {
    static SQLDriverNames instance([] { return QXSQLDrivers(); });
    return instance;
}
}  // namespace

const SQLDriverNames& SQLDriverNames::process() {
    return processDriverNames();
}

// Works only until the first names() call on the process-wide instance, so it belongs early in
// start-up.
bool SQLDriverNames::installProcessProvider(Provider provider) {
    return processDriverNames().replaceProvider(std::move(provider));
}

// Starts from the defaults of KindAvailability and changes them only when a reason is found. The
// driver set is consulted for duckdb and oracle alone; other kinds do not depend on it.
KindAvailability availability(ConnectionKind kind, const SQLDriverNames& drivers) {
    KindAvailability a;
    std::optional<QString> reason;
    if (kind == ConnectionKind::duckdb && !drivers.contains(QStringLiteral("duckdb"))) {
        reason = QStringLiteral(
                     "This build of Orvel was made without DuckDB: its driver links a native libduckdb that was not "
                     "built for this device. Rebuild with ") +
                 QStringLiteral(ORVEL_SETUP_SCRIPT) +
                 QStringLiteral(", or open this connection in an Orvel build that includes DuckDB.");
    } else if (kind == ConnectionKind::oracle && !drivers.contains(QStringLiteral("oracle"))) {
        // The core keeps the family but carries no Oracle client: every connect would fail.
        reason = QStringLiteral(
            "The Oracle client is not available in this build: Oracle connections need Oracle's client libraries, "
            "which this build does not include.");
    } else if (kind == ConnectionKind::svnWorkingCopy && qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID")) {
        // The test above asks only whether the variable is set, so an empty value counts as
        // sandboxed too.
        reason = QStringLiteral("The sandboxed version cannot run the svn tool; the version from ") +
                 QStringLiteral(ORVEL_DOWNLOAD_DOMAIN) + QStringLiteral(" can.");
    }
    // All three fields change together, so a kind marked unavailable here comes with a text that
    // explains why.
    if (reason) {
        a.canConnect = false;
        a.isAvailable = false;
        a.reason = reason;
    }
    return a;
}

QString unavailableKindSuffix() {
    return QStringLiteral("(not in the sandboxed version)");
}
