// The schema catalog from synthetic catalog rows (a stand-in core answers the two statements),
// and the read-only document over a cell value.
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "database/session/SqlValueDocumentBackend.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace schema_metadata_test {

using orveltest::FakeSqlCore;
using Reply = std::optional<std::string>;

// The fake core is one shared instance, so answers and recorded calls carry over from test to test
// until reset replaces them. A test therefore calls reset before it relies on either.
FakeSqlCore& fake() { return FakeSqlCore::instance(); }
const SQLEngineSpec& pg() { return SQLEngine(SQLEngine::postgres).spec(); }

// Answers the columns and keys statements with these rows (JSON arrays of rows).
FakeSqlCore::Responder catalog(std::string columnRows, std::string keyRows) {
    return [=](const std::string& call) -> Reply {
        // The SQL is all that follows the first bar of the call text. Later bars stay in it:
        // "x|SELECT a||b" gives "SELECT a||b".
        const QString sql = QString::fromStdString(call).section(u'|', 1);
        if (sql == pg().allColumnsQuery()) return R"({"ok":true,"rows":)" + columnRows + "}";
        if (sql == pg().allForeignKeysQuery()) return R"({"ok":true,"rows":)" + keyRows + "}";
        // A call that is neither of the two statements gets no answer from this responder.
        return std::nullopt;
    };
}

// Opens a session by answering whatever is called with handle 3. This installs its own responder,
// so a test has to call it first and set its catalog rows afterwards; the other way round the rows
// would be lost.
std::shared_ptr<const SQLSession> session() {
    fake().reset([](const std::string&) -> Reply { return R"({"ok":true,"handle":3})"; });
    const auto o = orveltest::await(SQLSession::connect({}, SQLEngine::postgres, FakeSqlCore::api()));
    EXPECT_TRUE(o && o->session);
    return o ? o->session : nullptr;
}

// Returns once the foreign keys are announced. They are applied after the columns, so by then both
// halves of the catalog are in place. The spy has to exist before load starts, or an early signal
// would be missed. A failed ASSERT here leaves this helper but not the calling test.
void loadAndWait(SchemaMetadata& m, const std::shared_ptr<const SQLSession>& s) {
    QSignalSpy keys(&m, &SchemaMetadata::foreignKeysChanged);
    m.load(s, pg());
    ASSERT_TRUE(orveltest::waitUntil([&] { return keys.count() > 0; }));
}

TEST(SchemaMetadataRows, GroupsOnlyAdjacentRowsAndReadsTheFlags) {
    auto s = session();
    // A column row reads schema, table, column, type, nullable, key mark. Some rows stop early on
    // purpose, and the last two lack a table name or a column name.
    fake().reset(catalog(R"([
        ["", "t1", "a", "int", "YES", "PRI"],
        ["", "t2", "b", "text", "yes", "pri"],
        ["", "t1", "c", "text", "Y", ""],
        ["", "t1", "d", null, "y"],
        ["", "t1", "e", "int", "NO"],
        ["", "t1", "f", "int", ""],
        ["", "t1", "g", "int"],
        ["", "", "x", "int", "YES"],
        ["", "t1", "", "int", "YES"]])",
                         R"([
        ["fk", "", "t1", "a", "", "t2", "b"],
        ["fk", "", "t1", "c", "", "t2", ""],
        ["fk", "", "t2", "b", "", "t1", "a"],
        ["lost", "", "t1", "a", "", "", "x"],
        ["lost", "", "t1", "c", "", "t2", "y"],
        ["skip", "", "", "a", "", "t2", "b"],
        ["skip", "", "t1", null, "", "t2", "b"]])"));
    SchemaMetadata m;
    loadAndWait(m, s);
    EXPECT_TRUE(m.isLoaded());

    // The rows run t1, t2, t1, so t1 is opened twice and makes entries 0 and 2. The two rows with
    // an empty name add neither a table nor a column.
    ASSERT_EQ(m.tables().size(), 3);
    EXPECT_EQ(m.tables()[0].name, "t1");
    EXPECT_EQ(m.tables()[1].name, "t2");
    EXPECT_EQ(m.tables()[2].name, "t1");
    // The path map holds one index per path and the last group wins, while the name map keeps
    // both. A lookup of "t1" thus lands on entry 2, whose first column is c and not a.
    EXPECT_EQ(m.tableIndexByPath().value("t1"), 2);
    EXPECT_EQ(m.tableIndexesByName().value("t1"), (QList<int>{0, 2}));
    EXPECT_EQ(m.table("t1")->columns.first().name, "c");

    const auto& first = m.tables()[0].columns.first();
    EXPECT_TRUE(first.nullable);
    EXPECT_TRUE(first.isPrimaryKey);
    EXPECT_TRUE(m.tables()[1].columns.first().nullable);
    // The key mark is compared with its case, unlike the nullable flag, where "yes" counts as
    // "YES" does.
    EXPECT_FALSE(m.tables()[1].columns.first().isPrimaryKey);  // "pri"
    QList<bool> nullable;
    for (const auto& c : m.tables()[2].columns) nullable.append(c.nullable);
    // Columns c to g carry "Y", "y", "NO", an empty text and no field at all. The first two mean
    // nullable; a missing field reads as not nullable.
    EXPECT_EQ(nullable, (QList<bool>{true, true, false, false, false}));
    // A null type becomes an empty string.
    EXPECT_EQ(m.tables()[2].columns[1].type, "");

    // Same name and table: one key with two pairs; another table: a new key; a key whose first
    // row lacks the referenced table is dropped, whatever its later rows say.
    ASSERT_EQ(m.foreignKeys().size(), 2);
    EXPECT_EQ(m.foreignKeys()[0].fromColumns, (QStringList{"a", "c"}));
    // The empty referenced column is kept, so that the two lists stay the same length and pair up
    // by position: a with b, c with nothing.
    EXPECT_EQ(m.foreignKeys()[0].toColumns, (QStringList{"b", ""}));
    EXPECT_EQ(m.foreignKeys()[1].fromTable, "t2");
    // The word sets hold t1 once although it has two table entries, and the empty schema adds no
    // word. Column x is absent because its row had no table.
    EXPECT_EQ(m.tableNameWords(), (QSet<QString>{"t1", "t2"}));
    EXPECT_EQ(m.columnNameWords(), (QSet<QString>{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_TRUE(m.schemaNameWords().isEmpty());
}

TEST(SchemaMetadataLookups, PathsNamesKeysAndCase) {
    auto s = session();
    // The tables get the indexes 0 public.orders, 1 Sales.Orders, 2 sales.orders, 3 plain and 4
    // public.customers. Neighbouring rows whose names differ in case are not merged into one
    // table.
    fake().reset(catalog(R"([
        ["public", "orders", "id", "int", "NO", "PRI"],
        ["public", "orders", "Customer_ID", "int", "YES", ""],
        ["Sales", "Orders", "id", "int", "NO", "PRI"],
        ["Sales", "Orders", "region", "text", "NO", "PRI"],
        ["sales", "orders", "late", "int", "NO", ""],
        ["", "plain", "x", "int", "NO", ""],
        ["public", "customers", "id", "int", "NO", "PRI"]])",
                         R"([
        ["fk_c", "public", "orders", "customer_id", "public", "customers", "id"]])"));
    SchemaMetadata m;
    loadAndWait(m, s);

    // Paths that differ only in case: the later table answers for both.
    EXPECT_EQ(m.table("Sales.Orders")->columns.first().name, "late");
    EXPECT_EQ(m.table("sales.orders")->columns.first().name, "late");
    EXPECT_EQ(m.tableIndexesByName().value("orders"), (QList<int>{0, 1, 2}));
    // Fallback by bare name for completion; never for editing.
    EXPECT_EQ(m.table("other.orders")->schema, "public");
    EXPECT_FALSE(m.exactTable("other", "orders"));
    EXPECT_EQ(m.exactTable("PUBLIC", "Orders")->schema, "public");
    EXPECT_EQ(m.exactTable("", "plain")->name, "plain");
    // An empty schema matches just a table that has none, such as plain. The three orders tables
    // have schemas, so none of them is an exact match.
    EXPECT_FALSE(m.exactTable("", "orders"));
    // A bare name that fits several tables gives the first of them, here index 0 of 0, 1 and 2.
    EXPECT_EQ(m.table("orders")->schema, "public");
    EXPECT_FALSE(m.table("nothing"));

    EXPECT_EQ(m.tableNamed("\"public\".\"orders\"")->schema, "public");
    EXPECT_EQ(m.tableNamed("[Sales].[Orders]")->columns.first().name, "late");
    EXPECT_EQ(m.tableNamed("`plain`")->name, "plain");
    // Nothing is left once the quote marks are taken off, and an empty name finds no table.
    EXPECT_FALSE(m.tableNamed("\"\"``[]"));
    EXPECT_EQ(m.tableCount("ORDERS"), 3);
    EXPECT_EQ(m.tableCount("\"orders\""), 0);  // used unchanged
    // The count goes by bare table name, so a text with a schema in front is no table's name.
    EXPECT_EQ(m.tableCount("public.orders"), 0);

    EXPECT_EQ(m.foreignKeysForTable("PUBLIC.ORDERS").size(), 1);
    EXPECT_EQ(m.foreignKeysForTable("x.orders").size(), 1);  // any schema's orders
    // Keys are looked up by the table they start from. customers is just the target of fk_c.
    EXPECT_TRUE(m.foreignKeysForTable("x.customers").isEmpty());
    // The key row says customer_id, the column row Customer_ID and the caller CUSTOMER_ID; the
    // match ignores case.
    EXPECT_EQ(m.foreignKey("public.orders", "CUSTOMER_ID")->toPath(), "public.customers");
    EXPECT_FALSE(m.foreignKey("public.orders", "id"));
    // The path leads to index 2, whose one column has no key mark. The two key columns of
    // Sales.Orders are not reachable by path, since the later table took its place.
    EXPECT_EQ(m.primaryKeyColumns("sales.orders"), QStringList());
    EXPECT_EQ(m.primaryKeyColumns("public.orders"), QStringList{"id"});
    // Sales and sales count as one schema, listed in its first spelling, and the empty schema of
    // plain is left out. The word set holds the lower-case form.
    EXPECT_EQ(m.schemaNames(), (QStringList{"public", "Sales"}));
    EXPECT_EQ(m.schemaNameWords(), (QSet<QString>{"public", "sales"}));
}

TEST(SchemaMetadataLoad, AppliesColumnsThenKeysAndTellsOnlyOfChanges) {
    auto s = session();
    SchemaMetadata m;
    // Before any load every lookup answers nothing.
    EXPECT_FALSE(m.isLoaded());
    EXPECT_FALSE(m.table("t"));
    EXPECT_FALSE(m.tableNamed("t"));
    EXPECT_FALSE(m.exactTable("", "t"));
    EXPECT_EQ(m.tableCount("t"), 0);
    EXPECT_TRUE(m.foreignKeysForTable("t").isEmpty());
    EXPECT_FALSE(m.foreignKey("t", "a"));
    EXPECT_TRUE(m.primaryKeyColumns("t").isEmpty());
    EXPECT_TRUE(m.schemaNames().isEmpty());

    const std::string columns = R"([["s", "t", "a", "int", "NO", "PRI"], ["s", "u", "b", "int", "NO", ""]])";
    const std::string keys = R"([["k", "s", "u", "b", "s", "t", "a"]])";
    fake().reset(catalog(columns, keys));
    // Holds back the answer to the keys statement until open is called, which makes the state
    // between the two answers observable.
    fake().shut(pg().allForeignKeysQuery()->toStdString());
    QSignalSpy tables(&m, &SchemaMetadata::tablesChanged);
    QSignalSpy loaded(&m, &SchemaMetadata::isLoadedChanged);
    m.load(s, pg());
    // The keys answer late: tables are there, the lookups are not yet.
    ASSERT_TRUE(orveltest::waitUntil([&] { return tables.count() == 1; }));
    EXPECT_EQ(m.tables().size(), 2);
    EXPECT_EQ(m.schemaNames(), QStringList{"s"});
    // The path lookup is built when the keys have been dealt with, so the list already has two
    // tables while a search by path still finds none.
    EXPECT_FALSE(m.table("s.t"));
    EXPECT_TRUE(m.foreignKeysForTable("s.u").isEmpty());
    EXPECT_FALSE(m.isLoaded());
    fake().open();
    ASSERT_TRUE(orveltest::waitUntil([&] { return loaded.count() == 1; }));
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(m.foreignKey("s.u", "B")->toTable, "t");

    // A second load of the same catalog: isLoaded stays true, equal maps and sets stay quiet,
    // the lists are told anew.
    QSignalSpy byPath(&m, &SchemaMetadata::tableIndexByPathChanged);
    QSignalSpy byName(&m, &SchemaMetadata::tableIndexesByNameChanged);
    QSignalSpy words(&m, &SchemaMetadata::tableNameWordsChanged);
    QSignalSpy keysBy(&m, &SchemaMetadata::foreignKeysByFromPathChanged);
    QSignalSpy keyList(&m, &SchemaMetadata::foreignKeysChanged);
    fake().shut(pg().allForeignKeysQuery()->toStdString());
    m.load(s, pg());
    ASSERT_TRUE(orveltest::waitUntil([&] { return tables.count() == 2; }));
    // A reload does not take the loaded state back while its keys are outstanding.
    EXPECT_TRUE(m.isLoaded());
    fake().open();
    ASSERT_TRUE(orveltest::waitUntil([&] { return keyList.count() == 1; }));
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(byPath.count(), 0);
    EXPECT_EQ(byName.count(), 0);
    EXPECT_EQ(words.count(), 0);
    // The map of keys by path is announced although its content is the same, unlike the index maps
    // above.
    EXPECT_EQ(keysBy.count(), 1);

    // A reload whose columns shrink while its keys are still out: the old maps must not point
    // past the new list.
    fake().reset(catalog(R"([])", keys));
    fake().shut(pg().allForeignKeysQuery()->toStdString());
    m.load(s, pg());
    ASSERT_TRUE(orveltest::waitUntil([&] { return tables.count() == 3; }));
    EXPECT_TRUE(m.tables().isEmpty());
    // s.u had index 1 and the list is now empty, so a lookup through the old map has to check the
    // index against the list before using it.
    EXPECT_FALSE(m.table("s.u"));
    EXPECT_FALSE(m.exactTable("s", "u"));
    EXPECT_TRUE(m.primaryKeyColumns("s.t").isEmpty());
    fake().open();
    ASSERT_TRUE(orveltest::waitUntil([&] { return keyList.count() == 2; }));
    // This one change is the emptied map. The second load left the map equal and added nothing to
    // the count.
    EXPECT_EQ(byPath.count(), 1);
    EXPECT_TRUE(m.isLoaded());
}

TEST(SchemaMetadataLoad, FailedStatementsStillEndLoaded) {
    auto s = session();
    // Both the columns and the keys statement fail here. The load must still end, with empty
    // lists, or whoever waits for isLoaded would wait for ever.
    fake().reset([](const std::string&) -> Reply { return R"({"ok":false,"error":"permission denied"})"; });
    SchemaMetadata m;
    QSignalSpy loaded(&m, &SchemaMetadata::isLoadedChanged);
    m.load(s, pg());
    ASSERT_TRUE(orveltest::waitUntil([&] { return m.isLoaded(); }));
    EXPECT_TRUE(m.tables().isEmpty());
    EXPECT_TRUE(m.foreignKeys().isEmpty());

    // An engine without a keys statement: the columns alone finish the load.
    fake().reset(
        [](const std::string&) -> Reply { return R"({"ok":true,"rows":[["", "t", "a", "String", "NO", ""]]})"; });
    // The spec handed to load decides which statements are sent, not the engine the session was
    // opened with; s is a postgres session.
    const SQLEngineSpec& ch = SQLEngine(SQLEngine::clickhouse).spec();
    ASSERT_FALSE(ch.allForeignKeysQuery());
    SchemaMetadata m2;
    m2.load(s, ch);
    ASSERT_TRUE(orveltest::waitUntil([&] { return m2.isLoaded(); }));
    EXPECT_EQ(m2.tables().size(), 1);
    // The reset above began a new call list, so one call means that the columns statement went out
    // and no keys statement followed.
    EXPECT_EQ(fake().calls().size(), 1);
}

TEST(SqlValueDocument, ARefusedSaveAndStableStamps) {
    const QUuid id = QUuid::createUuid();
    // An empty value and one with a zero byte in front. The length 3 is given explicitly, because
    // a length found by scanning would stop at that zero.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\x00\xff\x01", 3)}) {
        SQLValueDocumentBackend doc(bytes, QStringLiteral("shop.orders row 4 \"blob\""), id,
                                    QStringLiteral("orders/4/blob"));
        const auto loaded = orveltest::await(doc.load());
        ASSERT_TRUE(loaded);
        const auto& ld = std::get<LoadedDocument>(*loaded);
        EXPECT_EQ(ld.data, bytes);
        EXPECT_EQ(ld.stamp.size, bytes.size());
        // A stamp with nothing but the size set must equal the loaded one, so the document fills
        // in no other field that takes part in the comparison.
        DocumentStamp sized;
        sized.size = bytes.size();
        EXPECT_EQ(ld.stamp, sized);
        EXPECT_EQ(ld.payload.kind, DocumentPayload::Kind::none);
        const auto stat = orveltest::await(doc.stat());
        ASSERT_TRUE(stat);
        EXPECT_EQ(std::get<std::optional<DocumentStamp>>(*stat), ld.stamp);

        // The stamp passed is the current one, so the refusal comes from the document being
        // read-only and not from a conflict. That is also why no remote stamp is reported.
        const auto saved = orveltest::await(doc.save("new", ld.stamp, {}, true));
        ASSERT_TRUE(saved);
        const auto& err = std::get<DocumentError>(*saved);
        EXPECT_EQ(err.kind, DocumentError::Kind::readOnly);
        EXPECT_EQ(err.message, "This is a copy of a value read from shop.orders row 4 \"blob\".");
        EXPECT_EQ(err.hint, "Editing binary columns isn't supported yet; the cell itself is the place to change it.");
        EXPECT_FALSE(err.remoteStamp);

        const DocumentIdentity want{DocumentProvider::cellValue, id, "shop.orders row 4 \"blob\"", std::nullopt,
                                    "orders/4/blob"};
        EXPECT_EQ(doc.identity(), want);
        EXPECT_FALSE(doc.capabilities().canWrite);
        // The capabilities equal the default ones, so no ability is switched on by accident.
        EXPECT_EQ(doc.capabilities(), DocumentCapabilities{});
        EXPECT_FALSE(doc.saveProgress());
    }
    // A value may come without a connection; the identity then keeps that gap and still carries
    // the name given.
    SQLValueDocumentBackend loose("x", "results", std::nullopt, "results/0/a");
    EXPECT_FALSE(loose.identity().connectionID);
    EXPECT_EQ(loose.identity().authority, "results");
}

}  // namespace schema_metadata_test
