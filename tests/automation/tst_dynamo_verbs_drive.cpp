// The DynamoDB tab verbs through the real endpoints of the app started as OrvelApp::run starts
// it, the connection's endpoint the dynalite peer: `orvel ui.dynamo.scan` on the control socket
// answers the page report and the window's DynamoDB tab shows the same rows, `orvel
// ui.dynamo.set --force true` changes the item another client then reads, and no MCP tool
// reaches a ui.dynamo.* verb.
#include "window_verbs_drive.h"

#include "automation/control/VerbCatalogue.h"
#include "automation/endpoints/mcp/MCPToolTable.h"
#include "automation/verbs/window/UIVerbs.h"
#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/ui/DynamoDBView.h"
#include "dynamo/ui/DynamoStatusBar.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "shell/UIState.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "support/Peers.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_dynamo_verbs_drive {

using namespace window_verbs_drive;
using OJson = nlohmann::ordered_json;
using V = DynamoValue;

namespace {

QString endpoint() { return QString::fromStdString(orveltest::requirePeer("dynalite").get("endpoint")); }

// Builds a new engine for each call, so nothing is cached between two requests. The access key ID
// and region match what initTestCase stores for the connection, which points the app and this
// client at the same tables.
DynamoDBEngine engine() {
    return DynamoDBEngine({QStringLiteral("AKIDDRIVE"), QStringLiteral("s"), QStringLiteral("us-east-1"), endpoint()});
}

// The key is itself an item with one attribute. It serves as the base of each stored item and,
// unchanged, as the key for getItem.
DynamoItem itemKey(const QString& id) { return {{QStringLiteral("id"), V::string(id)}}; }

}  // namespace

// Qt Test runs the private slots in declaration order, starting with initTestCase. steps() is an
// ordinary method, so it runs only through the lambda handed to runDrive. The members carry the
// port, the table name and the outcome between them.
class DynamoVerbsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Builds the whole world before the app starts: endpoints, table, items, then the library with
    // its connection and secret. A failed check here makes Qt Test skip the test functions.
    void initTestCase() {
        orveltest::useTestKeyring();
        port_ = enableEndpoints();
        // Id128 gives 32 hex digits without braces or dashes and ten are kept, as in
        // orders-3f9c01ab27. The fresh name avoids a clash with a table left in a peer that
        // outlives one run.
        table_ = QStringLiteral("orders-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        // Only the key attribute is declared, because DynamoDB takes other attributes, such as n
        // below, without a schema.
        const OJson made{{"TableName", table_.toStdString()},
                         {"AttributeDefinitions", OJson::array({{{"AttributeName", "id"}, {"AttributeType", "S"}}})},
                         {"KeySchema", OJson::array({{{"AttributeName", "id"}, {"KeyType", "HASH"}}})},
                         {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
        // The puts follow at once, so the table has to accept writes by the time this returns.
        QVERIFY(orveltest::createActiveTable(engine(), made).ok());
        // Three items, each with n = 7. steps() counts on exactly these: it expects three rows
        // from a scan and later turns one 7 into a 9.
        for (const char* id : {"a", "b", "c"}) {
            DynamoItem item = itemKey(QString::fromLatin1(id));
            item[QStringLiteral("n")] = V::number(QStringLiteral("7"));
            QVERIFY(
                orveltest::resultOf(engine().send(QStringLiteral("PutItem"), OJson{{"TableName", table_.toStdString()},
                                                                                   {"Item", V::itemDynamoJSON(item)}}))
                    .ok());
        }
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        // An in-memory container would vanish with this function and the app would find no
        // connection named shop, so a store on disk is required.
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* key = new Credential(QStringLiteral("drive key"), CredentialType::accessKeySecret,
                                   QStringLiteral("AKIDDRIVE"), QString(), -1);
        context->insert(key);
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), ConnectionKind::dynamodb,
                                 false, QString(), nullptr, key);
        // This is a copy by value, so the region and endpoint reach the connection only through
        // setFields.
        ConnectionFields fields = c->fields();
        fields.region = QStringLiteral("us-east-1");
        fields.endpoint = endpoint();
        c->setFields(fields);
        context->insert(c);
        // save() yields something that tests true on failure, hence the negation.
        QVERIFY(!context->save());
        // The credential record holds only the access key ID. The secret goes to the keychain
        // under the credential's ID, which must be read before the container is released below.
        QVERIFY(KeychainStore::save(QStringLiteral("drive-secret"), key->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));
        store.container.reset();
    }

    // A failed check inside steps() returns from steps() alone, so the exit status does not show
    // that the script got to its end. stepsDone_ does.
    void theDynamoVerbsAnswerThroughTheRealEndpoints() {
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

    // No tool of the MCP server runs a ui.dynamo.* verb, and the gate refuses them to an agent on
    // this computer, forced or not.
    void noAgentReachesTheDynamoVerbs() {
        for (const MCPTool& tool : mcpToolTable()) {
            // rfind with position 0 can match only at the start, so it works as a prefix test:
            // ui.dynamo.scan gives 0 and ui.git.state gives npos.
            QVERIFY2(tool.verb.rfind("ui.dynamo.", 0) != 0, tool.name.c_str());
            if (tool.alternate) QVERIFY2(tool.alternate->second.rfind("ui.dynamo.", 0) != 0, tool.name.c_str());
            QVERIFY2(tool.name.find("dynamo") == std::string::npos, tool.name.c_str());
        }
        int verbs = 0;
        for (const VerbCatalogue::Entry& e : VerbCatalogue::table::entries) {
            const QString verb = QString::fromLatin1(e.verb);
            if (!verb.startsWith(QLatin1String("ui.dynamo."))) continue;
            ++verbs;
            QVERIFY2(e.mcpTool == nullptr, e.verb);
            for (const bool force : {false, true}) {
                ControlRequest request;
                request.cmd = verb;
                request.force = force;
                QVERIFY2(!UIVerbs::isMCPDrivable(request), e.verb);
            }
        }
        // Keeps the loop from passing because it matched nothing. Adding or removing a ui.dynamo.*
        // entry fails here until the number is brought in line.
        QCOMPARE(verbs, 11);
    }

private:
    // The order matters: the tab must be open before its model exists, and the scan must fill the
    // rows before set can address one by index.
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        // qWaitFor processes events between polls, which the app, living in this same process,
        // needs to make progress.
        QVERIFY(QTest::qWaitFor(socketUp, driveWait));
        UIState& ui = *window->tabFocusState();

        Json reply =
            orvel(tool_, {QStringLiteral("ui.tab.open"), QStringLiteral("--connection"), QStringLiteral("shop")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QCOMPARE(ui.openConnections().size(), 1);
        auto* model = qobject_cast<DynamoDBTabModel*>(ui.dynamoModel(*ui.openConnections().first()));
        QVERIFY(model);

        reply = orvel(tool_, {QStringLiteral("ui.dynamo.select"), QStringLiteral("--connection"),
                              QStringLiteral("shop"), QStringLiteral("--path"), table_});
        // The answer id comes from the HASH entry of the key schema sent in initTestCase.
        QVERIFY2(reply.value("ok", false) && reply.value("partitionKey", "") == "id", reply.dump().c_str());
        reply = orvel(tool_, {QStringLiteral("ui.dynamo.scan"), QStringLiteral("--connection"), QStringLiteral("shop"),
                              QStringLiteral("--path"), table_});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        QCOMPARE(reply.value("read", 0), 3);
        QCOMPARE(reply.value("mode", ""), std::string("scan"));
        QCOMPARE(reply.value("table", ""), table_.toStdString());
        QCOMPARE(reply["items"].size(), std::size_t(3));

        // The window shows the tab the verb drove, with the same rows.
        QVERIFY(QTest::qWaitFor([&] { return window->detailArea()->currentKind() == ViewRegistry::View::dynamoDetail; },
                                driveWait));
        auto* view = qobject_cast<DynamoDBView*>(window->detailArea()->currentView());
        QVERIFY(view);
        // The same object, not just equal rows, so the later checks on model also speak for what
        // the window shows.
        QCOMPARE(view->model(), model);
        QCOMPARE(model->items().size(), std::size_t(3));
        // Compares row by row instead of against a, b, c, because DynamoDB promises no order of
        // partition keys in a scan.
        for (std::size_t i = 0; i < 3; ++i)
            QCOMPARE(reply["items"][i].value("id", ""),
                     model->items()[i].at(QStringLiteral("id")).summary().toStdString());
        // The label is reached through two pointers that may still be null, so both are awaited
        // before the next wait follows them.
        QVERIFY(QTest::qWaitFor([&] { return view->content() && view->content()->statusBar(); }, driveWait));
        QVERIFY(QTest::qWaitFor(
            [&] { return view->content()->statusBar()->countLabel()->text() == QStringLiteral("3 items read"); },
            driveWait));

        // A forced set on the socket changes the item another client then reads.
        const QString id = model->items()[0].at(QStringLiteral("id")).summary();
        // Index 0 is the row whose id was read just above. The new value travels in --message as
        // text, and the checks below expect it to be stored as a number, like the 7 it replaces.
        reply = orvel(tool_, {QStringLiteral("ui.dynamo.set"), QStringLiteral("--connection"), QStringLiteral("shop"),
                              QStringLiteral("--index"), QStringLiteral("0"), QStringLiteral("--name"),
                              QStringLiteral("n"), QStringLiteral("--message"), QStringLiteral("9"),
                              QStringLiteral("--force"), QStringLiteral("true")});
        QVERIFY2(reply.value("ok", false) && reply.value("value", "") == "9", reply.dump().c_str());
        // Reads from the peer directly, past the app's model. The outcome tells whether the
        // request worked, and the optional inside it whether the item exists.
        const DynamoOutcome<std::optional<DynamoItem>> read =
            orveltest::resultOf(engine().getItem(table_, itemKey(id)));
        QVERIFY(read.ok() && *read.value);
        QCOMPARE((*read.value)->at(QStringLiteral("n")), V::number(QStringLiteral("9")));
        QCOMPARE(model->items()[0].at(QStringLiteral("n")), V::number(QStringLiteral("9")));

        // An agent asking for a DynamoDB tool finds none.
        QVERIFY(QTest::qWaitFor([&] { return !mcpToken().isEmpty(); }, driveWait));
        const Json agent = mcpCalls(
            port_, mcpToken(), Json::array({{{"name", "orvel_dynamo_scan"}, {"arguments", {{"connection", "shop"}}}}}));
        QVERIFY2(agent.is_object(), agent.dump().c_str());
        // Either form counts as a refusal: an error for the whole exchange, or a single result
        // flagged isError. The results are looked at only when there is no error.
        const bool refused =
            agent.contains("error") || (agent["results"].size() == 1 && agent["results"][0].value("isError", false));
        QVERIFY2(refused, agent.dump().c_str());
        QCOMPARE(model->items()[0].at(QStringLiteral("n")), V::number(QStringLiteral("9")));
        stepsDone_ = true;
    }

    const QString tool_ = QStringLiteral(ORVEL_CLI_BINARY);
    int port_ = 0;
    QString table_;
    bool stepsDone_ = false;
};

// argc and argv are not declared here; the entry macro supplies them.
ORVEL_QTEST_ENTRY(automation_dynamo_verbs_drive) { return orveltest::runQtestInHome<DynamoVerbsDriveTest>(argc, argv); }

}  // namespace tst_dynamo_verbs_drive

#include "tst_dynamo_verbs_drive.moc"
