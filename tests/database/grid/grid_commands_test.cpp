// The results grid's commands as a person meets them, offscreen: copying to the clipboard, the
// find bar, the context menu and its handlers, the keys, and the row-number gutter.
#include "database/session/SqlEngine.h"
#include "database/session/SqlEngineSpec.h"
#include "database/ui/grid/DataGridView.h"
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/grid/GridFindBar.h"
#include "database/ui/grid/GutterView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

namespace grid_commands_test {

using Cell = std::optional<QString>;

// Wraps a text as a present cell, so a braced row can mix it with std::nullopt, the SQL NULL.
// v("NULL") is the four-letter text, not a null.
Cell v(const QString& text) { return text; }

// columnNames(3) gives c0, c1 and c2, the names that the expected log lines, INSERT texts and
// foreign key settings refer to.
QStringList columnNames(int count) {
    QStringList out;
    for (int c = 0; c < count; ++c) out << QStringLiteral("c%1").arg(c);
    return out;
}

// Rows of "r<row>c<column>" texts.
GridRows cellRows(int rows, int columns) {
    GridRows out;
    for (int r = 0; r < rows; ++r) {
        GridRow row;
        // The first arg() fills %1 and the second %2, so row 2, column 1 reads r2c1. A text found
        // later in the clipboard, an editor or the log therefore tells which cell it came from.
        for (int c = 0; c < columns; ++c) row.push_back(QStringLiteral("r%1c%2").arg(r).arg(c));
        out.append(row);
    }
    return out;
}

const SQLEngineSpec* postgresQuoting() { return &SQLEngine(SQLEngine::postgres).spec(); }

// The point is in viewport coordinates and follows scrolling, so it must go to the table's
// viewport or to menuForEvent, not to the table or the window. A row scrolled out of view gives a
// point outside the visible area.
QPoint cellCentre(const GridTableView& t, int row, int column) {
    return t.visualRect(t.gridModel()->index(row, column)).center();
}

// One entry per request in order of arrival, such as "edit 2 c1 <null>". Tests compare the whole
// list, so an extra request fails them as a missing one does.
struct MenuLog {
    QStringList calls;
};

// A shown grid inside a window that also holds window-wide shortcuts for Find and Copy, as the
// main window's menus do.
class Commands : public ::testing::Test {
protected:
    // Leaves a shown, exposed window with 30 rows of 3 columns, the shape behind later
    // expectations such as {0, 29, 0, 2}. The log is connected before the first rows arrive, so
    // requests raised while filling the grid would be recorded too.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        for (const QKeySequence& key :
             {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}) {
            auto* action = new QAction(window.get());
            action->setShortcut(key);
            // A window shortcut fires whichever widget of the window has the focus, unless that
            // widget claims the key first through Qt's shortcut override. That is the contest the
            // find tests check.
            action->setShortcutContext(Qt::WindowShortcut);
            // Both shortcuts add to one counter, so zero means that neither of them took a key
            // from the grid.
            QObject::connect(action, &QAction::triggered, [this] { ++windowShortcuts; });
            window->addAction(action);
        }
        // The window is the parent and deletes the grid, so this raw pointer is valid only while
        // the window lives and must not be deleted by hand.
        view = new DataGridView({}, window.get());
        logRequests();
        view->setGeometry(0, 0, 900, 400);
        window->resize(900, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        show(columnNames(3), cellRows(30, 3));
    }
    // Replaces only the columns and rows; whatever else a test has put in inputs stays and is
    // handed over again. Set the other inputs before calling this, or call setInputs afterwards,
    // and assign {} to inputs to start afresh.
    void show(const QStringList& columns, const GridRows& rows) {
        inputs.columns = columns;
        inputs.rows = rows;
        view->setInputs(inputs);
    }
    GridTableView* table() const { return view->table(); }
    // Every request of the grid, logged.
    void logRequests() {
        GridTableView* t = table();
        // The handlers hold a pointer to the log alone, not to the fixture. The table is both
        // sender and context of the connections, so they end when it is destroyed.
        MenuLog* l = &log;
        QObject::connect(
            t, &GridTableView::followForeignKeyRequested, t,
            [l](const QString& c, const std::optional<QString>& value) {
                // A null value is written as <null>, which keeps it apart from an empty text.
                l->calls << QStringLiteral("follow %1 %2").arg(c, value.value_or(QStringLiteral("<null>")));
            });
        QObject::connect(
            t, &GridTableView::cellEdited, t, [l](int r, const QString& c, const std::optional<QString>& value) {
                l->calls << QStringLiteral("edit %1 %2 %3").arg(r).arg(c, value.value_or(QStringLiteral("<null>")));
            });
        QObject::connect(t, &GridTableView::insertRowRequested, t, [l] { l->calls << QStringLiteral("insert"); });
        QObject::connect(t, &GridTableView::toggleDiscardRowRequested, t,
                         [l](int r) { l->calls << QStringLiteral("discard %1").arg(r); });
        QObject::connect(t, &GridTableView::inspectRowRequested, t,
                         [l](int r) { l->calls << QStringLiteral("inspect %1").arg(r); });
        QObject::connect(t, &GridTableView::newRowRequested, t, [l] { l->calls << QStringLiteral("new"); });
        QObject::connect(t, &GridTableView::deleteRowRequested, t,
                         [l](int r) { l->calls << QStringLiteral("delete %1").arg(r); });
        QObject::connect(t, &GridTableView::openValueInTabRequested, t,
                         [l](int r, const QString& c) { l->calls << QStringLiteral("open %1 %2").arg(r).arg(c); });
    }
    GridFindBar* bar() const { return view->findBar(); }
    // Clicks the viewport because that is where cellCentre's coordinates apply; modifiers give the
    // Ctrl and Shift variants that add to or extend the selection.
    void click(int row, int column, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, mods, cellCentre(*table(), row, column));
    }
    // Sends the key straight to the grid, whichever widget has the focus. Keys meant for the find
    // bar go to its field instead.
    void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(table(), Qt::Key(k), mods); }
    // A GridRect lists first row, last row, first column, last column, so {1, 3, 0, 1} is rows 1
    // to 3 of columns 0 and 1.
    std::vector<GridRect> rects() const { return table()->selection().rects(); }

    // Outlives the window: handlers that the grid still holds log into it.
    MenuLog log;
    // Members are destroyed in reverse order of declaration, so the window and the grid in it go
    // before the log declared above.
    std::unique_ptr<QWidget> window;
    DataGridView* view = nullptr;
    GridInputs inputs;
    int windowShortcuts = 0;
};

// Copying

TEST_F(Commands, EachCopyActionPutsItsExactTextOnTheClipboard) {
    inputs.sqlTableName = QStringLiteral("public.t");
    inputs.quoting = postgresQuoting();
    // The cells hold what the formats treat differently: a double quote for CSV, a pipe for
    // Markdown, and a real null diagonal to the text NULL.
    show(columnNames(2),
         {{v(QStringLiteral("a\"b")), std::nullopt}, {v(QStringLiteral("x|y")), v(QStringLiteral("NULL"))}});
    struct Case {
        const char* action;
        const char* expected;
    };
    // Nothing is selected, so these actions copy the whole grid. The null and the text NULL look
    // alike in the tabbed, CSV and Markdown forms; only INSERT separates them, as NULL and 'NULL'.
    // CSV wraps and doubles the quote of a"b but leaves x|y bare, while Markdown escapes the pipe
    // instead.
    const std::vector<Case> cases = {
        {"copy", "a\"b\tNULL\nx|y\tNULL"},
        {"copyWithHeaders", "c0\tc1\na\"b\tNULL\nx|y\tNULL"},
        {"copyAsCSV", "\"a\"\"b\",NULL\nx|y,NULL"},
        {"copyWithHeadersAsCSV", "c0,c1\n\"a\"\"b\",NULL\nx|y,NULL"},
        {"copyAsMarkdown", "| c0 | c1 |\n| --- | --- |\n| a\"b | NULL |\n| x\\|y | NULL |"},
        {"copyAsInsert",
         "INSERT INTO public.t (\"c0\", \"c1\") VALUES ('a\"b', NULL);\nINSERT INTO public.t (\"c0\", \"c1\") VALUES ('x|y', 'NULL');"},
    };
    for (const Case& c : cases) {
        // Resets the clipboard before each action, so one that copies nothing fails here instead
        // of passing on text left by the action before it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Calls the slot by name, which returns false if no such invokable method exists. Renaming
        // a copy slot therefore breaks this test at run time, not at compile time.
        ASSERT_TRUE(QMetaObject::invokeMethod(table(), c.action)) << c.action;
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), std::string(c.expected)) << c.action;
    }

    // A right-click on a cell selects it, so the menu's Copy copies that one cell.
    QMenu* menu = table()->menuForEvent(cellCentre(*table(), 1, 0));
    menu->findChild<QAction*>(QStringLiteral("copy"))->trigger();
    // The caller owns the menu that menuForEvent returns; other tests hand it to a unique_ptr.
    delete menu;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("x|y"));
}

TEST_F(Commands, NothingToCopyKeepsTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    table()->copyAsInsert();  // no table name
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    show(columnNames(2), {});
    inputs.sqlTableName = QStringLiteral("t");
    inputs.quoting = postgresQuoting();
    // show() ran before the table name and quoting were set, so the inputs are passed again. Now
    // only the missing rows can be the reason that copyAsInsert copies nothing.
    view->setInputs(inputs);
    for (const char* action : {"copy", "copyWithHeadersAsCSV", "copyAsMarkdown", "copyAsInsert"}) {
        ASSERT_TRUE(QMetaObject::invokeMethod(table(), action));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept")) << action;
    }
}

// "Copy as INSERT" is offered with a table name but works only with the engine's literal rule,
// and never over a binary column, whose cells hold display text.
TEST_F(Commands, InsertCopyNeedsTheEngineLiteralAndNoBinaryColumn) {
    struct Case {
        const char* name;
        bool literal;
        int binaryColumn;  // -1: none
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"table name and literal", true, -1, true},
        {"no literal rule", false, -1, false},
        {"binary column under the menu cell", true, 1, false},
        {"binary column elsewhere", true, 2, true},
    };
    for (const Case& c : cases) {
        // Starts each case from empty inputs, so a literal rule or binary column from the case
        // before cannot carry over.
        inputs = {};
        inputs.sqlTableName = QStringLiteral("t");
        if (c.literal) inputs.quoting = postgresQuoting();
        const int binary = c.binaryColumn;
        if (binary >= 0) inputs.binaryColumns = {QStringLiteral("c%1").arg(binary)};
        // The texts of c1 and c2 look binary, but only binaryColumns decides: in the first case
        // 0x00 is copied as an ordinary literal.
        show(columnNames(3),
             {{v(QStringLiteral("a")), v(QStringLiteral("0x00")), v(QStringLiteral("[binary, 30 bytes]"))}});
        // The right-click selects cell (0, 1), so only c1 is to be copied. That is why a binary c2
        // leaves the item enabled while a binary c1 disables it.
        std::unique_ptr<QMenu> menu(table()->menuForEvent(cellCentre(*table(), 0, 1)));
        QAction* item = menu->findChild<QAction*>(QStringLiteral("copyAsInsert"));
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->isEnabled(), c.enabled) << c.name;
        // Called as the Edit menu would, whatever the item shows.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        // The slot is called even when the item is disabled, and must then refuse by itself and
        // leave "kept" on the clipboard.
        table()->copyAsInsert();
        const QString expected =
            c.enabled ? QStringLiteral("INSERT INTO t (\"c1\") VALUES ('0x00');") : QStringLiteral("kept");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected) << c.name;
    }
}

// Find bar

TEST_F(Commands, FindMatchesIgnoringCaseButNeverNull) {
    show(columnNames(3), {{v(QStringLiteral("xAbc")), std::nullopt, v(QStringLiteral("nothing"))},
                          {v(QStringLiteral("null")), v(QStringLiteral("AB"))},  // short row
                          {std::nullopt, std::nullopt, v(QStringLiteral("Nulled"))}});
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar()->isOpen());
    using M = GridFindBar::Match;
    struct Case {
        const char* text;
        std::vector<M> matches;
        const char* counter;
    };
    // Matches are listed row by row. "ab" finds xAbc at (0, 0) and AB at (1, 1). "null" finds the
    // texts null and Nulled but none of the three null cells, although a copy would write those as
    // NULL. No match shows 0, while an empty search leaves the counter blank.
    const std::vector<Case> cases = {
        {"ab", {{0, 0}, {1, 1}}, "1/2"},
        {"null", {{1, 0}, {2, 2}}, "1/2"},
        {"zzz", {}, "0"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        bar()->field()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(bar()->matches(), c.matches) << c.text;
        EXPECT_EQ(bar()->counter()->text().toStdString(), std::string(c.counter)) << c.text;
        // Setting the text is enough to select the first match. With no matches the selection is
        // left unchecked, since there is no cell to expect.
        if (!c.matches.empty()) {
            const M first = c.matches[0];
            EXPECT_EQ(rects(), (std::vector<GridRect>{{first.row, first.row, first.column, first.column}})) << c.text;
        }
    }
}

TEST_F(Commands, FindStepsWrapAndCountThroughSeventeen) {
    GridRows rows = cellRows(17, 2);
    // Only column 1 can match, once per row, so match n sits at row n - 1, column 1.
    for (GridRow& row : rows) row[1] = QStringLiteral("hit");
    show(columnNames(2), rows);
    key(Qt::Key_F, Qt::ControlModifier);
    // Typed in capitals against lower-case cells, so reaching 17 matches also relies on the search
    // ignoring case.
    QTest::keyClicks(bar()->field(), QStringLiteral("HIT"));
    ASSERT_EQ(bar()->matches().size(), 17u);
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("1/17"));
    // Return steps on once the matches belong to the text.
    QTest::keyClick(bar()->field(), Qt::Key_Return);
    // Two Returns step from 1/17 to 3/17, and the third match is row 2.
    QTest::keyClick(bar()->field(), Qt::Key_Return);
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("3/17"));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{2, 2, 1, 1}}));
    // Previous from the first goes to the last; next from the last to the first.
    QTest::mouseClick(bar()->previousButton(), Qt::LeftButton);
    QTest::mouseClick(bar()->previousButton(), Qt::LeftButton);
    // Three steps back from 3/17 pass 2 and 1 and then wrap to 17, which is row 16.
    QTest::mouseClick(bar()->previousButton(), Qt::LeftButton);
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("17/17"));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{16, 16, 1, 1}}));
    QTest::mouseClick(bar()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("1/17"));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{0, 0, 1, 1}}));
}

TEST_F(Commands, TypingOneCharacterSelectsTheFirstMatch) {
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar()->field()->hasFocus());
    // r0c0 holds no digit 1, so the first match in row order is r0c1 and the selection becomes row
    // 0, column 1.
    QTest::keyClick(bar()->field(), Qt::Key_1);  // r0c1, r1c0, r1c1, ...
    EXPECT_EQ(bar()->index(), 0);
    EXPECT_EQ(rects(), (std::vector<GridRect>{{0, 0, 1, 1}}));
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("1/") + QString::number(bar()->matches().size()));
}

TEST_F(Commands, EscapeClosesKeepingTheTextAndFindKeysReopen) {
    click(0, 0);
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(windowShortcuts, 0) << "the window's Find must not take the key from the grid";
    ASSERT_TRUE(bar()->isOpen());
    EXPECT_EQ(bar()->height(), GridFindBar::openHeight);
    // The bar has its open height at once, but the layout may move the grid only after further
    // events, so this check waits, for up to five seconds, instead of reading the position once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table()->geometry().top() >= GridFindBar::openHeight; }, 5000))
        << "the bar pushes the grid down";
    // Only one cell contains r2c1: in rows such as 12 or 22 another digit stands between the r and
    // the 2 or between the 2 and the c. The later "one match" steps depend on this.
    QTest::keyClicks(bar()->field(), QStringLiteral("r2c1"));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{2, 2, 1, 1}}));

    QTest::keyClick(bar()->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar()->isOpen());
    EXPECT_EQ(bar()->height(), 0);
    EXPECT_EQ(bar()->field()->text(), QStringLiteral("r2c1"));
    EXPECT_TRUE(table()->hasFocus());

    // Ctrl+Shift+F opens it too and searches again with the kept text.
    click(5, 0);
    key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(windowShortcuts, 0);
    EXPECT_TRUE(bar()->isOpen());
    EXPECT_TRUE(bar()->field()->hasFocus());
    EXPECT_EQ(rects(), (std::vector<GridRect>{{2, 2, 1, 1}}));

    // Ctrl+F while open: the field has the focus again and the search runs again.
    QTest::keyClick(bar()->field(), Qt::Key_Return);  // one match: stays on it
    // The same trick with the bar still open: the click takes both the focus and the selection,
    // and Ctrl+F must bring back both.
    click(7, 2);
    ASSERT_TRUE(table()->hasFocus());
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(bar()->field()->hasFocus());
    EXPECT_EQ(rects(), (std::vector<GridRect>{{2, 2, 1, 1}}));

    // Done closes as Escape does.
    QTest::mouseClick(bar()->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(bar()->isOpen());
    EXPECT_TRUE(table()->hasFocus());
}

TEST_F(Commands, DataChangesSearchAgainWhileOpenAndMarkStaleWhileClosed) {
    key(Qt::Key_F, Qt::ControlModifier);
    // c2 occurs once per row, so the number of matches equals the number of rows: 30 here, then
    // 40, then 5.
    QTest::keyClicks(bar()->field(), QStringLiteral("c2"));
    ASSERT_EQ(bar()->matches().size(), 30u);
    // Steps to the second match first, so the 1/40 below shows that new data starts again at the
    // first match instead of keeping the position.
    QTest::keyClick(bar()->field(), Qt::Key_Return);
    show(columnNames(3), cellRows(40, 3));
    EXPECT_FALSE(bar()->matchesStale());
    EXPECT_EQ(bar()->matches().size(), 40u);
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("1/40"));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{0, 0, 2, 2}}));

    QTest::keyClick(bar()->field(), Qt::Key_Escape);
    show(columnNames(3), cellRows(5, 3));
    EXPECT_TRUE(bar()->matchesStale());
    // Still the count from the 40-row grid: while closed, the bar keeps its old matches and only
    // flags them as stale, so they must not be used as positions in the new rows.
    EXPECT_EQ(bar()->matches().size(), 40u) << "a closed bar does not search";
    // Opening searches the new rows with the kept text; Return then steps on.
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(bar()->matchesStale());
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("1/5"));
    // Opening has already refreshed the matches, so Return moves on to 2/5 and does not spend the
    // key on another search.
    QTest::keyClick(bar()->field(), Qt::Key_Return);
    EXPECT_EQ(bar()->counter()->text(), QStringLiteral("2/5"));
}

// Context menu

// Every action offered (the fixture logs each request); foreign key on c1.
void setAllHandlers(GridInputs& in, MenuLog&) {
    using Action = GridTableView::Action;
    // A table name alone makes "Copy as INSERT" appear in the menu. No quoting is set here, so the
    // item is present without being enabled.
    in.sqlTableName = QStringLiteral("t");
    // Maps the column to the text shown in brackets in the menu title, "Follow Foreign Key
    // (users(id))".
    in.foreignKeyTargets = {{QStringLiteral("c1"), QStringLiteral("users(id)")}};
    in.actions = Action::followForeignKey | Action::insertRow | Action::toggleDiscardRow | Action::inspectRow |
                 Action::newRow | Action::deleteRow | Action::openValueInTab;
}

// The menu as titles, "—" for a separator.
QStringList titles(const QMenu& menu) {
    // Qt writes a literal ampersand in an action's text as "&&"; folding it back gives the title
    // as a person reads it.
    QStringList out;
    for (const QAction* a : menu.actions())
        out << (a->isSeparator() ? QStringLiteral("—") : a->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    return out;
}

TEST_F(Commands, MenuItemsFollowTheGridAndTheCell) {
    const QStringList copies = {QStringLiteral("Copy"),
                                QStringLiteral("Copy with Headers"),
                                QStringLiteral("—"),
                                QStringLiteral("Copy as CSV"),
                                QStringLiteral("Copy with Headers as CSV"),
                                QStringLiteral("Copy as Markdown"),
                                QStringLiteral("Copy as INSERT"),
                                QStringLiteral("—")};
    const QStringList tail = {QStringLiteral("Find in Results"), QStringLiteral("—"),
                              QStringLiteral("Autosize Columns")};
    const QString viewValue = QStringLiteral("View Value");
    // One character, U+2026, and not three dots; the titles are compared exactly.
    const QString ellipsis = QString(QChar(0x2026));
    GridRows rows = cellRows(4, 3);
    // The other foreign key cells hold text, so this one null shows that "Follow Foreign Key"
    // depends on the cell's value and not just on its column.
    rows[2][1] = std::nullopt;  // a NULL foreign key
    struct Case {
        const char* name;
        bool editable;
        std::optional<GridCell> cell;  // none: below the rows
        QSet<int> discarded;
        int insertRowStart;
        QStringList expected;
    };
    // No row index reaches this value, so none of the rows counts as newly inserted.
    const int none = std::numeric_limits<int>::max();
    // A read-only grid has no edit, insert or discard items. A discarded row loses "Edit Cell" and
    // "Set Cell to NULL" and offers "Undo Discard Row", except that row 3 with insertRowStart 3 is
    // a new row and keeps "Discard Row". Below the rows the items that need a row are gone. The
    // separator of an empty first group remains, so two lists begin with one.
    const std::vector<Case> cases = {
        {"read-only on a cell",
         false,
         GridCell{0, 0},
         {},
         none,
         QStringList{QStringLiteral("New Item") + ellipsis, QStringLiteral("Delete Item") + ellipsis,
                     QStringLiteral("—")} +
             copies + QStringList{QStringLiteral("Inspect Row"), viewValue, QStringLiteral("Open Value in New Tab")} +
             tail},
        {"read-only below the rows",
         false,
         std::nullopt,
         {},
         none,
         QStringList{QStringLiteral("New Item") + ellipsis, QStringLiteral("—")} + copies + QStringList{viewValue} +
             tail},
        {"editable on a foreign key",
         true,
         GridCell{1, 1},
         {},
         none,
         QStringList{QStringLiteral("Follow Foreign Key (users(id))"), QStringLiteral("—"), QStringLiteral("Edit Cell"),
                     QStringLiteral("Set Cell to NULL"), QStringLiteral("—"), QStringLiteral("Insert Row"),
                     QStringLiteral("Discard Row"), QStringLiteral("—"), QStringLiteral("New Item") + ellipsis,
                     QStringLiteral("Delete Item") + ellipsis, QStringLiteral("—")} +
             copies + QStringList{QStringLiteral("Inspect Row"), viewValue, QStringLiteral("Open Value in New Tab")} +
             tail},
        {"editable on a NULL foreign key in a discarded row",
         true,
         GridCell{2, 1},
         {2},
         none,
         QStringList{QStringLiteral("—"), QStringLiteral("Insert Row"), QStringLiteral("Undo Discard Row"),
                     QStringLiteral("—"), QStringLiteral("New Item") + ellipsis,
                     QStringLiteral("Delete Item") + ellipsis, QStringLiteral("—")} +
             copies + QStringList{QStringLiteral("Inspect Row"), viewValue, QStringLiteral("Open Value in New Tab")} +
             tail},
        {"editable on a discarded new row",
         true,
         GridCell{3, 0},
         {3},
         3,
         QStringList{QStringLiteral("—"), QStringLiteral("Insert Row"), QStringLiteral("Discard Row"),
                     QStringLiteral("—"), QStringLiteral("New Item") + ellipsis,
                     QStringLiteral("Delete Item") + ellipsis, QStringLiteral("—")} +
             copies + QStringList{QStringLiteral("Inspect Row"), viewValue, QStringLiteral("Open Value in New Tab")} +
             tail},
        {"editable below the rows",
         true,
         std::nullopt,
         {},
         none,
         QStringList{QStringLiteral("Insert Row"), QStringLiteral("—"), QStringLiteral("New Item") + ellipsis,
                     QStringLiteral("—")} +
             copies + QStringList{viewValue} + tail},
    };
    for (const Case& c : cases) {
        inputs = {};
        setAllHandlers(inputs, log);
        inputs.isEditable = c.editable;
        inputs.discardedRows = c.discarded;
        inputs.insertRowStart = c.insertRowStart;
        show(columnNames(3), rows);
        // Without a cell, the point is 20 pixels below the bottom edge of row 3, the last of the
        // four rows.
        const QPoint at = c.cell ? cellCentre(*table(), c.cell->row, c.cell->column)
                                 : QPoint(10, table()->rowViewportPosition(3) + table()->rowHeight(3) + 20);
        std::unique_ptr<QMenu> menu(table()->menuForEvent(at));
        EXPECT_EQ(titles(*menu), c.expected) << c.name;
        EXPECT_EQ(table()->menuCell(), c.cell) << c.name;
    }

    // Without a table name there is no INSERT item; a row whose values cannot open has no
    // new-tab item, while the rows that can keep it.
    inputs.sqlTableName.reset();
    // With the set given, only the rows in it can open a value: row 1 has the item and row 0 does
    // not. The cases above left it unset, and there the item appeared on the rows they clicked.
    inputs.valueTabRows = QSet<int>{1};
    view->setInputs(inputs);
    std::unique_ptr<QMenu> menu(table()->menuForEvent(cellCentre(*table(), 0, 0)));
    EXPECT_FALSE(titles(*menu).contains(QStringLiteral("Copy as INSERT")));
    EXPECT_FALSE(titles(*menu).contains(QStringLiteral("Open Value in New Tab")));
    menu.reset(table()->menuForEvent(cellCentre(*table(), 1, 0)));
    EXPECT_TRUE(titles(*menu).contains(QStringLiteral("Open Value in New Tab")));
    EXPECT_TRUE(log.calls.isEmpty()) << "building a menu calls no handler";
}

TEST_F(Commands, MenuItemsCallTheHandlersWithTheMenuCell) {
    setAllHandlers(inputs, log);
    inputs.isEditable = true;
    show(columnNames(3), cellRows(4, 3));
    // The menu cell is (2, 1), so requests about a row carry 2, those about a cell add c1, and
    // following the key passes the cell's text. Insert and new carry no position. The fixture only
    // logs the requests, so the grid's data stays the same from case to case.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"followForeignKey", QStringLiteral("follow c1 r2c1")},
        {"setMenuCellNull", QStringLiteral("edit 2 c1 <null>")},
        {"insertRow", QStringLiteral("insert")},
        {"toggleDiscardRow", QStringLiteral("discard 2")},
        {"inspectRow", QStringLiteral("inspect 2")},
        {"newRow", QStringLiteral("new")},
        {"deleteRow", QStringLiteral("delete 2")},
        {"openValueInTab", QStringLiteral("open 2 c1")},
    };
    for (const auto& [action, expected] : cases) {
        log.calls.clear();
        std::unique_ptr<QMenu> menu(table()->menuForEvent(cellCentre(*table(), 2, 1)));
        // An action's object name is the name of the slot it calls, which lets a test find an item
        // without depending on its title.
        QAction* item = menu->findChild<QAction*>(QString::fromLatin1(action));
        ASSERT_TRUE(item) << action;
        EXPECT_TRUE(item->isEnabled()) << action;
        item->trigger();
        EXPECT_EQ(log.calls, QStringList{expected}) << action;
    }
    std::unique_ptr<QMenu> menu(table()->menuForEvent(cellCentre(*table(), 1, 2)));
    menu->findChild<QAction*>(QStringLiteral("editMenuCell"))->trigger();
    // Editing raises no request yet; it opens a line edit as a child of the viewport. Its whole
    // text is selected, so typing replaces the old value.
    QLineEdit* editor = table()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("r1c2"));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("r1c2"));
}

TEST_F(Commands, RightClickSelectsOutsideAndKeepsInside) {
    // A real right-click: the menu pops up over the cell, which is selected first.
    click(0, 0);
    // Cell (4, 2) lies outside the current selection of (0, 0), so the right-click has to move the
    // selection, the anchor and the active cell.
    const QPoint at = cellCentre(*table(), 4, 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table()->viewport(), &event);
    // The menu pops up without blocking: sendEvent has returned and the popup is still open to be
    // examined.
    QMenu* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->findChild<QAction*>(QStringLiteral("copy")));
    popup->close();
    EXPECT_EQ(rects(), (std::vector<GridRect>{{4, 4, 2, 2}}));
    EXPECT_EQ(table()->anchor(), (GridCell{4, 2}));
    EXPECT_EQ(table()->active(), (GridCell{4, 2}));

    // Inside a larger selection it stays; View Value shows the active cell, not the clicked one.
    click(1, 0);
    // Extends from (1, 0) to (3, 1) and leaves (3, 1) active. The right-click on (2, 0) changes
    // only the menu cell, so View Value shows r3c1 and not r2c0.
    click(3, 1, Qt::ShiftModifier);
    std::unique_ptr<QMenu> menu(table()->menuForEvent(cellCentre(*table(), 2, 0)));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{1, 3, 0, 1}}));
    EXPECT_EQ(table()->menuCell(), (GridCell{2, 0}));
    menu->findChild<QAction*>(QStringLiteral("viewSelectedValue"))->trigger();
    ASSERT_TRUE(table()->valuePopover());
    EXPECT_EQ(table()->valuePopover()->findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("r3c1"));
    table()->valuePopover()->close();

    // Beside the cells: no menu cell, the selection untouched.
    menu.reset(table()->menuForEvent(QPoint(10, table()->rowViewportPosition(29) + 200)));
    EXPECT_FALSE(table()->menuCell());
    EXPECT_EQ(rects(), (std::vector<GridRect>{{1, 3, 0, 1}}));
}

// New rows while a menu is open: the menu closes and forgets its cell, so none of its items can
// reach whatever row now sits there.
TEST_F(Commands, NewDataClosesTheOpenMenuAndForgetsItsCell) {
    struct Case {
        const char* name;
        QStringList columns;
        GridRows rows;
    };
    // Cell (2, 1) exists in both new grids, so the menu cell must be dropped because the data
    // changed, not because its position went out of range.
    const std::vector<Case> cases = {
        {"rows reloaded", columnNames(3), cellRows(5, 3)},
        {"columns changed", columnNames(4), cellRows(4, 4)},
    };
    for (const Case& c : cases) {
        inputs = {};
        setAllHandlers(inputs, log);
        inputs.isEditable = true;
        show(columnNames(3), cellRows(4, 3));
        log.calls.clear();
        const QPoint at = cellCentre(*table(), 2, 1);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table()->viewport(), &event);
        // QPointer turns null if the closing menu is deleted, so the checks below can tell a
        // deleted menu from a hidden one and never touch a dead object.
        QPointer<QMenu> popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(popup) << c.name;
        ASSERT_EQ(table()->menuCell(), (GridCell{2, 1})) << c.name;

        show(c.columns, c.rows);
        EXPECT_FALSE(table()->menuCell()) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popup || !popup->isVisible(); }, 10000)) << c.name;
        // An item still reached (a queued trigger) acts on nothing.
        for (const char* action :
             {"setMenuCellNull", "toggleDiscardRow", "deleteRow", "inspectRow", "openValueInTab"}) {
            // Processing events can delete the menu, so the pointer is tested again before each
            // lookup.
            if (!popup) break;
            if (QAction* item = popup->findChild<QAction*>(QString::fromLatin1(action))) item->trigger();
        }
        EXPECT_TRUE(log.calls.isEmpty()) << c.name << ": " << log.calls.join(QLatin1Char('|')).toStdString();
        // Closes a popup that is still there, so the next case's activePopupWidget() cannot pick
        // up this one.
        if (popup) popup->close();
    }
}

TEST_F(Commands, EnablingRulesHoldForMenuAndEditItems) {
    struct Case {
        const char* action;
        bool fresh;       // nothing selected, no menu built, read-only, no table name
        bool configured;  // editable, table name, a cell selected and a menu built over it
    };
    // followForeignKey is expected to be enabled in the configured grid although no foreign key is
    // set there. Leaving that item out is the menu builder's work, as the menu test above shows,
    // and not this rule's.
    const std::vector<Case> cases = {
        {"copy", true, true},
        {"copyWithHeaders", true, true},
        {"copyAsCSV", true, true},
        {"copyWithHeadersAsCSV", true, true},
        {"copyAsMarkdown", true, true},
        {"autosizeColumnsToContent", true, true},
        {"showFind", true, true},
        {"copyAsInsert", false, true},
        {"viewSelectedValue", false, true},
        {"followForeignKey", false, true},
        {"editMenuCell", false, true},
        {"setMenuCellNull", false, true},
        {"toggleDiscardRow", false, true},
        {"insertRow", false, true},
        {"selectAll", true, true},
        {"inspectRow", true, true},
        {"newRow", true, true},
        {"deleteRow", true, true},
    };
    // This pass has to come first: building the menu below selects a cell and sets the menu cell,
    // and neither is undone before the second pass.
    for (const Case& c : cases)
        EXPECT_EQ(table()->validateUserInterfaceItem(QString::fromLatin1(c.action)), c.fresh) << c.action;
    inputs.isEditable = true;
    inputs.sqlTableName = QStringLiteral("t");
    inputs.quoting = postgresQuoting();
    view->setInputs(inputs);
    std::unique_ptr<QMenu> menu(table()->menuForEvent(cellCentre(*table(), 1, 1)));
    for (const Case& c : cases)
        EXPECT_EQ(table()->validateUserInterfaceItem(QString::fromLatin1(c.action)), c.configured) << c.action;
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        // The object name is also the key for validation, so an item's state in the menu and the
        // answer given to the window's Edit items must agree.
        EXPECT_EQ(a->isEnabled(), table()->validateUserInterfaceItem(a->objectName())) << a->objectName().toStdString();
    }

    // The window's Edit items call the grid's slots by name, as the main menu does.
    ASSERT_TRUE(QMetaObject::invokeMethod(table(), "selectAll"));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{0, 29, 0, 2}}));
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(table(), "copy"));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("r0c0\tr0c1\tr0c2\nr1c0")));
}

// Keys

// Counts the key presses that reach the grid's parent, that is the ones the grid's base class
// passed on.
class KeyWatch : public QObject {
public:
    int returns = 0;
    // Returning false lets the event go on to its receiver, so watching does not change what
    // happens to the key.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            // Qt has separate codes for the main Return key and the keypad's Enter, and the test
            // presses both.
            if (k == Qt::Key_Return || k == Qt::Key_Enter) ++returns;
        }
        return false;
    }
};

TEST_F(Commands, ReturnReachesTheBaseClassOnlyWhenReadOnly) {
    KeyWatch watch;
    // A key press that a widget ignores travels on to its parent. A filter on the grid's parent
    // therefore sees exactly the Returns that the table did not consume.
    view->installEventFilter(&watch);
    click(1, 1);
    key(Qt::Key_Return);
    key(Qt::Key_Enter);
    EXPECT_EQ(watch.returns, 2) << "a read-only grid passes Return on";

    std::vector<std::pair<int, QString>> edits;
    inputs.isEditable = true;
    // Context object for the connection below. Declared after edits, it is destroyed first, which
    // cuts the connection before the vector that the lambda writes to is gone.
    QObject scope;
    QObject::connect(table(), &GridTableView::cellEdited, &scope,
                     [&](int r, const QString& c, const std::optional<QString>&) { edits.emplace_back(r, c); });
    inputs.binaryColumns = {QStringLiteral("c2")};
    view->setInputs(inputs);
    watch.returns = 0;
    click(1, 2);  // a cell that cannot be edited
    key(Qt::Key_Return);
    // An editable grid consumes Return even on a cell it cannot edit: no editor opens, yet the key
    // does not go on to the parent.
    EXPECT_EQ(watch.returns, 0);
    EXPECT_FALSE(table()->viewport()->findChild<QLineEdit*>());
    click(1, 1);
    key(Qt::Key_Return);
    EXPECT_EQ(watch.returns, 0);
    QLineEdit* editor = table()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(editor->selectedText(), QStringLiteral("r1c1"));
    // Escape abandons the edit, so cellEdited must not fire and the list stays empty.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(edits.empty());
    view->removeEventFilter(&watch);
}

TEST_F(Commands, ArrowsMoveClampAndExtend) {
    show(columnNames(3), cellRows(4, 3));
    struct Case {
        const char* name;
        std::optional<GridCell> start;  // clicked first; none: a fresh grid
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        GridCell active;
        GridCell anchor;
        GridRect rect;
    };
    // A fresh grid moves as if from (0, 0), so the first Down lands on row 1. Extending from (1,
    // 1) with Down and Left makes (2, 0) active, and the rectangle between the two spans rows 1 to
    // 2 and columns 0 to 1. A plain arrow moves from the active cell, not the anchor: after
    // Shift+Down, Right goes from (2, 1) to (2, 2).
    const std::vector<Case> cases = {
        {"fresh grid starts at the origin", std::nullopt, {{Qt::Key_Down, {}}}, {1, 0}, {1, 0}, {1, 1, 0, 0}},
        {"shift without an anchor moves",
         std::nullopt,
         {{Qt::Key_Right, Qt::ShiftModifier}},
         {0, 1},
         {0, 1},
         {0, 0, 1, 1}},
        {"clamps at the top-left",
         GridCell{0, 0},
         {{Qt::Key_Up, {}}, {Qt::Key_Left, {}}},
         {0, 0},
         {0, 0},
         {0, 0, 0, 0}},
        {"clamps at the bottom-right",
         GridCell{3, 2},
         {{Qt::Key_Down, {}}, {Qt::Key_Right, {}}},
         {3, 2},
         {3, 2},
         {3, 3, 2, 2}},
        {"shift extends from the anchor",
         GridCell{1, 1},
         {{Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}},
         {2, 0},
         {1, 1},
         {1, 2, 0, 1}},
        {"a plain arrow after shift collapses",
         GridCell{1, 1},
         {{Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Right, {}}},
         {2, 2},
         {2, 2},
         {2, 2, 2, 2}},
        {"other modifiers are ignored", GridCell{1, 1}, {{Qt::Key_Up, Qt::AltModifier}}, {0, 1}, {0, 1}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        show(columnNames(3), {});  // clears anchor and active
        show(columnNames(3), cellRows(4, 3));
        table()->setFocus();
        if (c.start) click(c.start->row, c.start->column);
        for (const auto& [k, mods] : c.keys) key(k, mods);
        EXPECT_EQ(table()->active(), c.active) << c.name;
        EXPECT_EQ(table()->anchor(), c.anchor) << c.name;
        EXPECT_EQ(rects(), std::vector<GridRect>{c.rect}) << c.name;
    }

    show(columnNames(3), {});
    // Without rows there is no cell to move to, so neither arrow may create an active cell or a
    // selection.
    key(Qt::Key_Down);
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_FALSE(table()->active());
    EXPECT_TRUE(rects().empty());
}

TEST_F(Commands, SelectAllAndCopyKeys) {
    click(2, 1);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(rects(), (std::vector<GridRect>{{0, 29, 0, 2}}));
    // Selecting everything drops the clicked (2, 1) as anchor: anchor and active cell become
    // opposite corners of the grid.
    EXPECT_EQ(table()->anchor(), (GridCell{0, 0}));
    EXPECT_EQ(table()->active(), (GridCell{29, 2}));

    click(3, 1);
    click(4, 2, Qt::ShiftModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    // The selection is rows 3 to 4 of columns 1 to 2, so c0 is left out. Tabs separate cells,
    // newlines separate rows, and no newline ends the text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("r3c1\tr3c2\nr4c1\tr4c2"));

    // No rows: nothing selected, the anchor at the origin and the active cell at the last column.
    show(columnNames(2), {});
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(rects().empty());
    EXPECT_EQ(table()->anchor(), (GridCell{0, 0}));
    EXPECT_EQ(table()->active(), (GridCell{0, 1}));
}

// Gutter

class Gutter : public Commands {
protected:
    GutterView* gutter() const { return view->gutter(); }
    QPoint rowPoint(int row) const {
        // Row positions count from the top of the table's viewport, while the gutter also covers
        // the header strip, so the header height is added to reach the same row in the gutter.
        return {gutter()->width() / 2,
                gutter()->headerHeight() + table()->rowViewportPosition(row) + table()->rowHeight(row) / 2};
    }
    // Whether the row number's background is drawn as selected: looked at left of the number.
    bool marked(const QImage& image, int row) const {
        // Two pixels from the left edge is clear of the digits, so only the fill is compared. The
        // pixel is read at widget coordinates, which match the image at a device pixel ratio of 1.
        const QPoint p(2, rowPoint(row).y());
        return image.pixelColor(p).rgb() != GridStyle::gutterBackground(gutter()->palette()).rgb();
    }
};

TEST_F(Gutter, ClickCtrlClickAndDragSelectWholeRows) {
    QTest::mouseClick(gutter(), Qt::LeftButton, {}, rowPoint(2));
    // A click in the gutter hands the focus to the table, so arrows and copy keys work on the rows
    // just chosen.
    EXPECT_TRUE(table()->hasFocus());
    EXPECT_EQ(rects(), (std::vector<GridRect>{{2, 2, 0, 2}}));
    QTest::mouseClick(gutter(), Qt::LeftButton, Qt::ControlModifier, rowPoint(5));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{2, 2, 0, 2}, {5, 5, 0, 2}}));
    QTest::mouseClick(gutter(), Qt::LeftButton, {}, rowPoint(4));
    EXPECT_EQ(rects(), (std::vector<GridRect>{{4, 4, 0, 2}}));

    // A drag replaces the selection from its start to the row under the pointer; above the rows
    // counts as row 0.
    QTest::mousePress(gutter(), Qt::LeftButton, {}, rowPoint(6));
    // Built by hand because a move event has no button of its own but must report the left one as
    // held; that is what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, rowPoint(3), gutter()->mapToGlobal(rowPoint(3)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(gutter(), &move);
    EXPECT_EQ(rects(), (std::vector<GridRect>{{3, 6, 0, 2}}));
    // Dragging upwards from 6 to 3 still gives an ordered result: the anchor is the first cell of
    // the upper row and the active cell the last cell of the lower one.
    EXPECT_EQ(table()->anchor(), (GridCell{3, 0}));
    EXPECT_EQ(table()->active(), (GridCell{6, 2}));
    const QPoint above(5, 3);
    QMouseEvent up(QEvent::MouseMove, above, gutter()->mapToGlobal(above), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
    QApplication::sendEvent(gutter(), &up);
    // The drag still runs from the pressed row 6, not from row 3 where the pointer was last, so
    // reaching row 0 selects rows 0 to 6.
    EXPECT_EQ(rects(), (std::vector<GridRect>{{0, 6, 0, 2}}));
    QTest::mouseRelease(gutter(), Qt::LeftButton, {}, above);
}

TEST_F(Gutter, NumbersMarkedOnlyForWholeRowsAndFollowScrolling) {
    click(1, 0);
    click(1, 1, Qt::ControlModifier);  // row 1: two of three cells
    QTest::mouseClick(gutter(), Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
    table()->selection().add(4, 0);
    table()->selection().add(4, 1);
    table()->selection().add(4, 2);  // row 4 whole, from single cells
    // The cells were added directly to the selection object, so the grid is told here before the
    // gutter is drawn.
    table()->selectionDidChange();
    QImage image = gutter()->grab().toImage();
    for (const auto& [row, expected] :
         std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}, {3, true}, {4, true}})
        EXPECT_EQ(marked(image, row), expected) << row;

    // Scrolled so row 3 sits at the top: its mark moves with it.
    table()->verticalScrollBar()->setValue(table()->rowViewportPosition(3) + table()->verticalScrollBar()->value());
    ASSERT_EQ(table()->rowAt(0), 3);
    image = gutter()->grab().toImage();
    const int top = gutter()->headerHeight() + table()->rowHeight(3) / 2;
    EXPECT_NE(image.pixelColor(2, top).rgb(), GridStyle::gutterBackground(gutter()->palette()).rgb());
    // Two rows below row 3 is row 5, which is not selected, so its background must be the plain
    // one.
    EXPECT_EQ(image.pixelColor(2, top + 2 * table()->rowHeight(3)).rgb(),
              GridStyle::gutterBackground(gutter()->palette()).rgb());
}

TEST_F(Gutter, WithoutRowsOnlyBackgroundAndLines) {
    show(columnNames(3), {});
    const QImage image = gutter()->grab().toImage();
    const QRgb background = GridStyle::gutterBackground(gutter()->palette()).rgb();
    const int w = image.width();
    const int h = gutter()->headerHeight();
    // The two header heights must be equal, or the row numbers would stand beside the wrong rows.
    ASSERT_EQ(h, table()->horizontalHeader()->height());
    // Counts pixels that differ from the background, leaving out the last column and the last line
    // of the header strip, where the two separator lines are drawn and checked below.
    int others = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < w; ++x)
            if (x != w - 1 && y != h - 1 && image.pixelColor(x, y).rgb() != background) ++others;
    EXPECT_EQ(others, 0);
    EXPECT_NE(image.pixelColor(w - 1, h + 40).rgb(), background) << "the vertical line";
    EXPECT_NE(image.pixelColor(2, h - 1).rgb(), background) << "the horizontal line";

    // With rows, numbers draw below the header strip only.
    show(columnNames(3), cellRows(30, 3));
    const QImage withRows = gutter()->grab().toImage();
    // Counts from the header strip's lower edge down and leaves out the vertical line, so what
    // differs from the background comes from the rows.
    int inked = 0;
    for (int y = h; y < withRows.height(); ++y)
        for (int x = 0; x < w - 1; ++x)
            if (withRows.pixelColor(x, y).rgb() != background) ++inked;
    EXPECT_GT(inked, 0);
}

}  // namespace grid_commands_test
