// The structure mode on SQLite files, offscreen: the sheets where the engine refuses, the typed
// column lists, the foreign-key extra from the metadata, and the mode picker.
#include "../PeerSessions.h"
#include "StructureViewFixture.h"
#include "database/ui/ColumnSheets.h"
#include "database/ui/DetailModePicker.h"
#include "database/ui/IndexForeignKeySheets.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace structure_tab_test {

using orveltest::click;
using orveltest::typeInto;
using orveltest::waitUntil;
using Extra = DatabaseTab::StructureExtra;

struct SqliteFile {
    QTemporaryDir dir;
    std::shared_ptr<const SQLSession> db;
    explicit SqliteFile(std::initializer_list<const char*> setup) {
        SQLEngine::ConnectParams p;
        p.host = dir.filePath(QStringLiteral("shop.db"));
        QFile(p.host).open(QIODevice::WriteOnly);
        db = orveltest::openSessionOrFail(SQLEngine::sqlite, p);
        if (!db) return;
        for (const char* sql : setup) orveltest::execOrFail(db, QString::fromUtf8(sql));
    }
    ~SqliteFile() {
        if (db) db->close();
    }
};

TEST(StructureTabOnSqlite, ForeignKeySheetSaysTheEngineCannot) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, name text)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    tab.model.setShowAddForeignKey(true);
    ASSERT_TRUE(waitUntil([&] { return tab.view->addForeignKeySheet() != nullptr; }));
    AddForeignKeySheet* sheet = tab.view->addForeignKeySheet();
    EXPECT_FALSE(sheet->engineCanAddForeignKeys());
    EXPECT_FALSE(sheet->unsupportedLabel()->isVisible()) << "nothing below the form before a name";
    EXPECT_FALSE(sheet->previewLabel()->isVisible());
    typeInto(sheet->nameField(), QStringLiteral("n"));
    EXPECT_TRUE(sheet->unsupportedLabel()->isVisible());
    EXPECT_EQ(sheet->unsupportedLabel()->text(), QStringLiteral("Foreign key creation isn't supported on this engine."));
    EXPECT_EQ(sheet->unsupportedLabel()->palette().color(QPalette::WindowText), UiStyle::orange());
    for (FormTextRow* f : {sheet->columnsField(), sheet->referencedTableField(), sheet->referencedColumnsField()})
        typeInto(f, QStringLiteral("id"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !tab.model.showAddForeignKey() && !tab.view->addForeignKeySheet(); }));
}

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
    typeInto(sheet->typeField(), QStringLiteral("text"));
    EXPECT_EQ(sheet->shownTexts(),
              QStringList{QStringLiteral(
                  "This engine can't alter that combination in place (a table rebuild is required).")});
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    click(sheet->cancelButton());
    EXPECT_TRUE(waitUntil([&] { return !tab.model.editingColumn(); }));
    EXPECT_TRUE(tab.model.pendingDDLOps().isEmpty());
}

// Typed column lists split at commas only and are trimmed of every kind of space and of tabs,
// never of line breaks; the sheet's preview and the staged statement read them alike.
TEST(StructureTabOnSqlite, TypedColumnListsParseAlikeInSheetAndModel) {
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
    for (const auto& c : cases) EXPECT_EQ(DatabaseTab::columnNameList(c.typed), c.names) << c.typed.toStdString();

    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY, a int, b int)"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("users"));
    tab.model.setShowAddIndex(true);
    ASSERT_TRUE(waitUntil([&] { return tab.view->addIndexSheet() != nullptr; }));
    AddIndexSheet* sheet = tab.view->addIndexSheet();
    typeInto(sheet->nameField(), QStringLiteral("ab"));
    typeInto(sheet->columnsField(), QStringLiteral("\u3000a\u00a0,\tb "));
    const QString expected = QStringLiteral(R"(CREATE INDEX "ab" ON "users" ("a", "b"))");
    EXPECT_EQ(sheet->previewLabel()->text(), expected);
    click(sheet->confirmButton());
    ASSERT_EQ(tab.model.pendingDDLOps().size(), 1);
    EXPECT_EQ(tab.model.pendingDDLOps()[0].statements, QStringList{expected});
}

TEST(StructureTabOnSqlite, ForeignKeyExtraComesFromTheMetadata) {
    SqliteFile file({"CREATE TABLE users (id int PRIMARY KEY)",
                     "CREATE TABLE orders (id int PRIMARY KEY, user_id int REFERENCES users, buyer int "
                     "REFERENCES users (id))"});
    ASSERT_TRUE(file.db);
    orveltest::StructureView tab(SQLEngine::sqlite, file.db, QString(), QStringLiteral("orders"));
    ASSERT_TRUE(tab.view->extraSegment(Extra::foreignKeys));
    // Until the metadata has loaded the list cannot be built; its loading brings the list in.
    auto* fresh = new SchemaMetadata(&tab.model);
    tab.model.setMetadata(fresh);
    tab.model.setStructureExtras({});
    click(tab.view->extraSegment(Extra::foreignKeys));
    EXPECT_EQ(tab.view->extrasContent(), tab.view->extrasSpinner());
    fresh->load(file.db, SQLEngine(SQLEngine::sqlite).spec());
    ASSERT_TRUE(waitUntil([&] { return tab.view->extrasContent() == tab.view->extrasGrid(); }));
    QAbstractItemModel* grid = tab.view->extrasGrid()->table()->model();
    QStringList headers;
    for (int c = 0; c < grid->columnCount(); ++c) headers << grid->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Name", "Columns", "References"}));
    QStringList references;
    for (int r = 0; r < grid->rowCount(); ++r) references << grid->index(r, 2).data().toString();
    references.sort();
    EXPECT_EQ(references, (QStringList{"users (id)", "users (primary key)"}));
    // The primary-key column reads in its own colour with the key symbol; others do not.
    EXPECT_TRUE(tab.view->columnsModel()->index(0, 0).data(Qt::UserRole).toBool());
    EXPECT_FALSE(tab.view->columnsModel()->index(1, 0).data(Qt::UserRole).toBool());
    const bool idNullable = tab.column(QStringLiteral("id"))->nullable;
    EXPECT_EQ(tab.view->columnsModel()->index(0, 2).data().toString(), idNullable ? "YES" : "NO");
}

// A long type keeps the Type column's ideal width at 160 at most; a short list keeps the floors.
TEST(StructureTabLayout, ColumnWidthsClampToTheirRanges) {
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
    const QImage image = segment->grab().toImage();
    return image.pixelColor(image.width() * 3 / segment->width() / 1, image.height() / 2);
}

bool hasWhiteInk(DetailModeSegment* segment) {
    const QImage image = segment->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() > 245 && image.pixelColor(x, y).alpha() > 200) return true;
    return false;
}

TEST(DetailModePickerView, PressWritesTheModeAndOnlyItIsAccented) {
    Connection connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), ConnectionKind::sqlite, false,
                          QString(), nullptr, nullptr);
    DatabaseTabModel model(connection);
    QWidget window;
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

    QSignalSpy changes(&model, &DatabaseTabModel::modeChanged);
    QTest::mouseClick(picker->segment(DatabaseTab::DetailMode::query), Qt::LeftButton);
    EXPECT_EQ(model.mode(), DatabaseTab::DetailMode::query);
    EXPECT_EQ(changes.count(), 1);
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
    EXPECT_TRUE(picker->segment(DatabaseTab::DetailMode::history)->isChecked());
    EXPECT_FALSE(picker->segment(DatabaseTab::DetailMode::query)->isChecked());
}

}  // namespace structure_tab_test
