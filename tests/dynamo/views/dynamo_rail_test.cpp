// The DynamoDB tab's rail over a real model connected to dynalite (through a recording proxy
// where requests are counted or held): the title and the filtered rows, the search field bound
// to the filter, picking and re-listing tables, the selected table's keys and indexes, and names
// from the server that would break a row.

#include "../DynamoTabSupport.h"
#include "../PrivateDynalite.h"

#include "dynamo/ui/DynamoDBRailView.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/StatusIndicator.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace dynamo_rail_test {

using namespace dynamotab;
using RowKind = DynamoDBRailView::RowKind;

namespace {

using orveltest::PrivateDynalite;

Json attribute(const char* name, const char* type) { return {{"AttributeName", name}, {"AttributeType", type}}; }
Json keyPart(const char* name, const char* role) { return {{"AttributeName", name}, {"KeyType", role}}; }
const Json kThroughput{{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}};

bool create(const QString& endpoint, Json body) {
    body["ProvisionedThroughput"] = kThroughput;
    const DynamoDBResult made = orveltest::createActiveTable(engineAt(endpoint), body);
    if (!made.ok()) ADD_FAILURE() << made.error.message.toStdString();
    return made.ok();
}

// A table keyed by id (S) alone.
bool createPlain(const QString& endpoint, const QString& name) {
    return create(endpoint, {{"TableName", name.toStdString()},
                             {"AttributeDefinitions", Json::array({attribute("id", "S")})},
                             {"KeySchema", Json::array({keyPart("id", "HASH")})}});
}

// Keyed by id (S) and ts (N), with the global index byStatus and the local index byDate.
bool createIndexed(const QString& endpoint, const QString& name) {
    const Json all{{"ProjectionType", "ALL"}};
    return create(endpoint,
                  {{"TableName", name.toStdString()},
                   {"AttributeDefinitions", Json::array({attribute("id", "S"), attribute("ts", "N"),
                                                         attribute("status", "S"), attribute("day", "S")})},
                   {"KeySchema", Json::array({keyPart("id", "HASH"), keyPart("ts", "RANGE")})},
                   {"GlobalSecondaryIndexes", Json::array({{{"IndexName", "byStatus"},
                                                            {"KeySchema", Json::array({keyPart("status", "HASH")})},
                                                            {"Projection", all},
                                                            {"ProvisionedThroughput", kThroughput}}})},
                   {"LocalSecondaryIndexes",
                    Json::array({{{"IndexName", "byDate"},
                                  {"KeySchema", Json::array({keyPart("id", "HASH"), keyPart("day", "RANGE")})},
                                  {"Projection", all}}})}});
}

// The rows under the tables' header: table names, "[Keys]" and "[Indexes]" for the section
// headers, then badge, name and type of the key and index rows.
QStringList rowsOf(const DynamoDBRailView& rail) {
    QStringList out;
    const QAbstractItemModel* rows = rail.listView()->model();
    for (int row = 1; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        const QString name = index.data().toString();
        switch (RowKind(index.data(DynamoDBRailView::kindRole).toInt())) {
        case RowKind::table:
            out.append(name);
            break;
        case RowKind::sectionHeader:
            out.append(u'[' + name + u']');
            break;
        default: {
            QString text = index.data(DynamoDBRailView::badgeRole).toString() + u' ' + name;
            const QString detail = index.data(DynamoDBRailView::detailRole).toString();
            if (!detail.isEmpty()) text += u' ' + detail;
            out.append(text);
        }
        }
    }
    return out;
}

QModelIndex tableRow(const DynamoDBRailView& rail, const QString& name) {
    const QAbstractItemModel* rows = rail.listView()->model();
    for (int row = 1; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        if (RowKind(index.data(DynamoDBRailView::kindRole).toInt()) == RowKind::table &&
            index.data().toString() == name)
            return index;
    }
    return {};
}

QStringList selectedNames(const DynamoDBRailView& rail) {
    QStringList out;
    for (const QModelIndex& index : rail.listView()->selectionModel()->selectedIndexes())
        out.append(index.data().toString());
    return out;
}

void click(DynamoDBRailView& rail, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    QTest::mouseClick(rail.listView()->viewport(), Qt::LeftButton, {}, rail.listView()->visualRect(index).center());
}

// The rail shown in a window of a sidebar's width, so that it can be clicked.
struct ShownRail {
    explicit ShownRail(DynamoDBTabModel* model) : rail(new DynamoDBRailView(model, &window)) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(rail);
        window.resize(260, 600);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    DynamoDBRailView* rail;
};

const QStringList kFour{"orders", "Outbox", "Reorders", "ledger"};

}  // namespace

// "orders", "Outbox", "Reorders" and "ledger" on a dynalite of their own, and one with no tables.
class DynamoRailTest : public TabFixture {
protected:
    static void SetUpTestSuite() {
        TabFixture::SetUpTestSuite();
        four_ = new PrivateDynalite;
        empty_ = new PrivateDynalite;
        for (const QString& name : kFour) ASSERT_TRUE(createPlain(four_->endpoint(), name));
        ASSERT_TRUE(put(four_->endpoint(), QStringLiteral("orders"), {{QStringLiteral("id"), V::string("o-1")}}));
    }
    static void TearDownTestSuite() {
        delete four_;
        delete empty_;
        four_ = empty_ = nullptr;
    }
    static inline PrivateDynalite* four_ = nullptr;
    static inline PrivateDynalite* empty_ = nullptr;
};

TEST_F(DynamoRailTest, TheTitleCountsTheTablesAndTheRowsFollowTheTrimmedFilter) {
    ASSERT_FALSE(four_->endpoint().isEmpty());
    ASSERT_FALSE(empty_->endpoint().isEmpty());
    auto none = ready(empty_->endpoint());
    auto four = ready(four_->endpoint());
    ASSERT_EQ(four->tables(), (QStringList{"Outbox", "Reorders", "ledger", "orders"}));
    struct Case {
        DynamoDBTabModel* model;
        const char* filter;
        QStringList rows;
        const char* title;
    };
    const Case cases[] = {
        {none.get(), "", {}, "Tables (0)"},
        {four.get(), "", {"Outbox", "Reorders", "ledger", "orders"}, "Tables (4)"},
        {four.get(), "ORD", {"Reorders", "orders"}, "Tables (2 of 4)"},
        // Only blanks: every table, yet the title reads as filtered.
        {four.get(), "  ", {"Outbox", "Reorders", "ledger", "orders"}, "Tables (4 of 4)"},
        {four.get(), "\t out \t", {"Outbox"}, "Tables (1 of 4)"},
        {four.get(), "zzz", {}, "Tables (0 of 4)"},
        {none.get(), "ord", {}, "Tables (0 of 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        c.model->setTableFilter(QString::fromUtf8(c.filter));
        DynamoDBRailView rail(c.model);
        EXPECT_EQ(rowsOf(rail), c.rows);
        EXPECT_EQ(rail.titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(rail.searchField()->text(), QString::fromUtf8(c.filter));
        EXPECT_EQ(rail.searchField()->prompt(), QStringLiteral("Find tables"));
        EXPECT_EQ(rail.searchField()->width(), 220);
    }
    // Case folds by Unicode's rules: the upper-case umlaut finds the lower-case one.
    EXPECT_EQ(DynamoDBRailView::visibleTables({"\u00e4rger", "other"}, "\u00c4R"), QStringList{"\u00e4rger"});
}

TEST_F(DynamoRailTest, TheSearchFieldAndTheFilterFollowEachOther) {
    auto model = ready(four_->endpoint());
    ShownRail shown(model.get());
    DynamoDBRailView& rail = *shown.rail;
    QTest::keyClicks(rail.searchField()->lineEdit(), "ORD");
    EXPECT_EQ(model->tableFilter(), QStringLiteral("ORD"));
    EXPECT_EQ(rowsOf(rail), (QStringList{"Reorders", "orders"}));
    EXPECT_EQ(rail.titleLabel()->text(), QStringLiteral("Tables (2 of 4)"));
    model->setTableFilter(QStringLiteral("led"));
    EXPECT_EQ(rail.searchField()->text(), QStringLiteral("led"));
    EXPECT_EQ(rowsOf(rail), QStringList{"ledger"});
    rail.searchField()->clearButton()->click();
    EXPECT_EQ(model->tableFilter(), QString());
    EXPECT_EQ(rail.titleLabel()->text(), QStringLiteral("Tables (4)"));
    // Every row is a sidebar row's height.
    EXPECT_EQ(rail.listView()->visualRect(tableRow(rail, QStringLiteral("orders"))).height(), 24);
}

TEST_F(DynamoRailTest, ClickingATableSelectsAndScansItOnceAndRefreshListsTheTablesAlone) {
    Proxy proxy(four_->endpoint());
    auto model = ready(proxy.endpoint());
    ShownRail shown(model.get());
    DynamoDBRailView& rail = *shown.rail;
    EXPECT_TRUE(selectedNames(rail).isEmpty());

    click(rail, tableRow(rail, QStringLiteral("orders")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->items().empty() && !model->isLoading(); }, 60000));
    EXPECT_EQ(model->selectedTable(), QStringLiteral("orders"));
    EXPECT_EQ(selectedNames(rail), QStringList{"orders"});
    EXPECT_EQ(proxy.count(QStringLiteral("DescribeTable")), 1);
    EXPECT_EQ(proxy.count(QStringLiteral("Scan")), 1);

    // The table on show again: nothing is sent.
    click(rail, tableRow(rail, QStringLiteral("orders")));
    QCoreApplication::processEvents();
    QTest::qWait(0);
    EXPECT_EQ(proxy.count(QStringLiteral("DescribeTable")), 1);
    EXPECT_EQ(proxy.count(QStringLiteral("Scan")), 1);

    // Refresh: one listing, the spinner in the button's place meanwhile, and no read.
    EXPECT_FALSE(rail.refreshButton()->isHidden());
    EXPECT_TRUE(rail.busyIndicator()->isHidden());
    EXPECT_EQ(rail.refreshButton()->toolTip(),
              QStringLiteral("List the tables again. Does not re-read the selected table."));
    const int listings = proxy.count(QStringLiteral("ListTables"));
    proxy.holdBack([](const QString& op, const Json&) { return op == QLatin1String("ListTables"); });
    rail.refreshButton()->click();
    ASSERT_TRUE(proxy.holding());
    EXPECT_TRUE(model->isRefreshingTables());
    EXPECT_TRUE(rail.refreshButton()->isHidden());
    EXPECT_TRUE(rail.busyIndicator()->isVisible());
    proxy.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isRefreshingTables(); }, 60000));
    EXPECT_FALSE(rail.refreshButton()->isHidden());
    EXPECT_TRUE(rail.busyIndicator()->isHidden());
    EXPECT_EQ(proxy.count(QStringLiteral("ListTables")), listings + 1);
    EXPECT_EQ(proxy.count(QStringLiteral("Scan")), 1);
    EXPECT_EQ(proxy.count(QStringLiteral("DescribeTable")), 1);
    EXPECT_EQ(selectedNames(rail), QStringList{"orders"});

    // The model picks another table: the selection moves there and the rail asks for nothing.
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("ledger"))));
    EXPECT_EQ(selectedNames(rail), QStringList{"ledger"});
    QTest::qWait(0);
    EXPECT_EQ(proxy.count(QStringLiteral("DescribeTable")), 2);
    EXPECT_EQ(proxy.count(QStringLiteral("Scan")), 2);
    // A filter that hides the selected row leaves nothing selected, and the model keeps its table.
    model->setTableFilter(QStringLiteral("ord"));
    EXPECT_TRUE(selectedNames(rail).isEmpty());
    EXPECT_EQ(model->selectedTable(), QStringLiteral("ledger"));
    model->setTableFilter(QString());
    EXPECT_EQ(selectedNames(rail), QStringList{"ledger"});
    QTest::qWait(0);
    EXPECT_EQ(proxy.count(QStringLiteral("DescribeTable")), 2);
}

TEST_F(DynamoRailTest, KeysAndIndexesShowOnlyForTheDescribedSelectedTable) {
    const QString endpoint = dynaliteEndpoint();
    // The shared peer keeps other runs' tables: the filter is this run's own token.
    const QString token = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString indexed = QStringLiteral("rail-") + token + QStringLiteral("-indexed");
    const QString plain = QStringLiteral("rail-") + token + QStringLiteral("-plain");
    ASSERT_TRUE(createIndexed(endpoint, indexed));
    ASSERT_TRUE(createPlain(endpoint, plain));
    Proxy proxy(endpoint);
    auto model = ready(proxy.endpoint());
    model->setTableFilter(token);
    DynamoDBRailView rail(model.get());

    ASSERT_TRUE(finished(model->selectTable(indexed)));
    // The indexes in the model's order: by name.
    EXPECT_EQ(rowsOf(rail),
              (QStringList{indexed, plain, "[Keys]", "PK id S", "SK ts N", "[Indexes]", "LSI byDate", "GSI byStatus"}));

    // Another table: both sections go at once and come back with its description.
    proxy.holdBack([](const QString& op, const Json&) { return op == QLatin1String("DescribeTable"); });
    QFuture<void> selecting = model->selectTable(plain);
    ASSERT_TRUE(proxy.holding());
    EXPECT_EQ(rowsOf(rail), (QStringList{indexed, plain}));
    proxy.release();
    ASSERT_TRUE(finished(selecting));
    EXPECT_EQ(rowsOf(rail), (QStringList{indexed, plain, "[Keys]", "PK id S"}));
}

// Names no real service would give, from a scripted one: each stays one row of one line, its name
// kept as sent and cut with an ellipsis where it does not fit.
TEST_F(DynamoRailTest, ANameThatWouldBreakARowShowsAsOneElidedLine) {
    const QString lineBreak = QStringLiteral("two\nlines\r\u2028here");
    const QString quote = QStringLiteral("say \"hi\"");
    const QString longName = QString(500, u'w');
    Proxy proxy(std::nullopt);
    proxy.setScript([&](const QString& op, const Json& body) -> std::optional<HttpStub::Action> {
        if (op == QLatin1String("ListTables"))
            return HttpStub::reply(
                200, QByteArray::fromStdString(
                         Json{{"TableNames", {lineBreak.toStdString(), quote.toStdString(), longName.toStdString()}}}
                             .dump()));
        if (op == QLatin1String("DescribeTable"))
            return HttpStub::reply(
                200, QByteArray::fromStdString(Json{{"Table",
                                                     {{"TableName", body.value("TableName", "")},
                                                      {"KeySchema", Json::array({keyPart("id", "HASH")})}}}}
                                                   .dump()));
        if (op == QLatin1String("Scan")) return HttpStub::reply(200, R"({"Items":[]})");
        return std::nullopt;
    });
    auto model = ready(proxy.endpoint());
    ShownRail shown(model.get());
    DynamoDBRailView& rail = *shown.rail;
    ASSERT_EQ(rowsOf(rail).size(), 3);
    const QFont font = DynamoRailDelegate::nameFont(RowKind::table);
    for (const QString& name : {lineBreak, quote, longName}) {
        SCOPED_TRACE(name.left(20).toStdString());
        const QModelIndex index = tableRow(rail, name);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(rail.listView()->visualRect(index).height(), 24);
        const QString drawn = DynamoRailDelegate::shownName(name, font, 200);
        EXPECT_FALSE(drawn.contains(u'\n'));
        EXPECT_FALSE(drawn.contains(u'\r'));
        EXPECT_FALSE(drawn.contains(QChar(0x2028)));
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(drawn), 200);
    }
    EXPECT_EQ(DynamoRailDelegate::shownName(lineBreak, font, 1000), QStringLiteral("two lines  here"));
    EXPECT_TRUE(DynamoRailDelegate::shownName(longName, font, 200).endsWith(QChar(0x2026)));
    // Drawn, and picked by its name as sent.
    EXPECT_FALSE(rail.grab().isNull());
    click(rail, tableRow(rail, lineBreak));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->selectedTable() == lineBreak; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.count(QStringLiteral("DescribeTable")) == 1; }, 60000));
    EXPECT_EQ(proxy.bodies(QStringLiteral("DescribeTable")).front().value("TableName", ""), lineBreak.toStdString());
}

}  // namespace dynamo_rail_test
