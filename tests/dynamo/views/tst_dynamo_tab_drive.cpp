// A DynamoDB tab reached as a person reaches it: through OrvelApp::run and its own registration,
// a DynamoDB connection of the library whose endpoint is the dynalite peer opens its table view in
// the main window's detail area; a table picked in the rail is scanned from the read bar, a number
// cell is edited in the grid and stored, and the item opens as a document in the tab's strip and
// editor, is edited there and saved with Ctrl+S, and its row shows the saved value without a re-read;
// a new item made from the grid's menu is saved the same way and joins the rows.

#include "common/http/HttpClient.h"
#include "database/grid/GridModel.h"
#include "database/ui/grid/DataGridView.h"
#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/ui/DynamoDBRailView.h"
#include "dynamo/ui/DynamoDBView.h"
#include "dynamo/ui/DynamoInspector.h"
#include "dynamo/ui/DynamoReadBar.h"
#include "dynamo/ui/DynamoStatusBar.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/DocumentTabStrip.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/OrvelTextView.h"
#include "library/records/ConnectionFields.h"
#include "shell/UIState.h"
#include "support/AppDrive.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "widgets/ui/ListSearchField.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_dynamo_tab_drive {

namespace {

// Upper bound in milliseconds for each wait. Conditions are polled, so a passing run does not sit
// through it.
constexpr int driveWait = 60000;
using Json = nlohmann::ordered_json;
using V = DynamoValue;

// Asks for the peer's address on every call, so the engine below and the stored connection are
// sure to name the same server.
QString endpoint() { return QString::fromStdString(orveltest::requirePeer("dynalite").get("endpoint")); }

// A fresh engine of the test's own, apart from the tab's model. Reading through it shows what the
// server has stored, not what the window believes.
DynamoDBEngine engine() {
    return DynamoDBEngine({QStringLiteral("AKIDDRIVE"), QStringLiteral("s"), QStringLiteral("us-east-1"), endpoint()});
}

}  // namespace

// One item is followed through every place that can change it. It starts on the server as n = 7
// and note = "first", the grid changes n to 42, and the editor changes the note to "saved". After
// each change the test compares the window with a direct read through engine(). The steps build on
// each other and cannot be reordered: the document must contain the 42 that the grid stored, and
// the new item becomes the second row.
class DynamoTabDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Comes before writeLibrary, which saves the connection's secret through KeychainStore.
        orveltest::useTestKeyring();
        // Id128 writes the id as 32 hex digits without braces or dashes, and the first ten make a
        // name of 16 characters. A new name for each run avoids a clash with tables the peer
        // already has.
        table_ = QStringLiteral("drive-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        // The key has two parts, a string pk and a number sk, so every later read of an item must
        // give both. The attributes n and note are not declared, because DynamoDB wants
        // definitions for key attributes only.
        const Json made{{"TableName", table_.toStdString()},
                        {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                                              {{"AttributeName", "sk"}, {"AttributeType", "N"}}})},
                        {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                                   {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})},
                        {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
        QVERIFY(orveltest::createActiveTable(engine(), made).ok());
        // Numbers are handed over as text, the way DynamoDB transmits them. n is there to be
        // edited in the grid and note in the editor.
        const DynamoItem item{{QStringLiteral("pk"), V::string(QStringLiteral("a"))},
                              {QStringLiteral("sk"), V::number(QStringLiteral("1"))},
                              {QStringLiteral("n"), V::number(QStringLiteral("7"))},
                              {QStringLiteral("note"), V::string(QStringLiteral("first"))}};
        // Stored straight through the engine, so the item exists before the application starts.
        QVERIFY(orveltest::resultOf(engine().send(QStringLiteral("PutItem"), Json{{"TableName", table_.toStdString()},
                                                                                  {"Item", V::itemDynamoJSON(item)}}))
                    .ok());
        writeLibrary();
    }

    void theDynamoTabIsRealInTheWindow() {
        // Every symbol the tab draws has its drawing.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("symbol catalogue: no drawing")));
        bool done = false;
        // Queued now but run only when the application's event loop turns, since run blocks until
        // exit is called. A check that fails in steps() leaves only that method, so the window is
        // still closed and the loop still ended.
        QTimer::singleShot(0, this, [&] {
            steps();
            done = true;
            if (ContentView* w = orveltest::driveMainWindow()) w->close();
            QApplication::exit(0);
        });
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(done);
        // Tells a full pass from an early return: done is set in both cases, stepsDone_ only at
        // the end of steps().
        QVERIFY(stepsDone_);
    }

private:
    void writeLibrary() {
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        // The application opens the library anew, so it has to be on disk. Records in memory would
        // be lost at the reset.
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* key = new Credential(QStringLiteral("drive key"), CredentialType::accessKeySecret,
                                   QStringLiteral("AKIDDRIVE"), QString(), -1);
        // The credential goes in before the connection that refers to it.
        context->insert(key);
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("drive tables"), QString(),
                                 ConnectionKind::dynamodb, false, QString(), nullptr, key);
        // Changed as a copy and handed back with setFields, without which the region and endpoint
        // would not be stored.
        ConnectionFields f = c->fields();
        f.region = QStringLiteral("us-east-1");
        f.endpoint = endpoint();
        c->setFields(f);
        context->insert(c);
        QVERIFY(!context->save());
        // The record holds the key id only. The secret is looked up by the credential's id and
        // slot.
        QVERIFY(KeychainStore::save(QStringLiteral("drive-secret"), key->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));
        // The id is taken while the store is open, because steps() will meet the connection as
        // another object from the application's context.
        connectionID_ = c->id();
        // Lets go of the store before OrvelApp::run opens the library.
        store.container.reset();
    }

    void steps() {
        ContentView* window = nullptr;
        QVERIFY(
            QTest::qWaitFor([&] { return (window = orveltest::driveMainWindow()) && window->isVisible(); }, driveWait));
        UIState& ui = *window->tabFocusState();
        Connection* connection = nullptr;
        // Compared by id, not by name or position, so other connections in the library would do no
        // harm.
        for (Connection* c : window->modelContext()->fetch<Connection>())
            if (c->id() == connectionID_) connection = c;
        QVERIFY(connection);
        ui.openConnection(*connection);
        QVERIFY(QTest::qWaitFor([&] { return window->detailArea()->currentKind() == ViewRegistry::View::dynamoDetail; },
                                driveWait));
        auto* view = qobject_cast<DynamoDBView*>(window->detailArea()->currentView());
        QVERIFY(view);
        QVERIFY(view->isVisible());
        DynamoDBTabModel* model = view->model();
        // content() can be null, so it is tested before its page is asked for.
        QVERIFY(QTest::qWaitFor(
            [&] { return view->content() && view->content()->page() == DynamoTableContent::Page::ready; }, driveWait));
        // Only the presence of the table is checked, since the peer may hold others. The list of
        // names is printed if it is missing.
        QVERIFY2(model->tables().contains(table_), qPrintable(model->tables().join(u',')));

        // The table list is the rail's: the table found by its name and clicked.
        DynamoDBRailView* rail = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (rail = window->findChild<DynamoDBRailView*>()) && rail->isVisible(); },
                                driveWait));
        QLineEdit* search = rail->searchField()->lineEdit();
        QTest::mouseClick(search, Qt::LeftButton);
        QTest::keyClicks(search, table_);
        QCOMPARE(model->tableFilter(), table_);
        QListView* list = rail->listView();
        // A limit of -1 collects every hit, so the size check also proves that the name is listed
        // just once.
        const QModelIndexList found =
            list->model()->match(list->model()->index(1, 0), Qt::DisplayRole, table_, -1, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found.first()).center());
        QVERIFY(QTest::qWaitFor(
            [&] { return model->selectedTable() == table_ && model->tableInfo() && !model->isLoading(); }, driveWait));
        DynamoReadBar* bar = view->content()->readBar();
        QVERIFY(bar->isVisible());
        QTest::mouseClick(bar->modeButton(DynamoDBTabModel::ReadMode::scan), Qt::LeftButton);
        QVERIFY(bar->scanButton()->isVisible());
        QTest::mouseClick(bar->scanButton(), Qt::LeftButton);
        // The item stored in initTestCase is the only one in the table, so one row is the complete
        // result.
        QVERIFY(QTest::qWaitFor([&] { return model->items().size() == 1 && !model->isLoading(); }, driveWait));
        QCOMPARE(view->content()->statusBar()->countLabel()->text(), QStringLiteral("1 item read"));

        // A number cell edited in place, as a person does: double-click, type, Return.
        GridTableView* grid = view->content()->grid()->table();
        QVERIFY(grid->isVisible());
        // The column is found by its name, so the test does not depend on the column order.
        // indexOf gives -1 for a missing name.
        const int n = int(grid->gridColumns().indexOf(QStringLiteral("n")));
        QVERIFY(n >= 0);
        const QPoint cell = grid->visualRect(grid->gridModel()->index(0, n)).center();
        // What a window receives for a double-click: a click, then the double-click event.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QLineEdit* editor = nullptr;
        // The cell editor is a child of the viewport and exists only once editing has begun, so it
        // is looked for until it is visible.
        QVERIFY(QTest::qWaitFor(
            [&] { return (editor = grid->viewport()->findChild<QLineEdit*>()) && editor->isVisible(); }, driveWait));
        // Selecting all makes the typed text replace the old value. Otherwise the 7 would remain
        // next to the 42.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("42"));
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return grid->cellValue(0, n) == QStringLiteral("42"); }, driveWait));
        const DynamoOutcome<std::optional<DynamoItem>> read =
            orveltest::resultOf(engine().getItem(table_, {{QStringLiteral("pk"), V::string(QStringLiteral("a"))},
                                                          {QStringLiteral("sk"), V::number(QStringLiteral("1"))}}));
        // Two separate questions: ok() says that the request succeeded, the inner optional that an
        // item with this key was found.
        QVERIFY(read.ok() && *read.value);
        QCOMPARE((*read.value)->at(QStringLiteral("n")), V::number(QStringLiteral("42")));

        // The row inspected, the whole item opened from the inspector into the strip and editor.
        const int note = int(grid->gridColumns().indexOf(QStringLiteral("note")));
        // A single click inspects the row, where the double-click earlier opened an editor.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->gridModel()->index(0, note)).center());
        QVERIFY(QTest::qWaitFor([&] { return view->content()->inspector()->isVisible(); }, driveWait));
        QTest::mouseClick(view->content()->inspector()->wholeItemButton(), Qt::LeftButton);
        EditorSession* session = view->editorSession();
        QVERIFY(session);
        QCOMPARE(session->documents().size(), 1);
        EditorDocument* document = session->documents().first().get();
        QCOMPARE(session->activeDocumentID(), std::optional<QUuid>(document->id()));
        QVERIFY(QTest::qWaitFor([&] { return view->editorPane() && view->editorPane()->isVisible(); }, driveWait));
        // The table view is gone while a document is shown, so bar and grid from above must not be
        // used any more. The table is fetched again as shown after the return to it.
        QVERIFY(!view->content());
        // The pane can be visible before the item's text has arrived, so the text gets its own
        // wait. The 42 shows that the document has the value stored from the grid.
        QVERIFY(QTest::qWaitFor([&] { return document->text().contains(QLatin1String("42")); }, driveWait));
        QVERIFY(document->text().contains(QLatin1String("first")));

        // The note edited in the editor pane and saved with Ctrl+S: stored, and brought into the
        // row by the save's announcement, not by reading the table again.
        auto* pane = qobject_cast<EditorPane*>(view->editorPane());
        QVERIFY(pane && pane->codeEditor());
        OrvelTextView* text = pane->codeEditor()->textView();
        QVERIFY(text->isVisible());
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        // textCursor returns a copy, so the selection takes effect only with setTextCursor.
        QTextCursor caret = text->textCursor();
        const int at = int(text->toPlainText().indexOf(QLatin1String("first")));
        QVERIFY(at > 0);
        caret.setPosition(at);
        // The anchor stays at the start while the position moves five characters on, which selects
        // exactly "first". Typing replaces the word and leaves the quotes around it, so the JSON
        // stays valid.
        caret.setPosition(at + 5, QTextCursor::KeepAnchor);
        text->setTextCursor(caret);
        QTest::keyClicks(text, QStringLiteral("saved"));
        QVERIFY(document->isDirty());
        // Created before the save and kept to the end of steps(). Any table read from here on
        // would change isLoading and be counted, including one after the new item is saved.
        QSignalSpy reads(model, &DynamoDBTabModel::isLoadingChanged);
        QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return !document->isDirty(); }, driveWait));
        QVERIFY2(!pane->banner(), qPrintable(document->text()));
        const DynamoOutcome<std::optional<DynamoItem>> saved =
            orveltest::resultOf(engine().getItem(table_, {{QStringLiteral("pk"), V::string(QStringLiteral("a"))},
                                                          {QStringLiteral("sk"), V::number(QStringLiteral("1"))}}));
        QVERIFY(saved.ok() && *saved.value);
        QCOMPARE((*saved.value)->at(QStringLiteral("note")), V::string(QStringLiteral("saved")));
        // The grid's earlier edit must survive, although the document was saved as a whole item.
        QCOMPARE((*saved.value)->at(QStringLiteral("n")), V::number(QStringLiteral("42")));
        // The row is awaited on its own, because the document turning clean does not say that the
        // model has the new values yet.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return model->items().size() == 1 &&
                       model->items().front().at(QStringLiteral("note")) == V::string(QStringLiteral("saved"));
            },
            driveWait));

        // The inspected row follows the saved item.
        QVERIFY(model->inspecting() &&
                model->inspecting()->at(QStringLiteral("note")) == V::string(QStringLiteral("saved")));

        // Back to the table with a click on the strip's first tab: the row shows the saved note.
        auto* strip = qobject_cast<DocumentTabStrip*>(view->documentStrip());
        QVERIFY(strip && strip->browserTab());
        QTest::mouseClick(strip->browserTab(), Qt::LeftButton);
        // No active document means that the table is in front again.
        QCOMPARE(session->activeDocumentID(), std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return view->content() && view->content()->isVisible(); }, driveWait));
        QCOMPARE(view->content()->page(), DynamoTableContent::Page::ready);
        // The view was built again, so the grid and its column positions are asked for afresh.
        GridTableView* shown = view->content()->grid()->table();
        const int noteColumn = int(shown->gridColumns().indexOf(QStringLiteral("note")));
        QVERIFY(noteColumn >= 0);
        QVERIFY(QTest::qWaitFor([&] { return shown->cellValue(0, noteColumn) == QStringLiteral("saved"); }, driveWait));
        QCOMPARE(reads.count(), 0);

        // "New Item…" from the grid's menu: the new item's document, pasted into and saved with
        // Ctrl+S, is created in the table and appended to the rows, inspected.
        std::unique_ptr<QMenu> menu(shown->menuForEvent(shown->visualRect(shown->gridModel()->index(0, 0)).center()));
        QAction* newItem = nullptr;
        // The action is recognised by its object name, which does not change with the wording of
        // the menu.
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("newRow")) newItem = a;
        QVERIFY(newItem && newItem->isEnabled());
        newItem->trigger();
        // The menu is the grid's child, and the grid goes once the document takes its place.
        menu.reset();
        QCOMPARE(session->documents().size(), 2);
        // The new document is added at the end of the list, after the one opened from the
        // inspector.
        EditorDocument* fresh = session->documents().last().get();
        QCOMPARE(fresh->identity().path, table_ + QStringLiteral("/new item.json"));
        QCOMPARE(session->activeDocumentID(), std::optional<QUuid>(fresh->id()));
        EditorPane* freshPane = nullptr;
        // The pane is asked for again on each try, so a pointer to the previous document's pane is
        // never relied on.
        QVERIFY(QTest::qWaitFor(
            [&] {
                freshPane = qobject_cast<EditorPane*>(view->editorPane());
                return freshPane && freshPane->isVisible() && freshPane->codeEditor();
            },
            driveWait));
        OrvelTextView* freshText = freshPane->codeEditor()->textView();
        // Waits until the prepared text with the key attribute is there, so that selecting all has
        // something to replace.
        QVERIFY(QTest::qWaitFor([&] { return fresh->text().contains(QLatin1String("\"pk\"")); }, driveWait));
        QTest::mouseClick(freshText->viewport(), Qt::LeftButton);
        QTest::keyClick(freshText, Qt::Key_A, Qt::ControlModifier);
        // The key b/2 differs from a/1 of the first item, so the save adds an item and does not
        // overwrite the existing one.
        const QString made = QStringLiteral(R"({"pk": "b", "sk": 2, "note": "made"})");
        QApplication::clipboard()->setText(made);
        QTest::keyClick(freshText, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(fresh->text(), made);
        QTest::keyClick(freshText, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return !fresh->isDirty(); }, driveWait));
        QVERIFY(!freshPane->banner());
        const DynamoItem key{{QStringLiteral("pk"), V::string(QStringLiteral("b"))},
                             {QStringLiteral("sk"), V::number(QStringLiteral("2"))}};
        const DynamoOutcome<std::optional<DynamoItem>> created = orveltest::resultOf(engine().getItem(table_, key));
        QVERIFY(created.ok() && *created.value);
        QCOMPARE((*created.value)->at(QStringLiteral("note")), V::string(QStringLiteral("made")));
        QVERIFY(QTest::qWaitFor([&] { return model->items().size() == 2; }, driveWait));
        // The last row is compared with the complete item read from the server, so an attribute
        // missing or altered on either side would show.
        QCOMPARE(model->items().back(), **created.value);
        QCOMPARE(model->inspecting(), std::optional<DynamoItem>(**created.value));
        // Still zero: the second row also came from the save and not from another scan.
        QCOMPARE(reads.count(), 0);
        stepsDone_ = true;
    }

    // Created once in initTestCase. The rail search, the direct reads and the new document's path
    // all depend on it.
    QString table_;
    QUuid connectionID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(dynamo_tab_drive) { return orveltest::runQtestInHome<DynamoTabDriveTest>(argc, argv); }

}  // namespace tst_dynamo_tab_drive

#include "tst_dynamo_tab_drive.moc"
