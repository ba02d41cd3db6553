// The database type chooser driven offscreen as a person meets it: typing into its search field,
// arrow keys, Return, clicks on rows and buttons, Escape; and what it reports to analytics.

#include "connect/forms/DatabaseTypeEntries.h"
#include "connect/ui/DatabaseTypeChooser.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <optional>

namespace database_type_chooser_test {

namespace {

using K = ConnectionKind;

// Keeps what was sent in sending order, so a test can check that an action reports exactly once as
// well as what it reports.
class ChooserAnalytics : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        events.append({name, parameters});
    }
    QList<QPair<QString, AnalyticsParameters>> events;
};

// The fixture owns one chooser at a time. The helpers below dereference it without a check, so a
// test must call open() before it types, clicks or reads rows.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Search lower-cases text by locale, so the default locale is pinned for the whole test.
        // TearDown sets the C locale, not whichever one was in force before.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        analytics = std::make_shared<ChooserAnalytics>();
        AnalyticsSeam::install(analytics);
    }
    void TearDown() override {
        // The chooser is destroyed while the recorder is still installed, so its whole life is
        // spent with the same analytics object.
        chooser.reset();
        AnalyticsSeam::install(nullptr);
        QLocale::setDefault(QLocale::c());
    }

    // Every call builds a new chooser and a new signal spy, so loops over cases start with an
    // empty search and a count of zero. Recorded analytics events are not cleared here; tests that
    // loop and count them do that themselves.
    DatabaseTypeChooser& open() {
        chooser = std::make_unique<DatabaseTypeChooser>();
        chosen = std::make_unique<QSignalSpy>(chooser.get(), &DatabaseTypeChooser::kindChosen);
        chooser->show();
        // A fatal ASSERT needs a function returning void, so this check can only record the
        // failure and carry on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(chooser.get()));
        return *chooser;
    }
    // The key events are sent straight to the search field, whichever widget has the focus. Text
    // goes in at the caret, so a second call adds to what the first one typed.
    void type(const QString& text) { QTest::keyClicks(chooser->searchField(), text); }
    void key(Qt::Key k) { QTest::keyClick(chooser->searchField(), k); }

    // The names of the rows on screen; none while the no-match line stands in the list's place.
    QStringList shownNames() const {
        // A page of a QStackedWidget has the stack as its parent, which is how the stack is
        // reached from the list. When another page is current the result is empty, even if the
        // model still holds rows.
        auto* stack = qobject_cast<QStackedWidget*>(chooser->list()->parentWidget());
        if (!stack || stack->currentWidget() != chooser->list()) return {};
        QStringList names;
        const QAbstractItemModel* m = chooser->list()->model();
        for (int r = 0; r < m->rowCount(); ++r) names << m->index(r, 0).data().toString();
        return names;
    }
    // The name of the row the list shows selected, checked against the chooser's own selection.
    QString selectedName() const {
        // The expectation inside makes each call a consistency check too: the highlighted row and
        // the chooser's own selection must name the same kind, or both be empty.
        const QModelIndexList rows = chooser->list()->selectionModel()->selectedRows();
        const QString name = rows.isEmpty() ? QString() : rows.first().data().toString();
        EXPECT_EQ(name, chooser->selection() ? displayName(*chooser->selection()) : QString());
        return name;
    }
    // The rectangle is in the viewport's coordinates, which is why clicks are sent to the viewport
    // and not to the list. An unknown name records a failure and yields a null rectangle.
    QRect rowRect(const QString& name) const {
        const QAbstractItemModel* m = chooser->list()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == name) return chooser->list()->visualRect(m->index(r, 0));
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }
    void clickRow(const QString& name) {
        QTest::mouseClick(chooser->list()->viewport(), Qt::LeftButton, {}, rowRect(name).center());
    }

    // Shared with the seam while installed; the fixture keeps its own pointer to read the events
    // back.
    std::shared_ptr<ChooserAnalytics> analytics;
    std::unique_ptr<DatabaseTypeChooser> chooser;
    std::unique_ptr<QSignalSpy> chosen;
};

// Builds expected rows from kinds through displayName, so the tables below do not repeat the
// labels. Order counts, because the lists are compared element by element.
QStringList names(std::initializer_list<K> kinds) {
    QStringList out;
    for (K k : kinds) out << displayName(k);
    return out;
}

}  // namespace

TEST_F(ChooserTest, TypedSearchesNarrowTheRowsAndSelectTheFirst) {
    // The first look: every row in the table's order, nothing selected, Return does nothing.
    open();
    // Focus arrives through the event loop after the window is shown, so the test waits up to five
    // seconds for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chooser->searchField()->hasFocus(); }, 5000));
    EXPECT_EQ(chooser->searchField()->placeholderText(), QStringLiteral("Search"));
    EXPECT_EQ(shownNames(), names({K::postgres, K::mysql, K::sqlServer, K::oracle, K::sqlite, K::duckdb, K::clickhouse,
                                   K::athena, K::dynamodb}));
    EXPECT_EQ(selectedName(), QString());
    EXPECT_FALSE(chooser->continueButton()->isEnabled());
    key(Qt::Key_Return);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chosen->count(), 0);
    EXPECT_TRUE(analytics->events.isEmpty());

    struct Case {
        QString typed;
        QStringList shown;
    };
    // The text is looked up as one phrase, not word by word: "server database" finds the two kinds
    // with that caption, while "database server" finds none. Hidden search words count as well, so
    // "sql" finds DynamoDB through its word "nosql". Case makes no difference, as the "sql" and
    // "SQL" rows show.
    const QList<Case> cases{
        {QStringLiteral("sql"), names({K::postgres, K::mysql, K::sqlServer, K::sqlite, K::dynamodb})},
        {QStringLiteral("aws"), names({K::athena, K::dynamodb})},
        {QStringLiteral("mariadb"), names({K::mysql})},
        {QStringLiteral("file"), names({K::sqlite, K::duckdb})},
        {QStringLiteral("s3"), names({K::athena})},
        {QStringLiteral("server database"), names({K::postgres, K::oracle})},
        {QStringLiteral("SQL"), names({K::postgres, K::mysql, K::sqlServer, K::sqlite, K::dynamodb})},
        {QStringLiteral("database server"), {}},
        {QStringLiteral("zzz"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open();
        type(c.typed);
        EXPECT_EQ(chooser->query(), c.typed);
        EXPECT_EQ(shownNames(), c.shown);
        // value(0) gives an empty string for an empty list, so this line also checks that a search
        // without matches leaves nothing selected.
        EXPECT_EQ(selectedName(), c.shown.value(0));
        EXPECT_EQ(chooser->continueButton()->isEnabled(), !c.shown.isEmpty());
        EXPECT_EQ(chooser->noMatchLabel()->isVisible(), c.shown.isEmpty());
        if (c.shown.isEmpty()) {
            EXPECT_EQ(chooser->noMatchLabel()->text(),
                      QStringLiteral("No database matches \u201C") + c.typed + QStringLiteral("\u201D."));
        }
    }
}

// A selection survives typing as long as its row is still shown. Once the row is filtered out, the
// first remaining row takes over, and the old selection does not come back later.
TEST_F(ChooserTest, TypingKeepsAShownSelectionElseTakesTheFirstRow) {
    open();
    clickRow(displayName(K::mysql));
    EXPECT_EQ(selectedName(), displayName(K::mysql));
    EXPECT_TRUE(chooser->continueButton()->isEnabled());
    type(QStringLiteral("my"));
    EXPECT_EQ(shownNames(), names({K::mysql}));
    EXPECT_EQ(selectedName(), displayName(K::mysql));
    // Replaced by typing over it: MySQL leaves the rows on the way, the first row shown takes over.
    QTest::keyClick(chooser->searchField(), Qt::Key_A, Qt::ControlModifier);
    // PostgreSQL is shown because the search runs across name and caption: the end of its name
    // followed by its caption "Server database" reads "sql server". It comes before SQL Server in
    // the table, so it is the one selected.
    type(QStringLiteral("sql server"));
    EXPECT_EQ(shownNames(), names({K::postgres, K::sqlServer}));
    EXPECT_EQ(selectedName(), displayName(K::postgres));
    // Nothing shown: nothing selected; rows back: the first is selected again.
    type(QStringLiteral("zzz"));
    // The field now holds "sql serverzzz", since typing adds to the earlier text.
    EXPECT_EQ(selectedName(), QString());
    EXPECT_FALSE(chooser->continueButton()->isEnabled());
    // Three backspaces remove just the "zzz" and bring back the search "sql server" with its two
    // rows.
    for (int i = 0; i < 3; ++i) key(Qt::Key_Backspace);
    EXPECT_EQ(selectedName(), displayName(K::postgres));
}

// The keys go to the search field but move the selection in the list, stopping at the first and
// last shown row.
TEST_F(ChooserTest, ArrowKeysMoveWithinTheShownRowsWithoutWrapping) {
    struct Case {
        QString typed;
        QList<Qt::Key> keys;
        std::optional<K> selected;
    };
    // With no text nothing is selected and counting starts at row 0, so Down lands on row 1,
    // MySQL, and Up stays on row 0. Down, Down, Up goes 1, 2, 1. Typing "aws" has already selected
    // Athena, so one Down reaches DynamoDB and a second one stays there. With no rows, the
    // selection remains empty.
    const QList<Case> cases{
        // Counted from the first row when nothing is selected.
        {QString(), {Qt::Key_Down}, K::mysql},
        {QString(), {Qt::Key_Up}, K::postgres},
        {QString(), {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, K::mysql},
        {QStringLiteral("aws"), {Qt::Key_Down}, K::dynamodb},
        {QStringLiteral("aws"), {Qt::Key_Down, Qt::Key_Down}, K::dynamodb},
        {QStringLiteral("aws"), {Qt::Key_Up}, K::athena},
        {QStringLiteral("zzz"), {Qt::Key_Down, Qt::Key_Up}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " / " + std::to_string(c.keys.size()) + " keys");
        open();
        // An empty string sends no key events at all, so those cases begin with the untouched list
        // and no selection.
        type(c.typed);
        for (Qt::Key k : c.keys) key(k);
        EXPECT_EQ(chooser->selection(), c.selected);
        EXPECT_EQ(selectedName(), c.selected ? displayName(*c.selected) : QString());
        // The keys stay in the chooser: the text and the caret are untouched.
        EXPECT_EQ(chooser->query(), c.typed);
        EXPECT_EQ(chooser->searchField()->cursorPosition(), c.typed.size());
    }
}

// Three ways of choosing must end alike: one signal, a closed and accepted dialog, and one event
// that differs only in its parameters.
TEST_F(ChooserTest, ChoosingReportsTheKindHowAndWhetherTheListWasSearched) {
    enum class How { returnKey, continueButton, doubleClick };
    struct Case {
        QString typed;
        How how;
        // Set only for the double-click cases; the other two ways take the row that typing
        // selected.
        std::optional<K> row;  // double-clicked
        K kind;
        QString method;
        QString searched;
    };
    // "Searched" tells whether the field held any text, not whether the rows were narrowed. Three
    // spaces are trimmed to an empty search that shows every row and selects the first,
    // PostgreSQL, yet they are reported as "true". Only the untouched field gives "false".
    const QList<Case> cases{
        {QStringLiteral("  aws  "), How::returnKey, std::nullopt, K::athena, QStringLiteral("return"),
         QStringLiteral("true")},
        {QStringLiteral("   "), How::continueButton, std::nullopt, K::postgres, QStringLiteral("continue"),
         QStringLiteral("true")},
        {QStringLiteral("mssql"), How::returnKey, std::nullopt, K::sqlServer, QStringLiteral("return"),
         QStringLiteral("true")},
        {QString(), How::doubleClick, K::oracle, K::oracle, QStringLiteral("double-click"), QStringLiteral("false")},
        {QStringLiteral("file"), How::doubleClick, K::duckdb, K::duckdb, QStringLiteral("double-click"),
         QStringLiteral("true")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " / " + c.method.toStdString());
        analytics->events.clear();
        open();
        type(c.typed);
        switch (c.how) {
        case How::returnKey:
            key(Qt::Key_Return);
            break;
        case How::continueButton:
            QTest::mouseClick(chooser->continueButton(), Qt::LeftButton);
            break;
        case How::doubleClick: {
            const QPoint at = rowRect(displayName(*c.row)).center();
            // The single click comes first, as in a real double click. The count of one further
            // down shows that the two together do not choose twice.
            QTest::mouseClick(chooser->list()->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(chooser->list()->viewport(), Qt::LeftButton, {}, at);
            break;
        }
        }
        ASSERT_EQ(chosen->count(), 1);
        EXPECT_EQ(chosen->at(0).at(0).value<ConnectionKind>(), c.kind);
        EXPECT_FALSE(chooser->isVisible());
        EXPECT_EQ(chooser->result(), QDialog::Accepted);
        ASSERT_EQ(analytics->events.size(), 1);
        EXPECT_EQ(analytics->events[0].first, QStringLiteral("DatabaseTypeChosen"));
        // The type is reported in its stored form, not as the label on screen, and all three
        // values are strings, including "true" and "false".
        const AnalyticsParameters expected{{QStringLiteral("ConnectionType"), storedForm(c.kind)},
                                           {QStringLiteral("Method"), c.method},
                                           {QStringLiteral("Searched"), c.searched}};
        EXPECT_EQ(analytics->events[0].second, expected);
    }
}

// Calls choose() and primaryAction() directly, to reach states that keys and clicks cannot
// produce, such as choosing a row that is filtered out.
TEST_F(ChooserTest, OnlyAShownKindCanBeChosenAndOnlyOnce) {
    open();
    // Leaves Athena and DynamoDB as the only shown rows, in that order.
    type(QStringLiteral("aws"));
    // Not shown now, not a database, nothing, an empty set of rows: nothing happens.
    chooser->choose(K::oracle, QStringLiteral("return"));
    chooser->choose(K::ssh, QStringLiteral("return"));
    chooser->choose(std::nullopt, QStringLiteral("return"));
    chooser->primaryAction({});
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chosen->count(), 0);
    EXPECT_TRUE(analytics->events.isEmpty());
    // A set of rows: its first kind; a second choice while closing adds nothing.
    chooser->primaryAction({K::dynamodb, K::athena});
    // The set began with DynamoDB although Athena stands higher in the list, so the order of the
    // argument decides. This later call names a kind that was shown, yet adds neither a signal nor
    // an event.
    chooser->choose(K::athena, QStringLiteral("return"));
    ASSERT_EQ(chosen->count(), 1);
    EXPECT_EQ(chosen->at(0).at(0).value<ConnectionKind>(), K::dynamodb);
    EXPECT_EQ(analytics->events.size(), 1);
}

// Both ways out reject the dialog and send a single cancel event. Escape closes at once even with
// text in the field; it does not clear the search first. A lone space counts as searched here too.
TEST_F(ChooserTest, CancelAndEscapeHandNothingOn) {
    struct Case {
        QString typed;
        bool escape;
        QString searched;
    };
    for (const Case& c :
         {Case{QString(), false, QStringLiteral("false")}, Case{QStringLiteral("zzz"), true, QStringLiteral("true")},
          Case{QStringLiteral(" "), true, QStringLiteral("true")}}) {
        SCOPED_TRACE(c.typed.toStdString());
        analytics->events.clear();
        open();
        type(c.typed);
        if (c.escape)
            key(Qt::Key_Escape);
        else
            QTest::mouseClick(chooser->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(chooser->isVisible());
        EXPECT_EQ(chooser->result(), QDialog::Rejected);
        EXPECT_EQ(chosen->count(), 0);
        ASSERT_EQ(analytics->events.size(), 1);
        EXPECT_EQ(analytics->events[0].first, QStringLiteral("DatabaseChooserCancelled"));
        EXPECT_EQ(analytics->events[0].second, (AnalyticsParameters{{QStringLiteral("Searched"), c.searched}}));
    }
}

TEST_F(ChooserTest, TheSheetIs460WideAndFitsTheScreensHeight) {
    struct Case {
        std::optional<int> available;
        int height;
    };
    open();
    // The height is the available height less 120, held between 360 and 548: 668 gives 548, 600
    // gives 480, and 400 would give 280 but is raised to 360. Without a known screen height the
    // full 548 is used.
    for (const Case& c :
         {Case{1000, 548}, Case{668, 548}, Case{600, 480}, Case{480, 360}, Case{400, 360}, Case{std::nullopt, 548}}) {
        SCOPED_TRACE(c.available.value_or(-1));
        EXPECT_EQ(DatabaseTypeChooser::sheetHeight(c.available), c.height);
        // One chooser is resized through all the cases, so it must be able to grow again after
        // shrinking, as in the last step from 360 to 548.
        chooser->fitToScreen(c.available);
        EXPECT_EQ(chooser->size(), QSize(460, c.height));
    }
}

// Pins the table that the chooser's rows and searches come from. The order matters, because it is
// the order on screen and decides which row is first.
TEST(DatabaseTypeEntries, NineKindsWithTheirCaptionsAndSearchWords) {
    const QList<DatabaseTypeEntry>& entries = databaseTypeEntries();
    ASSERT_EQ(entries.size(), 9);
    // Compares addresses: repeated calls must return the same list object, not an equal copy.
    EXPECT_EQ(&entries, &databaseTypeEntries());
    EXPECT_EQ(entries[0], (DatabaseTypeEntry{K::postgres, QStringLiteral("Server database"),
                                             QStringLiteral("postgres pg redshift timescale")}));
    EXPECT_EQ(entries[3], (DatabaseTypeEntry{K::oracle, QStringLiteral("Server database"), QString()}));
    EXPECT_EQ(entries[8], (DatabaseTypeEntry{K::dynamodb, QStringLiteral("Amazon key-value database"),
                                             QStringLiteral("aws nosql")}));
    // Equal only when caption and words agree too.
    EXPECT_NE(entries[0], (DatabaseTypeEntry{K::postgres, QStringLiteral("Server database"), QString()}));
    // Spaces and tabs are trimmed; a line break is not, so it matches nothing.
    EXPECT_EQ(filteredDatabaseTypeEntries(QStringLiteral(" \t pg \t ")), QList<DatabaseTypeEntry>{entries[0]});
    // The line break stays part of the phrase, so even "pg", which matched above, is no longer
    // found.
    EXPECT_TRUE(filteredDatabaseTypeEntries(QStringLiteral("\npg")).isEmpty());
    // Lower-casing follows the locale: a Turkish dotted capital İ lowers to i there.
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    // Other locales lower this letter to an i followed by a combining dot, which would not match
    // "sqlite".
    EXPECT_EQ(filteredDatabaseTypeEntries(QStringLiteral("SQL\u0130TE"), turkish).size(), 1);
}

}  // namespace database_type_chooser_test
