// The DynamoDB tab's view over a real model: the phases, the item area's order of cases, the grid
// over a dynalite table, the delete question, documents opened from items, statements and items
// announced by saved documents. The model talks to dynalite or to HttpStub (a scripted HTTP
// server) in front of it.

#include "../DynamoTabSupport.h"

#include "database/grid/GridModel.h"
#include "database/ui/grid/DataGridView.h"
#include "dynamo/DynamoItemEvents.h"
#include "dynamo/ui/DynamoDBView.h"
#include "dynamo/ui/DynamoDocumentOpening.h"
#include "dynamo/ui/DynamoInspector.h"
#include "dynamo/ui/DynamoReadBar.h"
#include "dynamo/ui/DynamoStatusBar.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "shell/UIState.h"
#include "widgets/ui/DocumentViewSlots.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTcpServer>
#include <QToolButton>

#include <atomic>

namespace dynamo_view_test {

using namespace dynamotab;
using Page = DynamoTableContent::Page;
using Area = DynamoTableContent::ItemArea;

namespace {

// In milliseconds, and an upper limit rather than a pause: qWaitFor() returns as soon as its
// condition holds.
constexpr int kWait = 60000;

// Shared by the stub scripts below. Status 200 is fixed, so a failure has to come from somewhere
// else, such as a closed port or an error set on the model.
HttpStub::Action json(const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); }

// Serves both the stub's table descriptions and the request that creates a dynalite table. The
// partition key comes first and the result is an array even with a single key.
Json keySchema(bool withSort) {
    Json keys = Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}});
    if (withSort) keys.push_back({{"AttributeName", "sk"}, {"KeyType", "RANGE"}});
    return keys;
}

// Gives an address that refuses connections: it listens on a port the system picks, notes the
// number and closes again. The number has to be read before close(), since a server that is not
// listening reports port 0. If listening fails the result is an empty string, which the caller
// checks for.
QString closedEndpoint() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

// A table keyed pk (S) and sk (N) in dynalite.
bool createStringNumberTable(const QString& endpoint, const QString& name) {
    // Both key attributes are given a type here, because DynamoDB refuses a key schema that names
    // an attribute without a definition.
    const Json body{{"TableName", name.toStdString()},
                    {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                                          {{"AttributeName", "sk"}, {"AttributeType", "N"}}})},
                    {"KeySchema", keySchema(true)},
                    {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
    return orveltest::createActiveTable(engineAt(endpoint), body).ok();
}

// The keys are put in last and replace an attribute of the same name in "more". Numbers are passed
// as text: keyed("a", "2") gives pk as the string a and sk as the number 2.
DynamoItem keyed(const char* pk, const char* sk, DynamoItem more = {}) {
    more.insert_or_assign(QStringLiteral("pk"), V::string(QLatin1String(pk)));
    more.insert_or_assign(QStringLiteral("sk"), V::number(QLatin1String(sk)));
    return more;
}

// Matches the exact text on the button. The result is null when no button has that text or when
// the match is not a QPushButton, and the callers click it without a check, so the text has to be
// right.
QPushButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Columns are looked up by name because only the place of the two keys is checked by these tests.
// An unknown name gives -1.
int columnOf(GridTableView* table, const char* name) { return int(table->gridColumns().indexOf(QLatin1String(name))); }

// What the cell looks like, its text and whether that text is a placeholder, as opposed to the
// stored value.
GridCellLook look(GridTableView* table, int row, const char* column) {
    return table->gridModel()->look(row, columnOf(table, column));
}

// Chooses the grid's context-menu item of that object name over the cell.
bool chooseFromMenu(GridTableView* table, int row, int column, const char* action) {
    // visualRect() gives viewport coordinates and is only of use for a cell that is laid out, so
    // the grid needs room for it. The menu is owned here and goes when the function returns, after
    // the action was triggered.
    const QPoint at = table->visualRect(table->gridModel()->index(row, column)).center();
    std::unique_ptr<QMenu> menu(table->menuForEvent(at));
    // A disabled action is passed over, so false can mean that the entry is absent or that it
    // cannot be chosen just now.
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(action) && a->isEnabled()) {
            a->trigger();
            return true;
        }
    return false;
}

}  // namespace

// Base of the fixtures in this file: it puts simple labels where the editor's widgets would be,
// keeps the UI state that views and sessions share, and offers shown() and session() to the tests.
class DynamoViewTest : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        // The strip and pane of the editor area, as plain stand-ins: the view only places them.
        DocumentViewSlots slots;
        // The strip has to be some widget, and a label with the title will do.
        slots.documentStrip = [](EditorSession&, const QString& title, const QString&) -> QWidget* {
            return new QLabel(title);
        };
        // The label carries the path of the document, so a test can read from the pane which
        // document is in front. An id the session does not know gives an empty label.
        slots.editorPane = [](EditorSession& s, const QUuid& id, std::shared_ptr<EditorViewBridge>,
                              UIState*) -> QWidget* {
            EditorDocument* d = s.document(id);
            return new QLabel(d ? d->identity().path : QString());
        };
        DocumentViewSlots::install(slots);
    }
    void TearDown() override {
        DocumentViewSlots::install({});
        TabFixture::TearDown();
    }
    // The fixed size gives the grid and the inspector room, and waiting for exposure lets later
    // isVisible() checks and mouse clicks mean something. The model is taken by reference and has
    // to outlive the view. EXPECT is used because ASSERT cannot leave a function that returns a
    // value.
    std::unique_ptr<DynamoDBView> shown(DynamoDBTabModel& model) {
        auto view = std::make_unique<DynamoDBView>(model, ui_);
        view->resize(1000, 640);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    // The cast gives null when the UI state holds another kind of session, so the tests assert the
    // result before using it. The model must have a connection.
    EditorSession* session(DynamoDBTabModel& model) {
        return dynamic_cast<EditorSession*>(ui_.editorSession(*model.connection()));
    }

    // Lives in the base class, so it is destroyed after the views and models that the derived
    // fixtures hold.
    UIState ui_;
};

// One model goes through failure and recovery: a closed port first, then dynalite behind the same
// connection.
TEST_F(DynamoViewTest, PhasesShowConnectingTheFailureAndTheWaysOn) {
    // A model nobody has asked to connect yet looks like one connecting.
    DynamoDBTabModel idle(connection(dynaliteEndpoint()));
    // This content is not shown, so it does not start to connect and the model stays idle.
    DynamoTableContent unshown(idle, &ui_);
    EXPECT_EQ(unshown.page(), Page::connecting);
    EXPECT_EQ(unshown.connectingLabel()->text(), QStringLiteral("Connecting\u2026"));

    const QString closed = closedEndpoint();
    ASSERT_FALSE(closed.isEmpty());
    // The pointer is kept because the test later compares it with the connection being edited and
    // gives it another endpoint.
    Connection* c = connection(closed);
    DynamoDBTabModel model(c);
    auto view = shown(model);
    // Shown, the table content connects by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->content()->page() == Page::failed; }, kWait));
    DynamoTableContent* content = view->content();
    EXPECT_EQ(content->failureHeading()->text(), QStringLiteral("Server unreachable"));
    EXPECT_EQ(content->failureMessage()->text(), QStringLiteral("Could not reach 127.0.0.1: connection refused"));

    QTest::mouseClick(content->editConnectionButton(), Qt::LeftButton);
    EXPECT_EQ(ui_.editingConnection(), c);

    // The model is left alone and only its connection changes. That Try Again reaches dynalite
    // shows that the endpoint is read for the new attempt and not remembered from the first.
    setEndpoint(c, dynaliteEndpoint());
    QTest::mouseClick(content->tryAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->page() == Page::ready; }, kWait));
    EXPECT_EQ(model.phase(), DynamoDBTabModel::Phase::ready());
}

// The table content connects each time it comes to the front: here it first shows after a
// document that was in front when the view was made.
TEST_F(DynamoViewTest, TheTableConnectsWhenItComesBackFromADocument) {
    Proxy proxy(std::nullopt);
    // The test chooses no table, so the list of names is the only answer needed.
    proxy.setScript([](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
        if (op == QLatin1String("ListTables")) return json({{"TableNames", {"T"}}});
        return std::nullopt;
    });
    DynamoDBTabModel model(connection(proxy.endpoint()));
    EditorSession* s = session(model);
    ASSERT_TRUE(s);
    // A document about table "T" under this connection's id. Opening it makes it the active one,
    // and that has to happen before the view is made.
    DynamoValueDocumentBackend shownBefore;
    shownBefore.connectionID = model.connection()->id();
    shownBefore.origin = QStringLiteral("Orders DB \u00b7 T");
    shownBefore.path = QStringLiteral("T/earlier.json");
    shownBefore.original = V::map({});
    DynamoDocumentOpening::open(*s, shownBefore);
    ASSERT_TRUE(s->activeDocumentID());

    auto view = shown(model);
    EXPECT_TRUE(view->editorPane());
    EXPECT_FALSE(view->content());
    // Gives a queued connect the chance to run, so the two checks below would notice one.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.phase(), DynamoDBTabModel::Phase::idle());
    EXPECT_EQ(proxy.count(QStringLiteral("ListTables")), 0);

    // No active document means that the table is in front. The content did not exist until now and
    // is made by this change.
    s->setActiveDocumentID(std::nullopt);
    ASSERT_TRUE(view->content());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->content()->page() == Page::ready; }, kWait));
    // Exactly one list request: coming to the front connected once.
    EXPECT_EQ(proxy.count(QStringLiteral("ListTables")), 1);
}

// Table "T" keyed pk (S) alone; its Scan answers nothing, and can be held back.
class DynamoViewStubTest : public DynamoViewTest {
protected:
    void SetUp() override {
        DynamoViewTest::SetUp();
        proxy_.setScript([](const QString& op, const Json& body) -> std::optional<HttpStub::Action> {
            if (op == QLatin1String("ListTables")) return json({{"TableNames", {"Orders", "T"}}});
            // The description repeats the name that was asked for, so "Orders" and "T" share this
            // answer, keyed pk alone.
            if (op == QLatin1String("DescribeTable"))
                return json({{"Table", {{"TableName", body["TableName"]}, {"KeySchema", keySchema(false)}}}});
            if (op == QLatin1String("Scan") || op == QLatin1String("Query")) return json({{"Items", Json::array()}});
            if (op == QLatin1String("ExecuteStatement")) {
                const std::string statement = body.value("Statement", std::string());
                // rfind() with position 0 tests for a prefix, in exact case. Whatever does not
                // start with SELECT counts as a write and is answered without items.
                if (statement.rfind("SELECT", 0) != 0) return json(Json::object());
                Json items = Json::array();
                for (const char* pk : {"a", "b", "c"}) items.push_back({{"pk", {{"S", pk}}}});
                return json({{"Items", items}});
            }
            return std::nullopt;
        });
        // The model is connected before the view is made, so the view comes up on the ready page
        // and the check below need not wait.
        model_ = ready(proxy_.endpoint());
        view_ = shown(*model_);
        ASSERT_EQ(view_->content()->page(), Page::ready);
    }
    void TearDown() override {
        proxy_.release();
        view_.reset();
        model_.reset();
        DynamoViewTest::TearDown();
    }
    // Counts the statements that begin with the given text. It looks at what arrived at the stub,
    // so a statement stopped by the question does not appear.
    int statementsSent(const char* start) {
        int n = 0;
        for (const Json& b : proxy_.bodies(QStringLiteral("ExecuteStatement")))
            if (b.value("Statement", std::string()).rfind(start, 0) == 0) ++n;
        return n;
    }

    Proxy proxy_{std::nullopt};
    std::unique_ptr<DynamoDBTabModel> model_;
    std::unique_ptr<DynamoDBView> view_;
};

TEST_F(DynamoViewStubTest, TheItemAreaShowsTheFirstCaseThatApplies) {
    DynamoTableContent* content = view_->content();
    // Gives "(none)" when another area is showing, so a text left in the hidden placeholder label
    // cannot pass for the one on screen.
    const auto placeholder = [&] {
        return content->itemArea() == Area::placeholder ? content->placeholder()->text() : QStringLiteral("(none)");
    };
    EXPECT_EQ(placeholder(), QStringLiteral("Select a table"));

    // The query error goes before the load error, which goes before everything else.
    model_->setLoadError(QStringLiteral("load failed"));
    // Both errors are present at once and are then taken away one by one, so each step uncovers
    // the next case: "query failed", "load failed", then the placeholder.
    model_->setQueryError(QStringLiteral("query failed"));
    EXPECT_EQ(content->itemArea(), Area::error);
    EXPECT_EQ(content->errorText()->text(), QStringLiteral("query failed"));
    model_->setQueryError(std::nullopt);
    EXPECT_EQ(content->errorText()->text(), QStringLiteral("load failed"));
    model_->setLoadError(std::nullopt);
    EXPECT_EQ(placeholder(), QStringLiteral("Select a table"));

    // While the first page is on its way the grid shows, empty.
    proxy_.holdBack([](const QString& op, const Json&) { return op == QLatin1String("Scan"); });
    QFuture<void> selecting = model_->selectTable(QStringLiteral("T"));
    // The checks below are about the waiting state, so they mean something only if a Scan is
    // really being held.
    ASSERT_TRUE(proxy_.holding());
    EXPECT_EQ(content->itemArea(), Area::grid);
    EXPECT_EQ(content->grid()->table()->gridModel()->rowCount(), 0);
    proxy_.release();
    ASSERT_TRUE(finished(selecting));

    struct Case {
        DynamoDBTabModel::ReadMode mode;
        const char* partition;
        const char* shows;
    };
    // A blank value, even a space with a tab, counts as no key in Query mode and brings up the
    // prompt, which takes the name pk from the table. With the value a, or in another mode, the
    // same empty table reads "Nothing read yet".
    const Case cases[] = {
        {DynamoDBTabModel::ReadMode::query, "", "Enter a pk value and press Query"},
        {DynamoDBTabModel::ReadMode::query, " \t", "Enter a pk value and press Query"},
        {DynamoDBTabModel::ReadMode::query, "a", "Nothing read yet"},
        {DynamoDBTabModel::ReadMode::scan, "", "Nothing read yet"},
        {DynamoDBTabModel::ReadMode::partiQL, "", "Nothing read yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        model_->setMode(c.mode);
        model_->setPartitionValue(QLatin1String(c.partition));
        EXPECT_EQ(placeholder(), QLatin1String(c.shows));
    }
}

TEST_F(DynamoViewStubTest, StatementsShowTheirRowsAndAWriteIsAskedAboutFirst) {
    ASSERT_TRUE(finished(model_->selectTable(QStringLiteral("Orders"))));
    DynamoTableContent* content = view_->content();
    DynamoReadBar* bar = content->readBar();
    QTest::mouseClick(bar->modeButton(DynamoDBTabModel::ReadMode::partiQL), Qt::LeftButton);
    ASSERT_EQ(model_->mode(), DynamoDBTabModel::ReadMode::partiQL);
    EXPECT_TRUE(bar->statementControls()->isVisible());
    EXPECT_EQ(bar->statementField()->placeholderText(), QStringLiteral("e.g. SELECT * FROM \"Orders\" WHERE \u2026"));

    // Typed into the text view and run with the mouse, so the path from the field through the
    // model to the stub is covered.
    QTest::keyClicks(bar->statementField()->textView(), QStringLiteral("SELECT * FROM Orders"));
    QTest::mouseClick(bar->runButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->showingStatement() && !model_->isQuerying(); }, kWait));
    EXPECT_EQ(content->itemArea(), Area::grid);
    // The stub answers a SELECT with the three keys a, b and c.
    EXPECT_EQ(content->grid()->table()->gridModel()->rowCount(), 3);
    EXPECT_EQ(content->statusBar()->countLabel()->text(), QStringLiteral("3 items from the statement"));

    // Back to the table: read again, in Query mode for a keyed table.
    const int scans = proxy_.count(QStringLiteral("Scan"));
    ASSERT_TRUE(bar->backButton()->isVisible());
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    // The table's own Scan has no items, so this waits for the request and for the end of loading
    // instead of for rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy_.count(QStringLiteral("Scan")) == scans + 1; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->isLoading(); }, kWait));
    EXPECT_FALSE(model_->showingStatement());
    EXPECT_EQ(model_->mode(), DynamoDBTabModel::ReadMode::query);

    // A writing statement asks first: Cancel sends nothing, "Run UPDATE" sends it once.
    model_->setMode(DynamoDBTabModel::ReadMode::partiQL);
    const QString update = QStringLiteral("UPDATE Orders SET a = 1");
    // The same statement goes through both answers, Cancel first, so the total after the loop
    // tells them apart.
    for (const char* answer : {"Cancel", "Run UPDATE"}) {
        SCOPED_TRACE(answer);
        // keyClicks() adds to what is there, so the text of the round before has to go first.
        bar->statementField()->setText(QString());
        QTest::keyClicks(bar->statementField()->textView(), update);
        QTest::keyClick(bar->statementField()->textView(), Qt::Key_Return);
        // The question is not assumed to be open as soon as the key is handled, so the test waits
        // for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return content->writeQuestion() != nullptr; }, kWait));
        QMessageBox* box = content->writeQuestion();
        EXPECT_EQ(box->text(), QStringLiteral("Run this UPDATE?"));
        // The question names the table taken from the statement and repeats the statement in full,
        // so the user sees what would run.
        EXPECT_EQ(box->informativeText(),
                  QStringLiteral("This statement changes data in Orders and cannot be undone.\n\n") + update);
        button(box, QLatin1String(answer))->click();
        // The waiting write is settled as soon as the question is answered, whichever button it
        // was.
        EXPECT_FALSE(model_->pendingWrite());
        // The box has to be gone before the next round, which would otherwise find the old one and
        // take it for its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !content->writeQuestion() && !model_->isQuerying(); }, kWait));
    }
    // None from Cancel and one from "Run UPDATE". If Cancel had sent the statement too, this would
    // be 2.
    EXPECT_EQ(statementsSent("UPDATE"), 1);
}

// Table "T" keyed pk (S) and sk (N) with two rows; notifications of saved documents.
class DynamoViewAnnouncementTest : public DynamoViewTest {
protected:
    void SetUp() override {
        DynamoViewTest::SetUp();
        proxy_.setScript([](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
            if (op == QLatin1String("ListTables")) return json({{"TableNames", {"T"}}});
            if (op == QLatin1String("DescribeTable"))
                return json({{"Table", {{"TableName", "T"}, {"KeySchema", keySchema(true)}}}});
            // The two rows share pk a and differ only in sk, so an announcement matched by the
            // partition key alone would hit the wrong row.
            if (op == QLatin1String("Scan"))
                return json({{"Items", Json::array({{{"pk", {{"S", "a"}}}, {"sk", {{"N", "1"}}}},
                                                    {{"pk", {{"S", "a"}}}, {"sk", {{"N", "2"}}}}})}});
            return std::nullopt;
        });
        // Connect, show, then select: the announcements are tested with the rows already in the
        // model and a view listening.
        model_ = ready(proxy_.endpoint());
        view_ = shown(*model_);
        ASSERT_TRUE(finished(model_->selectTable(QStringLiteral("T"))));
        ASSERT_EQ(model_->items().size(), 2u);
    }

    // Members are destroyed in reverse order, so the view goes first, then the model, then the
    // stub that answers it.
    Proxy proxy_{std::nullopt};
    std::unique_ptr<DynamoDBTabModel> model_;
    std::unique_ptr<DynamoDBView> view_;
};

TEST_F(DynamoViewAnnouncementTest, OnlyItemsAnnouncedForThisConnectionReachTheRows) {
    const QUuid mine = model_->connection()->id();
    // Has the key of the second row, a and 2, plus an attribute that neither row has. The item
    // after it, b and 9, matches no row.
    const DynamoItem changed = keyed("a", "2", {{"note", V::string(QStringLiteral("saved"))}});
    const DynamoItem made = keyed("b", "9");
    // A copy of the rows, so that the comparison in the loop is with their state before the
    // announcements.
    const std::vector<DynamoItem> before = model_->items();

    // Another connection's announcement and one that names no connection change nothing.
    for (const std::optional<QUuid>& other : {std::optional<QUuid>(QUuid::createUuid()), std::optional<QUuid>()}) {
        // The table name and the keys fit the rows on show, so the connection id is the only thing
        // that can keep these two posts out.
        DynamoItemEvents::shared().post(other, QStringLiteral("T"), changed, false);
        DynamoItemEvents::shared().post(other, QStringLiteral("T"), made, true);
        EXPECT_EQ(model_->items(), before);
    }

    // The checks follow without waiting, so the rows have to be changed by the time post()
    // returns.
    DynamoItemEvents::shared().post(mine, QStringLiteral("T"), changed, false);
    ASSERT_EQ(model_->items().size(), 2u);
    // The announced item takes the place of the row with its key; the number of rows stays the
    // same.
    EXPECT_EQ(model_->items()[1], changed);
    GridTableView* table = view_->content()->grid()->table();
    // No row had "note" before, so the grid has to gain a column for it. Without one, columnOf()
    // would give -1.
    EXPECT_EQ(table->cellValue(1, columnOf(table, "note")), QStringLiteral("saved"));

    // Posted with true, a new item goes to the end of the rows and straight into the inspector,
    // which opens for it.
    DynamoItemEvents::shared().post(mine, QStringLiteral("T"), made, true);
    ASSERT_EQ(model_->items().size(), 3u);
    EXPECT_EQ(model_->items()[2], made);
    EXPECT_EQ(model_->inspecting(), made);
    EXPECT_TRUE(view_->content()->inspectorColumn()->isVisible());
}

// A dynalite table keyed pk (S) and sk (N).
class DynamoViewTableTest : public DynamoViewTest {
protected:
    void SetUp() override {
        DynamoViewTest::SetUp();
        // The tests write to the table, so each gets a name of its own and starts from the same
        // two items.
        table_ = uniqueName("view");
        ASSERT_TRUE(createStringNumberTable(dynaliteEndpoint(), table_));
        const DynamoItem nested{{QStringLiteral("x"), V::number(QStringLiteral("1"))}};
        // The first item holds one attribute of each kind the grid treats differently: plain
        // values b and n, a null in "gone" and a map in m. The second has only n besides its keys,
        // which makes b missing there.
        ASSERT_TRUE(put(dynaliteEndpoint(), table_,
                        keyed("a", "1",
                              {{"b", V::string(QStringLiteral("here"))},
                               {"n", V::number(QStringLiteral("7"))},
                               {"gone", V::null()},
                               {"m", V::map(nested)}})));
        ASSERT_TRUE(put(dynaliteEndpoint(), table_, keyed("a", "2", {{"n", V::number(QStringLiteral("8"))}})));
        // The items are stored before the model reads, so the first page holds both.
        model_ = ready(dynaliteEndpoint());
        view_ = shown(*model_);
        ASSERT_TRUE(finished(model_->selectTable(table_)));
        ASSERT_EQ(model_->items().size(), 2u);
        // Room for the rows and columns, as the menu and mouse helpers aim at the middle of a
        // cell.
        table()->resize(900, 400);
    }
    // Asked for anew each time, because the view drops its content while a document is in front
    // and makes another afterwards.
    GridTableView* table() const { return view_->content()->grid()->table(); }
    std::optional<DynamoItem> stored(const char* pk, const char* sk) {
        // Reads from the server itself and not through the model, so a test can tell a stored
        // change from one that is only on screen. An absent item and a failed read both give
        // nullopt, but the failed read also fails the test.
        const DynamoOutcome<std::optional<DynamoItem>> read = orveltest::resultOf(
            engineAt(dynaliteEndpoint())
                .getItem(table_, {{"pk", V::string(QLatin1String(pk))}, {"sk", V::number(QLatin1String(sk))}}));
        EXPECT_TRUE(read.ok());
        return read.ok() ? *read.value : std::nullopt;
    }

    QString table_;
    std::unique_ptr<DynamoDBTabModel> model_;
    std::unique_ptr<DynamoDBView> view_;
};

TEST_F(DynamoViewTableTest, TheGridShowsKeysFirstMissingAndNullAndEditsCells) {
    GridTableView* grid = table();
    ASSERT_GE(grid->gridColumns().size(), 2);
    // Of the column order, only the partition key and then the sort key are fixed at the front.
    EXPECT_EQ(grid->gridColumns().mid(0, 2), (QStringList{"pk", "sk"}));
    EXPECT_TRUE(grid->gridModel()->isPrimaryKeyColumn(0));
    EXPECT_TRUE(grid->gridModel()->isPrimaryKeyColumn(1));
    EXPECT_FALSE(grid->gridModel()->isPrimaryKeyColumn(columnOf(grid, "b")));

    // The second item has no b. The flag matters as much as the text: it sets this cell apart from
    // one that holds the string MISSING.
    const GridCellLook missing = look(grid, 1, "b");
    EXPECT_EQ(missing.text, QStringLiteral("MISSING"));
    EXPECT_TRUE(missing.placeholder);
    EXPECT_EQ(GridTableView::popoverText(std::nullopt, grid->absentText()),
              QStringLiteral("MISSING: this item does not have the attribute."));
    // Here the attribute is present and holds null, which gets another word than an absent one.
    const GridCellLook null = look(grid, 0, "gone");
    EXPECT_EQ(null.text, QStringLiteral("NULL"));
    EXPECT_TRUE(null.placeholder);
    EXPECT_EQ(look(grid, 0, "b").text, QStringLiteral("here"));
    EXPECT_FALSE(look(grid, 0, "b").placeholder);

    // Keys and nested values are not edited in place; plain values are.
    EXPECT_FALSE(grid->canEditCell(0, columnOf(grid, "pk")));
    EXPECT_FALSE(grid->canEditCell(0, columnOf(grid, "m")));
    EXPECT_TRUE(grid->canEditCell(0, columnOf(grid, "n")));
    // The second item lacks b, and still the cell can be edited: a missing attribute can be given
    // a value in place.
    EXPECT_TRUE(grid->canEditCell(1, columnOf(grid, "b")));

    // An edit in place goes to the table and comes back read again.
    grid->gridModel()->setData(grid->gridModel()->index(0, columnOf(grid, "n")), QStringLiteral("42"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return look(grid, 0, "n").text == QLatin1String("42"); }, kWait));
    // The typed text 42 is stored as a number, the type the attribute had, and not as a string.
    EXPECT_EQ(stored("a", "1")->at(QStringLiteral("n")), V::number(QStringLiteral("42")));

    // Done on the other row, so the result cannot be mixed up with the edit above.
    ASSERT_TRUE(chooseFromMenu(grid, 1, columnOf(grid, "n"), "setMenuCellNull"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return look(grid, 1, "n").text == QLatin1String("NULL"); }, kWait));
    EXPECT_EQ(stored("a", "2")->at(QStringLiteral("n")), V::null());

    // Before the table is described nothing is editable, no column is a key, the read bar is gone.
    const std::optional<DynamoTableInfo> info = model_->tableInfo();
    model_->setTableInfo(std::nullopt);
    EXPECT_FALSE(grid->canEditCell(0, columnOf(grid, "n")));
    EXPECT_FALSE(grid->gridModel()->isPrimaryKeyColumn(0));
    EXPECT_FALSE(view_->content()->readBarRow()->isVisible());
    model_->setTableInfo(info);
    EXPECT_TRUE(view_->content()->readBarRow()->isVisible());
}

TEST_F(DynamoViewTableTest, ARowClickInspectsItAndSeveralRowsSayWhyNot) {
    GridTableView* grid = table();
    DynamoTableContent* content = view_->content();
    EXPECT_FALSE(content->inspectorColumn()->isVisible());
    // Sent to the viewport, which receives an item view's mouse events and whose coordinates
    // visualRect() uses.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->gridModel()->index(1, columnOf(grid, "n"))).center());
    // Grid row 1 stands for the model's item 1, as long as the grid shows the rows in the order
    // they were read.
    EXPECT_EQ(model_->inspecting(), model_->items()[1]);
    EXPECT_TRUE(content->inspectorColumn()->isVisible());
    EXPECT_EQ(content->inspector()->shownNames().mid(0, 2), (QStringList{"pk", "sk"}));
    EXPECT_GE(content->inspectorColumn()->width(), 240);

    // Rows 0 to 1, so two rows: the smallest selection that makes the inspector give way to the
    // notice.
    grid->selectRowRange(0, 1, false);
    EXPECT_TRUE(model_->manyRowsSelected());
    EXPECT_TRUE(content->manyRowsPane()->isVisible());
    QStringList texts;
    for (QLabel* l : content->manyRowsPane()->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("More than one row is selected")));
    // A single cell is enough to leave the many-rows state, and the inspector is back in the same
    // column.
    grid->selectCell(0, 0);
    EXPECT_FALSE(model_->manyRowsSelected());
    EXPECT_TRUE(content->inspector()->isVisible());

    // The pane is not on show now, but click() works on a hidden button too. Closing ends the
    // inspection itself, not just the notice.
    content->manyRowsPane()->findChild<QToolButton*>(QStringLiteral("manyRowsClose"))->click();
    EXPECT_FALSE(model_->inspecting());
    EXPECT_FALSE(content->inspectorColumn()->isVisible());
}

TEST_F(DynamoViewTableTest, DeleteAsksWithTheKeyAndOnlyDeleteItemDeletes) {
    GridTableView* grid = table();
    // Escape and Cancel keep the item.
    for (const char* answer : {"escape", "Cancel"}) {
        SCOPED_TRACE(answer);
        // Row 1 is the item a and 2. The menu entry asks and deletes nothing yet.
        ASSERT_TRUE(chooseFromMenu(grid, 1, 0, "deleteRow"));
        // QPointer turns null when the box is destroyed, which the wait further down and the check
        // behind the opened document both rely on.
        QPointer<QMessageBox> box = view_->deleteQuestion();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Delete this item?"));
        // Both parts of the key are named, since pk a alone would fit either row.
        EXPECT_EQ(box->informativeText(), QStringLiteral("pk a, sk 2 will be removed from ") + table_ +
                                              QStringLiteral(". This can't be undone."));
        if (QLatin1String(answer) == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            button(box, QStringLiteral("Cancel"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }, kWait));
        EXPECT_EQ(model_->items().size(), 2u);
    }
    // Asks the table itself: the row still being on screen would not prove that the item is still
    // stored.
    EXPECT_TRUE(stored("a", "2"));

    // The question belongs to the whole view: it stays answerable while a document is in front.
    ASSERT_TRUE(chooseFromMenu(grid, 1, 0, "deleteRow"));
    QPointer<QMessageBox> box = view_->deleteQuestion();
    ASSERT_TRUE(box);
    // Opening a document takes the content away, grid and all, so a question owned by the content
    // would go with it.
    view_->openItemDocument(model_->items()[0]);
    ASSERT_TRUE(view_->editorPane());
    ASSERT_TRUE(box);
    button(box, QStringLiteral("Delete Item"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->items().size() == 1; }, kWait));
    // Two rows share pk a, so the sort key 1 is what shows that the right one is left.
    EXPECT_EQ(model_->items()[0].at(QStringLiteral("sk")), V::number(QStringLiteral("1")));
    EXPECT_FALSE(stored("a", "2"));
}

TEST_F(DynamoViewTableTest, ItemsAndValuesOpenAsDocumentsInTheStrip) {
    EditorSession* s = session(*model_);
    ASSERT_TRUE(s);
    // "New Item…" opens the new item's document in front of the table.
    ASSERT_TRUE(chooseFromMenu(table(), 0, 0, "newRow"));
    ASSERT_EQ(s->documents().size(), 1);
    EditorDocument* made = s->documents().first().get();
    EXPECT_EQ(made->identity().path, table_ + QStringLiteral("/new item.json"));
    EXPECT_EQ(s->activeDocumentID(), made->id());
    ASSERT_TRUE(view_->editorPane());
    EXPECT_FALSE(view_->content());
    // The pane is the label from SetUp(), whose text is the path of the document in front.
    EXPECT_EQ(qobject_cast<QLabel*>(view_->editorPane())->text(), table_ + QStringLiteral("/new item.json"));

    // Closed, the table is back and connects again, which the model ignores while connected.
    s->close(s->documents().first());
    // With its one document closed the session has none in front, so the content is made again.
    ASSERT_TRUE(view_->content());
    EXPECT_FALSE(view_->editorPane());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->content()->isVisible(); }, kWait));
    // Lets a queued connect run before the phase is looked at, so a restart would be noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(model_->phase(), DynamoDBTabModel::Phase::ready());
    EXPECT_EQ(view_->content()->page(), Page::ready);

    // "Open Value in New Tab" on the map cell, then the inspector's whole item.
    GridTableView* grid = table();
    ASSERT_TRUE(chooseFromMenu(grid, 0, columnOf(grid, "m"), "openValueInTab"));
    // Still one: the new item's document was closed before.
    ASSERT_EQ(s->documents().size(), 1);
    const QUuid value = s->documents().first()->id();
    EXPECT_TRUE(s->documents().first()->identity().path.contains(QLatin1String("m")));
    // The inspector is part of the content, so the table has to be in front again before its
    // button can be used.
    s->setActiveDocumentID(std::nullopt);
    ASSERT_TRUE(view_->content());
    // Set on the model directly, in place of a click on the row.
    model_->setInspecting(model_->items()[0]);
    view_->content()->inspector()->wholeItemButton()->click();
    ASSERT_EQ(s->documents().size(), 2);
    const QUuid whole = s->documents().last()->id();
    EXPECT_EQ(s->activeDocumentID(), whole);

    // The same item again brings its open document to the front.
    s->setActiveDocumentID(std::nullopt);
    // The grid is asked for again, since the one used above went away when the document came to
    // the front.
    ASSERT_TRUE(chooseFromMenu(table(), 0, columnOf(table(), "m"), "openValueInTab"));
    EXPECT_EQ(s->documents().size(), 2);
    // The id is that of the first document for this cell, so nothing was opened twice.
    EXPECT_EQ(s->activeDocumentID(), value);

    // An inspected item that no row equals any more opens nothing.
    s->setActiveDocumentID(std::nullopt);
    DynamoItem stale = model_->items()[0];
    // Row 0 holds n as 7. Written 7.0 it is the same number but another text, and the test expects
    // that to be enough for no row to equal the item.
    stale.insert_or_assign(QStringLiteral("n"), V::number(QStringLiteral("7.0")));
    model_->setInspecting(stale);
    view_->content()->inspector()->wholeItemButton()->click();
    view_->content()->inspector()->openButton(QStringLiteral("m"))->click();
    // Both buttons were tried, the whole item and the value m, and neither adds a document or
    // brings an open one to the front.
    EXPECT_EQ(s->documents().size(), 2);
    EXPECT_FALSE(s->activeDocumentID());
}

}  // namespace dynamo_view_test
