// The DynamoDB tab's model against HttpStub (a scripted HTTP server) standing in for the service
// where dynalite cannot: PartiQL statements and their read-only refusal, the document sources of
// items with their paths and origins, saved items taken in, and a tab closed mid-request.

#include "DynamoTabSupport.h"

#include "support/OpenSockets.h"

namespace dynamo_tab_model_stub_test {

using namespace dynamotab;
using Mode = DynamoDBTabModel::ReadMode;
using Target = DynamoValueDocumentBackend::Target;

namespace {

// Both tables use the key names pk and sk, with sk as text. Only the type of pk varies, so a test
// picks a numeric or a textual partition key by choosing the table.
Json description(const std::string& name, const char* pkType) {
    return {{"Table",
             {{"TableName", name},
              {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                         {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})},
              {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", pkType}},
                                                    {{"AttributeName", "sk"}, {"AttributeType", "S"}}})}}}};
}

HttpStub::Action json(const Json& body) { return HttpStub::reply(200, QByteArray::fromStdString(body.dump())); }

// The rows differ in pk alone, counting from 0 to n - 1, while sk stays "s". A number travels as a
// string inside its "N" tag, hence to_string.
Json items(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back({{"pk", {{"N", std::to_string(i)}}}, {"sk", {{"S", "s"}}}});
    return out;
}

// Tables "orders" (pk N) and "tab" (pk S); a Scan of either gives two rows, a statement 100
// items and a next token.
std::optional<HttpStub::Action> service(const QString& op, const Json& body) {
    if (op == QLatin1String("ListTables")) return json({{"TableNames", {"tab", "orders", "other"}}});
    if (op == QLatin1String("DescribeTable")) {
        const std::string name = body.value("TableName", "");
        // A name other than "tab" is described with a numeric pk, so "other" and a request without
        // a name get one too.
        return json(description(name, name == "tab" ? "S" : "N"));
    }
    if (op == QLatin1String("Scan")) {
        // These rows carry what a document path cannot take as it stands: a slash in a key value,
        // a sort key of 70 characters, and a slash in an attribute name.
        if (body.value("TableName", "") == "tab")
            return json({{"Items",
                          {{{"pk", {{"S", "a/b"}}}, {"sk", {{"S", std::string(70, 'k')}}}, {"", {{"S", "e"}}}},
                           {{"pk", {{"S", "c"}}}, {"sk", {{"S", "d"}}}, {"x/y", {{"N", "1"}}}}}},
                         {"ScannedCount", 2}});
        return json({{"Items", items(2)}, {"ScannedCount", 2}});
    }
    // The numbers are chosen to be told apart: 100 rows against a ScannedCount of 250. The next
    // token is there to show that the model does not offer a further page for a statement.
    if (op == QLatin1String("ExecuteStatement"))
        return json({{"Items", items(100)}, {"NextToken", "more"}, {"ScannedCount", 250}});
    return std::nullopt;
}

}  // namespace

// The proxy gets no endpoint to pass requests on to, so what the model sees comes from the script.
// A test that needs another answer sets its own script and falls back to service() for the rest.
class DynamoTabStub : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        proxy_.setScript(service);
    }
    Proxy proxy_{std::nullopt};
};

TEST_F(DynamoTabStub, ReadingStatementsShowTheirRowsAndSelectAListedTableByExactName) {
    // The name in the statement, quoted or bare, selects a table when the listing has exactly that
    // spelling. ORDERS differs from the listed orders in case, so it selects nothing, yet its rows
    // are still shown.
    const struct {
        const char* statement;
        std::optional<QString> selected;
    } cases[] = {
        {"SELECT * FROM \"orders\"", QStringLiteral("orders")},
        {"select * from orders where pk = 1", QStringLiteral("orders")},
        {"select * from ORDERS", std::nullopt},
        {"SELECT * FROM \"unlisted\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // Each case gets a new model, so a table selected by one statement cannot pass for the
        // selection of the next.
        auto model = ready(proxy_.endpoint());
        model->setStatement(QLatin1String(c.statement));
        ASSERT_TRUE(finished(model->runStatement()));
        EXPECT_EQ(model->items().size(), 100u);
        // This is the service's ScannedCount, not the number of rows shown, which is 100.
        EXPECT_EQ(model->scanned(), 250);
        EXPECT_TRUE(model->showingStatement());
        EXPECT_FALSE(model->cursor());
        EXPECT_FALSE(model->isQuerying());
        EXPECT_FALSE(model->queryError());
        EXPECT_EQ(model->selectedTable(), c.selected);
        // The description comes and goes with the selection: without a selected table there must
        // be none, or keys of some other table would be applied to these rows.
        EXPECT_EQ(model->tableInfo().has_value(), c.selected.has_value());
        EXPECT_EQ(model->columns(), (QStringList{"pk", "sk"}));
    }
    const std::vector<Json> sent = proxy_.bodies(QStringLiteral("ExecuteStatement"));
    // Four cases and four requests: the token "more" in each answer was not followed.
    ASSERT_EQ(sent.size(), 4u);
    // No test here sets a page size, so 100 is the model's own default, sent as the limit.
    EXPECT_EQ(sent[0], (Json{{"Statement", "SELECT * FROM \"orders\""}, {"Limit", 100}}));

    // A blank statement is not sent; one with blanks around it is sent as typed.
    auto model = ready(proxy_.endpoint());
    model->setStatement(QStringLiteral(" \n "));
    ASSERT_TRUE(finished(model->runStatement()));
    model->setStatement(QStringLiteral(" SELECT * FROM orders\n"));
    ASSERT_TRUE(finished(model->runStatement()));
    EXPECT_EQ(proxy_.bodies(QStringLiteral("ExecuteStatement")).back()["Statement"], " SELECT * FROM orders\n");
    // Four statements from the cases plus the one with blanks around it make five; the blank one
    // added nothing.
    EXPECT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), 5);
}

TEST_F(DynamoTabStub, WritingStatementsAskFirstAndAreRefusedOnReadOnlyConnections) {
    const QString update = QStringLiteral("UPDATE orders SET a = 1");
    // An access value the app does not know, such as "weird", is treated as read-only, so a
    // misspelt setting cannot open the way to writes. agentsReadOnly does not bind the person at
    // the tab.
    const struct {
        const char* access;
        bool refused;
    } cases[] = {{"readWrite", false}, {"agentsReadOnly", false}, {"", false}, {"readOnly", true}, {"weird", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access);
        auto model = ready(proxy_.endpoint(), QLatin1String(c.access));
        model->setStatement(update);
        ASSERT_TRUE(finished(model->runStatement()));
        if (c.refused) {
            EXPECT_EQ(model->queryError(), kReadOnlyText);
            // A refused statement must not wait for confirmation either, since a confirmation
            // could then offer to send it.
            EXPECT_FALSE(model->pendingWrite());
            // Nor does the confirmed path send it.
            ASSERT_TRUE(finished(model->executeStatement(update)));
            EXPECT_EQ(model->queryError(), kReadOnlyText);
        } else {
            // The statement waits exactly as typed, together with the verb that the judgement
            // found, here UPDATE.
            EXPECT_EQ(model->pendingWrite(), (DynamoDBTabModel::PendingWrite{update, QStringLiteral("UPDATE")}));
            EXPECT_FALSE(model->queryError());
        }
    }
    // The count spans all five cases. Where writing is allowed, runStatement stops at the pending
    // write, and it takes executeStatement to send it.
    EXPECT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), 0);
}

TEST_F(DynamoTabStub, AConfirmedWriteIsSentOnceAndTheListingIsReadAgain) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("orders"))));
    ASSERT_EQ(model->items().size(), 2u);
    // Selecting a described table leaves the mode at query, and a query without a partition value
    // reads nothing. Scan mode is what makes the listing after the write show up as a request.
    model->setMode(Mode::scan);
    ASSERT_TRUE(finished(model->executeStatement(QStringLiteral("DELETE FROM orders WHERE pk = 1"))));
    EXPECT_EQ(proxy_.count(QStringLiteral("ExecuteStatement")), 1);
    // One Scan came from selecting the table and one from the listing read again after the write.
    EXPECT_EQ(proxy_.count(QStringLiteral("Scan")), 2);
    // The stub answers the DELETE with 100 items as well. Two rows here mean that the listing, not
    // that answer, is what ends up on show.
    EXPECT_EQ(model->items().size(), 2u);
    EXPECT_FALSE(model->showingStatement());
    EXPECT_FALSE(model->isQuerying());

    // In PartiQL mode nothing is read again and the rows stay.
    model->setMode(Mode::partiQL);
    ASSERT_TRUE(finished(model->executeStatement(QStringLiteral("DELETE FROM orders WHERE pk = 1"))));
    EXPECT_EQ(proxy_.count(QStringLiteral("Scan")), 2);
    // The 100 items in the answer to the write do not take the place of the rows already there.
    EXPECT_EQ(model->items().size(), 2u);
}

// A Scan whose next page names the key it named before ends the listing with an error; the
// rows are not read twice.
TEST_F(DynamoTabStub, AListingLedBackToAnEarlierPageStopsThere) {
    proxy_.setScript([](const QString& op, const Json& body) -> std::optional<HttpStub::Action> {
        if (op == QLatin1String("Scan")) {
            // The first request has no start key and is told to go on from pk 1. The second starts
            // at pk 1 and is told to go on from pk 1 again, which would repeat without end.
            const bool first = !body.contains("ExclusiveStartKey");
            const Json key = first ? Json{{"pk", {{"N", "1"}}}} : body["ExclusiveStartKey"];
            return json({{"Items", items(2)}, {"ScannedCount", 2}, {"LastEvaluatedKey", key}});
        }
        return service(op, body);
    });
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("orders"))));
    ASSERT_EQ(model->items().size(), 2u);
    ASSERT_TRUE(model->cursor());
    ASSERT_TRUE(finished(model->readNextPage()));
    // The second answer held two rows as well, so four would mean that the repeated page had been
    // appended.
    EXPECT_EQ(model->items().size(), 2u);
    EXPECT_FALSE(model->cursor());
    EXPECT_EQ(model->loadError(),
              QStringLiteral("DynamoDB led back to a page it gave before, so the listing stopped there."));
    // A new listing starts with nothing seen.
    model->setMode(DynamoDBTabModel::ReadMode::scan);
    ASSERT_TRUE(finished(model->readFromStart()));
    EXPECT_EQ(model->items().size(), 2u);
    // The first page names pk 1 once more. It is accepted because the keys remembered from the
    // earlier listing are gone; had they been kept, this cursor would be taken for a repeat.
    EXPECT_TRUE(model->cursor());
    EXPECT_FALSE(model->loadError());
}

TEST_F(DynamoTabStub, ItemsOpenThroughSourcesWithTheirPathsOriginsAndTemplates) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("tab"))));
    ASSERT_EQ(model->items().size(), 2u);
    const QString sort(70, u'k');
    // The label joins the key values with "-", turns the slash into "-" and is cut at 60
    // characters: "a/b" and 70 times k give "a-b-" followed by 56 times k.
    const QString label = QString(QStringLiteral("a-b-") + sort).left(60);

    const struct {
        int row;
        // No value asks for the whole item, whereas QString() still asks for an attribute. The two
        // must not be merged: the first path ends in the label, the second has value.json below
        // it.
        std::optional<QString> attribute;
        std::optional<QString> path;  // none: no source
    } cases[] = {
        {0, std::nullopt, QStringLiteral("tab/") + label + QStringLiteral(".json")},
        {0, QString(), QStringLiteral("tab/") + label + QStringLiteral("/value.json")},
        {1, QStringLiteral("x/y"), QStringLiteral("tab/c-d/x-y.json")},
        {1, QStringLiteral("absent"), std::nullopt},
        {2, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or(QStringLiteral("none")).toStdString());
        const std::optional<DynamoValueDocumentBackend> source = model->documentBackend(c.row, c.attribute);
        // This has to be an assertion, because the lines below read c.path without checking it
        // again.
        ASSERT_EQ(source.has_value(), c.path.has_value());
        if (!source) continue;
        EXPECT_EQ(source->path, *c.path);
        EXPECT_EQ(source->origin, QStringLiteral("Orders DB · tab"));
        EXPECT_EQ(source->table, QStringLiteral("tab"));
        EXPECT_EQ(source->partitionKey, QStringLiteral("pk"));
        EXPECT_EQ(source->keyNames, (QSet<QString>{"pk", "sk"}));
        EXPECT_EQ(source->connectionID, model->connection()->id());
        EXPECT_EQ(source->config.secret, QStringLiteral("tab-secret"));
        // Rows 2 and -1 have no source and were skipped above, so the cast sees no negative row.
        const DynamoItem& item = model->items().at(std::size_t(c.row));
        // The key holds the typed pk and sk of the row and nothing else, also when the source is
        // for a single attribute, since a save has to find the item by it.
        EXPECT_EQ(source->key, (DynamoItem{{"pk", item.at("pk")}, {"sk", item.at("sk")}}));
        if (c.attribute) {
            EXPECT_EQ(source->target, Target::ofAttribute(*c.attribute));
            EXPECT_EQ(source->original, item.at(*c.attribute));
        } else {
            EXPECT_EQ(source->target, Target::wholeItem());
            EXPECT_EQ(source->original, V::map(item));
        }
    }

    const std::optional<DynamoValueDocumentBackend> blank = model->newItemBackend();
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->path, QStringLiteral("tab/new item.json"));
    // An item that was never saved has no key yet to be found by.
    EXPECT_TRUE(blank->key.empty());
    EXPECT_EQ(blank->target, Target::newItem());
    // The template has one blank value for each key attribute, typed by the table's description,
    // so both are strings here.
    EXPECT_EQ(blank->original, V::map({{"pk", V::string(QString())}, {"sk", V::string(QString())}}));

    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("orders"))));
    const std::optional<DynamoValueDocumentBackend> order = model->newItemBackend();
    ASSERT_TRUE(order);
    // The numeric pk of orders starts as 0, because an empty text is no number.
    EXPECT_EQ(order->original, V::map({{"pk", V::number(QStringLiteral("0"))}, {"sk", V::string(QString())}}));
    EXPECT_EQ(order->origin, QStringLiteral("Orders DB · orders"));
}

TEST_F(DynamoTabStub, SavedItemsReplaceTheirRowAndCreatedOnesAreAppended) {
    auto model = ready(proxy_.endpoint());
    ASSERT_TRUE(finished(model->selectTable(QStringLiteral("tab"))));
    // A copy, so that the comparisons below hold the model against its rows from before the
    // changes.
    const std::vector<DynamoItem> shown = model->items();
    const DynamoItem second = shown.at(1);
    // The second row is under inspection, so the test can tell whether the inspector follows a
    // save or wrongly follows an ignored one.
    model->setInspecting(second);

    // saved keeps the key c and d of the second row and adds a note. The other two start from it,
    // each with one flaw: stranger has a sort key no row has, keyless has none.
    DynamoItem saved = second;
    saved.insert_or_assign(QStringLiteral("note"), V::string(QStringLiteral("new")));
    DynamoItem stranger = saved;
    stranger.insert_or_assign(QStringLiteral("sk"), V::string(QStringLiteral("unknown")));
    DynamoItem keyless = saved;
    keyless.erase(QStringLiteral("sk"));

    const struct {
        const char* what;
        DynamoItem item;
        QString table;
    } ignored[] = {{"another table", saved, QStringLiteral("orders")},
                   {"an unknown key", stranger, QStringLiteral("tab")},
                   {"a missing key value", keyless, QStringLiteral("tab")}};
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.what);
        model->itemDidChange(c.item, c.table);
        EXPECT_EQ(model->items(), shown);
        EXPECT_EQ(model->inspecting(), second);
    }

    model->itemDidChange(saved, QStringLiteral("tab"));
    // The key decides the place: c and d stand second, so the saved item takes that position and
    // the first row is untouched.
    EXPECT_EQ(model->items(), (std::vector<DynamoItem>{shown.at(0), saved}));
    EXPECT_EQ(model->inspecting(), saved);
    // The new attribute gets a column at once. The key attributes come first and the others follow
    // in sorted order, which puts note before x/y.
    EXPECT_EQ(model->columns(), (QStringList{"pk", "sk", "", "note", "x/y"}));

    const DynamoItem created{{"pk", V::string(QStringLiteral("n"))}, {"sk", V::string(QStringLiteral("1"))}};
    // The name of the table is checked for created items too, so a document opened from one table
    // cannot add a row to another.
    model->itemWasCreated(created, QStringLiteral("orders"));
    EXPECT_EQ(model->items().size(), 2u);
    model->itemWasCreated(created, QStringLiteral("tab"));
    EXPECT_EQ(model->items(), (std::vector<DynamoItem>{shown.at(0), saved, created}));
    // The inspector moves on to the created item, although it was showing the saved one.
    EXPECT_EQ(model->inspecting(), created);
}

// A tab closed while its page is on the way: the transfer is aborted and the late answer
// reaches nothing.
TEST_F(DynamoTabStub, AModelDestroyedMidPageAbortsTheRequest) {
    proxy_.setScript([](const QString& op, const Json& body) -> std::optional<HttpStub::Action> {
        if (op == QLatin1String("Scan")) {
            HttpStub::Action a;
            // The Scan gets no answer while the description still does, so the model is caught
            // exactly between asking for a page and receiving it.
            a.silent = true;
            return a;
        }
        return service(op, body);
    });
    auto model = ready(proxy_.endpoint());
    QFuture<void> reading = model->selectTable(QStringLiteral("orders"));
    // Selecting describes the table before it scans. Without this wait the model could be gone
    // before there was a page request to abort.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy_.count(QStringLiteral("Scan")) == 1; }, 60000));
    const int during = orveltest::openSockets();
    model.reset();
    // No events have been processed since the reset, so the destructor itself must have settled
    // the future; whoever waits on it is not left hanging.
    EXPECT_TRUE(reading.isFinished());
    // Fewer sockets than during the request is enough, since closing the connection may free more
    // than one.
    EXPECT_LT(orveltest::socketsSettleAt(during - 1), during);
    // Gives anything still queued the chance to run, so that a callback reaching for the destroyed
    // model would do so inside this test.
    QCoreApplication::processEvents();
}

}  // namespace dynamo_tab_model_stub_test
