#pragma once

// A database tab on a scratch database of the postgres peer, set up as a connect leaves it (the
// tree built, its root and Tables opened, the schema index loading), and its rail shown
// offscreen. The database holds 43 tables with over 600 columns in the schemas public and
// sales, among them "café" written with a combining accent, two views, a function and the rows
// the row-data search finds.
#include "../PeerSessions.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/SchemaMetadata.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "database/ui/DatabaseRailView.h"
#include "database/ui/DatabaseSearchField.h"
#include "database/ui/DatabaseSearchResults.h"
#include "library/records/Connection.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orveltest {

// The café table's name: "cafe" and a combining acute accent.
inline QString cafeName() { return QStringLiteral("cafe") + QChar(0x0301); }

inline QStringList railSchemaStatements() {
    QStringList s;
    s << QStringLiteral("CREATE SCHEMA sales");
    QStringList numbered;
    for (int c = 1; c <= 13; ++c) numbered << QStringLiteral("c%1 int").arg(c, 2, 10, QLatin1Char('0'));
    const QString columns = QStringLiteral("(id int, note text, ") + numbered.join(QStringLiteral(", ")) + u')';
    s << QStringLiteral("CREATE TABLE public.\"%1\" (id int, label text, zebra_two int)").arg(cafeName());
    for (int i = 0; i < 20; ++i)
        s << QStringLiteral("CREATE TABLE public.t%1 ").arg(i, 2, 10, QLatin1Char('0')) + columns;
    s << QStringLiteral("CREATE TABLE public.users (id int, email text, zebra_one int)");
    s << QStringLiteral("CREATE INDEX users_email ON public.users (email)");
    for (int i = 0; i < 20; ++i)
        s << QStringLiteral("CREATE TABLE sales.s%1 ").arg(i, 2, 10, QLatin1Char('0')) + columns;
    s << QStringLiteral("CREATE VIEW public.v_users AS SELECT id, email FROM public.users");
    s << QStringLiteral("CREATE VIEW sales.v_orders AS SELECT id FROM sales.s00");
    s << QStringLiteral("CREATE FUNCTION public.f_one() RETURNS int LANGUAGE sql AS 'SELECT 1'");
    // "alice": 3 rows in t00 (one long, so its snippet is cut at both ends), then six in each of
    // t01..t19 and s00 (five listed, more flagged): 103 hits in 21 tables, where the search stops
    // before s01, which holds some too.
    s << QStringLiteral("INSERT INTO public.t00 (id, note) VALUES (1, 'alice'), (2, 'Alice B'), "
                        "(3, repeat('x', 50) || ' alice ' || repeat('y', 50))");
    QStringList six;
    for (int r = 1; r <= 6; ++r) six << QStringLiteral("(%1, 'row %1 of alice')").arg(r);
    for (int i = 1; i < 20; ++i)
        s << QStringLiteral("INSERT INTO public.t%1 (id, note) VALUES ").arg(i, 2, 10, QLatin1Char('0')) +
                 six.join(u',');
    s << QStringLiteral("INSERT INTO sales.s00 (id, note) VALUES ") + six.join(u',');
    s << QStringLiteral("INSERT INTO sales.s01 (id, note) VALUES ") + six.join(u',');
    // "bob": 7 hits in 3 tables; "carol": 1 in 1.
    s << QStringLiteral("INSERT INTO public.t02 (id, note) VALUES (10, 'bob'), (11, 'bob')");
    s << QStringLiteral("INSERT INTO public.t03 (id, note) VALUES (10, 'bob'), (11, 'bob')");
    s << QStringLiteral("INSERT INTO sales.s05 (id, note) VALUES (10, 'bob'), (11, 'bob'), (12, 'bob')");
    s << QStringLiteral("INSERT INTO sales.s07 (id, note) VALUES (10, 'carol')");
    s << QStringLiteral("CREATE SEQUENCE public.view_fetches");
    return s;
}

// Keeps the tab from reading the first table's page and count, so no statement is still under
// way on a core worker when the test ends; puts the stock operations back on leaving.
struct NoPageReads {
    NoPageReads() {
        DatabaseTabTesting::Operations ops;
        ops.browse = [](DatabaseTabModel&, const QString&, bool) {};
        DatabaseTabTesting::setOperations(ops);
    }
    ~NoPageReads() { DatabaseTabTesting::setOperations({}); }
};

// The tab and its rail over the scratch database.
struct RailTab {
    Connection connection;
    DatabaseTabModel model{connection};
    DatabaseTree* tree = nullptr;
    SchemaMetadata* metadata = nullptr;
    std::unique_ptr<DatabaseRailView> rail;

    // With the engine's own catalog unless one is given; metadata loads unless told not to.
    RailTab(const std::shared_ptr<const SQLSession>& session, const QString& database,
            std::optional<QueryCatalog> catalog = std::nullopt, bool loadMetadata = true,
            SQLEngine engine = SQLEngine::postgres)
        : connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), engine.kind(), false, QString(), nullptr,
                     nullptr) {
        model.connectionState().setSession(session);
        rail = std::make_unique<DatabaseRailView>(&model);
        rail->resize(280, 900);
        rail->show();
        tree = catalog ? new DatabaseTree(engine, session, database, std::nullopt, *catalog, &model)
                       : new DatabaseTree(engine, session, database, std::nullopt, &model);
        tree->buildRoots();
        model.connectionState().setDbTree(tree);
        if (loadMetadata) {
            metadata = new SchemaMetadata(&model);
            model.connectionState().setMetadata(metadata);
            metadata->load(session, engine.spec());
        }
        model.selectFirstTable(tree);
    }
    ~RailTab() { rail.reset(); }

    DatabaseSearchField* field() const { return rail->searchField(); }
    DatabaseSearchResults* results() const { return rail->searchResults(); }
    QTreeView* view() const { return rail->treeView(); }
    DBNodeTreeModel* treeModel() const { return rail->treeModel(); }

    DBNode* root() const { return tree->roots().first(); }
    DBNode* child(DBNode* parent, const QString& title) const {
        for (DBNode* c : parent->children().value_or(QList<DBNode*>{}))
            if (c->title() == title) return c;
        return nullptr;
    }
    QModelIndex indexOf(DBNode* node) const { return treeModel()->indexOf(node); }
    void click(const QModelIndex& index) const {
        view()->scrollTo(index);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->visualRect(index).center());
    }
    void click(QListWidget* list, QListWidgetItem* item) const {
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    void type(const QString& text) const {
        field()->textField()->clear();
        field()->textField()->insert(text);
    }
    // Runs the row-data search from the options menu and waits for its end.
    void searchRows(const QString& text) {
        type(text);
        EXPECT_TRUE(field()->rowSearchAction()->isEnabled());
        field()->rowSearchAction()->trigger();
        EXPECT_TRUE(waitUntil([&] { return model.search().rowHits() && !model.search().rowSearchProgress(); }));
    }
    QListWidgetItem* nameItem(DatabaseSearchResults::RowKind kind, const QString& name) const {
        QListWidget* list = results()->nameList();
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            if (item->text() == name && item->data(DatabaseSearchResults::kindRole).toInt() == int(kind)) return item;
        }
        return nullptr;
    }
};

// The scratch database, made once per test program.
inline QString railDatabasePrefix() {
    static int made = 0;
    return QStringLiteral("orvel_rail%1").arg(++made);
}

// Named apart per test, so one that could not be dropped yet is never found again.
struct RailDatabase {
    ScratchDatabase db{SQLEngine::postgres, "postgres", railDatabasePrefix()};
    RailDatabase() {
        if (!db.db) return;
        for (const QString& sql : railSchemaStatements()) execOrFail(db.db, sql);
    }
};

}  // namespace orveltest
