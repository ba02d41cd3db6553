// The automation log's filters over a library in memory: surfaces of verbs, the search's seven
// texts, connection types through today's connection names, stored texts that name no source,
// the menus' values, the counts, the resets and the subtitle.

#include "../library/store_support.h"
#include "automation/approvals/AutomationLogFilter.h"
#include "automation/approvals/AutomationLogFilterTesting.h"
#include "library/records/Connection.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace log_filter_test {

namespace {

using Field = AutomationLogFilter::Field;

// A fixed start in UTC keeps the entries' times independent of the machine's clock and time zone.
const QDateTime kStart = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);

// Each test works on its own library in memory. Entries and connections go in through the context
// the filter reads, and shown() turns the filter's answer into short texts that can be compared
// with their order.
class LogFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = storetest::open();
        context = container->mainContext();
        filter = std::make_unique<AutomationLogFilter>(context);
    }

    // Each entry a minute after the one before, so the newest is the last recorded.
    AgentAuditEntry* record(const QString& command, const QString& connection = {}, bool succeeded = true,
                            const QString& outcome = QStringLiteral("ok"),
                            AgentSource source = AgentSource::localSocket, const QString& caller = {},
                            const QString& workspace = {}) {
        auto* e =
            new AgentAuditEntry(source, caller, command, connection, workspace, QString(), 0, 0, 5, succeeded, outcome);
        // The time is set by hand because entries recorded in quick succession could otherwise
        // share one, leaving their order open. The first entry gets kStart plus 60 seconds, the
        // second plus 120.
        e->setAt(kStart.addSecs(60 * ++recorded));
        context->insert(e);
        // A false result from save() is taken as success throughout these tests.
        EXPECT_FALSE(context->save());
        return e;
    }
    Connection* connection(const QString& name, const QString& kindRaw) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(),
                                 nullptr, nullptr);
        // The kind is overwritten as stored text, which also allows a value that matches no known
        // kind.
        c->setKindRaw(kindRaw);
        context->insert(c);
        EXPECT_FALSE(context->save());
        return c;
    }
    // An entry without a connection ends in a bare "@", as in "fs.put@". The filter is asked anew
    // on each call, so a changed setting shows at once.
    QStringList shown() const {
        QStringList out;
        for (const AgentAuditEntry* e : filter->filteredEntries())
            out << e->command() + QLatin1Char('@') + e->connectionName();
        return out;
    }

    // The container is declared first and so destroyed last, after the filter that works on its
    // context.
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    std::unique_ptr<AutomationLogFilter> filter;
    int recorded = 0;
};

}  // namespace

// The lists are compared with their order, so a verb with several surfaces must report them in the
// order written here: delete.tunnel gives library, tunnels, requests. Matching is case-sensitive,
// which is why "Query" has no surface although "query" has one.
TEST(LogSurfaces, VerbsFallIntoEverySurfaceTheyMatchOrNone) {
    using S = LogSurface;
    const struct {
        const char* verb;
        QList<LogSurface> surfaces;
    } cases[] = {
        {"tunnel.create", {S::library, S::tunnels}},
        {"connection.tunnel", {S::library, S::tunnels}},
        {"delete.tunnel", {S::library, S::tunnels, S::requests}},
        {"delete.connection", {S::library, S::requests}},
        {"connection.log", {S::library}},
        {"fs.put", {S::files}},
        {"query", {S::sql}},
        {"ssh.exec", {S::commands}},
        {"host.trust", {S::requests}},
        {"ui.open", {S::window}},
        {"web.load", {S::web}},
        {"ping", {}},
        {"mcp.token", {}},
        {"grant.exec", {}},
        {"activity.list", {}},
        {"Query", {}},
        {"FS.put", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LogSurfaces::forVerb(QLatin1String(c.verb)), c.surfaces) << c.verb;
    // The table above uses eight different surfaces, so a ninth would fail here until it is added
    // to the tests.
    EXPECT_EQ(LogSurfaces::all().size(), 8);
    EXPECT_EQ(LogSurfaces::title(S::requests), QStringLiteral("Requests & trust"));
    EXPECT_EQ(LogSurfaces::title(S::tunnels), QStringLiteral("SSH tunnels"));
}

TEST_F(LogFilterTest, WithNothingSetEveryEntryShowsNewestFirst) {
    record(QStringLiteral("query"), QStringLiteral("a"));
    record(QStringLiteral("fs.get"), QStringLiteral("b"));
    filter->setSearchText(QStringLiteral("   \t "));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("fs.get@b"), QStringLiteral("query@a")}));
    EXPECT_FALSE(filter->isFiltering()) << "a search of white space only is no search";
    // With no filter active the subtitle gives just the total, and with no failures it leaves that
    // part out.
    EXPECT_EQ(filter->subtitle(2), QStringLiteral("2 commands"));
}

TEST_F(LogFilterTest, TheSearchCoversSevenTextsAndTheOutcomeOnlyOfFailures) {
    record(QStringLiteral("fs.put"), QStringLiteral("Prod-DB"));
    record(QStringLiteral("fs.put"), QString(), false, QStringLiteral("permission denied on prod"));
    record(QStringLiteral("fs.put"), QStringLiteral("stage"), true, QStringLiteral("prod ok"));
    record(QStringLiteral("query"), QStringLiteral("stage"), true, QStringLiteral("ok"), AgentSource::network);
    // The text is split at white space and compared without case, and each word must be found,
    // though not in the same field. The first entry has fs.put as its command and prod in its
    // connection; the second has prod only in the outcome, which counts because it failed. The
    // third succeeded, so its "prod ok" is ignored.
    filter->setSearchText(QStringLiteral(" FS.PUT  prod "));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("fs.put@"), QStringLiteral("fs.put@Prod-DB")}));
    filter->setSearchText(QStringLiteral("socket"));
    EXPECT_EQ(shown().size(), 3) << "the local socket's label is searched";
    filter->setSearchText(QStringLiteral("ok"));
    EXPECT_TRUE(shown().isEmpty()) << "a successful entry's outcome is not searched";
    // Two entries have the connection stage, but only one of them came over the network, so the
    // words narrow the result together.
    filter->setSearchText(QStringLiteral("network stage"));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("query@stage")});
}

TEST_F(LogFilterTest, ConnectionTypesComeFromTodaysConnectionsByLowerCasedName) {
    connection(QStringLiteral("Tables"), QStringLiteral("dynamodb"));
    connection(QStringLiteral("PROD"), QStringLiteral("postgres"));
    connection(QStringLiteral("box"), QStringLiteral("ssh"));
    connection(QStringLiteral("odd"), QStringLiteral("no-such-kind"));
    // Two names equal but for case: the later connection decides.
    connection(QStringLiteral("twin"), QStringLiteral("ssh"));
    connection(QStringLiteral("TWIN"), QStringLiteral("mysql"));
    record(QStringLiteral("query"), QStringLiteral("Tables"));
    // The connection is stored as PROD and the entry says prod; the lookup must ignore case for
    // the entry to get a type.
    record(QStringLiteral("query"), QStringLiteral("prod"));
    record(QStringLiteral("ssh.exec"), QStringLiteral("box"));
    record(QStringLiteral("query"), QStringLiteral("gone"));
    record(QStringLiteral("query"), QStringLiteral("odd"));

    const auto kinds = filter->connectionKindsByName();
    EXPECT_EQ(kinds.value(QStringLiteral("odd")), ConnectionKind::postgres) << "an unknown kind counts as postgres";
    EXPECT_EQ(kinds.value(QStringLiteral("twin")), ConnectionKind::mysql);
    // Six connections give five keys, because twin and TWIN share one after lower-casing.
    EXPECT_EQ(kinds.size(), 5);

    // The box entry is left out as a server, and the entry named gone because no connection has
    // that name. The dynamodb connection counts as a database, as does the unknown kind through
    // its fallback to postgres.
    filter->setKindGroup(KindGroup::databases);
    EXPECT_EQ(shown(),
              (QStringList{QStringLiteral("query@odd"), QStringLiteral("query@prod"), QStringLiteral("query@Tables")}));
    // Going through each group shows that an entry without a type is not moved into some catch-all
    // group.
    for (KindGroup g : allCases<KindGroup>()) {
        filter->setKindGroup(g);
        EXPECT_FALSE(shown().contains(QStringLiteral("query@gone"))) << "a deleted connection has no type";
    }
    filter->setKindGroup(KindGroup::servers);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("ssh.exec@box")});
    // Without a group the type is not asked for, so the entry of the deleted connection returns.
    filter->setKindGroup(std::nullopt);
    EXPECT_TRUE(shown().contains(QStringLiteral("query@gone")));
}

TEST_F(LogFilterTest, AStoredSourceThatNamesNoneIsTheLocalSocket) {
    AgentAuditEntry* cli =
        record(QStringLiteral("query"), QStringLiteral("a"), true, QStringLiteral("ok"), AgentSource::mcp);
    // The entry starts as mcp and is then given a stored text that names no source, so any sign of
    // the local socket below can come only from the fallback.
    cli->setSourceRaw(QStringLiteral("cli"));
    ASSERT_FALSE(context->save());
    record(QStringLiteral("query"), QStringLiteral("b"), true, QStringLiteral("ok"), AgentSource::mcp);
    // No entry was recorded with the local socket, yet it must be offered, or the first entry
    // could not be reached from the menu.
    EXPECT_EQ(filter->presentSources(), (QList<AgentSource>{AgentSource::localSocket, AgentSource::mcp}));
    filter->setSource(AgentSource::localSocket);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("query@a")});
    filter->setSource(std::nullopt);
    // The search has to use the same fallback as the source filter, since the label is not in the
    // stored text.
    filter->setSearchText(QStringLiteral("local socket"));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("query@a")});
}

TEST_F(LogFilterTest, EachFilterNarrowsByItsOwnField) {
    // Two of the entries have callers and workspaces that differ only in case, and the first and
    // third have connections a and A. A comparison without case would therefore show two entries
    // where one is expected.
    record(QStringLiteral("fs.get"), QStringLiteral("a"), true, QStringLiteral("ok"), AgentSource::network,
           QStringLiteral("bot"), QStringLiteral("W"));
    record(QStringLiteral("delete.connection"), QStringLiteral("b"), false, QStringLiteral("no"), AgentSource::mcp,
           QStringLiteral("Bot"), QStringLiteral("w"));
    record(QStringLiteral("query"), QStringLiteral("A"));
    const struct {
        const char* name;
        std::function<void()> set;
        QStringList expected;
    } cases[] = {
        {"failures", [&] { filter->setFailuresOnly(true); }, {QStringLiteral("delete.connection@b")}},
        {"class", [&] { filter->setVerbClass(AgentVerbClass::delete_); }, {QStringLiteral("delete.connection@b")}},
        {"surface", [&] { filter->setSurface(LogSurface::files); }, {QStringLiteral("fs.get@a")}},
        {"caller, exact case", [&] { filter->setCaller(QStringLiteral("bot")); }, {QStringLiteral("fs.get@a")}},
        {"workspace, exact case",
         [&] { filter->setWorkspace(QStringLiteral("w")); },
         {QStringLiteral("delete.connection@b")}},
        {"connection, exact case", [&] { filter->setConnection(QStringLiteral("A")); }, {QStringLiteral("query@A")}},
    };
    for (const auto& c : cases) {
        // Each case starts from no filters; otherwise the settings would add up and later cases
        // would show nothing.
        filter->resetAll();
        c.set();
        EXPECT_EQ(shown(), c.expected) << c.name;
        EXPECT_TRUE(filter->isFiltering()) << c.name;
    }
}

TEST_F(LogFilterTest, MenuValuesAndCounts) {
    for (const char* caller : {"b", "", "A", "b"})
        record(QStringLiteral("query"), QString(), true, QStringLiteral("ok"), AgentSource::localSocket,
               QLatin1String(caller));
    // Four entries give two values: the empty caller is left out and the repeated b appears once.
    EXPECT_EQ(filter->distinctValues(Field::caller), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    record(QStringLiteral("query"), QStringLiteral("prod"));
    record(QStringLiteral("query"), QStringLiteral("Prod"));
    EXPECT_EQ(filter->distinctValues(Field::connectionName).size(), 2) << "equal but for case stays two";
    // The menus read the whole log, not what the filters leave.
    filter->setConnection(QStringLiteral("prod"));
    // The connection filter leaves one entry, and its caller is empty. A menu built from the
    // filtered entries would have no callers at all instead of two.
    EXPECT_EQ(filter->distinctValues(Field::caller).size(), 2);
    filter->resetAll();

    filter->setVerbClass(AgentVerbClass::read);
    filter->setFailuresOnly(true);
    // The verb class and the failures switch narrow the log but are not part of the popover's
    // count, so the count alone does not tell whether a filter is active.
    EXPECT_EQ(filter->popoverFilterCount(), 0);
    EXPECT_TRUE(filter->hasNarrowingFilter());
    filter->setSurface(LogSurface::sql);
    filter->setKindGroup(KindGroup::servers);
    filter->setWorkspace(QStringLiteral("w"));
    filter->setConnection(QStringLiteral("c"));
    filter->setSource(AgentSource::mcp);
    filter->setCaller(QStringLiteral("x"));
    filter->setSearchText(QStringLiteral("q"));
    // Surface, type group, workspace, connection, source and caller make six. The search text is
    // not counted.
    EXPECT_EQ(filter->popoverFilterCount(), 6);

    filter->clearPopoverFilters();
    EXPECT_EQ(filter->popoverFilterCount(), 0);
    // Clearing the popover touches just those six; the failures switch, verb class and search text
    // must survive it.
    EXPECT_TRUE(filter->failuresOnly());
    EXPECT_EQ(filter->verbClass(), AgentVerbClass::read);
    EXPECT_EQ(filter->searchText(), QStringLiteral("q"));
    // The spy is made after the earlier changes, so it counts only the reset. Three settings are
    // still active at this point, yet listeners must be told once and not three times.
    QSignalSpy changed(filter.get(), &AutomationLogFilter::filtersChanged);
    filter->resetAll();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(filter->failuresOnly());
    EXPECT_FALSE(filter->verbClass());
    EXPECT_TRUE(filter->searchText().isEmpty());
    EXPECT_FALSE(filter->isFiltering());
}

TEST_F(LogFilterTest, Subtitles) {
    record(QStringLiteral("query"), QString(), false, QStringLiteral("boom"));
    EXPECT_EQ(filter->subtitle(1), QStringLiteral("1 command, 1 failed"));
    filter->setFailuresOnly(true);
    // The shown number is taken from the argument, while the total and the failures come from the
    // whole log. The word "command" follows the total, so it stays singular after "0 of 1".
    EXPECT_EQ(filter->subtitle(0), QStringLiteral("0 of 1 command, 1 failed"));
    context->remove(filter->entries().first());
    ASSERT_FALSE(context->save());
    filter->resetAll();
    record(QStringLiteral("query"));
    record(QStringLiteral("query"));
    filter->setSearchText(QStringLiteral("nothing-like-it"));
    // A search alone is enough to bring in the "of" form, and a log without failures gets no
    // failed part.
    EXPECT_EQ(filter->subtitle(0), QStringLiteral("0 of 2 commands"));
    filter->resetAll();
    // The filters are reset and the two queries deleted, so the totals below count new entries
    // only.
    filter->clearLog();
    // 12 entries: three failed reads, one successful read and eight pings.
    for (int i = 0; i < 3; ++i) record(QStringLiteral("fs.get"), QString(), false, QStringLiteral("x"));
    record(QStringLiteral("fs.get"));
    for (int i = 0; i < 8; ++i) record(QStringLiteral("ping"));
    filter->setVerbClass(AgentVerbClass::read);
    ASSERT_EQ(filter->filteredEntries().size(), 4);
    // The read filter leaves four of the twelve entries, as ping is not a read.
    EXPECT_EQ(filter->subtitle(4), QStringLiteral("4 of 12 commands, 3 failed"));
    filter->resetAll();
    // Once nothing is filtered, the same log loses the "of" form but keeps its failures.
    EXPECT_EQ(filter->subtitle(12), QStringLiteral("12 commands, 3 failed"));
}

TEST_F(LogFilterTest, OnePassBuildsTheKindsMapAndTheSearchWordsOnce) {
    // With fifty entries, work repeated for each one would show clearly in the counters.
    for (int i = 0; i < 50; ++i) record(QStringLiteral("query"), QStringLiteral("c%1").arg(i));
    filter->setKindGroup(KindGroup::databases);
    filter->setSearchText(QStringLiteral("query c1"));
    // The counters keep running across calls, so the values before the pass are noted and only the
    // differences are compared.
    const int kinds = AutomationLogFilterTesting::kindsMapsBuilt();
    const int words = AutomationLogFilterTesting::searchTextsTokenized();
    EXPECT_EQ(filter->filteredEntries().size(), 0) << "no connection, so no type";
    // The filter looks at many entries in this one pass, but the map of types must be built before
    // the loop and shared by all of them. The same goes for the split search words.
    EXPECT_EQ(AutomationLogFilterTesting::kindsMapsBuilt() - kinds, 1);
    EXPECT_EQ(AutomationLogFilterTesting::searchTextsTokenized() - words, 1);
}

TEST_F(LogFilterTest, ClearingTheLogDeletesEveryEntryAndKeepsTheFilters) {
    record(QStringLiteral("query"), QStringLiteral("a"));
    record(QStringLiteral("fs.get"), QStringLiteral("b"), false, QStringLiteral("x"));
    // The filter hides the successful query, so the test also shows that clearing deletes hidden
    // entries and not just the listed ones.
    filter->setFailuresOnly(true);
    QSignalSpy entries(filter.get(), &AutomationLogFilter::entriesChanged);
    filter->clearLog();
    EXPECT_TRUE(context->fetch<AgentAuditEntry>().isEmpty());
    // At least one signal is required; the exact number is left open, so deletions may be
    // announced singly or together.
    EXPECT_GE(entries.count(), 1);
    EXPECT_TRUE(filter->failuresOnly());
    EXPECT_TRUE(filter->entries().isEmpty());
}

}  // namespace log_filter_test
