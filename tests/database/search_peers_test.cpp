// The rail's row search and reveal against real servers: bounded statements per table on the
// postgres and mariadb peers, texts matched literally, progress, cancellation and disconnect
// while a table's statement is held by a lock, and a hit revealed in the schema tree.
#include "PeerSessions.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "library/records/Connection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <unistd.h>

namespace search_peers_test {

namespace {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Session = std::shared_ptr<const SQLSession>;

// An empty database name leaves the choice to the peer's parameters. Callers test the result
// before they use it.
Session openOn(SQLEngine engine, const char* peer, const QString& database = {}) {
    return orveltest::openSessionOrFail(engine, orveltest::peerConnectParams(peer, database));
}

constexpr auto exec = orveltest::execOrFail;

// A fresh database on the peer with three searchable tables and one of awkward texts.
struct SearchDatabase {
    // The work is done in setUp because an ASSERT returns from its function, which a constructor
    // does not allow. If setUp stops early, tab_ stays null, and the tests look at that before
    // they run their body.
    SearchDatabase(SQLEngine::Case engine, const char* peer) {
        engine_ = engine;
        peer_ = peer;
        setUp();
    }
    ~SearchDatabase() { tearDown(); }
    void rowsAreBoundedListedAndReported();
    void textsAreMatchedLiterally();
    void cancelDropsTheLateAnswerAndDisconnectKeepsTheHits();
    void dottedNamesAndTypedColumnsAreSearched();
    void abandonedSearchesStopOnTheServer();

    void setUp() {
        // The process id keeps test runs on the same server apart: process 4711 uses
        // orvel_search_4711. The DROP below clears what an earlier run with the same id may have
        // left.
        name_ = QStringLiteral("orvel_search_%1").arg(getpid());
        // This session stays outside the test database, because PostgreSQL does not drop a
        // database that the asking session is connected to.
        admin_ = openOn(engine_, peer_);
        ASSERT_TRUE(admin_);
        exec(admin_, QStringLiteral("DROP DATABASE IF EXISTS ") + name_);
        exec(admin_, QStringLiteral("CREATE DATABASE ") + name_);
        db_ = openOn(engine_, peer_, name_);
        ASSERT_TRUE(db_);
        const QString text = engine_ == SQLEngine::mysql ? QStringLiteral("varchar(300)") : QStringLiteral("text");
        for (const QString& t : {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")})
            exec(db_, QStringLiteral("CREATE TABLE %1 (id int, code int, note %2)").arg(t, text));
        // All 30 rows of t1 contain the searched text, more than a search lists per table. t2 has
        // three spellings of it, and t3 has one match between a plain text and a NULL.
        QStringList rows;
        for (int i = 0; i < 30; ++i) rows << QStringLiteral("(%1, 0, 'row %1 has XYZ inside')").arg(i);
        exec(db_, QStringLiteral("INSERT INTO t1 VALUES ") + rows.join(u','));
        exec(db_, QStringLiteral("INSERT INTO t2 VALUES (1, 0, 'xyz'), (2, 0, 'xYz'), (3, 0, 'XYZ')"));
        exec(db_, QStringLiteral("INSERT INTO t3 VALUES (1, 0, 'nothing here'), (2, 0, 'the xyz'), (3, 0, NULL)"));
        // Comes last, since the tab reads the catalog while it is built and has to find the three
        // tables there.
        tab_ = std::make_unique<Tab>(engine_, db_);
    }
    void tearDown() {
        // The order matters: first the tab that uses the session, then the session, then the
        // database. PostgreSQL refuses to drop a database while others are connected to it.
        tab_.reset();
        if (db_) db_->close();
        if (!admin_) return;
        // The server may need a moment to end closed connections, and until then the DROP can
        // fail. It is repeated until it succeeds or the time is up.
        waitUntil(
            [&] {
                const auto r = await(admin_->query(QStringLiteral("DROP DATABASE IF EXISTS ") + name_));
                return r && !r->error;
            },
            30000);
        admin_->close();
    }

    // A model on a live session with its catalog loaded, plus a record of the progress texts. The
    // connection is declared before the model because the model is built from it, and members are
    // built in the order of their declaration.
    struct Tab {
        Connection connection;
        Model model;
        SchemaMetadata* metadata;
        QList<std::optional<QString>> progress;

        Tab(SQLEngine engine, const Session& session)
            : connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), engine.kind(), false, QString(),
                         nullptr, nullptr),
              model(connection),
              metadata(new SchemaMetadata(&model)) {
            model.connectionState().setSession(session);
            model.connectionState().setMetadata(metadata);
            metadata->load(session, engine.spec());
            // A row search goes through the tables of the catalog, so the catalog must be complete
            // before the first search starts.
            EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
            // Each change stores the text as it is at that moment. An absent value is stored too
            // and marks the end of a search.
            QObject::connect(&model.search(), &DatabaseSearchModel::rowSearchProgressChanged, &model,
                             [this] { progress.append(model.search().rowSearchProgress()); });
        }
        // Searches and waits for the end.
        QList<DBRowTableHits> search(const QString& text, bool ignoreCase = true) {
            model.search().setSearchText(text);
            DBSearchOptions options;
            options.ignoreCase = ignoreCase;
            model.search().setSearchOptions(options);
            // Cleared after text and options are set and right before the start, so that the list
            // holds the steps of this search alone.
            progress.clear();
            model.search().startRowSearch();
            EXPECT_TRUE(model.search().rowSearchTask());
            // A copy of the future shares its state, so the end can be awaited whatever the model
            // does with its own one.
            const QFuture<void> task = *model.search().rowSearchTask();
            EXPECT_TRUE(waitUntil([&] { return task.isFinished(); }));
            // No result at all is returned as an empty list, so a caller that has to tell the two
            // apart must ask the model.
            return model.search().rowHits().value_or(QList<DBRowTableHits>{});
        }
    };

    // On the mysql engine a table's path is its bare name; on postgres it has the schema in front,
    // as in public.t1.
    QString path(const QString& table) const {
        return engine_ == SQLEngine::mysql ? table : QStringLiteral("public.") + table;
    }
    // Holds every statement on t3 until released.
    Session lockT3() {
        // The lock needs a session of its own, as a lock does not stop the session that holds it.
        Session locker = openOn(engine_, peer_, name_);
        if (engine_ == SQLEngine::mysql) {
            exec(locker, QStringLiteral("LOCK TABLES t3 WRITE"));
        } else {
            // PostgreSQL keeps a table lock until the transaction ends, so the transaction is left
            // open here and release rolls it back. ACCESS EXCLUSIVE is the mode that blocks even a
            // plain SELECT.
            exec(locker, QStringLiteral("BEGIN"));
            exec(locker, QStringLiteral("LOCK TABLE t3 IN ACCESS EXCLUSIVE MODE"));
        }
        return locker;
    }
    // Has to get the session that lockT3 returned, since a lock can be given up just by its
    // holder.
    void release(const Session& locker) {
        exec(locker, engine_ == SQLEngine::mysql ? QStringLiteral("UNLOCK TABLES") : QStringLiteral("ROLLBACK"));
        locker->close();
    }

    SQLEngine engine_ = SQLEngine::postgres;
    const char* peer_ = nullptr;
    QString name_;
    Session admin_, db_;
    // Null until setUp has run to its end.
    std::unique_ptr<Tab> tab_;
};

void SearchDatabase::rowsAreBoundedListedAndReported() {
    const QList<DBRowTableHits> hits = tab_->search(QStringLiteral("xyz"));
    ASSERT_EQ(hits.size(), 3);
    EXPECT_EQ(hits[0].table, QStringLiteral("t1"));
    // Five of the 30 matching rows are listed and the flag tells that there are more. t2 has
    // exactly three matches, so there the flag stays off.
    EXPECT_EQ(hits[0].hits.size(), 5);
    EXPECT_TRUE(hits[0].more);
    EXPECT_EQ(hits[1].hits.size(), 3);
    EXPECT_FALSE(hits[1].more);
    EXPECT_EQ(hits[2].hits.size(), 1);
    // Row numbers count from zero: the match is the second row put into t3.
    EXPECT_EQ(hits[2].hits[0].rowNumber, 1);
    EXPECT_EQ(hits[2].hits[0].column, QStringLiteral("note"));
    EXPECT_EQ(hits[2].hits[0].snippet, QStringLiteral("the xyz"));
    EXPECT_EQ(hits[1].hits[2].snippet, QStringLiteral("XYZ"));
    const QString ellipsis = QStringLiteral("Searching") + QChar(0x2026);
    // The list opens with a text that names no table yet, goes on with one step per table in
    // search order, and closes with the absent value.
    EXPECT_EQ(tab_->progress, (QList<std::optional<QString>>{ellipsis, "Searching 1 of 3: " + path("t1"),
                                                             "Searching 2 of 3: " + path("t2"),
                                                             "Searching 3 of 3: " + path("t3"), std::nullopt}));
    // Case kept: only the exact spelling, whatever the server's collation lets LIKE return.
    const QList<DBRowTableHits> exact = tab_->search(QStringLiteral("xYz"), false);
    // Of xyz, xYz and XYZ in t2 one is left. t1 and t3 have no match in this spelling and get no
    // entry, not an empty one.
    ASSERT_EQ(exact.size(), 1);
    ASSERT_EQ(exact[0].hits.size(), 1);
    EXPECT_EQ(exact[0].hits[0].snippet, QStringLiteral("xYz"));
}

// Quotes, backslashes and LIKE's wildcards are the text itself, so the fetched rows are real
// matches and none is hidden behind 20 false ones.
void SearchDatabase::textsAreMatchedLiterally() {
    // As a LIKE pattern, an unescaped "50%" would also fit "5000 off". These 25 rows go in before
    // the real match, so they could fill a limited fetch and keep the real one out.
    QStringList rows;
    for (int i = 0; i < 25; ++i) rows << QStringLiteral("(%1, 0, '5000 off')").arg(i);
    exec(db_, QStringLiteral("INSERT INTO t1 VALUES ") + rows.join(u','));
    // The doubled quote is SQL's way to write one, so the stored text is O'Brien. In a_b the
    // underscore would stand for any character if it were not escaped.
    exec(db_, QStringLiteral("INSERT INTO t1 VALUES (100, 0, '50% off'), (101, 0, 'O''Brien'), (102, 0, 'a_b')"));
    // Two layers of escaping: the C++ literal sends a\\''b, and the server stores a\'b. The row is
    // added for the mysql engine alone, where a backslash escapes inside a string literal.
    if (engine_ == SQLEngine::mysql) exec(db_, QStringLiteral("INSERT INTO t2 VALUES (9, 0, 'a\\\\''b')"));
    tab_->metadata->load(db_, SQLEngine(engine_).spec());
    struct Case {
        QString text;
        QString table, value;
    };
    QList<Case> cases{{"O'B", "t1", "O'Brien"}, {"50%", "t1", "50% off"}, {"a_b", "t1", "a_b"}};
    if (engine_ == SQLEngine::mysql) cases.append({"a\\'b", "t2", "a\\'b"});
    for (const Case& c : cases) {
        const QList<DBRowTableHits> hits = tab_->search(c.text);
        // One table with one row proves the text was taken literally; a wildcard would bring in
        // the "5000 off" rows as well.
        ASSERT_EQ(hits.size(), 1) << c.text.toStdString();
        EXPECT_EQ(hits[0].table, c.table);
        ASSERT_EQ(hits[0].hits.size(), 1) << c.text.toStdString();
        EXPECT_EQ(hits[0].hits[0].snippet, c.value);
    }
}

// A table whose own name holds a dot is one name; on PostgreSQL, uuid and json columns are
// compared by their text, so neither their rows nor the table's other columns are skipped.
void SearchDatabase::dottedNamesAndTypedColumnsAreSearched() {
    // The name has to be quoted, or the server would read a.b as table b in schema a. Both places
    // marked %1 are filled by the one arg call.
    const QChar q = engine_ == SQLEngine::mysql ? u'`' : u'"';
    exec(db_, QStringLiteral("CREATE TABLE %1a.b%1 (id int, note varchar(100))").arg(q));
    exec(db_, QStringLiteral("INSERT INTO %1a.b%1 VALUES (1, 'dotted qqfind')").arg(q));
    const bool typed = engine_ == SQLEngine::postgres;
    if (typed) {
        exec(db_, QStringLiteral("CREATE TABLE typed (key uuid, doc jsonb, note text)"));
        // The first row holds the word in doc and in note, the second in neither. The second also
        // has a NULL document, which must not hide a match in its key.
        exec(db_, QStringLiteral("INSERT INTO typed VALUES ('1b4e28ba-2fa1-11d2-883f-0016d3cca427', "
                                 "'{\"k\": \"qqfind json\"}', 'typed qqfind'), "
                                 "('abcd0000-0000-0000-0000-000000000000', NULL, 'other')"));
    }
    tab_->metadata->load(db_, SQLEngine(engine_).spec());
    // t1, t2, t3 and a.b make four tables; typed is the fifth on PostgreSQL.
    const qsizetype tables = typed ? 5 : 4;
    // isLoaded is already true from the load in setUp and stays so during a reload. The number of
    // tables is what shows that the new catalog has arrived.
    ASSERT_TRUE(waitUntil([&] { return tab_->metadata->isLoaded() && tab_->metadata->tables().size() == tables; }));

    // "table / column / snippet" per hit.
    using Hits = std::vector<std::string>;
    struct Case {
        QString text;
        bool ignoreCase;
        Hits hits;
        bool withTyped;  // the case for a database with the typed table, or for one without
    };
    // QQFIND stands here twice, once for each kind of database. In typed, the row matches in doc
    // and in note but is expected once, under doc: a row gives one hit, at its first matching
    // column.
    const QList<Case> cases{
        {"QQFIND", true, {"a.b / note / dotted qqfind"}, false},
        {"QQFIND", true, {"a.b / note / dotted qqfind", "typed / doc / {\"k\": \"qqfind json\"}"}, true},
        {"typed qqfind", false, {"typed / note / typed qqfind"}, true},
        {"883F-0016", true, {"typed / key / 1b4e28ba-2fa1-11d2-883f-0016d3cca427"}, true},
        {"abcd0000", false, {"typed / key / abcd0000-0000-0000-0000-000000000000"}, true},
    };
    for (const Case& c : cases) {
        // Runs the cases that fit this server, so that the same list serves both.
        if (c.withTyped != typed) continue;
        SCOPED_TRACE(c.text.toStdString());
        Hits got;
        for (const DBRowTableHits& table : tab_->search(c.text, c.ignoreCase))
            for (const DBRowHit& hit : table.hits)
                got.push_back(QString(table.table + " / " + hit.column + " / " + hit.snippet).toStdString());
        EXPECT_EQ(got, c.hits);
    }
}

void SearchDatabase::cancelDropsTheLateAnswerAndDisconnectKeepsTheHits() {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnect" : "cancel");
        // Each round gets its own session, because a disconnect uses it up. db_ stays untouched
        // for the teardown.
        Session own = openOn(engine_, peer_, name_);
        ASSERT_TRUE(own);
        tab_->model.connectionState().setSession(own);
        // t3 is the last table searched. When the progress reaches it, t1 and t2 have been
        // answered and the third statement is waiting at the lock.
        const Session locker = lockT3();
        tab_->model.search().setSearchText(QStringLiteral("xyz"));
        tab_->model.search().startRowSearch();
        // Taken before the search is left, so that the end of the abandoned work can still be
        // awaited below.
        const QFuture<void> task = *tab_->model.search().rowSearchTask();
        ASSERT_TRUE(
            waitUntil([&] { return tab_->model.search().rowSearchProgress() == "Searching 3 of 3: " + path("t3"); }));
        if (disconnect)
            tab_->model.disconnect();
        else
            tab_->model.search().cancelRowSearch();
        // Checked while the lock is still held: the progress must go at once and not wait for the
        // server.
        EXPECT_EQ(tab_->model.search().rowSearchProgress(), std::nullopt);
        release(locker);
        // The held statement answers now; its answer must change nothing.
        ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
        // Lets queued events run, so that a late answer which did change something would show in
        // the checks below.
        QCoreApplication::processEvents();
        EXPECT_EQ(tab_->model.search().rowSearchProgress(), std::nullopt);
        if (disconnect) {
            ASSERT_TRUE(tab_->model.search().rowHits());
            // A disconnect keeps what was found so far, the hits of t1 and t2. A cancel drops the
            // result as a whole.
            ASSERT_EQ(tab_->model.search().rowHits()->size(), 2);
            EXPECT_EQ((*tab_->model.search().rowHits())[1].table, QStringLiteral("t2"));
        } else {
            EXPECT_EQ(tab_->model.search().rowHits(), std::nullopt);
            own->close();
        }
    }
}

// PostgreSQL: a view whose row takes two minutes to read. However the search is left (its stop
// control, back, a new search, new options, a disconnect, the tab closed), the server stops reading it at
// once, and the next search runs without waiting for anything left behind.
void SearchDatabase::abandonedSearchesStopOnTheServer() {
    // pg_sleep returns void, whose text is empty, so the row would read "slow xyz" in the end, but
    // after 120 seconds.
    exec(db_, QStringLiteral("CREATE VIEW slow AS SELECT 'slow xyz' || pg_sleep(120)::text AS note"));
    // Counts the running statements that read the view and contain the given text. It asks through
    // admin_, which is not busy with a search, and leaves out its own statement. A failed query
    // gives "?", which equals neither "1" nor "0", so an error cannot pass for a result.
    const auto active = [&](const QString& text) {
        const auto r =
            await(admin_->query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '") + name_ +
                                QStringLiteral("' AND state = 'active' AND pid <> pg_backend_pid() "
                                               "AND query LIKE '%\"slow\"%") +
                                text + QStringLiteral("%'")));
        return r && r->rows && !r->rows->empty() && !r->rows->front().empty() ? r->rows->front().front().value_or("")
                                                                              : QStringLiteral("?");
    };
    using TabPtr = std::unique_ptr<Tab>;
    // One way to leave a search. The function gets the owning pointer itself, because some ways
    // destroy the tab.
    struct Round {
        const char* how;
        std::function<void(TabPtr&)> leave;
    };
    const Round rounds[] = {
        {"stop control", [](TabPtr& t) { t->model.search().stopRowSearch(); }},
        {"back", [](TabPtr& t) { t->model.search().cancelRowSearch(); }},
        {"new row search",
         [](TabPtr& t) {
             // The new search has another text, so its own statement on the view does not count as
             // the one left behind.
             t->model.search().setSearchText(QStringLiteral("qqnext"));
             t->model.search().startRowSearch();
         }},
        {"new options",
         [](TabPtr& t) {
             DBSearchOptions options;
             options.ignoreCase = false;
             t->model.search().setSearchOptions(options);
             // A name search follows here and no new row search, so nothing but the change of
             // options and this call can end the running statement.
             t->model.search().runNameSearch();
         }},
        {"disconnect",
         [](TabPtr& t) {
             t->model.disconnect();
             // A disconnected tab is of no use to the next round; the empty pointer makes the loop
             // build a new one.
             t.reset();
         }},
        {"tab closed", [](TabPtr& t) { t.reset(); }},
    };
    TabPtr tab;
    int k = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.how);
        if (!tab) tab = std::make_unique<Tab>(engine_, openOn(engine_, peer_, name_));
        // A text of its own for each round, qqleft1 to qqleft6, keeps a statement left over from
        // one round out of the count of the next.
        const QString text = QStringLiteral("qqleft%1").arg(++k);
        tab->model.search().setSearchText(text);
        tab->model.search().startRowSearch();
        // The statement must be seen running on the server before the search is left. Otherwise
        // the wait for "0" could succeed before anything had started.
        ASSERT_TRUE(waitUntil([&] { return active(text) == QStringLiteral("1"); }));
        round.leave(tab);
        // Room for a kill dialled on a slow machine; a statement left to run holds for two minutes.
        EXPECT_TRUE(waitUntil([&] { return active(text) == QStringLiteral("0"); }, 60000));
    }
    // Nothing holds the view any more: it is replaced at once, and a new search over it ends.
    exec(db_, QStringLiteral("CREATE OR REPLACE VIEW slow AS SELECT 'slow xyz'::text AS note"));
    // The last round destroyed its tab, so this search starts on a new session and a newly read
    // catalog.
    tab = std::make_unique<Tab>(engine_, openOn(engine_, peer_, name_));
    QElapsedTimer took;
    took.start();
    const QList<DBRowTableHits> hits = tab->search(QStringLiteral("xyz"));
    // The bound is half of the view's 120 seconds, so a search that had to wait out an old
    // statement would exceed it.
    EXPECT_LT(took.elapsed(), 60000);
    // The view is searched like a table and comes first, before t1, t2 and t3.
    ASSERT_EQ(hits.size(), 4);
    EXPECT_EQ(hits[0].table, QStringLiteral("slow"));
    EXPECT_EQ(hits[0].hits[0].snippet, QStringLiteral("slow xyz"));
}

// The mysql engine is run against a MariaDB server, so the statements of that engine have to suit
// it.
const std::pair<SQLEngine::Case, const char*> searchPeers[] = {{SQLEngine::postgres, "postgres"},
                                                               {SQLEngine::mysql, "mariadb"}};

TEST(RowSearchOnServers, RowsAreBoundedListedAndReported) {
    for (const auto& [engine, peer] : searchPeers) {
        SCOPED_TRACE(peer);
        // Lives for one turn of the loop, so the database on this peer is dropped before the next
        // peer is used.
        SearchDatabase d(engine, peer);
        if (d.tab_) d.rowsAreBoundedListedAndReported();
    }
}

TEST(RowSearchOnServers, TextsAreMatchedLiterally) {
    for (const auto& [engine, peer] : searchPeers) {
        SCOPED_TRACE(peer);
        SearchDatabase d(engine, peer);
        if (d.tab_) d.textsAreMatchedLiterally();
    }
}

TEST(RowSearchOnServers, CancelDropsTheLateAnswerAndDisconnectKeepsTheHits) {
    for (const auto& [engine, peer] : searchPeers) {
        SCOPED_TRACE(peer);
        SearchDatabase d(engine, peer);
        if (d.tab_) d.cancelDropsTheLateAnswerAndDisconnectKeepsTheHits();
    }
}

TEST(RowSearchOnServers, DottedNamesAndTypedColumnsAreSearched) {
    for (const auto& [engine, peer] : searchPeers) {
        SCOPED_TRACE(peer);
        SearchDatabase d(engine, peer);
        if (d.tab_) d.dottedNamesAndTypedColumnsAreSearched();
    }
}

// Runs on PostgreSQL alone, since the body needs pg_sleep and pg_stat_activity.
TEST(RowSearchOnServers, AbandonedSearchesStopOnTheServer) {
    SearchDatabase d(SQLEngine::postgres, "postgres");
    if (d.tab_) d.abandonedSearchesStopOnTheServer();
}

// A hit shown at once and found in the tree, whose next selection report is then skipped once.
TEST(SearchRevealOnServer, ShowsTheTableAndOpensTheTree) {
    const Session admin = openOn(SQLEngine::postgres, "postgres");
    ASSERT_TRUE(admin);
    const QString name = QStringLiteral("orvel_reveal_%1").arg(getpid());
    exec(admin, QStringLiteral("DROP DATABASE IF EXISTS ") + name);
    exec(admin, QStringLiteral("CREATE DATABASE ") + name);
    {
        // The inner block makes the model and its tree go away before the database is dropped
        // below.
        const Session db = openOn(SQLEngine::postgres, "postgres", name);
        ASSERT_TRUE(db);
        exec(db, QStringLiteral("CREATE TABLE t1 (id int, note text)"));
        exec(db, QStringLiteral("CREATE TABLE t2 (id int, note text)"));
        Connection connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), ConnectionKind::postgres, false,
                              QString(), nullptr, nullptr);
        Model m(connection);
        m.connectionState().setSession(db);
        // The model is the tree's parent and deletes it. The roots are built before the tree is
        // handed over, so reveal has nodes to start from.
        auto* tree = new DatabaseTree(SQLEngine::postgres, db, name, std::nullopt, &m);
        tree->buildRoots();
        m.connectionState().setDbTree(tree);

        m.search().reveal(QStringLiteral("public"), QStringLiteral("t2"), QStringLiteral("note"));
        // A hit with a column opens the structure view with that column selected. The last call of
        // this test passes no column and gets the content view.
        EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::structure);
        EXPECT_EQ(m.structure().structureSelection(), QSet<QString>{QStringLiteral("note")});
        // The table is shown at once by a node that carries its path, while selectedID stays empty
        // until the matching node of the tree has been found.
        EXPECT_EQ(m.objectPathOf(m.selectedNode()), QStringLiteral("public.t2"));
        EXPECT_EQ(m.selectedID(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return m.selectedID().has_value(); }));
        // The flag stays set after the node is found, since it has to survive until the selection
        // is reported.
        EXPECT_TRUE(m.search().revealingSearchHit());
        DBNode* found = Model::node(*m.selectedID(), tree->roots());
        ASSERT_TRUE(found);
        // The node shown is now the tree's own one, no longer a stand-by for it.
        EXPECT_EQ(found, m.selectedNode());
        // The root and the table's parent must be open, or the selected node would not be visible
        // in the tree.
        EXPECT_TRUE(tree->roots().first()->isExpanded());
        EXPECT_TRUE(found->parent() && qobject_cast<DBNode*>(found->parent())->isExpanded());
        // The rail reports the new selection: skipped once, then handled again.
        int loads = 0;
        // Replaces the loading of columns by a counter, so the test sees whether a report led to a
        // load without asking the server.
        DatabaseTabTesting::Operations ops;
        ops.loadColumns = [&loads](Model&, const QString&) { ++loads; };
        DatabaseTabTesting::setOperations(ops);
        m.selectionChanged(m.selectedID());
        // The first report clears the flag and loads nothing, as reveal has already shown the
        // table. The same report again is an ordinary selection and loads once.
        EXPECT_FALSE(m.search().revealingSearchHit());
        EXPECT_EQ(loads, 0);
        m.selectionChanged(m.selectedID());
        EXPECT_EQ(loads, 1);
        // Puts the real operations back. The next reveal needs them, and the replacement refers to
        // the local counter.
        DatabaseTabTesting::setOperations({});
        // Already in structure mode: the next table's columns load at once.
        m.search().reveal(QString(), QStringLiteral("t1"), QStringLiteral("id"));
        EXPECT_TRUE(waitUntil([&] { return m.structure().columnsByObject().contains(QStringLiteral("t1")); }));
        m.search().reveal(QStringLiteral("public"), QStringLiteral("t1"), std::nullopt);
        EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::content);
        // An open session on the database would make PostgreSQL refuse the DROP that follows.
        db->close();
    }
    // Repeated because the server may still be ending the session closed just before.
    waitUntil(
        [&] {
            const auto r = await(admin->query(QStringLiteral("DROP DATABASE IF EXISTS ") + name));
            return r && !r->error;
        },
        30000);
    admin->close();
}

}  // namespace

}  // namespace search_peers_test
