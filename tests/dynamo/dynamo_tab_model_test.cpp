// The DynamoDB tab's model against dynalite: connecting with the credential from the keyring,
// the tables, reads by Scan and Query with typed keys and pages, results that arrive for a
// selection that changed meanwhile, and item edits and deletes under the service's conditions.

#include "DynamoTabSupport.h"
#include "PrivateDynalite.h"
#include "support/PartiQLSpellings.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>

namespace dynamo_tab_model_test {

using namespace dynamotab;
using Phase = DynamoDBTabModel::Phase;
using Mode = DynamoDBTabModel::ReadMode;

namespace {

using orveltest::PrivateDynalite;

// Listening lets the system pick a free port, and closing it again leaves a port that refuses
// connections. The result is empty when listening fails, so callers check it first.
QString closedEndpoint() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return {};
    // The port has to be read before closing, as a server that is not listening reports 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

// Names each row by its key in short form, so that pk 7 with sk "a" becomes "7a", and order and
// content are compared in one go. It expects a numeric pk and a textual sk in every row, as at()
// throws on a missing one.
QStringList sks(const std::vector<DynamoItem>& items) {
    QStringList out;
    for (const DynamoItem& item : items)
        out.append(QString::number(item.at(QStringLiteral("pk")).text().toInt()) +
                   item.at(QStringLiteral("sk")).text());
    return out;
}

}  // namespace

using DynamoTabConnecting = TabFixture;

TEST_F(DynamoTabConnecting, ListsTheTablesInCodePointOrderAndReportsOneConnect) {
    // The listing is compared as a whole, so this test needs a server of its own where no other
    // test creates tables.
    PrivateDynalite peer;
    ASSERT_FALSE(peer.endpoint().isEmpty());
    for (const char* name : {"bbb", "aaa", "Ccc"}) ASSERT_TRUE(createTable(peer.endpoint(), QLatin1String(name)));
    Connection* c = connection(peer.endpoint());
    DynamoDBTabModel model(c);
    EXPECT_EQ(model.pageSize(), 100);
    EXPECT_EQ(model.mode(), Mode::query);
    // mode() is how the next read will be made, pageMode() how the rows on show were read. They
    // differ until the first read in query mode.
    EXPECT_EQ(model.pageMode(), Mode::scan);

    QFuture<void> first = model.connect(ConnectTrigger::open);
    // The phase changes within the call itself, before any event is processed, which is what lets
    // the second call see that a connect is under way.
    EXPECT_EQ(model.phase(), Phase::connecting());
    // A second connect while the first is under way does nothing.
    EXPECT_TRUE(model.connect(ConnectTrigger::open).isFinished());
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(model.phase(), Phase::ready());
    // An upper case C has a lower code point than a, so Ccc leads; an order that ignores case
    // would put it last.
    EXPECT_EQ(model.tables(), (QStringList{"Ccc", "aaa", "bbb"}));
    EXPECT_EQ(c->statusRaw(), QStringLiteral("connected"));
    // Nor does one once connected.
    EXPECT_TRUE(finished(model.connect(ConnectTrigger::open)));
    EXPECT_EQ(model.phase(), Phase::ready());

    const auto connected = analytics_->named(QStringLiteral("Connected"));
    // Three calls to connect count as one connection, since two of them did nothing.
    ASSERT_EQ(connected.size(), 1);
    EXPECT_EQ(connected[0].value(QStringLiteral("Trigger")), QStringLiteral("open"));
    EXPECT_TRUE(connected[0].contains(QStringLiteral("ConnectSeconds")));
    EXPECT_TRUE(analytics_->named(QStringLiteral("ConnectionFailed")).isEmpty());
}

TEST_F(DynamoTabConnecting, AClosedPortFailsAndRetryConnectsKeepingTheRows) {
    const QString closed = closedEndpoint();
    ASSERT_FALSE(closed.isEmpty());
    Connection* c = connection(closed);
    DynamoDBTabModel model(c);
    ASSERT_TRUE(finished(model.connect(ConnectTrigger::open)));
    ASSERT_EQ(model.phase().kind, Phase::Kind::failed);
    // The text names the host without its port and gives the cause in words.
    EXPECT_EQ(model.phase().failure, QStringLiteral("Could not reach 127.0.0.1: connection refused"));
    EXPECT_EQ(c->statusRaw(), QStringLiteral("error"));
    EXPECT_EQ(analytics_->named(QStringLiteral("ConnectionFailed")).size(), 1);
    EXPECT_TRUE(analytics_->named(QStringLiteral("Connected")).isEmpty());
    // A failed phase does not connect again by itself.
    EXPECT_TRUE(finished(model.connect(ConnectTrigger::open)));
    EXPECT_EQ(model.phase().kind, Phase::Kind::failed);

    // Selecting works on the failed connection too: the reads fail, but the selection stands. The
    // row can then be added without a server, because the name given with it matches the
    // selection.
    ASSERT_TRUE(finished(model.selectTable(QStringLiteral("kept"))));
    model.itemWasCreated(row(1, QStringLiteral("a")), QStringLiteral("kept"));
    ASSERT_EQ(model.items().size(), 1u);

    // The retry goes to the shared server, so a table is created to make sure its list is not
    // empty.
    ASSERT_TRUE(createTable(dynaliteEndpoint(), uniqueName("retry")));
    // The same connection object now points elsewhere, and retry has to take the endpoint from it
    // anew.
    setEndpoint(c, dynaliteEndpoint());
    QFuture<void> again = model.retry();
    // The table list is dropped as soon as the retry begins, while the selection and its rows
    // stay; they are checked once it has finished.
    EXPECT_TRUE(model.tables().isEmpty());
    EXPECT_EQ(model.phase(), Phase::connecting());
    ASSERT_TRUE(finished(again));
    EXPECT_EQ(model.phase(), Phase::ready());
    EXPECT_FALSE(model.tables().isEmpty());
    EXPECT_EQ(model.selectedTable(), QStringLiteral("kept"));
    EXPECT_EQ(model.items().size(), 1u);
    EXPECT_EQ(c->statusRaw(), QStringLiteral("connected"));
    const auto connected = analytics_->named(QStringLiteral("Connected"));
    ASSERT_EQ(connected.size(), 1);
    // The one success is credited to the retry, because the attempt made on opening had already
    // been counted as a failure.
    EXPECT_EQ(connected[0].value(QStringLiteral("Trigger")), QStringLiteral("retry"));
}

// Six items in two partitions: pk 7 with the sort keys a to e, and pk 8 with a. A Query for 7 thus
// finds five, a Scan all six. Requests pass through the proxy to dynalite and are counted on the
// way, while the items are put there directly and do not count.
class DynamoTabReading : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        table_ = uniqueName("read");
        ASSERT_TRUE(createTable(dynaliteEndpoint(), table_));
        for (const char* sk : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(put(dynaliteEndpoint(), table_, row(7, sk)));
        ASSERT_TRUE(put(dynaliteEndpoint(), table_, row(8, QStringLiteral("a"))));
    }
    QString table_;
    Proxy proxy_{dynaliteEndpoint()};
};

TEST_F(DynamoTabReading, SelectingDescribesAndScansThenQueryTypesTheKeysAndFollowsTheCursor) {
    auto model = ready(proxy_.endpoint());
    // Set before the selection, like the page size, so that the checks below show both surviving
    // it.
    model->setStatement(QStringLiteral("SELECT 1"));
    // Two rows a page spread the five items of partition 7 over three pages: 2, 2 and 1.
    model->setPageSize(2);
    ASSERT_TRUE(finished(model->selectTable(table_)));
    ASSERT_TRUE(model->tableInfo());
    EXPECT_EQ(model->tableInfo()->partitionKey(), QStringLiteral("pk"));
    EXPECT_EQ(model->mode(), Mode::query);
    // No partition value has been typed yet, so the first page is a Scan although the mode is
    // already query.
    EXPECT_EQ(model->pageMode(), Mode::scan);
    EXPECT_EQ(model->items().size(), 2u);
    EXPECT_EQ(model->columns(), (QStringList{"pk", "sk"}));
    EXPECT_EQ(proxy_.count(QStringLiteral("Scan")), 1);
    // What selecting keeps.
    EXPECT_EQ(model->statement(), QStringLiteral("SELECT 1"));
    EXPECT_EQ(model->pageSize(), 2);

    // The same table again, with rows on show: nothing is read.
    ASSERT_TRUE(finished(model->selectTable(table_)));
    EXPECT_EQ(proxy_.count(QStringLiteral("DescribeTable")), 1);
    EXPECT_EQ(proxy_.count(QStringLiteral("Scan")), 1);

    // The blanks are trimmed and the value takes its type from the table's description: " 7 " is
    // sent as the number 7.
    model->setPartitionValue(QStringLiteral(" 7 "));
    // A sort value of mere white space counts as none, so the condition below names the partition
    // key only.
    model->setSortValue(QStringLiteral(" \t "));
    ASSERT_TRUE(finished(model->readFromStart()));
    EXPECT_EQ(model->pageMode(), Mode::query);
    const std::vector<Json> queries = proxy_.bodies(QStringLiteral("Query"));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["KeyConditionExpression"], "#pk = :pv");
    EXPECT_EQ(queries[0]["ExpressionAttributeValues"], (Json{{":pv", {{"N", "7"}}}}));
    EXPECT_EQ(queries[0]["Limit"], 2);

    EXPECT_EQ(sks(model->items()), (QStringList{"7a", "7b"}));
    EXPECT_TRUE(model->cursor());
    // Two more pages are enough here. The bound ends the test with a failure, not a hang, should
    // the cursor never run out.
    for (int i = 0; i < 5 && model->cursor(); ++i) ASSERT_TRUE(finished(model->readNextPage()));
    EXPECT_EQ(sks(model->items()), (QStringList{"7a", "7b", "7c", "7d", "7e"}));
    EXPECT_FALSE(model->cursor());
    // The count adds up over the pages, 2 + 2 + 1, and is not that of the last page.
    EXPECT_EQ(model->scanned(), 5);
    EXPECT_FALSE(model->loadError());

    // A sort value, typed as text, narrows the Query.
    model->setSortValue(QStringLiteral("c"));
    ASSERT_TRUE(finished(model->readFromStart()));
    EXPECT_EQ(sks(model->items()), (QStringList{"7c"}));
    EXPECT_EQ(proxy_.bodies(QStringLiteral("Query")).back()["ExpressionAttributeValues"],
              (Json{{":pv", {{"N", "7"}}}, {":sv", {{"S", "c"}}}}));

    // A partition value of blanks empties the rows and reads nothing.
    const int before = proxy_.count(QStringLiteral("Query"));
    model->setPartitionValue(QStringLiteral("  "));
    ASSERT_TRUE(finished(model->readFromStart()));
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(proxy_.count(QStringLiteral("Query")), before);
    EXPECT_FALSE(model->loadError());
}

TEST_F(DynamoTabReading, APageOrDescriptionOfTheTableLeftBehindIsDroppedAndTheNewTableIsRead) {
    const QString other = uniqueName("other");
    ASSERT_TRUE(createTable(dynaliteEndpoint(), other));
    ASSERT_TRUE(put(dynaliteEndpoint(), other, row(1, QStringLiteral("z"))));
    // The late answer can arrive at two points: as a page of rows after the description, or as the
    // description before any page was asked for. Each has to be checked against the current
    // selection.
    for (const char* held : {"Scan", "DescribeTable"}) {
        SCOPED_TRACE(held);
        Proxy proxy(dynaliteEndpoint());
        auto model = ready(proxy.endpoint());
        const std::string table = table_.toStdString();
        const QString operation = QLatin1String(held);
        // Only requests for the first table are held, so the same operation for the other table
        // goes through. Both values are captured by copy, as the proxy keeps the function beyond
        // this statement.
        proxy.holdBack([table, operation](const QString& op, const Json& body) {
            return op == operation && body.value("TableName", "") == table;
        });
        QFuture<void> first = model->selectTable(table_);
        // The request must be held before the selection changes; otherwise its answer would come
        // in time and test nothing.
        ASSERT_TRUE(proxy.holding());
        ASSERT_TRUE(finished(model->selectTable(other)));
        EXPECT_EQ(sks(model->items()), (QStringList{"1z"}));
        // By now the other table is fully read, so the released answer is certain to come after
        // it.
        proxy.release();
        ASSERT_TRUE(finished(first));
        EXPECT_EQ(model->selectedTable(), other);
        ASSERT_TRUE(model->tableInfo());
        EXPECT_EQ(model->tableInfo()->name, other);
        EXPECT_EQ(sks(model->items()), (QStringList{"1z"}));
        EXPECT_EQ(model->scanned(), 1);
        // The outdated read must neither leave the flag set nor disturb the state of the newer
        // one.
        EXPECT_FALSE(model->isLoading());
        // A late page of the table left behind would have asked for its rows once more.
        EXPECT_EQ(proxy.count(QStringLiteral("Scan")), operation == QLatin1String("Scan") ? 2 : 1);
    }
}

TEST_F(DynamoTabReading, ATableThatCannotBeDescribedOpensInScanAndQueryDoesNothing) {
    proxy_.setScript([](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
        // Only the description is denied. Other operations return no scripted answer and go on to
        // dynalite, so the rows below are the real ones.
        if (op == QLatin1String("DescribeTable"))
            return HttpStub::reply(400, R"({"__type":"x#AccessDeniedException","message":"no"})");
        return std::nullopt;
    });
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(table_)));
    EXPECT_FALSE(model->tableInfo());
    // The names and types of the keys come from the description. Without it no key condition can
    // be built, so the tab falls back to reading by Scan.
    EXPECT_EQ(model->mode(), Mode::scan);
    EXPECT_EQ(model->items().size(), 6u);
    EXPECT_FALSE(model->loadError());
    // Even with the mode forced to query and a partition value in place, the read ends quietly: no
    // request and no error.
    model->setMode(Mode::query);
    model->setPartitionValue(QStringLiteral("7"));
    EXPECT_FALSE(model->canQuery());
    ASSERT_TRUE(finished(model->readFromStart()));
    EXPECT_EQ(proxy_.count(QStringLiteral("Query")), 0);
    EXPECT_FALSE(model->loadError());
    EXPECT_FALSE(model->queryError());
}

// One item with a number, a list and a null, which are the kinds the cell editor treats
// differently. Changes made behind the model's back go straight to dynalite, past the proxy and
// its counts.
class DynamoTabEdits : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        table_ = uniqueName("edit");
        ASSERT_TRUE(createTable(dynaliteEndpoint(), table_));
        ASSERT_TRUE(put(dynaliteEndpoint(), table_,
                        row(1, QStringLiteral("a"),
                            {{QStringLiteral("n"), V::number(QStringLiteral("5"))},
                             {QStringLiteral("l"), V::list({V::string(QStringLiteral("x"))})},
                             {QStringLiteral("z"), V::null()}})));
    }
    std::unique_ptr<DynamoDBTabModel> selected(const QString& access = QStringLiteral("readWrite")) {
        auto model = ready(proxy_.endpoint(), access);
        // These are expectations and not assertions, because a fatal GoogleTest assertion can only
        // stand in a function that returns void.
        EXPECT_TRUE(finished(model->selectTable(table_)));
        EXPECT_FALSE(model->items().empty());
        return model;
    }
    const DynamoValue& cell(DynamoDBTabModel& model, const char* name) {
        return model.items().at(0).at(QLatin1String(name));
    }
    QString table_;
    Proxy proxy_{dynaliteEndpoint()};
};

TEST_F(DynamoTabEdits, CellsEditInPlaceWithTypedChecksAndTheServiceConditions) {
    auto model = selected();
    // Key attributes identify the item and cannot be edited in place, and a list does not fit a
    // cell. An attribute the row lacks can be filled in, and a null can be replaced.
    const struct {
        const char* column;
        bool editable;
    } cells[] = {{"pk", false}, {"sk", false}, {"l", false}, {"missing", true}, {"z", true}, {"n", true}};
    for (const auto& c : cells) EXPECT_EQ(model->canEditCell(0, QLatin1String(c.column)), c.editable) << c.column;
    // The table has one row, so row 1 is past the end and is answered with false.
    EXPECT_FALSE(model->canEditCell(1, QStringLiteral("n")));

    // The attribute was a number and stays one: the typed text 42 is stored as N, not as S.
    ASSERT_TRUE(finished(model->updateCell(0, QStringLiteral("n"), QStringLiteral("42"))));
    EXPECT_EQ(proxy_.count(QStringLiteral("UpdateItem")), 1);
    // The edit costs one GetItem besides the UpdateItem.
    EXPECT_EQ(proxy_.count(QStringLiteral("GetItem")), 1);
    EXPECT_EQ(cell(*model, "n"), V::number(QStringLiteral("42")));
    EXPECT_FALSE(model->queryError());

    ASSERT_TRUE(finished(model->updateCell(0, QStringLiteral("n"), QStringLiteral("abc"))));
    EXPECT_EQ(model->queryError(), QStringLiteral("This attribute is a number, and abc is not one."));
    // The count is still 1: the text was checked against the attribute's type before anything was
    // sent.
    EXPECT_EQ(proxy_.count(QStringLiteral("UpdateItem")), 1);

    // No text at all means null, which is different from an empty text. The success also clears
    // the error left by the refused edit.
    ASSERT_TRUE(finished(model->updateCell(0, QStringLiteral("n"), std::nullopt)));
    EXPECT_EQ(cell(*model, "n"), V::null());
    EXPECT_FALSE(model->queryError());

    // Another client deletes the item: the edit fails on its condition and the row stays.
    ASSERT_TRUE(orveltest::resultOf(engineAt(dynaliteEndpoint()).deleteItem(table_, row(1, QStringLiteral("a")))).ok());
    const DynamoItem before = model->items().at(0);
    // An unconditional UpdateItem would create an item that does not exist. The condition is what
    // keeps this edit from bringing the deleted item back with little more than its key and one
    // attribute.
    ASSERT_TRUE(finished(model->updateCell(0, QStringLiteral("z"), QStringLiteral("text"))));
    ASSERT_TRUE(model->queryError());
    // Only the name of the exception is compared, as the wording after it belongs to the service.
    EXPECT_TRUE(model->queryError()->startsWith(QStringLiteral("ConditionalCheckFailedException")))
        << model->queryError()->toStdString();
    EXPECT_EQ(model->items().at(0), before);
}

TEST_F(DynamoTabEdits, ADeleteRemovesTheDeletedKeysRowAfterTheRowsWereReadAgain) {
    // Together with the item from the set-up, partition 1 now has a, b and c, and partition 2 has
    // a and b, five rows in all.
    for (const char* sk : {"b", "c"}) ASSERT_TRUE(put(dynaliteEndpoint(), table_, row(1, sk)));
    for (const char* sk : {"a", "b"}) ASSERT_TRUE(put(dynaliteEndpoint(), table_, row(2, sk)));
    auto model = selected();
    ASSERT_EQ(model->items().size(), 5u);
    // Learn which partition the Scan lists last, then show only it, by Query.
    const QString last = model->items().back().at(QStringLiteral("pk")).text();
    // The order in which a Scan visits partitions follows a hash of the key and cannot be assumed,
    // so the value is taken from the rows themselves.
    model->setPartitionValue(last);
    ASSERT_TRUE(finished(model->readFromStart()));
    ASSERT_EQ(model->pageMode(), Mode::query);
    // First in the Query, this row comes later in the Scan: third if partition 1 is listed last,
    // after the two rows of 2, or fourth if partition 2 is, after the three rows of 1.
    const DynamoItem doomed = model->items().at(0);
    model->setInspecting(doomed);

    proxy_.holdBack([](const QString& op, const Json&) { return op == QLatin1String("DeleteItem"); });
    QFuture<void> deleting = model->deleteItem(0);
    // The delete was asked for with row 0 and is now under way, so the rows can change beneath it.
    ASSERT_TRUE(proxy_.holding());
    // Meanwhile the rows are read again by Scan: the doomed row no longer stands first.
    model->setMode(Mode::scan);
    ASSERT_TRUE(finished(model->readFromStart()));
    std::vector<DynamoItem> expected = model->items();
    // Still five rows, so the delete has not taken effect yet and the doomed row is there to be
    // found below.
    ASSERT_EQ(expected.size(), 5u);
    // Makes sure the test can fail: if the doomed row were still first, removing by position and
    // removing by key would give the same result.
    ASSERT_NE(expected.at(0), doomed);
    expected.erase(std::find(expected.begin(), expected.end(), doomed));
    proxy_.release();
    ASSERT_TRUE(finished(deleting));
    EXPECT_FALSE(model->queryError());
    // Only the row with the deleted key is gone. Removing row 0, the number given at the start,
    // would have taken an item that still exists.
    EXPECT_EQ(model->items(), expected);
}

TEST_F(DynamoTabEdits, AReadOnlyConnectionRefusesEditsButStillOpensItemsWhoseSaveIsRefused) {
    for (const QString& access : {QStringLiteral("readOnly"), QStringLiteral("weird")}) {
        SCOPED_TRACE(access.toStdString());
        auto model = selected(access);
        const DynamoItem before = model->items().at(0);
        ASSERT_TRUE(finished(model->updateCell(0, QStringLiteral("n"), QStringLiteral("1"))));
        EXPECT_EQ(model->queryError(), kReadOnlyText);
        // Clears the first refusal, so that the next check can only be met by the delete's own.
        model->setQueryError(std::nullopt);
        ASSERT_TRUE(finished(model->deleteItem(0)));
        EXPECT_EQ(model->queryError(), kReadOnlyText);
        EXPECT_EQ(model->items().at(0), before);
        // Opening is reading, so a source is handed out. The refusal is a matter for its save,
        // which asks writeRefusal().
        const std::optional<DynamoValueDocumentBackend> source = model->documentBackend(0, std::nullopt);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->writeRefusal(), kReadOnlyText);
    }
    // Counted over both access values: the edits were refused before a request was made, not
    // turned down by the service.
    EXPECT_EQ(proxy_.count(QStringLiteral("UpdateItem")), 0);
    EXPECT_EQ(proxy_.count(QStringLiteral("DeleteItem")), 0);

    // The check is made when the document saves, not when it opened.
    auto model = selected();
    const std::optional<DynamoValueDocumentBackend> source = model->documentBackend(0, QStringLiteral("n"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->writeRefusal(), std::nullopt);
    // The source was made while writing was allowed. It notices the change because it asks for the
    // current mode each time and keeps no answer from when it was opened.
    model->connection()->setAccessModeRaw(QStringLiteral("readOnly"));
    EXPECT_EQ(source->writeRefusal(), kReadOnlyText);
    // agentsReadOnly lets the person write here.
    model->connection()->setAccessModeRaw(QStringLiteral("agentsReadOnly"));
    EXPECT_EQ(source->writeRefusal(), std::nullopt);
    EXPECT_FALSE(model->refusesWrites());
}

TEST_F(DynamoTabReading, AStatementAgainstDynaliteShowsTheServiceError) {
    auto model = ready(proxy_.endpoint());
    // executeStatement is called directly, which skips the judgement of runStatement about asking
    // first. The error is the service's own, as dynalite does not know the operation.
    ASSERT_TRUE(finished(model->executeStatement(QStringLiteral("SELECT * FROM \"") + table_ + u'"')));
    ASSERT_TRUE(model->queryError());
    EXPECT_TRUE(model->queryError()->startsWith(QStringLiteral("UnknownOperationException")))
        << model->queryError()->toStdString();
    // A failed statement must end the querying state as well, or the tab would look busy for good.
    EXPECT_FALSE(model->isQuerying());
}

// Every spelling of a write is refused on a read-only connection before anything is sent, every
// read is sent as typed (dynalite has no PartiQL, so the stand-in answers it), and the table read
// from a second client is what it was.
TEST_F(DynamoTabReading, AReadOnlyTabRefusesEverySpellingOfAWriteAndRunsEveryRead) {
    // Only ExecuteStatement is answered by the script. The listing and description of tables still
    // come from dynalite.
    proxy_.setScript([](const QString& operation, const Json&) -> std::optional<HttpStub::Action> {
        if (operation != QLatin1String("ExecuteStatement")) return std::nullopt;
        return HttpStub::reply(200, R"({"Items":[{"pk":{"N":"1"},"sk":{"S":"x"}}],"ScannedCount":1})");
    });
    // Reads through an engine of its own, past the model and the proxy, so it shows what the
    // server holds and not what the tab believes. A failed read gives an empty list, which cannot
    // equal the six rows expected.
    const auto scanned = [&] {
        const DynamoOutcome<DynamoPage> page = orveltest::resultOf(engineAt(dynaliteEndpoint()).scan(table_, 100));
        EXPECT_TRUE(page.ok());
        return page.ok() ? sks(page.value->items) : QStringList();
    };
    const QStringList before = scanned();
    ASSERT_EQ(before.size(), 6);
    // One model runs through all spellings, so each also starts from whatever state the one before
    // it left behind.
    auto model = ready(proxy_.endpoint(), QStringLiteral("readOnly"));
    int sent = 0;
    for (const orveltest::PartiQLSpelling& s : orveltest::partiQLSpellings(table_)) {
        SCOPED_TRACE(s.text.toStdString());
        model->setStatement(s.text);
        ASSERT_TRUE(finished(model->runStatement()));
        EXPECT_FALSE(model->pendingWrite());
        if (s.reads) {
            // A read that follows a refused write must clear its error.
            EXPECT_EQ(model->queryError(), std::nullopt);
            EXPECT_TRUE(model->showingStatement());
            // Each read adds exactly one request. The increment can stand inside the assertion
            // because GoogleTest evaluates its arguments once.
            ASSERT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), ++sent);
            EXPECT_EQ(proxy_.bodies(QStringLiteral("ExecuteStatement")).back()["Statement"], s.text.toStdString());
        } else {
            // The wording is left open, as a spelling may be refused for being a write or for not
            // being a single readable statement.
            EXPECT_TRUE(model->queryError() && !model->queryError()->isEmpty());
            // Nor does the path of a confirmed write send it.
            ASSERT_TRUE(finished(model->executeStatement(s.text)));
            EXPECT_TRUE(model->queryError() && !model->queryError()->isEmpty());
            // Neither path sent anything, so the count is still that of the reads so far.
            EXPECT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), sent);
        }
    }
    EXPECT_EQ(scanned(), before);
}

}  // namespace dynamo_tab_model_test
