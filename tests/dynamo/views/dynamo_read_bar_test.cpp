// The DynamoDB tab's read bar over a real model whose service is HttpStub (a scripted HTTP
// server): the modes a table offers, the typed key fields and the index picker, the page size
// that the next read asks for, and the statement's placeholder and Run.

#include "../DynamoTabSupport.h"

#include "dynamo/ui/DynamoReadBar.h"
#include "dynamo/ui/PartiQLField.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace dynamo_read_bar_test {

using namespace dynamotab;
using Mode = DynamoDBTabModel::ReadMode;

namespace {

// Status 200 is fixed here, so what the script answers is a success as far as HTTP goes.
HttpStub::Action json(const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); }

// "Orders" keyed pk and sk with the index "byCustomer" keyed customer alone; "Loose" has no key
// schema at all.
std::optional<HttpStub::Action> service(const QString& op, const Json& body) {
    // The tables come back in alphabetical order, and "Loose" shares no first letter with
    // "Orders", which the completion test relies on when it types a lone O.
    if (op == QLatin1String("ListTables")) return json({{"TableNames", {"Loose", "Orders"}}});
    if (op == QLatin1String("DescribeTable")) {
        // Leaving KeySchema out is what makes "Loose" a table without a partition key. The branch
        // goes by the name alone, and another name gets the description of "Orders".
        if (body.value("TableName", "") == "Loose") return json({{"Table", {{"TableName", "Loose"}}}});
        // Of the key attributes only pk has a declared type, N. The index has a HASH key and no
        // RANGE key, so choosing it has to take the sort field away.
        return json(
            {{"Table",
              {{"TableName", "Orders"},
               {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                          {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})},
               {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", "N"}}})},
               {"GlobalSecondaryIndexes", Json::array({{{"IndexName", "byCustomer"},
                                                        {"KeySchema", Json::array({{{"AttributeName", "customer"},
                                                                                    {"KeyType", "HASH"}}})}}})}}}});
    }
    // No items and no LastEvaluatedKey: a read ends after one page and leaves the table's own rows
    // empty.
    if (op == QLatin1String("Scan") || op == QLatin1String("Query")) return json({{"Items", Json::array()}});
    // One row whatever the statement says, so a statement's result can be told from the table's
    // empty one.
    if (op == QLatin1String("ExecuteStatement")) return json({{"Items", {{{"pk", {{"N", "1"}}}}}}});
    return std::nullopt;
}

}  // namespace

// A test connects a model to the stub, then puts a bar over it through model.get(). The bar gets a
// raw pointer, so the model is declared first and outlives the bar when the test ends.
class DynamoReadBarTest : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        // The script has to be in place before a test calls ready(), because connecting already
        // asks for the table list.
        proxy_.setScript(service);
    }
    Proxy proxy_{std::nullopt};
};

TEST_F(DynamoReadBarTest, ATableWithoutAPartitionKeyIsOnlyScannedOrReadWithPartiQL) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("Loose"))));
    // The bar is made after the table was chosen, so these checks are about the state it takes
    // from the model at construction. It is not put on screen, so isVisible() would be false for
    // its children; isHidden() tells whether a child itself was hidden.
    DynamoReadBar bar(model.get());
    EXPECT_TRUE(bar.modeButton(Mode::query)->isHidden());
    EXPECT_FALSE(bar.modeButton(Mode::scan)->isHidden());
    EXPECT_FALSE(bar.modeButton(Mode::partiQL)->isHidden());
    EXPECT_TRUE(bar.modeButton(Mode::scan)->isChecked());
    EXPECT_EQ(bar.modePicker()->toolTip(),
              QStringLiteral("This table has no partition key, so it can only be scanned, or read with PartiQL."));
    EXPECT_FALSE(bar.scanButton()->isHidden());
    // The 100 in the text is the page size in force before a choice is made.
    EXPECT_EQ(bar.scanButton()->toolTip(), QStringLiteral("Examines the table from the start, 100 items at a time. "
                                                          "Billed for every item it touches."));
}

TEST_F(DynamoReadBarTest, QueryFieldsFollowTheActiveKeysAndAChosenIndexEmptiesThem) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("Orders"))));
    // Set before the bar exists, to see that building the bar neither clears the value nor
    // overwrites it.
    model->setPartitionValue(QStringLiteral("7"));
    DynamoReadBar bar(model.get());
    EXPECT_FALSE(bar.modeButton(Mode::query)->isHidden());
    EXPECT_TRUE(bar.modeButton(Mode::query)->isChecked());
    ASSERT_FALSE(bar.queryControls()->isHidden());
    EXPECT_EQ(bar.partitionName()->text(), QStringLiteral("pk"));
    // Its first showing leaves the typed value alone.
    EXPECT_EQ(bar.partitionField()->text(), QStringLiteral("7"));
    EXPECT_FALSE(bar.sortField()->isHidden());
    EXPECT_EQ(bar.sortName()->text(), QStringLiteral("sk"));
    EXPECT_TRUE(bar.queryButton()->isEnabled());
    // Entry 0 is the table itself and entry 1 is "byCustomer".
    ASSERT_EQ(bar.indexPicker()->count(), 2);
    EXPECT_FALSE(bar.indexPicker()->isHidden());

    bar.partitionField()->setText(QStringLiteral("  "));
    // QLineEdit emits textEdited for a user's typing but not for setText(), so the test emits it
    // by hand after putting the same text in the field.
    Q_EMIT bar.partitionField()->textEdited(QStringLiteral("  "));
    EXPECT_EQ(model->partitionValue(), QStringLiteral("  "));
    // The model keeps the two spaces as typed, yet a blank value does not count as a key, so Query
    // is off.
    EXPECT_FALSE(bar.queryButton()->isEnabled());

    // Given a value first, so that the index choice has a sort value to empty.
    model->setSortValue(QStringLiteral("s"));
    // Emitting activated stands for the user's choice and does not move the combo box by itself.
    // The check on currentIndex() below therefore shows that the bar sets the picker from the
    // model.
    Q_EMIT bar.indexPicker()->activated(1);
    EXPECT_EQ(model->indexName(), QStringLiteral("byCustomer"));
    EXPECT_EQ(model->partitionValue(), QString());
    EXPECT_EQ(model->sortValue(), QString());
    EXPECT_EQ(bar.partitionName()->text(), QStringLiteral("customer"));
    EXPECT_TRUE(bar.sortField()->isHidden());
    EXPECT_EQ(bar.indexPicker()->currentIndex(), 1);

    // A table without indexes has no picker.
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("Loose"))));
    // The same bar follows the model to another table without being built again.
    EXPECT_TRUE(bar.indexPicker()->isHidden());
    EXPECT_TRUE(bar.queryControls()->isHidden());
}

TEST_F(DynamoReadBarTest, APageSizeChosenIsAskedForByTheNextRead) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("Loose"))));
    DynamoReadBar bar(model.get());
    EXPECT_EQ(bar.pageSizeButton()->text(), QStringLiteral("100 per page"));
    const QList<QAction*> choices = bar.pageSizeButton()->menu()->actions();
    ASSERT_EQ(choices.size(), 5);
    EXPECT_TRUE(choices.at(2)->isChecked());
    // Choosing the table has already read it, so the later checks count from here and not from
    // zero.
    const int scans = proxy_.count(QStringLiteral("Scan"));
    choices.at(0)->trigger();
    EXPECT_EQ(model->pageSize(), 25);
    EXPECT_EQ(bar.pageSizeButton()->text(), QStringLiteral("25 per page"));
    EXPECT_TRUE(choices.at(0)->isChecked());
    EXPECT_FALSE(choices.at(2)->isChecked());
    // Choosing a size asks for nothing by itself; the click on Scan is what adds one request.
    EXPECT_EQ(proxy_.count(QStringLiteral("Scan")), scans);
    bar.scanButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy_.count(QStringLiteral("Scan")) == scans + 1; }, 60000));
    // The count says that a request reached the stub, not that the model has taken in the answer,
    // so the end of loading is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 60000));
    // The last Scan is the one to look at, since the first went out with the old page size.
    EXPECT_EQ(proxy_.bodies(QStringLiteral("Scan")).back()["Limit"], 25);
}

TEST_F(DynamoReadBarTest, TheStatementNamesTheTableUntilTypedAndRunNeedsText) {
    auto model = ready(proxy_.endpoint());
    // No table is chosen yet, so the placeholder has to fall back to the word "Table".
    DynamoReadBar bar(model.get());
    model->setMode(Mode::partiQL);
    EXPECT_FALSE(bar.statementControls()->isHidden());
    EXPECT_TRUE(bar.pageSizeButton()->isHidden());
    EXPECT_EQ(bar.statementField()->placeholderText(), QStringLiteral("e.g. SELECT * FROM \"Table\" WHERE \u2026"));
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("Orders"))));
    // Set again, so that the checks below do not depend on the mode the selection leaves behind.
    model->setMode(Mode::partiQL);
    EXPECT_EQ(bar.statementField()->placeholderText(), QStringLiteral("e.g. SELECT * FROM \"Orders\" WHERE \u2026"));
    const struct {
        const char* text;
        bool runs;
    } cases[] = {{"", false}, {"  ", true}, {"SELECT 1", true}};
    // Only the empty text turns Run off: two spaces run, unlike a blank partition value, which
    // turns Query off. The last round leaves "SELECT 1" in the model, and runStatement() below
    // sends that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        model->setStatement(QLatin1String(c.text));
        EXPECT_EQ(bar.statementField()->text(), QLatin1String(c.text));
        EXPECT_EQ(bar.runButton()->isEnabled(), c.runs);
    }
    EXPECT_TRUE(bar.backButton()->isHidden());

    // Back from a statement's rows to the table's own, read again.
    ASSERT_TRUE(finished(model->runStatement()));
    ASSERT_TRUE(model->showingStatement());
    EXPECT_FALSE(bar.backButton()->isHidden());
    const int scans = proxy_.count(QStringLiteral("Scan"));
    bar.backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy_.count(QStringLiteral("Scan")) == scans + 1; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 60000));
    EXPECT_FALSE(model->showingStatement());
    // The stub's Scan has no items while the statement had one, so an empty list shows that the
    // statement's row is gone.
    EXPECT_TRUE(model->items().empty());
    // The table is read again with a Scan, although the mode goes to Query because "Orders" has a
    // partition key.
    EXPECT_EQ(model->mode(), Mode::query);
    EXPECT_TRUE(bar.backButton()->isHidden());
}

TEST_F(DynamoReadBarTest, TheStatementFieldCompletesTheTablesAndReturnRunsIt) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("Orders"))));
    model->setMode(Mode::partiQL);
    // Typing needs the keyboard focus, so this test shows the bar in a real window. The window
    // owns the bar and is declared after the model, so both go before the model does.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new DynamoReadBar(model.get(), &window);
    layout->addWidget(bar);
    window.resize(700, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(bar->statementField()->height(), 24);
    CompletingTextView* text = bar->statementField()->textView();
    text->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }));

    // The keys arrive one by one, as typed, so the completions follow the text up to the O.
    QTest::keyClicks(text, QStringLiteral("SELECT * FROM O"));
    ASSERT_TRUE(text->hasCompletionsPanel() && text->completionsPanel()->isVisible());
    ASSERT_EQ(text->completionsPanel()->items().size(), 1);
    EXPECT_EQ(text->completionsPanel()->items().front().name, QStringLiteral("\"Orders\""));
    // Return takes the entry first and runs nothing.
    QTest::keyClick(text, Qt::Key_Return);
    // The accepted entry replaces the typed O and brings its quotes along: FROM O becomes FROM
    // "Orders".
    EXPECT_EQ(model->statement(), QStringLiteral("SELECT * FROM \"Orders\""));
    EXPECT_TRUE(bar->runButton()->isEnabled());
    // Lets queued events run, so that a statement started with a delay would show up in the count.
    QTest::qWait(0);
    EXPECT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), 0);
    // Then it runs the statement, as Run does.
    QTest::keyClick(text, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy_.count(QStringLiteral("ExecuteStatement")) == 1; }, 60000));
    EXPECT_EQ(proxy_.bodies(QStringLiteral("ExecuteStatement")).front().value("Statement", ""),
              "SELECT * FROM \"Orders\"");
    // The request being counted does not mean the answer is in, so the test waits until the model
    // shows the rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->showingStatement() && !model->isQuerying(); }, 60000));
    EXPECT_EQ(bar->statementField()->text(), QStringLiteral("SELECT * FROM \"Orders\""));
}

}  // namespace dynamo_read_bar_test
