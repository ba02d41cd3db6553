// Following a foreign key whose referenced columns the catalog leaves unnamed, against a stand-in
// core (no server here leaves them out).
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "library/records/Connection.h"

#include <gtest/gtest.h>

namespace tab_foreign_keys_test {

using orveltest::FakeSqlCore;
using Reply = std::optional<std::string>;

// Walks one tab from a loaded catalog to a followed key: one key has a referenced table with key
// columns, the other points at a table the catalog doesn't list.
TEST(FollowForeignKey, UnnamedReferenceUsesTheTargetsFirstKeyColumn) {
    const SQLEngineSpec& pg = SQLEngine(SQLEngine::postgres).spec();
    FakeSqlCore& fake = FakeSqlCore::instance();
    // Each call arrives as text split by '|', with the SQL in the second field. The first match
    // answers, so the catalog queries are tested before the general "query|" branch.
    fake.reset([spec = &pg](const std::string& call) -> Reply {
        const QString text = QString::fromStdString(call);
        if (text.startsWith("connect|")) return R"({"ok":true,"handle":3})";
        const QString sql = text.section(u'|', 1, 1);
        // Both code and id of sales.customers are marked PRI, and code is listed first, so a
        // lookup by id would show up as a wrong WHERE clause below.
        if (sql == spec->allColumnsQuery())
            return R"({"ok":true,"rows":[
                ["sales", "customers", "code", "text", "NO", "PRI"],
                ["sales", "customers", "id", "integer", "NO", "PRI"],
                ["public", "invoices", "id", "integer", "NO", "PRI"],
                ["public", "invoices", "customer", "text", "YES", ""],
                ["public", "invoices", "other", "text", "YES", ""]]})";
        // The last field, the referenced column, is empty in both rows.
        if (sql == spec->allForeignKeysQuery())
            return R"({"ok":true,"rows":[
                ["fk", "public", "invoices", "customer", "sales", "customers", ""],
                ["fk2", "public", "invoices", "other", "public", "nowhere", ""]]})";
        if (text.startsWith("query|")) return R"({"ok":true,"columns":["code","id"],"rows":[["A7","1"]]})";
        return std::nullopt;
    });
    const auto o = orveltest::await(SQLSession::connect({}, SQLEngine::postgres, FakeSqlCore::api()));
    ASSERT_TRUE(o && o->session);

    Connection connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                          QString(), nullptr, nullptr);
    DatabaseTabModel m(connection);
    m.connectionState().setSession(o->session);
    auto* metadata = new SchemaMetadata(&m);
    metadata->load(o->session, pg);
    // Targets are resolved from the metadata, so it has to be loaded before the tab gets it.
    ASSERT_TRUE(orveltest::waitUntil([&] { return metadata->isLoaded(); }));
    m.connectionState().setMetadata(metadata);
    auto* node =
        new DBNode("invoices", std::nullopt, DBNodeKind::of(DBNodeKind::table),
                   DBNodeContext{std::nullopt, QStringLiteral("public"), QStringLiteral("invoices")}, std::nullopt, &m);
    m.setSelectedNode(node);
    m.setMode(DatabaseTab::DetailMode::content);

    // A target is listed even when no column can be resolved for it, as with public.nowhere.
    EXPECT_EQ(m.foreignKeyTargets(),
              (QHash<QString, QString>{{"customer", "sales.customers"}, {"other", "public.nowhere"}}));

    // No referenced column and no key on the referenced table: nothing happens.
    m.followForeignKey("other", QStringLiteral("x"));
    EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::content);
    EXPECT_TRUE(m.queryMode().query().isEmpty());

    // The upper-case name still finds the customer column: its target is sales.customers, whose
    // first key column is code, giving "code" = 'A7'.
    m.followForeignKey("CUSTOMER", QStringLiteral("A7"));
    EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::query);
    EXPECT_EQ(m.queryMode().query(), "SELECT * FROM \"sales\".\"customers\" WHERE \"code\" = 'A7'");
    // Not running is also true before a run starts, so the wait asks for a result as well.
    ASSERT_TRUE(orveltest::waitUntil([&] { return !m.running() && !m.queryMode().statementResults().isEmpty(); }));
    QStringList queries;
    for (const QString& call : fake.calls())
        if (call.startsWith("query|")) queries.append(call.section(u'|', 1, 1));
    // Exactly one "query|" call went out, so the unresolved key sent nothing.
    EXPECT_EQ(queries, QStringList{m.queryMode().query()});
    m.shutdown();
}

}  // namespace tab_foreign_keys_test
