// A database tab's run, pages and sorting over a stand-in core whose log shows exactly what was
// sent: the statements after a failure are never sent, late page replies are dropped, a count
// is asked once per object, structure answers asked before a change are dropped, and a complete
// result sorts without a round trip.
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "TabRunFixture.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/LocalSort.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/QueryAnalytics.h"

#include <gtest/gtest.h>

#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace tab_run_test {

using orveltest::await;
using orveltest::FakeSqlCore;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Row = SQLSession::QueryResult::Row;

// Every core call asked for so far has been made, but for `held` ones the stand-in holds on
// purpose: the executor, which starts jobs in the order they came, has no other job running
// after one submitted behind them, and what the GUI thread did with their answers (which may
// ask for more) has run too.
bool coreCallsMade(int held = 0) {
    for (int round = 0; round < 2; ++round) {
        if (!waitUntil([held] { return CoreCallExecutor::shared().pool().activeThreadCount() == held; })) return false;
        QCoreApplication::processEvents();
        const QFuture<void> marker = CoreCallExecutor::shared().submit([] {}, CoreCallPriority::utility);
        if (!waitUntil(
                [&] { return marker.isFinished() && CoreCallExecutor::shared().pool().activeThreadCount() == held; }))
            return false;
    }
    return true;
}

// "FAIL" in a statement fails it; a count answers 40; pages answer one row naming their offset.
std::optional<std::string> scriptedServer(const std::string& call) {
    if (call.rfind("connect|", 0) == 0) return std::string(R"({"ok":true,"handle":5})");
    if (call.find("FAIL") != std::string::npos) return std::string(R"({"ok":false,"error":"syntax error at FAIL"})");
    if (call.find("COUNT(*)") != std::string::npos)
        return std::string(R"({"ok":true,"columns":["n"],"rows":[["40"]]})");
    if (call.find("OFFSET") != std::string::npos)
        return std::string(R"({"ok":true,"columns":["page"],"rows":[["later"]]})");
    if (call.find("FROM \"public\".\"t\"") != std::string::npos)
        return std::string(R"({"ok":true,"columns":["page"],"rows":[["first"]]})");
    return std::string(R"({"ok":true,"columns":["x"],"rows":[["1"]]})");
}

class TabOnStandIn : public orveltest::TabRunFixture {
protected:
    void SetUp() override {
        orveltest::TabRunFixture::SetUp();
        FakeSqlCore::instance().reset(scriptedServer);
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
        c = connection(QStringLiteral("postgres"));
        m = std::make_unique<Model>(*c);
        SQLEngine::ConnectParams p;
        p.host = QStringLiteral("db.example");
        const auto outcome = await(SQLSession::connect(p, SQLEngine::postgres, FakeSqlCore::api()));
        ASSERT_TRUE(outcome && outcome->session);
        m->connectionState().setSession(outcome->session);
        node = std::make_unique<DBNode>(
            QStringLiteral("public.t"), std::nullopt, DBNodeKind::of(DBNodeKind::table),
            DBNodeContext{QStringLiteral("shop"), QStringLiteral("public"), QStringLiteral("t")});
        m->setSelectedNode(node.get());
        m->setMode(DatabaseTab::DetailMode::content);
    }
    void TearDown() override {
        FakeSqlCore::instance().open();
        m.reset();
        orveltest::TabRunFixture::TearDown();
    }
    // The statements sent (the "query|" and "catalog|" lines), without their mode flags.
    QStringList sent(const QString& kind = QStringLiteral("query|")) {
        QStringList out;
        for (const QString& call : FakeSqlCore::instance().calls())
            if (call.startsWith(kind)) out << call.mid(kind.size()).section(u'|', 0, 0);
        return out;
    }
    int countCalls() {
        int n = 0;
        for (const QString& call : FakeSqlCore::instance().calls())
            if (call.contains(QStringLiteral("COUNT(*)"))) ++n;
        return n;
    }
    std::optional<QString> firstCell() const {
        if (!m->result() || !m->result()->rows || m->result()->rows->empty()) return std::nullopt;
        return m->result()->rows->front().front();
    }

    std::unique_ptr<Connection> c;
    std::unique_ptr<Model> m;
    std::unique_ptr<DBNode> node;
};

TEST_F(TabOnStandIn, StatementsAfterAFailureAreNeverSent) {
    ASSERT_TRUE(run(*m, QStringLiteral("SELECT 1;\nSELECT FAIL;\nSELECT 3")));
    EXPECT_EQ(sent(), (QStringList{"SELECT 1", "SELECT FAIL"}));
    ASSERT_EQ(m->queryMode().statementResults().size(), 2);
    EXPECT_EQ(m->queryMode().statementResults().at(1).line, 2);
    EXPECT_EQ(m->queryMode().selectedResultIndex(), 1);
    EXPECT_EQ(m->result()->error, QStringLiteral("syntax error at FAIL"));
    const auto events = seam->sent("QueryExecuted");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().value("Outcome"), QStringLiteral("failed"));
    EXPECT_EQ(events.first().value("Statements"), QStringLiteral("2-5"));
    EXPECT_EQ(events.first().value("ErrorClass"), QStringLiteral("syntax"));
}

// A psql meta-command line or COPY data is not SQL: the run is refused with the line it stands
// on, and nothing of the script is sent (nor glued onto the statement after it).
TEST_F(TabOnStandIn, PsqlCommandsAreNeverSent) {
    struct Case {
        const char* script;
        const char* says;
    };
    for (const Case& k :
         {Case{"SELECT 1;\n\\set QUIET false\nUPDATE t SET f1 = f1;", "Line 2 is not SQL: it is a psql command."},
          Case{"COPY t FROM STDIN;\n1;2\n\\.\nSELECT 1;", "Line 2 is not SQL: it is the data of a COPY"}}) {
        const qsizetype before = sent().size();
        ASSERT_TRUE(run(*m, QString::fromUtf8(k.script)));
        EXPECT_EQ(sent().size(), before) << k.script;
        ASSERT_TRUE(m->result() && m->result()->error) << k.script;
        EXPECT_TRUE(m->result()->error->startsWith(QString::fromUtf8(k.says))) << m->result()->error->toStdString();
    }
}

TEST_F(TabOnStandIn, LateRepliesAreDropped) {
    // Two quick page requests, the second held back: the first is not shown, and the tab stays
    // busy until the second arrives.
    FakeSqlCore::instance().shut("OFFSET 1000");
    m->browser().browse(QStringLiteral("public.t"), false);
    m->browser().nextPage();
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 2; }));
    // Everything but the held reply has come back and been handed over.
    ASSERT_TRUE(waitUntil(
        [&] { return CoreCallExecutor::shared().pool().activeThreadCount() == 1 && m->browser().totalRows(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m->running());
    EXPECT_FALSE(firstCell());
    FakeSqlCore::instance().open();
    ASSERT_TRUE(waitUntil([&] { return !m->running(); }));
    EXPECT_EQ(firstCell(), QStringLiteral("later"));

    // A run started while the page is read again: the page's reply is dropped.
    const int counted = countCalls();
    FakeSqlCore::instance().shut("OFFSET 1000");
    m->browser().refreshContent();
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 3; }));
    ASSERT_TRUE(run(*m, QStringLiteral("SELECT 42")));
    EXPECT_EQ(firstCell(), QStringLiteral("1"));
    FakeSqlCore::instance().open();
    // The refresh counts again once its reply is in, dropped or not.
    ASSERT_TRUE(waitUntil([&] { return countCalls() == counted + 1 && m->browser().countedObject(); }));
    EXPECT_EQ(firstCell(), QStringLiteral("1"));
    EXPECT_TRUE(m->browser().changedCells().isEmpty());
    EXPECT_FALSE(m->running());
}

// The structure pane's columns and indexes asked for before a change and answered after the
// reload that follows it are stale: kept, they would stand for the changed table. Whether they
// come in after the reload's own answers or before them, the pane shows what was read after.
TEST_F(TabOnStandIn, StructureAnswersFromBeforeAChangeAreDropped) {
    const SQLEngineSpec& spec = m->connectionState().session()->spec();
    const std::string columnsCall =
        "catalog|" + spec.columnsQuery(QStringLiteral("public"), QStringLiteral("t")).toStdString();
    const std::string indexesCall =
        "catalog|" + spec.indexesQuery(QStringLiteral("public"), QStringLiteral("t"))->toStdString();
    // Each change bumps the table's version; a columns or indexes query answers with the version
    // it was asked at (column cN, index iN), once the batch it was asked in is released.
    struct Server {
        std::mutex mu;
        std::condition_variable cv;
        int version = 0;
        int batch = 0;  // 0: answered at once
        std::set<int> released;
        bool all = false;
        void release(int b) {
            {
                std::lock_guard lock(mu);
                released.insert(b);
            }
            cv.notify_all();
        }
        void hold(int b) {
            std::lock_guard lock(mu);
            batch = b;
        }
    };
    auto server = std::make_shared<Server>();
    // Released even when a check below stops the test, or a core thread would wait for ever.
    const std::unique_ptr<Server, void (*)(Server*)> releaseOnExit(server.get(), [](Server* s) {
        {
            std::lock_guard lock(s->mu);
            s->all = true;
        }
        s->cv.notify_all();
    });
    FakeSqlCore::instance().reset([=](const std::string& call) -> std::optional<std::string> {
        const bool columns = call == columnsCall, indexes = call == indexesCall;
        std::unique_lock lock(server->mu);
        if (call.rfind("query|ALTER", 0) == 0) ++server->version;
        if (!columns && !indexes) return scriptedServer(call);
        const std::string v = std::to_string(server->version);
        const int batch = server->batch;
        server->cv.wait(lock, [&] { return batch == 0 || server->all || server->released.contains(batch); });
        if (columns)
            return R"({"ok":true,"rows":[["id","integer","NO","PRI","",""],["c)" + v + R"(","text","YES","","",""]]})";
        return R"({"ok":true,"columns":["Name"],"rows":[["t_pkey"],["i)" + v + R"("]]})";
    });
    DatabaseStructureModel& structure = m->structure();
    const QString path = QStringLiteral("public.t");
    const auto indexNames = [&]() -> std::optional<QStringList> {
        const auto result = structure.structureExtraResult(DatabaseTab::StructureExtra::indexes);
        if (!result) return std::nullopt;
        QStringList names;
        if (result->rows)
            for (const Row& row : *result->rows) names << SQLSession::QueryResult::cellText(row, 0);
        return names;
    };
    const auto columnNames = [&]() -> std::optional<QStringList> {
        if (!structure.columnsByObject().contains(path)) return std::nullopt;
        QStringList names;
        for (const SQLColumn& column : structure.columnsByObject().value(path)) names << column.name;
        return names;
    };
    const auto asked = [&](qsizetype times) {
        return waitUntil([&] {
            const QList<QString> calls = FakeSqlCore::instance().calls();
            return calls.count(QString::fromStdString(columnsCall)) == times &&
                   calls.count(QString::fromStdString(indexesCall)) == times;
        });
    };
    const auto change = [&](const char* column) {
        structure.runDDL(QStringList{QStringLiteral("ALTER TABLE public.t ADD COLUMN ") + QLatin1String(column)});
    };

    // Asked before the first change, answered after the reload's answers.
    server->hold(1);
    structure.loadColumns(path);
    structure.loadStructureExtra(DatabaseTab::StructureExtra::indexes);
    ASSERT_TRUE(asked(1));
    server->hold(0);
    change("c1 text");
    ASSERT_TRUE(waitUntil([&] { return !structure.runningDDL() && indexNames() && columnNames(); }));
    EXPECT_FALSE(structure.ddlError());
    EXPECT_EQ(indexNames(), (QStringList{"t_pkey", "i1"}));
    server->release(1);
    ASSERT_TRUE(coreCallsMade());
    EXPECT_EQ(indexNames(), (QStringList{"t_pkey", "i1"}));
    EXPECT_EQ(columnNames(), (QStringList{"id", "c1"}));

    // Asked by a refresh before the second change, answered after its reload cleared the pane
    // but before the reload's answers: nothing is shown until those are in.
    server->hold(2);
    structure.refreshAfterDDL();
    ASSERT_TRUE(asked(3));
    server->hold(3);
    change("c2 text");
    ASSERT_TRUE(asked(4));
    ASSERT_TRUE(waitUntil([&] { return !structure.runningDDL(); }));
    server->release(2);
    ASSERT_TRUE(coreCallsMade(2));
    EXPECT_EQ(indexNames(), std::nullopt);
    EXPECT_EQ(columnNames(), std::nullopt);
    server->release(3);
    ASSERT_TRUE(coreCallsMade());
    EXPECT_EQ(indexNames(), (QStringList{"t_pkey", "i2"}));
    EXPECT_EQ(columnNames(), (QStringList{"id", "c2"}));
}

TEST_F(TabOnStandIn, ARunEndingAfterAPageTookOverLeavesThePage) {
    // A long run is held back while the person pages a table: the page stays shown (the run's
    // rows would sit under the browsed table, where edits take that table's name), and the tab
    // stays busy until the run ends, so nothing starts on top of it.
    FakeSqlCore::instance().shut("held");
    m->queryMode().setQuery(QStringLiteral("SELECT 'held'"));
    m->queryMode().runQuery();
    ASSERT_TRUE(waitUntil([&] { return sent().contains(QStringLiteral("SELECT 'held'")); }));
    m->browser().browse(QStringLiteral("public.t"), false);
    ASSERT_TRUE(waitUntil([&] { return firstCell() == QStringLiteral("first") && m->browser().totalRows(); }));
    EXPECT_TRUE(m->running());
    m->queryMode().setQuery(QStringLiteral("SELECT 2"));
    m->queryMode().runQuery();
    EXPECT_FALSE(sent().contains(QStringLiteral("SELECT 2")));

    FakeSqlCore::instance().open();
    ASSERT_TRUE(waitUntil([&] { return !m->running(); }));
    EXPECT_EQ(firstCell(), QStringLiteral("first"));
    EXPECT_EQ(m->result()->columns, QStringList{"page"});
    // The run is still on record.
    EXPECT_EQ(seam->sent("QueryExecuted").size(), 1);
}

TEST_F(TabOnStandIn, ALateRefreshCountsOnlyTheSelectedTable) {
    // Table u counts 7, t counts 40.
    FakeSqlCore::instance().reset([](const std::string& call) -> std::optional<std::string> {
        if (call.find("COUNT(*)") != std::string::npos && call.find("\"u\"") != std::string::npos)
            return std::string(R"({"ok":true,"columns":["n"],"rows":[["7"]]})");
        return scriptedServer(call);
    });
    m->browser().browse(QStringLiteral("public.t"), false);
    ASSERT_TRUE(waitUntil([&] { return !m->running() && m->browser().totalRows() == 40; }));
    const int counted = countCalls();

    // t's refresh is held while the person moves on to u.
    FakeSqlCore::instance().shut("\"t\" LIMIT");
    m->browser().refreshContent();
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 2; }));
    auto* other = new DBNode(QStringLiteral("public.u"), std::nullopt, DBNodeKind::of(DBNodeKind::table),
                             DBNodeContext{QStringLiteral("shop"), QStringLiteral("public"), QStringLiteral("u")},
                             std::nullopt, m.get());
    m->setSelectedNode(other);
    m->browser().browse(QStringLiteral("public.u"), false);
    ASSERT_TRUE(waitUntil([&] { return !m->running() && m->browser().totalRows() == 7; }));

    FakeSqlCore::instance().open();
    ASSERT_TRUE(waitUntil([&] { return CoreCallExecutor::shared().pool().activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return CoreCallExecutor::shared().pool().activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m->browser().countedObject(), QStringLiteral("public.u"));
    EXPECT_EQ(m->browser().totalRows(), 7);
    EXPECT_EQ(countCalls(), counted + 1) << "only u is counted";
}

TEST_F(TabOnStandIn, ReadingAResultAgainNeverSendsAWrite) {
    // The selected result read again, as an apply with new or discarded rows ends: only reads,
    // and on a read-only connection only what a run would let through.
    struct Case {
        QString sql;
        QString access;
        bool sent;
    };
    const QList<Case> cases = {
        {"SELECT 1", "readWrite", true},
        {"INSERT INTO log VALUES (1)", "readWrite", false},
        {"DELETE FROM t", "agentsReadOnly", false},
        {"SELECT 1", "readOnly", true},
        {"SELECT * INTO t2 FROM t", "readOnly", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql.toStdString() + " on " + k.access.toStdString());
        FakeSqlCore::instance().reset(scriptedServer);
        c->setAccessModeRaw(k.access);
        Model::StatementResult shown{QUuid::createUuid(), k.sql, 1, 0.1, {}};
        shown.result.ok = true;
        m->setMode(DatabaseTab::DetailMode::query);
        m->queryMode().setStatementResults({shown});
        m->queryMode().setSelectedResultIndex(0);
        m->queryMode().rerunSelectedStatement();
        ASSERT_TRUE(waitUntil([&] { return !m->running(); }));
        EXPECT_EQ(sent(), k.sent ? QStringList{k.sql} : QStringList{});
    }
}

TEST_F(TabOnStandIn, AVanishedConnectionIsReadOnly) {
    c.reset();
    ASSERT_TRUE(run(*m, QStringLiteral("UPDATE t SET a = 1")));
    EXPECT_TRUE(sent().isEmpty());
    ASSERT_TRUE(m->result() && m->result()->error);
    EXPECT_TRUE(m->result()->error->contains(QStringLiteral("is read-only"))) << m->result()->error->toStdString();
    // Structure changes are refused the same way.
    m->structure().queueDDL(QStringLiteral("Drop t"), {QStringLiteral("DROP TABLE t")});
    EXPECT_TRUE(m->structure().pendingDDLOps().isEmpty());
    ASSERT_TRUE(m->structure().ddlError());
    EXPECT_TRUE(m->structure().ddlError()->contains(QStringLiteral("is read-only")));
    // Reading still works.
    ASSERT_TRUE(run(*m, QStringLiteral("SELECT 1")));
    EXPECT_EQ(sent(), QStringList{"SELECT 1"});
}

TEST_F(TabOnStandIn, TheCountIsAskedOncePerObject) {
    m->browser().browse(QStringLiteral("public.t"), false);
    ASSERT_TRUE(waitUntil([&] { return !m->running() && m->browser().totalRows(); }));
    m->browser().nextPage();
    m->browser().previousPage();
    // The two page reads run on separate core threads, so the first may be logged after the
    // second has answered.
    ASSERT_TRUE(waitUntil([&] { return !m->running() && sent().size() >= 3; }));
    EXPECT_EQ(countCalls(), 1);
    EXPECT_EQ(m->browser().totalRows(), 40);
    EXPECT_EQ(m->browser().countedObject(), QStringLiteral("public.t"));
    // Previous on the first page stays there and still asks for the page.
    EXPECT_EQ(m->browser().pageOffset(), 0);
    EXPECT_EQ(sent().size(), 3);
    // A refresh asks again.
    m->browser().refreshContent();
    ASSERT_TRUE(waitUntil([&] { return countCalls() == 2 && m->browser().countedObject(); }));
}

TEST_F(TabOnStandIn, ACompleteResultSortsWithoutARoundTrip) {
    SQLSession::QueryResult shown;
    shown.ok = true;
    shown.columns = QStringList{"id", "v"};
    std::vector<Row> rows;
    for (int i = 0; i < 37; ++i) rows.push_back(Row{QString::number(i), QStringLiteral("b")});
    rows.push_back(Row{QStringLiteral("a"), QStringLiteral("10")});
    rows.push_back(Row{QStringLiteral("b"), std::nullopt});
    rows.push_back(Row{QStringLiteral("c"), QStringLiteral("9")});
    shown.rows = rows;
    m->setResult(shown);
    m->browser().setTotalRows(40);
    m->browser().setCountedObject(QStringLiteral("public.t"));
    const auto column = [&](int index) {
        QStringList out;
        for (const Row& r : *m->result()->rows) out << r[size_t(index)].value_or(QStringLiteral("NULL"));
        return out;
    };
    m->browser().setSort(QStringLiteral("v"), true);
    EXPECT_EQ(column(1).mid(0, 4), (QStringList{"NULL", "9", "10", "b"}));
    m->browser().setSort(QStringLiteral("v"), false);
    EXPECT_EQ(column(1).last(), QStringLiteral("NULL"));
    EXPECT_EQ(column(1).mid(0, 2), (QStringList{"b", "b"}));
    // Equal keys keep their order in both directions.
    EXPECT_EQ(column(0).mid(0, 3), (QStringList{"0", "1", "2"}));
    EXPECT_TRUE(sent().isEmpty());

    // 100 shown of 1000: back to the first page, sorted by the server.
    shown.rows = std::vector<Row>(100, Row{QStringLiteral("1"), QStringLiteral("x")});
    m->setResult(shown);
    m->browser().setTotalRows(1000);
    m->browser().setPageOffset(0);
    m->browser().setSort(QStringLiteral("id"), false);
    EXPECT_EQ(m->browser().pageOffset(), 0);
    ASSERT_TRUE(waitUntil([&] { return !m->running(); }));
    EXPECT_EQ(sent(), QStringList{"SELECT * FROM \"public\".\"t\" ORDER BY \"id\" DESC LIMIT 1000"});
}

// Every 50th activity row written since start prunes the feed (rows older than 30 days go).
TEST_F(TabOnStandIn, TheFiftiethActivityRowPrunes) {
    auto* old = new ActivityEvent();
    old->setId(QUuid::createUuid());
    old->setAt(QDateTime::currentDateTimeUtc().addDays(-40));
    old->setCategoryRaw(QStringLiteral("query"));
    old->setAction(QStringLiteral("OLD"));
    container->mainContext()->insert(old);
    ASSERT_FALSE(container->mainContext()->save());
    const auto hasOld = [&] {
        for (ActivityEvent* e : activity())
            if (e->action() == QLatin1String("OLD")) return true;
        return false;
    };
    Model::StatementResult write{QUuid::createUuid(), "DELETE FROM t", 1, 0.1, {}};
    write.result.ok = true;
    write.result.rowsAffected = 2;
    Model::StatementResult read{QUuid::createUuid(), "SELECT 1", 1, 0.1, {}};
    while (ActivityEvent::insertsSincePrune() != 49)
        m->queryMode().recordActivity({write, read}, QStringLiteral("Shop DB"));
    EXPECT_TRUE(hasOld());
    m->queryMode().recordActivity({read, write}, QStringLiteral("Shop DB"));
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), 0);
    EXPECT_FALSE(hasOld());
    EXPECT_EQ(activity().last()->count(), 2);
    EXPECT_EQ(activity().last()->action(), QStringLiteral("DELETE"));
}

// A batch reply that says it failed, with or without a reason, is a failure: the reason (or
// "unknown") is shown, the activity row says so, and every staged change stays for another try.
TEST_F(TabOnStandIn, AFailedApplyKeepsEverythingStaged) {
    const SQLEngineSpec& pg = SQLEngine(SQLEngine::postgres).spec();
    for (const auto& [reply, shown] : {std::pair<std::string, QString>{R"({"ok":false})", "unknown"},
                                       {R"({"ok":false,"error":"deadlock detected"})", "deadlock detected"}}) {
        SCOPED_TRACE(reply);
        FakeSqlCore::instance().reset([&pg, reply](const std::string& call) -> std::optional<std::string> {
            if (call.rfind("batch|", 0) == 0) return reply;
            if (QString::fromStdString(call) == QStringLiteral("catalog|") + *pg.allColumnsQuery())
                return std::string(R"({"ok":true,"rows":[["public","t","id","integer","NO","PRI"],)"
                                   R"(["public","t","v","text","YES",""]]})");
            if (call.rfind("catalog|", 0) == 0) return std::string(R"({"ok":true,"rows":[]})");
            return scriptedServer(call);
        });
        auto* metadata = new SchemaMetadata(m.get());
        metadata->load(m->connectionState().session(), pg);
        ASSERT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        m->connectionState().setMetadata(metadata);
        SQLSession::QueryResult result;
        result.ok = true;
        result.columns = QStringList{"id", "v"};
        result.rows = std::vector<Row>{Row{QStringLiteral("1"), QStringLiteral("a")},
                                       Row{QStringLiteral("2"), QStringLiteral("b")}};
        m->setResult(result);
        ASSERT_TRUE(m->edits().editTarget());
        m->edits().stageCellEdit(0, "v", QStringLiteral("changed"));
        m->edits().toggleDiscard(1);
        m->edits().addNewRow();
        m->edits().stageCellEdit(2, "v", QStringLiteral("new"));
        const auto cells = m->edits().pendingCellEdits();
        const auto inserts = m->edits().pendingInsertRows();
        const auto deletes = m->edits().pendingDeleteRows();
        ASSERT_FALSE(cells.isEmpty());
        ASSERT_EQ(inserts.size(), 1);
        ASSERT_EQ(deletes, QSet<int>{1});
        const qsizetype failedBefore = seam->sent("FeatureFailed").size();

        m->edits().applyEdits();
        ASSERT_TRUE(waitUntil([&] { return !m->edits().applyingEdits(); }));
        EXPECT_EQ(m->edits().applyError(), shown);
        EXPECT_EQ(m->edits().pendingCellEdits(), cells);
        EXPECT_EQ(m->edits().pendingInsertRows(), inserts);
        EXPECT_EQ(m->edits().pendingDeleteRows(), deletes);
        EXPECT_EQ(m->result()->rows->at(0).at(1), QStringLiteral("a"));
        EXPECT_EQ(seam->sent("FeatureFailed").size(), failedBefore + 1);
        ASSERT_FALSE(activity().isEmpty());
        EXPECT_EQ(activity().last()->action(), QStringLiteral("Applied edits"));
        EXPECT_FALSE(activity().last()->succeeded());
        // Nothing was read again as if the changes had landed.
        EXPECT_TRUE(sent().isEmpty());
        m->edits().setPendingCellEdits({});
        m->edits().setPendingInsertRows({});
        m->edits().setPendingDeleteRows({});
        m->edits().setApplyError(std::nullopt);
    }
}

// ClickHouse refuses UPDATE and DELETE (its mutations run later and report no rows): a table
// with a primary key shows read-only there, says why, and stages and sends nothing.
TEST_F(TabOnStandIn, ClickHouseResultsAreReadOnlyWithTheReason) {
    auto ch = connection(QStringLiteral("clickhouse"));
    auto tab = std::make_unique<Model>(*ch);
    const SQLEngineSpec& spec = SQLEngine(SQLEngine::clickhouse).spec();
    FakeSqlCore::instance().reset([&spec](const std::string& call) -> std::optional<std::string> {
        if (QString::fromStdString(call) == QStringLiteral("catalog|") + *spec.allColumnsQuery())
            return std::string(
                R"({"ok":true,"rows":[["","t","id","UInt32","NO","PRI"],["","t","v","String","NO",""]]})");
        if (call.rfind("catalog|", 0) == 0) return std::string(R"({"ok":true,"rows":[]})");
        return scriptedServer(call);
    });
    SQLEngine::ConnectParams p;
    p.host = QStringLiteral("ch.example");
    const auto outcome = await(SQLSession::connect(p, SQLEngine::clickhouse, FakeSqlCore::api()));
    ASSERT_TRUE(outcome && outcome->session);
    tab->connectionState().setSession(outcome->session);
    auto* metadata = new SchemaMetadata(tab.get());
    metadata->load(outcome->session, spec);
    ASSERT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
    ASSERT_EQ(metadata->table(QStringLiteral("t")).value_or(SchemaMetadata::Table{}).columns.size(), 2);
    tab->connectionState().setMetadata(metadata);
    DBNode table(QStringLiteral("t"), std::nullopt, DBNodeKind::of(DBNodeKind::table),
                 DBNodeContext{QStringLiteral("default"), std::nullopt, QStringLiteral("t")});
    tab->setSelectedNode(&table);
    tab->setMode(DatabaseTab::DetailMode::content);
    SQLSession::QueryResult result;
    result.ok = true;
    result.columns = QStringList{"id", "v"};
    result.rows = std::vector<Row>{Row{QStringLiteral("1"), QStringLiteral("a")}};
    tab->setResult(result);

    EXPECT_FALSE(tab->edits().editTarget());
    ASSERT_TRUE(tab->edits().readOnlyReason());
    EXPECT_TRUE(tab->edits().readOnlyReason()->contains(QStringLiteral("ALTER TABLE")));
    tab->edits().stageCellEdit(0, "v", QStringLiteral("changed"));
    tab->edits().toggleDiscard(0);
    tab->edits().addNewRow();
    EXPECT_TRUE(tab->edits().pendingCellEdits().isEmpty());
    EXPECT_TRUE(tab->edits().pendingDeleteRows().isEmpty());
    EXPECT_TRUE(tab->edits().pendingInsertRows().isEmpty());
    tab->edits().applyEdits();
    EXPECT_TRUE(coreCallsMade());
    for (const QString& call : FakeSqlCore::instance().calls())
        EXPECT_FALSE(call.startsWith("batch|")) << qPrintable(call);
    // A PostgreSQL tab has no such reason.
    EXPECT_FALSE(m->edits().readOnlyReason());
    tab->setSelectedNode(nullptr);
    tab.reset();
}

// A row search sends every statement with its own tag, and however it is left while a statement
// is out (Stop, Back, new options, disconnect, the tab closed) the core is told to stop that tag
// once; a search that ended by itself leaves nothing to stop.
TEST_F(TabOnStandIn, ARowSearchStopsItsOwnStatementsWhenLeft) {
    const SQLEngineSpec& pg = SQLEngine(SQLEngine::postgres).spec();
    // Two tables with a text column each; no row matches.
    const FakeSqlCore::Responder server = [&pg](const std::string& call) -> std::optional<std::string> {
        if (QString::fromStdString(call) == QStringLiteral("catalog|") + *pg.allColumnsQuery())
            return std::string(R"({"ok":true,"rows":[["public","a","note","text","YES",""],)"
                               R"(["public","b","note","text","YES",""]]})");
        if (call.rfind("catalog|", 0) == 0 || call.rfind("tagged|", 0) == 0)
            return std::string(R"({"ok":true,"columns":["note"],"rows":[]})");
        return scriptedServer(call);
    };
    FakeSqlCore::instance().reset(server);
    const auto lines = [](const QString& kind) {
        QStringList out;
        for (const QString& call : FakeSqlCore::instance().calls())
            if (call.startsWith(kind)) out << call.mid(kind.size());
        return out;
    };
    const auto fresh = [&]() -> std::unique_ptr<Model> {
        auto model = std::make_unique<Model>(*c);
        model->connectionState().setSession(m->connectionState().session());
        auto* metadata = new SchemaMetadata(model.get());
        metadata->load(model->connectionState().session(), pg);
        EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        model->connectionState().setMetadata(metadata);
        model->search().setSearchText(QStringLiteral("needle"));
        return model;
    };
    struct Way {
        const char* name;
        std::function<void(std::unique_ptr<Model>&)> leave;
    };
    const Way ways[] = {
        {"stop", [](std::unique_ptr<Model>& t) { t->search().stopRowSearch(); }},
        {"back", [](std::unique_ptr<Model>& t) { t->search().cancelRowSearch(); }},
        {"new options",
         [](std::unique_ptr<Model>& t) {
             DBSearchOptions options;
             options.ignoreCase = false;
             t->search().setSearchOptions(options);
             t->search().runNameSearch();
         }},
        {"disconnect", [](std::unique_ptr<Model>& t) { t->disconnect(); }},
        {"tab closed", [](std::unique_ptr<Model>& t) { t.reset(); }},
    };
    QSet<QString> tags;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        auto model = fresh();
        FakeSqlCore::instance().shut("tagged|");
        model->search().startRowSearch();
        ASSERT_TRUE(waitUntil([&] { return lines(QStringLiteral("tagged|")).size() == 1; }));
        const QString tag = lines(QStringLiteral("tagged|")).front().section(u'|', 0, 0);
        EXPECT_GT(tag.toLongLong(), 0);
        EXPECT_FALSE(tags.contains(tag));
        tags.insert(tag);
        way.leave(model);
        ASSERT_TRUE(waitUntil([&] { return !lines(QStringLiteral("cancelCatalog|")).isEmpty(); }));
        FakeSqlCore::instance().open();
        // Once the gated statement has returned and every core call asked for since has been
        // made, a second stop would be in the lines.
        ASSERT_TRUE(coreCallsMade());
        EXPECT_EQ(lines(QStringLiteral("cancelCatalog|")), QStringList{tag});
        FakeSqlCore::instance().reset(server);
    }

    // Run to its end: both tables under one tag, and nothing to stop afterwards.
    auto model = fresh();
    model->search().startRowSearch();
    ASSERT_TRUE(model->search().rowSearchTask());
    const QFuture<void> task = *model->search().rowSearchTask();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    const QStringList sent = lines(QStringLiteral("tagged|"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].section(u'|', 0, 0), sent[1].section(u'|', 0, 0));
    EXPECT_FALSE(tags.contains(sent[0].section(u'|', 0, 0)));
    model->search().stopRowSearch();
    model->search().cancelRowSearch();
    model.reset();
    ASSERT_TRUE(coreCallsMade());
    EXPECT_TRUE(lines(QStringLiteral("cancelCatalog|")).isEmpty());
}

TEST(LocalSortOrder, KeysOfEveryKind) {
    struct Case {
        std::vector<std::optional<QString>> cells;
        bool ascending;
        QStringList expected;
    };
    const auto text = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    const QList<Case> cases = {
        {{text("10"), text("9"), text("a")}, true, {"9", "10", "a"}},
        {{text("10"), text("9"), text("a")}, false, {"a", "10", "9"}},
        {{text("b"), std::nullopt, text("A")}, true, {"NULL", "A", "b"}},
        {{text("b"), std::nullopt, text("A")}, false, {"b", "A", "NULL"}},
        {{text("1e3"), text("999"), text("-2.5e1")}, true, {"-2.5e1", "999", "1e3"}},
        // A leading or trailing blank, or a group separator, makes it text.
        {{text("9"), text(" 50")}, true, {" 50", "9"}},
        {{text("5 "), text("40")}, true, {"40", "5 "}},
        {{text("1,000"), text("9")}, false, {"9", "1,000"}},
    };
    for (const Case& k : cases) {
        std::vector<Row> rows;
        for (const auto& cell : k.cells) rows.push_back(Row{cell});
        LocalSort::sortRows(rows, 0, k.ascending);
        QStringList got;
        for (const Row& r : rows) got << r[0].value_or(QStringLiteral("NULL"));
        EXPECT_EQ(got, k.expected) << k.expected.join(u',').toStdString();
    }
    // A row too short for the column sorts as NULL.
    std::vector<Row> ragged{Row{QStringLiteral("x"), QStringLiteral("2")}, Row{QStringLiteral("y")}};
    LocalSort::sortRows(ragged, 1, true);
    EXPECT_EQ(ragged.front().size(), 1u);
}

TEST(StatementAnalytics, ParametersOfARun) {
    using Outcome = QueryAnalytics::StatementOutcome;
    struct Case {
        QList<Outcome> outcomes;
        QString statement;
        AnalyticsParameters expected;
    };
    const QList<Case> cases = {
        {{},
         "",
         {{"DatabaseType", "postgres"},
          {"Outcome", "ok"},
          {"Sample", "false"},
          {"StatementKind", "empty"},
          {"Statements", "1"},
          {"ResultSets", "0"},
          {"Rows", "0"}}},
        {{{std::nullopt, false, true, 5},
          {QStringLiteral("no such table: t"), false, false, 0},
          {std::nullopt, true, false, 0}},
         "  /* note */ (SELECT 1)",
         {{"DatabaseType", "postgres"},
          {"Outcome", "failed"},
          {"Sample", "false"},
          {"StatementKind", "select"},
          {"Statements", "2-5"},
          {"ResultSets", "1"},
          {"Rows", "1-10"},
          {"ErrorClass", "missing-object"}}},
        {{{std::nullopt, true, false, 0}},
         "-- only a comment",
         {{"DatabaseType", "postgres"},
          {"Outcome", "cancelled"},
          {"Sample", "false"},
          {"StatementKind", "empty"},
          {"Statements", "1"},
          {"ResultSets", "0"},
          {"Rows", "0"}}},
        {{{QStringLiteral("ERROR: canceling statement due to user request"), false, false, -1}},
         "upsert into t",
         {{"DatabaseType", "postgres"},
          {"Outcome", "cancelled"},
          {"Sample", "false"},
          {"StatementKind", "other"},
          {"Statements", "1"},
          {"ResultSets", "0"},
          {"Rows", "0"}}},
        {{{QStringLiteral("ERROR 1146 (42S02): Table 'x' doesn't exist"), false, false, 0}},
         "{\"find\": \"c\"}",
         {{"DatabaseType", "postgres"},
          {"Outcome", "failed"},
          {"Sample", "false"},
          {"StatementKind", "command"},
          {"Statements", "1"},
          {"ResultSets", "0"},
          {"Rows", "0"},
          {"ErrorClass", "missing-object"},
          {"ErrorCode", "1146"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statement.toStdString());
        EXPECT_EQ(QueryAnalytics::statementParameters("postgres", false, k.statement, k.outcomes), k.expected);
    }
    EXPECT_EQ(QueryAnalytics::statementKind(QStringLiteral("/* open")), QStringLiteral("empty"));
    EXPECT_EQ(QueryAnalytics::statementKind(QStringLiteral("123")), QStringLiteral("empty"));
    EXPECT_EQ(QueryAnalytics::statementParameters("mysql", true, QStringLiteral("SELECT 1"),
                                                  QList<Outcome>(21, Outcome{std::nullopt, false, true, 6000}))
                  .value("Statements"),
              QStringLiteral("20+"));
}

}  // namespace tab_run_test
