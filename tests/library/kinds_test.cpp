/*
 * Pins the facts about connection kinds, their groups and the library filters, and the rules that
 * decide whether a kind can be used. Expected values sit in tables that are compared by position,
 * so declaration order is part of what is tested. Most availability cases build their own
 * SQLDriverNames from a small provider that returns a comma-joined driver list, which keeps them
 * independent of the real core; others ask the process-wide set or change the environment. Stored
 * texts are read leniently by readKind but strictly by fromStored and JSON decoding, and both
 * paths are covered.
 */
#include "library/records/ConnectionKind.h"
#include "qx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace kinds_test {

namespace {

// One expected row per kind. An empty port means the kind has no default port.
struct KindRow {
    ConnectionKind kind;
    const char* stored;
    const char* name;
    std::optional<int> port;
    KindGroup group;
    bool sshBased, databaseFile, clientCertificate;
};

// Rows follow the enum's declaration order, because the test pairs row i with case i. That is why
// dynamodb and svnWorkingCopy stand at the end, away from the other kinds of their groups. A new
// kind needs a row at the matching position and a higher count in the test.
const KindRow kRows[] = {
    {ConnectionKind::postgres, "postgres", "PostgreSQL", 5432, KindGroup::databases, false, false, true},
    {ConnectionKind::mysql, "mysql", "MySQL", 3306, KindGroup::databases, false, false, true},
    {ConnectionKind::sqlServer, "sqlServer", "SQL Server", 1433, KindGroup::databases, false, false, false},
    {ConnectionKind::sqlite, "sqlite", "SQLite", std::nullopt, KindGroup::databases, false, true, false},
    {ConnectionKind::oracle, "oracle", "Oracle", 1521, KindGroup::databases, false, false, false},
    {ConnectionKind::clickhouse, "clickhouse", "ClickHouse", 9000, KindGroup::databases, false, false, false},
    {ConnectionKind::athena, "athena", "Amazon Athena", std::nullopt, KindGroup::databases, false, false, false},
    {ConnectionKind::duckdb, "duckdb", "DuckDB", std::nullopt, KindGroup::databases, false, true, false},
    {ConnectionKind::ssh, "ssh", "SSH", 22, KindGroup::servers, true, false, false},
    {ConnectionKind::sftp, "sftp", "SFTP", 22, KindGroup::fileServers, true, false, false},
    {ConnectionKind::ftp, "ftp", "FTP", 21, KindGroup::fileServers, false, false, false},
    {ConnectionKind::webdav, "webdav", "WebDAV", 443, KindGroup::fileServers, false, false, false},
    {ConnectionKind::smb, "smb", "SMB", 445, KindGroup::fileServers, false, false, false},
    {ConnectionKind::localFolder, "localFolder", "Local Folder", std::nullopt, KindGroup::fileServers, false, false,
     false},
    {ConnectionKind::s3, "s3", "Amazon S3", std::nullopt, KindGroup::cloudStorage, false, false, false},
    {ConnectionKind::azureBlob, "azureBlob", "Azure Blob Storage", std::nullopt, KindGroup::cloudStorage, false, false,
     false},
    {ConnectionKind::gitRepository, "gitRepository", "Git Repository", std::nullopt, KindGroup::sourceControl, false,
     false, false},
    {ConnectionKind::dynamodb, "dynamodb", "Amazon DynamoDB", std::nullopt, KindGroup::databases, false, false, false},
    {ConnectionKind::svnWorkingCopy, "svnWorkingCopy", "Subversion Working Copy", std::nullopt,
     KindGroup::sourceControl, false, false, false},
};

// A provider returning a malloc'ed copy of text (or null), counting its calls.
SQLDriverNames::Provider providerOf(const char* text, std::atomic<int>* calls = nullptr) {
    // The lambda keeps bare pointers, so text and the counter have to outlive it; string literals
    // do. Each call makes a fresh copy, which the receiver can free without touching the literal.
    return [text, calls]() -> char* {
        if (calls) ++*calls;
        return text ? strdup(text) : nullptr;
    };
}

}  // namespace

TEST(ConnectionKind, FactsOfEveryKindInDeclarationOrder) {
    // A fatal check, because the loop below indexes both lists up to 18.
    ASSERT_EQ(allCases<ConnectionKind>().size(), 19);
    int noPort = 0;
    for (int i = 0; i < 19; ++i) {
        const auto& r = kRows[i];
        SCOPED_TRACE(r.stored);
        EXPECT_EQ(allCases<ConnectionKind>()[i], r.kind);
        EXPECT_EQ(storedForm(r.kind), QString::fromLatin1(r.stored));
        EXPECT_EQ(fromStored<ConnectionKind>(QString::fromLatin1(r.stored)), r.kind);
        EXPECT_EQ(displayName(r.kind), QString::fromUtf8(r.name));
        EXPECT_EQ(defaultPort(r.kind), r.port);
        EXPECT_EQ(kindGroup(r.kind), r.group);
        EXPECT_EQ(isSSHBased(r.kind), r.sshBased);
        EXPECT_EQ(usesDatabaseFile(r.kind), r.databaseFile);
        EXPECT_EQ(supportsClientCertificate(r.kind), r.clientCertificate);
        // Each colour has to be fully opaque.
        EXPECT_EQ(kindColor(r.kind).alphaF(), 1.0f);
        if (!r.port) ++noPort;
        // JSON carries the stored form and decodes it back.
        const nlohmann::json j = r.kind;
        EXPECT_EQ(j, nlohmann::json(r.stored));
        EXPECT_EQ(j.get<ConnectionKind>(), r.kind);
    }
    // The nine are sqlite, athena, duckdb, localFolder, s3, azureBlob, gitRepository, dynamodb and
    // svnWorkingCopy.
    EXPECT_EQ(noPort, 9);
    // The nine database kinds, DynamoDB included, share one symbol.
    for (auto k : allCases<ConnectionKind>())
        EXPECT_EQ(symbolName(k) == "cylinder.split.1x2.fill", kindGroup(k) == KindGroup::databases)
            << storedForm(k).toStdString();
    EXPECT_EQ(symbolName(ConnectionKind::svnWorkingCopy), "point.3.connected.trianglepath.dotted");
    const QColor pg = kindColor(ConnectionKind::postgres);
    // QColor keeps 16 bits per channel, so a fraction comes back slightly rounded, by less than
    // 0.0001. A colour built from 8-bit channels would fail on blue: 0.57 becomes 145 of 255,
    // about 0.5686.
    EXPECT_NEAR(pg.redF(), 0.20, 1e-4);
    EXPECT_NEAR(pg.greenF(), 0.40, 1e-4);
    EXPECT_NEAR(pg.blueF(), 0.57, 1e-4);
}

TEST(ConnectionKind, TextsThatNameNoKindFallBackToPostgresButNeverDecode) {
    // Each text is a near miss: wrong case, a longer name, a leading blank, nothing at all.
    // Neither case nor blanks are forgiven.
    for (const char* text : {"Postgres", "postgresql", " ssh", ""}) {
        SCOPED_TRACE(text);
        const QString raw = QString::fromLatin1(text);
        EXPECT_EQ(fromStored<ConnectionKind>(raw), std::nullopt);
        EXPECT_EQ(readKind(raw), ConnectionKind::postgres);
        EXPECT_EQ(displayName(readKind(raw)), "PostgreSQL");
        EXPECT_EQ(kindGroup(readKind(raw)), KindGroup::databases);
        // The filter gets the raw text and applies the same fallback, so " ssh" is listed under
        // databases and not under servers.
        EXPECT_TRUE(matches(LibraryFilter::databases, raw, QString()));
        EXPECT_FALSE(matches(LibraryFilter::servers, raw, QString()));
        // Decoding throws instead of falling back, so a bad kind in JSON cannot silently turn into
        // postgres.
        EXPECT_THROW(nlohmann::json(text).get<ConnectionKind>(), nlohmann::json::exception);
    }
    EXPECT_THROW(nlohmann::json(3).get<ConnectionKind>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::ordered_json(nullptr).get<ConnectionKind>(), nlohmann::json::exception);
}

TEST(KindGroup, NumbersTitlesOrderAndStrictDecoding) {
    const char* titles[] = {"Databases", "Servers & Terminals", "File Servers", "Cloud Storage", "Source Control"};
    // n serves as both position and stored number. Moving a group or inserting one in the middle
    // would change what numbers already saved mean.
    for (int n = 0; n < 5; ++n) {
        const auto g = allCases<KindGroup>()[n];
        EXPECT_EQ(storedNumber(g), n);
        EXPECT_EQ(title(g), QString::fromUtf8(titles[n]));
        EXPECT_EQ(nlohmann::ordered_json(g), nlohmann::ordered_json(n));
        EXPECT_EQ(nlohmann::json(n).get<KindGroup>(), g);
    }
    // Groups compare by their order, here 1 before 2.
    EXPECT_LT(KindGroup::servers, KindGroup::fileServers);
    EXPECT_EQ(kindGroupFromNumber(5), std::nullopt);
    EXPECT_EQ(kindGroupFromNumber(-1), std::nullopt);
    // The cases are one past the last group, a negative number, a name instead of a number, and a
    // fraction that must not be cut down to 1.
    for (const auto& bad : {nlohmann::json(5), nlohmann::json(-1), nlohmann::json("servers"), nlohmann::json(1.5)})
        EXPECT_THROW(bad.get<KindGroup>(), nlohmann::json::exception) << bad.dump();
}

TEST(LibraryFilter, TitlesAndWhatEachMatches) {
    struct Row {
        LibraryFilter filter;
        const char* stored;
        const char* title;
        QList<ConnectionKind> kinds;
    };
    using K = ConnectionKind;
    // Each row lists exactly the kinds its filter accepts. The list for recent is empty because
    // the loop passes an empty lastUsed, and that filter looks at nothing else.
    const Row rows[] = {
        {LibraryFilter::all, "all", "All Connections", allCases<ConnectionKind>()},
        {LibraryFilter::databases,
         "databases",
         "Databases",
         {K::postgres, K::mysql, K::sqlServer, K::sqlite, K::oracle, K::clickhouse, K::athena, K::duckdb, K::dynamodb}},
        {LibraryFilter::servers, "servers", "Servers & Terminals", {K::ssh}},
        {LibraryFilter::fileServers,
         "fileServers",
         "File Servers",
         {K::sftp, K::ftp, K::webdav, K::smb, K::localFolder}},
        {LibraryFilter::cloudStorage, "cloudStorage", "Cloud Storage", {K::s3, K::azureBlob}},
        {LibraryFilter::sourceControl, "sourceControl", "Source Control", {K::gitRepository, K::svnWorkingCopy}},
        {LibraryFilter::recent, "recent", "Recent", {}},
    };
    ASSERT_EQ(allCases<LibraryFilter>().size(), 7);
    for (int i = 0; i < 7; ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.stored);
        EXPECT_EQ(allCases<LibraryFilter>()[i], r.filter);
        EXPECT_EQ(storedForm(r.filter), QString::fromLatin1(r.stored));
        EXPECT_EQ(fromStored<LibraryFilter>(QString::fromLatin1(r.stored)), r.filter);
        EXPECT_EQ(title(r.filter), QString::fromUtf8(r.title));
        // Every filter meets every kind, so a kind that is wrongly accepted fails just like one
        // that is missed.
        for (auto k : allCases<ConnectionKind>())
            EXPECT_EQ(matches(r.filter, storedForm(k), QString()), r.kinds.contains(k)) << storedForm(k).toStdString();
    }
    // Recent takes any non-empty lastUsed, whatever it says and whatever the kind.
    EXPECT_TRUE(matches(LibraryFilter::recent, "svnWorkingCopy", " "));
    // An unknown kind and a text that is no date still match; only emptiness counts.
    EXPECT_TRUE(matches(LibraryFilter::recent, "bogus", "yesterday"));
    EXPECT_FALSE(matches(LibraryFilter::recent, "ssh", ""));
    EXPECT_EQ(fromStored<LibraryFilter>("Recent"), std::nullopt);
    EXPECT_THROW(nlohmann::json("Recent").get<LibraryFilter>(), nlohmann::json::exception);
}

TEST(KindAvailability, DuckDBNeedsItsDriverByExactName) {
    struct Row {
        const char* list;
        bool available;
    };
    // Names are compared whole after splitting at commas. A substring search would wrongly accept
    // "duckdb2" and the error object in the last row, which splits into two pieces, neither of
    // them equal to duckdb. Blanks are not trimmed, so "duckdb " fails as well, and a null list
    // counts as having no drivers.
    const Row rows[] = {
        {"clickhouse,duckdb,mysql", true},
        {"duckdb", true},
        {",,duckdb,", true},
        {"duckdb2,mysql", false},
        {"", false},
        {nullptr, false},
        {"duckdb ,mysql", false},
        {"DuckDB", false},
        {R"({"ok":false,"error":"internal error: duckdb"})", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list ? r.list : "(null)");
        // A new object per row, since a driver list is fetched once and then kept.
        const SQLDriverNames drivers(providerOf(r.list));
        const auto a = availability(ConnectionKind::duckdb, drivers);
        EXPECT_EQ(a.isAvailable, r.available);
        EXPECT_EQ(a.canConnect, r.available);
        if (r.available) {
            EXPECT_FALSE(a.reason);
        } else {
            ASSERT_TRUE(a.reason);
            // The full wording is pinned, so a change to the message has to be made here too.
            EXPECT_EQ(*a.reason,
                      "This build of Orvel was made without DuckDB: its driver links a native libduckdb that was not "
                      "built for this device. Rebuild with scripts/setup.sh, or open this connection in an Orvel "
                      "build that includes DuckDB.");
        }
        // Every kind but duckdb, oracle (and svn in a sandbox) is usable whatever the drivers say.
        for (auto k : allCases<ConnectionKind>()) {
            if (k == ConnectionKind::duckdb || k == ConnectionKind::oracle || k == ConnectionKind::svnWorkingCopy)
                continue;
            const auto other = availability(k, drivers);
            EXPECT_TRUE(other.isAvailable && other.canConnect && !other.reason) << storedForm(k).toStdString();
        }
    }
    // Empty pieces vanish, the second a merges with the first, and the blank before c stays.
    EXPECT_EQ(SQLDriverNames::parse("a,,b,a, c"), (QSet<QString>{"a", "b", " c"}));
}

// The core lists no Oracle client, so Oracle is offered as unusable, with the reason a connect
// would give; a core that listed one would make it usable.
TEST(KindAvailability, OracleNeedsItsClientInTheDriverList) {
    const struct {
        const char* list;
        bool available;
    } rows[] = {{"postgres,mysql,sqlite,duckdb", false}, {"", false}, {"oracle2", false}, {"duckdb,oracle", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        const SQLDriverNames drivers(providerOf(r.list));
        const auto a = availability(ConnectionKind::oracle, drivers);
        EXPECT_EQ(a.isAvailable, r.available);
        EXPECT_EQ(a.canConnect, r.available);
        // A reason is present exactly when the kind is unavailable.
        EXPECT_EQ(a.reason.has_value(), !r.available);
        if (a.reason) {
            EXPECT_TRUE(a.reason->startsWith(QStringLiteral("The Oracle client is not available in this build")))
                << a.reason->toStdString();
        }
    }
    // This build's own core.
    EXPECT_FALSE(availability(ConnectionKind::oracle, SQLDriverNames::process()).isAvailable);
}

TEST(KindAvailability, DriverListIsAskedOnceAcrossThreads) {
    std::atomic<int> calls = 0;
    const SQLDriverNames drivers([&calls]() -> char* {
        ++calls;
        // The pause keeps the first call running while the other threads arrive. If each thread
        // that found no list yet asked for itself, the count would rise above 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return strdup("duckdb,postgres");
    });
    std::atomic<int> ready = 0, available = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // The threads wait for one another here, so that all eight ask at nearly the same time
            // instead of as each is started.
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            if (availability(ConnectionKind::duckdb, drivers).isAvailable) ++available;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(available.load(), 8);
    // A later question on the same object is answered from the kept list, so the count stays at 1.
    availability(ConnectionKind::duckdb, drivers);
    EXPECT_EQ(calls.load(), 1);
}

TEST(KindAvailability, ProviderCanBeSwappedOnlyBeforeTheFirstQuestion) {
    SQLDriverNames drivers(providerOf("mysql"));
    // Nothing has been asked yet, so the swap succeeds and the mysql list is never used.
    EXPECT_TRUE(drivers.replaceProvider(providerOf("duckdb")));
    EXPECT_TRUE(availability(ConnectionKind::duckdb, drivers).isAvailable);
    // The question above fixed the list. The swap is refused with false, and duckdb stays in the
    // set although the new provider would have given an empty list.
    EXPECT_FALSE(drivers.replaceProvider(providerOf("")));
    EXPECT_TRUE(drivers.contains("duckdb"));
}

// The child reports only through its exit code, because a failed EXPECT inside it would not reach
// the parent; so all conditions are joined into ok. The size check makes sure something is named
// between the fixed parts of the message: they take 64 and 5 characters, 69 together, so a size
// above 70 leaves at least two for the name.
TEST(KindAvailability, SandboxMarkerMakesSubversionUnavailable) {
    // The environment is changed only inside a forked child.
    EXPECT_EXIT(
        {
            setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
            const auto a = availability(ConnectionKind::svnWorkingCopy);
            const bool ok = !a.isAvailable && !a.canConnect && a.reason &&
                            a.reason->startsWith("The sandboxed version cannot run the svn tool; the version from ") &&
                            a.reason->endsWith(" can.") && a.reason->size() > 70;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The child's change never reaches this process, but the variable may have been inherited from
    // the surroundings, and the checks below need it absent.
    unsetenv("APP_SANDBOX_CONTAINER_ID");
    const auto a = availability(ConnectionKind::svnWorkingCopy);
    EXPECT_TRUE(a.isAvailable && a.canConnect && !a.reason);
    // The suffix can be asked for even while the kind is available, as it is here; it depends on
    // the kind and not on the current answer.
    EXPECT_EQ(unavailableKindSuffix(ConnectionKind::svnWorkingCopy), "(not in the sandboxed version)");
    // A build that is not sandboxed says what it lacks.
    EXPECT_EQ(unavailableKindSuffix(ConnectionKind::oracle),
              "(needs Oracle\u2019s client libraries, not in this build)");
    EXPECT_EQ(unavailableKindSuffix(ConnectionKind::duckdb), "(needs DuckDB, not in this build)");
}

TEST(KindAvailability, RealCoreDriverListThroughTheCHeader) {
    // The caller owns this buffer and releases it with free. The set and the pieces hold their own
    // copies as QString, so both stay valid after that.
    char* text = QXSQLDrivers();
    ASSERT_NE(text, nullptr);
    const QSet<QString> names = SQLDriverNames::parse(text);
    // Sorted, comma-joined, no blanks.
    const QStringList pieces = QString::fromUtf8(text).split(',', Qt::SkipEmptyParts);
    // Sorting a copy and comparing shows that the list was already in order.
    QStringList sorted = pieces;
    sorted.sort();
    EXPECT_EQ(pieces, sorted);
    for (const auto& p : pieces) EXPECT_FALSE(p.contains(' ')) << p.toStdString();
    std::free(text);
    // The process-wide set reads the same list, and duckdb follows it.
    EXPECT_EQ(SQLDriverNames::process().names(), names);
    // Written as an equality, so it holds for a core built with DuckDB as well as for one without.
    EXPECT_EQ(availability(ConnectionKind::duckdb).isAvailable, names.contains("duckdb"));
}

}  // namespace kinds_test
