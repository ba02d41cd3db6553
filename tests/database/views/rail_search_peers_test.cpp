// The rail's search as a person meets it, offscreen, over a scratch database on the postgres
// peer: the field, its options and
// summary; name matches with their marked characters and counts; row-data hits with their groups,
// cap, Stop and way back; and what a click on a hit opens.
#include "RailFixture.h"

#include "database/ui/grid/GraphemeHighlight.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

namespace rail_search_peers_test {

using namespace orveltest;
using Kind = DatabaseSearchResults::RowKind;
using Results = DatabaseSearchResults;

QAction* menuAction(const RailTab& tab, const QString& text) {
    for (QAction* a : tab.field()->optionsMenu()->actions())
        if (QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text) return a;
    ADD_FAILURE() << "no menu item " << text.toStdString();
    return nullptr;
}

QStringList itemTexts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

QList<QList<int>> highlights(QListWidgetItem* item) {
    QList<QList<int>> out;
    for (const QVariant& v : item->data(Results::highlightsRole).toList()) out << v.value<QList<int>>();
    return out;
}

// The left and right edges of each run of pixel columns painted in the highlight colour, as the
// row is drawn on screen.
QList<std::pair<int, int>> markedRuns(QListWidget* list, QListWidgetItem* item) {
    list->scrollToItem(item);
    const QImage image = list->viewport()->grab(list->visualItemRect(item)).toImage();
    const QRgb mark = UiStyle::yellow().rgb();
    QList<std::pair<int, int>> runs;
    for (int x = 0; x < image.width(); ++x) {
        bool marked = false;
        for (int y = 0; y < image.height() && !marked; ++y) marked = image.pixel(x, y) == mark;
        if (!marked) continue;
        if (!runs.isEmpty() && runs.last().second == x - 1)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    return runs;
}

void choose(const RailTab& tab, DBSearchMatch match) {
    static const QStringList names{"Fuzzy match", "Containing", "Beginning with", "Ending with", "Regular expression"};
    menuAction(tab, names.at(int(match)))->trigger();
}

TEST(RailSearchField, SummaryOptionsAndTheRowDataCommand) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    RailTab tab(data.db.db, data.db.name, std::nullopt, /*loadMetadata=*/false);
    DatabaseSearchField* field = tab.field();
    QAction* rowData = field->rowSearchAction();
    // Empty: no clear button, no summary, no row-data search.
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_FALSE(field->summaryLabel()->isVisible());
    EXPECT_FALSE(rowData->isEnabled());
    EXPECT_EQ(field->textField()->placeholderText(), QStringLiteral("Find tables, columns…"));
    EXPECT_EQ(field->optionsButton()->toolTip(), QStringLiteral("Search options"));

    tab.type(QStringLiteral("t0"));
    EXPECT_TRUE(field->clearButton()->isVisible());
    EXPECT_EQ(field->summaryLabel()->text(),
              QStringLiteral("Find tables & views, columns · fuzzy match · ignoring case"));
    // No schema index yet: still disabled, the results say it is indexing and the footer is empty.
    EXPECT_FALSE(rowData->isEnabled());
    EXPECT_EQ(tab.results()->area()->currentWidget(), tab.results()->indexingPanel());
    EXPECT_FALSE(tab.results()->summaryLabel()->isVisible());
    EXPECT_FALSE(tab.results()->rowSearchButton()->isVisible());

    // The index loads: the command enables and the names are matched, with no typing.
    auto* metadata = new SchemaMetadata(&tab.model);
    tab.model.connectionState().setMetadata(metadata);
    metadata->load(data.db.db, SQLEngine(SQLEngine::postgres).spec());
    ASSERT_TRUE(waitUntil([&] { return rowData->isEnabled(); }));
    EXPECT_FALSE(tab.model.search().nameHits().isEmpty());
    EXPECT_EQ(tab.results()->area()->currentWidget(), tab.results()->nameList());

    // Both targets off: nothing is looked for.
    menuAction(tab, QStringLiteral("Tables & Views"))->trigger();
    menuAction(tab, QStringLiteral("Columns"))->trigger();
    EXPECT_EQ(field->summaryLabel()->text(),
              QStringLiteral("Find nothing (enable a type in the options) · fuzzy match · ignoring case"));
    EXPECT_EQ(tab.results()->messageText()->text(), QStringLiteral("No matching names."));
    menuAction(tab, QStringLiteral("Tables & Views"))->trigger();
    menuAction(tab, QStringLiteral("Columns"))->trigger();

    // With row data shown, the match already chosen changes nothing; another one goes back to names.
    tab.searchRows(QStringLiteral("carol"));
    EXPECT_EQ(field->summaryLabel()->text(), QStringLiteral("Find row data · containing · ignoring case"));
    choose(tab, DBSearchMatch::fuzzy);
    EXPECT_TRUE(tab.model.search().rowHits());
    choose(tab, DBSearchMatch::beginsWith);
    EXPECT_FALSE(tab.model.search().rowHits());
    EXPECT_EQ(field->summaryLabel()->text(),
              QStringLiteral("Find tables & views, columns · beginning with · ignoring case"));
    menuAction(tab, QStringLiteral("Matching Case"))->trigger();
    EXPECT_FALSE(tab.model.search().searchOptions().ignoreCase);
    EXPECT_TRUE(field->summaryLabel()->text().endsWith(QStringLiteral(" · matching case")));

    // Clear: the tree is back.
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    EXPECT_EQ(tab.model.search().searchText(), QString());
    EXPECT_TRUE(tab.view()->isVisible());
    EXPECT_FALSE(field->summaryLabel()->isVisible());
}

TEST(RailSearchResults, NameMatchesAreMarkedCountedAndChecked) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    RailTab tab(data.db.db, data.db.name);
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded(); }));
    Results* results = tab.results();

    tab.type(QStringLiteral("usr"));
    QListWidgetItem* users = tab.nameItem(Kind::matchedTable, QStringLiteral("users"));
    ASSERT_TRUE(users);
    EXPECT_EQ(users->data(Results::positionsRole).value<QList<int>>(), (QList<int>{0, 1, 3}));
    EXPECT_EQ(highlights(users), (QList<QList<int>>{{0, 2}, {3, 1}}));
    // Drawn as marked: "us" and "r", apart by the unmarked "e", the wider run first.
    const QList<std::pair<int, int>> usersRuns = markedRuns(results->nameList(), users);
    ASSERT_EQ(usersRuns.size(), 2);
    EXPECT_GT(usersRuns[0].second - usersRuns[0].first, usersRuns[1].second - usersRuns[1].first);

    // The accented letter is one character: offsets 2 and 3 mark "f" and both code points of "é".
    choose(tab, DBSearchMatch::containing);
    tab.type(QStringLiteral("fe") + QChar(0x0301));
    QListWidgetItem* cafe = tab.nameItem(Kind::matchedTable, cafeName());
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->data(Results::positionsRole).value<QList<int>>(), (QList<int>{2, 3}));
    EXPECT_EQ(highlights(cafe), (QList<QList<int>>{{2, 3}}));
    EXPECT_EQ(GraphemeHighlight::ranges(cafeName(), {3}), (QList<GraphemeHighlight::Range>{{3, 2}}));
    EXPECT_EQ(GraphemeHighlight::ranges(cafeName(), {4, 9}), QList<GraphemeHighlight::Range>{});

    // A table listed for its columns only: a plain name, its column rows after it.
    tab.type(QStringLiteral("email"));
    QListWidgetItem* byColumn = tab.nameItem(Kind::columnsOnlyTable, QStringLiteral("users"));
    ASSERT_TRUE(byColumn);
    EXPECT_TRUE(highlights(byColumn).isEmpty());
    EXPECT_TRUE(markedRuns(results->nameList(), byColumn).isEmpty());
    QListWidgetItem* next = results->nameList()->item(results->nameList()->row(byColumn) + 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->data(Results::kindRole).toInt(), int(Kind::column));
    EXPECT_EQ(next->text(), QStringLiteral("email"));
    EXPECT_EQ(next->data(Results::detailRole).toString(), QStringLiteral("Column"));
    EXPECT_EQ(highlights(next), (QList<QList<int>>{{0, 5}}));
    EXPECT_EQ(markedRuns(results->nameList(), next).size(), 1);

    // Counts, singular and plural; the button names the text.
    struct Count {
        DBSearchMatch match;
        QString text, footer;
    };
    const QList<Count> counts{
        {DBSearchMatch::containing, "zebra_one", "1 name match · schema index"},
        {DBSearchMatch::containing, "zebra_", "2 name matches · schema index"},
        {DBSearchMatch::fuzzy, "c", "First 500 name matches · schema index"},
        {DBSearchMatch::containing, "R&D", "0 name matches · schema index"},
        {DBSearchMatch::containing, "no-such-name", "0 name matches · schema index"},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.text.toStdString());
        choose(tab, c.match);
        tab.type(c.text);
        EXPECT_EQ(results->summaryLabel()->text(), c.footer);
        // An ampersand shows as itself, not as a shortcut mark.
        EXPECT_EQ(results->rowSearchButton()->text(),
                  QStringLiteral("Search row data for “") + QString(c.text).replace("&", "&&") + "”…");
    }
    EXPECT_EQ(results->messageText()->text(), QStringLiteral("No matching names."));

    // A pattern that does not compile: the panel says so, the footer still counts.
    choose(tab, DBSearchMatch::regex);
    tab.type(QStringLiteral("["));
    EXPECT_EQ(results->area()->currentWidget(), results->messagePanel());
    EXPECT_EQ(results->messageText()->text(), QStringLiteral("Not a valid regular expression."));
    EXPECT_EQ(results->summaryLabel()->text(), QStringLiteral("0 name matches · schema index"));
    EXPECT_TRUE(results->rowSearchButton()->isVisible());
}

TEST(RailSearchResults, RowDataIsGroupedCappedAndSummed) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    RailTab tab(data.db.db, data.db.name);
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded(); }));
    Results* results = tab.results();

    tab.searchRows(QStringLiteral("alice"));
    EXPECT_EQ(results->area()->currentWidget(), results->rowPage());
    EXPECT_EQ(results->summaryLabel()->text(), QStringLiteral("First 103 row hits in 21 tables (capped)."));
    QStringList headers, counts;
    QListWidget* list = results->rowList();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Results::kindRole).toInt() == int(Kind::groupHeader)) {
            headers << list->item(i)->text();
            counts << list->item(i)->data(Results::detailRole).toString();
        }
    QStringList expected{"public.t00"};
    for (int i = 1; i < 20; ++i) expected << QStringLiteral("public.t%1").arg(i, 2, 10, QLatin1Char('0'));
    expected << "sales.s00";
    EXPECT_EQ(headers, expected);  // in table order; none after the hundredth hit
    EXPECT_EQ(counts.first(), QStringLiteral("3"));
    EXPECT_EQ(counts.last(), QStringLiteral("5"));
    // t00's three hits, the long one cut at both ends, then t01 with its five and the more line.
    const QStringList texts = itemTexts(list);
    EXPECT_EQ(texts.mid(0, 4), (QStringList{"public.t00", "#1 · note", "#2 · note", "#3 · note"}));
    EXPECT_EQ(list->item(1)->data(Results::detailRole).toString(), QStringLiteral("alice"));
    const QString cut = list->item(3)->data(Results::detailRole).toString();
    EXPECT_TRUE(cut.startsWith(QChar(0x2026)) && cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_EQ(texts.mid(4, 7), (QStringList{"public.t01", "#1 · note", "#2 · note", "#3 · note", "#4 · note",
                                            "#5 · note", "More rows match; showing the first page."}));
    EXPECT_FALSE(list->item(4 + 7)->flags() & Qt::ItemIsSelectable);

    struct Case {
        QString text, summary;
    };
    for (const Case& c : QList<Case>{{"bob", "7 row hits in 3 tables."},
                                     {"carol", "1 row hit in 1 table."},
                                     {"nobody-here", "0 row hits in 0 tables."}}) {
        SCOPED_TRACE(c.text.toStdString());
        tab.searchRows(c.text);
        EXPECT_EQ(results->summaryLabel()->text(), c.summary);
        EXPECT_TRUE(results->backButton()->isVisible());
    }
    EXPECT_EQ(list->count(), 0);
}

TEST(RailSearchResults, StopKeepsTheHitsFoundAndBackShowsTheSameNames) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    RailTab tab(data.db.db, data.db.name);
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded(); }));
    Results* results = tab.results();
    tab.type(QStringLiteral("alice"));
    const QStringList names = itemTexts(results->nameList());
    QWidget* namesShown = results->area()->currentWidget();
    const QString namesFooter = results->summaryLabel()->text();

    // t05 is held, so the search waits there with t00..t04 found.
    const auto locker = openSessionOrFail(SQLEngine::postgres, peerConnectParams("postgres", data.db.name));
    ASSERT_TRUE(locker);
    execOrFail(locker, QStringLiteral("BEGIN"));
    execOrFail(locker, QStringLiteral("LOCK TABLE public.t05 IN ACCESS EXCLUSIVE MODE"));
    QTest::mouseClick(results->rowSearchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return tab.model.search().rowSearchProgress().value_or("").endsWith("public.t05"); }));
    EXPECT_TRUE(results->progressRow()->isVisible());
    EXPECT_FALSE(results->summaryLabel()->isVisible());
    const QFuture<void> task = *tab.model.search().rowSearchTask();
    // The search's statement on t05, waiting for the lock.
    const auto waiting = [&] {
        const auto r = await(data.db.db->query(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '") + data.db.name +
            QStringLiteral("' AND state = 'active' AND pid <> pg_backend_pid() AND query LIKE '%\"t05\" WHERE%'")));
        return r && r->rows && !r->rows->empty() ? r->rows->front().front().value_or("") : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return waiting() == QStringLiteral("1"); }));
    QTest::mouseClick(results->stopButton(), Qt::LeftButton);
    EXPECT_FALSE(results->progressRow()->isVisible());
    EXPECT_EQ(tab.model.search().rowSearchTask(), std::nullopt);
    ASSERT_TRUE(tab.model.search().rowHits());
    EXPECT_EQ(tab.model.search().rowHits()->size(), 5);
    EXPECT_EQ(results->summaryLabel()->text(), QStringLiteral("23 row hits in 5 tables."));
    // The server gives the statement up while the lock is still held; its answer adds nothing.
    // Unstopped, it would wait for the lock for as long as the test holds it.
    EXPECT_TRUE(waitUntil([&] { return waiting() == QStringLiteral("0"); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }, 60000));
    execOrFail(locker, QStringLiteral("ROLLBACK"));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.model.search().rowHits()->size(), 5);
    EXPECT_EQ(results->summaryLabel()->text(), QStringLiteral("23 row hits in 5 tables."));

    QTest::mouseClick(results->backButton(), Qt::LeftButton);
    EXPECT_FALSE(tab.model.search().rowHits());
    EXPECT_EQ(results->area()->currentWidget(), namesShown);
    EXPECT_EQ(itemTexts(results->nameList()), names);
    EXPECT_EQ(results->summaryLabel()->text(), namesFooter);
    locker->close();
}

// A table whose statement fails is not taken for one without hits: the summary says how many
// could not be searched.
TEST(RailSearchResults, TablesThatCannotBeSearchedAreCounted) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    RailTab tab(data.db.db, data.db.name);
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded(); }));
    // Gone since the schema index was read.
    execOrFail(data.db.db, QStringLiteral("DROP TABLE public.t04"));
    struct Case {
        const char* drop;
        QString text, summary;
    };
    for (const Case& c :
         QList<Case>{{nullptr, "carol", "1 row hit in 1 table. 1 table could not be searched."},
                     {"DROP TABLE sales.s09", "bob", "7 row hits in 3 tables. 2 tables could not be searched."},
                     {nullptr, "nobody-here", "0 row hits in 0 tables. 2 tables could not be searched."}}) {
        SCOPED_TRACE(c.text.toStdString());
        if (c.drop) execOrFail(data.db.db, QString::fromUtf8(c.drop));
        tab.searchRows(c.text);
        EXPECT_EQ(tab.model.search().rowSearchFailures(), c.summary.contains("2 tables") ? 2 : 1);
        EXPECT_EQ(tab.results()->summaryLabel()->text(), c.summary);
    }
    // Back to the names and a new search: nothing carried over.
    QTest::mouseClick(tab.results()->backButton(), Qt::LeftButton);
    EXPECT_EQ(tab.model.search().rowSearchFailures(), 0);
}

TEST(RailSearchHits, OpenTheirTableOnceAndRevealItInTheTree) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    int browses = 0, columnLoads = 0;
    DatabaseTabTesting::Operations ops;
    ops.browse = [&browses](DatabaseTabModel&, const QString&, bool) { ++browses; };
    ops.loadColumns = [&columnLoads](DatabaseTabModel&, const QString&) { ++columnLoads; };
    DatabaseTabTesting::setOperations(ops);
    struct Restore {
        ~Restore() { DatabaseTabTesting::setOperations({}); }
    } restore;

    RailTab tab(data.db.db, data.db.name);
    ASSERT_TRUE(waitUntil([&] { return tab.metadata->isLoaded() && tab.model.selectedNode(); }));
    DBNode* tables = tab.child(tab.root(), QStringLiteral("Tables"));
    DBNode* views = tab.child(tab.root(), QStringLiteral("Views"));
    tab.view()->expand(tab.indexOf(views));
    ASSERT_TRUE(waitUntil([&] { return views->children().has_value(); }));
    QCoreApplication::processEvents();
    const auto revealed = [&](const QString& title) {
        DBNode* node = nullptr;
        for (DBNode* section : {tables, views})
            if (!node) node = tab.child(section, title);
        return node && tab.model.selectedID() == node->id() && tab.view()->currentIndex() == tab.indexOf(node);
    };
    // Lets the rail's report of the new selection arrive.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };

    // A table hit: its content, loaded once; the tree shows it chosen.
    choose(tab, DBSearchMatch::containing);
    tab.type(QStringLiteral("t07"));
    EXPECT_FALSE(tab.view()->isVisible());
    settle();
    browses = 0;
    QListWidgetItem* table = tab.nameItem(Kind::matchedTable, QStringLiteral("t07"));
    ASSERT_TRUE(table);
    tab.click(tab.results()->nameList(), table);
    EXPECT_EQ(tab.model.mode(), DatabaseTab::DetailMode::content);
    EXPECT_EQ(tab.model.objectPathOf(tab.model.selectedNode()), QStringLiteral("public.t07"));
    ASSERT_TRUE(waitUntil([&] { return revealed(QStringLiteral("public.t07")); }));
    settle();
    EXPECT_EQ(browses, 1);
    EXPECT_FALSE(tab.model.search().revealingSearchHit());

    // A column hit: the structure with the column chosen, loaded once.
    // Each hit below is opened in the mode it shows, so the reveal itself loads it (a change of
    // mode is the detail pane's to load).
    tab.model.setMode(DatabaseTab::DetailMode::structure);
    tab.type(QStringLiteral("zebra_one"));
    QListWidgetItem* column = tab.nameItem(Kind::column, QStringLiteral("zebra_one"));
    ASSERT_TRUE(column);
    tab.click(tab.results()->nameList(), column);
    EXPECT_EQ(tab.model.mode(), DatabaseTab::DetailMode::structure);
    EXPECT_EQ(tab.model.structure().structureSelection(), QSet<QString>{QStringLiteral("zebra_one")});
    ASSERT_TRUE(waitUntil([&] { return revealed(QStringLiteral("public.users")); }));
    settle();
    EXPECT_EQ(columnLoads, 1);
    EXPECT_EQ(browses, 1);

    // A row hit: the table's content, no row chosen.
    tab.model.setMode(DatabaseTab::DetailMode::content);
    tab.searchRows(QStringLiteral("carol"));
    QListWidgetItem* hit = tab.results()->rowList()->item(1);
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->data(Results::kindRole).toInt(), int(Kind::rowHit));
    tab.click(tab.results()->rowList(), hit);
    EXPECT_EQ(tab.model.mode(), DatabaseTab::DetailMode::content);
    EXPECT_EQ(tab.model.objectPathOf(tab.model.selectedNode()), QStringLiteral("sales.s07"));
    ASSERT_TRUE(waitUntil([&] { return revealed(QStringLiteral("sales.s07")); }));
    settle();
    EXPECT_EQ(browses, 2);
    EXPECT_EQ(tab.model.inspectingRow(), std::nullopt);

    // Cleared: the tree again, opened as it was.
    tab.type(QString());
    EXPECT_TRUE(tab.view()->isVisible());
    for (DBNode* open : {tab.root(), tables, views}) EXPECT_TRUE(tab.view()->isExpanded(tab.indexOf(open)));
    // And a choice in the tree after all that is handled, not skipped.
    DBNode* t09 = tab.child(tables, QStringLiteral("public.t09"));
    tab.click(tab.indexOf(t09));
    ASSERT_TRUE(waitUntil([&] { return tab.model.selectedNode() == t09; }));
    EXPECT_EQ(browses, 3);
}

}  // namespace rail_search_peers_test
