/*
 * Tests how DatabaseTabModel and its sub-models for connection state, query, browser, edits,
 * search and structure change state and signal those changes. RecordedOperations replaces the
 * connect, disconnect and browse hooks, so a test can drive the model and then check what it asked
 * for, without a server. These hooks, the history store, the tip seed, the analytics seam, the
 * stored page size and the default locale are shared by the whole process, so whatever a test or
 * fixture installs must be taken out again before the next one runs. History work finishes
 * asynchronously and is awaited with waitUntil, while the TLS tests use a real library file and
 * reopen it to see what was saved.
 */
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/QueryHistoryStore.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "support/StoreLocks.h"
#include "../library/store_support.h"

#include "common/Paths.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QFile>
#include <QLocale>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

namespace database_tab_model_test {

using orveltest::await;
using orveltest::FakeSqlCore;
using Model = DatabaseTabModel;
using QueryResult = SQLSession::QueryResult;

// Builds a connection that belongs to no store. It is constructed as postgres and then overwritten
// through the raw setters, which lets a test pass strings such as "bogus" that have no
// ConnectionKind value to construct from.
std::unique_ptr<Connection> bareConnection(const QString& kindRaw = QStringLiteral("postgres"),
                                           const QString& access = QStringLiteral("readWrite")) {
    auto c = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("db"), QString(),
                                          ConnectionKind::postgres, false, QString(), nullptr, nullptr);
    c->setKindRaw(kindRaw);
    c->setAccessModeRaw(access);
    return c;
}

// Records what the model asks of the connect flow and the data browser.
struct RecordedOperations {
    QList<Model::ConnectTrigger> connects;
    int disconnects = 0;
    QStringList browsed;
    // What the objectPath hook answers, and so the path a reload is expected to carry into
    // browsed.
    std::optional<QString> objectPath = QStringLiteral("public.t");
    // The hooks capture this, so the recorder has to stay at one address and outlive the calls the
    // model makes. Tests declare it before the Model, which means the Model is destroyed first.
    RecordedOperations() {
        DatabaseTabTesting::Operations ops;
        ops.connect = [this](Model&, Model::ConnectTrigger t) { connects.append(t); };
        ops.disconnect = [this](Model& m) {
            ++disconnects;
            // Dropping the session is part of the disconnect hook's work here, so the model sees
            // itself without a session before it asks for the next connect.
            m.connectionState().setSession(nullptr);
        };
        ops.objectPath = [this](const Model&, DBNode*) { return objectPath; };
        // The keep flag is folded into the recorded string: path "public.t" with keep set is
        // stored as "public.t+keep", so one string comparison checks both arguments.
        ops.browse = [this](Model&, const QString& path, bool keep) { browsed.append(path + (keep ? "+keep" : "")); };
        DatabaseTabTesting::setOperations(ops);
    }
    // Puts empty operations back, since the installed lambdas would otherwise point at a destroyed
    // recorder.
    ~RecordedOperations() { DatabaseTabTesting::setOperations({}); }
};

// Gives a successful result with the single column "id" and n identical rows. Tests that use it
// look at the number of rows and the truncated flag, not at cell contents. n must not be negative,
// because it is cast to size_t.
QueryResult rowsResult(int n, bool truncated = false) {
    QueryResult r;
    r.ok = true;
    r.columns = QStringList{"id"};
    r.rows = std::vector<QueryResult::Row>(size_t(n), QueryResult::Row{QStringLiteral("1")});
    r.truncated = truncated;
    return r;
}

// Pins the default locale to US English, because expected texts such as "1,001" and "5,000+ rows"
// contain its digit grouping. The previous default comes back in TearDown, even when a test has
// switched to another locale midway.
class EnglishLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A default-constructed QLocale is a copy of the current default, so this has to run
        // before setDefault.
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST(DatabaseTabModelInit, NewModelStartsEmpty) {
    auto c = bareConnection();
    Model m(*c);
    EXPECT_EQ(m.connectionState().phase(), Model::Phase::connecting());
    EXPECT_EQ(m.mode(), Model::DetailMode::content);
    EXPECT_TRUE(m.browser().sortAscending());
    EXPECT_EQ(m.queryMode().queryResultsMode(), Model::QueryResultsMode::results);
    EXPECT_EQ(m.structure().structureExtra(), Model::StructureExtra::indexes);
    EXPECT_TRUE(m.queryMode().query().isEmpty() && m.browser().browseQuery().isEmpty() &&
                m.search().searchText().isEmpty());
    EXPECT_TRUE(m.queryMode().history().isEmpty() && m.queryMode().statementResults().isEmpty() &&
                m.structure().pendingDDLOps().isEmpty());
    EXPECT_FALSE(m.connectionState().session() || m.result() || m.connectionState().tlsFallbackOffer() ||
                 m.connectionState().tlsModeOverride());
    EXPECT_EQ(m.search().searchOptions(), DBSearchOptions{});
    // The seed differs from model to model unless a test fixes it, so only its range of 0 to 9999
    // can be checked.
    EXPECT_GE(m.tipSeed(), 0);
    EXPECT_LE(m.tipSeed(), 9999);
    EXPECT_EQ(m.engine(), SQLEngine(SQLEngine::postgres));

    // An unknown kind falls back to postgres, while "ssh" is a known kind without a database
    // engine. For that one engine() is empty and spec() is null, so callers have to handle both.
    const QList<QPair<QString, std::optional<SQLEngine>>> kinds = {{"bogus", SQLEngine(SQLEngine::postgres)},
                                                                   {"ssh", std::nullopt},
                                                                   {"mysql", SQLEngine(SQLEngine::mysql)},
                                                                   {"duckdb", SQLEngine(SQLEngine::duckdb)}};
    for (const auto& [kind, engine] : kinds) {
        auto k = bareConnection(kind);
        Model km(*k);
        EXPECT_EQ(km.engine(), engine) << kind.toStdString();
        EXPECT_EQ(km.spec() != nullptr, engine.has_value()) << kind.toStdString();
    }
    EXPECT_EQ(DatabaseTab::structureExtraFromRaw("Foreign Keys"), Model::StructureExtra::foreignKeys);
    // A raw string with no matching mode gives nullopt instead of a default mode.
    EXPECT_EQ(DatabaseTab::detailModeFromRaw("history"), std::nullopt);
}

// Setters compare before they assign. The first half sets each property to the value a new model
// already has and expects silence; the second half sets a new value twice and expects one signal.
TEST(DatabaseTabModelInit, EqualAssignmentsEmitNothing) {
    auto c = bareConnection();
    Model m(*c);
    QSignalSpy history(&m.queryMode(), &DatabaseQueryModel::historyChanged),
        query(&m.queryMode(), &DatabaseQueryModel::queryChanged), mode(&m, &Model::modeChanged),
        phase(&m.connectionState(), &DatabaseConnectionState::phaseChanged),
        cells(&m.edits(), &DatabaseEditsModel::pendingDeleteRowsChanged);
    m.queryMode().setHistory({});
    m.queryMode().setQuery({});
    m.setMode(Model::DetailMode::content);
    m.connectionState().setPhase(Model::Phase::connecting());
    m.edits().setPendingDeleteRows({});
    EXPECT_EQ(history.count() + query.count() + mode.count() + phase.count() + cells.count(), 0);
    QueryHistoryEntry e;
    e.sql = "SELECT 1";
    m.queryMode().setHistory({e});
    // The same entry again makes an equal list, so the count stays at 1 although a new list object
    // is passed.
    m.queryMode().setHistory({e});
    m.connectionState().setPhase(Model::Phase::failed("x"));
    m.connectionState().setPhase(Model::Phase::failed("x"));
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(phase.count(), 1);
}

// An edit of the query in place changes it as the same replacement of the whole text would; one
// that changes nothing or reaches outside the text leaves it as it was and tells nobody.
TEST(DatabaseTabModelInit, QueryEditedInPlace) {
    auto c = bareConnection();
    Model m(*c);
    // Positions count from 0 in "select 1;", which is 9 characters long. "Replaced across" removes
    // 5 characters from index 2, "lect ", leaving "se" and "1;" around the new "ab". Position 9 is
    // still valid as an append, but 10 is not, and neither is 8 with 2 removed, as that would end
    // at 10. A range that reaches too far is refused whole, not shortened to fit.
    const struct {
        const char* name;
        qsizetype position, removed;
        QString inserted, after;
    } cases[] = {
        {"typed inside", 6, 0, "x", "selectx 1;"},        {"replaced across", 2, 5, "ab", "seab1;"},
        {"removed at the end", 8, 1, "", "select 1"},     {"added at the end", 9, 0, "\n", "select 1;\n"},
        {"the same text", 0, 6, "select", "select 1;"},   {"past the end", 10, 0, "x", "select 1;"},
        {"removing past the end", 8, 2, "", "select 1;"}, {"before the start", -1, 0, "x", "select 1;"},
        {"a negative length", 3, -1, "x", "select 1;"},
    };
    for (const auto& edit : cases) {
        SCOPED_TRACE(edit.name);
        // Set before the spy exists, so that restoring the text after the previous case is not
        // counted as a change.
        m.queryMode().setQuery("select 1;");
        QSignalSpy changed(&m.queryMode(), &DatabaseQueryModel::queryChanged);
        m.queryMode().replaceInQuery(edit.position, edit.removed, edit.inserted);
        EXPECT_EQ(m.queryMode().query(), edit.after);
        EXPECT_EQ(changed.count(), edit.after == "select 1;" ? 0 : 1);
    }
}

// The first call, in the initial connecting phase, asks with open. After a failure, or when the
// phase is ready but no session is there, the trigger is reappear. The second half shows the two
// states that start nothing: an attempt in flight and a session already present.
TEST(DatabaseTabModelConnect, ConnectIfNeededPicksItsTriggerOrStartsNothing) {
    RecordedOperations ops;
    auto c = bareConnection();
    Model m(*c);
    m.connectIfNeeded();
    m.connectionState().setPhase(Model::Phase::failed("no route"));
    m.connectIfNeeded();
    m.connectionState().setPhase(Model::Phase::ready());
    m.connectIfNeeded();
    EXPECT_EQ(ops.connects, (QList<Model::ConnectTrigger>{Model::ConnectTrigger::open, Model::ConnectTrigger::reappear,
                                                          Model::ConnectTrigger::reappear}));
    ops.connects.clear();
    m.connectionState().setAttemptsInFlight(1);
    m.connectIfNeeded();
    // Back to zero, so that in the last check it is the session alone that holds the connect back.
    m.connectionState().setAttemptsInFlight(0);

    // The fake core gives this one answer to every call, a success with handle 7, so
    // SQLSession::connect yields a real session object without a network.
    FakeSqlCore::instance().reset([](const std::string&) { return std::string(R"({"ok":true,"handle":7})"); });
    SQLEngine::ConnectParams p;
    p.host = "db.example";
    const auto outcome = await(SQLSession::connect(p, SQLEngine::postgres, FakeSqlCore::api()));
    ASSERT_TRUE(outcome && outcome->session);
    m.connectionState().setSession(outcome->session);
    m.connectIfNeeded();
    EXPECT_TRUE(ops.connects.isEmpty());
}

// An index outside the list must leave every piece of state alone, whereas a valid one swaps the
// result and drops the pending edits, which referred to rows of the result shown before.
TEST(DatabaseTabModelResults, SelectResultAndTheInspectionRule) {
    auto c = bareConnection();
    Model m(*c);
    Model::StatementResult a{QUuid::createUuid(), "SELECT 1", 1, 0.1, rowsResult(1)};
    Model::StatementResult b{QUuid::createUuid(), "SELECT 2", 2, 0.1, rowsResult(2)};
    m.queryMode().setStatementResults({a, b});
    m.edits().setApplyError(QStringLiteral("failed"));
    m.edits().setPendingDeleteRows({3});

    // One past the end changes nothing at all.
    m.selectResult(2);
    m.selectResult(-1);
    EXPECT_EQ(m.edits().applyError(), QStringLiteral("failed"));
    EXPECT_EQ(m.edits().pendingDeleteRows(), QSet<int>{3});
    // Setting the statement results does not select one by itself; result() stays empty until
    // selectResult succeeds.
    EXPECT_FALSE(m.result());

    // Index 1 is the second statement, b, whose result has two rows. That count tells it apart
    // from a, which has one.
    m.selectResult(1);
    EXPECT_EQ(m.queryMode().selectedResultIndex(), 1);
    EXPECT_EQ(m.result()->rows->size(), 2u);
    EXPECT_FALSE(m.edits().applyError());
    EXPECT_TRUE(m.edits().pendingDeleteRows().isEmpty());

    // Even an equal result, or a sort in place, clears what the inspector showed.
    for (const auto& assign : QList<std::function<void()>>{
             [&] { m.setResult(m.result()); },
             [&] { m.sortResultRows([](auto& rows) { std::reverse(rows.begin(), rows.end()); }); },
             [&] { m.selectResult(1); }}) {
        // The inspection state is set up anew for each assignment, because the previous round
        // cleared it.
        m.setInspectingRow(1);
        m.setInspectingColumn(0);
        m.setResultMultiRowSelected(true);
        m.setShowRowInspector(true);
        assign();
        EXPECT_FALSE(m.inspectingRow() || m.inspectingColumn() || m.resultMultiRowSelected());
        // What is being inspected is cleared, but the inspector panel itself stays open, as that
        // is the user's choice of layout and not tied to a row.
        EXPECT_TRUE(m.showRowInspector());
    }
}

TEST(DatabaseTabModelResults, BinaryColumnsAndTransactionState) {
    auto c = bareConnection();
    Model m(*c);
    // Without a result there are no columns to look up, and the answer is false.
    EXPECT_FALSE(m.isBinaryColumn("data"));
    struct Case {
        QStringList types;
        QString name;
        bool binary;
    };
    // Types belong to columns by position, so "data" takes the second one. With only {"INT"} it
    // has no type and counts as not binary. Column names are case-sensitive, so "Data" finds
    // nothing. "VARBINARY(16)" matches despite its length suffix, and "DRAWING" counts as binary
    // too, so the type test is wider than a list of exact names.
    const QList<Case> cases = {
        {{"INT", "bytea"}, "data", true},         {{"INT"}, "data", false},
        {{"INT", "bytea"}, "Data", false},        {{"INT", "DRAWING"}, "data", true},
        {{"INT", "VARBINARY(16)"}, "data", true}, {{"INT", "text"}, "data", false},
    };
    for (const Case& k : cases) {
        QueryResult r;
        r.columns = QStringList{"id", "data"};
        r.columnTypes = k.types;
        m.setResult(r);
        EXPECT_EQ(m.isBinaryColumn(k.name), k.binary) << k.types.join(',').toStdString() << " " << k.name.toStdString();
    }

    // A result can turn the flag on, but a default one says nothing about transactions and leaves
    // it on. A session reset ends the transaction even if the same result also reports
    // inTransaction, so the reset has to take precedence.
    QueryResult open;
    open.inTransaction = true;
    m.applyTransactionState(open);
    EXPECT_TRUE(m.connectionState().inTransaction());
    m.applyTransactionState(QueryResult{});
    EXPECT_TRUE(m.connectionState().inTransaction());
    QueryResult reset;
    reset.inTransaction = true;
    reset.sessionReset = true;
    m.applyTransactionState(reset);
    EXPECT_FALSE(m.connectionState().inTransaction());
}

using ResultTexts = EnglishLocale;

TEST_F(ResultTexts, MessageLinesAndSummaries) {
    struct Case {
        QueryResult result;
        double elapsed;
        QString line;
        QString summary;
    };
    // Rows are mentioned beside an error only if the result is marked partial and actually has
    // rows. The next two results each lack one of these conditions and show the error text alone.
    QueryResult partial = rowsResult(1);
    partial.error = "E";
    partial.partial = true;
    QueryResult failed = rowsResult(1);
    failed.error = "E";
    QueryResult partialNoRows;
    partialNoRows.error = "E";
    partialNoRows.partial = true;
    QueryResult update;
    update.ok = true;
    QueryResult oneAffected;
    oneAffected.rowsAffected = 1;
    QueryResult extra = rowsResult(3);
    extra.extraResultSets = 1;
    QueryResult extras = rowsResult(3);
    extras.extraResultSets = 2;
    // Zero further result sets must read the same as none reported, without the trailing clause.
    QueryResult noExtra = rowsResult(3);
    noExtra.extraResultSets = 0;
    // Each case checks the long line for the Messages tab and the short summary together. Elapsed
    // time is given with two decimals, so 0.5 s on a failed statement is left out but 1.0 becomes
    // "1.00s". Singular and plural differ for rows and result sets, and a truncated result adds
    // "+" to its count.
    const QList<Case> cases = {
        {partial, 0.5, "1 row returned before an error: E", "Error"},
        {failed, 0.5, "E", "Error"},
        {partialNoRows, 0.5, "E", "Error"},
        {update, 0.01, "Query OK, 0 rows affected (0.01s)", "0 affected"},
        {oneAffected, 0.01, "Query OK, 1 row affected (0.01s)", "1 affected"},
        {extra, 0.12, "3 rows returned (0.12s); 1 further result set not shown", "3 rows"},
        {extras, 0.12, "3 rows returned (0.12s); 2 further result sets not shown", "3 rows"},
        {noExtra, 0.12, "3 rows returned (0.12s)", "3 rows"},
        {rowsResult(1), 1.0, "1 row returned (1.00s)", "1 row"},
        {rowsResult(5000, true), 0.25,
         "First 5,000 rows returned; more exist. Add a LIMIT to see a different range (0.25s)", "5,000+ rows"},
    };
    for (const Case& k : cases) {
        Model::StatementResult s{QUuid::createUuid(), "x", 1, k.elapsed, k.result};
        EXPECT_EQ(s.messageLine(), k.line);
        EXPECT_EQ(s.shortSummary(), k.summary);
    }
    // The elapsed time never takes the locale's decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Model::StatementResult s{QUuid::createUuid(), "x", 1, 0.25, update};
    EXPECT_EQ(s.messageLine(), "Query OK, 0 rows affected (0.25s)");
}

using Pager = EnglishLocale;

TEST_F(Pager, LabelsAndNextPage) {
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // Removes any stored page size, so that the default of 1000, on which the cases below depend,
    // applies.
    suite.remove("dataBrowserPageSize");
    auto c = bareConnection();
    Model m(*c);
    struct Case {
        int rows;
        int offset;
        std::optional<qint64> total;
        bool truncated;
        std::optional<QString> label;
        bool next;
    };
    // With a known total there is a next page while offset plus rows is below it: 1000 + 1000 is
    // under 5432, but 5000 + 432 reaches it. With no total, a full page of 1000 suggests more and
    // 999 does not. A truncated result without a total offers no next page, but with a total of
    // 9000 its 5000 rows leave more to fetch.
    const QList<Case> cases = {
        {37, 0, 37, false, "37 rows", false},
        {1, 0, 1, false, "1 rows", false},
        {1000, 1000, 5432, false, "Rows 1,001 - 2,000 of 5,432", true},
        {0, 1000, std::nullopt, false, "Rows 0 - 1,000", false},
        {1000, 0, std::nullopt, false, "Rows 1 - 1,000", true},
        {999, 0, std::nullopt, false, "999 rows", false},
        {432, 5000, 5432, false, "Rows 5,001 - 5,432 of 5,432", false},
        {5000, 0, std::nullopt, true, "First 5,000 rows; more exist", false},
        {5000, 0, 9000, true, "First 5,000 rows of 9,000", true},
    };
    for (const Case& k : cases) {
        m.setResult(rowsResult(k.rows, k.truncated));
        m.browser().setPageOffset(k.offset);
        m.browser().setTotalRows(k.total);
        EXPECT_EQ(m.browser().pageLabel(), k.label) << k.rows << "@" << k.offset;
        EXPECT_EQ(m.browser().canPageForward(), k.next) << k.rows << "@" << k.offset;
    }
    // The same state as the case of 1000 rows at offset 0 without a total, where paging forward is
    // allowed. The false that follows is therefore due to the running flag alone.
    m.setResult(rowsResult(1000));
    m.browser().setTotalRows(std::nullopt);
    m.browser().setPageOffset(0);
    m.setRunning(true);
    EXPECT_FALSE(m.browser().canPageForward());
    m.setRunning(false);
    // A result without columns or rows has no label at all, unlike a page with zero rows, which
    // still gets one.
    m.setResult(QueryResult{});
    EXPECT_EQ(m.browser().pageLabel(), std::nullopt);
    EXPECT_FALSE(m.browser().canPageForward());
}

TEST_F(Pager, SetPageSize) {
    RecordedOperations ops;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    suite.remove("dataBrowserPageSize");
    auto c = bareConnection();
    Model m(*c);
    m.browser().setPageOffset(2000);
    // 1000 is already the size in effect, and 0 and -5 are not usable sizes. All three calls must
    // leave the offset, the stored setting and the browser untouched.
    m.browser().setPageSize(1000);
    m.browser().setPageSize(0);
    m.browser().setPageSize(-5);
    EXPECT_EQ(m.browser().pageOffset(), 2000);
    EXPECT_TRUE(ops.browsed.isEmpty());
    EXPECT_FALSE(suite.hasStoredValue("dataBrowserPageSize"));

    m.browser().setPageSize(500);
    EXPECT_EQ(suite.integer("dataBrowserPageSize"), 500);
    EXPECT_EQ(m.browser().pageSize(), 500);
    // The offset goes back to 0 because the old one, 2000, was counted in pages of another size.
    EXPECT_EQ(m.browser().pageOffset(), 0);
    EXPECT_EQ(ops.browsed, QStringList{"public.t+keep"});

    // Stored as given, but beyond 5000 pages stay at 1000; outside content mode nothing reloads.
    m.setMode(Model::DetailMode::query);
    m.browser().setPageOffset(1000);
    m.browser().setPageSize(6000);
    EXPECT_EQ(suite.integer("dataBrowserPageSize"), 6000);
    EXPECT_EQ(m.browser().pageSize(), 1000);
    EXPECT_EQ(m.browser().pageOffset(), 0);
    EXPECT_EQ(ops.browsed.size(), 1);
    // The comparison is with the size in effect, not the stored one. 6000 is stored but pages are
    // 1000 long, so asking for 1000 is no change and the offset survives.
    m.browser().setPageOffset(1000);
    m.browser().setPageSize(1000);
    EXPECT_EQ(m.browser().pageOffset(), 1000);
    // The setting lives in shared preferences and would otherwise change the page size for later
    // tests.
    suite.remove("dataBrowserPageSize");
}

// An active analytics seam that keeps what is sent.
struct RecordingSeam : AnalyticsSeam {
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        // The lock keeps appends from different threads from corrupting the list, as send may be
        // called from whichever thread reports.
        std::lock_guard hold(mutex);
        sent.append({name, parameters});
    }
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> sent;
};

// Fills in a fresh id and the current time. The engine is fixed to postgres, whatever connection
// the entry is later used with.
QueryHistoryEntry historyEntry(const QString& sql) {
    QueryHistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql = sql;
    e.startedAt = QDateTime::currentDateTimeUtc();
    e.engine = "postgres";
    return e;
}

// Gives every test a history store in a directory of its own, named by a new UUID, so no entries
// carry over between tests. The locale is pinned by the base class, whose SetUp and TearDown have
// to be called explicitly because they are overridden here.
class TabHistory : public EnglishLocale {
protected:
    void SetUp() override {
        EnglishLocale::SetUp();
        store = std::make_unique<QueryHistoryStore>(OrvelPaths::applicationSupport() + "/tab-history-" +
                                                    QUuid::createUuid().toString(QUuid::WithoutBraces));
        DatabaseTabTesting::setHistoryStore(store.get());
    }
    void TearDown() override {
        // The model code holds a plain pointer to the store, so it is withdrawn before the store
        // is destroyed.
        DatabaseTabTesting::setHistoryStore(nullptr);
        store.reset();
        EnglishLocale::TearDown();
    }
    std::unique_ptr<QueryHistoryStore> store;
};

TEST_F(TabHistory, FilterTrimsBlanksAndTabsOnly) {
    auto c = bareConnection();
    Model m(*c);
    const QList<QueryHistoryEntry> all = {historyEntry("SELECT 1"), historyEntry("select\n2"),
                                          historyEntry("UPDATE t SET a = 1")};
    m.queryMode().setHistory(all);
    struct Case {
        QString filter;
        QStringList sql;
    };
    // The filter ignores case and looks for the text anywhere in the statement. "\tSeLeCt " is
    // trimmed to "SeLeCt" and finds both selects, and a filter of blanks and tabs alone shows the
    // whole list. A newline is not trimmed, so "\n" is a real search that finds just the statement
    // containing a line break.
    const QList<Case> cases = {
        {"", {"SELECT 1", "select\n2", "UPDATE t SET a = 1"}},
        {" \t  \t", {"SELECT 1", "select\n2", "UPDATE t SET a = 1"}},
        {"select", {"SELECT 1", "select\n2"}},
        {"\tSeLeCt ", {"SELECT 1", "select\n2"}},
        {"\n", {"select\n2"}},
        {"a = 1", {"UPDATE t SET a = 1"}},
        {"nothing", {}},
    };
    for (const Case& k : cases) {
        m.queryMode().setHistoryFilter(k.filter);
        QStringList got;
        for (const auto& e : m.queryMode().filteredHistory()) got.append(e.sql);
        EXPECT_EQ(got, k.sql) << k.filter.toStdString();
    }
}

TEST_F(TabHistory, LoadIntoEditorSwitchesToQueryAndReportsTheReuse) {
    auto seam = std::make_shared<RecordingSeam>();
    AnalyticsSeam::install(seam);
    // A mysql connection on purpose: the history entry says postgres, so the reported DatabaseType
    // shows that the value comes from the connection and not from the entry.
    auto c = bareConnection("mysql");
    Model m(*c);
    m.queryMode().loadIntoEditor(historyEntry("SELECT 42"));
    EXPECT_EQ(m.queryMode().query(), "SELECT 42");
    EXPECT_EQ(m.mode(), Model::DetailMode::query);
    ASSERT_EQ(seam->sent.size(), 1);
    EXPECT_EQ(seam->sent[0].first, "FeatureUsed");
    EXPECT_EQ(seam->sent[0].second,
              (AnalyticsParameters{{"Feature", "history"}, {"DatabaseType", "mysql"}, {"Action", "reused"}}));
    // Takes the seam out again, so that events from later tests do not go to this recorder.
    AnalyticsSeam::install(nullptr);
}

TEST_F(TabHistory, RecordLoadAndClearThroughTheStore) {
    auto c = bareConnection();
    Model m(*c);
    QueryResult affected;
    affected.rowsAffected = 4;
    QueryResult failed;
    failed.error = "E";
    // The three statements cover the sources of a row count: returned rows for the select,
    // rowsAffected for the update, and none for the failed one.
    const QList<Model::StatementResult> run = {
        {QUuid::createUuid(), "SELECT a", 1, 2.0, rowsResult(3)},
        {QUuid::createUuid(), "UPDATE t", 2, 0.5, affected},
        {QUuid::createUuid(), "DROP x", 3, 0.25, failed},
    };
    const QDateTime before = QDateTime::currentDateTimeUtc();
    m.queryMode().recordHistory(run, SQLEngine::postgres);
    // recordHistory hands the work to the store, and the list on the model changes later, so it
    // has to be awaited.
    ASSERT_TRUE(orveltest::waitUntil([&] { return m.queryMode().history().size() == 3; }, 30000));
    const auto h = m.queryMode().history();
    // Newest first: the last statement of the run comes out at index 0.
    EXPECT_EQ(h[0].sql, "DROP x");
    EXPECT_EQ(h[0].rowCount, std::nullopt);
    EXPECT_EQ(h[0].error, QStringLiteral("E"));
    EXPECT_EQ(h[1].rowCount, 4);
    EXPECT_EQ(h[2].rowCount, 3);
    EXPECT_EQ(h[2].engine, "postgres");
    EXPECT_EQ(h[2].runCount, 1);
    // Each start is the recording time less the statement's own duration.
    EXPECT_GE(h[2].startedAt, before.addMSecs(-2000));
    EXPECT_LE(h[2].startedAt, QDateTime::currentDateTimeUtc().addMSecs(-2000));
    EXPECT_LT(h[2].startedAt, h[0].startedAt);

    // Another tab of the same connection loads the list.
    Model other(*c);
    other.queryMode().loadHistory();
    ASSERT_TRUE(orveltest::waitUntil([&] { return other.queryMode().history().size() == 3; }, 30000));

    // The tab that clears is empty at once, without waiting for the store. The other tab keeps its
    // own copy until it loads again, and the file on disk is removed, not just emptied.
    m.queryMode().clearHistory();
    EXPECT_TRUE(m.queryMode().history().isEmpty());
    other.queryMode().loadHistory();
    ASSERT_TRUE(orveltest::waitUntil([&] { return other.queryMode().history().isEmpty(); }, 30000));
    EXPECT_FALSE(QFile::exists(store->filePath(c->id())));
}

// loadHistory has to take the connection's id when it is called. If it read the id only when the
// store got round to the work, it would look under the new id, find nothing, and the wait below
// would time out.
TEST_F(TabHistory, TheLoadIsForTheConnectionAsItWasWhenAsked) {
    auto c = bareConnection();
    const QUuid first = c->id();
    Model m(*c);
    m.queryMode().recordHistory({{QUuid::createUuid(), "SELECT 1", 1, 0.1, rowsResult(1)}}, SQLEngine::postgres);
    ASSERT_TRUE(orveltest::waitUntil([&] { return m.queryMode().history().size() == 1; }, 30000));
    // Held up on the store's queue until the id has changed.
    QSemaphore gate;
    // Blocks the store's queue, so the load asked for below cannot run before setId has happened.
    store->queue().async([&] { gate.acquire(); });
    // Emptied first, so that the one entry awaited below can only have come from the load.
    m.queryMode().setHistory({});
    m.queryMode().loadHistory();
    c->setId(QUuid::createUuid());
    gate.release();
    ASSERT_TRUE(orveltest::waitUntil([&] { return m.queryMode().history().size() == 1; }, 30000));
    EXPECT_NE(c->id(), first);
}

// Eight tabs append to the same file in turn, 50 times each, which makes 400 entries. A tab that
// wrote back its own older list would drop what the others had recorded in between.
TEST_F(TabHistory, EightTabsOfOneConnectionLoseNoStatement) {
    auto c = bareConnection();
    std::vector<std::unique_ptr<Model>> tabs;
    for (int t = 0; t < 8; ++t) tabs.push_back(std::make_unique<Model>(*c));
    for (int i = 0; i < 50; ++i)
        for (int t = 0; t < 8; ++t)
            tabs[size_t(t)]->queryMode().recordHistory(
                {{QUuid::createUuid(), QStringLiteral("SELECT %1, %2").arg(t).arg(i), 1, 0.01, rowsResult(1)}},
                SQLEngine::postgres);
    // The last tab recorded last: its answer holds every statement.
    ASSERT_TRUE(orveltest::waitUntil([&] { return tabs.back()->queryMode().history().size() == 400; }, 60000))
        << tabs.back()->queryMode().history().size();
    tabs.front()->queryMode().loadHistory();
    ASSERT_TRUE(orveltest::waitUntil([&] { return tabs.front()->queryMode().history().size() == 400; }, 60000));
    // The statement texts are all different, so 400 distinct ones rule out that an entry was lost
    // and another stored twice, which the size alone would not reveal.
    QSet<QString> seen;
    for (const auto& e : tabs.front()->queryMode().history()) seen.insert(e.sql);
    EXPECT_EQ(seen.size(), 400);
    // Reads the file directly, to check that the full list has reached the disk and not just the
    // store's memory.
    QFile file(store->filePath(c->id()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(decodeQueryHistory(file.readAll())->size(), 400);
}

TEST(DatabaseTabTips, SeedPicksFromSixOrEightTips) {
    // Fixed before any model is built, because a model takes its seed on construction.
    DatabaseTabTesting::setTipSeed(9999);
    struct Case {
        QString access;
        QString tip;
    };
    // The same seed gives different tips because the choice of tips depends on the access mode.
    // "admin" gets the same tip as read-only, while "agentsReadOnly" gets the tip about deleting
    // rows, as the user of such a connection may still write.
    const QList<Case> cases = {
        {"readOnly", "Tip: the Messages tab shows timing and row counts for every statement"},
        {"admin", "Tip: the Messages tab shows timing and row counts for every statement"},
        {"readWrite", "Tip: right-click a row to discard it; Apply runs the DELETE"},
        {"agentsReadOnly", "Tip: right-click a row to discard it; Apply runs the DELETE"},
    };
    for (const Case& k : cases) {
        auto c = bareConnection("postgres", k.access);
        Model m(*c);
        EXPECT_EQ(m.tipSeed(), 9999);
        EXPECT_EQ(m.queryMode().currentTip(), k.tip) << k.access.toStdString();
    }
    // Lets later models pick their own seed again.
    DatabaseTabTesting::setTipSeed(std::nullopt);
}

// A connection stored in a library file of its own.
class TLSFallback : public ::testing::Test {
protected:
    // Stores one connection with "verify-full", the strictest mode used here, so that each
    // accepted fallback is a visible step down. The path is kept so that the file can be opened a
    // second time.
    void SetUp() override {
        path = storetest::tempStorePath(QStringLiteral("tls-fallback"));
        container = storetest::open(path, 300);
        ASSERT_TRUE(container);
        context = container->mainContext();
        connection = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres,
                                    false, QString(), nullptr, nullptr);
        // fields() is changed as a copy and has to be handed back through setFields to take
        // effect.
        ConnectionFields fields = connection->fields();
        fields.host = QStringLiteral("127.0.0.1");
        fields.databaseTLS = QStringLiteral("verify-full");
        connection->setFields(fields);
        context->insert(connection);
        // save() yields something that tests true on failure, hence the EXPECT_FALSE style of
        // check for success.
        ASSERT_FALSE(context->save());
    }
    // Opens the file through a second container, so it sees what was really saved and not the
    // unsaved state of the connection in memory. An empty return normally means that no mode is
    // stored; if the connection itself is missing, a test failure is added to keep the two apart.
    std::optional<QString> storedTLS() {
        auto reopened = storetest::open(path);
        for (Connection* c : reopened->mainContext()->fetch<Connection>())
            if (c->id() == connection->id()) return c->fields().databaseTLS;
        ADD_FAILURE() << "connection missing";
        return std::nullopt;
    }
    void offer(Model& m, SQLSession::TLSFailure kind) {
        m.connectionState().setTlsFallbackOffer(Model::TLSFallbackOffer{QUuid::createUuid(), kind, "TLS failed"});
    }

    QString path;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    Connection* connection = nullptr;
};

// Accepting once changes just the override on the tab, leaving both the connection in memory and
// the file at "verify-full". The override depends on the failure: verifyFailed gives require,
// which still encrypts, and unavailable gives prefer. Accepting also withdraws the offer,
// disconnects and connects again with the retry trigger.
TEST_F(TLSFallback, AcceptOnceLeavesTheConnection) {
    RecordedOperations ops;
    Model m(*connection);
    m.acceptTLSFallbackOnce();  // no offer: nothing
    EXPECT_TRUE(ops.connects.isEmpty());
    offer(m, SQLSession::TLSFailure::verifyFailed);
    m.acceptTLSFallbackOnce();
    EXPECT_EQ(m.connectionState().tlsModeOverride(), DatabaseTLSMode::require);
    EXPECT_FALSE(m.connectionState().tlsFallbackOffer());
    EXPECT_EQ(connection->fields().databaseTLS, QStringLiteral("verify-full"));
    EXPECT_EQ(storedTLS(), QStringLiteral("verify-full"));
    EXPECT_EQ(ops.disconnects, 1);
    EXPECT_EQ(ops.connects, QList<Model::ConnectTrigger>{Model::ConnectTrigger::retry});
    offer(m, SQLSession::TLSFailure::unavailable);
    m.acceptTLSFallbackOnce();
    EXPECT_EQ(m.connectionState().tlsModeOverride(), DatabaseTLSMode::prefer);
}

TEST_F(TLSFallback, AcceptForTheConnectionIsSaved) {
    RecordedOperations ops;
    Model m(*connection);
    // An override left from an earlier one-time choice. It must be cleared on a successful save,
    // or it would go on hiding the mode just stored.
    m.connectionState().setTlsModeOverride(DatabaseTLSMode::prefer);
    offer(m, SQLSession::TLSFailure::verifyFailed);
    m.acceptTLSFallbackForConnection();
    EXPECT_EQ(storedTLS(), QStringLiteral("require"));
    EXPECT_FALSE(m.connectionState().tlsModeOverride());
    EXPECT_FALSE(m.connectionState().tlsFallbackOffer());
    EXPECT_FALSE(context->hasChanges());

    offer(m, SQLSession::TLSFailure::unavailable);
    m.acceptTLSFallbackForConnection();
    // For unavailable, no mode is stored at all, where the one-time choice would have set prefer
    // as the override.
    EXPECT_EQ(storedTLS(), std::nullopt);
    EXPECT_EQ(connection->fields().databaseTLS, std::nullopt);
    EXPECT_EQ(ops.disconnects, 2);
    EXPECT_EQ(ops.connects, (QList<Model::ConnectTrigger>{Model::ConnectTrigger::retry, Model::ConnectTrigger::retry}));
}

// If the choice cannot be saved, the connection goes back to its old mode in memory as well, so no
// unsaved change is left for a later save to write. The user's choice still counts for this tab:
// it becomes the override, as with accepting once, and a single retry follows.
TEST_F(TLSFallback, AFailedSaveRollsBackAndConnectsOnce) {
    RecordedOperations ops;
    Model m(*connection);
    offer(m, SQLSession::TLSFailure::verifyFailed);
    {
        // Another process holds the write lock on the library file for the length of this block,
        // which makes the model's save fail. The lock has to be gone before the stored mode is
        // read again.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        m.acceptTLSFallbackForConnection();
    }
    EXPECT_EQ(connection->fields().databaseTLS, QStringLiteral("verify-full"));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedTLS(), QStringLiteral("verify-full"));
    EXPECT_TRUE(connection->statusDetail().startsWith("The encryption choice could not be saved: "))
        << connection->statusDetail().toStdString();
    // Longer than the bare prefix, so a reason for the failure follows it.
    EXPECT_GT(connection->statusDetail().size(), QStringLiteral("The encryption choice could not be saved: ").size());
    EXPECT_EQ(m.connectionState().tlsModeOverride(), DatabaseTLSMode::require);
    EXPECT_FALSE(m.connectionState().tlsFallbackOffer());
    EXPECT_EQ(ops.connects, QList<Model::ConnectTrigger>{Model::ConnectTrigger::retry});
}

}  // namespace database_tab_model_test
