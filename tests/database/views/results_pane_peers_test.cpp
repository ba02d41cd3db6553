// The results pane, the row inspector and cell values opened as documents, offscreen, over a tab
// on the postgres peer: what the body shows for each kind of result, the empty-table card, the
// staged-edits bar, the footer, the inspector's fields and the documents a cell opens.
#include "../FakeSqlCore.h"
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "../TabRunFixture.h"
#include "common/OrvelPreferences.h"
#include "database/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "database/ui/CellValueDocuments.h"
#include "database/ui/GridTableView.h"
#include "database/ui/ResultsPane.h"
#include "database/ui/RowInspector.h"
#include "documents/EditorSession.h"

#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace results_pane_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Body = ResultsPane::Body;

const QString pointHex = QStringLiteral("0101000000000000000000F03F0000000000000040");  // POINT(1 2)

const QStringList shopTables = {
    "CREATE TABLE owners (id integer PRIMARY KEY, name text)",
    "INSERT INTO owners VALUES (1, 'Ada'), (2, 'Bo')",
    "CREATE TABLE items (id integer PRIMARY KEY, name text, data bytea, owner_id integer REFERENCES owners(id), "
    "note text)",
    "INSERT INTO items SELECT g, 'item ' || g, decode('00ff', 'hex'), 1 + g % 2, NULL FROM generate_series(1, 2500) g",
    "UPDATE items SET note = repeat('x', 2001) WHERE id = 1",
    "UPDATE items SET note = repeat('y', 2000) WHERE id = 2",
    "UPDATE items SET note = repeat('z', 201) WHERE id = 3",
    "UPDATE items SET note = repeat('w', 200) WHERE id = 4",
    "CREATE TABLE pairs (a integer, b integer, v text, PRIMARY KEY (a, b))",
    "INSERT INTO pairs VALUES (3, 7, 'three seven'), (1, 2, 'one two')",
    "CREATE TABLE shapes (id integer PRIMARY KEY, geom text)",
    "INSERT INTO shapes VALUES (1, '" + pointHex + "')",
    "CREATE TABLE empty_t (id integer PRIMARY KEY, name text)",
    "CREATE TABLE big (n integer)",
    "INSERT INTO big SELECT g FROM generate_series(1, 12345) g",
};

// One scratch database for the whole suite; each test opens its own tab on it.
class ResultsPaneOnPostgres : public orveltest::TabRunFixture {
protected:
    static void SetUpTestSuite() {
        scratch = new orveltest::ScratchDatabase(SQLEngine::postgres, "postgres", QStringLiteral("orvel_views"));
        for (const QString& sql : shopTables) orveltest::execOrFail(scratch->db, sql);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    void SetUp() override {
        orveltest::TabRunFixture::SetUp();
        ASSERT_TRUE(scratch && scratch->db);
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
    }
    void TearDown() override {
        panes.clear();
        model.reset();
        nodes.clear();
        if (session) session->close();
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
        orveltest::TabRunFixture::TearDown();
    }

    Model& openTab(const QString& access = QStringLiteral("readWrite")) {
        conn = connection(QStringLiteral("postgres"), access);
        model = std::make_unique<Model>(*conn);
        session = orveltest::openPeerSession(SQLEngine::postgres, "postgres", scratch->name);
        EXPECT_TRUE(session);
        model->setSession(session);
        auto* metadata = new SchemaMetadata(model.get());
        metadata->load(session, SQLEngine(SQLEngine::postgres).spec());
        EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        model->setMetadata(metadata);
        model->setDbTree(new DatabaseTree(SQLEngine::postgres, session, scratch->name, std::nullopt, model.get()));
        return *model;
    }
    ResultsPane& pane(ResultsPane::Placement placement) {
        panes.push_back(std::make_unique<ResultsPane>(model.get(), placement));
        ResultsPane& p = *panes.back();
        p.resize(1000, 600);
        p.show();
        return p;
    }
    // The data browser on public.<table>, its first page loaded and counted.
    void browse(const QString& table) {
        nodes.push_back(std::make_unique<DBNode>(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                                                 DBNodeContext{std::nullopt, QStringLiteral("public"), table}));
        model->setMode(Model::DetailMode::content);
        model->setSelectedNode(nodes.back().get());
        model->browse("public." + table, false);
        ASSERT_TRUE(waitUntil([&] { return !model->running() && model->totalRows(); }));
    }
    void query(const QString& sql) {
        model->setMode(Model::DetailMode::query);
        ASSERT_TRUE(run(*model, sql));
    }
    static int gridRows(ResultsPane& p) { return p.resultGrid()->table()->gridModel()->rowCount(); }
    static bool shown(QWidget* w) { return w && w->isVisible(); }

    static orveltest::ScratchDatabase* scratch;
    std::unique_ptr<Connection> conn;
    std::unique_ptr<Model> model;
    std::shared_ptr<const SQLSession> session;
    std::vector<std::unique_ptr<DBNode>> nodes;
    std::vector<std::unique_ptr<ResultsPane>> panes;
};
orveltest::ScratchDatabase* ResultsPaneOnPostgres::scratch = nullptr;

TEST_F(ResultsPaneOnPostgres, BodyFollowsTheResult) {
    openTab();
    ResultsPane& p = pane(ResultsPane::Placement::queryMode);
    EXPECT_EQ(p.body(), Body::empty);
    EXPECT_TRUE(shown(p.placeholderLabel()));
    EXPECT_EQ(p.placeholderLabel()->text(), "Run a query to see results");
    EXPECT_EQ(p.emptyTableOverlay(), nullptr) << "the query mode has no card";
    EXPECT_EQ(p.browseFooter(), nullptr);

    query("select * from generate_series(1,6000)");
    EXPECT_EQ(p.body(), Body::grid);
    EXPECT_TRUE(shown(p.partialResultNotice()));
    EXPECT_EQ(p.partialNoticeLabel()->text(),
              "Showing the first 5,000 rows; more exist. Add a LIMIT or OFFSET to see others.");
    EXPECT_EQ(gridRows(p), 5000);

    // A new run keeps the earlier result on screen until it ends.
    model->setRunning(true);
    EXPECT_EQ(p.body(), Body::grid);
    model->setRunning(false);

    struct Case {
        const char* sql;
        Body body;
        const char* text;
    };
    const Case cases[] = {
        {"UPDATE items SET note = note WHERE id = 1", Body::affectedRows, "1 row affected"},
        {"UPDATE big SET n = n", Body::affectedRows, "12345 rows affected"},
        {"UPDATE big SET n = n WHERE n < 0", Body::affectedRows, "0 rows affected"},
        {"select * from items where id < 0", Body::grid, ""},
    };
    for (const Case& c : cases) {
        query(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.body(), c.body) << c.sql;
        if (c.body == Body::affectedRows) {
            EXPECT_TRUE(shown(p.affectedRowsLabel()));
            EXPECT_EQ(p.affectedRowsLabel()->text(), QString::fromUtf8(c.text)) << c.sql;
        }
    }
    // An empty query result: headers only.
    EXPECT_FALSE(shown(p.partialResultNotice()));
    EXPECT_EQ(p.resultGrid()->table()->gridColumns(), (QStringList{"id", "name", "data", "owner_id", "note"}));
    EXPECT_EQ(gridRows(p), 0);

    query("select * from nothere");
    EXPECT_EQ(p.body(), Body::error);
    EXPECT_TRUE(shown(p.errorLabel()));
    EXPECT_TRUE(p.errorLabel()->text().contains("\"nothere\" does not exist")) << p.errorLabel()->text().toStdString();
    EXPECT_TRUE(QFontInfo(p.errorLabel()->font()).fixedPitch());
    EXPECT_EQ(p.errorLabel()->textFormat(), Qt::PlainText);

    // Nothing shown yet but a run under way: the loading state.
    model->setResult(std::nullopt);
    model->setRunning(true);
    EXPECT_EQ(p.body(), Body::loading);
    model->setRunning(false);
    EXPECT_EQ(p.body(), Body::empty);
}

// Rows that arrived before an error show under the partial notice, never as the error view; a
// result with columns but no rows list, or not ok without an error, falls through.
TEST_F(ResultsPaneOnPostgres, PartialResultShowsItsRows) {
    orveltest::FakeSqlCore::instance().reset([](const std::string& call) -> std::optional<std::string> {
        if (call.rfind("connect|", 0) == 0) return std::string(R"({"ok":true,"handle":7})");
        if (call.find("boom") != std::string::npos)
            return std::string(
                R"({"ok":false,"columns":["x"],"rows":[["1"],["2"]],"error":"division by zero","partial":true})");
        return std::string(R"({"ok":true,"columns":["x"],"rowsAffected":0})");
    });
    conn = connection(QStringLiteral("postgres"));
    model = std::make_unique<Model>(*conn);
    SQLEngine::ConnectParams params;
    params.host = QStringLiteral("db.example");
    const auto outcome = await(SQLSession::connect(params, SQLEngine::postgres, orveltest::FakeSqlCore::api()));
    ASSERT_TRUE(outcome && outcome->session);
    model->setSession(outcome->session);
    ResultsPane& p = pane(ResultsPane::Placement::queryMode);
    query("select boom");
    ASSERT_TRUE(model->result());
    EXPECT_EQ(p.body(), Body::grid);
    EXPECT_EQ(p.partialNoticeLabel()->text(), "Showing the 2 rows that arrived before the error: division by zero");
    EXPECT_FALSE(shown(p.errorLabel()));
    EXPECT_EQ(gridRows(p), 2);

    SQLSession::QueryResult noRows;
    noRows.ok = true;
    noRows.columns = QStringList{"x"};
    model->setResult(noRows);
    EXPECT_EQ(p.body(), Body::empty) << "columns without a rows list";
    SQLSession::QueryResult notOk;
    notOk.ok = false;
    model->setResult(notOk);
    EXPECT_EQ(p.body(), Body::empty);
}

}  // namespace results_pane_peers_test
