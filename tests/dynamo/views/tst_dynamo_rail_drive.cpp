// A DynamoDB tab's rail reached as a person reaches it: through OrvelApp::run and its own
// registration, a DynamoDB connection of the library to a dynalite of the test's own opens as a
// tab; once the tab is ready the window shows the rail in its sidebar column, "ord" typed into
// its search field leaves the two matching tables, a click on "orders" makes it the tab's table
// and reads it, and a statement typed into the PartiQL field with a completion taken from its popup
// runs on Return.

#include "automation/approvals/AgentAuditEntry.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/ui/DynamoDBRailView.h"
#include "dynamo/ui/DynamoDBView.h"
#include "dynamo/ui/DynamoReadBar.h"
#include "dynamo/ui/PartiQLField.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "support/WelcomeSeen.h"
#include "telemetry/activity/ActivityEvent.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include "support/QtestEntry.h"

#include <cstdlib>

namespace tst_dynamo_rail_drive {

namespace {

// Milliseconds for QTest::qWaitFor. It is only an upper bound: a wait ends as soon as its
// condition holds, so the full minute is spent only by a step that fails.
constexpr int driveWait = 60000;

// OrvelApp::run makes the window itself and hands out no pointer, so it is searched for by type
// and object name among the top-level widgets. The result is null while there is no such window,
// so callers poll or test it.
ContentView* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<ContentView*>(w); view && view->objectName() == QLatin1String("main"))
            return view;
    return nullptr;
}

// Reads the names from the list's own model, so the result is what the rail currently shows, in
// its order and with its filter applied. Row 0 is passed over, and later rows count only if their
// kind is table.
QStringList tableRows(const DynamoDBRailView& rail) {
    QStringList out;
    const QAbstractItemModel* rows = rail.listView()->model();
    for (int row = 1; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        if (DynamoDBRailView::RowKind(index.data(DynamoDBRailView::kindRole).toInt()) ==
            DynamoDBRailView::RowKind::table)
            out.append(index.data().toString());
    }
    return out;
}

}  // namespace

// The whole application runs inside one test function. Setup prepares what the application will
// find: a server with four tables, a library on disk with one connection, and that connection's
// secret. The test function then starts the application, whose event loop calls steps(), and
// connectionID_ is how steps() recognises the prepared connection.
class DynamoRailDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The backend has to be in place before writeLibrary saves the secret. Holding it in
        // memory is enough, because the application runs later in this same process.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        orveltest::markWelcomeSeen();
        startDynalite();
        // startDynalite returns nothing, so an empty endpoint is the sign that the server did not
        // start or left no address.
        QVERIFY(!endpoint_.isEmpty());
        // The names are chosen for two different matches. "ord" occurs inside "orders" and
        // "Reorders" but not in "Outbox" or "ledger", while a leading "o", ignoring case, fits
        // "Outbox" and "orders" but not "Reorders".
        for (const char* name : {"orders", "Outbox", "Reorders", "ledger"}) QVERIFY(createTable(QLatin1String(name)));
        writeLibrary();
    }
    // The script gets the same directory as at the start, which is its only link to the server it
    // launched.
    void cleanupTestCase() { QProcess::execute(script_, {QStringLiteral("stop"), dir_.path()}); }

    void theRailIsRealBesideTheTab() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("symbol catalogue: no drawing")));
        bool done = false;
        // The timer needs a running event loop, so steps() is called from within OrvelApp::run.
        // Capturing done by reference holds because run does not return before the exit below.
        QTimer::singleShot(0, this, [&] {
            // A failed QVERIFY or QCOMPARE returns from steps() only. The lines after it still
            // run, so a failure closes the application instead of leaving it running.
            steps();
            done = true;
            if (ContentView* w = mainWindow()) w->close();
            QApplication::exit(0);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        // The exit code is 0 even after a failed step, so two flags tell more: done says that the
        // timer fired, stepsDone_ that steps() reached its last line.
        QVERIFY(done);
        QVERIFY(stepsDone_);
    }

private:
    void startDynalite() {
        const char* source = std::getenv("ORVEL_SOURCE_DIR");
        script_ = QString::fromUtf8(source ? source : "") + QStringLiteral("/tests/peers/dynalite.sh");
        // execute blocks until the script has ended, so the env file is looked for only
        // afterwards. If it cannot be opened, endpoint_ stays empty and initTestCase fails.
        QProcess::execute(script_, {QStringLiteral("start"), dir_.path()});
        QFile env(dir_.filePath(QStringLiteral("env")));
        if (!env.open(QIODevice::ReadOnly)) return;
        // "endpoint=" has nine characters, so mid(9) keeps what follows it: "endpoint=X" gives
        // "X".
        for (const QByteArray& line : env.readAll().split('\n'))
            if (line.startsWith("endpoint=")) endpoint_ = QString::fromUtf8(line.mid(9));
    }

    bool createTable(const QString& name) {
        using Json = nlohmann::ordered_json;
        // DynamoDB wants only key attributes declared, here the string hash key "id". Json::array
        // is spelled out because nlohmann reads plain braces of string-first pairs as an object,
        // not as a list.
        const Json body{{"TableName", name.toStdString()},
                        {"AttributeDefinitions", Json::array({{{"AttributeName", "id"}, {"AttributeType", "S"}}})},
                        {"KeySchema", Json::array({{{"AttributeName", "id"}, {"KeyType", "HASH"}}})},
                        {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
        // Key id, region and endpoint are the same as in the connection that writeLibrary stores.
        const DynamoDBEngine engine(
            {QStringLiteral("AKIDDRIVE"), QStringLiteral("s"), QStringLiteral("us-east-1"), endpoint_});
        return orveltest::createActiveTable(engine, body).ok();
    }

    // Writes the library that the application opens later, so everything must be saved and the
    // store released before run is called.
    void writeLibrary() {
        SchemaRegistry& models = SchemaRegistry::shared();
        OrvelSchemaV1::registerLibraryModels(models);
        AgentAuditEntry::registerModel(models);
        ActivityEvent::registerModel(models);
        OrvelStore::OpenedStore store = OrvelStore::openChain();
        // An in-memory store would vanish with the reset below and the application would find no
        // connection.
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* key = new Credential(QStringLiteral("Dynamo key"), CredentialType::accessKeySecret,
                                   QStringLiteral("AKIDDRIVE"), QString(), 0);
        context->insert(key);
        auto* tables = new Connection(QUuid::createUuid(), QStringLiteral("Orders DB"), QString(),
                                      ConnectionKind::dynamodb, false, QString(), nullptr, key);
        // f is a copy, so the changes reach the connection only through setFields.
        ConnectionFields f = tables->fields();
        f.region = QStringLiteral("us-east-1");
        f.endpoint = endpoint_;
        tables->setFields(f);
        context->insert(tables);
        // save gives back an error if there is one, so an empty result means success.
        QVERIFY(!context->save());
        // The secret is filed under the credential's id and is not part of the record, so the key
        // must exist first.
        QVERIFY(KeychainStore::save(QStringLiteral("drive-secret"), key->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));
        connectionID_ = tables->id();
        store.container.reset();
    }

    void steps() {
        ContentView* window = nullptr;
        // The condition also assigns the pointer, so window is set once the wait succeeds. The
        // timer may fire before the window exists.
        QVERIFY(QTest::qWaitFor([&] { return (window = mainWindow()) && window->isVisible(); }, driveWait));
        UIState& ui = *window->tabFocusState();
        Connection* tables = nullptr;
        // The records come from the application's own context. Those made in writeLibrary belonged
        // to a store that is closed by now, so only the id can match them.
        for (Connection* c : window->modelContext()->fetch<Connection>())
            if (c->id() == connectionID_) tables = c;
        QVERIFY(tables);
        ui.openConnection(*tables);
        auto* model = qobject_cast<DynamoDBTabModel*>(ui.dynamoModel(*tables));
        QVERIFY(model);
        // The tab's page connects its model when it first shows.
        QVERIFY(QTest::qWaitFor([&] { return model->phase() == DynamoDBTabModel::Phase::ready(); }, driveWait));

        // The rail takes the sidebar column once the tab is ready.
        DynamoDBRailView* rail = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (rail = window->findChild<DynamoDBRailView*>()) && rail->isVisible(); },
                                driveWait));
        QCOMPARE(rail->titleLabel()->text(), QStringLiteral("Tables (4)"));
        // Capitals sort before small letters here, which puts "ledger" after "Reorders".
        QCOMPARE(tableRows(*rail), (QStringList{"Outbox", "Reorders", "ledger", "orders"}));

        QLineEdit* search = rail->searchField()->lineEdit();
        QTest::mouseClick(search, Qt::LeftButton);
        QTest::keyClicks(search, QStringLiteral("ord"));
        // Checked without a wait, so the filter has to follow the typing at once.
        QCOMPARE(model->tableFilter(), QStringLiteral("ord"));
        QCOMPARE(tableRows(*rail), (QStringList{"Reorders", "orders"}));
        QCOMPARE(rail->titleLabel()->text(), QStringLiteral("Tables (2 of 4)"));

        QListView* list = rail->listView();
        // MatchExactly keeps "Reorders" from being found, and the search starts below row 0, as in
        // tableRows.
        const QModelIndexList orders = list->model()->match(list->model()->index(1, 0), Qt::DisplayRole,
                                                            QStringLiteral("orders"), 1, Qt::MatchExactly);
        QCOMPARE(orders.size(), 1);
        // visualRect is in viewport coordinates, so the click has to go to the viewport and not to
        // the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(orders.first()).center());
        // The name, the table's description and the end of loading are awaited together, since the
        // selection alone does not show that the table was read.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return model->selectedTable() == QStringLiteral("orders") && model->tableInfo() && !model->isLoading();
            },
            driveWait));
        QCOMPARE(model->tableInfo()->name, QStringLiteral("orders"));
        QVERIFY(!model->loadError());
        QVERIFY(list->selectionModel()->isSelected(orders.first()));

        // A statement typed into the read bar's PartiQL field, its table name taken from the popup.
        auto* view = window->findChild<DynamoDBView*>();
        QVERIFY(view && view->content());
        DynamoReadBar* bar = view->content()->readBar();
        QTest::mouseClick(bar->modeButton(DynamoDBTabModel::ReadMode::partiQL), Qt::LeftButton);
        QCOMPARE(model->mode(), DynamoDBTabModel::ReadMode::partiQL);
        PartiQLField* field = bar->statementField();
        QVERIFY(QTest::qWaitFor([&] { return field->isVisible(); }, driveWait));
        CompletingTextView* text = field->textView();
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        // The final "o" is the prefix to complete. The popup must be open as soon as the last key
        // is handled, as there is no wait before the check.
        QTest::keyClicks(text, QStringLiteral("SELECT * FROM o"));
        QVERIFY(text->hasCompletionsPanel() && text->completionsPanel()->isVisible());
        QStringList offered;
        for (const SQLCompletion::Item& item : text->completionsPanel()->items()) offered.append(item.name);
        // After FROM only the quoted tables that begin so, in the tab's order of tables.
        QCOMPARE(offered, (QStringList{"\"Outbox\"", "\"orders\""}));
        // Down moves from "Outbox" to "orders". The Return after it goes to the popup, which
        // replaces the typed "o" with the quoted name.
        QTest::keyClick(text, Qt::Key_Down);
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(field->text(), QStringLiteral("SELECT * FROM \"orders\""));
        QCOMPARE(model->statement(), field->text());
        QVERIFY(!text->completionsPanel()->isVisible());
        // Shows that the Return which took the completion did not also run the statement.
        QVERIFY(!model->isQuerying() && !model->queryError());
        // Return runs it; this dynalite has no ExecuteStatement, so its refusal is the tab's error.
        QTest::keyClick(text, Qt::Key_Return);
        // The text is unchanged, so Return put no line break into the statement.
        QCOMPARE(field->text(), QStringLiteral("SELECT * FROM \"orders\""));
        QVERIFY(QTest::qWaitFor([&] { return model->queryError().has_value() && !model->isQuerying(); }, driveWait));
        QVERIFY2(model->queryError()->startsWith(QStringLiteral("UnknownOperationException")),
                 qPrintable(*model->queryError()));
        QVERIFY(!model->pendingWrite());
        QVERIFY(QTest::qWaitFor([&] { return view->content()->errorText()->isVisible(); }, driveWait));
        // Said in words, with the server's code below.
        QCOMPARE(view->content()->errorText()->text(),
                 QStringLiteral("This endpoint does not support PartiQL statements.\n") + *model->queryError());

        // A scan afterwards shows its own result, not the statement's error.
        QTest::mouseClick(bar->modeButton(DynamoDBTabModel::ReadMode::scan), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return bar->scanButton()->isVisible() && bar->scanButton()->isEnabled(); },
                                driveWait));
        QTest::mouseClick(bar->scanButton(), Qt::LeftButton);
        // queryError was set by the statement before, so its absence shows that the scan cleared
        // it. The view is awaited separately below.
        QVERIFY(QTest::qWaitFor([&] { return !model->isLoading() && !model->queryError(); }, driveWait));
        QVERIFY(QTest::qWaitFor([&] { return view->content()->itemArea() != DynamoTableContent::ItemArea::error; },
                                driveWait));
        QVERIFY(!view->content()->errorText()->isVisible());
        // Reached only if no check above has returned early.
        stepsDone_ = true;
    }

    // Shared with the server script, which is given this path for both start and stop. The
    // directory is removed with the test object, after cleanupTestCase.
    QTemporaryDir dir_;
    QString script_;
    QString endpoint_;
    QUuid connectionID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(dynamo_rail_drive) { return orveltest::runQtestInHome<DynamoRailDriveTest>(argc, argv); }

}  // namespace tst_dynamo_rail_drive

#include "tst_dynamo_rail_drive.moc"
