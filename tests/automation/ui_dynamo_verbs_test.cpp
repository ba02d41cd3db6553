// The ui.dynamo.* verbs over real DynamoDB tabs of a real window state against dynalite: the
// state report, selecting, Query and Scan pages, more, inspect, refresh, statements, set, delete
// and open, the access rule, each request through the control service from a local-socket caller.
#include "ui_git_tools.h"

#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoDBTabModel.h"
#include "editor/document/EditorSession.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "support/PartiQLSpellings.h"
#include "support/Peers.h"

#include <QTest>

namespace ui_dynamo_verbs_test {

namespace {

using namespace uigittest;
using OJson = nlohmann::ordered_json;
using V = DynamoValue;

// Sends ui.dynamo.* requests to tabs of a window state and holds three things against each other:
// the JSON reply, the tab's model, and the table as a separate engine reads it from dynalite. The
// helpers at the top build tables directly on the peer; one shared set is made once, and tests
// that write items use tables of their own. The fixture opens a tab without showing it, so a test
// can see which requests bring it to the front. Audit counts tell requests refused on their
// arguments from those that got further.
QString dynaliteEndpoint() { return QString::fromStdString(orveltest::requirePeer("dynalite").get("endpoint")); }

// Makes a new engine for each call, separate from the one a tab holds. What it reads is therefore
// the table's content and not the tab's view of it.
DynamoDBEngine dynalite() {
    return DynamoDBEngine(
        {QStringLiteral("AKIDTAB"), QStringLiteral("s"), QStringLiteral("us-east-1"), dynaliteEndpoint()});
}

// A refused operation marks the test failed with the service's message but does not stop it; the
// result lets a caller stop by itself.
bool send(const QString& operation, const OJson& body) {
    const DynamoDBResult r = orveltest::resultOf(dynalite().send(operation, body));
    if (!r.ok()) ADD_FAILURE() << operation.toStdString() << ": " << r.error.message.toStdString();
    return r.ok();
}

OJson attribute(const char* name, const char* type) { return {{"AttributeName", name}, {"AttributeType", type}}; }
OJson keyOf(const char* name, const char* role) { return {{"AttributeName", name}, {"KeyType", role}}; }
const OJson kThroughput = {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}};

// `more` is merged last, so an entry there would replace one of the four standard ones. The events
// table uses it to add its index.
void makeTable(const QString& name, OJson attributes, OJson keys, OJson more = OJson::object()) {
    OJson body{{"TableName", name.toStdString()},
               {"AttributeDefinitions", std::move(attributes)},
               {"KeySchema", std::move(keys)},
               {"ProvisionedThroughput", kThroughput}};
    for (const auto& [k, v] : more.items()) body[k] = v;
    const DynamoDBResult r = orveltest::createActiveTable(dynalite(), body);
    if (!r.ok()) ADD_FAILURE() << "CreateTable: " << r.error.message.toStdString();
}

void putItem(const QString& table, const DynamoItem& item) {
    send(QStringLiteral("PutItem"), OJson{{"TableName", table.toStdString()}, {"Item", V::itemDynamoJSON(item)}});
}

// Two levels of result: the outcome says whether the request worked, the optional inside it
// whether the item exists. A failed request also gives an empty optional, but marks the test
// failed, so it cannot pass for a deleted item.
std::optional<DynamoItem> readItem(const QString& table, const DynamoItem& key) {
    const DynamoOutcome<std::optional<DynamoItem>> got = orveltest::resultOf(dynalite().getItem(table, key));
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got.value : std::nullopt;
}

// The tables every test reads: orders (id S, ts N; 25 items), events (eid S, index byType on
// type) and eight small ones, named apart from other tests' tables on the shared peer.
struct Tables {
    // Put before each table name made here, also by the tests that create their own, so that runs
    // on the shared peer do not meet.
    QString prefix;
    QString orders;
    QString events;
};

// Built on the first call and kept for the whole process, so the tests share these tables. A test
// that adds, changes or deletes items must make its own table, or the counts other tests expect
// (25 orders, 3 events) would be off.
const Tables& tables() {
    static const Tables made = [] {
        Tables t;
        // Eight hex digits of a new UUID, giving names such as uv1a2b3c4d-orders.
        t.prefix = QStringLiteral("uv") + QUuid::createUuid().toString(QUuid::Id128).left(8) + u'-';
        t.orders = t.prefix + QStringLiteral("orders");
        t.events = t.prefix + QStringLiteral("events");
        makeTable(t.orders, OJson::array({attribute("id", "S"), attribute("ts", "N")}),
                  OJson::array({keyOf("id", "HASH"), keyOf("ts", "RANGE")}));
        // Five ids with five ts values each: 25 items, five in each partition, with total ten
        // times ts. That is more than the ten items a reply lists, which the truncation checks
        // need.
        for (const char* id : {"a", "b", "c", "d", "e"})
            for (int ts = 1; ts <= 5; ++ts)
                putItem(t.orders, {{QStringLiteral("id"), V::string(QString::fromLatin1(id))},
                                   {QStringLiteral("ts"), V::number(QString::number(ts))},
                                   {QStringLiteral("total"), V::number(QString::number(ts * 10))},
                                   {QStringLiteral("note"), V::string(QStringLiteral("n"))}});
        // A global secondary index with type as its only key. DynamoDB wants each key attribute of
        // a table or its indexes declared, hence `type` among the attribute definitions below.
        OJson index{{"IndexName", "byType"},
                    {"KeySchema", OJson::array({keyOf("type", "HASH")})},
                    {"Projection", {{"ProjectionType", "ALL"}}},
                    {"ProvisionedThroughput", kThroughput}};
        makeTable(t.events, OJson::array({attribute("eid", "S"), attribute("type", "S")}),
                  OJson::array({keyOf("eid", "HASH")}), OJson{{"GlobalSecondaryIndexes", OJson::array({index})}});
        // Gives e1 click, e2 view and e3 click, so a query of the index for click finds two of the
        // three.
        int n = 0;
        for (const char* type : {"click", "view", "click"})
            putItem(t.events, {{QStringLiteral("eid"), V::string(QStringLiteral("e") + QString::number(++n))},
                               {QStringLiteral("type"), V::string(QString::fromLatin1(type))}});
        // With orders and events these make ten tables, enough for a refusal that names only the
        // first eight to leave some out.
        for (int i = 0; i < 8; ++i)
            makeTable(t.prefix + QStringLiteral("small") + QString::number(i), OJson::array({attribute("k", "S")}),
                      OJson::array({keyOf("k", "HASH")}));
        return t;
    }();
    return made;
}

// Adds DynamoDB tabs to the window state of the Git verbs' fixture. Connections are remembered by
// name, because the requests address a tab by its connection's name.
class UIDynamoVerbs : public GitVerbsFixture {
protected:
    // Runs before the first test of the suite, so the secrets dynamoTab saves go to the test
    // keyring.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        GitVerbsFixture::SetUp();
        // Makes the shared tables before the test body starts; after the first test this costs
        // nothing.
        tables();
    }

    // A DynamoDB connection at the endpoint with an access-key credential whose secret is in the
    // keyring, its tab open in the window but not shown.
    DynamoDBTabModel* dynamoTab(const QString& name, const QString& endpoint,
                                ConnectionAccessMode access = ConnectionAccessMode::readWrite) {
        auto* credential = new Credential(name + QStringLiteral(" key"), CredentialType::accessKeySecret,
                                          QStringLiteral("AKIDTAB"), QString(), -1);
        // The credential is inserted before the connection that refers to it.
        context_->insert(credential);
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::dynamodb, false, QString(),
                                 nullptr, credential);
        ConnectionFields fields;
        fields.region = QStringLiteral("us-east-1");
        fields.endpoint = endpoint;
        c->setFields(fields);
        c->setAccessMode(access);
        context_->insert(c);
        // A false result is the good one: save() gives back something only when it fails.
        EXPECT_FALSE(context_->save());
        // Filed under the credential's id, the link by which the secret belongs to this
        // connection's access key.
        EXPECT_TRUE(KeychainStore::save(QStringLiteral("tab-secret"), credential->id(), SecretSlot::secret,
                                        SecretScope::thisDevice));
        connections_[name] = c;
        // The connection is added to the open list but not made active. Tests rely on that to see
        // whether a verb brought the tab to the front.
        QList<Connection*> open = ui_->openConnections();
        open.append(c);
        ui_->setOpenConnections(open);
        // The cast gives null if the connection's model is of another kind.
        return qobject_cast<DynamoDBTabModel*>(ui_->dynamoModel(*c));
    }
    // `cmd` and `connection` are set last, so a test's own fields cannot replace them. `more` is
    // taken by value and can be changed freely.
    Json verb(const char* cmd, const QString& tab, Json more = Json::object()) {
        more["cmd"] = cmd;
        more["connection"] = tab.toStdString();
        return call(more);
    }
    // The tab with `table` selected and read by Scan.
    DynamoDBTabModel* scannedTab(const QString& name, const QString& table,
                                 ConnectionAccessMode access = ConnectionAccessMode::readWrite) {
        // Nothing connects the tab beforehand: the select request does that itself and already
        // reads rows, and the scan then reads them again in scan mode.
        DynamoDBTabModel* model = dynamoTab(name, dynaliteEndpoint(), access);
        const Json reply = verb("ui.dynamo.select", name, {{"path", table.toStdString()}});
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        const Json scanned = verb("ui.dynamo.scan", name);
        EXPECT_EQ(scanned.value("ok", false), true) << scanned.dump();
        return model;
    }
    // Works only for tabs made by dynamoTab; at() throws for another name.
    bool active(const QString& name) { return ui_->activeConnectionID() == connections_.at(name)->id(); }
    // Paths in the order the store returns them; the tests take the last one as the newest entry.
    QStringList auditPaths() {
        QStringList out;
        for (AgentAuditEntry* e : context_->fetch<AgentAuditEntry>()) out.append(e->path());
        return out;
    }
    static std::string t(const QString& s) { return s.toStdString(); }

    std::map<QString, Connection*> connections_;
};

}  // namespace

TEST_F(UIDynamoVerbs, StateOfAFreshTabAndOfAFailedConnection) {
    DynamoDBTabModel* fresh = dynamoTab(QStringLiteral("Fresh"), dynaliteEndpoint());
    ASSERT_NE(fresh, nullptr);
    // The tab is called "Fresh": connection names match without regard to case.
    Json reply = verb("ui.dynamo.state", QStringLiteral("fresh"));
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("phase", ""), "idle");
    EXPECT_EQ(reply["tables"], Json::array());
    // The default is the opposite of the expected value, here and in most checks below, so a
    // missing field fails the test instead of passing for the right answer.
    EXPECT_EQ(reply.value("active", true), false);
    EXPECT_EQ(reply.value("read", -1), 0);
    EXPECT_FALSE(reply.contains("error"));
    EXPECT_FALSE(reply.contains("table"));
    EXPECT_EQ(fresh->phase(), DynamoDBTabModel::Phase::idle()) << "a state read never connects";
    EXPECT_FALSE(fresh->engine());
    EXPECT_FALSE(active(QStringLiteral("Fresh")));
    EXPECT_EQ(audits(), 0);

    // Nothing listens on port 1: the connection fails, and every asynchronous verb says so.
    DynamoDBTabModel* down = dynamoTab(QStringLiteral("Down"), QStringLiteral("http://127.0.0.1:1"));
    reply = verb("ui.dynamo.scan", QStringLiteral("Down"));
    EXPECT_EQ(reply.value("ok", true), false);
    ASSERT_EQ(down->phase().kind, DynamoDBTabModel::Phase::Kind::failed);
    EXPECT_FALSE(down->phase().failure.isEmpty());
    EXPECT_EQ(error(reply), t(down->phase().failure));
    EXPECT_TRUE(active(QStringLiteral("Down"))) << "refused after the handler: the tab came to the front";
    // A tab whose connection has failed answers these with the same text as the scan did, and not
    // with one about a missing table or page.
    for (const char* cmd : {"ui.dynamo.refresh", "ui.dynamo.more"})
        EXPECT_EQ(error(verb(cmd, QStringLiteral("Down"))), t(down->phase().failure)) << cmd;
    reply = verb("ui.dynamo.state", QStringLiteral("Down"));
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(reply.value("phase", ""), "failed");
    // A failed connection does not make the state request itself fail: it replies ok and carries
    // the failure in `error`.
    EXPECT_EQ(error(reply), t(down->phase().failure));
    EXPECT_EQ(reply.value("active", false), true);
    // The scan and the more are recorded, the refresh and the state reads are not.
    EXPECT_EQ(auditCommands(), (QStringList{QStringLiteral("ui.dynamo.scan"), QStringLiteral("ui.dynamo.more")}));
}

// The window starts connecting a tab when it is shown; a verb that comes meanwhile waits for that
// connection instead of reading a tab that has listed no tables yet.
TEST_F(UIDynamoVerbs, AVerbWaitsForATabThatIsAlreadyConnecting) {
    const Tables& tb = tables();
    DynamoDBTabModel* model = dynamoTab(QStringLiteral("Busy"), dynaliteEndpoint());
    (void)model->connect(ConnectTrigger::open);
    ASSERT_EQ(model->phase().kind, DynamoDBTabModel::Phase::Kind::connecting);
    const Json reply = verb("ui.dynamo.select", QStringLiteral("Busy"), {{"path", t(tb.orders)}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("table", ""), t(tb.orders));
    // All 25 rows in the reply show that the verb waited for the connection, the table list and
    // the first read.
    EXPECT_EQ(reply.value("read", 0), 25);
}

TEST_F(UIDynamoVerbs, SelectingATable) {
    const Tables& tb = tables();
    DynamoDBTabModel* model = dynamoTab(QStringLiteral("Shop"), dynaliteEndpoint());
    Json reply = verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tb.orders)}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("table", ""), t(tb.orders));
    EXPECT_EQ(reply.value("partitionKey", ""), "id");
    EXPECT_EQ(reply.value("sortKey", ""), "ts");
    EXPECT_EQ(reply["indexes"], Json::array());
    EXPECT_EQ(reply.value("read", 0), 25);
    EXPECT_EQ(reply.value("hasMore", true), false);
    EXPECT_EQ(model->selectedTable(), tb.orders);
    EXPECT_TRUE(active(QStringLiteral("Shop")));

    // The name must match as listed; the refusal names the first eight tables.
    const QStringList listed = model->tables();
    // The expected text takes the first eight names, so there must be more than eight for the cut
    // to be tested.
    ASSERT_GT(listed.size(), 8);
    const QString wrongCase = tb.prefix + QStringLiteral("Orders");
    // Passes the table as `name`, which is accepted when `path` is absent.
    reply = verb("ui.dynamo.select", QStringLiteral("Shop"), {{"name", t(wrongCase)}});
    EXPECT_EQ(error(reply), t(QStringLiteral("no table named ") + wrongCase + QStringLiteral(" (have: ") +
                              listed.first(8).join(QStringLiteral(", ")) + u')'));

    reply = verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tb.events)}});
    // A table with a partition key alone reports an empty sort key and not a missing one; the
    // default "x" tells the two apart.
    EXPECT_EQ(reply.value("sortKey", "x"), "");
    EXPECT_EQ(reply["indexes"], Json::array({"byType"}));
    EXPECT_EQ(reply.value("read", 0), 3);

    // Already selected with rows: the reply reports what the tab holds, nothing is read again.
    const qint64 scannedBefore = model->scanned();
    // Plants a count that no read of three items would produce. If selecting the table again read
    // it again, the count would change.
    model->setScanned(scannedBefore + 100);
    reply = verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tb.events)}});
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(model->scanned(), scannedBefore + 100) << "a new read would have counted again";

    const qsizetype before = audits();
    // Missing names are refused before the tab is touched, and not recorded; a present but empty
    // `path` is not replaced by `name`.
    for (const Json& request : {Json{{"path", ""}, {"name", t(tb.orders)}}, Json{{"name", ""}}, Json::object()}) {
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(error(verb("ui.dynamo.select", QStringLiteral("Shop"), request)), "missing table");
    }
    EXPECT_EQ(audits(), before);
    EXPECT_EQ(model->selectedTable(), tb.events);

    // A tab connected to a service with no tables names none.
    DynamoDBTabModel* bare = dynamoTab(QStringLiteral("Bare"), dynaliteEndpoint());
    // Refresh connects the tab; the list is then emptied by hand, since the shared peer has
    // tables. With nothing to offer, the refusal leaves out the "(have: ...)" part.
    verb("ui.dynamo.refresh", QStringLiteral("Bare"));
    bare->setTables({});
    EXPECT_EQ(error(verb("ui.dynamo.select", QStringLiteral("Bare"), {{"path", "orders"}})), "no table named orders");
}

TEST_F(UIDynamoVerbs, QueryScanMoreAndInspect) {
    const Tables& tb = tables();
    DynamoDBTabModel* model = dynamoTab(QStringLiteral("Shop"), dynaliteEndpoint());
    // The tab connects for this scan but has no table selected, so the verb has nothing to read.
    EXPECT_EQ(error(verb("ui.dynamo.scan", QStringLiteral("Shop"))), "no table selected; call ui.dynamo.select first");
    verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tb.orders)}});

    Json reply = verb("ui.dynamo.scan", QStringLiteral("Shop"));
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("read", 0), 25);
    // A reply lists at most ten items while `read` counts what the tab holds: 25 read, 10 shown,
    // itemsTruncated true.
    EXPECT_EQ(reply["items"].size(), 10u);
    EXPECT_EQ(reply.value("itemsTruncated", false), true);
    EXPECT_EQ(reply.value("mode", ""), "scan");
    EXPECT_EQ(reply.value("table", ""), t(tb.orders));
    EXPECT_EQ(reply.value("hasMore", true), false);
    // Values as their summaries, never typed JSON.
    EXPECT_TRUE(reply["items"][0]["ts"].is_string()) << reply["items"][0].dump();

    // The last row, the first one past the end, and a missing index.
    const QStringList before = auditCommands();
    // Rows count from 0, so 24 is the last of 25 and 25 the first one outside.
    reply = verb("ui.dynamo.inspect", QStringLiteral("Shop"), {{"index", 24}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("row", 0), 24);
    // The names come in alphabetical order, not with the keys first.
    EXPECT_EQ(reply["attributes"], Json::array({"id", "note", "total", "ts"}));
    EXPECT_EQ(reply["item"]["id"], t(model->items()[24].at(QStringLiteral("id")).summary()));
    ASSERT_TRUE(model->inspecting());
    EXPECT_EQ(*model->inspecting(), model->items()[24]);
    EXPECT_EQ(error(verb("ui.dynamo.inspect", QStringLiteral("Shop"), {{"index", 25}})),
              "row 25 is out of range; 25 items read");
    EXPECT_EQ(error(verb("ui.dynamo.inspect", QStringLiteral("Shop"), {{"index", -1}})), "missing row index (0-based)");
    // Two entries for three requests: row 24 and row 25 both reached the tab, whereas -1 was
    // refused as an argument.
    EXPECT_EQ(auditCommands().size(), before.size() + 2) << "the -1 is refused unrecorded";
    EXPECT_EQ(auditPaths().last(), "") << "inspect records an empty path";

    // Query by key, the sort value from `message`, no index.
    reply = verb("ui.dynamo.query", QStringLiteral("Shop"), {{"path", "a"}, {"message", "5"}, {"branch", ""}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("mode", ""), "query");
    EXPECT_EQ(reply.value("read", 0), 1);
    EXPECT_EQ(reply["items"][0]["ts"], "5");
    EXPECT_EQ(model->partitionValue(), "a");
    EXPECT_EQ(model->sortValue(), "5");
    EXPECT_EQ(model->indexName(), std::nullopt);
    EXPECT_EQ(auditPaths().last(), "a");
    // The sort value of the query before must not linger: were "5" kept, this would find one item
    // instead of the five of partition b.
    reply = verb("ui.dynamo.query", QStringLiteral("Shop"), {{"name", "b"}});
    EXPECT_EQ(reply.value("read", 0), 5) << "no sort value: the whole partition";
    EXPECT_EQ(model->sortValue(), "");
    // As with select, a `path` that is present but empty is refused and not replaced by `name`.
    EXPECT_EQ(error(verb("ui.dynamo.query", QStringLiteral("Shop"), {{"path", ""}, {"name", "b"}})),
              "missing partition key value (pass it as `path`)");

    // An index of the other table.
    verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tb.events)}});
    reply = verb("ui.dynamo.query", QStringLiteral("Shop"), {{"path", "click"}, {"branch", "byType"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("read", 0), 2);
    EXPECT_EQ(model->indexName(), QStringLiteral("byType"));
    for (const Json& item : reply["items"]) EXPECT_EQ(item.value("type", ""), "click");

    // Without a description the tab cannot know the partition key.
    model->setTableInfo(std::nullopt);
    EXPECT_EQ(error(verb("ui.dynamo.query", QStringLiteral("Shop"), {{"path", "x"}})),
              t(tb.events + QStringLiteral(" has no partition key; use ui.dynamo.scan")));

    // Pages of ten: more appends, the report still starts at the first row, then the end.
    verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tb.orders)}});
    // Set after the select, which has already read its rows with the larger page. The next scan
    // starts over with ten.
    model->setPageSize(10);
    reply = verb("ui.dynamo.scan", QStringLiteral("Shop"));
    EXPECT_EQ(reply.value("read", 0), 10);
    EXPECT_EQ(reply.value("hasMore", false), true);
    // Ten rows fit into the reply, so the flag is absent rather than false; after the next page,
    // 20 rows no longer fit.
    EXPECT_FALSE(reply.contains("itemsTruncated"));
    const Json first = reply["items"][0];
    reply = verb("ui.dynamo.more", QStringLiteral("Shop"));
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("read", 0), 20);
    // New rows go to the end, so the first row stays put and the row numbers a caller already has
    // remain valid.
    EXPECT_EQ(reply["items"][0], first);
    EXPECT_EQ(reply.value("itemsTruncated", false), true);
    // The third page brings the last five rows, 20 to 25. The limit of three rounds leaves room
    // for an empty last page and stops the loop should hasMore stay true.
    for (int i = 0; i < 3 && reply.value("hasMore", false); ++i) reply = verb("ui.dynamo.more", QStringLiteral("Shop"));
    EXPECT_EQ(reply.value("read", 0), 25);
    EXPECT_EQ(error(verb("ui.dynamo.more", QStringLiteral("Shop"))), "no more items: the last page reached the end");

    // Refresh answers the tables and leaves no entry.
    const qsizetype entries = audits();
    reply = verb("ui.dynamo.refresh", QStringLiteral("Shop"));
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(reply["tables"].size(), std::size_t(model->tables().size()));
    EXPECT_EQ(reply.value("table", ""), t(tb.orders));
    EXPECT_EQ(audits(), entries);
}

TEST_F(UIDynamoVerbs, TheOutOfRangeTextCountsTheRows) {
    DynamoDBTabModel* model = dynamoTab(QStringLiteral("Shop"), dynaliteEndpoint());
    verb("ui.dynamo.select", QStringLiteral("Shop"), {{"path", t(tables().events)}});
    // One is the only count with the singular "item"; zero takes the plural.
    const struct {
        std::size_t rows;
        std::string text;
    } cases[] = {{0, "row 3 is out of range; 0 items read"},
                 {1, "row 3 is out of range; 1 item read"},
                 {2, "row 3 is out of range; 2 items read"}};
    // A copy, because setItems below replaces the list it came from.
    const std::vector<DynamoItem> all = model->items();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        // Keeps the first 0, 1 or 2 of the three rows. Row 3 is outside in each case, so just the
        // count in the text changes.
        model->setItems(std::vector<DynamoItem>(all.begin(), all.begin() + std::ptrdiff_t(c.rows)));
        // One request serves four verbs: it carries `force` for set and delete and a `name` for
        // set, so each of them gets past its argument checks to the row check.
        for (const char* cmd : {"ui.dynamo.inspect", "ui.dynamo.open", "ui.dynamo.set", "ui.dynamo.delete"})
            EXPECT_EQ(error(verb(cmd, QStringLiteral("Shop"), {{"index", 3}, {"name", "type"}, {"force", true}})),
                      c.text)
                << cmd;
    }
}

TEST_F(UIDynamoVerbs, StatementsAndTheForceGate) {
    DynamoDBTabModel* model = scannedTab(QStringLiteral("Shop"), tables().orders);
    const qsizetype before = audits();
    // Reads run without force; dynalite has no ExecuteStatement and says so.
    for (const char* sql : {"select * from orders", "/* c */ -- x\nSELECT 1"}) {
        SCOPED_TRACE(sql);
        const Json reply = verb("ui.dynamo.statement", QStringLiteral("Shop"), {{"sql", sql}});
        EXPECT_EQ(reply.value("ok", true), false);
        // This text comes from dynalite, so it proves that the statement was sent and not stopped
        // by the gate.
        EXPECT_NE(error(reply).find("UnknownOperationException"), std::string::npos) << error(reply);
        EXPECT_EQ(error(reply), t(model->queryError().value_or(QString())));
    }
    EXPECT_EQ(audits(), before + 2);
    // The audit entry keeps the statement as it was written, comments and line break included.
    EXPECT_EQ(auditPaths().last(), "/* c */ -- x\nSELECT 1");

    // The verb named in the refusal is the statement's first word in capitals. EXISTS is gated
    // although it wraps a select, `message` stands in for an absent `sql`, and an empty `sql` is
    // refused even with a statement in `message`.
    const struct {
        Json request;
        std::string error;
        std::string verb;
    } refused[] = {
        {{{"sql", "update orders set a=1"}},
         "this statement is a UPDATE and changes data; pass force to run it",
         "UPDATE"},
        {{{"sql", "EXISTS (select * from orders)"}, {"force", false}},
         "this statement is a EXISTS and changes data; pass force to run it",
         "EXISTS"},
        {{{"message", "delete from orders where id='a'"}},
         "this statement is a DELETE and changes data; pass force to run it",
         "DELETE"},
        {{{"sql", ""}, {"message", "select 1"}}, "missing statement (pass it as `sql`)", ""},
        {Json::object(), "missing statement (pass it as `sql`)", ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.request.dump());
        const Json reply = verb("ui.dynamo.statement", QStringLiteral("Shop"), c.request);
        EXPECT_EQ(error(reply), c.error);
        // When the statement is missing the reply names no verb, and the empty default matches the
        // empty expectation.
        EXPECT_EQ(reply.value("verb", ""), c.verb);
    }
    EXPECT_EQ(audits(), before + 2) << "refused before the tab: nothing recorded";

    // With force the write is sent; dynalite refuses the operation, the verb passes that on.
    const Json forced =
        verb("ui.dynamo.statement", QStringLiteral("Shop"), {{"sql", "update orders set a=1"}, {"force", true}});
    EXPECT_EQ(forced.value("ok", true), false);
    EXPECT_NE(error(forced).find("UnknownOperationException"), std::string::npos) << error(forced);
    EXPECT_EQ(audits(), before + 3);
}

TEST_F(UIDynamoVerbs, SettingAndDeletingAttributes) {
    // A table of its own, since this test changes and deletes items.
    const QString table =
        tables().prefix + QStringLiteral("edit-") + QUuid::createUuid().toString(QUuid::Id128).left(6);
    makeTable(table, OJson::array({attribute("id", "S"), attribute("ts", "N")}),
              OJson::array({keyOf("id", "HASH"), keyOf("ts", "RANGE")}));
    // Each item has its own partition (k0, k1, k2), and a scan does not return partitions in order
    // of their key. That is why the test takes row 0 from the model below instead of assuming k0.
    for (int i = 0; i < 3; ++i)
        putItem(table, {{QStringLiteral("id"), V::string(QStringLiteral("k") + QString::number(i))},
                        {QStringLiteral("ts"), V::number(QString::number(i))},
                        {QStringLiteral("total"), V::number(QStringLiteral("7"))},
                        {QStringLiteral("tags"), V::list({V::string(QStringLiteral("x"))})}});
    DynamoDBTabModel* model = scannedTab(QStringLiteral("Shop"), table);
    ASSERT_EQ(model->items().size(), 3u);
    // Copied before any change: the key made from it must still name the item after the row has
    // been deleted from the model.
    const DynamoItem first = model->items()[0];
    const DynamoItem key{{QStringLiteral("id"), first.at(QStringLiteral("id"))},
                         {QStringLiteral("ts"), first.at(QStringLiteral("ts"))}};

    // Refused by the handler: unrecorded, and the tab not brought to the front.
    ui_->setActiveConnectionID(std::nullopt);
    const qsizetype before = audits();
    // Each request lacks or spoils one argument. A set or delete without `force` is refused before
    // its row is looked up, and a negative row counts as missing.
    const struct {
        const char* cmd;
        Json request;
        std::string error;
    } early[] = {
        {"ui.dynamo.set",
         {{"index", 0}, {"name", "total"}, {"message", "8"}},
         "this changes data in the table; pass force to run it"},
        {"ui.dynamo.set", {{"name", "total"}, {"force", true}}, "missing row index (0-based)"},
        {"ui.dynamo.set", {{"index", 0}, {"name", ""}, {"force", true}}, "missing attribute name (pass it as `name`)"},
        {"ui.dynamo.delete", {{"index", 0}}, "this deletes an item and cannot be undone; pass force to run it"},
        {"ui.dynamo.delete", {{"index", -2}, {"force", true}}, "missing row index (0-based)"},
        {"ui.dynamo.open", {{"name", "total"}}, "missing row index (0-based)"},
    };
    for (const auto& c : early) {
        SCOPED_TRACE(c.request.dump());
        EXPECT_EQ(error(verb(c.cmd, QStringLiteral("Shop"), c.request)), c.error) << c.cmd;
    }
    EXPECT_EQ(audits(), before);
    EXPECT_FALSE(active(QStringLiteral("Shop")));

    // Keys and containers cannot be set.
    for (const char* name : {"id", "ts", "tags"})
        EXPECT_EQ(error(verb("ui.dynamo.set", QStringLiteral("Shop"), {{"index", 0}, {"name", name}, {"force", true}})),
                  std::string(name) +
                      " cannot be set this way: it is a key, or a container that has to be edited as JSON");
    EXPECT_TRUE(active(QStringLiteral("Shop")));

    // A text that is no number, on a number: the tab's own conversion text, nothing changed.
    Json reply = verb("ui.dynamo.set", QStringLiteral("Shop"),
                      {{"index", 0}, {"name", "total"}, {"message", "abc"}, {"force", true}});
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_FALSE(error(reply).empty());
    EXPECT_EQ(error(reply), t(model->queryError().value_or(QString())));
    EXPECT_EQ(model->items()[0].at(QStringLiteral("total")).summary(), "7");
    // Read from the table too, because the tab's row alone could not show that nothing was sent.
    EXPECT_EQ(readItem(table, key)->at(QStringLiteral("total")).summary(), "7");

    reply = verb("ui.dynamo.set", QStringLiteral("Shop"),
                 {{"index", 0}, {"name", "total"}, {"message", "8"}, {"force", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("value", ""), "8");
    EXPECT_EQ(reply.value("attribute", ""), "total");
    // The attribute stays a number: the text "8" is converted to the type already stored and not
    // saved as a string.
    EXPECT_EQ(readItem(table, key)->at(QStringLiteral("total")), V::number(QStringLiteral("8")));
    EXPECT_EQ(auditPaths().last(), "total");

    // A missing attribute is added, typed from the text; no message sets null.
    reply = verb("ui.dynamo.set", QStringLiteral("Shop"),
                 {{"index", 0}, {"name", "paid"}, {"message", "true"}, {"force", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(readItem(table, key)->at(QStringLiteral("paid")), V::boolean(true));
    // `note` is new as well; with no `message` at all the value is null, which the reply shows as
    // the text "null".
    reply = verb("ui.dynamo.set", QStringLiteral("Shop"), {{"index", 0}, {"name", "note"}, {"force", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("value", ""), "null");
    EXPECT_EQ(readItem(table, key)->at(QStringLiteral("note")), V::null());

    // Delete row 0 of three: the key's summaries come back and the row goes.
    reply = verb("ui.dynamo.delete", QStringLiteral("Shop"), {{"index", 0}, {"force", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("read", 0), 2);
    // The partition value comes first, then the sort value.
    EXPECT_EQ(reply["deleted"],
              Json::array({t(key.at(QStringLiteral("id")).summary()), t(key.at(QStringLiteral("ts")).summary())}));
    // Here the empty optional means the item is gone from the table, not just from the tab's rows.
    EXPECT_FALSE(readItem(table, key));
    EXPECT_EQ(model->items().size(), 2u);
}

TEST_F(UIDynamoVerbs, OpeningItemsAndAttributes) {
    DynamoDBTabModel* model = scannedTab(QStringLiteral("Shop"), tables().orders);
    // The connection's editor session holds the documents that open creates, so their number and
    // the active one can be checked there.
    auto* session = dynamic_cast<EditorSession*>(ui_->editorSession(*connections_.at(QStringLiteral("Shop"))));
    ASSERT_NE(session, nullptr);
    // Opening needs no connection: a disconnected tab would still open what it read.
    Json reply = verb("ui.dynamo.open", QStringLiteral("Shop"), {{"index", 0}, {"name", ""}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("editable", false), true);
    EXPECT_EQ(reply.value("row", -1), 0);
    EXPECT_FALSE(reply.contains("attribute"));
    EXPECT_EQ(reply.value("table", ""), t(tables().orders));
    EXPECT_FALSE(reply.value("document", "").empty());
    ASSERT_EQ(session->documents().size(), 1u);
    // Kept to show below that opening the same row again activates this document.
    const QUuid firstID = session->activeDocumentID().value_or(QUuid());

    reply = verb("ui.dynamo.open", QStringLiteral("Shop"), {{"index", 1}, {"name", "note"}});
    EXPECT_EQ(reply.value("editable", false), true);
    EXPECT_EQ(reply.value("attribute", ""), "note");
    EXPECT_EQ(session->documents().size(), 2u);
    reply = verb("ui.dynamo.open", QStringLiteral("Shop"), {{"index", 0}});
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(session->documents().size(), 2u) << "the same item again: no second document";
    EXPECT_EQ(session->activeDocumentID(), firstID);

    // A key attribute opens, but not for editing, in line with set refusing keys.
    reply = verb("ui.dynamo.open", QStringLiteral("Shop"), {{"index", 0}, {"name", "id"}});
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(reply.value("editable", true), false);
    EXPECT_EQ(error(verb("ui.dynamo.open", QStringLiteral("Shop"), {{"index", 0}, {"name", "nope"}})),
              "row 0 has no attribute named nope");
    // The five open requests in order. An item without an attribute leaves an empty path, and the
    // refused "nope" is recorded too, since the refusal came after the row was found.
    EXPECT_EQ(auditPaths().mid(auditPaths().size() - 5), (QStringList{QString(), QStringLiteral("note"), QString(),
                                                                      QStringLiteral("id"), QStringLiteral("nope")}));
    (void)model;

    // This tab has not been connected or read. Open does not start a connection, so the row check
    // finds no items.
    dynamoTab(QStringLiteral("Empty"), dynaliteEndpoint());
    EXPECT_EQ(error(verb("ui.dynamo.open", QStringLiteral("Empty"), {{"index", 0}})),
              "row 0 is out of range; 0 items read");
}

// Every spelling of a write is refused (without force anywhere, with force on a read-only
// connection) before it reaches dynalite; every read is sent, and dynalite's refusal of the
// operation comes back. The table read from a second client is what it was.
TEST_F(UIDynamoVerbs, EverySpellingOfAWriteIsRefusedAndEveryReadIsSent) {
    const QString table = tables().prefix + QStringLiteral("pq-") + QUuid::createUuid().toString(QUuid::Id128).left(6);
    makeTable(table, OJson::array({attribute("pk", "N"), attribute("sk", "S")}),
              OJson::array({keyOf("pk", "HASH"), keyOf("sk", "RANGE")}));
    putItem(table, {{QStringLiteral("pk"), V::number(QStringLiteral("7"))},
                    {QStringLiteral("sk"), V::string(QStringLiteral("a"))},
                    {QStringLiteral("n"), V::number(QStringLiteral("1"))}});
    // Reads through a fresh engine, so the comparison at the end does not depend on what either
    // tab holds.
    const auto scanned = [&] {
        const DynamoOutcome<DynamoPage> page = orveltest::resultOf(dynalite().scan(table, 100));
        EXPECT_TRUE(page.ok());
        return page.ok() ? page.value->items : std::vector<DynamoItem>();
    };
    const std::vector<DynamoItem> before = scanned();
    ASSERT_EQ(before.size(), 1u);
    // Two tabs on the same table: one may write but gets no force, the other gets force but is
    // read-only.
    scannedTab(QStringLiteral("Shop"), table);
    scannedTab(QStringLiteral("Locked"), table, ConnectionAccessMode::readOnly);
    // Each statement ends in an error, since dynalite does not know the operation. This name in
    // the text is what tells a statement that was sent from one that was stopped before.
    const std::string sent = "UnknownOperationException";
    for (const orveltest::PartiQLSpelling& s : orveltest::partiQLSpellings(table)) {
        SCOPED_TRACE(s.text.toStdString());
        for (const auto& [tab, force] : {std::pair{"Shop", false}, std::pair{"Locked", true}}) {
            SCOPED_TRACE(tab);
            const Json reply =
                verb("ui.dynamo.statement", QString::fromLatin1(tab), {{"sql", t(s.text)}, {"force", force}});
            EXPECT_EQ(reply.value("ok", true), false);
            if (s.reads) {
                EXPECT_NE(error(reply).find(sent), std::string::npos) << reply.dump();
            } else {
                // A write has to be refused with some text, but not with dynalite's: that would
                // mean it had left the app.
                EXPECT_FALSE(error(reply).empty()) << reply.dump();
                EXPECT_EQ(error(reply).find(sent), std::string::npos) << reply.dump();
            }
        }
    }
    // The one item is still exactly as it was put, after all spellings on both tabs.
    EXPECT_EQ(scanned(), before);
}

TEST_F(UIDynamoVerbs, AutomationIsHeldToTheConnectionsAccessMode) {
    const QString table = tables().prefix + QStringLiteral("ro-") + QUuid::createUuid().toString(QUuid::Id128).left(6);
    makeTable(table, OJson::array({attribute("id", "S")}), OJson::array({keyOf("id", "HASH")}));
    for (const char* id : {"a", "b"})
        putItem(table, {{QStringLiteral("id"), V::string(QString::fromLatin1(id))},
                        {QStringLiteral("n"), V::number(QStringLiteral("1"))}});
    DynamoDBTabModel* model = scannedTab(QStringLiteral("Guarded"), table, ConnectionAccessMode::agentsReadOnly);
    ASSERT_EQ(model->items().size(), 2u);
    const DynamoItem key{{QStringLiteral("id"), model->items()[0].at(QStringLiteral("id"))}};
    // Spelled out in full because an agent acts on this text: it names the request to make and the
    // one to poll for the answer.
    const std::string agentsText =
        "Guarded is set to agents read-only: automation can read it but not change it. Ask the person with "
        "request.create kind grant.write (orvel_request) and a reason, then poll request.list for their answer; "
        "they can also change Access in the connection editor.";

    // Each write carries `force`, so what stops it is the connection's access mode and not the
    // force gate. The same requests are sent again below, once with a grant and once on a
    // read-only connection.
    const struct {
        const char* cmd;
        Json request;
    } writes[] = {
        {"ui.dynamo.set", {{"index", 0}, {"name", "n"}, {"message", "2"}, {"force", true}}},
        {"ui.dynamo.delete", {{"index", 0}, {"force", true}}},
        {"ui.dynamo.statement", {{"sql", "UPDATE t SET n=3"}, {"force", true}}},
    };
    const qsizetype before = audits();
    for (const auto& w : writes)
        EXPECT_EQ(error(verb(w.cmd, QStringLiteral("Guarded"), w.request)), agentsText) << w.cmd;
    EXPECT_EQ(audits(), before + 3) << "refusals after the handler are recorded";
    // Checked in the table and in the tab's rows: a refused set leaves n at 1, and a refused
    // delete leaves both rows.
    EXPECT_EQ(readItem(table, key)->at(QStringLiteral("n")), V::number(QStringLiteral("1")));
    EXPECT_EQ(model->items().size(), 2u);
    // Reading goes on.
    EXPECT_EQ(verb("ui.dynamo.scan", QStringLiteral("Guarded")).value("read", 0), 2);
    EXPECT_EQ(verb("ui.dynamo.inspect", QStringLiteral("Guarded"), {{"index", 1}}).value("ok", false), true);

    // With a live write grant the change goes through.
    grants_->grant(TemporaryGrants::Scope::write(connections_.at(QStringLiteral("Guarded"))->id()), GrantSpan::oneHour,
                   QStringLiteral("fix it"));
    // The request refused above now succeeds unchanged. Set comes before delete because both aim
    // at row 0, the item that `key` names.
    Json reply = verb("ui.dynamo.set", QStringLiteral("Guarded"), writes[0].request);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(readItem(table, key)->at(QStringLiteral("n")), V::number(QStringLiteral("2")));
    reply = verb("ui.dynamo.delete", QStringLiteral("Guarded"), writes[1].request);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_FALSE(readItem(table, key));

    // A read-only connection refuses with its own text, grant or not.
    scannedTab(QStringLiteral("Locked"), table, ConnectionAccessMode::readOnly);
    for (const auto& w : writes)
        EXPECT_EQ(error(verb(w.cmd, QStringLiteral("Locked"), w.request)),
                  "Locked is read-only: nothing may change data through it. Change Access in the connection editor to "
                  "allow writes.")
            << w.cmd;
}

TEST_F(UIDynamoVerbs, RoutingAndOtherKindsOfTab) {
    dynamoTab(QStringLiteral("Shop"), dynaliteEndpoint());
    // Verb names are case-sensitive, unlike the connection names in the first test, and this one
    // is turned away as unknown without reaching a tab.
    Json reply = verb("ui.dynamo.STATE", QStringLiteral("Shop"));
    EXPECT_EQ(error(reply), "unknown command: ui.dynamo.STATE");
    // The repository tab is a real one of another kind, so the refusal comes from the kind of tab
    // and not from a name that was not found.
    Connection* git =
        connection(QStringLiteral("Repo"), ConnectionKind::gitRepository, makeRepo(QStringLiteral("repo")));
    openTab(git);
    const qsizetype before = audits();
    for (const char* cmd : {"ui.dynamo.state", "ui.dynamo.scan", "ui.dynamo.open"})
        EXPECT_EQ(error(verb(cmd, QStringLiteral("Repo"), {{"index", 0}})),
                  "Repo is a Git Repository tab, not DynamoDB")
            << cmd;
    // Three requests and two entries: scan and open are recorded even though the tab is of the
    // wrong kind.
    EXPECT_EQ(audits(), before + 2) << "the state read is never recorded";
    // No tab has this name. Only the presence of an error is checked, not its wording.
    EXPECT_EQ(error(verb("ui.dynamo.scan", QStringLiteral("Nobody"))).empty(), false);
}

}  // namespace ui_dynamo_verbs_test
