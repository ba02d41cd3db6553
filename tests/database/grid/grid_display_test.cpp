// What a grid cell shows: numeric columns and their shortened numbers under the C and the
// German locale (whose decimal point is ","), the 300-character cut, NULLs, staged values,
// new and discarded rows and the foreign-key link.
#include "database/grid/GridCellFormat.h"
#include "database/grid/GridModel.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace grid_display_test {

// Builds a present cell value. The bytes are read as UTF-8, so the three bytes of the full-width
// digit case become one character, and v("") is an empty text, which is not the same as null.
std::optional<QString> v(const char* text) { return QString::fromUtf8(text); }
const std::optional<QString> null = std::nullopt;

// One column holding the values, one row each.
GridRows columnOf(const std::vector<std::optional<QString>>& values) {
    // Each row holds exactly one cell, so a value's index in the list is also its row number in
    // the model.
    GridRows rows;
    for (const auto& value : values) rows.append(GridRow{value});
    return rows;
}

// Sets the process locale for a scope and restores the one before.
class LocaleScope {
public:
    // Passing nullptr only asks for the current locale name. The name is copied into a std::string
    // before the constructor body runs, because a later setlocale call may overwrite the buffer
    // behind the returned pointer.
    explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        // When the locale is not installed, setlocale returns null and changes nothing, so ok()
        // reports the failure and the destructor's restore does no harm.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// Both locales share one set of expectations. A parser that followed the process locale would
// accept "1,5" and stop at the point of "2.5E-3" under the German one, so those cases would fail
// there.
TEST(GridDisplay, NumericColumnsUnderCAndGermanLocales) {
    struct Case {
        const char* name;
        std::vector<std::optional<QString>> values;
        bool numeric;
        std::vector<const char*> shown;  // per value; a missing value shows the absent text
    };
    // One cell that is no plain number, even an empty text, makes the column non-numeric. NULLs
    // don't count against it, yet a column of nothing but NULLs is not numeric either. Shortening
    // drops a long zero tail, and the point with it when nothing is left behind it: "12.5000000"
    // shows "12.5" and "3.0000000" shows "3", while "2.50" stays as it is.
    const std::vector<Case> cases = {
        {"exponents and NULL", {v("1e5"), v("2.5E-3"), null}, true, {"1e5", "2.5E-3", "NULL"}},
        {"long zero tails",
         {v("12.5000000"), v("3.0000000"), v("-4.0000000"), v("2.50"), v("1.5e-7")},
         true,
         {"12.5", "3", "-4", "2.50", "1.5e-7"}},
        {"a sign and a bare point", {v("+1"), v(".5"), v("7.")}, true, {"+1", ".5", "7."}},
        {"seven digits, not all zero, none trailing", {v("0.1234567")}, true, {"0.1234567"}},
        {"hex", {v("0x1F")}, false, {"0x1F"}},
        {"infinity", {v("inf")}, false, {"inf"}},
        {"not a number", {v("nan")}, false, {"nan"}},
        {"leading blank", {v(" 1")}, false, {" 1"}},
        {"trailing blank", {v("1 ")}, false, {"1 "}},
        {"decimal comma", {v("1,5")}, false, {"1,5"}},
        {"empty text", {v("")}, false, {""}},
        {"a number and a word", {v("1"), v("x")}, false, {"1", "x"}},
        {"only NULLs", {null, null}, false, {"NULL", "NULL"}},
        {"full-width digit", {v("\xef\xbc\x91")}, false, {"\xef\xbc\x91"}},
    };
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // Declared inside the loop, so the earlier locale returns after each pass and also when
        // the ASSERT below leaves the test early. The locale belongs to the whole process and
        // would otherwise leak into later tests.
        const LocaleScope scope(locale);
        ASSERT_TRUE(scope.ok()) << locale << " is missing: scripts/setup.sh --test generates it";
        for (const Case& c : cases) {
            GridModel model;
            model.setContent({QStringLiteral("n")}, columnOf(c.values));
            EXPECT_EQ(model.isNumericColumn(0), c.numeric) << locale << ": " << c.name;
            for (int r = 0; r < int(c.values.size()); ++r) {
                const GridCellLook look = model.look(r, 0);
                // Indexing is unchecked, so a case needs as many shown texts as values.
                EXPECT_EQ(look.text, QString::fromUtf8(c.shown[std::size_t(r)]))
                    << locale << ": " << c.name << " row " << r;
                // Alignment is decided per cell: a NULL in a numeric column is not right-aligned.
                EXPECT_EQ(look.alignRight, c.numeric && c.values[std::size_t(r)].has_value())
                    << locale << ": " << c.name << " row " << r;
            }
            // Editing starts from the whole raw text.
            for (int r = 0; r < int(c.values.size()); ++r)
                EXPECT_EQ(model.editText(r, 0), c.values[std::size_t(r)].value_or(QString())) << c.name;
        }
    }
}

TEST(GridDisplay, OnlyTheFirstFiveHundredRowsDecideNumeric) {
    // Rows 0 to 499 are numbers, so the word at row 500 is the first one outside the sample. The
    // column stays numeric and the word still shows unaltered.
    std::vector<std::optional<QString>> values(500, v("1"));
    values.push_back(v("word"));
    GridModel model;
    model.setContent({QStringLiteral("n")}, columnOf(values));
    EXPECT_TRUE(model.isNumericColumn(0));
    EXPECT_EQ(model.look(500, 0).text, QStringLiteral("word"));
}

TEST(GridDisplay, LongValuesAreCutAtThreeHundred) {
    const QString longest(300, QLatin1Char('x'));
    // The three rows are 301, 300 and 302 characters long, one on the limit and two past it. The
    // cut adds no ellipsis: what shows is exactly the first 300 characters.
    GridModel model;
    model.setContent({QStringLiteral("t")},
                     columnOf({longest + QLatin1Char('y'), longest, longest + QStringLiteral("12")}));
    EXPECT_EQ(model.look(0, 0).text, longest);
    EXPECT_EQ(model.look(1, 0).text, longest);
    EXPECT_EQ(model.editText(0, 0).size(), 301);
    // A staged text is cut the same way.
    GridEditState edit;
    // Staged edits are keyed by row number and column name, not by column index.
    edit.pendingEdits.insert(GridCellKey{2, QStringLiteral("t")}, QString(400, QLatin1Char('z')));
    model.setEditState(edit);
    EXPECT_EQ(model.look(2, 0).text.size(), 300);
    // Only the display is cut. An editor opened on the shortened text would lose the last 100
    // characters when the edit is stored.
    EXPECT_EQ(model.editText(2, 0).size(), 400);
}

TEST(GridDisplay, NullsStagedValuesAndRowStates) {
    using Ink = GridCellLook::Ink;
    // Rows 0-2 are result rows, 3-4 new rows; row 2 is discarded.
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("ref"), QStringLiteral("note")};
    GridRows rows = {
        {v("1"), v("10"), null}, {v("2"), v("20"), v("kept")}, {v("3"), null, v("gone")},
        {null, null, null},      {null, v("40"), null},
    };
    GridModel model;
    model.setKeyColumns({QStringLiteral("id")}, {{QStringLiteral("ref"), QStringLiteral("other.id")}});
    model.setContent(columns, rows);
    // A text other than "NULL" lets the cases tell a value that is merely missing from a staged or
    // typed NULL, which still shows "NULL".
    model.setAbsentText(QStringLiteral("(absent)"));
    model.setTypedNullCells({GridCellKey{1, QStringLiteral("note")}, GridCellKey{1, QStringLiteral("ref")}});
    GridEditState edit;
    edit.editable = true;
    edit.insertRowStart = 3;
    edit.discardedRows = {2};
    edit.pendingEdits.insert(GridCellKey{1, QStringLiteral("ref")}, QStringLiteral("21"));  // wins over typed NULL
    // An entry holding nullopt stages a NULL, which differs from having no entry. The result value
    // here is already NULL, so without this entry the cell would show "(absent)".
    edit.pendingEdits.insert(GridCellKey{0, QStringLiteral("note")}, std::nullopt);
    edit.pendingEdits.insert(GridCellKey{3, QStringLiteral("note")}, std::nullopt);  // staged NULL in a new row
    model.setEditState(edit);

    struct Case {
        int row;
        int column;
        const char* text;
        bool placeholder;
        bool discarded;
        Ink ink;
    };
    // The inks rank: a new row's ink wins over the staged one, as (3,2) shows, and a staged value
    // wins over a typed NULL. Being discarded is a separate flag, so (2,0) keeps its primary key
    // ink.
    const std::vector<Case> cases = {
        {0, 0, "1", false, false, Ink::primaryKey},  {0, 2, "NULL", true, false, Ink::staged},  // staged NULL
        {1, 1, "21", false, false, Ink::staged},      // staged text over typed NULL
        {1, 2, "NULL", true, false, Ink::label},      // typed NULL over a value
        {2, 0, "3", false, true, Ink::primaryKey},    // discarded: every cell
        {2, 1, "(absent)", true, true, Ink::absent},  // discarded, missing value
        {3, 0, "", false, false, Ink::newRow},        // new row shows nothing
        {3, 2, "NULL", true, false, Ink::newRow},     // staged NULL even in a new row
        {4, 1, "40", false, false, Ink::newRow},     {0, 1, "10", false, false, Ink::label},
    };
    for (const Case& c : cases) {
        const GridCellLook look = model.look(c.row, c.column);
        const std::string at = "(" + std::to_string(c.row) + "," + std::to_string(c.column) + ")";
        EXPECT_EQ(look.text, QString::fromUtf8(c.text)) << at;
        EXPECT_EQ(look.placeholder, c.placeholder) << at;
        EXPECT_EQ(look.discarded, c.discarded) << at;
        EXPECT_EQ(look.ink, c.ink) << at;
        // The delegate reads the same look through the model's data role.
        const QVariant role = model.data(model.index(c.row, c.column), GridModel::LookRole);
        // Checked first because value() returns a default-built look when the conversion fails,
        // which would turn one cause into a string of misleading mismatches.
        ASSERT_TRUE(role.canConvert<GridCellLook>()) << at;
        const GridCellLook painted = role.value<GridCellLook>();
        EXPECT_EQ(painted.text, look.text) << at;
        EXPECT_EQ(painted.placeholder, look.placeholder) << at;
        EXPECT_EQ(painted.discarded, look.discarded) << at;
        EXPECT_EQ(painted.ink, look.ink) << at;
        EXPECT_EQ(painted.changed, look.changed) << at;
        EXPECT_EQ(painted.alignRight, look.alignRight) << at;
    }

    // The foreign-key link: only while it can be followed, never in new rows, never staged.
    EXPECT_FALSE(model.look(0, 1).foreignKeyLink);
    model.setLinksShown(true);
    EXPECT_TRUE(model.look(0, 1).foreignKeyLink);
    EXPECT_FALSE(model.look(1, 1).foreignKeyLink);  // staged
    EXPECT_FALSE(model.look(4, 1).foreignKeyLink);  // new row
    EXPECT_FALSE(model.look(0, 0).foreignKeyLink);  // not a foreign key
    EXPECT_FALSE(model.look(2, 1).foreignKeyLink);  // discarded, missing
}

TEST(GridDisplay, ShortRowsAndOutOfRangeReadAsMissing) {
    GridModel model;
    model.setContent({QStringLiteral("a"), QStringLiteral("b")}, {GridRow{v("1")}});
    // A null pointer means there is no stored cell: here the row is shorter than the header, below
    // the row is negative or equal to the row count.
    EXPECT_EQ(model.cellValue(0, 1), nullptr);
    EXPECT_EQ(model.cellValue(-1, 0), nullptr);
    EXPECT_EQ(model.cellValue(1, 0), nullptr);
    // No absent text was set on this model, so the default "NULL" shows.
    EXPECT_EQ(model.look(0, 1).text, QStringLiteral("NULL"));
    EXPECT_TRUE(model.look(0, 1).placeholder);
}

TEST(GridDisplay, FixedSizes) {
    struct Case {
        long long rows;
        int width;
    };
    // One and two digits share the minimum of 30. Each further digit adds 8, giving 38 for three
    // digits and 54 for five.
    for (const Case& c : std::vector<Case>{{0, 30}, {1, 30}, {9, 30}, {10, 30}, {99, 30}, {100, 38}, {12345, 54}})
        EXPECT_EQ(GridMetrics::gutterWidth(c.rows), c.width) << c.rows;
    EXPECT_EQ(GridMetrics::sizingCap(8), 400);
    EXPECT_EQ(GridMetrics::sizingCharLimit(400), 66);
    // 24 is added to the first argument and the result is held between 44 and the cap: 5 would
    // give 29 and is raised to 44, 100 gives 124, and 1000 stops at 400.
    EXPECT_EQ(GridMetrics::sizedWidth(5, 400), 44);
    EXPECT_EQ(GridMetrics::sizedWidth(100, 400), 124);
    EXPECT_EQ(GridMetrics::sizedWidth(1000, 400), 400);
    EXPECT_EQ(GridMetrics::headerWidth(30, 2, true), 30 + 32 + 14 + 24);
}

}  // namespace grid_display_test
