/*
 * Answers questions about connection kinds, their groups and the sidebar filters: stored text,
 * titles, colours, ports and whether a kind can be used in this build. Facts about a kind come
 * from kindFacts, those about a filter from the table below, and unrecognised kind text is settled
 * in readKind before it is grouped. Availability also depends on the set of registered SQL
 * drivers, which is built once, on the first question, and shared by the process. A different
 * driver provider therefore has to be installed before that question is asked.
 */
#include "library/records/ConnectionKind.h"

#include "library/BuildSettings.h"
#include "library/records/KindFacts.h"
#include "qx.h"

#include <QHash>

#include <cstdlib>

namespace {

// Must equal the number of ConnectionKind cases: allCases casts every number below it to a kind
// and looks up its facts.
constexpr int kKindCount = 19;

struct FilterFacts {
    LibraryFilter filter;
    const char* stored;
    const char* title;
};

// Rows must stay in LibraryFilter order, because storedForm and title use the enum value as the
// index: recent is 6 and reads the seventh row.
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
    // Built on first use and then shared, so callers may keep the reference; initialisation of a
    // local static is thread-safe.
    static const QList<ConnectionKind> all = [] {
        QList<ConnectionKind> out;
        for (int k = 0; k < kKindCount; ++k) out.append(kindFacts(ConnectionKind(k)).kind);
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

QString storedForm(ConnectionKind kind) { return QString::fromLatin1(kindFacts(kind).stored); }

QString storedForm(LibraryFilter filter) { return QString::fromLatin1(kFilters[static_cast<int>(filter)].stored); }

int storedNumber(KindGroup group) { return static_cast<int>(group); }

template <>
std::optional<ConnectionKind> fromStored<ConnectionKind>(const QString& text) {
    for (ConnectionKind kind : allCases<ConnectionKind>())
        if (text == QLatin1String(kindFacts(kind).stored)) return kind;
    return std::nullopt;
}

template <>
std::optional<LibraryFilter> fromStored<LibraryFilter>(const QString& text) {
    for (const auto& f : kFilters)
        if (text == QLatin1String(f.stored)) return f.filter;
    return std::nullopt;
}

std::optional<KindGroup> kindGroupFromNumber(qint64 number) {
    // Checked at full 64-bit width before the cast, so a huge number cannot be cut down to a valid
    // group. The upper bound is sourceControl and has to move if a group is added.
    if (number < 0 || number > 4) return std::nullopt;
    return static_cast<KindGroup>(number);
}

ConnectionKind readKind(const QString& kindRaw) {
    return fromStored<ConnectionKind>(kindRaw).value_or(ConnectionKind::postgres);
}

QString displayName(ConnectionKind kind) { return QString::fromUtf8(kindFacts(kind).displayName); }

QString symbolName(ConnectionKind kind) { return QString::fromLatin1(kindFacts(kind).symbol); }

QColor kindColor(ConnectionKind kind) {
    const auto& f = kindFacts(kind);
    return QColor::fromRgbF(f.color.red, f.color.green, f.color.blue, 1.0f);
}

std::optional<int> defaultPort(ConnectionKind kind) {
    const int port = kindFacts(kind).port;
    // Port 0 in the facts means the kind has no default port, which callers see as none rather
    // than as a usable 0.
    if (port == 0) return std::nullopt;
    return port;
}

KindGroup kindGroup(ConnectionKind kind) { return kindFacts(kind).group; }

bool isSSHBased(ConnectionKind kind) { return kind == ConnectionKind::ssh || kind == ConnectionKind::sftp; }

bool usesDatabaseFile(ConnectionKind kind) { return kind == ConnectionKind::sqlite || kind == ConnectionKind::duckdb; }

bool supportsClientCertificate(ConnectionKind kind) {
    return kind == ConnectionKind::postgres || kind == ConnectionKind::mysql;
}

QString title(KindGroup group) {
    switch (group) {
    case KindGroup::databases:
        return QStringLiteral("Databases");
    case KindGroup::servers:
        return QStringLiteral("Servers & Terminals");
    case KindGroup::fileServers:
        return QStringLiteral("File Servers");
    case KindGroup::cloudStorage:
        return QStringLiteral("Cloud Storage");
    case KindGroup::sourceControl:
        return QStringLiteral("Source Control");
    }
    // Reached only by a value outside the enum, which gets an empty title.
    return {};
}

QString title(LibraryFilter filter) { return QString::fromUtf8(kFilters[static_cast<int>(filter)].title); }

// Group filters go through readKind, so a connection with damaged kind text is still listed, under
// the group postgres belongs to. The recent filter ignores the kind and sets no age limit: any
// non-empty lastUsed text counts.
bool matches(LibraryFilter filter, const QString& kindRaw, const QString& lastUsed) {
    switch (filter) {
    case LibraryFilter::all:
        return true;
    case LibraryFilter::recent:
        return !lastUsed.isEmpty();
    case LibraryFilter::databases:
        return kindGroup(readKind(kindRaw)) == KindGroup::databases;
    case LibraryFilter::servers:
        return kindGroup(readKind(kindRaw)) == KindGroup::servers;
    case LibraryFilter::fileServers:
        return kindGroup(readKind(kindRaw)) == KindGroup::fileServers;
    case LibraryFilter::cloudStorage:
        return kindGroup(readKind(kindRaw)) == KindGroup::cloudStorage;
    case LibraryFilter::sourceControl:
        return kindGroup(readKind(kindRaw)) == KindGroup::sourceControl;
    }
    return false;
}

SQLDriverNames::SQLDriverNames(Provider provider) : provider_(std::move(provider)) {}

// Pieces are not trimmed: "duckdb, oracle" gives "duckdb" and " oracle", so a lookup of "oracle"
// would miss. Null text gives an empty set.
QSet<QString> SQLDriverNames::parse(const char* text) {
    QSet<QString> out;
    if (!text) return out;
    const QStringList pieces = QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const auto& piece : pieces) out.insert(piece);
    return out;
}

// Concurrent first callers wait in call_once until the set is complete. After that names_ never
// changes, which is why it is returned by reference without taking the mutex.
const QSet<QString>& SQLDriverNames::names() const {
    std::call_once(once_, [this] {
        Provider provider;
        {
            std::lock_guard lock(mutex_);
            // Marked as built before the provider runs, and under the same lock that copies it, so
            // replaceProvider either takes effect for this build or returns false. The provider
            // itself is called outside the lock.
            built_ = true;
            provider = provider_;
        }
        char* text = provider ? provider() : nullptr;
        // parse copies the names into QStrings, so the text can be freed right after; free accepts
        // null.
        names_ = parse(text);
        std::free(text);
    });
    return names_;
}

bool SQLDriverNames::replaceProvider(Provider provider) {
    std::lock_guard lock(mutex_);
    if (built_) return false;
    provider_ = std::move(provider);
    return true;
}

namespace {
// Creating the instance does not ask for the drivers yet; that waits for names(). Calling
// process() alone therefore still leaves room for installProcessProvider.
SQLDriverNames& processDriverNames() {
    static SQLDriverNames instance([] { return QXSQLDrivers(); });
    return instance;
}
}  // namespace

const SQLDriverNames& SQLDriverNames::process() { return processDriverNames(); }

bool SQLDriverNames::installProcessProvider(Provider provider) {
    return processDriverNames().replaceProvider(std::move(provider));
}

// Works out a reason first and derives both flags from it, which keeps the three fields in
// agreement. The driver set is consulted only for duckdb and oracle, so asking about another kind
// does not build it.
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
        reason = QStringLiteral("The sandboxed version cannot run the svn tool; the version from ") +
                 QStringLiteral(ORVEL_DOWNLOAD_DOMAIN) + QStringLiteral(" can.");
    }
    if (reason) {
        a.canConnect = false;
        a.isAvailable = false;
        a.reason = reason;
    }
    return a;
}

// Looks at the kind alone and does not check availability, so it suits only a kind already found
// unusable. A new refusal in availability needs its own branch here, or it gets the sandbox
// wording.
QString unavailableKindSuffix(ConnectionKind kind) {
    // What this build lacks, where that is the reason; only the sandbox lacks the svn tool.
    if (kind == ConnectionKind::oracle)
        return QStringLiteral("(needs Oracle\u2019s client libraries, not in this build)");
    if (kind == ConnectionKind::duckdb) return QStringLiteral("(needs DuckDB, not in this build)");
    return QStringLiteral("(not in the sandboxed version)");
}
