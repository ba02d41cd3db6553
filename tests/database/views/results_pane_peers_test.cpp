// The results pane, the row inspector and cell values opened as documents, offscreen, over a tab
// on the postgres peer: what the body shows for each kind of result, the empty-table card, the
// staged-edits bar, the footer, the inspector's fields and the documents a cell opens.
#include "../FakeSqlCore.h"
#include "../PeerSessions.h"
#include "../SessionAwait.h"
#include "../TabRunFixture.h"
#include "../ValueReadHold.h"
#include "connect/CoreCallExecutor.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlValueDocumentBackend.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "database/ui/grid/BrowsePager.h"
#include "database/ui/grid/CellValueDocuments.h"
#include "database/ui/grid/GridTableView.h"
#include "database/ui/grid/ResultExportMenu.h"
#include "database/ui/grid/ResultExportMenuTesting.h"
#include "database/ui/ResultsPane.h"
#include "database/ui/grid/RowInspector.h"
#include "editor/document/EditorSession.h"
#include "widgets/ui/UiStyle.h"
#include "common/MonospaceFont.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace results_pane_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Body = ResultsPane::Body;

// These 42 hex digits are kept in a text column of shapes, so the cell reads as text, while the
// document opened from it must hold the 21 bytes they spell. It has to stay above shopTables,
// which builds an INSERT from it: globals of one source file are initialised from top to bottom.
const QString pointHex = QStringLiteral("0101000000000000000000F03F0000000000000040");  // POINT(1 2)

// A session through this table can have its next value read held once the server has answered.
orveltest::ValueReadHold& valueHold() {
    // One hold serves the whole process, because heldValueBytes is a plain function pointer and
    // has no other way to reach per-test state. A hold therefore outlives a test unless it is
    // reset, which TearDown does.
    static orveltest::ValueReadHold hold;
    return hold;
}
// The real call comes first and the pause second, so the reply is already fixed when the read
// stops here. An UPDATE made during the pause cannot change it, which is how a test gets a read
// that brings back an outdated value.
char* heldValueBytes(int64_t handle, const char* sql) {
    char* reply = SqlCoreApi::real().valueBytes(handle, sql);
    valueHold().holdIfAsked();
    return reply;
}
const SqlCoreApi& holdingCore() {
    // Starts from a copy of the real table and swaps one entry, so connecting and queries still
    // reach the server. It is static because the function hands out a reference that sessions are
    // opened with.
    static const SqlCoreApi api = [] {
        SqlCoreApi table = SqlCoreApi::real();
        table.valueBytes = heldValueBytes;
        return table;
    }();
    return api;
}

// Order matters: owners exists before items refers to it. The 2,500 items make pages of 1,000,
// 1,000 and 500. The note lengths sit on both sides of two limits: 2,001 against 2,000 for cutting
// a value in the inspector, 201 against 200 for opening it in a tab. Row 5 has 1,999 letters, an
// emoji and a letter: 2,001 characters but 2,002 UTF-16 units. The odd total in big shows how
// large counts are written.
const QStringList shopTables = {
    "CREATE TABLE owners (id integer PRIMARY KEY, name text)",
    "INSERT INTO owners VALUES (1, 'Ada'), (2, 'Bo')",
    "CREATE TABLE items (id integer PRIMARY KEY, name text, data bytea, owner_id integer REFERENCES owners(id), "
    "note text)",
    // Long notes on the first rows, written with them so the first page holds them.
    "INSERT INTO items SELECT g, 'item ' || g, decode(repeat('00ff', 20), 'hex'), 1 + g % 2, CASE g WHEN 1 THEN repeat('x', 2001) "
    "WHEN 2 THEN repeat('y', 2000) WHEN 3 THEN repeat('z', 201) WHEN 4 THEN repeat('w', 200) "
    "WHEN 5 THEN repeat('v', 1999) || U&'\\+01F600' || 'v' END "
    "FROM generate_series(1, 2500) g",
    "CREATE TABLE pairs (a integer, b integer, v text, PRIMARY KEY (a, b))",
    "INSERT INTO pairs VALUES (3, 7, 'three seven'), (1, 2, 'one two')",
    "CREATE TABLE shapes (id integer PRIMARY KEY, geom text)",
    "INSERT INTO shapes VALUES (1, '" + pointHex + "')",
    "CREATE TABLE empty_t (id integer PRIMARY KEY, name text)",
    "CREATE TABLE \"dot.ted\" (id integer PRIMARY KEY, v text)",
    "INSERT INTO \"dot.ted\" VALUES (1, 'one')",
    "CREATE TABLE big (n integer)",
    "INSERT INTO big SELECT g FROM generate_series(1, 12345) g",
};

// One scratch database for the whole suite; each test opens its own tab on it.
class ResultsPaneOnPostgres : public orveltest::TabRunFixture {
protected:
    // Runs once before the first test, so the tables and whatever a test writes to them are
    // shared. A test that changes rows another one reads has to put them back, as those on shapes
    // and owners do.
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
        // A fatal failure here makes googletest skip the test body, so no test runs against a
        // missing database.
        ASSERT_TRUE(scratch && scratch->db);
        // The page size lives in shared preferences and would carry over from an earlier test.
        // Without a stored value the pager falls back to 1,000 rows, which the offsets and LIMIT
        // texts below count on.
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
    }
    // The order follows who points at whom. Panes and the page were built on a raw model pointer,
    // so they go before the models; the models were given raw node pointers, so the nodes go after
    // them. The sessions may be null, as in the test that runs on the fake core.
    void TearDown() override {
        valueHold().reset();
        panes.clear();
        page.reset();
        model.reset();
        otherModel.reset();
        if (otherSession) otherSession->close();
        nodes.clear();
        if (session) session->close();
        OrvelPreferences::shared().defaults().remove("dataBrowserPageSize");
        orveltest::TabRunFixture::TearDown();
    }

    // The access text goes to the connection as it is, so a test can also pass one that names no
    // known mode.
    Model& openTab(const QString& access = QStringLiteral("readWrite")) {
        conn = connection(QStringLiteral("postgres"), access);
        model = tabOn(*conn, session);
        return *model;
    }
    // A tab on `c` with a session of its own through `api`, its schema metadata loaded.
    static std::unique_ptr<Model> tabOn(Connection& c, std::shared_ptr<const SQLSession>& opened,
                                        const SqlCoreApi& api = SqlCoreApi::real()) {
        // Builds the tab in the order it needs: session, then schema metadata loaded through that
        // session, then the tree. The caller's `opened` shares ownership of the session, so the
        // fixture can close it in TearDown.
        auto tab = std::make_unique<Model>(c);
        const auto o = await(
            SQLSession::connect(orveltest::peerConnectParams("postgres", scratch->name), SQLEngine::postgres, api));
        // Both a refused connection and no answer at all end as a null session. The check is
        // EXPECT because googletest's ASSERT cannot be used in a function that returns a value.
        opened = o && o->kind == SQLSession::ConnectOutcome::Kind::success ? o->session : nullptr;
        EXPECT_TRUE(opened) << (o ? o->message.toStdString() : "no answer");
        tab->connectionState().setSession(opened);
        auto* metadata = new SchemaMetadata(tab.get());
        metadata->load(opened, SQLEngine(SQLEngine::postgres).spec());
        // Waits before attaching the metadata, so a test starts with keys and references known;
        // the PK and FK badges and the choice of edit target would otherwise depend on timing.
        EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        tab->connectionState().setMetadata(metadata);
        tab->connectionState().setDbTree(
            new DatabaseTree(SQLEngine::postgres, opened, scratch->name, std::nullopt, tab.get()));
        return tab;
    }
    // Each pane is held by its own unique_ptr, so the returned reference stays good when the
    // vector grows. The pane is sized and shown because visibility checks, cell rectangles and
    // mouse clicks need a laid-out widget.
    ResultsPane& pane(ResultsPane::Placement placement) {
        panes.push_back(std::make_unique<ResultsPane>(model.get(), placement));
        ResultsPane& p = *panes.back();
        p.resize(1000, 600);
        p.show();
        return p;
    }
    // The data browser on public.<table>, its first page loaded and counted.
    void browse(const QString& table) {
        // The model only gets a raw pointer to the node, so the fixture owns it, and nodes of
        // tables browsed earlier are kept too. Schema and table are given separately, which lets a
        // table named dot.ted be told apart from a schema-qualified name.
        nodes.push_back(std::make_unique<DBNode>(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                                                 DBNodeContext{std::nullopt, QStringLiteral("public"), table}));
        model->setMode(Model::DetailMode::content);
        model->setSelectedNode(nodes.back().get());
        // The count of a table browsed before must not pass for this one's.
        model->browser().setTotalRows(std::nullopt);
        model->browser().browse("public." + table, false);
        // Waits for the rows and for the total, since the footer needs both. A failed ASSERT here
        // leaves only this helper; the test itself goes on and reports its own failures.
        ASSERT_TRUE(waitUntil([&] { return !model->running() && model->browser().totalRows(); }));
    }
    // Switches the mode first, so the statement runs and shows as a typed query rather than as a
    // page of the browser.
    void query(const QString& sql) {
        model->setMode(Model::DetailMode::query);
        ASSERT_TRUE(run(*model, sql));
    }
    // The index of the shown row whose first column holds the id.
    int rowOf(const QString& id) const {
        // Tests look rows up by id because SQL promises no order without ORDER BY, and an updated
        // row may come back in another place. The result must have a rows list; the first column
        // is taken to be the id.
        const auto& rows = *model->result()->rows;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][0] == id) return int(i);
        // Records the failure and still returns an index, so the caller carries on to its own
        // checks.
        ADD_FAILURE() << "no row " << id.toStdString();
        return 0;
    }
    // Counts what the grid model shows, staged new rows included: an empty table with one staged
    // insert gives 1.
    static int gridRows(ResultsPane& p) { return p.resultGrid()->table()->gridModel()->rowCount(); }
    // A widget that was never made counts as not shown, so callers can pass accessors that may
    // return null.
    static bool shown(QWidget* w) { return w && w->isVisible(); }

    static orveltest::ScratchDatabase* scratch;
    // Members are destroyed from the last declared to the first, so the connection outlives the
    // models that refer to it even without TearDown. Keep it declared above them.
    std::unique_ptr<Connection> conn;
    std::unique_ptr<Model> model;
    std::shared_ptr<const SQLSession> session;
    // A second tab on the same connection.
    std::unique_ptr<Model> otherModel;
    // Kept apart from `session` so that each tab reads through a session of its own and TearDown
    // can close both.
    std::shared_ptr<const SQLSession> otherSession;
    std::vector<std::unique_ptr<DBNode>> nodes;
    std::vector<std::unique_ptr<ResultsPane>> panes;
    // Used instead of `panes` by the pager test: the page brings its own results pane and pager,
    // so it must go before the model as well.
    std::unique_ptr<BrowseTablePage> page;
};
orveltest::ScratchDatabase* ResultsPaneOnPostgres::scratch = nullptr;

// Walks one pane through its bodies in sequence; several checks depend on the result left by the
// step before, so the order of the queries matters.
TEST_F(ResultsPaneOnPostgres, BodyFollowsTheResult) {
    openTab();
    ResultsPane& p = pane(ResultsPane::Placement::queryMode);
    EXPECT_EQ(p.body(), Body::empty);
    EXPECT_TRUE(shown(p.placeholderLabel()));
    EXPECT_EQ(p.placeholderLabel()->text(), "Run a query to see results");
    EXPECT_EQ(p.emptyTableOverlay(), nullptr) << "the query mode has no card";
    EXPECT_EQ(p.browseFooter(), nullptr);

    // Asks for 6,000 rows to pass the 5,000-row cap: the grid holds 5,000 and the notice says that
    // more exist.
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
    // The first three differ in number only: 1 is singular, 0 and 12345 are plural, and the count
    // carries no thousands separator. The last is a SELECT that finds nothing, which must stay a
    // grid and not turn into "0 rows affected".
    const Case cases[] = {
        {"UPDATE owners SET name = name WHERE id = 1", Body::affectedRows, "1 row affected"},
        {"UPDATE big SET n = n", Body::affectedRows, "12345 rows affected"},
        {"UPDATE big SET n = n WHERE n < 0", Body::affectedRows, "0 rows affected"},
        {"select * from items where id < 0", Body::grid, ""},
    };
    for (const Case& c : cases) {
        query(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.body(), c.body) << c.sql;
        // The grid case has no text of its own, so the label is read only for statements that
        // report a count.
        if (c.body == Body::affectedRows) {
            EXPECT_TRUE(shown(p.affectedRowsLabel()));
            EXPECT_EQ(p.affectedRowsLabel()->text(), QString::fromUtf8(c.text)) << c.sql;
        }
    }
    // An empty query result: headers only.
    EXPECT_FALSE(shown(p.partialResultNotice()));
    // Still the result of the last case: no rows arrived, yet the column names did, and the grid
    // must show them.
    EXPECT_EQ(p.resultGrid()->table()->gridColumns(), (QStringList{"id", "name", "data", "owner_id", "note"}));
    EXPECT_EQ(gridRows(p), 0);
    // Taken while the empty items grid is shown. The same query runs again after the long error
    // below, so any difference in width can only come from that error.
    const int narrowest = p.minimumSizeHint().width();

    query("select * from nothere");
    EXPECT_EQ(p.body(), Body::error);
    EXPECT_TRUE(shown(p.errorLabel()));
    EXPECT_TRUE(p.errorLabel()->text().contains("\"nothere\" does not exist")) << p.errorLabel()->text().toStdString();
    // Checks the font by its character widths instead of its name, since which monospace family is
    // installed differs between machines.
    EXPECT_TRUE(hasEvenAdvances(p.errorLabel()->font())) << QFontInfo(p.errorLabel()->font()).family().toStdString();
    // The message comes from the server and may contain angle brackets; as plain text a QLabel
    // shows them instead of reading them as markup.
    EXPECT_EQ(p.errorLabel()->textFormat(), Qt::PlainText);

    // An error without spaces (the server repeats the 3,000-character value) leaves no width
    // behind once a grid is shown again.
    query("select '" + QString(3000, u'x') + "'::int");
    // An ASSERT, because the width check that follows means nothing unless the long message was
    // really on screen.
    ASSERT_EQ(p.body(), Body::error);
    EXPECT_TRUE(p.errorLabel()->text().contains(QString(3000, u'x')));
    query("select * from items where id < 0");
    ASSERT_EQ(p.body(), Body::grid);
    EXPECT_EQ(p.minimumSizeHint().width(), narrowest);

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
    // The script answers by the text of each call: connecting gives a handle, a statement
    // containing "boom" gives two rows together with an error, and everything else succeeds with a
    // column but neither rows nor an affected count.
    orveltest::FakeSqlCore::instance().reset([](const std::string& call) -> std::optional<std::string> {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (call.rfind("connect|", 0) == 0) return std::string(R"({"ok":true,"handle":7})");
        if (call.find("boom") != std::string::npos)
            return std::string(
                R"({"ok":false,"columns":["x"],"rows":[["1"],["2"]],"error":"division by zero","partial":true})");
        return std::string(R"({"ok":true,"columns":["x"],"rowsAffected":0})");
    });
    // Built by hand because tabOn connects to the real server and loads a schema. The fixture's
    // `session` stays null here; the model is given the outcome's session directly.
    conn = connection(QStringLiteral("postgres"));
    model = std::make_unique<Model>(*conn);
    SQLEngine::ConnectParams params;
    params.host = QStringLiteral("db.example");
    const auto outcome = await(SQLSession::connect(params, SQLEngine::postgres, orveltest::FakeSqlCore::api()));
    ASSERT_TRUE(outcome && outcome->session);
    model->connectionState().setSession(outcome->session);
    ResultsPane& p = pane(ResultsPane::Placement::queryMode);
    query("select boom");
    ASSERT_TRUE(model->result());
    EXPECT_EQ(p.body(), Body::grid);
    // The notice joins the number of rows that arrived with the server's error, so neither is lost
    // although the body is the grid.
    EXPECT_EQ(p.partialNoticeLabel()->text(), "Showing the 2 rows that arrived before the error: division by zero");
    EXPECT_FALSE(shown(p.errorLabel()));
    EXPECT_EQ(gridRows(p), 2);

    // No rows list is different from an empty one: an empty list shows a grid with headers, while
    // a missing list with no affected count gives the pane nothing to show.
    SQLSession::QueryResult noRows;
    noRows.ok = true;
    noRows.columns = QStringList{"x"};
    model->setResult(noRows);
    EXPECT_EQ(p.body(), Body::empty) << "columns without a rows list";
    // Not ok but without an error text: there is no message for an error view, so the pane falls
    // back to the empty body.
    SQLSession::QueryResult notOk;
    notOk.ok = false;
    model->setResult(notOk);
    EXPECT_EQ(p.body(), Body::empty);
}

// Paging through 2,500 rows: offsets, the footer's range, the buttons while a page loads, the
// rows-per-page picker over stored sizes in and out of range, and staged edits dropped by paging.
TEST_F(ResultsPaneOnPostgres, PagerPagesTheBrowser) {
    openTab();
    // Made before browsing, so the checks see the pager follow the model from its first page on.
    page = std::make_unique<BrowseTablePage>(model.get());
    page->resize(1000, 600);
    page->show();
    BrowsePager& pager = *page->pager();
    ResultsPane& p = *page->resultsPane();
    QStringList labels;
    for (int i = 0; i < pager.pageSizePicker()->count(); ++i) labels << pager.pageSizePicker()->itemText(i);
    EXPECT_EQ(labels, (QStringList{"100 rows", "500 rows", "1,000 rows", "2,000 rows", "5,000 rows"}));
    // SetUp removed the stored size, so this is the default, the third entry.
    EXPECT_EQ(pager.pageSizePicker()->currentText(), "1,000 rows");

    browse("items");
    EXPECT_EQ(model->browser().pageOffset(), 0);
    EXPECT_EQ(p.footerStatusLabel()->text(), "Rows 1 - 1,000 of 2,500");
    EXPECT_FALSE(pager.previousButton()->isEnabled());
    EXPECT_TRUE(pager.nextButton()->isEnabled());
    EXPECT_TRUE(pager.statementLabel()->toolTip().contains("LIMIT 1000"));

    pager.nextButton()->click();
    // The click marks the run as started before it returns, so the disabled buttons can be checked
    // here without waiting for anything.
    EXPECT_TRUE(model->running());
    EXPECT_FALSE(pager.previousButton()->isEnabled()) << "while a page loads";
    EXPECT_FALSE(pager.nextButton()->isEnabled()) << "while a page loads";
    EXPECT_FALSE(p.refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    EXPECT_EQ(model->browser().pageOffset(), 1000);
    EXPECT_EQ(p.footerStatusLabel()->text(), "Rows 1,001 - 2,000 of 2,500");
    EXPECT_TRUE(pager.previousButton()->isEnabled());

    pager.nextButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    // Last page: offset 2,000 plus the 500 rows that came reaches the total of 2,500, so there is
    // no next page to go to.
    EXPECT_EQ(model->browser().pageOffset(), 2000);
    EXPECT_EQ(model->result()->rows->size(), 500u);
    EXPECT_FALSE(pager.nextButton()->isEnabled());

    // Paging drops what was staged on the page.
    model->edits().stageCellEdit(0, "name", QStringLiteral("renamed"));
    ASSERT_TRUE(p.pendingEditsBar()->isVisible());
    pager.previousButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    EXPECT_EQ(model->browser().pageOffset(), 1000);
    EXPECT_TRUE(model->edits().pendingCellEdits().isEmpty());
    EXPECT_FALSE(p.pendingEditsBar()->isVisible());

    // Choosing 500 stores it, goes back to the first page and reloads.
    pager.pageSizePicker()->setCurrentIndex(1);
    Q_EMIT pager.pageSizePicker()->activated(1);
    EXPECT_EQ(OrvelPreferences::shared().defaults().integer("dataBrowserPageSize"), 500);
    // The offset is back at 0 before the reload has finished. An offset counted in pages of 1,000
    // need not fit the new size.
    EXPECT_EQ(model->browser().pageOffset(), 0);
    ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
    EXPECT_TRUE(model->browser().browseQuery().endsWith("LIMIT 500")) << model->browser().browseQuery().toStdString();
    EXPECT_EQ(model->result()->rows->size(), 500u);

    // Stored sizes the picker does not offer.
    struct Stored {
        qint64 stored;
        int shownIndex;
        const char* limit;
    };
    // 9000 and 0 are out of range and read as 1,000, which is entry 2. 250 is in range though not
    // on offer, so it stays in force while the picker selects nothing, index -1.
    for (const Stored s : {Stored{9000, 2, "LIMIT 1000"}, Stored{0, 2, "LIMIT 1000"}, Stored{250, -1, "LIMIT 250"}}) {
        ASSERT_TRUE(OrvelPreferences::shared().defaults().setInteger("dataBrowserPageSize", s.stored));
        // A new page is needed for each stored size: the picker takes its entry from the
        // preference when it is built.
        page = std::make_unique<BrowseTablePage>(model.get());
        page->show();
        BrowsePager& fresh = *page->pager();
        EXPECT_EQ(fresh.pageSizePicker()->currentIndex(), s.shownIndex) << s.stored;
        page->resultsPane()->refreshButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
        EXPECT_TRUE(model->browser().browseQuery().endsWith(QString::fromLatin1(s.limit))) << s.stored;
        // Leaves out 250, which has no entry of its own in the picker and so nothing to choose
        // again.
        if (s.shownIndex == 2) {
            fresh.nextButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
            ASSERT_EQ(model->browser().pageOffset(), 1000);
            // 1,000 is already in force: nothing is written and the page stays.
            Q_EMIT fresh.pageSizePicker()->activated(2);
            // The raw 9000 or 0 must still be there. Choosing the size already in force is not a
            // change, so it neither rewrites the preference nor sends the browser back to the
            // first page.
            EXPECT_EQ(OrvelPreferences::shared().defaults().integer("dataBrowserPageSize"), s.stored);
            EXPECT_EQ(model->browser().pageOffset(), 1000);
            EXPECT_FALSE(model->running());
            // Returns to offset 0 so the next stored size also starts from the first page.
            fresh.previousButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !model->running(); }));
        }
    }
}

// Most of this needs no server: spans and HTML are made from the text alone. The tab is opened
// only for the last part, which checks how the widget cuts a statement to its width.
TEST_F(ResultsPaneOnPostgres, PagerColoursTheStatement) {
    using Kind = BrowsePager::Span::Kind;
    const QString statement = "SELECT * FROM t WHERE name = 'IN 10' LIMIT 10";
    // Each span is start, length and kind. The quoted text begins at 29 and is 7 long with its
    // quotes; the IN and the 10 inside it get no spans, while LIMIT at 37 and the real 10 at 43
    // do. Names and operators have no span and keep the base colour.
    EXPECT_EQ(BrowsePager::statementSpans(statement), (QList<BrowsePager::Span>{{0, 6, Kind::keyword},
                                                                                {9, 4, Kind::keyword},
                                                                                {16, 5, Kind::keyword},
                                                                                {29, 7, Kind::literal},
                                                                                {37, 5, Kind::keyword},
                                                                                {43, 2, Kind::number}}));
    const QString html = BrowsePager::highlightedBrowseSQL(statement);
    const QString red = QStringLiteral("<span style=\"color:%1\">").arg(UiStyle::red().name());
    EXPECT_TRUE(html.contains(red + "'IN 10'</span>")) << html.toStdString();
    // Green belongs to the number after LIMIT; the 10 inside the quotes is already covered by the
    // red literal.
    EXPECT_TRUE(html.contains(QStringLiteral("<span style=\"color:%1\">10</span>").arg(UiStyle::green().name())));
    EXPECT_FALSE(html.contains(">t<")) << "t keeps the base colour";
    // Doubled quotes stay inside one literal; markup in the statement is text.
    EXPECT_EQ(BrowsePager::statementSpans("x = 'it''s 5'"), (QList<BrowsePager::Span>{{4, 9, Kind::literal}}));
    // Statement text ends up inside HTML, so its angle brackets and ampersands must be escaped or
    // they would vanish as tags.
    EXPECT_TRUE(BrowsePager::highlightedBrowseSQL("SELECT '<b>&'").contains("&lt;b&gt;&amp;"));
    // Cut at the end: only the first characters, then an ellipsis.
    const QString cut = BrowsePager::highlightedBrowseSQL(statement, 11);
    // Eleven characters are "SELECT * FR". The cut falls inside FROM, and the part that is left
    // still carries the keyword colour, with the ellipsis after its span.
    EXPECT_TRUE(cut.contains(QStringLiteral("FR</span>\u2026"))) << cut.toStdString();
    EXPECT_FALSE(cut.contains("WHERE"));

    openTab();
    // Only the text is set and nothing runs, so the pager can be checked against a statement for
    // which no table exists.
    model->browser().setBrowseQuery(statement);
    BrowsePager pager(model.get());
    pager.resize(200, 40);
    pager.show();
    EXPECT_EQ(pager.statementLabel()->toolTip(), UiStyle::plainToolTip(statement));
    // In 200 pixels the label is cut, with the ellipsis inside the outer span; the tooltip above
    // still has the whole statement.
    EXPECT_TRUE(pager.statementLabel()->text().endsWith(QStringLiteral("\u2026</span>"))) << "narrow bar";
}

// The empty table's card and the insert buttons, by access mode: an unknown access text counts
// as read-only.
TEST_F(ResultsPaneOnPostgres, EmptyTableCardAndInsertByAccess) {
    struct Case {
        const char* access;
        bool insert;
    };
    for (const Case c :
         {Case{"readWrite", true}, Case{"agentsReadOnly", true}, Case{"readOnly", false}, Case{"superuser", false}}) {
        SCOPED_TRACE(c.access);
        // The panes point at the model that openTab is about to replace, so those of the previous
        // case go first.
        panes.clear();
        openTab(QString::fromLatin1(c.access));
        ResultsPane& p = pane(ResultsPane::Placement::dataBrowser);
        browse("empty_t");
        EXPECT_EQ(p.body(), Body::grid);
        EXPECT_EQ(p.resultGrid()->table()->gridColumns(), (QStringList{"id", "name"}));
        ASSERT_TRUE(shown(p.emptyTableOverlay()));
        // The card's button and the footer's button follow the same rule; the card itself appears
        // in every mode.
        EXPECT_EQ(shown(p.overlayInsertButton()), c.insert);
        EXPECT_EQ(shown(p.footerInsertButton()), c.insert);
        if (!c.insert) continue;
        EXPECT_TRUE(p.footerInsertButton()->isEnabled());
        // The click only stages a row. That is enough for the card to go and for the grid to have
        // one row, and as no row came from the server the staged ones start at index 0. Nothing is
        // applied, so the table is still empty for the next case.
        p.overlayInsertButton()->click();
        EXPECT_FALSE(shown(p.emptyTableOverlay()));
        EXPECT_EQ(gridRows(p), 1);
        EXPECT_EQ(p.resultGrid()->table()->gridModel()->editState().insertRowStart, 0);
        EXPECT_EQ(p.pendingEditsText(), "1 new row");
    }
}

// One edit, one new row and one discarded row; applied on the server; a constraint failure keeps
// them staged under a red bar; an error with nothing staged disables Apply until Discard All.
TEST_F(ResultsPaneOnPostgres, StagedEditsBar) {
    openTab();
    orveltest::execOrFail(scratch->db, "CREATE TABLE IF NOT EXISTS edits_t (id integer PRIMARY KEY, name text, "
                                       "owner_id integer REFERENCES owners(id))");
    // Starts from the same three rows whatever the table held before.
    orveltest::execOrFail(scratch->db, "DELETE FROM edits_t");
    orveltest::execOrFail(scratch->db, "INSERT INTO edits_t VALUES (1, 'a', 1), (2, 'b', 1), (3, 'c', 2)");
    // The table was made after openTab had loaded the schema, so the metadata has to be loaded
    // again before it knows the table and its key.
    model->connectionState().metadata()->load(session, SQLEngine(SQLEngine::postgres).spec());
    // isLoaded() was already true from the first load, so the wait also asks for the new table.
    ASSERT_TRUE(waitUntil([&] {
        return model->connectionState().metadata()->isLoaded() &&
               model->connectionState().metadata()->exactTable("public", "edits_t");
    }));
    ResultsPane& p = pane(ResultsPane::Placement::dataBrowser);
    browse("edits_t");
    EXPECT_FALSE(p.pendingEditsBar()->isVisible());
    // As the grid calls them.
    GridTableView& in = *p.resultGrid()->table();
    Q_EMIT in.cellEdited(0, "name", QStringLiteral("A!"));
    Q_EMIT in.insertRowRequested();
    // Rows 0 to 2 came from the server, so the staged new row is number 3 and edits to it use that
    // index.
    Q_EMIT in.cellEdited(3, "id", QStringLiteral("4"));
    Q_EMIT in.cellEdited(3, "owner_id", QStringLiteral("2"));
    // Row 2 is marked for deletion, not removed: it stays in the grid until Apply.
    Q_EMIT in.toggleDiscardRowRequested(2);
    EXPECT_TRUE(p.pendingEditsBar()->isVisible());
    EXPECT_EQ(p.pendingEditsText(), "1 edit \u00B7 1 new row \u00B7 1 discarded row");
    EXPECT_TRUE(p.applyButton()->isEnabled());
    p.applyButton()->click();
    // Applying is followed by a reload, so both must have ended before the state is looked at.
    ASSERT_TRUE(waitUntil([&] { return !model->edits().applyingEdits() && !model->running(); }));
    const auto after = await(scratch->db->query("SELECT id, name FROM edits_t ORDER BY id"));
    ASSERT_TRUE(after && after->rows);
    QStringList got;
    for (const auto& r : *after->rows) got << r[0].value_or("NULL") + "=" + r[1].value_or("NULL");
    // Read through the suite's own session, so it shows what other sessions can see. Row 3 is
    // gone, and row 4 has a NULL name because only its id and owner were staged.
    EXPECT_EQ(got, (QStringList{"1=A!", "2=b", "4=NULL"}));
    ASSERT_TRUE(waitUntil([&] { return !p.pendingEditsBar()->isVisible(); }));

    // A foreign key the server refuses.
    ASSERT_TRUE(
        waitUntil([&] { return model->result() && model->result()->rows && model->result()->rows->size() == 3; }));
    // owners has only the ids 1 and 2, so 999 breaks the reference on the server and not in any
    // check made before sending.
    Q_EMIT in.cellEdited(0, "owner_id", QStringLiteral("999"));
    p.applyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->edits().applyingEdits() && model->edits().applyError(); }));
    // The refused edit is still staged, so a person can correct it and press Apply again.
    EXPECT_EQ(model->edits().pendingCellEdits().size(), 1);
    EXPECT_TRUE(p.pendingEditsBar()->isVisible());
    EXPECT_EQ(p.pendingEditsText(), *model->edits().applyError());
    EXPECT_TRUE(p.pendingEditsText().contains("foreign key")) << p.pendingEditsText().toStdString();
    EXPECT_EQ(p.pendingEditsLabel()->palette().color(QPalette::WindowText), UiStyle::red());
    EXPECT_EQ(p.pendingEditsLabel()->toolTip(), UiStyle::plainToolTip(*model->edits().applyError()));
    EXPECT_TRUE(p.applyButton()->isEnabled());

    // Opening cells neither clears nor replaces that error: a value, then a NULL.
    const QString failed = *model->edits().applyError();
    // The grid still shows the old text of this row. The read below goes to the server, so it
    // meets the NULL.
    orveltest::execOrFail(scratch->db, "UPDATE edits_t SET name = NULL WHERE id = 2");
    // The outer optional tells whether the callback has run, the inner one whether it brought
    // bytes or a NULL. Without the outer one, a NULL could not be told from an answer that never
    // came.
    auto read = [&](int row, const QString& column) {
        std::optional<std::optional<QByteArray>> got;
        model->fetchCellValue(row, column, [&](std::optional<QByteArray> bytes) { got = bytes; });
        EXPECT_TRUE(waitUntil([&] { return got.has_value(); })) << column.toStdString();
        return got.value_or(std::nullopt);
    };
    EXPECT_TRUE(read(rowOf("1"), "name"));
    EXPECT_EQ(model->edits().applyError(), failed);
    EXPECT_FALSE(read(rowOf("2"), "name"));
    EXPECT_EQ(model->edits().applyError(), failed);
    EXPECT_EQ(p.pendingEditsText(), failed);

    // The error with nothing staged: Apply off; Discard All clears both.
    model->edits().setPendingCellEdits({});
    EXPECT_TRUE(p.pendingEditsBar()->isVisible());
    EXPECT_FALSE(p.applyButton()->isEnabled());
    p.discardAllButton()->click();
    EXPECT_FALSE(model->edits().applyError());
    EXPECT_FALSE(p.pendingEditsBar()->isVisible());

    // With no Apply error, a read's own message shows, and the next good read clears it.
    EXPECT_FALSE(read(rowOf("2"), "name"));
    // A failed read uses the same message slot as Apply, but only while that slot holds no Apply
    // error. This is why the two reads above left the foreign key message in place.
    EXPECT_EQ(model->edits().applyError(), "That value is NULL, so there is nothing to open.");
    EXPECT_TRUE(read(rowOf("1"), "name"));
    EXPECT_FALSE(model->edits().applyError());
}

// The inspector's fields: cut values, key badges by mode, staged values, new rows, several rows.
TEST_F(ResultsPaneOnPostgres, InspectorReadsOneRow) {
    openTab();
    ResultsPane& p = pane(ResultsPane::Placement::dataBrowser);
    browse("items");
    RowInspector& inspector = *p.rowInspector();
    EXPECT_FALSE(inspector.isVisible());
    GridTableView& in = *p.resultGrid()->table();
    const int first = rowOf("1");
    Q_EMIT in.rowClicked(first);
    ASSERT_TRUE(inspector.isVisible());
    // Rows count from 0 in the model and from 1 in the title.
    EXPECT_EQ(inspector.title(), "Row " + QString::number(first + 1));
    // Looks the field up again for each check instead of keeping one, since clicks and edits
    // change which labels and buttons it has. An unknown column fails the test and gives a field
    // with null widgets.
    auto field = [&](const QString& column) -> RowInspector::Field {
        for (const auto& f : inspector.fields())
            if (f.column == column) return f;
        ADD_FAILURE() << "no field " << column.toStdString();
        return {};
    };
    EXPECT_EQ(field("note").value->text(), QString(2000, u'x'));
    ASSERT_TRUE(field("note").cutNotice);
    EXPECT_EQ(field("note").cutNotice->text(), "First 2,000 of 2,001 characters. Open in a tab for all of it.");
    EXPECT_EQ(field("id").badge->text(), "PK");
    EXPECT_EQ(field("owner_id").badge->text(), "FK");
    EXPECT_EQ(field("owner_id").badge->toolTip(), "References public.owners.id");
    // The badge widget exists for a plain column too, but is hidden. isVisibleTo asks about the
    // badge itself, whatever the state of the windows above the inspector.
    EXPECT_FALSE(field("name").badge->isVisibleTo(&inspector));
    EXPECT_TRUE(field("note").open) << "2,001 characters open in a tab";
    // The value has no spaces: the button and the field stay within the inspector's view.
    auto* scroll = inspector.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll && field("note").open);
    QToolButton* open = field("note").open;
    // Waits because the layout may settle only after events have run. The button's corner is
    // mapped to the viewport, so a value that pushed the content wider than the view would put it
    // outside.
    EXPECT_TRUE(waitUntil([&] {
        const QRect shown(open->mapTo(scroll->viewport(), QPoint(0, 0)), open->size());
        return open->isVisibleTo(&inspector) && shown.left() >= 0 && shown.right() < scroll->viewport()->width();
    })) << "button at "
        << open->mapTo(scroll->viewport(), QPoint(0, 0)).x() << " of " << scroll->viewport()->width();
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());

    // Counted in characters, not UTF-16 units: the emoji at 2,000 stays whole.
    Q_EMIT in.rowClicked(rowOf("5"));
    // 1,999 letters and the emoji are 2,000 characters but 2,001 UTF-16 units; cutting at 2,000
    // units would leave half of a surrogate pair.
    EXPECT_EQ(field("note").value->text(), QString(1999, u'v') + QString::fromUcs4(U"\U0001F600"));
    ASSERT_TRUE(field("note").cutNotice);
    EXPECT_EQ(field("note").cutNotice->text(), "First 2,000 of 2,001 characters. Open in a tab for all of it.");

    const int second = rowOf("2");
    Q_EMIT in.rowClicked(second);
    // Exactly 2,000 characters: the limit itself is still shown whole and without a notice.
    EXPECT_EQ(field("note").value->text(), QString(2000, u'y'));
    EXPECT_EQ(field("note").cutNotice, nullptr);

    // A staged NULL shows as NULL, tagged.
    Q_EMIT in.cellEdited(second, "name", std::nullopt);
    EXPECT_EQ(field("name").value->text(), "NULL");
    ASSERT_TRUE(field("name").edited);
    EXPECT_EQ(field("name").edited->text(), "edited");
    EXPECT_EQ(field("id").edited, nullptr);

    // A new row: the green notice and never "edited".
    Q_EMIT in.insertRowRequested();
    // New rows follow the loaded ones, so the first has the index equal to their number. It must
    // be staged before it is edited or clicked.
    const int newRow = int(model->result()->rows->size());
    Q_EMIT in.cellEdited(newRow, "name", QStringLiteral("fresh"));
    Q_EMIT in.rowClicked(newRow);
    ASSERT_TRUE(inspector.stagedNotice());
    EXPECT_EQ(inspector.stagedNotice()->text(), "Staged for insert, not applied yet");
    EXPECT_EQ(inspector.stagedNotice()->palette().color(QPalette::WindowText), UiStyle::green());
    EXPECT_EQ(field("name").value->text(), "fresh");
    for (const auto& f : inspector.fields()) EXPECT_EQ(f.edited, nullptr) << f.column.toStdString();

    Q_EMIT in.toggleDiscardRowRequested(5);
    Q_EMIT in.rowClicked(5);
    ASSERT_TRUE(inspector.stagedNotice());
    EXPECT_EQ(inspector.stagedNotice()->text(), "Staged for delete, not applied yet");

    Q_EMIT in.multiRowSelectionChanged(true);
    EXPECT_EQ(inspector.state(), RowInspector::State::multipleRows);
    EXPECT_EQ(inspector.emptyTitleLabel()->text(), "More than one row is selected");
    // With several rows selected no single number fits, so the title loses it.
    EXPECT_EQ(inspector.title(), "Row");
    Q_EMIT in.multiRowSelectionChanged(false);
    EXPECT_EQ(inspector.state(), RowInspector::State::fields);

    // Clicks in the grid itself: one row opens it, a shift-click over two rows shows the
    // several-rows state.
    GridTableView& grid = *p.resultGrid()->table();
    // visualRect gives viewport coordinates, which is why the clicks below are sent to the
    // viewport and not to the view.
    auto centre = [&](int row, int column) { return grid.visualRect(grid.gridModel()->index(row, column)).center(); };
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre(1, 1));
    EXPECT_EQ(model->inspectingRow(), 1);
    EXPECT_EQ(model->inspectingColumn(), 1);
    EXPECT_EQ(inspector.state(), RowInspector::State::fields);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(2, 1));
    EXPECT_TRUE(model->resultMultiRowSelected());
    EXPECT_EQ(inspector.state(), RowInspector::State::multipleRows);
    // A plain click replaces the selection, which must also clear the flag for several rows and
    // bring the fields back.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre(0, 0));
    EXPECT_FALSE(model->resultMultiRowSelected());
    EXPECT_EQ(inspector.title(), "Row 1");

    // A row past the shown ones (the result was replaced) reads as no row.
    model->setInspectingRow(999999);
    EXPECT_EQ(inspector.state(), RowInspector::State::noRow);
    inspector.closeButton()->click();
    EXPECT_FALSE(model->showRowInspector());
    EXPECT_FALSE(inspector.isVisible());

    // The query mode: key badges from the edit target, never "FK".
    model->edits().setPendingCellEdits({});
    model->edits().setPendingInsertRows({});
    model->edits().setPendingDeleteRows({});
    query("select * from items where id <= 3");
    Q_EMIT in.rowClicked(0);
    // A query on one table can be traced to that table, so its key is known; references to other
    // tables are marked only in the data browser.
    EXPECT_EQ(field("id").badge->text(), "PK");
    EXPECT_FALSE(field("owner_id").badge->isVisibleTo(&inspector));
    query("select i.id, i.owner_id from items i join owners o on o.id = i.owner_id");
    Q_EMIT in.rowClicked(0);
    EXPECT_FALSE(field("id").badge->isVisibleTo(&inspector)) << "no edit target, no key";
}

// Which values open in a tab, the document paths, hex WKB opened as bytes, and one document per cell.
TEST_F(ResultsPaneOnPostgres, CellValuesOpenAsDocuments) {
    struct Case {
        std::optional<QString> value;
        bool opens;
    };
    // The length limit is strict: 201 opens and 200 does not. The binary placeholder has to be
    // complete, closing bracket included, and the 42 hex digits open in spite of their length
    // because they read as a geometry. A NULL has nothing to open.
    const Case cases[] = {
        {QString(201, u'a'), true},
        {QString(200, u'a'), false},
        {QStringLiteral("[binary, 12 bytes]"), true},
        {pointHex, true},
        {QStringLiteral("[binary, 12"), false},
        {std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowInspector::valueOpensInTab(c.value), c.opens) << c.value.value_or("NULL").toStdString();

    openTab();
    EditorSession documents;
    ResultsPane& p = pane(ResultsPane::Placement::dataBrowser);
    p.setEditorSession(&documents);
    browse("items");
    GridTableView& in = *p.resultGrid()->table();
    // Ids 3 and 4 hold 201 and 200 characters.
    Q_EMIT in.rowClicked(rowOf("3"));
    // Null when the field has no open button, which is how the inspector shows that a value does
    // not open.
    auto openOf = [&](const QString& column) -> QToolButton* {
        for (const auto& f : p.rowInspector()->fields())
            if (f.column == column) return f.open;
        return nullptr;
    };
    EXPECT_TRUE(openOf("note"));
    EXPECT_TRUE(openOf("data")) << "binary placeholder";
    Q_EMIT in.rowClicked(rowOf("4"));
    EXPECT_FALSE(openOf("note"));

    // A composite key's values make the middle component.
    browse("pairs");
    // The parts are table, key and column. The row with a = 3 and b = 7 gives "3-7", following the
    // order of the key columns.
    EXPECT_EQ(cellValueDocumentPath(*model, rowOf("3"), "v"), "public.pairs/3-7/v");
    // Without an edit target: "results", "row N" and a cleaned column.
    query("select 1 as \"a/b\" from generate_series(1, 6)");
    // Row 4 is named "row 5". The slash in the column name becomes a dash so that it cannot add a
    // level to the path; an empty name becomes "value", and 70 characters are cut to 60.
    EXPECT_EQ(cellValueDocumentPath(*model, 4, "a/b"), "results/row 5/a-b");
    EXPECT_EQ(cellValueDocumentPath(*model, 0, ""), "results/row 1/value");
    EXPECT_EQ(cellValueDocumentPath(*model, 0, QString(70, u'c')), "results/row 1/" + QString(60, u'c'));
    GridInputs noTarget = ResultsPane::gridInputs(model.get());
    // Without a table and a key there is no way to read the full value back, so no row offers to
    // open one.
    EXPECT_FALSE(noTarget.valueTabRows->contains(0));

    // Hex WKB text opens as the geometry's bytes, and the same cell twice is one document.
    browse("shapes");
    GridInputs shapes = ResultsPane::gridInputs(model.get());
    ASSERT_TRUE(shapes.valueTabRows->contains(0));
    // The signal only starts a read on the server, and the document appears when that read ends;
    // hence the wait on the session's documents.
    Q_EMIT in.openValueInTabRequested(0, "geom");
    ASSERT_TRUE(waitUntil(
        [&] { return documents.documents().size() == 1 && documents.documents()[0]->rawData().has_value(); }));
    const std::shared_ptr<EditorDocument> first = documents.documents()[0];
    EXPECT_EQ(*first->rawData(), QByteArray::fromHex(pointHex.toLatin1()));
    EXPECT_EQ(first->identity().path, "public.shapes/1/geom");
    EXPECT_EQ(first->identity().provider, DocumentProvider::cellValue);
    EXPECT_EQ(first->identity().connectionID, conn->id());
    Q_EMIT in.openValueInTabRequested(0, "geom");
    // Gives the session something else to have in front. Without it, the cell's document would
    // already be active and opening it again would show nothing.
    const QUuid other =
        documents.open(std::make_shared<SQLValueDocumentBackend>(QByteArray("x"), "o", conn->id(), "t"))->id();
    EXPECT_EQ(documents.activeDocumentID(), other);
    Q_EMIT in.openValueInTabRequested(0, "geom");
    ASSERT_TRUE(waitUntil([&] { return documents.activeDocumentID() == first->id(); }));
    EXPECT_EQ(documents.documents().size(), 2);

    // Opened again after the value changed: a clean document shows the new bytes, still one
    // document for the cell, in front.
    const QString movedHex = QStringLiteral("010100000000000000000008400000000000001040");  // POINT(3 4)
    const QByteArray moved = QByteArray::fromHex(movedHex.toLatin1());
    // Finds the document by path, because the object behind the path can be replaced when the
    // value has changed.
    auto cellDocument = [&]() -> std::shared_ptr<EditorDocument> {
        for (const std::shared_ptr<EditorDocument>& d : documents.documents())
            if (d->identity().path == "public.shapes/1/geom") return d;
        return nullptr;
    };
    orveltest::execOrFail(scratch->db, "UPDATE shapes SET geom = '" + movedHex + "' WHERE id = 1");
    documents.setActiveDocumentID(other);
    Q_EMIT in.openValueInTabRequested(0, "geom");
    // Waits for the bytes and the active document together, as an old document with this path is
    // there from the start.
    ASSERT_TRUE(waitUntil([&] {
        const std::shared_ptr<EditorDocument> d = cellDocument();
        return d && d->rawData() == moved && documents.activeDocumentID() == d->id();
    }));
    EXPECT_EQ(documents.documents().size(), 2);
    // `first` still holds the earlier object: the session was given a new document for the path
    // instead of having the bytes changed under whoever uses the old one.
    EXPECT_EQ(*first->rawData(), QByteArray::fromHex(pointHex.toLatin1())) << "the old copy is left as it was";

    // A dirty one keeps the person's edits: it comes to the front as it is.
    const std::shared_ptr<EditorDocument> edited = cellDocument();
    edited->setDirty(true);
    // The server now differs from the edited document, so a reload in place of the person's edits
    // would show in its bytes.
    orveltest::execOrFail(scratch->db, "UPDATE shapes SET geom = '" + pointHex + "' WHERE id = 1");
    documents.setActiveDocumentID(other);
    Q_EMIT in.openValueInTabRequested(0, "geom");
    // What the session holds, for a failure that only a loaded machine shows.
    auto held = [&] {
        std::string out = "dirty " + std::to_string(edited->isDirty()) + ";";
        for (const std::shared_ptr<EditorDocument>& d : documents.documents())
            out += " " + d->identity().path.toStdString() +
                   (d->id() == documents.activeDocumentID() ? " (active)" : "") + (d == edited ? " (edited)" : "");
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return documents.activeDocumentID() == edited->id(); })) << held();
    EXPECT_EQ(documents.documents().size(), 2);
    // Compares the objects, not just the paths: the edited document itself must still be the one
    // open.
    EXPECT_EQ(cellDocument(), edited);
    EXPECT_TRUE(edited->isDirty());
    EXPECT_EQ(edited->rawData(), moved);
    // Opened again with the same bytes, a clean document stays the one open.
    edited->setDirty(false);
    // Makes the server's value equal to what the document already holds, so reading it again finds
    // no reason to replace the document.
    orveltest::execOrFail(scratch->db, "UPDATE shapes SET geom = '" + movedHex + "' WHERE id = 1");
    documents.setActiveDocumentID(other);
    Q_EMIT in.openValueInTabRequested(0, "geom");
    ASSERT_TRUE(waitUntil([&] { return documents.activeDocumentID() == edited->id(); }));
    EXPECT_EQ(cellDocument(), edited);
    EXPECT_EQ(documents.documents().size(), 2);
    // Puts the first point back for the other tests, which share this table.
    orveltest::execOrFail(scratch->db, "UPDATE shapes SET geom = '" + pointHex + "' WHERE id = 1");
}

// One cell opened from two result tabs of a connection, or from two results of one tab, while
// the first read is still under way and the value changes meanwhile: the cell's one document
// shows what the latest read found, whichever tab asked for it, and the overtaken read is
// dropped without a message, whatever it found.
TEST_F(ResultsPaneOnPostgres, TheLatestReadOfACellWinsWhicheverTabAskedForIt) {
    using Hold = orveltest::ValueReadHold::Hold;
    conn = connection(QStringLiteral("postgres"));
    model = tabOn(*conn, session, holdingCore());
    otherModel = tabOn(*conn, otherSession, holdingCore());
    // Both statements show the same column of owners, so one cell can be opened from two results
    // of a single tab. ORDER BY puts id 1 in row 0 for each.
    const QString twoResults =
        QStringLiteral("select * from owners order by id; select id, name from owners order by id");
    for (Model* tab : {model.get(), otherModel.get()}) {
        tab->setMode(Model::DetailMode::query);
        ASSERT_TRUE(run(*tab, twoResults));
        ASSERT_EQ(tab->queryMode().statementResults().size(), 2);
        ASSERT_TRUE(tab->cellValueQuery(0, "name"));
    }
    // Not made with pane(), which always uses the first model. They are not shown either, since
    // the test talks to them through signals only.
    panes.push_back(std::make_unique<ResultsPane>(model.get(), ResultsPane::Placement::queryMode));
    panes.push_back(std::make_unique<ResultsPane>(otherModel.get(), ResultsPane::Placement::queryMode));
    struct Case {
        const char* name;
        Model* firstTab;
        ResultsPane* firstPane;
        Model* laterTab;
        ResultsPane* laterPane;
        const char* heldValue;  // what the overtaken read finds; NULL for a NULL
    };
    Model* a = model.get();
    Model* b = otherModel.get();
    ResultsPane* paneA = panes[0].get();
    ResultsPane* paneB = panes[1].get();
    // The third case matters because a NULL normally leaves a message; an overtaken one must not.
    // The fourth has no second tab, so there the order has to be kept within one.
    const Case cases[] = {
        {"overtaken in the first tab", a, paneA, b, paneB, "Ada"},
        {"overtaken in the second tab", b, paneB, a, paneA, "Ada"},
        {"an overtaken NULL", a, paneA, b, paneB, nullptr},
        {"two results of one tab", a, paneA, a, paneA, "Ada"},
    };
    // A null pointer writes an unquoted NULL, so the held read can find a missing value and not
    // the text "NULL".
    auto setName = [&](const char* value) {
        orveltest::execOrFail(scratch->db,
                              QStringLiteral("UPDATE owners SET name = %1 WHERE id = 1")
                                  .arg(value ? u'\'' + QString::fromUtf8(value) + u'\'' : QStringLiteral("NULL")));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorSession documents;
        for (auto& p : panes) p->setEditorSession(&documents);
        // Both tabs go back to their first result, so that a later selectResult(1) is a real
        // change.
        for (Model* tab : {a, b}) tab->selectResult(0);
        // The bytes the cell's document was opened with; none while it is not open.
        auto shown = [&]() -> std::optional<QByteArray> {
            for (const std::shared_ptr<EditorDocument>& d : documents.documents())
                if (d->identity().path == "public.owners/1/name")
                    if (const auto* held = dynamic_cast<const SQLValueDocumentBackend*>(&d->backend()))
                        return held->data();
            return std::nullopt;
        };

        setName(c.heldValue);
        // Asked for before the first read starts, so that this is the read which stops. Waiting
        // for `holding` then makes sure the server has answered with the old value before the row
        // is changed to "Ann"; the later read passes without stopping.
        valueHold().holdNextValue();
        Q_EMIT c.firstPane->resultGrid()->table()->openValueInTabRequested(0, "name");
        ASSERT_TRUE(valueHold().waitFor(Hold::holding));
        setName("Ann");
        if (c.laterTab == c.firstTab) c.laterTab->selectResult(1);
        Q_EMIT c.laterPane->resultGrid()->table()->openValueInTabRequested(0, "name");
        ASSERT_TRUE(waitUntil([&] { return shown() == QByteArray("Ann"); }));

        // The held read ends; every delivery it posted is taken before looking.
        valueHold().release();
        ASSERT_TRUE(valueHold().waitFor(Hold::ended));
        // Without these waits the checks below could pass just because the old answer had not
        // arrived yet. First the worker threads finish, then the callbacks they posted to this
        // thread are delivered.
        ASSERT_TRUE(CoreCallExecutor::shared().pool().waitForDone(120000));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(shown(), QByteArray("Ann"));
        EXPECT_EQ(documents.documents().size(), 1);
        // Neither tab may show a message about the dropped read, not even the one that a NULL
        // usually leaves.
        for (Model* tab : {a, b}) EXPECT_EQ(tab->edits().applyError(), std::nullopt);
        valueHold().reset();
        // The editor session lives only as long as this round of the loop, so the panes must let
        // go of it first.
        for (auto& p : panes) p->setEditorSession(nullptr);
    }
    // The last value written was "Ann"; the other tests expect the name the suite started with.
    setName("Ada");
}

// Grid inputs by mode, binary columns, and handlers that outlive the model.
TEST_F(ResultsPaneOnPostgres, GridInputsByModeAndAfterTheModel) {
    openTab();
    browse("items");
    // gridInputs returns the state at the moment of the call, so it has to be asked again after
    // each change of mode or result.
    GridInputs in = ResultsPane::gridInputs(model.get());
    EXPECT_EQ(in.sqlTableName, "\"public\".\"items\"");
    EXPECT_TRUE(in.actions.testFlag(GridTableView::Action::sort));
    EXPECT_TRUE(in.actions.testFlag(GridTableView::Action::followForeignKey));
    EXPECT_EQ(in.primaryKeyColumns, QSet<QString>{"id"});
    EXPECT_EQ(in.foreignKeyTargets.value("owner_id"), "public.owners.id");
    EXPECT_TRUE(in.isEditable);
    // The page holds 1,000 of the 2,500 rows, and staged rows come after those loaded.
    EXPECT_EQ(in.insertRowStart, 1000);
    EXPECT_EQ(in.absentText, "NULL");
    EXPECT_TRUE(in.binaryColumns.contains("data")) << "bytea";
    EXPECT_FALSE(in.binaryColumns.contains("name"));
    EXPECT_TRUE(in.valueTabRows->contains(0));

    query("select * from items where id <= 3");
    in = ResultsPane::gridInputs(model.get());
    EXPECT_EQ(in.sqlTableName, std::nullopt);
    EXPECT_FALSE(in.actions.testFlag(GridTableView::Action::sort));
    EXPECT_FALSE(in.actions.testFlag(GridTableView::Action::followForeignKey));
    EXPECT_TRUE(in.foreignKeyTargets.isEmpty());
    // The browser takes keys from the schema; a typed query has them only because its statement
    // leads back to one table.
    EXPECT_EQ(in.primaryKeyColumns, QSet<QString>{"id"}) << "from the edit target";
    EXPECT_TRUE(in.changedCells.isEmpty());
    EXPECT_EQ(in.insertRowStart, 3);

    GridTableView grid;
    // A bare grid without a pane: connectGrid alone must carry its signals to the model. The empty
    // handler stands for having nowhere to open values.
    ResultsPane::connectGrid(&grid, model.get(), {});
    Q_EMIT grid.rowClicked(2);
    // The first argument does not move the inspected row: it stays 2 from the row click, the
    // column becomes 3, and the selected cell is made from both.
    Q_EMIT grid.cellClicked(0, 3);
    EXPECT_EQ(model->inspectingRow(), 2);
    EXPECT_TRUE(model->showRowInspector());
    EXPECT_EQ(model->inspectingColumn(), 3);
    EXPECT_EQ(ResultsPane::gridInputs(model.get()).selectedCell, (GridCell{2, 3}));

    bool opened = false;
    GridTableView held;
    ResultsPane::connectGrid(&held, model.get(), [&](int, const QString&) { opened = true; });
    // The grid stays connected after its model is gone. Each handler must notice that and do
    // nothing, the one for opening values included.
    model.reset();
    Q_EMIT held.rowClicked(1);
    Q_EMIT held.cellEdited(0, "name", QStringLiteral("x"));
    Q_EMIT held.insertRowRequested();
    Q_EMIT held.openValueInTabRequested(0, "name");
    EXPECT_FALSE(opened);
    // Even without a model valueTabRows is set, so callers can ask it without a null check; it
    // simply holds no rows.
    EXPECT_FALSE(ResultsPane::gridInputs(nullptr).valueTabRows->contains(0));
}

// The export menu's inputs by place and kind, and a table whose name holds a dot quoted whole.
TEST_F(ResultsPaneOnPostgres, ExportInputsAndQuotedTable) {
    openTab();
    browse("items");
    ResultExportMenu::Contents browsed = exportMenuContents(*model, true);
    EXPECT_EQ(browsed.columns, (QStringList{"id", "name", "data", "owner_id", "note"}));
    // Only the loaded page is exported, not all 2,500 rows.
    EXPECT_EQ(browsed.rows.size(), 1000u);
    EXPECT_EQ(browsed.tableName, "\"public\".\"items\"");
    EXPECT_EQ(browsed.quotedColumns->first(), "\"id\"");
    EXPECT_EQ(browsed.suggestedName, "public.items");
    EXPECT_EQ(browsed.databaseType, "postgres");
    // The same result taken as a query's: no table name, so the suggested file name comes from the
    // connection.
    ResultExportMenu::Contents fromQuery = exportMenuContents(*model, false);
    EXPECT_EQ(fromQuery.tableName, std::nullopt);
    EXPECT_EQ(fromQuery.suggestedName, "Shop DB results");

    // The quotes go around dot.ted as a whole. Splitting the joined name at its dots would make
    // three parts of it.
    browse("dot.ted");
    EXPECT_EQ(exportMenuContents(*model, true).tableName, "\"public\".\"dot.ted\"");
    EXPECT_EQ(ResultsPane::gridInputs(model.get()).sqlTableName, "\"public\".\"dot.ted\"");

    struct Kind {
        const char* raw;
        std::optional<QString> type;
    };
    // Changes only the raw kind of the connection under the open tab. An unknown text falls back
    // to postgres, while known kinds without a SQL dialect here give no type at all.
    for (const Kind& k :
         {Kind{"mysql", "mysql"}, Kind{"sqlServer", "sqlserver"}, Kind{"duckdb", "duckdb"},
          Kind{"no such kind", "postgres"}, Kind{"ssh", std::nullopt}, Kind{"postgres", "postgres"},
          Kind{"sqlite", "sqlite"}, Kind{"oracle", "oracle"}, Kind{"clickhouse", "clickhouse"},
          Kind{"athena", "athena"}, Kind{"dynamodb", std::nullopt}, Kind{"s3", std::nullopt},
          Kind{"sftp", std::nullopt}, Kind{"localFolder", std::nullopt}, Kind{"gitRepository", std::nullopt}}) {
        conn->setKindRaw(QString::fromLatin1(k.raw));
        EXPECT_EQ(exportMenuContents(*model, true).databaseType, k.type) << k.raw;
    }
}

// The browser's SQL INSERT export carries binary values whole, the long ones read back by the
// row's key, so the file replays byte for byte; without a key to read them by, the item is off
// and says why.
TEST_F(ResultsPaneOnPostgres, ExportWritesBinaryValuesWhole) {
    // Made before the tab opens, so its schema knows them.
    for (const char* sql :
         {"DROP TABLE IF EXISTS blobs", "DROP TABLE IF EXISTS loose_blobs",
          "CREATE TABLE blobs (id integer PRIMARY KEY, b bytea)",
          "INSERT INTO blobs VALUES (1, '\\x00ff41'), (2, decode(repeat('00ff5c27', 10), 'hex')), "
          "(3, ''), (4, NULL)",
          "CREATE TABLE loose_blobs (b bytea)", "INSERT INTO loose_blobs VALUES (decode(repeat('ab', 40), 'hex'))"})
        orveltest::execOrFail(scratch->db, QString::fromUtf8(sql));
    openTab();
    // Compares the bytes as hex text made by the server. An empty value gives an empty text and a
    // NULL stays a NULL, so the comparison can tell rows 3 and 4 apart.
    const auto hexRows = [&] {
        const auto r = await(session->query(QStringLiteral("SELECT id, encode(b, 'hex') FROM blobs ORDER BY id")));
        return r && r->rows ? *r->rows : std::vector<SQLQueryResult::Row>{};
    };
    const auto before = hexRows();
    // hexRows gives an empty list when its query fails; without this check two failed reads would
    // count as equal.
    ASSERT_EQ(before.size(), 4u);

    browse(QStringLiteral("blobs"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blobs.out"));
    // Stands in for the file dialog, which would block an offscreen run. It is global to the
    // process and refers to the local `path`, so it must be taken out before the test ends.
    ResultExportMenuTesting::setDestinationChooser([&](QWidget*, ResultExportFormat, const QString&) { return path; });
    ResultExportMenu menu;
    menu.setContents(exportMenuContents(*model, true));
    const auto exportTo = [&](ResultExportFormat format) {
        // The spy is made before the export starts, so an export that ends at once is still seen.
        QSignalSpy finished(&menu, &ResultExportMenu::exportFinished);
        menu.exportAs(format);
        EXPECT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
        EXPECT_EQ(finished.value(0).value(0).toBool(), true) << menu.failure().value_or(QString()).toStdString();
        // A finished export can leave an alert open; it is closed so that it does not stay over
        // the next one.
        if (menu.alert()) menu.alert()->close();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    };
    // Ten times four bytes is 40 bytes: "0x" and 80 digits. The grid holds just a placeholder for
    // such a value, so finding all the digits proves it was read back.
    const QString longHex = QStringLiteral("0x") + QStringLiteral("00FF5C27").repeated(10);
    EXPECT_TRUE(exportTo(ResultExportFormat::csv).contains(QStringLiteral("\n2,") + longHex + u'\n'));
    EXPECT_TRUE(exportTo(ResultExportFormat::json).contains(u'"' + longHex + u'"'));

    const QString inserts = exportTo(ResultExportFormat::sqlInsert);
    // The table is emptied first, so the rows compared below can come only from replaying the
    // file, one statement to a line.
    orveltest::execOrFail(session, QStringLiteral("DELETE FROM blobs"));
    for (const QString& statement : inserts.split(u'\n', Qt::SkipEmptyParts)) orveltest::execOrFail(session, statement);
    EXPECT_EQ(hexRows(), before);

    browse(QStringLiteral("loose_blobs"));
    menu.setContents(exportMenuContents(*model, true));
    QAction* insert = nullptr;
    // Found by its text, as the menu's actions are reached here only as a plain list.
    for (QAction* action : menu.menu()->actions())
        if (action->text() == QStringLiteral("SQL INSERT")) insert = action;
    ASSERT_TRUE(insert);
    // loose_blobs has one binary value and no key, so its row cannot be named in a query that
    // would read the value back.
    EXPECT_FALSE(insert->isEnabled());
    EXPECT_TRUE(insert->toolTip().contains(QStringLiteral("primary key"))) << insert->toolTip().toStdString();
    // Takes the chooser out again, so later exports do not call a function whose `path` no longer
    // exists.
    ResultExportMenuTesting::setDestinationChooser({});
}

}  // namespace results_pane_peers_test
