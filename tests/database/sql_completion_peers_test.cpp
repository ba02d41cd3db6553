// Completion in the offscreen completing view, over a catalog loaded from the postgres peer.
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "database/SchemaMetadata.h"
#include "database/statements/SqlCompletion.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "support/Peers.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/CompletionDriver.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace sql_completion_peers_test {

using orveltest::await;
using Session = std::shared_ptr<const SQLSession>;

// Waits for the connection to finish. A failed expectation does not stop the test here, so callers
// must check the returned session before using it; it is null when no outcome arrived.
Session openPostgres(const QString& database = {}) {
    const auto o = await(SQLSession::connect(orveltest::peerConnectParams("postgres", database), SQLEngine::postgres));
    EXPECT_TRUE(o && o->kind == SQLSession::ConnectOutcome::Kind::success) << (o ? o->message.toStdString() : "");
    return o ? o->session : nullptr;
}

// A failed statement is recorded with its SQL and the server's error, but the test goes on.
// Callers that depend on the result wrap the call in ASSERT_TRUE.
bool run(const Session& s, const QString& sql) {
    const auto r = await(s->query(sql));
    EXPECT_TRUE(r && r->ok) << sql.toStdString() << ": " << (r ? r->error.value_or("").toStdString() : "no reply");
    return r && r->ok;
}

TEST(SqlCompletionPeers, TypedQualifierListsServerColumnsAndReturnInserts) {
    // The process id keeps test processes running at the same time from sharing a database.
    const QString name = QStringLiteral("orvel_completion_%1").arg(getpid());
    const Session admin = openPostgres();
    ASSERT_TRUE(admin);
    // Process ids are reused, so a database left by an earlier run could otherwise make CREATE
    // DATABASE fail.
    run(admin, QStringLiteral("DROP DATABASE IF EXISTS ") + name);
    ASSERT_TRUE(run(admin, QStringLiteral("CREATE DATABASE ") + name));
    {
        // This scope ends before the DROP DATABASE below, because PostgreSQL refuses to drop a
        // database that still has sessions.
        const Session db = openPostgres(name);
        ASSERT_TRUE(db);
        ASSERT_TRUE(run(db, QStringLiteral("CREATE SCHEMA sales")));
        ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE public.orders (id integer PRIMARY KEY, total numeric(10,2), "
                                           "placed timestamp with time zone)")));
        // A second orders table with a different column shows which one the alias resolves to: x
        // must not appear in the list.
        ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE sales.orders (x text)")));
        ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE public.users (id bigint, name varchar(40))")));

        SchemaMetadata metadata;
        metadata.load(db, SQLEngine(SQLEngine::postgres).spec());
        // Loading runs in the background, and completion reads whatever the catalog holds at that
        // moment, so typing must wait for it.
        ASSERT_TRUE(orveltest::waitUntil([&] { return metadata.isLoaded(); }));

        QWidget window;
        auto* view = new CompletingTextView(&window);
        view->resize(500, 200);
        // The callback holds metadata by reference, so metadata is declared first and outlives the
        // driver.
        CompletionDriver driver(
            view,
            [&](const QString& text, int location, int length) {
                return SQLCompletion::complete(text, location, length, &metadata);
            },
            true);
        driver.followDocument();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        view->setFocus();
        ASSERT_TRUE(orveltest::waitUntil([&] { return view->hasFocus(); }, 10000));

        QTest::keyClicks(view, "SELECT * FROM orders o WHERE o.");
        SQLCompletionsPanel* panel = view->completionsPanel();
        ASSERT_TRUE(panel->isVisible());
        using SQLCompletion::Item;
        using SQLCompletion::Kind;
        // Columns come in table order with the server's full type names, precision included.
        EXPECT_EQ(panel->items(), (QList<Item>{{"id", Kind::column, "integer"},
                                               {"total", Kind::column, "numeric(10,2)"},
                                               {"placed", Kind::column, "timestamp with time zone"}}));
        EXPECT_EQ(QApplication::focusWidget(), view);

        // The first item is selected at the start, so one Down moves from id to total, and Return
        // inserts it after the dot.
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(view->toPlainText(), "SELECT * FROM orders o WHERE o.total");
        EXPECT_FALSE(panel->isVisible());

        // The other schema's table through its path, and the schema's own tables.
        view->clear();
        QTest::keyClicks(view, "SELECT * FROM sales.");
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->items(), (QList<Item>{{"orders", Kind::table, std::nullopt}}));
        db->close();
    }
    // The server may need a moment to end the closed session, and the drop fails until then, so it
    // is tried again.
    orveltest::waitUntil(
        [&] {
            const auto r = await(admin->query(QStringLiteral("DROP DATABASE IF EXISTS ") + name));
            return r && r->ok;
        },
        30000);
    admin->close();
}

}  // namespace sql_completion_peers_test
