// The structure mode as a person meets it, offscreen, on a database of the test's own on the
// postgres peer: the sheets' previews, staging, the confirmation and its run, failures from the
// server, read-only connections and the extras.
#include "../PeerSessions.h"
#include "StructureViewFixture.h"
#include "database/session/SqlEngineSpec.h"
#include "database/ui/structure/ColumnSheets.h"
#include "database/ui/structure/DDLConfirmSheet.h"
#include "database/ui/grid/DataGridView.h"
#include "database/ui/structure/IndexForeignKeySheets.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace structure_tab_peers_test {

using orveltest::click;
using orveltest::typeInto;
using orveltest::waitUntil;
using Extra = DatabaseTab::StructureExtra;

// Gives a test its own database with one four-column table that holds one row, so what one test
// adds or drops can't reach another. The scratch database is a member initializer and so exists
// before the constructor's body fills it. Tests assert own.db first, because it can be null and
// the view is built on it.
struct UsersDatabase {
    orveltest::ScratchDatabase own{SQLEngine::postgres, "postgres", QStringLiteral("orvel_views")};
    UsersDatabase() {
        // Later checks rest on these details: four columns in this order, a default on a for the
        // edit sheet to drop, a primary key whose index appears in the extras, and one row,
        // without which the server would accept a NOT NULL column that has no default.
        own.run({"CREATE TABLE public.users (id int PRIMARY KEY, a int DEFAULT 7, b text, created_at timestamp)",
                 "INSERT INTO public.users (id, a, b) VALUES (1, 1, 'x')"});
    }
};

// Asks the server's catalogue and not the model, so a test can tell what really changed from what
// the view has cached. A failed query gives an empty list, which then fails the caller's
// comparison instead of crashing.
QStringList columnNames(const orveltest::ScratchDatabase& own) {
    // Ordered by position because callers compare whole lists. PostgreSQL gives an added column
    // the next position and doesn't reuse a dropped one, so dropping a and b and adding email
    // reads id, created_at, email.
    const auto r = orveltest::await(own.db->query(QStringLiteral(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' AND table_name = 'users' "
        "ORDER BY ordinal_position")));
    QStringList out;
    // Both the answer and its rows are optional and both are tested before the loop; a null cell
    // becomes an empty string.
    if (r && r->rows)
        for (const auto& row : *r->rows) out << row.front().value_or(QString());
    return out;
}

// Takes one sheet from empty, through a name alone and a full entry, back to no name, then cancels
// it. A second sheet shows that nothing carried over, and the last part leaves the table
// altogether.
TEST(StructureTabOnPostgres, AddColumnSheetPreviewsAndStages) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    click(tab.view->addColumnButton());
    // The sheet's pointer is null until the view has opened it, so it is read after the wait.
    // Visibility is waited for too: Qt calls a child of a hidden parent invisible, and the label
    // checks below would then say nothing about the label itself.
    ASSERT_TRUE(waitUntil([&] { return tab.view->addColumnSheet() && tab.view->addColumnSheet()->isVisible(); }));
    AddColumnSheet* sheet = tab.view->addColumnSheet();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Add Column to public.users"));
    EXPECT_EQ(sheet->width(), 440);
    EXPECT_TRUE(sheet->nullableToggle()->isChecked());
    EXPECT_FALSE(sheet->previewLabel()->isVisible());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    typeInto(sheet->nameField(), QStringLiteral("email"));
    EXPECT_FALSE(sheet->previewLabel()->isVisible()) << "a name alone gives no preview";
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    typeInto(sheet->typeField(), QStringLiteral("varchar(255)"));
    // The schema, table and column names are quoted, while the type goes in exactly as typed. The
    // expectations below add their endings to this text.
    const QString base = QStringLiteral(R"(ALTER TABLE "public"."users" ADD COLUMN "email" varchar(255))");
    EXPECT_TRUE(sheet->previewLabel()->isVisible());
    EXPECT_EQ(sheet->previewLabel()->text(), base);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    // Nullable starts on and adds nothing to the statement; switching it off adds NOT NULL. A
    // default comes after that, word for word, so the person types the SQL quotes of 'n/a'
    // themselves.
    orveltest::toggle(sheet->nullableToggle());
    EXPECT_EQ(sheet->previewLabel()->text(), base + QStringLiteral(" NOT NULL"));
    typeInto(sheet->defaultField(), QStringLiteral("'n/a'"));
    EXPECT_EQ(sheet->previewLabel()->text(), base + QStringLiteral(" NOT NULL DEFAULT 'n/a'"));
    // Nullable is back on and the default is empty, but the type still holds varchar(255). An
    // empty name is therefore enough on its own to take the preview and the button away.
    orveltest::toggle(sheet->nullableToggle());
    typeInto(sheet->defaultField(), QString());
    typeInto(sheet->nameField(), QString());
    EXPECT_FALSE(sheet->previewLabel()->isVisible());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    // Cancel stages nothing; the next sheet starts fresh.
    click(sheet->cancelButton());
    // Both sides have to let go, the model's flag and the view's sheet. Pressing the add button
    // before that could find the old sheet in place of a new one.
    EXPECT_TRUE(waitUntil([&] { return !tab.model.structure().showAddColumn() && !tab.view->addColumnSheet(); }));
    EXPECT_TRUE(tab.model.structure().pendingDDLOps().isEmpty());
    click(tab.view->addColumnButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->addColumnSheet() != nullptr; }));
    // The earlier pointer belongs to the cancelled sheet, so it is fetched again before use.
    sheet = tab.view->addColumnSheet();
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_TRUE(sheet->nullableToggle()->isChecked());

    // A node that is no table: no path in the title, no preview, and the press stages nothing.
    auto* schemaNode =
        new DBNode(QStringLiteral("Tables"), std::nullopt, DBNodeKind::ofSection(DBSection::tables),
                   DBNodeContext{std::nullopt, QStringLiteral("public"), std::nullopt}, std::nullopt, &tab.model);
    // The fields are filled before the node changes, so the sheet that goes out of sight is one
    // that could have been staged.
    typeInto(sheet->nameField(), QStringLiteral("email"));
    typeInto(sheet->typeField(), QStringLiteral("text"));
    // Selecting the section moves the view to its placeholder page and hides the sheet, but the
    // model still holds the request to show it, as the check two lines on states.
    tab.model.setSelectedNode(schemaNode);
    EXPECT_EQ(tab.view->page(), StructureTab::Page::placeholder);
    EXPECT_FALSE(tab.view->addColumnSheet()) << "a sheet shows only beside the columns";
    EXPECT_TRUE(tab.model.structure().showAddColumn());
    // The view shows no sheet on the placeholder page, so this one is built straight on the model.
    // It shows that the button follows the two filled fields and not the preview: previewSQL is
    // empty for want of a table, yet the button is enabled.
    AddColumnSheet loose(tab.model);
    typeInto(loose.nameField(), QStringLiteral("email"));
    typeInto(loose.typeField(), QStringLiteral("text"));
    EXPECT_EQ(loose.titleLabel()->text(), QStringLiteral("Add Column to "));
    EXPECT_FALSE(loose.previewSQL());
    EXPECT_TRUE(loose.confirmButton()->isEnabled());
    // Because the button is enabled the press does go through; what is checked is that without a
    // table it leaves the staged list empty.
    QTest::mouseClick(loose.confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(tab.model.structure().pendingDDLOps().isEmpty());
}

// Follows changes along their whole path: staged from a sheet and from the drop button, shown in
// the bar, cancelled once at the confirmation, then run. The result is compared on the server, in
// the model and in the view.
TEST(StructureTabOnPostgres, StagedChangesRunAfterConfirmation) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    click(tab.view->addColumnButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->addColumnSheet() != nullptr; }));
    typeInto(tab.view->addColumnSheet()->nameField(), QStringLiteral("email"));
    typeInto(tab.view->addColumnSheet()->typeField(), QStringLiteral("varchar(255)"));
    click(tab.view->addColumnSheet()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return !tab.view->addColumnSheet() && !tab.model.structure().showAddColumn(); }));

    // With no column selected both buttons are off. Two selected columns enable dropping but not
    // editing, since the edit sheet takes a single column.
    EXPECT_FALSE(tab.view->dropColumnsButton()->isEnabled());
    EXPECT_FALSE(tab.view->editColumnButton()->isEnabled());
    // The names go in as b, a, but the summary and the statements below come out as a, b: the
    // order of selecting has no effect.
    tab.selectColumns({QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(tab.model.structure().structureSelection(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(tab.view->dropColumnsButton()->isEnabled());
    EXPECT_FALSE(tab.view->editColumnButton()->isEnabled());
    click(tab.view->dropColumnsButton());
    // Staging the drop clears the model's selection and the table's selected rows together. If one
    // stayed behind, the buttons would act on rows that no longer look selected.
    EXPECT_TRUE(tab.model.structure().structureSelection().isEmpty());
    EXPECT_TRUE(tab.view->columnsTable()->selectionModel()->selectedRows().isEmpty());

    ASSERT_TRUE(tab.view->pendingStructureChangesBar()->isVisible());
    EXPECT_EQ(tab.view->pendingSummary()->fullText(), QStringLiteral("Add email · Drop a, b"));
    // Two staged changes make three statements, as dropping two columns takes one ALTER TABLE for
    // each. That is why the title below counts 2 changes while the list holds 3 lines.
    const QStringList statements{QStringLiteral(R"(ALTER TABLE "public"."users" ADD COLUMN "email" varchar(255))"),
                                 QStringLiteral(R"(ALTER TABLE "public"."users" DROP COLUMN "a")"),
                                 QStringLiteral(R"(ALTER TABLE "public"."users" DROP COLUMN "b")")};
    EXPECT_EQ(tab.view->pendingSummary()->toolTip(), statements.join(u'\n'));

    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() && tab.view->confirmSheet()->isVisible(); }));
    DDLConfirmSheet* confirm = tab.view->confirmSheet();
    EXPECT_EQ(confirm->titleLabel()->text(), QStringLiteral("Apply 2 structure changes to public.users?"));
    EXPECT_EQ(confirm->shownStatements(), statements);
    EXPECT_GE(confirm->width(), 440);
    click(confirm->cancelButton());
    // The model's confirmation and the view's sheet must both be gone before the second press, or
    // the next wait could be met by the sheet just cancelled.
    ASSERT_TRUE(waitUntil([&] { return !tab.view->confirmSheet() && !tab.model.structure().ddlConfirm(); }));
    EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 2) << "Cancel keeps the changes staged";

    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() != nullptr; }));
    // The same three statements in the same order: a cancelled confirmation neither loses nor
    // reorders what is staged.
    EXPECT_EQ(tab.view->confirmSheet()->shownStatements(), statements);
    click(tab.view->confirmSheet()->confirmButton());
    // Execute closes at once; the run shows in the toolbar.
    EXPECT_FALSE(tab.model.structure().ddlConfirm());
    // The error and the columns are read after the run has ended; before that, a missing error
    // would prove nothing.
    ASSERT_TRUE(tab.waitForRun());
    EXPECT_FALSE(tab.model.structure().ddlError())
        << tab.model.structure().ddlError().value_or(QString()).toStdString();
    // Four columns plus one added minus two dropped leaves three. This asks the server, the next
    // two lines ask the model, and the row count at the end asks the view.
    EXPECT_EQ(columnNames(db.own), (QStringList{"id", "created_at", "email"}));
    EXPECT_TRUE(tab.column(QStringLiteral("email")));
    EXPECT_FALSE(tab.column(QStringLiteral("a")));
    ASSERT_TRUE(waitUntil([&] { return tab.view->page() == StructureTab::Page::columns; }));
    EXPECT_FALSE(tab.view->pendingStructureChangesBar()->isVisible());
    EXPECT_EQ(tab.view->columnsModel()->rowCount(), 3);
}

// Many staged drops: the list scrolls inside the sheet and both buttons stay on screen; Return
// runs nothing and Escape cancels.
TEST(StructureTabOnPostgres, LongConfirmationScrollsAndIgnoresReturn) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    // Fixes the window's size, which the limits below are worked out from: at 600 high the list
    // may take 600 * 6 / 10 = 360 and the sheet no more than 600.
    tab.view->resize(900, 600);
    // Queued straight into the model, one statement to each change. The table has no columns c0 to
    // c59, which doesn't matter here because the statements are listed and never run.
    for (int i = 0; i < 60; ++i)
        tab.model.structure().queueDDL(QStringLiteral("Drop c%1").arg(i),
                                       {QStringLiteral(R"(ALTER TABLE "public"."users" DROP COLUMN "c%1")").arg(i)});
    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() && tab.view->confirmSheet()->isVisible(); }));
    DDLConfirmSheet* sheet = tab.view->confirmSheet();
    EXPECT_EQ(sheet->shownStatements().size(), 60);
    // A scroll bar with a maximum above zero means the content is taller than the area that shows
    // it. The layout may settle after the sheet appears, hence the wait; the heights are measured
    // after it.
    ASSERT_TRUE(waitUntil([&] { return sheet->statementsArea()->verticalScrollBar()->maximum() > 0; }));
    EXPECT_LE(sheet->statementsArea()->height(), 600 * 6 / 10);
    EXPECT_LE(sheet->height(), 600) << "the sheet stays within the window";
    // In a dialog Qt presses the default button on Return, and a button with autoDefault becomes
    // the default when it has the focus. Both flags must be off on both buttons for Return to run
    // nothing.
    for (QPushButton* b : {sheet->cancelButton(), sheet->confirmButton()}) {
        EXPECT_TRUE(b->isVisible());
        // The button's corner is mapped to the sheet's coordinates, because its own position is
        // relative to its direct parent. The sheet must contain the whole rectangle, so a button
        // pushed partly off the bottom by the long list fails.
        const QRect inSheet(b->mapTo(sheet, QPoint(0, 0)), b->size());
        EXPECT_TRUE(sheet->rect().contains(inSheet)) << b->text().toStdString();
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }

    // Return is tried three ways: the main key and the keypad key sent to the sheet, then the main
    // key with Execute itself focused, the case where a button is most likely to take it.
    sheet->activateWindow();
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Enter);
    sheet->confirmButton()->setFocus();
    QTest::keyClick(sheet->confirmButton(), Qt::Key_Return);
    // Lets queued events through first, so that a run or a close that was merely posted would show
    // in the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(tab.model.structure().runningDDL());
    EXPECT_TRUE(tab.model.structure().ddlConfirm()) << "Return must not execute";
    EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 60);
    EXPECT_TRUE(tab.view->confirmSheet());

    // Escape has to end like Cancel: the sheet and the model's confirmation go, and all 60 changes
    // stay staged.
    QTest::keyClick(tab.view->confirmSheet(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !tab.view->confirmSheet() && !tab.model.structure().ddlConfirm(); }));
    EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 60);
    EXPECT_EQ(columnNames(db.own).size(), 4) << "nothing ran";
}

// The sheet compares its fields with the column as it stands and writes statements for what
// differs. The test takes it through no difference, a rename, a cleared default and a default long
// enough to wrap.
TEST(StructureTabOnPostgres, EditColumnSheetStagesWhatDiffers) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    tab.selectColumns({QStringLiteral("a")});
    EXPECT_TRUE(tab.view->editColumnButton()->isEnabled());
    click(tab.view->editColumnButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->editColumnSheet() != nullptr; }));
    EditColumnSheet* sheet = tab.view->editColumnSheet();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Edit Column a"));
    EXPECT_EQ(sheet->width(), 460);
    // shownTexts is whatever stands in the preview's place, a note or the statements. With nothing
    // changed it is the single note, and there is nothing to stage.
    EXPECT_EQ(sheet->shownTexts(), QStringList{QStringLiteral("No changes")});
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    typeInto(sheet->nameField(), QStringLiteral("b2"));
    // One statement and no more: the type, nullability and default were left alone and add nothing
    // to the rename.
    EXPECT_EQ(sheet->shownTexts(),
              QStringList{QStringLiteral(R"(ALTER TABLE "public"."users" RENAME COLUMN "a" TO "b2")")});
    click(sheet->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return !tab.view->editColumnSheet() && !tab.model.structure().editingColumn(); }));
    // An assertion and not an expectation, because the next two lines index the first element and
    // need it to exist.
    ASSERT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(tab.model.structure().pendingDDLOps()[0].summary, QStringLiteral("Edit a"));
    EXPECT_EQ(tab.model.structure().pendingDDLOps()[0].statements.size(), 1);

    // Clearing the default of a (7) gives the one statement that drops it.
    tab.selectColumns({QStringLiteral("a")});
    click(tab.view->editColumnButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->editColumnSheet() != nullptr; }));
    sheet = tab.view->editColumnSheet();
    // The staged rename to b2 has not run, so the column is still called a on the server and the
    // new sheet shows that name.
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("a")) << "each presentation starts fresh";
    // The field has to start filled, or emptying it would be no change and the sheet would show
    // its note instead of DROP DEFAULT.
    EXPECT_FALSE(sheet->defaultField()->text().isEmpty());
    typeInto(sheet->defaultField(), QString());
    EXPECT_EQ(sheet->shownTexts(),
              QStringList{QStringLiteral(R"(ALTER TABLE "public"."users" ALTER COLUMN "a" DROP DEFAULT)")});
    click(sheet->confirmButton());
    // A second edit of the same column is staged beside the first and not merged into it, so the
    // count goes from 1 to 2.
    ASSERT_TRUE(waitUntil([&] { return tab.model.structure().pendingDDLOps().size() == 2; }));

    // A long default wraps the preview onto more lines; the sheet grows so none is cut.
    tab.selectColumns({QStringLiteral("b")});
    click(tab.view->editColumnButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->editColumnSheet() != nullptr; }));
    sheet = tab.view->editColumnSheet();
    // Eighty times five characters plus the two quotes is a literal of 402 characters, far wider
    // than one line of the sheet.
    typeInto(sheet->defaultField(), QStringLiteral("'") + QStringLiteral("word ").repeated(80) + u'\'');
    // True when the SET DEFAULT statement is visible, is as tall as its width requires, and ends
    // above the confirm button. It must also need more than three text lines, or the long default
    // would not have wrapped and the test would prove little. It is false while no such statement
    // exists, so the wait tries again.
    const auto fits = [&] {
        // Looked up on each call, so no pointer is kept to a label that belonged to an earlier
        // preview.
        const QList<StatementText*> lines = sheet->findChildren<StatementText*>();
        for (const StatementText* l : lines)
            if (l->text().contains(QLatin1String("SET DEFAULT")))
                return l->isVisible() && l->height() >= l->heightForWidth(l->width()) &&
                       l->heightForWidth(l->width()) > 3 * l->fontMetrics().height() &&
                       l->mapTo(sheet, QPoint(0, l->height())).y() <=
                           sheet->confirmButton()->mapTo(sheet, QPoint()).y();
        return false;
    };
    EXPECT_TRUE(waitUntil(fits, 10000));
    click(sheet->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !tab.view->editColumnSheet(); }));

    // Cancelling the third sheet left the first two edits staged. Discarding clears both at once,
    // and the bar goes because it has nothing left to show.
    click(tab.view->discardAllButton());
    EXPECT_TRUE(tab.model.structure().pendingDDLOps().isEmpty());
    EXPECT_FALSE(tab.view->pendingStructureChangesBar()->isVisible());
}

// Adds an index from the sheet, runs it, finds it in the extras and stages its drop. Each half
// needs the one before: the row to select exists because the first statement really ran.
TEST(StructureTabOnPostgres, IndexSheetThenDropFromTheExtra) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    // Runs before the view is built, so the columns it loads already include email.
    db.own.run({"ALTER TABLE public.users ADD COLUMN email text"});
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    ASSERT_TRUE(tab.view->extraSegment(Extra::indexes));
    // The plus button serves whichever extra is chosen, which its tooltip shows; the segment has
    // to be pressed before the button.
    click(tab.view->extraSegment(Extra::indexes));
    EXPECT_EQ(tab.view->addExtraButton()->toolTip(), QStringLiteral("Add index"));
    click(tab.view->addExtraButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->addIndexSheet() != nullptr; }));
    AddIndexSheet* sheet = tab.view->addIndexSheet();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Add Index to public.users"));
    typeInto(sheet->nameField(), QStringLiteral("idx_users_email"));
    // A name without columns is not enough for an index.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    // An empty piece between commas is skipped, and spaces around a name are trimmed. Without a
    // comma there is one name, so a;b stays whole and is quoted as "a;b". Such a column doesn't
    // exist, yet the preview is written: the typed names are not checked against the table.
    const struct {
        const char* typed;
        const char* columns;
    } lists[] = {{"a,,b", R"("a", "b")"}, {"a , b", R"("a", "b")"}, {"a;b", R"("a;b")"}};
    for (const auto& c : lists) {
        typeInto(sheet->columnsField(), QString::fromUtf8(c.typed));
        EXPECT_EQ(sheet->previewLabel()->text(),
                  QStringLiteral(R"(CREATE INDEX "idx_users_email" ON "public"."users" ()") +
                      QString::fromUtf8(c.columns) + u')')
            << c.typed;
    }
    typeInto(sheet->columnsField(), QStringLiteral("email, created_at"));
    orveltest::toggle(sheet->uniqueToggle());
    EXPECT_EQ(sheet->previewLabel()->text(),
              QStringLiteral(R"(CREATE UNIQUE INDEX "idx_users_email" ON "public"."users" ("email", "created_at"))"));
    click(sheet->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return !tab.view->addIndexSheet() && !tab.model.structure().showAddIndex(); }));
    ASSERT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(tab.model.structure().pendingDDLOps()[0].summary, QStringLiteral("Add index idx_users_email"));
    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() != nullptr; }));
    click(tab.view->confirmSheet()->confirmButton());
    ASSERT_TRUE(tab.waitForRun());
    // Stops the test on an error, since without the index the search for its row below has nothing
    // to find.
    ASSERT_FALSE(tab.model.structure().ddlError()) << tab.model.structure().ddlError()->toStdString();

    // The index shows in the extra; selecting its row and pressing minus stages its drop.
    ASSERT_TRUE(waitUntil([&] { return tab.view->extrasContent() == tab.view->extrasGrid(); }));
    GridTableView* grid = tab.view->extrasGrid()->table();
    // Found by name because the list also holds the primary key's index and its order isn't
    // settled here. A result of -1 means it is missing, and the assertion after the loop stops
    // before that number is used as a row.
    int row = -1;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        if (grid->model()->index(r, 0).data().toString() == QStringLiteral("idx_users_email")) row = r;
    ASSERT_GE(row, 0);
    // No row is selected yet, so there is nothing to drop.
    EXPECT_FALSE(tab.view->dropExtraButton()->isEnabled());
    // The press goes to the viewport, where Qt's item views take their mouse events, and
    // visualRect is given in the viewport's coordinates. Sent to the view itself, the point could
    // miss the cell.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(row, 0)).center());
    EXPECT_EQ(tab.model.structure().structureExtraSelectedRow(), row);
    click(tab.view->dropExtraButton());
    // The count is 1 and not 2: the finished run removed the added index from the staged list,
    // which leaves the drop alone in it.
    ASSERT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(tab.model.structure().pendingDDLOps()[0].summary, QStringLiteral("Drop idx_users_email"));
}

// Leaves out one field at a time and then gives lists that look filled but name nothing. The
// statement, and with it the button, may appear only when all four fields hold something usable.
TEST(StructureTabOnPostgres, ForeignKeySheetNeedsEveryField) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    click(tab.view->extraSegment(Extra::foreignKeys));
    EXPECT_EQ(tab.view->addExtraButton()->toolTip(), QStringLiteral("Add foreign key"));
    click(tab.view->addExtraButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->addForeignKeySheet() != nullptr; }));
    AddForeignKeySheet* sheet = tab.view->addForeignKeySheet();
    EXPECT_EQ(sheet->width(), 460);
    typeInto(sheet->nameField(), QStringLiteral("users_customer_fk"));
    typeInto(sheet->columnsField(), QStringLiteral("a"));
    // Typed with its schema, the name is split at the dot and both parts are quoted in the
    // statement below. No such table was created here; neither the preview nor the staging asks
    // the server about it.
    typeInto(sheet->referencedTableField(), QStringLiteral("sales.customers"));
    EXPECT_FALSE(sheet->previewLabel()->isVisible());
    EXPECT_FALSE(sheet->unsupportedLabel()->isVisible()) << "PostgreSQL writes foreign keys";
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Lists of commas and spaces name no column: no statement, as the model refuses them.
    const struct {
        const char* columns;
        const char* referenced;
    } empty[] = {{" , ", "id"}, {"a", ","}, {",", " ,\t"}};
    // The first pair empties one list, the second empties the other and the third empties both, so
    // each list is refused by itself. The note about the engine must stay hidden throughout, as
    // the fault lies in the input and not in PostgreSQL.
    for (const auto& c : empty) {
        typeInto(sheet->columnsField(), QString::fromUtf8(c.columns));
        typeInto(sheet->referencedColumnsField(), QString::fromUtf8(c.referenced));
        EXPECT_FALSE(sheet->previewLabel()->isVisible()) << c.columns << " / " << c.referenced;
        EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << c.columns << " / " << c.referenced;
        EXPECT_FALSE(sheet->unsupportedLabel()->isVisible());
    }
    typeInto(sheet->columnsField(), QStringLiteral("a"));
    typeInto(sheet->referencedColumnsField(), QStringLiteral("id"));
    EXPECT_EQ(sheet->previewLabel()->text(),
              QStringLiteral(R"(ALTER TABLE "public"."users" ADD CONSTRAINT "users_customer_fk" FOREIGN KEY ("a") )"
                             R"(REFERENCES "sales"."customers" ("id"))"));
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    click(sheet->confirmButton());
    // Checked straight after the press with no wait: staging happens within the click, whatever
    // the sheet still has to do to close.
    ASSERT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    EXPECT_EQ(tab.model.structure().pendingDDLOps()[0].summary, QStringLiteral("Add FK users_customer_fk"));
}

// The server refuses a NOT NULL column without a default on a table with rows: its error shows in
// red in the toolbar and the change stays staged.
TEST(StructureTabOnPostgres, ServerErrorShowsAndKeepsTheChange) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));
    // Staged through the model without a sheet. The false makes the column NOT NULL, and the last
    // argument gives it no default.
    tab.model.structure().addColumn(QStringLiteral("required"), QStringLiteral("int"), false, QString());
    click(tab.view->applyButton());
    ASSERT_TRUE(waitUntil([&] { return tab.view->confirmSheet() != nullptr; }));
    click(tab.view->confirmSheet()->confirmButton());
    // Execute closes the sheet at once; the run shows as the spinner, with both bar buttons off.
    EXPECT_FALSE(tab.view->confirmSheet());
    // These checks follow the press without a wait. Waiting here could let the run finish, and the
    // spinner and the disabled buttons would be gone before they were looked at.
    ASSERT_TRUE(tab.model.structure().runningDDL());
    EXPECT_TRUE(tab.view->runningIndicator()->isVisible());
    EXPECT_FALSE(tab.view->applyButton()->isEnabled());
    EXPECT_FALSE(tab.view->discardAllButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !tab.model.structure().runningDDL(); }));
    // The error is dereferenced in the lines below, so the test must stop here if there is none.
    ASSERT_TRUE(tab.model.structure().ddlError());
    EXPECT_TRUE(tab.view->errorLabel()->isVisible());
    EXPECT_EQ(tab.view->errorLabel()->fullText(), *tab.model.structure().ddlError());
    // Looks for one word in either case and leaves the rest of the wording to the server.
    EXPECT_TRUE(tab.model.structure().ddlError()->contains(QLatin1String("null"), Qt::CaseInsensitive))
        << tab.model.structure().ddlError()->toStdString();
    EXPECT_EQ(tab.view->errorLabel()->palette().color(QPalette::WindowText), UiStyle::red());
    // The failed change is still in the list and the bar still shows it, so it can be applied
    // again or discarded. The model's columns must not include it.
    EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    EXPECT_TRUE(tab.view->pendingStructureChangesBar()->isVisible());
    EXPECT_FALSE(tab.column(QStringLiteral("required")));
}

// Read-only connections, and one whose access text names no mode, offer no change buttons but
// still show the columns, the extras and what is staged; staging there is refused with the text.
TEST(StructureTabOnPostgres, ReadOnlyAndUnknownAccessHideChanges) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    // The second text begins like a writable mode but isn't one. It has to be treated as
    // read-only, so a comparison of the beginning alone would fail here.
    for (const QString& access : {QStringLiteral("readOnly"), QStringLiteral("readWrite-ish")}) {
        SCOPED_TRACE(access.toStdString());
        // A tab closes its session when it goes: each gets its own.
        const auto session =
            orveltest::openSessionOrFail(SQLEngine::postgres, orveltest::peerConnectParams("postgres", db.own.name));
        // The sessions opened in this loop leave db.own.db untouched, and the writable view at the
        // end still needs that one open.
        ASSERT_TRUE(session);
        orveltest::StructureView tab(SQLEngine::postgres, session, QStringLiteral("public"), QStringLiteral("users"),
                                     access);
        // Put into the list directly because staging is refused on these connections. Without it
        // the bar would have nothing to show.
        tab.model.structure().setPendingDDLOps(
            {{QUuid::createUuid(), QStringLiteral("Add x"), {QStringLiteral("SELECT 1")}}});
        // Hidden and not merely disabled, all five of them, including the two that act on an
        // extra.
        for (QToolButton* b : {tab.view->addColumnButton(), tab.view->dropColumnsButton(), tab.view->editColumnButton(),
                               tab.view->addExtraButton(), tab.view->dropExtraButton()})
            EXPECT_FALSE(b->isVisible()) << b->toolTip().toStdString();
        EXPECT_EQ(tab.view->columnsModel()->rowCount(), 4);
        EXPECT_TRUE(tab.view->pendingStructureChangesBar()->isVisible());
        EXPECT_TRUE(waitUntil([&] { return tab.view->extrasContent() == tab.view->extrasGrid(); }))
            << "the primary key's index shows";
        // The refusal is seen in two places: the error text, and a count that is still 1, the
        // change placed by hand above.
        tab.model.structure().addColumn(QStringLiteral("x"), QStringLiteral("int"), true, QString());
        EXPECT_EQ(tab.model.structure().ddlError(),
                  QStringLiteral("shop is read-only. Change Access in the connection editor to allow writes."));
        EXPECT_EQ(tab.model.structure().pendingDDLOps().size(), 1);
    }
    // A known writable mode shows them.
    orveltest::StructureView writable(SQLEngine::postgres, db.own.db, QStringLiteral("public"),
                                      QStringLiteral("users"));
    // The same table through a writable connection is the counterpart: it shows that the buttons
    // were hidden by the access and not by something else in this setup.
    EXPECT_EQ(writable.view->columnsModel()->rowCount(), 4);
    EXPECT_TRUE(writable.view->addColumnButton()->isVisible());
}

// Goes through the three things the extras can show, which are a grid of rows, a message that
// there are none and the text of an error, and through the rule that a drop takes one row.
TEST(StructureTabOnPostgres, ExtrasShowRowsEmptinessAndErrors) {
    UsersDatabase db;
    ASSERT_TRUE(db.own.db);
    // With the primary key's own index these make three rows, enough to select two.
    db.own.run({"CREATE INDEX users_a ON public.users (a)", "CREATE INDEX users_b ON public.users (b)"});
    orveltest::StructureView tab(SQLEngine::postgres, db.own.db, QStringLiteral("public"), QStringLiteral("users"));

    click(tab.view->extraSegment(Extra::triggers));
    EXPECT_FALSE(tab.view->addExtraButton()->isVisible()) << "triggers have no add button";
    EXPECT_TRUE(tab.view->dropExtraButton()->isVisible());
    // An empty result is shown as a message in the grid's place and not as a grid without rows.
    ASSERT_TRUE(waitUntil([&] { return tab.view->extrasContent() == tab.view->extrasMessage(); }));
    EXPECT_EQ(tab.view->extrasMessage()->text(), QStringLiteral("No triggers for this table"));

    // Two rows selected: minus is disabled and says why.
    click(tab.view->extraSegment(Extra::indexes));
    ASSERT_TRUE(waitUntil([&] { return tab.view->extrasContent() == tab.view->extrasGrid(); }));
    GridTableView* grid = tab.view->extrasGrid()->table();
    ASSERT_GE(grid->model()->rowCount(), 2);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(0, 0)).center());
    EXPECT_TRUE(tab.view->dropExtraButton()->isEnabled());
    EXPECT_EQ(tab.view->dropExtraButton()->toolTip(), QStringLiteral("Drop selected"));
    // Shift extends the selection from row 0 to row 1, which sets the flag for several rows and
    // switches the drop off.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      grid->visualRect(grid->model()->index(1, 0)).center());
    EXPECT_TRUE(tab.model.structure().structureExtraMultiSelected());
    EXPECT_FALSE(tab.view->dropExtraButton()->isEnabled());
    EXPECT_EQ(tab.view->dropExtraButton()->toolTip(),
              QStringLiteral("Drop acts on one at a time. Select a single row."));
    // Another extra clears the row and the flag.
    click(tab.view->extraSegment(Extra::foreignKeys));
    // A row number means something only within its own list. Kept after the switch, it would point
    // at some foreign key that nobody selected.
    EXPECT_FALSE(tab.model.structure().structureExtraMultiSelected());
    EXPECT_FALSE(tab.model.structure().structureExtraSelectedRow());
    EXPECT_EQ(tab.model.structure().structureExtra(), Extra::foreignKeys);

    // A statement that fails shows its error where the grid would be.
    const auto session = db.own.db;
    // The session was copied first, so it can still be asked once the scratch database has let go
    // of it.
    db.own.closeDb();
    // Waits until a plain query fails, because closing may take effect after the call returns and
    // the triggers could otherwise still be read.
    ASSERT_TRUE(waitUntil([&] {
        const auto r = orveltest::await(session->query(QStringLiteral("SELECT 1")));
        return r && r->error;
    }));
    // The triggers were already read at the start of this test. Emptying the held results makes
    // the next press ask again, and makes has_value below speak of the new answer.
    QHash<QString, SQLSession::QueryResult> none;
    tab.model.structure().setStructureExtras(none);
    click(tab.view->extraSegment(Extra::triggers));
    ASSERT_TRUE(waitUntil([&] { return tab.model.structure().structureExtraResult(Extra::triggers).has_value(); }));
    const auto failed = tab.model.structure().structureExtraResult(Extra::triggers);
    ASSERT_TRUE(failed->error);
    // An error uses the same message widget as an empty list, so the two are told apart by their
    // text.
    EXPECT_EQ(tab.view->extrasContent(), tab.view->extrasMessage());
    EXPECT_EQ(tab.view->extrasMessage()->text(), *failed->error);
}

}  // namespace structure_tab_peers_test
