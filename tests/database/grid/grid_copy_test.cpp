// The grid's copy texts, exactly as they reach the clipboard: line breaks, tabs, quotes and
// pipes in each format, NULL against the text NULL, several rectangles, the whole grid when
// nothing is selected, and INSERT statements with and without the engine's quoting.
#include "database/session/SqlEngine.h"
#include "database/session/SqlEngineSpec.h"
#include "database/grid/GridCopy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace grid_copy_test {

using Format = GridCopy::Format;
using Cell = std::optional<QString>;

const Cell null = std::nullopt;

Cell v(const char* text) { return QString::fromUtf8(text); }

struct Grid {
    QStringList columns;
    GridRows rows;
    CellSelection selection;
    std::optional<QString> table;
    std::function<QString(const QString&)> quoteIdentifier;
    std::function<QString(const QString&)> quoteLiteral;
    std::function<bool(int column)> isBinaryColumn;

    GridCopy::Source source() const {
        return {selection, columns, rows, table, quoteIdentifier, quoteLiteral, isBinaryColumn};
    }
    std::optional<QString> copy(Format format, bool headers = false) const {
        return GridCopy::text(source(), format, headers);
    }
};

Grid oneRow(const QStringList& columns, const GridRow& row) {
    Grid g;
    g.columns = columns;
    g.rows = {row};
    return g;
}

TEST(GridCopy, FieldsInEachFormat) {
    struct Case {
        const char* name;
        QStringList columns;
        GridRow row;
        Format format;
        bool headers;
        const char* expected;
    };
    const QStringList ab = {QStringLiteral("a"), QStringLiteral("b")};
    const std::vector<Case> cases = {
        // Tab-separated: CR LF counts once, then LF, CR and tab each become one space.
        {"tsv breaks and tabs", ab, {v("x\r\ny"), v("p\tq\rr\ns")}, Format::tabSeparated, false, "x y\tp q r s"},
        {"tsv CR LF then lone CR and LF", ab, {v("\r\n\n\r"), v("\n\r")}, Format::tabSeparated, false, "   \t  "},
        {"tsv header cleaned too",
         {QStringLiteral("a\tb"), QStringLiteral("c\nd")},
         {v("1"), v("2")},
         Format::tabSeparated,
         true,
         "a b\tc d\n1\t2"},
        {"tsv empty stays empty", ab, {v(""), null}, Format::tabSeparated, false, "\tNULL"},
        // CSV: quoted only when needed, quotes doubled, line breaks kept.
        {"csv plain", ab, {v("x"), v("y z")}, Format::csv, false, "x,y z"},
        {"csv quote without comma", ab, {v("a\"b"), v("1")}, Format::csv, false, "\"a\"\"b\",1"},
        {"csv comma", ab, {v("1,5"), v("x")}, Format::csv, false, "\"1,5\",x"},
        {"csv keeps breaks", ab, {v("l1\nl2"), v("c\r\nd")}, Format::csv, false, "\"l1\nl2\",\"c\r\nd\""},
        {"csv lone CR", ab, {v("c\rd"), v("")}, Format::csv, false, "\"c\rd\","},
        {"csv header quoted by the same rule",
         {QStringLiteral("x,y"), QStringLiteral("q\"")},
         {v("1"), v("2")},
         Format::csv,
         true,
         "\"x,y\",\"q\"\"\"\n1,2"},
        // Markdown: pipes escaped, breaks to spaces, a separator line per header column.
        {"markdown",
         {QStringLiteral("a|b"), QStringLiteral("c")},
         {v("1|2"), v("l1\r\nl2\rl3\nl4")},
         Format::markdown,
         false,
         "| a\\|b | c |\n| --- | --- |\n| 1\\|2 | l1 l2 l3 l4 |"},
        // Backslashes doubled before pipes are escaped, so a value's own "\|" cannot end its cell.
        {"markdown backslash before a pipe",
         {QStringLiteral("a\\|b"), QStringLiteral("c")},
         {v("x\\|y"), v("z\\")},
         Format::markdown,
         false,
         "| a\\\\\\|b | c |\n| --- | --- |\n| x\\\\\\|y | z\\\\ |"},
        {"markdown has its header always",
         ab,
         {null, v("")},
         Format::markdown,
         false,
         "| a | b |\n| --- | --- |\n| NULL |  |"},
        // NULL and the text NULL look alike except in INSERT statements.
        {"tsv NULL alike", ab, {null, v("NULL")}, Format::tabSeparated, false, "NULL\tNULL"},
        {"csv NULL alike", ab, {null, v("NULL")}, Format::csv, false, "NULL,NULL"},
        {"markdown NULL alike",
         ab,
         {null, v("NULL")},
         Format::markdown,
         false,
         "| a | b |\n| --- | --- |\n| NULL | NULL |"},
    };
    for (const Case& c : cases) {
        const Grid g = oneRow(c.columns, c.row);
        const auto text = g.copy(c.format, c.headers);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->toStdString(), std::string(c.expected)) << c.name;
    }
}

TEST(GridCopy, InsertStatements) {
    struct Case {
        const char* name;
        QStringList columns;
        GridRow row;
        std::function<QString(const QString&)> quoteIdentifier;
        std::function<QString(const QString&)> quoteLiteral;
        const char* expected;  // null: no statements at all
    };
    const SQLEngineSpec& maria = SQLEngine(SQLEngine::mysql).spec();
    const SQLEngineSpec& postgres = SQLEngine(SQLEngine::postgres).spec();
    const auto mariaIdentifier = [&](const QString& s) { return maria.quoteIdentifier(s); };
    const auto mariaLiteral = [&](const QString& s) { return maria.quoteLiteral(s); };
    const auto pgLiteral = [&](const QString& s) { return postgres.quoteLiteral(s); };
    const QStringList ab = {QStringLiteral("a"), QStringLiteral("b")};
    const std::vector<Case> cases = {
        {"NULL against 'NULL'",
         ab,
         {null, v("NULL")},
         {},
         pgLiteral,
         "INSERT INTO t.x (\"a\", \"b\") VALUES (NULL, 'NULL');"},
        {"numbers quoted too, quotes doubled",
         ab,
         {v("12"), v("O'Brien")},
         {},
         pgLiteral,
         "INSERT INTO t.x (\"a\", \"b\") VALUES ('12', 'O''Brien');"},
        // Without an engine quoter a double quote in a name is doubled, so it cannot end the name.
        {"name with a double quote",
         {QStringLiteral("a\") VALUES (1); DROP TABLE t; --")},
         {v("1")},
         {},
         pgLiteral,
         "INSERT INTO t.x (\"a\"\") VALUES (1); DROP TABLE t; --\") VALUES ('1');"},
        {"engine identifiers",
         {QStringLiteral("we`ird")},
         {v("x")},
         mariaIdentifier,
         mariaLiteral,
         "INSERT INTO t.x (`we``ird`) VALUES ('x');"},
        // Without the engine's literal rule there are no statements: doubling quotes alone would
        // let a backslash end the text on MariaDB; MariaDB's own doubles backslashes too.
        {"no engine literal, no statements",
         {QStringLiteral("a")},
         {v("x\\'); DROP TABLE t; --")},
         mariaIdentifier,
         {},
         nullptr},
        {"MariaDB literal doubles backslashes",
         {QStringLiteral("a")},
         {v("x\\'); DROP TABLE t; --")},
         mariaIdentifier,
         mariaLiteral,
         "INSERT INTO t.x (`a`) VALUES ('x\\\\''); DROP TABLE t; --');"},
        {"PostgreSQL literal",
         {QStringLiteral("a")},
         {v("x\\'y")},
         {},
         pgLiteral,
         "INSERT INTO t.x (\"a\") VALUES (E'x\\\\''y');"},
    };
    for (const Case& c : cases) {
        Grid g = oneRow(c.columns, c.row);
        g.table = QStringLiteral("t.x");  // as the grid holds it: never quoted again
        g.quoteIdentifier = c.quoteIdentifier;
        g.quoteLiteral = c.quoteLiteral;
        const auto text = g.copy(Format::insert);
        EXPECT_EQ(GridCopy::canInsert(g.source()), c.expected != nullptr) << c.name;
        if (!c.expected) {
            EXPECT_FALSE(text) << c.name;
            continue;
        }
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->toStdString(), std::string(c.expected)) << c.name;
    }
}

// ClickHouse refuses a quoted '1' for a UInt32 column: INSERT copies write the values of number
// columns bare, by their types, and everything else as a string literal.
TEST(GridCopy, InsertWritesClickHouseNumbersBare) {
    const SQLEngineSpec& ch = SQLEngine(SQLEngine::clickhouse).spec();
    const QStringList types{QStringLiteral("UINT32"), QStringLiteral("NULLABLE(FLOAT64)"), QStringLiteral("STRING")};
    Grid g = oneRow({QStringLiteral("id"), QStringLiteral("f"), QStringLiteral("s")}, {v("7"), v("-1.5"), v("8")});
    g.rows.push_back({v("1; DROP TABLE t"), null, v("x")});
    g.table = QStringLiteral("t");
    g.quoteIdentifier = [&](const QString& s) { return ch.quoteIdentifier(s); };
    g.quoteLiteral = [&](const QString& s) { return ch.quoteLiteral(s); };
    GridCopy::Source source = g.source();
    source.columnLiteral = [&](const QString& value, int column) { return ch.typedLiteral(value, types.at(column)); };
    EXPECT_EQ(GridCopy::text(source, Format::insert, false),
              QStringLiteral("INSERT INTO t (`id`, `f`, `s`) VALUES (7, -1.5, '8');\n"
                             "INSERT INTO t (`id`, `f`, `s`) VALUES ('1; DROP TABLE t', NULL, 'x');"));
    // A selection of the later columns reads each value by its own column's type.
    g.selection.set({0, 0, 1, 2});
    GridCopy::Source later = g.source();
    later.columnLiteral = source.columnLiteral;
    EXPECT_EQ(GridCopy::text(later, Format::insert, false),
              QStringLiteral("INSERT INTO t (`f`, `s`) VALUES (-1.5, '8');"));
}

// Binary cells hold display text ("0x…", "[binary, N bytes]"), never the bytes: no INSERT
// statements once a binary column is among the copied cells; the other formats copy as shown.
TEST(GridCopy, InsertRefusesBinaryColumns) {
    Grid g;
    g.columns = {QStringLiteral("id"), QStringLiteral("data")};
    g.rows = {{v("1"), v("0xDEADBEEF")}, {v("2"), v("[binary, 1234 bytes]")}};
    g.table = QStringLiteral("t");
    g.quoteLiteral = [](const QString& s) { return SQLEngine(SQLEngine::postgres).spec().quoteLiteral(s); };
    g.isBinaryColumn = [](int column) { return column == 1; };
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> cells;  // row, column
        const char* expected;                    // null: refused
    };
    const std::vector<Case> cases = {
        {"whole grid", {}, nullptr},
        {"the binary cell only", {{1, 1}}, nullptr},
        {"a text cell and a binary one", {{0, 0}, {1, 1}}, nullptr},
        {"text column only",
         {{0, 0}, {1, 0}},
         "INSERT INTO t (\"id\") VALUES ('1');\nINSERT INTO t (\"id\") VALUES ('2');"},
    };
    for (const Case& c : cases) {
        g.selection.clear();
        for (const auto& [row, column] : c.cells) g.selection.add(row, column);
        EXPECT_EQ(GridCopy::canInsert(g.source()), c.expected != nullptr) << c.name;
        const auto text = g.copy(Format::insert);
        if (c.expected) {
            ASSERT_TRUE(text) << c.name;
            EXPECT_EQ(text->toStdString(), std::string(c.expected)) << c.name;
        } else {
            EXPECT_FALSE(text) << c.name;
        }
        EXPECT_TRUE(g.copy(Format::csv)) << c.name;
    }
}

TEST(GridCopy, SelectionShapes) {
    Grid g;
    g.columns = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    g.rows = {{v("00"), v("01"), v("02")}, {v("10"), v("11"), v("12")}, {v("20")}};
    g.table = QStringLiteral("t");
    g.quoteLiteral = [](const QString& s) { return SQLEngine(SQLEngine::postgres).spec().quoteLiteral(s); };

    // Nothing selected: the whole grid, a short row reading NULL past its values; no trailing newline.
    EXPECT_EQ(g.copy(Format::tabSeparated, true)->toStdString(), "a\tb\tc\n00\t01\t02\n10\t11\t12\n20\tNULL\tNULL");

    // (0,0) and (1,1) as two rectangles: both headers, two one-field lines, not padded.
    g.selection.set({0, 0, 0, 0});
    g.selection.add(1, 1);
    EXPECT_EQ(g.copy(Format::tabSeparated, true)->toStdString(), "a\tb\n00\n11");
    EXPECT_EQ(g.copy(Format::csv, true)->toStdString(), "a,b\n00\n11");
    EXPECT_EQ(g.copy(Format::markdown)->toStdString(), "| a | b |\n| --- | --- |\n| 00 |\n| 11 |");
    EXPECT_EQ(g.copy(Format::insert)->toStdString(),
              "INSERT INTO t (\"a\", \"b\") VALUES ('00');\nINSERT INTO t (\"a\", \"b\") VALUES ('11');");

    // Overlapping rectangles give each cell once, row by row.
    g.selection.set({0, 1, 1, 2});
    g.selection.add(1, 2);
    g.selection.add(2, 0);
    EXPECT_EQ(g.copy(Format::tabSeparated)->toStdString(), "01\t02\n11\t12\n20");
}

TEST(GridCopy, NothingToCopy) {
    Grid empty;
    empty.columns = {QStringLiteral("a")};
    empty.table = QStringLiteral("t");
    for (Format f : {Format::tabSeparated, Format::csv, Format::markdown, Format::insert})
        EXPECT_FALSE(empty.copy(f, true)) << int(f);

    Grid noColumns;
    noColumns.rows = {{}};
    EXPECT_FALSE(noColumns.copy(Format::csv));

    Grid noTable = oneRow({QStringLiteral("a")}, {v("1")});
    EXPECT_FALSE(noTable.copy(Format::insert));
    EXPECT_TRUE(noTable.copy(Format::csv));
}

}  // namespace grid_copy_test
