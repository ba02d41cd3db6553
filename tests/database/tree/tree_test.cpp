// The schema tree over a stand-in core: root titles, how rows become nodes, placeholders, the
// catalog resources, and what a failed load records and reports.
#include "../FakeSqlCore.h"
#include "../SessionAwait.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "database/tree/DBTreeSpec.h"
#include "database/tree/DatabaseTree.h"
#include "database/tree/QueryCatalog.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/QueryAnalytics.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tree_test {

using orveltest::FakeSqlCore;
using orveltest::waitUntil;
using Reply = std::optional<std::string>;

// One fake core is shared by all the tests here, so a responder stays in force until the next
// reset. A test that talks to a session installs its own through fakeSession.
FakeSqlCore& fake() { return FakeSqlCore::instance(); }

// Connects over the fake core in two steps: a fixed reply lets the connection succeed, then the
// test's responder takes over. If connecting fails, a failure is recorded and null is returned.
std::shared_ptr<const SQLSession> fakeSession(SQLEngine engine, FakeSqlCore::Responder responder) {
    fake().reset([](const std::string&) -> Reply { return R"({"ok":true,"handle":9})"; });
    const auto o = orveltest::await(SQLSession::connect({}, engine, FakeSqlCore::api()));
    EXPECT_TRUE(o && o->session);
    // Swapped in only after the connection is made, so a test's responder never has to answer the
    // connect call.
    fake().reset(std::move(responder));
    return o ? o->session : nullptr;
}

// Counts the recorded calls that begin with "catalog|", which is how the tests tell whether the
// tree sent a statement. Connecting and other calls do not add to it.
int catalogCalls() {
    int n = 0;
    for (const QString& c : fake().calls()) n += c.startsWith(QLatin1String("catalog|"));
    return n;
}

// Records what the tree sends; active, unlike the default seam.
class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        events.append({name, parameters});
    }
    // Kept in sending order, so a test can address the first and second event by position.
    QList<std::pair<QString, AnalyticsParameters>> events;
};

// Gives each test its own recording seam and a fresh failure count, both of which are process-wide
// state. Tests that neither load nodes nor read events use plain TEST instead.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        seam_ = std::make_shared<RecordingSeam>();
        AnalyticsSeam::install(seam_);
        // The cap on failure events is counted per process. Without this reset, failures in an
        // earlier test would use up part of the allowance of a later one.
        DatabaseTree::resetFailureEventsForTest();
    }
    // Takes the seam out again so that code running after the test does not go on recording into
    // it.
    void TearDown() override { AnalyticsSeam::install(nullptr); }

    // True means that the load ended, not that it succeeded: a failed load also leaves an empty
    // children list. Tests look at loadError to tell the two apart.
    bool load(DatabaseTree& tree, DBNode* node) {
        tree.loadChildrenIfNeeded(node);
        return waitUntil([&] { return node->children().has_value() && !node->isLoading(); });
    }
    // Needs buildRoots to have run, since it reads the first root's children directly. Gives null
    // when the engine has no section of that title.
    DBNode* section(DatabaseTree& tree, const QString& title) {
        for (DBNode* n : *tree.roots().front()->children())
            if (n->title() == title) return n;
        return nullptr;
    }
    static QStringList titles(const DBNode* node) {
        QStringList out;
        for (const DBNode* n : node->children().value_or(QList<DBNode*>{})) out << n->title();
        return out;
    }

    std::shared_ptr<RecordingSeam> seam_;
};

// Builds a small catalog in memory, so a test can use short marker words in place of real SQL. A
// key given twice keeps the later text.
QueryCatalog catalogOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
    QueryCatalog c;
    for (const auto& [k, v] : entries) c.queries.insert(QLatin1String(k), QString::fromUtf8(v));
    return c;
}

TEST_F(TreeTest, RootTitleAndContext) {
    struct Case {
        SQLEngine engine;
        QString database;
        std::optional<QString> rootTitle;
        QString title;
        std::optional<QString> contextDatabase;
        QStringList sections;
    };
    const QStringList fourSections{"Tables", "Views", "Stored Procedures", "Functions"};
    // A given root title wins, then the database name, then "Database". SQLite's "main" is not
    // shown as a title, yet it stays in the context; an empty name leaves the context without a
    // database, as the DuckDB row shows.
    const Case cases[] = {
        {SQLEngine::sqlite, "main", std::nullopt, "Database", "main", {"Tables", "Views"}},
        {SQLEngine::sqlite, "main", "app.db", "app.db", "main", {"Tables", "Views"}},
        {SQLEngine::postgres, "", std::nullopt, "Database", std::nullopt, fourSections},
        {SQLEngine::postgres, "shop", std::nullopt, "shop", "shop", fourSections},
        {SQLEngine::clickhouse, "default", std::nullopt, "default", "default", {"Tables", "Views", "Functions"}},
        {SQLEngine::duckdb, "", "warehouse.duckdb", "warehouse.duckdb", std::nullopt, {"Tables", "Views"}},
    };
    for (const Case& c : cases) {
        // A null session is enough because the root and its sections are built without asking the
        // server.
        DatabaseTree tree(c.engine, nullptr, c.database, c.rootTitle);
        // Attached before buildRoots, so the single change signal it expects is caught.
        QSignalSpy roots(&tree, &DatabaseTree::rootsChanged);
        tree.buildRoots();
        ASSERT_EQ(tree.roots().size(), 1);
        const DBNode* root = tree.roots().front();
        EXPECT_EQ(root->title(), c.title);
        EXPECT_EQ(root->context().database, c.contextDatabase);
        EXPECT_EQ(titles(root), c.sections) << c.engine.rawValue().toStdString();
        EXPECT_EQ(roots.count(), 1);
    }
}

TEST_F(TreeTest, SettersEmitOnlyOnChangeButChildrenAlways) {
    DatabaseTree tree(SQLEngine::sqlite, nullptr, "main", std::nullopt);
    QSignalSpy sample(&tree, &DatabaseTree::isSampleChanged);
    // False is already the starting value, so this call and the second true are silent: three
    // calls, one signal.
    tree.setIsSample(false);
    tree.setIsSample(true);
    tree.setIsSample(true);
    EXPECT_EQ(sample.count(), 1);
    DBNode node("t", std::nullopt, DBNodeKind::of(DBNodeKind::table), {});
    QSignalSpy expanded(&node, &DBNode::expandedChanged), children(&node, &DBNode::childrenChanged),
        error(&node, &DBNode::loadErrorChanged);
    node.setExpanded(true);
    node.setExpanded(true);
    node.setLoadError(QStringLiteral("x"));
    node.setLoadError(QStringLiteral("x"));
    node.setChildren(QList<DBNode*>{});
    // Setting an equal list again still signals, unlike the other setters, so two calls give two
    // signals.
    node.setChildren(QList<DBNode*>{});
    EXPECT_EQ(expanded.count(), 1);
    EXPECT_EQ(error.count(), 1);
    EXPECT_EQ(children.count(), 2);
}

// Rows of a PostgreSQL-shaped catalog: schema, name and detail columns as each level reads them.
TEST_F(TreeTest, CatalogRowsBecomeNodesInOrder) {
    // The responder captures this by reference, so changing the text changes the next reply
    // without a new session.
    std::string tablesReply;
    const auto session = fakeSession(SQLEngine::postgres, [&](const std::string& call) -> Reply {
        // Replies are chosen by the marker words that the catalog below uses as its texts. Loads
        // that have no marker here are not expanded in this test.
        if (call.find("TABLES") != std::string::npos) return tablesReply;
        if (call.find("PROCS") != std::string::npos)
            return R"({"ok":true,"columns":["oid","s","n","k"],"rows":[["1","public","p1","procedure"]]})";
        if (call.find("COLS") != std::string::npos)
            return R"({"ok":true,"columns":["x","COLUMN_NAME","COLUMN_TYPE"],"rows":[["a","id","integer"],["b","note","text"]]})";
        return std::nullopt;
    });
    // The keys have to be the ones the PostgreSQL tree description asks for; the values are only
    // markers. {SCHEMA_CLAUSE} gets filled in, and the word PROCS before it still matches.
    const QueryCatalog catalog = catalogOf({{"iOS_DatabaseTree_ListTables", "TABLES"},
                                            {"Postgres_ListDatabaseViews", "V"},
                                            {"List_StoredProceduresInDatabase_NonSystem", "PROCS {SCHEMA_CLAUSE}"},
                                            {"Postgres_ListColumnsInTable", "COLS"},
                                            {"Table_IndexesForDesigner", "I"},
                                            {"Postgres_ListTriggersForTable", "T"}});
    struct Case {
        std::string reply;
        QStringList titles;
    };
    const Case cases[] = {
        // An empty schema still prefixes; a null name is skipped and the rest keep their order.
        {R"({"ok":true,"rows":[["","lone"],["public",null],["sales","z"],["public","a"]]})",
         {".lone", "sales.z", "public.a"}},
        // No rows at all: loaded, empty, no error.
        {R"({"ok":true})", {}},
    };
    for (const Case& c : cases) {
        tablesReply = c.reply;
        // A fresh tree for each case, because a section that has been loaded is not fetched a
        // second time.
        DatabaseTree tree(SQLEngine::postgres, session, "shop", std::nullopt, catalog);
        tree.buildRoots();
        DBNode* tables = section(tree, "Tables");
        ASSERT_TRUE(load(tree, tables));
        EXPECT_EQ(titles(tables), c.titles);
        EXPECT_FALSE(tables->loadError());
    }

    tablesReply = R"({"ok":true,"rows":[["sales","o'clock"]]})";
    DatabaseTree tree(SQLEngine::postgres, session, "shop", std::nullopt, catalog);
    tree.buildRoots();
    DBNode* tables = section(tree, "Tables");
    ASSERT_TRUE(load(tree, tables));
    DBNode* table = tables->children()->front();
    // Schema and table are kept as separate parts of the context, so the table lookup need not
    // split the title at a dot. The object path joins them without quoting.
    EXPECT_EQ(table->context(), (DBNodeContext{"shop", "sales", "o'clock"}));
    EXPECT_EQ(table->objectPath(), QStringLiteral("sales.o'clock"));
    ASSERT_TRUE(load(tree, table));
    // The heading is found whatever its case; columns come before the folders.
    EXPECT_EQ(titles(table), (QStringList{"id", "note", "Indexes", "Triggers"}));
    // The first column of the reply holds "a" and "b" as decoys; title and detail come from the
    // columns headed COLUMN_NAME and COLUMN_TYPE.
    EXPECT_EQ(table->children()->at(0)->detail(), QStringLiteral("integer"));

    DBNode* procedures = section(tree, "Stored Procedures");
    ASSERT_TRUE(load(tree, procedures));
    const DBNode* procedure = procedures->children()->front();
    // The row is oid, schema, name, kind: the oid is passed over, the next two make "public.p1"
    // and the last becomes the detail.
    EXPECT_EQ(procedure->title(), QStringLiteral("public.p1"));
    EXPECT_EQ(procedure->detail(), QStringLiteral("procedure"));
    // A procedure is not a table, so its context names none, and without one there is no object
    // path.
    EXPECT_FALSE(procedure->context().table);
    EXPECT_FALSE(procedure->objectPath());
}

TEST(TreeLevels, EveryNodeKindHasItsAnalyticsLevel) {
    using K = DBNodeKind;
    // These names are sent as the Level of a failure event, so changing one changes what is
    // reported. Sections and folders have names of their own, and the leaf kinds listed here share
    // "other".
    const QList<QPair<DBNodeKind, QString>> cases = {
        {K::ofSection(DBSection::tables), "Tables"},
        {K::ofSection(DBSection::views), "Views"},
        {K::ofSection(DBSection::procedures), "StoredProcedures"},
        {K::ofSection(DBSection::functions), "Functions"},
        {K::ofFolder(DBFolder::indexes), "TableIndexes"},
        {K::ofFolder(DBFolder::foreignKeys), "ForeignKeys"},
        {K::ofFolder(DBFolder::triggers), "TableTriggers"},
        {K::of(K::database), "Database"},
        {K::of(K::table), "DatabaseTable"},
        {K::of(K::view), "DatabaseView"},
        {K::of(K::procedure), "other"},
        {K::of(K::column), "other"},
        {K::of(K::trigger), "other"},
    };
    for (const auto& [kind, level] : cases) EXPECT_EQ(treeLevelName(kind), level) << level.toStdString();
}

// Shows how a row's name is found. A heading equal to nameColumn in any case wins; without one,
// nameIndex decides. In the first reply NAME is column 3, so "byHeading" is taken and not "b" at
// index 1; in the third no heading matches and index 1 is used.
TEST(TreeRows, NameColumnHeadingsAndDedupe) {
    DBTreeQuery query;
    query.key = QStringLiteral("K");
    query.nameColumn = QStringLiteral("Name");
    query.nameIndex = 1;
    query.schemaIndex = 2;
    // Rows count as duplicates only when schema and name both match, with a null schema distinct
    // from "s1" and "s2". The four "ix" rows therefore leave three.
    query.dedupe = true;
    struct Case {
        const char* reply;
        QStringList values;
    };
    const Case cases[] = {
        {R"({"ok":true,"columns":["x","y","s","NAME"],"rows":[["a","b","s1","byHeading"]]})", {"byHeading"}},
        {R"({"ok":true,"rows":[["a","byIndex","s1"]]})", {"byIndex"}},
        {R"({"ok":true,"columns":["x","y","s"],"rows":[["a","noMatch","s1"]]})", {"noMatch"}},
        // Same schema and name once (the first); the same name in two schemas twice.
        {R"({"ok":true,"rows":[["1","ix","s1"],["2","ix","s1"],["3","ix","s2"],["4","ix",null]]})", {"ix", "ix", "ix"}},
        // A dot inside a name cannot make two different pairs collide.
        {R"({"ok":true,"rows":[["1","b.c","a"],["2","c","a.b"]]})", {"b.c", "c"}},
        // Too short for the name column, or an empty name: left out.
        {R"({"ok":true,"rows":[["1"],["2","","s"],["3","kept"]]})", {"kept"}},
    };
    for (const Case& c : cases) {
        const auto result = SQLQueryResult::decode(QByteArray(c.reply));
        ASSERT_TRUE(result) << c.reply;
        QStringList values;
        // catalogRows works on a decoded result alone, so no tree or session is needed here.
        for (const auto& row : DatabaseTree::catalogRows(query, *result)) values << row.value;
        EXPECT_EQ(values, c.values) << c.reply;
    }
}

// Names from the server go into literals as the engine's literal text, and the table path is
// quoted as two whole identifiers.
TEST(TreePlaceholders, NamesStayInsideTheirLiterals) {
    // One text holds each placeholder form once. {NOPE} is unknown to the tree and has to come
    // through unchanged.
    const QueryCatalog catalog = catalogOf(
        {{"K", "t='{TABLE_NAME}' s='{SCHEMA}' d='{DATABASE}' p={ESCAPED_TABLE_PATH} c={SCHEMA_CLAUSE} x={NOPE}"}});
    DBTreeQuery query;
    query.key = QStringLiteral("K");
    // The clause contains a placeholder itself, so it has to be filled before or while it is put
    // into the statement.
    query.schemaClause = QStringLiteral("AND o = '{SCHEMA}'");
    struct Case {
        SQLEngine engine;
        DBNodeContext context;
        QString expected;
    };
    // A missing value is treated in two ways. With no schema, the MySQL case leaves '{SCHEMA}' in
    // the text as it stands, but the clause becomes o = ''. Its table name a\' OR 1=1 -- has
    // backslash and apostrophe doubled in the literal, while between backticks it stays as it is.
    const Case cases[] = {
        {SQLEngine::postgres,
         {"db", "sales", "o'clock"},
         R"(t='o''clock' s='sales' d='db' p="sales"."o'clock" c=AND o = 'sales' x={NOPE})"},
        {SQLEngine::mysql,
         {"db", std::nullopt, "a\\' OR 1=1 -- "},
         R"(t='a\\'' OR 1=1 -- ' s='{SCHEMA}' d='db' p=`a\' OR 1=1 -- ` c=AND o = '' x={NOPE})"},
        {SQLEngine::postgres,
         {std::nullopt, "s.x", "a.b"},
         R"(t='a.b' s='s.x' d='{DATABASE}' p="s.x"."a.b" c=AND o = 's.x' x={NOPE})"},
        // A value that looks like a placeholder is not filled again.
        {SQLEngine::postgres,
         {"{SCHEMA}", "s", "{DATABASE}"},
         R"(t='{DATABASE}' s='s' d='{SCHEMA}' p="s"."{DATABASE}" c=AND o = 's' x={NOPE})"},
    };
    for (const Case& c : cases) {
        // The tree's own database is "db" in each case, yet the third case keeps {DATABASE}
        // unfilled: values come from the context passed in, not from the tree.
        DatabaseTree tree(c.engine, nullptr, "db", std::nullopt, catalog);
        EXPECT_EQ(tree.catalogStatement(query, c.context), c.expected) << c.expected.toStdString();
    }
    DatabaseTree pg(SQLEngine::postgres, nullptr, "db", std::nullopt, QueryCatalog::load("PostgreSQLBackingQueries"));
    // Uses the real catalog text with no schema given; the clause placeholder has to be gone even
    // then, because it is SQL and would break the statement if left in.
    const auto views = pg.catalogStatement(*pg.treeSpec().views, {"db", std::nullopt, std::nullopt});
    ASSERT_TRUE(views);
    EXPECT_FALSE(views->contains(QLatin1String("SCHEMA_CLAUSE")));
    DBTreeQuery missing;
    // Differs from the real key only in the case of its first letters. Lookup is case-sensitive,
    // so no statement comes back.
    missing.key = QStringLiteral("ios_DatabaseTree_ListTables");
    EXPECT_FALSE(pg.catalogStatement(missing, {}));
}

TEST_F(TreeTest, FailedLoadKeepsItsMessageAndReportsCapped) {
    // The raw string needs its own delimiter x because the message contains a closing bracket
    // followed by a quote, which would end a plain one early.
    std::string reply = R"x({"ok":false,"error":"ERROR: relation \"sales.gone\" does not exist (SQLSTATE 42P01)"})x";
    const auto session = fakeSession(SQLEngine::postgres, [&](const std::string&) -> Reply { return reply; });
    DatabaseTree tree(SQLEngine::postgres, session, "shop", std::nullopt,
                      QueryCatalog::load("PostgreSQLBackingQueries"));
    // Makes a new node each time, since a node that has loaded once is not loaded again. The
    // caller owns it, which is why each result goes straight into a unique_ptr.
    const auto tableNode = [] {
        return new DBNode("sales.gone", std::nullopt, DBNodeKind::of(DBNodeKind::table), {"shop", "sales", "gone"});
    };
    std::unique_ptr<DBNode> table(tableNode());
    // An old error is put in place first, to show that the new failure replaces it.
    table->setLoadError(QStringLiteral("earlier"));
    ASSERT_TRUE(load(tree, table.get()));
    EXPECT_EQ(table->loadError(), QStringLiteral("ERROR: relation \"sales.gone\" does not exist (SQLSTATE 42P01)"));
    // A failed load leaves an empty list, not an unset one, and that is what marks the node as
    // done.
    EXPECT_TRUE(table->children()->isEmpty());
    ASSERT_EQ(seam_->events.size(), 1);
    EXPECT_EQ(seam_->events[0].first, QStringLiteral("TreeLoadFailed"));
    // The whole parameter list is compared, so an added parameter fails here, including one
    // carrying the message or the table name. The class and the code are both derived from the
    // message text: 42P01 is taken from its SQLSTATE part.
    EXPECT_EQ(seam_->events[0].second, (AnalyticsParameters{{"DatabaseType", "postgres"},
                                                            {"Level", "DatabaseTable"},
                                                            {"ErrorClass", "missing-object"},
                                                            {"Sample", "false"},
                                                            {"DatabaseSelected", "true"},
                                                            {"ErrorCode", "42P01"}}));
    // Loaded, failed or not: never fetched again.
    const int calls = catalogCalls();
    tree.loadChildrenIfNeeded(table.get());
    EXPECT_EQ(catalogCalls(), calls);

    // A cancelled result records the message and sends nothing.
    reply = R"({"ok":false,"error":"statement stopped","cancelled":true})";
    std::unique_ptr<DBNode> cancelled(tableNode());
    ASSERT_TRUE(load(tree, cancelled.get()));
    EXPECT_EQ(cancelled->loadError(), QStringLiteral("statement stopped"));
    // Still the one event from the first failure.
    EXPECT_EQ(seam_->events.size(), 1);

    // A key missing from the catalog fails without a statement and is reported.
    DatabaseTree empty(SQLEngine::postgres, session, "", std::nullopt, QueryCatalog{});
    empty.buildRoots();
    DBNode* tables = section(empty, "Tables");
    const int before = catalogCalls();
    ASSERT_TRUE(load(empty, tables));
    // No call reaches the core, because the missing key is noticed before anything is sent.
    EXPECT_EQ(catalogCalls(), before);
    EXPECT_EQ(tables->loadError(), QStringLiteral("Missing query iOS_DatabaseTree_ListTables"));
    ASSERT_EQ(seam_->events.size(), 2);
    EXPECT_EQ(seam_->events[1].second.value("Level"), QStringLiteral("Tables"));
    EXPECT_EQ(seam_->events[1].second.value("DatabaseSelected"), QStringLiteral("false"));
    // The message about the missing query holds no server code, so the parameter is left out
    // altogether and not sent empty.
    EXPECT_FALSE(seam_->events[1].second.contains("ErrorCode"));

    // Ten events a process; the eleventh failure still records its message.
    reply = R"({"ok":false,"error":"boom"})";
    std::vector<std::unique_ptr<DBNode>> more;
    // Two events have been sent by now, as the cancelled load did not count, so eight more
    // failures reach the limit of ten. The loop ends because each reported failure raises the
    // counter.
    while (DatabaseTree::failureEventsSent() < DatabaseTree::maxFailureEvents) {
        more.emplace_back(tableNode());
        ASSERT_TRUE(load(tree, more.back().get()));
    }
    const auto sent = seam_->events.size();
    more.emplace_back(tableNode());
    // This is the failure past the limit: the node gets its message as before, but the number of
    // recorded events must not move.
    ASSERT_TRUE(load(tree, more.back().get()));
    EXPECT_EQ(more.back()->loadError(), QStringLiteral("boom"));
    EXPECT_EQ(seam_->events.size(), sent);
}

TEST_F(TreeTest, OneStatementPerExpansionAndNoneForLeaves) {
    const auto session = fakeSession(
        SQLEngine::postgres, [](const std::string&) -> Reply { return R"({"ok":true,"rows":[["public","a"]]})"; });
    // Holds catalog calls back so that the first load is still running when the second request
    // arrives. Without this the reply could come in between, and the test would not reach the
    // loading state.
    fake().shut("catalog|");
    DatabaseTree tree(SQLEngine::postgres, session, "shop", std::nullopt,
                      QueryCatalog::load("PostgreSQLBackingQueries"));
    tree.buildRoots();
    DBNode* tables = section(tree, "Tables");
    tree.loadChildrenIfNeeded(tables);
    // Asked for again while the first load is pending; it has to be dropped, or two statements
    // would be counted below.
    tree.loadChildrenIfNeeded(tables);
    EXPECT_TRUE(tables->isLoading());
    // Has to come before the wait, since the held call cannot answer until the gate is open.
    fake().open();
    ASSERT_TRUE(waitUntil([&] { return tables->children().has_value(); }));
    EXPECT_EQ(catalogCalls(), 1);
    EXPECT_EQ(titles(tables), QStringList{"public.a"});

    for (auto kind : {DBNodeKind::procedure, DBNodeKind::function, DBNodeKind::column, DBNodeKind::index,
                      DBNodeKind::foreignKey, DBNodeKind::trigger}) {
        DBNode leaf("x", std::nullopt, DBNodeKind::of(kind), {"shop", "public", "a"});
        // A leaf gets its empty list at once, with no wait needed, and the call count after the
        // loop stays at the one made for Tables.
        tree.loadChildrenIfNeeded(&leaf);
        ASSERT_TRUE(leaf.children());
        EXPECT_TRUE(leaf.children()->isEmpty());
    }
    EXPECT_EQ(catalogCalls(), 1);
}

TEST(TreeCatalogs, EveryKeyPresentAndPlaceholdersInsideLiterals) {
    // A value placeholder must sit directly inside quotes ('…{X}…' or N'…'); the two that are
    // SQL themselves may stand outside.
    const QRegularExpression placeholder(QStringLiteral("\\{([A-Z_]+)\\}"));
    for (SQLEngine engine : {SQLEngine::mysql, SQLEngine::postgres, SQLEngine::sqlserver, SQLEngine::oracle}) {
        const QueryCatalog catalog = QueryCatalog::load(QueryCatalog::resourceName(engine));
        const DBTreeSpec spec = DBTreeSpec::forEngine(engine);
        // A level the engine does not have is an empty optional. It is skipped below and left out
        // of the count.
        const std::optional<DBTreeQuery> levels[] = {spec.tables,  spec.views,   spec.procedures,  spec.functions,
                                                     spec.columns, spec.indexes, spec.foreignKeys, spec.triggers};
        int present = 0;
        for (const auto& level : levels) {
            if (!level) continue;
            ++present;
            ASSERT_TRUE(catalog.queries.contains(level->key))
                << engine.rawValue().toStdString() << " " << level->key.toStdString();
            const QString text = catalog.queries.value(level->key);
            for (auto it = placeholder.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                const QString name = m.captured(1);
                if (name == QLatin1String("ESCAPED_TABLE_PATH") || name == QLatin1String("SCHEMA_CLAUSE")) continue;
                // Count the quotes before it: odd means inside a literal.
                EXPECT_EQ(text.left(m.capturedStart()).count(u'\'') % 2, 1)
                    << level->key.toStdString() << ": {" << name.toStdString() << "}";
            }
        }
        // MySQL and PostgreSQL have no foreign key level, so they come to seven where the other
        // two have all eight. Adding or dropping a level in a description means changing these
        // numbers.
        EXPECT_EQ(present, engine == SQLEngine::mysql || engine == SQLEngine::postgres ? 7 : 8);
    }
    // Pins the length of the clause, so an edit that adds or loses characters fails here and the
    // number has to be changed with it.
    EXPECT_EQ(DBTreeSpec::oracleOwnerClause().size(), 305);
    // Two calls have to give the same address: the qualified clause is one stored string returned
    // by reference, not built anew on each call.
    EXPECT_EQ(&DBTreeSpec::oracleQualifiedOwnerClause(), &DBTreeSpec::oracleQualifiedOwnerClause());
    EXPECT_EQ(DBTreeSpec::oracleQualifiedOwnerClause().count(QLatin1String("all_objects.OWNER")), 2);
    EXPECT_EQ(DBTreeSpec::forEngine(SQLEngine::oracle).procedures->schemaClause,
              DBTreeSpec::oracleQualifiedOwnerClause());
    for (SQLEngine engine : {SQLEngine::sqlite, SQLEngine::clickhouse, SQLEngine::athena, SQLEngine::duckdb}) {
        // These engines have no catalog resource. Their name is empty, and loading an empty name
        // gives an empty catalog instead of an error.
        EXPECT_TRUE(QueryCatalog::resourceName(engine).isEmpty());
        EXPECT_TRUE(QueryCatalog::load(QueryCatalog::resourceName(engine)).queries.isEmpty());
    }
}

TEST(TreeCatalogs, PropertyListReading) {
    struct Case {
        const char* xml;
        QHash<QString, QString> queries;
    };
    // Only string values directly in the outer dictionary are kept. In the first case N is an
    // integer and D a nested dictionary, so both drop out, but B after them is still read and &lt;
    // is decoded. A text cut short gives nothing at all, even though its entry A was complete.
    const Case cases[] = {
        {"<plist><dict><key>A</key><string>x &lt; 1</string><key>N</key><integer>3</integer>"
         "<key>D</key><dict><key>i</key><string>no</string></dict><key>B</key><string>y</string></dict></plist>",
         {{"A", "x < 1"}, {"B", "y"}}},
        {"<plist><array><string>x</string></array></plist>", {}},
        {"<plist><dict><key>A</key><string>x</string>", {}},
        {"<plist><dict><key>A</key></dict></plist>", {}},
        {"\xff\xfe garbage", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryCatalog::fromPropertyList(QByteArray(c.xml)).queries, c.queries) << c.xml;
    // A name that contains a path is not followed to the resource, although the plain name on the
    // next line loads it.
    EXPECT_TRUE(QueryCatalog::load("../catalogs/MySQLBackingQueries").queries.isEmpty());
    const QueryCatalog mysql = QueryCatalog::load("MySQLBackingQueries");
    EXPECT_TRUE(mysql.queries.contains("iOS_DatabaseTree_ListTables"));
    // Keys are compared with their case, so the spelling in a tree description has to match the
    // catalog exactly.
    EXPECT_FALSE(mysql.queries.contains("ios_DatabaseTree_ListTables"));
}

TEST(TreeAnalytics, ErrorClassAndCode) {
    const QueryAnalytics a;
    EXPECT_EQ(a.errorClass(std::nullopt), "unknown");
    // A message of blanks alone counts as no message.
    EXPECT_EQ(a.errorClass(QStringLiteral("  ")), "unknown");
    // The word is found inside a longer message and whatever its case.
    EXPECT_EQ(a.errorClass(QStringLiteral("Query was Cancelled by user")), "cancelled");
    EXPECT_EQ(a.errorClass(QStringLiteral("Missing query X")), "other");
    // The code keeps the form the server uses: the Oracle one includes its prefix, the ClickHouse
    // one is only the number after "Code:". A message without a recognised code gives no value,
    // which is why the event then lacks ErrorCode.
    EXPECT_EQ(a.errorCode(QStringLiteral("ORA-00942: table or view does not exist")), QStringLiteral("ORA-00942"));
    EXPECT_EQ(a.errorCode(QStringLiteral("Code: 60, e.displayText() = DB::Exception")), QStringLiteral("60"));
    EXPECT_FALSE(a.errorCode(QStringLiteral("Missing query X")));
}

}  // namespace tree_test
