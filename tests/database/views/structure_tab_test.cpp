// The structure mode on SQLite files, offscreen: the sheets where the engine refuses, the typed
// column lists, the foreign-key extra from the metadata, a statement's height as its text and font
// change, and the mode picker.
#include "../PeerSessions.h"
#include "StructureViewFixture.h"
#include "database/ui/structure/ColumnSheets.h"
#include "database/ui/structure/DDLConfirmSheet.h"
#include "database/ui/DetailModePicker.h"
#include "database/ui/structure/IndexForeignKeySheets.h"
#include "database/ui/structure/StructureSheet.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace structure_tab_test {

using orveltest::click;
using orveltest::typeInto;
using orveltest::waitUntil;
using Extra = DatabaseTab::StructureExtra;

// One SQLite database in a temporary directory, made for one test. The directory is declared
// before the session so that it is destroyed after it; removing the directory with the file still
// open can fail on some platforms.
struct SqliteFile {
    QTemporaryDir dir;
    std::shared_ptr<const SQLSession> db;
    // Runs the statements in the order given, so a table must come before one that refers to it.
    // If opening fails the session stays null and the setup is skipped, which is why tests assert
    // file.db before anything else.
    explicit SqliteFile(std::initializer_list<const char*> setup) {
        SQLEngine::ConnectParams p;
        p.host = dir.filePath(QStringLiteral("shop.db"));
        // The temporary QFile creates the file and closes it again at the end of the statement.
        // SQLite takes an empty file as an empty database.
        QFile(p.host).open(QIODevice::WriteOnly);
        db = orveltest::openSessionOrFail(SQLEngine::sqlite, p);
        if (!db) return;
        for (const char* sql : setup) orveltest::execOrFail(db, QString::fromUtf8(sql));
    }
    // Closes the session while the directory still exists; members are destroyed after this body
    // has run. The test covers a session that never opened.
    ~SqliteFile() {
        if (db) db->close();
    }
};

// SQLite's ALTER TABLE can't add a foreign key to an existing table, so the sheet has to say so
// and must not offer a statement that would fail.
TEST(StructureTabOnSqlite, ForeignKeySheetSaysTheEngineCannot) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, name text)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    // The sheet is asked for through the model's flag and not a button; the view opens it in
    // answer to the flag.
    tab.model.structure().setShowAddForeignKey(true);
    ASSERT_TRUE(waitUntil([&] { return tab.view->addForeignKeySheet() != nullptr; }));
    AddForeignKeySheet* sheet = tab.view->addForeignKeySheet();
    EXPECT_FALSE(sheet->engineCanAddForeignKeys());
    EXPECT_FALSE(sheet->unsupportedLabel()->isVisible()) << "nothing below the form before a name";
    EXPECT_FALSE(sheet->previewLabel()->isVisible());
    // A single character in the name is what brings up the message. Until then the sheet shows
    // neither the message nor a preview.
    typeInto(sheet->nameField(), QStringLiteral("n"));
    EXPECT_TRUE(sheet->unsupportedLabel()->isVisible());
    EXPECT_EQ(sheet->unsupportedLabel()->text(),
              QStringLiteral("Foreign key creation isn't supported on this engine."));
    EXPECT_EQ(sheet->unsupportedLabel()->palette().color(QPalette::WindowText), UiStyle::orange());
    // With the name typed above, all four fields are now filled, which on PostgreSQL would enable
    // the button. Here it stays off, so the engine decides and not the input.
    for (FormTextRow* f : {sheet->columnsField(), sheet->referencedTableField(), sheet->referencedColumnsField()})
        typeInto(f, QStringLiteral("id"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Escape must clear the model's flag as well as the sheet, or the view would still have a
    // reason to show it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(
        waitUntil([&] { return !tab.model.structure().showAddForeignKey() && !tab.view->addForeignKeySheet(); }));
}

// SQLite can rename a column in place but not change its type. The test asks for the first, then
// for both together.
TEST(StructureTabOnSqlite, EditSheetRenamesButCannotRetype) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    tab.selectColumns({QStringLiteral("a")});
    click(tab.view->editColumnButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->editColumnSheet() != nullptr; }));
    EditColumnSheet* sheet = tab.view->editColumnSheet();
    typeInto(sheet->nameField(), QStringLiteral("b"));
    EXPECT_EQ(sheet->shownTexts(), QStringList{QStringLiteral(R"(ALTER TABLE "users" RENAME COLUMN "a" TO "b")")});
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    // The rename is still typed in, but its statement disappears too: the message replaces
    // everything, so half of a combined edit can't be staged.
    typeInto(sheet->typeField(), QStringLiteral("text"));
    EXPECT_EQ(sheet->shownTexts(),
              QStringList{
                  QStringLiteral("This engine can't alter that combination in place (a table rebuild is required).")});
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    click(sheet->cancelButton());
    EXPECT_TRUE(waitUntil([&] { return !tab.model.structure().editingColumn(); }));
    EXPECT_TRUE(tab.model.structure().pendingDDLOps().isEmpty());
}

// Typed column lists split at commas only and are trimmed of every kind of space and of tabs,
// never of line breaks; the sheet's preview and the staged statement read them alike.
TEST(StructureTabOnSqlite, TypedColumnListsParseAlikeInSheetAndModel) {
    // An empty piece between commas gives no name, so a list of commas and spaces is empty.
    // Repeats are kept in their order: a,,b,a gives a, b, a. The fourth case puts a tab, a
    // no-break space, an ideographic space and a thin space around the names, and all four are
    // trimmed. The line break in the fifth stays part of its name.
    const struct {
        QString typed;
        QStringList names;
    } cases[] = {
        {QStringLiteral("id, name"), {QStringLiteral("id"), QStringLiteral("name")}},
        {QStringLiteral(" , ,"), {}},
        {QStringLiteral("a,,b,a"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}},
        {QStringLiteral("\ta\u00a0,\u3000b\u2009"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\n, b"), {QStringLiteral("a\n"), QStringLiteral("b")}},
        {QStringLiteral("a;b"), {QStringLiteral("a;b")}},
    };
    // Checks the parser by itself first; the rest of the test checks that the sheet and the staged
    // statement follow the same rules.
    for (const auto& c : cases) EXPECT_EQ(DatabaseTab::columnNameList(c.typed), c.names) << c.typed.toStdString();

    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int, b int)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    tab.model.structure().setShowAddIndex(true);
    ASSERT_TRUE(waitUntil([&] { return tab.view->addIndexSheet() != nullptr; }));
    AddIndexSheet* sheet = tab.view->addIndexSheet();
    // The name is filled once and kept, so in the loop below the column list alone decides whether
    // there is a statement.
    typeInto(sheet->nameField(), QStringLiteral("ab"));
    // A list that names no column gives no statement to show or stage, as in the model.
    for (const QString& typed : {QStringLiteral(","), QStringLiteral(" , "), QStringLiteral("\t,\u00a0,")}) {
        typeInto(sheet->columnsField(), typed);
        EXPECT_FALSE(sheet->previewSQL()) << typed.toStdString();
        EXPECT_FALSE(sheet->previewLabel()->isVisible()) << typed.toStdString();
        EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << typed.toStdString();
    }
    // An ideographic space before a, a no-break space after it, a tab before b and a plain space
    // at the end: all are trimmed and the two names remain.
    typeInto(sheet->columnsField(), QStringLiteral("\u3000a\u00a0,\tb "));
    // The one text is compared with the preview and with the staged statement, so the sheet and
    // the model can't come to read the list differently unnoticed.
    const QString expected = QStringLiteral(R"(CREATE INDEX "ab" ON "users" ("a", "b"))");
    EXPECT_EQ(sheet->previewLabel()->text(), expected);
    click(sheet->confirmButton());
    ASSERT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(tab.model.structure().pendingDDLOps()[0].statements, QStringList{expected});
}

// On this engine the extra's rows are built from the loaded schema metadata. The test holds that
// metadata back first, to see the waiting state, and then lets it load.
TEST(StructureTabOnSqlite, ForeignKeyExtraComesFromTheMetadata) {
    // One reference names no column, which in SQL means the parent's primary key, and the other
    // names id. The grid has to show the two differently.
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY)",
                     "CREATE TABLE orders (id int PRIMARY KEY, user_id int REFERENCES users, buyer int "
                     "REFERENCES users (id))"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("orders"));
    ASSERT_TRUE(tab.view->extraSegment(Extra::foreignKeys));
    // Until the metadata has loaded the list cannot be built; its loading brings the list in.
    auto* fresh = new SchemaMetadata(&tab.model);
    // Swaps in metadata that has loaded nothing and drops the results already held. With either
    // one left in place the list could be there at once and the spinner would not be seen.
    tab.model.connectionState().setMetadata(fresh);
    tab.model.structure().setStructureExtras({});
    click(tab.view->extraSegment(Extra::foreignKeys));
    // Read right after the press. The new metadata has not been told to load, so the spinner can't
    // give way yet.
    EXPECT_EQ(tab.view->extrasContent(), tab.view->extrasSpinner());
    // Nothing else is pressed after this: the end of the load alone has to replace the spinner
    // with the grid.
    fresh->load(file.db, SQLEngine(SQLEngine::sqlite).spec());
    ASSERT_TRUE(waitUntil([&] { return tab.view->extrasContent() == tab.view->extrasGrid(); }));
    QAbstractItemModel* grid = tab.view->extrasGrid()->table()->model();
    QStringList headers;
    for (int c = 0; c < grid->columnCount(); ++c) headers << grid->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Name", "Columns", "References"}));
    QStringList references;
    // Column 2 is References, the third of the headers checked above. The texts are sorted because
    // the order of the two keys is not what is being tested.
    for (int r = 0; r < grid->rowCount(); ++r) references << grid->index(r, 2).data().toString();
    references.sort();
    EXPECT_EQ(references, (QStringList{"users (id)", "users (primary key)"}));
    // The primary-key column reads in its own colour with the key symbol; others do not.
    EXPECT_TRUE(tab.view->columnsModel()->index(0, 0).data(Qt::UserRole).toBool());
    // The role tells whether the column is in the primary key. Row 0 is id and row 1 is user_id,
    // which refers to another table but is no key itself.
    EXPECT_FALSE(tab.view->columnsModel()->index(1, 0).data(Qt::UserRole).toBool());
    // SQLite lets a primary key declared as int, without NOT NULL, hold nulls. The expected text
    // is therefore taken from the model, and the check is that the view agrees with it.
    const bool idNullable = tab.column(QStringLiteral("id"))->nullable;
    EXPECT_EQ(tab.view->columnsModel()->index(0, 2).data().toString(), idNullable ? "YES" : "NO");
}

// Whether a shown statement has room for every one of its characters: as tall as its text needs
// when lines break inside a word longer than a line, within its sheet's width, and nothing
// scrolled out of sight.
::testing::AssertionResult showsEveryCharacter(const QWidget* shown, const QString& text, const QWidget* within) {
    // Checked first, because the size of a hidden widget may not have been laid out yet.
    if (!shown->isVisible()) return ::testing::AssertionFailure() << "hidden";
    // Leaves out the frame and the margins, so this is the room the text itself has.
    const QRect room = shown->contentsRect();
    // Lays the same text out a second time, apart from the widget, with its font and its width. A
    // QTextDocument has a margin of its own, which is set to zero because it would otherwise add
    // to the height and fail a widget that fits.
    QTextDocument needed;
    needed.setDefaultFont(shown->font());
    needed.setDocumentMargin(0);
    QTextOption wrap;
    // Breaks between words where it can and inside a word when that word is longer than a line,
    // which is the wrapping the statements are expected to have.
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    needed.setDefaultTextOption(wrap);
    needed.setPlainText(text);
    needed.setTextWidth(room.width());
    // If the text needs 51 pixels and the widget has 34, the last line or more would be cut, and
    // the failure reports both numbers.
    if (room.height() < needed.size().height())
        return ::testing::AssertionFailure() << "room for " << room.height() << " px of " << needed.size().height();
    // The two widgets may have different parents, so both right edges are mapped to the window
    // before they are compared.
    const int right = shown->mapTo(within->window(), QPoint(shown->width(), 0)).x();
    const int withinRight = within->mapTo(within->window(), QPoint(within->width(), 0)).x();
    if (right > withinRight) return ::testing::AssertionFailure() << "cut at the right by " << right - withinRight;
    // A widget that scrolls could pass the checks above and still hide text. Any range on either
    // bar means some of it is out of view.
    if (const auto* scrolled = qobject_cast<const QAbstractScrollArea*>(shown))
        if (scrolled->verticalScrollBar()->maximum() > 0 || scrolled->horizontalScrollBar()->maximum() > 0)
            return ::testing::AssertionFailure() << "part of it scrolls out of sight";
    return ::testing::AssertionSuccess();
}

// Long quoted names (63 characters on the servers, any length on SQLite) and expressions typed
// without spaces are wider than a sheet: they break inside the word rather than being cut, in
// the previews and in the confirmation, which still scrolls within 60% of the window.
TEST(StructureTabOnSqlite, LongStatementsShowEveryCharacter) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    // 3 + 120 + 4 = 127 characters with no space among them, so the name can't be wrapped between
    // words.
    const QString longName = QStringLiteral("ix_") + QStringLiteral("n").repeated(120) + QStringLiteral("_end");
    tab.model.structure().setShowAddIndex(true);
    ASSERT_TRUE(waitUntil([&] { return tab.view->addIndexSheet() && tab.view->addIndexSheet()->isVisible(); }));
    AddIndexSheet* sheet = tab.view->addIndexSheet();
    typeInto(sheet->nameField(), longName);
    typeInto(sheet->columnsField(), QStringLiteral("a"));
    const QString preview = sheet->previewLabel()->text();
    ASSERT_TRUE(preview.contains(longName));
    // The wait gives the layout time to settle. If it runs out, the helper is called once more to
    // report which of its checks failed.
    EXPECT_TRUE(waitUntil([&] { return showsEveryCharacter(sheet->previewLabel(), preview, sheet); }, 10000))
        << showsEveryCharacter(sheet->previewLabel(), preview, sheet);
    // The bottom of the preview must lie above the top of the button, so a taller preview pushes
    // the button down and doesn't run beneath it.
    EXPECT_LT(sheet->previewLabel()->mapTo(sheet, QPoint(0, sheet->previewLabel()->height())).y(),
              sheet->confirmButton()->mapTo(sheet, QPoint()).y());
    click(sheet->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return !tab.view->addIndexSheet(); }));

    // Two quoted names of 63 characters joined by a dot, 131 characters without a space.
    const QString quoted =
        u'"' + QStringLiteral("s").repeated(63) + QStringLiteral("\".\"") + QStringLiteral("i").repeated(63) + u'"';
    tab.model.structure().queueDDL(QStringLiteral("Drop long"), {QStringLiteral("DROP INDEX ") + quoted});
    // Ninety times 1+ and a last 1 make 181 characters without a space. Like the DROP INDEX above,
    // this is queued to be shown and doesn't run.
    tab.model.structure().queueDDL(
        QStringLiteral("Default"),
        {QStringLiteral("ALTER TABLE users ALTER a SET DEFAULT ") + QStringLiteral("1+").repeated(90) + u'1'});
    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() && tab.view->confirmSheet()->isVisible(); }));
    DDLConfirmSheet* confirm = tab.view->confirmSheet();
    ASSERT_EQ(confirm->shownStatements().size(), 3);
    const QWidget* list = confirm->statementsArea()->widget();
    // Direct children only, one widget to a statement. A deeper search would also count the inner
    // widgets of a row and break the count of three below, which guards the indexing in the loop.
    const QList<QWidget*> rows = list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString text = confirm->shownStatements()[i];
        // Measured against the viewport and not the sheet, because the scroll area would cut a row
        // that is wider than its visible part.
        EXPECT_TRUE(
            waitUntil([&] { return showsEveryCharacter(rows[i], text, confirm->statementsArea()->viewport()); }, 10000))
            << showsEveryCharacter(rows[i], text, confirm->statementsArea()->viewport());
    }
    EXPECT_LE(confirm->statementsArea()->height(), confirm->maximumListHeight());
    EXPECT_TRUE(waitUntil([&] { return confirm->statementsArea()->verticalScrollBar()->maximum() == 0; }, 10000))
        << "three statements fit below the cap without scrolling";
    // A statement clicked into (to select its text) takes no Return as Execute; Escape cancels.
    QWidget* statement = rows[1];
    // A scrolling widget takes its mouse events on its viewport, so the click has to go there to
    // reach the text.
    if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(statement)) statement = scrolled->viewport();
    confirm->activateWindow();
    QTest::mouseClick(statement, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    // The key goes to whatever the click gave the focus, as it would for a person. Where the
    // window was not made active there may be no focused widget, and the sheet takes the key
    // instead.
    QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : confirm;
    QTest::keyClick(focused, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab.model.structure().ddlConfirm()) << "Return must not execute";
    EXPECT_FALSE(tab.model.structure().runningDDL());
    // Sent to the same widget as Return, so the statement must let Escape through to the sheet.
    // The three changes stay staged, as after Cancel.
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !tab.view->confirmSheet() && !tab.model.structure().ddlConfirm(); }));
    EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 3);
}

// The owner may drop the tab model while the view lives on: the open sheet goes with it, and a
// change of the connection's access (which outlives the model) reaches nothing.
TEST(StructureTabOnSqlite, ModelGoneFirstClosesSheetsAndStopsReacting) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int)"});
    ASSERT_TRUE(file.db);
    // Put together by hand and not with the fixture, because the model has to be deleted while
    // both the connection and the view live on.
    Connection connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), ConnectionKind::sqlite, false,
                          QString(), nullptr, nullptr);
    connection.setAccessModeRaw(QStringLiteral("readWrite"));
    auto* model = new DatabaseTabModel(connection);
    model->connectionState().setSession(file.db);
    StructureTab view(*model);
    view.resize(900, 700);
    view.show();
    // The node has the model as its parent and is destroyed with it.
    model->setSelectedNode(new DBNode(QStringLiteral("users"), std::nullopt, DBNodeKind::of(DBNodeKind::table),
                                      DBNodeContext{std::nullopt, std::nullopt, QStringLiteral("users")}, std::nullopt,
                                      model));
    model->setMode(DatabaseTab::DetailMode::structure);
    model->loadDetail();
    ASSERT_TRUE(waitUntil([&] { return view.page() == StructureTab::Page::columns; }));
    model->structure().setShowAddColumn(true);
    // Index 1 is the second column, a. Both sheets are then open when the model goes, one asked
    // for by a flag and one by a column.
    model->structure().setEditingColumn(model->structure().columnsByObject().value(QStringLiteral("users")).value(1));
    ASSERT_TRUE(waitUntil([&] { return view.addColumnSheet() && view.editColumnSheet(); }));
    // A QPointer turns null when its object is destroyed, so the sheets can be asked about after
    // the model is gone without reading a dead pointer.
    QPointer<AddColumnSheet> adding = view.addColumnSheet();
    QPointer<EditColumnSheet> editing = view.editColumnSheet();

    delete model;
    // The connection outlives the model and still announces its change; the view must not pass it
    // on to the model that was deleted.
    connection.setAccessModeRaw(QStringLiteral("readOnly"));
    // If a sheet were still there, typing and cancelling would make it use the deleted model. Both
    // branches are skipped when the sheets went with the model, which the checks below require.
    if (adding) {
        typeInto(adding->nameField(), QStringLiteral("x"));
        adding->reject();
    }
    if (editing) click(editing->cancelButton());
    // Hiding and showing makes the view go through its show handling with no model behind it.
    view.hide();
    view.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(adding);
    EXPECT_FALSE(editing);
    EXPECT_FALSE(view.addColumnSheet());
    EXPECT_FALSE(view.editColumnSheet());
    EXPECT_EQ(view.page(), StructureTab::Page::placeholder);
    EXPECT_FALSE(view.addColumnButton()->isEnabled()) << "nothing left to write to";
}

// A column selection belongs to its table: another table keeps only names it has, minus and the
// pencil follow the rows shown selected, and a search jump still selects its column.
TEST(StructureTabOnSqlite, ColumnSelectionStaysWithItsTable) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int, b int)",
                     "CREATE TABLE orders (id int PRIMARY KEY, total int)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    // Reads the names from the rows the table shows selected, so they can be compared with the
    // model's own selection. Sorted because the rows may come in any order.
    const auto selectedRows = [&] {
        QStringList names;
        for (const QModelIndex& row : tab.view->columnsTable()->selectionModel()->selectedRows())
            names << row.data().toString();
        names.sort();
        return names;
    };
    tab.selectColumns({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_TRUE(tab.view->dropColumnsButton()->isEnabled());

    tab.select(QString(), QStringLiteral("orders"));
    // orders has id and total, so neither a nor b survives the switch. The model, the table's rows
    // and the two buttons must all agree on that.
    EXPECT_TRUE(tab.model.structure().structureSelection().isEmpty());
    EXPECT_TRUE(selectedRows().isEmpty());
    EXPECT_FALSE(tab.view->dropColumnsButton()->isEnabled()) << "minus would drop a and b from orders";
    EXPECT_FALSE(tab.view->editColumnButton()->isEnabled());
    // Calls the model directly, past the disabled button: with an empty selection it stages
    // nothing.
    tab.model.structure().dropSelectedColumns();
    EXPECT_TRUE(tab.model.structure().pendingDDLOps().isEmpty());

    // Back on users (columns at hand): a name orders lacks is dropped from the selection.
    tab.selectColumns({QStringLiteral("total")});
    tab.select(QString(), QStringLiteral("users"));
    EXPECT_TRUE(tab.model.structure().structureSelection().isEmpty());
    // Of id and a, orders has only id. That one name stays selected, and with a single column the
    // pencil is enabled.
    tab.selectColumns({QStringLiteral("id"), QStringLiteral("a")});
    tab.select(QString(), QStringLiteral("orders"));
    EXPECT_EQ(tab.model.structure().structureSelection(), QSet<QString>{QStringLiteral("id")});
    EXPECT_EQ(selectedRows(), QStringList{QStringLiteral("id")});
    EXPECT_TRUE(tab.view->editColumnButton()->isEnabled());

    // A search hit on a column of another table opens it with that column selected.
    tab.model.search().reveal(QString(), QStringLiteral("users"), QStringLiteral("b"));
    // The jump has to load and show the other table before its column can be selected, so the wait
    // asks for the page and the row together.
    ASSERT_TRUE(
        waitUntil([&] { return tab.view->page() == StructureTab::Page::columns && selectedRows().size() == 1; }));
    EXPECT_EQ(tab.path(), QStringLiteral("users"));
    EXPECT_EQ(tab.model.structure().structureSelection(), QSet<QString>{QStringLiteral("b")});
    EXPECT_EQ(selectedRows(), QStringList{QStringLiteral("b")});
    EXPECT_TRUE(tab.view->editColumnButton()->isEnabled());
    EXPECT_TRUE(tab.view->dropColumnsButton()->isEnabled());
}

// Sheets and the confirmation asked for on one table are dropped when another table is opened
// by other means than the tree (a search jump): none comes back over the new table.
TEST(StructureTabOnSqlite, AnotherTableDropsSheetsOfTheOld) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int)", "CREATE TABLE orders (id int PRIMARY KEY)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    // Something must be staged before the review below can have anything to confirm.
    tab.model.structure().addColumn(QStringLiteral("x"), QStringLiteral("int"), true, QString());
    tab.model.structure().setShowAddColumn(true);
    tab.model.structure().setShowAddIndex(true);
    tab.model.structure().setShowAddForeignKey(true);
    tab.model.structure().setEditingColumn(tab.column(QStringLiteral("a")));
    // Raises the confirmation over the four sheets already asked for. All five are open at the
    // moment of the switch, so each is seen to go.
    tab.model.structure().reviewPendingDDL();
    ASSERT_TRUE(waitUntil([&] {
        return tab.view->confirmSheet() && tab.view->addColumnSheet() && tab.view->editColumnSheet() &&
               tab.view->addIndexSheet() && tab.view->addForeignKeySheet();
    }));

    tab.model.search().reveal(QString(), QStringLiteral("orders"), QStringLiteral("id"));
    ASSERT_TRUE(waitUntil([&] { return tab.view->page() == StructureTab::Page::columns && tab.path() == "orders"; }));
    // Gives a late event the chance to bring a sheet back before the checks below.
    QCoreApplication::processEvents();
    // The model's requests are checked apart from the sheets themselves: a request left standing
    // could open its sheet again over orders.
    EXPECT_FALSE(tab.model.structure().ddlConfirm());
    EXPECT_FALSE(tab.model.structure().editingColumn());
    EXPECT_FALSE(tab.model.structure().showAddColumn());
    EXPECT_FALSE(tab.model.structure().showAddIndex());
    EXPECT_FALSE(tab.model.structure().showAddForeignKey());
    // The column staged for users is discarded too, so the bar can't apply it while orders is
    // shown.
    EXPECT_TRUE(tab.model.structure().pendingDDLOps().isEmpty());
    EXPECT_FALSE(tab.view->confirmSheet()) << "Execute would run what the switch discarded";
    EXPECT_FALSE(tab.view->addColumnSheet());
    EXPECT_FALSE(tab.view->editColumnSheet());
    EXPECT_FALSE(tab.view->addIndexSheet());
    EXPECT_FALSE(tab.view->addForeignKeySheet());
}

// After a disconnect the cached columns and the staged change stay; Execute then says why
// nothing ran instead of closing silently.
TEST(StructureTabOnSqlite, ExecuteWithoutSessionSaysNotConnected) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    tab.model.structure().addColumn(QStringLiteral("x"), QStringLiteral("int"), true, QString());
    tab.model.disconnect();
    // The columns come from what was already loaded, so the page and its bar outlast the session
    // and Apply can still be pressed.
    ASSERT_EQ(tab.view->page(), StructureTab::Page::columns);
    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() != nullptr; }));
    click(tab.view->confirmSheet()->confirmButton());
    // The refusal comes within the press: no run is started and no wait is needed before reading
    // the error.
    EXPECT_FALSE(tab.model.structure().runningDDL());
    EXPECT_EQ(tab.model.structure().ddlError(), QStringLiteral("Not connected."));
    EXPECT_TRUE(tab.view->errorLabel()->isVisible());
    EXPECT_EQ(tab.view->errorLabel()->fullText(), QStringLiteral("Not connected."));
    EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 1) << "the change stays staged";
}

// A long type keeps the Type column's ideal width at 160 at most; a short list keeps the floors.
TEST(StructureTabLayout, ColumnWidthsClampToTheirRanges) {
    // Both arguments are far above the ranges, so the ideal widths stop at 440 and 160; with 10
    // and 10 they are raised to 140 and 90. The maximum of 360 is more than the ideal of 160,
    // which leaves the Type column room to be widened by hand.
    const auto widths = StructureTab::columnWidths(2000, 2000);
    EXPECT_EQ(widths[0].ideal, 440);
    EXPECT_EQ(widths[1].ideal, 160);
    EXPECT_EQ(widths[1].maximum, 360);
    const auto narrow = StructureTab::columnWidths(10, 10);
    EXPECT_EQ(narrow[0].ideal, 140);
    EXPECT_EQ(narrow[1].ideal, 90);
    EXPECT_EQ(widths[4].maximum, 0) << "Default has no maximum";
}

// The colour at a point inside a segment's rounded fill, left of its symbol.
QColor segmentFill(DetailModeSegment* segment) {
    // Grabs what the segment really paints, so the test judges the pixels and not a property.
    const QImage image = segment->grab().toImage();
    // On a scaled display the image is larger than the widget, so 3 widget pixels are converted:
    // for a segment 80 wide with an image 160 wide, 160 * 3 / 80 = 6. The height is halved in the
    // image's own pixels and needs no conversion.
    return image.pixelColor(image.width() * 3 / segment->width() / 1, image.height() / 2);
}

// Tells whether anything nearly white and nearly opaque is painted, and stops at the first such
// pixel. The limits are a little below full white because the edges of smoothed text are blended
// with the fill.
bool hasWhiteInk(DetailModeSegment* segment) {
    const QImage image = segment->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() > 245 && image.pixelColor(x, y).alpha() > 200) return true;
    return false;
}

// A statement's height for a width is what a fresh one with the same text and font gives, however
// often it was asked before the text or the font changed.
TEST(StatementTextLayout, HeightFollowsTheTextAndTheFont) {
    const QString shortText = QStringLiteral("DROP INDEX ix");
    // 34 characters and forty words of five make 234, enough to wrap at both widths used below.
    const QString longText =
        QStringLiteral("ALTER TABLE users ADD COLUMN note ") + QStringLiteral("text ").repeated(40);
    QFont big = StatementText(QString()).font();
    big.setPointSizeF(big.pointSizeF() * 2);
    // The first width comes back after another one, so a height remembered for 300 and wrongly
    // given for 120 would be caught.
    const QList<int> widths{120, 300, 120};
    // The reference: a new statement that has not been asked for a height before, so it can't hold
    // one from an earlier text or font.
    const auto fresh = [&](const QString& text, const std::optional<QFont>& font, int width) {
        StatementText made(text);
        if (font) made.setFont(*font);
        return made.heightForWidth(width);
    };
    StatementText shown(shortText);
    for (int w : widths) EXPECT_EQ(shown.heightForWidth(w), fresh(shortText, std::nullopt, w)) << w;
    // The short text's height at the normal size, the measure for the two comparisons further
    // down.
    const int oneLine = shown.heightForWidth(120);

    shown.setText(longText);
    for (int w : widths) EXPECT_EQ(shown.heightForWidth(w), fresh(longText, std::nullopt, w)) << w;
    EXPECT_GT(shown.heightForWidth(120), 3 * oneLine);
    // The same text needs less height in a wider space.
    EXPECT_LT(shown.heightForWidth(300), shown.heightForWidth(120));

    shown.setFont(big);
    for (int w : widths) EXPECT_EQ(shown.heightForWidth(w), fresh(longText, big, w)) << w;

    // The text goes back to the short one while the larger font stays. A height kept from the
    // first round would be too small here, and one from the second too large.
    shown.setText(shortText);
    for (int w : widths) EXPECT_EQ(shown.heightForWidth(w), fresh(shortText, big, w)) << w;
    EXPECT_GT(shown.heightForWidth(120), oneLine);
}

// The picker and the model each follow the other: a press sets the mode, and a mode set elsewhere
// moves the mark. Colours are read from the painted segments, since a segment can be checked
// without looking so.
TEST(DetailModePickerView, PressWritesTheModeAndOnlyItIsAccented) {
    Connection connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), ConnectionKind::sqlite, false,
                          QString(), nullptr, nullptr);
    DatabaseTabModel model(connection);
    QWidget window;
    // The window and its text are both given dark colours, so nearly white pixels can come only
    // from the selected segment's own drawing. The accent gets an exact value that the fill is
    // compared with.
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(20, 20, 20));
    dark.setColor(QPalette::Highlight, QColor(0, 90, 200));
    window.setPalette(dark);
    auto* picker = new DetailModePicker(model, &window);
    window.show();
    QStringList titles;
    for (const auto mode : DatabaseTab::allDetailModes()) titles << picker->segment(mode)->text();
    EXPECT_EQ(titles, (QStringList{"Structure", "Content", "Query", "History"}));

    // Counts the model's signals, so that a press that changes nothing can be told from one that
    // does.
    QSignalSpy changes(&model, &DatabaseTabModel::modeChanged);
    QTest::mouseClick(picker->segment(DatabaseTab::DetailMode::query), Qt::LeftButton);
    EXPECT_EQ(model.mode(), DatabaseTab::DetailMode::query);
    EXPECT_EQ(changes.count(), 1);
    // The state, the fill and the white drawing are checked on all the segments: the pressed one
    // must have all three and the others none.
    for (const auto mode : DatabaseTab::allDetailModes()) {
        DetailModeSegment* segment = picker->segment(mode);
        const bool selected = mode == DatabaseTab::DetailMode::query;
        SCOPED_TRACE(segment->text().toStdString());
        EXPECT_EQ(segment->isChecked(), selected);
        EXPECT_EQ(segmentFill(segment) == QColor(0, 90, 200), selected);
        EXPECT_EQ(hasWhiteInk(segment), selected);
    }
    // The current segment pressed again writes the same mode, which the model ignores.
    QTest::mouseClick(picker->segment(DatabaseTab::DetailMode::query), Qt::LeftButton);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(picker->segment(DatabaseTab::DetailMode::query)->isChecked());
    // The model's own change shows.
    model.setMode(DatabaseTab::DetailMode::history);
    // The mark has moved without a press, and the former segment has lost it, so no two are
    // checked at once.
    EXPECT_TRUE(picker->segment(DatabaseTab::DetailMode::history)->isChecked());
    EXPECT_FALSE(picker->segment(DatabaseTab::DetailMode::query)->isChecked());
}

}  // namespace structure_tab_test
