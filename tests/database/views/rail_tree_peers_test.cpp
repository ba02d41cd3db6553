// The schema rail's tree as a person meets it, offscreen, over a scratch database on the postgres
// peer: what is open after connecting, "Loading…", "Empty" and the red error under opened nodes,
// one fetch per node however often it is opened, which rows open at all, and what choosing a row
// does to the tab.
#include "RailFixture.h"

#include "database/tree/QueryCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

namespace rail_tree_peers_test {

using namespace orveltest;
using Placeholder = DBNodeTreeModel::Placeholder;

QueryCatalog catalogWithViews(const QString& viewsStatement) {
    QueryCatalog catalog = QueryCatalog::load(QueryCatalog::resourceName(SQLEngine::postgres));
    catalog.queries.insert(QStringLiteral("Postgres_ListDatabaseViews"), viewsStatement);
    return catalog;
}

// The placeholder line under a node, or none when it lists rows.
Placeholder lineUnder(const RailTab& tab, DBNode* node) {
    const QModelIndex parent = tab.indexOf(node);
    if (tab.treeModel()->rowCount(parent) != 1) return Placeholder::none;
    return DBNodeTreeModel::placeholderAt(tab.treeModel()->index(0, 0, parent));
}

QStringList titlesUnder(const RailTab& tab, DBNode* node) {
    QStringList out;
    const QModelIndex parent = tab.indexOf(node);
    for (int r = 0; r < tab.treeModel()->rowCount(parent); ++r)
        out << tab.treeModel()->index(r, 0, parent).data().toString();
    return out;
}

TEST(RailTree, HasNoContentWithoutATree) {
    Connection connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), ConnectionKind::postgres, false,
                          QString(), nullptr, nullptr);
    DatabaseTabModel model(connection);
    DatabaseRailView rail(&model);
    rail.show();
    EXPECT_FALSE(rail.content()->isVisible());
}

TEST(RailTree, OpensLoadsOnceAndChoosesAsThePersonMeetsIt) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    // Views wait on an advisory lock and count their fetches, so "Loading…" can be seen and a
    // second fetch would show.
    const QString gatedViews =
        QStringLiteral("WITH gate AS MATERIALIZED (SELECT nextval('public.view_fetches') AS n, "
                       "pg_advisory_lock_shared(4242)::text AS l) "
                       "SELECT v.table_schema, v.table_name FROM information_schema.views v CROSS JOIN gate "
                       "WHERE v.table_schema IN ('public', 'sales') ORDER BY 1, 2");
    const auto locker = openSessionOrFail(SQLEngine::postgres, peerConnectParams("postgres", data.db.name));
    ASSERT_TRUE(locker);
    execOrFail(locker, QStringLiteral("SELECT pg_advisory_lock(4242)"));

    RailTab tab(data.db.db, data.db.name, catalogWithViews(gatedViews));
    DBNode* root = tab.root();
    DBNode* tables = tab.child(root, QStringLiteral("Tables"));
    ASSERT_TRUE(tables);
    // After connecting: the root and Tables are open in the view, the tables listed.
    ASSERT_TRUE(waitUntil([&] { return tables->children() && !tables->children()->isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return tab.view()->isExpanded(tab.indexOf(tables)); }));
    EXPECT_TRUE(tab.view()->isExpanded(tab.indexOf(root)));
    EXPECT_TRUE(titlesUnder(tab, tables).contains(QStringLiteral("public.t05")));
    EXPECT_TRUE(titlesUnder(tab, tables).contains(QStringLiteral("public.") + cafeName()));

    // Views: "Loading…" while held; closed and opened again it still loads, without a new fetch.
    DBNode* views = tab.child(root, QStringLiteral("Views"));
    ASSERT_TRUE(views);
    tab.view()->expand(tab.indexOf(views));
    EXPECT_TRUE(views->isExpanded());
    ASSERT_TRUE(waitUntil([&] { return lineUnder(tab, views) == Placeholder::loading; }));
    const QModelIndex loading = tab.treeModel()->index(0, 0, tab.indexOf(views));
    EXPECT_EQ(loading.data().toString(), QStringLiteral("Loading…"));
    EXPECT_FALSE(loading.flags() & Qt::ItemIsSelectable);
    tab.view()->collapse(tab.indexOf(views));
    EXPECT_FALSE(views->isExpanded());
    tab.view()->expand(tab.indexOf(views));
    QCoreApplication::processEvents();
    EXPECT_EQ(lineUnder(tab, views), Placeholder::loading);
    execOrFail(locker, QStringLiteral("SELECT pg_advisory_unlock(4242)"));
    ASSERT_TRUE(waitUntil([&] { return views->children().has_value(); }));
    EXPECT_EQ(titlesUnder(tab, views), (QStringList{"public.v_users", "sales.v_orders"}));
    const auto fetches = await(data.db.db->query(QStringLiteral("SELECT last_value FROM public.view_fetches")));
    ASSERT_TRUE(fetches && fetches->rows && !fetches->rows->empty());
    EXPECT_EQ((*fetches->rows)[0][0], QStringLiteral("1"));

    // No procedure on the server: "Empty". The function is a row that does not open.
    DBNode* procedures = tab.child(root, QStringLiteral("Stored Procedures"));
    DBNode* functions = tab.child(root, QStringLiteral("Functions"));
    ASSERT_TRUE(procedures && functions);
    tab.view()->expand(tab.indexOf(procedures));
    ASSERT_TRUE(waitUntil([&] { return lineUnder(tab, procedures) == Placeholder::empty; }));
    EXPECT_EQ(tab.treeModel()->index(0, 0, tab.indexOf(procedures)).data().toString(), QStringLiteral("Empty"));
    tab.view()->expand(tab.indexOf(functions));
    ASSERT_TRUE(waitUntil([&] { return functions->children() && !functions->children()->isEmpty(); }));

    // A table opens into its columns (type at the trailing edge) and folders; the leaves do not open.
    DBNode* users = tab.child(tables, QStringLiteral("public.users"));
    ASSERT_TRUE(users);
    EXPECT_TRUE(tab.treeModel()->hasChildren(tab.indexOf(users)));
    tab.view()->expand(tab.indexOf(users));
    ASSERT_TRUE(waitUntil([&] { return users->children() && !users->children()->isEmpty(); }));
    DBNode* email = tab.child(users, QStringLiteral("email"));
    DBNode* indexes = tab.child(users, QStringLiteral("Indexes"));
    ASSERT_TRUE(email && indexes);
    EXPECT_EQ(tab.indexOf(email).data(DBNodeTreeModel::detailRole).toString(), QStringLiteral("text"));
    EXPECT_FALSE(tab.indexOf(users).data(DBNodeTreeModel::detailRole).isValid());
    tab.view()->expand(tab.indexOf(indexes));
    ASSERT_TRUE(waitUntil([&] { return indexes->children() && !indexes->children()->isEmpty(); }));
    for (DBNode* leaf : {email, indexes->children()->first(), functions->children()->first()}) {
        SCOPED_TRACE(leaf->title().toStdString());
        const QModelIndex at = tab.indexOf(leaf);
        EXPECT_FALSE(tab.treeModel()->hasChildren(at));
        EXPECT_TRUE(at.flags() & Qt::ItemNeverHasChildren);
    }

    // Choosing a table opens it in the current mode; choosing a column only highlights it.
    DBNode* t05 = tab.child(tables, QStringLiteral("public.t05"));
    ASSERT_TRUE(t05);
    tab.click(tab.indexOf(t05));
    ASSERT_TRUE(waitUntil([&] { return tab.model.selectedNode() == t05; }));
    EXPECT_EQ(tab.model.mode(), DatabaseTab::DetailMode::content);
    EXPECT_TRUE(tab.model.browser().browseQuery().contains(QStringLiteral("t05")));
    tab.click(tab.indexOf(email));
    ASSERT_TRUE(waitUntil([&] { return tab.model.selectedID() == email->id(); }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.model.selectedNode(), t05);
    EXPECT_EQ(tab.view()->currentIndex(), tab.indexOf(email));
    locker->close();
}

TEST(RailTree, FailedSectionShowsItsErrorInRedCutAfterThreeLines) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    const QString longText = QString(QStringLiteral("this listing failed on purpose ")).repeated(12);
    RailTab tab(data.db.db, data.db.name, catalogWithViews("SELECT CAST('" + longText + "' AS int), 1"));
    // The first table is chosen once Tables has loaded; the click below must change nothing after that.
    ASSERT_TRUE(waitUntil([&] { return tab.model.selectedID().has_value(); }));
    DBNode* views = tab.child(tab.root(), QStringLiteral("Views"));
    ASSERT_TRUE(views);
    tab.view()->expand(tab.indexOf(views));
    ASSERT_TRUE(waitUntil([&] { return lineUnder(tab, views) == Placeholder::error; }));
    const QModelIndex line = tab.treeModel()->index(0, 0, tab.indexOf(views));
    ASSERT_TRUE(views->loadError());
    EXPECT_TRUE(views->loadError()->contains(QStringLiteral("invalid input syntax")));
    EXPECT_EQ(line.data().toString(), *views->loadError());
    EXPECT_FALSE(line.flags() & Qt::ItemIsSelectable);
    // Drawn on three lines, the last cut; the row is as tall as those three.
    const int width = tab.view()->visualRect(line).width() - 8;
    const QStringList lines = DBNodeRow::errorLines(*views->loadError(), width);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    const qreal step = QFontMetricsF(UiStyle::font(11)).lineSpacing();
    EXPECT_GE(tab.view()->visualRect(line).height(), int(3 * step));
    EXPECT_LT(tab.view()->visualRect(line).height(), int(4 * step));
    // A click on it chooses nothing.
    const std::optional<QUuid> before = tab.model.selectedID();
    tab.click(line);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.model.selectedID(), before);

    // A huge message from the server: only the start is laid out, however long the rest, and the
    // row still paints as three lines.
    QString huge;
    huge.reserve(5 * 1024 * 1024);
    while (huge.size() < 5 * 1024 * 1024) huge += QStringLiteral("huge server message, line after line\n");
    views->setLoadError(huge);
    int laidOut = 0;
    const QStringList hugeLines = DBNodeRow::errorLines(huge, width, &laidOut);
    EXPECT_LE(laidOut, DBNodeRow::maxErrorLines + 1);
    ASSERT_EQ(hugeLines.size(), 3);
    EXPECT_TRUE(hugeLines.last().endsWith(QChar(0x2026)));
    // On a row wide enough for the whole start on one line, that line still shows more follows.
    EXPECT_TRUE(DBNodeRow::errorLines(QString(huge).replace(u'\n', u' '), 100000).last().endsWith(QChar(0x2026)));
    tab.view()->viewport()->repaint();
    const QModelIndex hugeLine = tab.treeModel()->index(0, 0, tab.indexOf(views));
    EXPECT_EQ(hugeLine.data().toString().size(), huge.size());
    EXPECT_LT(tab.view()->visualRect(hugeLine).height(), int(4 * step));
}

// A node taken out of the tree and listed again is watched once: its signals are handled once.
TEST(RailTree, ANodeShownAgainIsWatchedOnce) {
    RailDatabase data;
    ASSERT_TRUE(data.db.db);
    RailTab tab(data.db.db, data.db.name);
    ASSERT_TRUE(waitUntil([&] { return tab.model.selectedID().has_value(); }));
    DBNode* section = tab.child(tab.root(), QStringLiteral("Stored Procedures"));
    ASSERT_TRUE(section);
    auto* made = new DBNode(QStringLiteral("made"), std::nullopt, DBNodeKind::of(DBNodeKind::table), DBNodeContext{},
                            std::nullopt, section);
    section->setChildren(QList<DBNode*>{made});
    const QModelIndex shown = tab.indexOf(made);
    ASSERT_TRUE(shown.isValid());
    EXPECT_EQ(tab.treeModel()->rowCount(shown), 0);
    section->setChildren(QList<DBNode*>{});
    EXPECT_FALSE(tab.indexOf(made).isValid());
    // A view still holding the old index asks for its rows; then the node changes while not shown.
    EXPECT_EQ(tab.treeModel()->rowCount(shown), 0);
    made->setLoadError(QStringLiteral("gone"));
    section->setChildren(QList<DBNode*>{made});
    ASSERT_TRUE(tab.indexOf(made).isValid());
    int reported = 0;
    QObject::connect(tab.treeModel(), &DBNodeTreeModel::nodeExpansionChanged, tab.treeModel(),
                     [&](const QModelIndex& index, bool) { reported += DBNodeTreeModel::nodeAt(index) == made; });
    made->setExpanded(true);
    EXPECT_EQ(reported, 1);
}

}  // namespace rail_tree_peers_test
