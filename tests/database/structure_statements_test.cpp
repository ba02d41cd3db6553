/*
 * Pins the exact DDL text that each engine's spec builds for changing a table's structure:
 * columns, indexes, foreign keys and triggers. The tests call the builders and compare strings
 * without opening a session, so quoting, spacing and clause order all count. A builder with no
 * statement for a request gives an empty optional, which differs from an empty list, meaning that
 * nothing has to run. For column changes the two helpers describe the column as it stands and as
 * it should become, and the expected statements follow from the difference.
 */
#include "database/session/SqlEngineSpec.h"

#include <gtest/gtest.h>

namespace structure_statements_test {

namespace {

const SQLEngineSpec& specOf(SQLEngine e) { return e.spec(); }

// No default is a null QString here but nullopt in wanted(). The builders have to treat the two as
// equal, or the unchanged column in the alter test would not give an empty list.
SQLColumn present(const QString& name, const QString& type, bool nullable, const QString& def = {},
                  const QString& extra = {}) {
    SQLColumn c;
    c.name = name;
    c.type = type;
    c.nullable = nullable;
    c.defaultValue = def;
    c.extra = extra;
    return c;
}

// Describes the whole wanted state, not a set of edits. Leaving out the default therefore asks for
// a column without one, and drops the default that the present column has.
SQLColumnChange wanted(const QString& name, const QString& type, bool nullable,
                       std::optional<QString> def = std::nullopt) {
    return SQLColumnChange{name, type, nullable, std::move(def)};
}

TEST(StructureStatements, AddAndDropColumn) {
    EXPECT_EQ(specOf(SQLEngine::postgres).addColumnStatement("public", "t", "c", "int", true, QString()),
              QStringLiteral("ALTER TABLE \"public\".\"t\" ADD COLUMN \"c\" int"));
    EXPECT_EQ(specOf(SQLEngine::postgres).addColumnStatement("public", "t", "c", "int", false, QStringLiteral("0")),
              QStringLiteral("ALTER TABLE \"public\".\"t\" ADD COLUMN \"c\" int NOT NULL DEFAULT 0"));
    // Oracle takes the column in parentheses and needs DEFAULT ahead of NOT NULL, the reverse of
    // the order used for PostgreSQL and SQL Server here.
    EXPECT_EQ(specOf(SQLEngine::oracle).addColumnStatement("HR", "T", "C", "NUMBER", false, QStringLiteral("0")),
              QStringLiteral("ALTER TABLE \"HR\".\"T\" ADD (\"C\" NUMBER DEFAULT 0 NOT NULL)"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver).addColumnStatement("dbo", "t", "c", "int", false, QStringLiteral("1")),
              QStringLiteral("ALTER TABLE [dbo].[t] ADD [c] int NOT NULL DEFAULT 1"));
    // An empty schema leaves the qualifier out altogether, and nullopt writes no DEFAULT clause,
    // just as the null string does above.
    EXPECT_EQ(specOf(SQLEngine::mysql).addColumnStatement("", "t", "c", "int", true, std::nullopt),
              QStringLiteral("ALTER TABLE `t` ADD COLUMN `c` int"));
    // A table name holding a dot stays one name.
    EXPECT_EQ(specOf(SQLEngine::postgres).dropColumnStatement("s", "a.b", "c"),
              QStringLiteral("ALTER TABLE \"s\".\"a.b\" DROP COLUMN \"c\""));
    // ClickHouse names are escaped with backslashes: in the four-character name the backtick and
    // the backslash each gain one in front. A bare backtick would end the identifier early.
    EXPECT_EQ(specOf(SQLEngine::clickhouse).dropColumnStatement("db", "t", "c`x\\"),
              QStringLiteral("ALTER TABLE `db`.`t` DROP COLUMN `c\\`x\\\\`"));
}

// Each expected list is in the order of execution. Changes address the column by its present name,
// so the rename has to come last.
TEST(StructureStatements, AlterColumnPerEngine) {
    const SQLColumn qty = present("qty", "int", true);
    // Nothing changed: the empty list everywhere but Athena.
    for (SQLEngine e : SQLEngine::allCases()) {
        const auto same = specOf(e).alterColumnStatements("s", "t", qty, wanted("qty", "int", true));
        // Athena gives no list even when nothing changed. Comparing an empty optional with an
        // empty QStringList fails, so the other branch also proves that those engines did answer.
        if (e == SQLEngine::athena)
            EXPECT_FALSE(same);
        else
            EXPECT_EQ(same, QStringList()) << qPrintable(e.rawValue());
    }
    const auto pg = [](const SQLColumn& from, const SQLColumnChange& to) {
        return specOf(SQLEngine::postgres).alterColumnStatements("public", "t", from, to);
    };
    // Only the difference is written: the default 5 goes away, while the equal type and flag
    // produce no statement.
    EXPECT_EQ(pg(present("c", "int", true, "5"), wanted("c", "int", true)),
              QStringList{"ALTER TABLE \"public\".\"t\" ALTER COLUMN \"c\" DROP DEFAULT"});
    EXPECT_EQ(pg(present("c", "int", false), wanted("c", "int", true)),
              QStringList{"ALTER TABLE \"public\".\"t\" ALTER COLUMN \"c\" DROP NOT NULL"});
    // Type, flag, default and name all differ, which gives four statements in that order. The
    // parentheses around the list keep its commas from splitting the macro's arguments.
    EXPECT_EQ(pg(present("c", "int", true), wanted("d", "bigint", false, "7")),
              (QStringList{"ALTER TABLE \"public\".\"t\" ALTER COLUMN \"c\" TYPE bigint",
                           "ALTER TABLE \"public\".\"t\" ALTER COLUMN \"c\" SET NOT NULL",
                           "ALTER TABLE \"public\".\"t\" ALTER COLUMN \"c\" SET DEFAULT 7",
                           "ALTER TABLE \"public\".\"t\" RENAME COLUMN \"c\" TO \"d\""}));
    EXPECT_EQ(specOf(SQLEngine::duckdb)
                  .alterColumnStatements("main", "t", present("c", "INTEGER", true), wanted("c", "BIGINT", true)),
              QStringList{"ALTER TABLE \"main\".\"t\" ALTER COLUMN \"c\" TYPE BIGINT"});

    // MySQL: MODIFY under the present name, then RENAME; the counter survives MODIFY.
    const auto my = [](const SQLColumn& from, const SQLColumnChange& to) {
        return specOf(SQLEngine::mysql).alterColumnStatements("", "t", from, to);
    };
    EXPECT_EQ(
        my(present("c", "int", true), wanted("d", "bigint", false)),
        (QStringList{"ALTER TABLE `t` MODIFY COLUMN `c` bigint NOT NULL", "ALTER TABLE `t` RENAME COLUMN `c` TO `d`"}));
    // MODIFY replaces the whole column definition, and an attribute left out is lost. The extra
    // text of the present column is therefore written again, although the wanted change does not
    // mention it.
    EXPECT_EQ(my(present("id", "int", false, "", "auto_increment"), wanted("key_id", "bigint", false)),
              (QStringList{"ALTER TABLE `t` MODIFY COLUMN `id` bigint NOT NULL AUTO_INCREMENT",
                           "ALTER TABLE `t` RENAME COLUMN `id` TO `key_id`"}));
    // A change of the default alone still repeats the type, for the same reason.
    EXPECT_EQ(my(present("c", "int", true), wanted("c", "int", true, "3")),
              QStringList{"ALTER TABLE `t` MODIFY COLUMN `c` int DEFAULT 3"});

    // ClickHouse neither compares nor writes the nullable flag.
    const auto ch = [](const SQLColumn& from, const SQLColumnChange& to) {
        return specOf(SQLEngine::clickhouse).alterColumnStatements("db", "t", from, to);
    };
    EXPECT_EQ(ch(present("c", "Int32", true), wanted("c", "Int32", false)), QStringList());
    // Type and default share one MODIFY. The wanted flag is NOT NULL, yet no such clause appears.
    EXPECT_EQ(ch(present("c", "Int32", true), wanted("d", "Int64", false, "1")),
              (QStringList{"ALTER TABLE `db`.`t` MODIFY COLUMN `c` Int64 DEFAULT 1",
                           "ALTER TABLE `db`.`t` RENAME COLUMN `c` TO `d`"}));

    // Oracle gathers type, default and flag into one MODIFY.
    EXPECT_EQ(
        specOf(SQLEngine::oracle)
            .alterColumnStatements("HR", "T", present("C", "NUMBER", true, "1"), wanted("D", "VARCHAR2(10)", false)),
        (QStringList{"ALTER TABLE \"HR\".\"T\" MODIFY (\"C\" VARCHAR2(10) DEFAULT NULL NOT NULL)",
                     "ALTER TABLE \"HR\".\"T\" RENAME COLUMN \"C\" TO \"D\""}));

    // SQLite renames only.
    EXPECT_EQ(
        specOf(SQLEngine::sqlite).alterColumnStatements("", "t", present("a", "TEXT", true), wanted("b", "TEXT", true)),
        QStringList{"ALTER TABLE \"t\" RENAME COLUMN \"a\" TO \"b\""});
    // One part that SQLite cannot do voids the whole request. The rename is not returned by
    // itself, as that would leave the change half made.
    EXPECT_FALSE(specOf(SQLEngine::sqlite)
                     .alterColumnStatements("", "t", present("a", "TEXT", true), wanted("b", "INTEGER", true)));
    EXPECT_FALSE(specOf(SQLEngine::sqlite)
                     .alterColumnStatements("", "t", present("a", "TEXT", true), wanted("a", "TEXT", true, "'x'")));
}

TEST(StructureStatements, SQLServerDefaultsAndRename) {
    const SQLEngineSpec& ms = specOf(SQLEngine::sqlserver);
    // In SQL Server a column default is a constraint with its own name, often one generated by the
    // server. The text therefore looks the name up by table and column instead of assuming it.
    const QString dropDefault =
        "DECLARE @df sysname; SELECT @df = d.name FROM sys.default_constraints d JOIN sys.columns c ON c.object_id = "
        "d.parent_object_id AND c.column_id = d.parent_column_id WHERE d.parent_object_id = "
        "OBJECT_ID(N'[dbo].[items]') AND c.name = N'qty'; IF @df IS NOT NULL EXEC(N'ALTER TABLE [dbo].[items] DROP "
        "CONSTRAINT ' + QUOTENAME(@df))";
    // SQL Server reports a stored default in parentheses, hence "(1)". The old constraint has to
    // go before the new one is added, because a column can have only one default.
    EXPECT_EQ(
        ms.alterColumnStatements("dbo", "items", present("qty", "int", true, "(1)"), wanted("qty", "int", true, "0")),
        (QStringList{dropDefault, "ALTER TABLE [dbo].[items] ADD CONSTRAINT [DF_dbo_items_qty] DEFAULT 0 FOR [qty]"}));
    // The new constraint is already named after quantity but is added for qty, since the rename
    // runs last. The new name is passed to sp_rename without brackets, which would otherwise
    // become part of the name.
    EXPECT_EQ(ms.alterColumnStatements("dbo", "items", present("qty", "int", true, "(1)"),
                                       wanted("quantity", "bigint", false, "0")),
              (QStringList{"ALTER TABLE [dbo].[items] ALTER COLUMN [qty] bigint NOT NULL", dropDefault,
                           "ALTER TABLE [dbo].[items] ADD CONSTRAINT [DF_dbo_items_quantity] DEFAULT 0 FOR [qty]",
                           "EXEC sp_rename N'[dbo].[items].[qty]', N'quantity', N'COLUMN'"}));
    // A removed default: only the drop.
    EXPECT_EQ(ms.alterColumnStatements("dbo", "items", present("qty", "int", true, "(1)"), wanted("qty", "int", true)),
              QStringList{dropDefault});
    // Quotes inside the names stay inside their literals.
    EXPECT_EQ(ms.alterColumnStatements("dbo", "it'ems", present("q'ty", "int", true), wanted("n'ew", "int", true)),
              QStringList{"EXEC sp_rename N'[dbo].[it''ems].[q''ty]', N'n''ew', N'COLUMN'"});
}

TEST(StructureStatements, IndexesKeysAndTriggers) {
    EXPECT_EQ(specOf(SQLEngine::mysql).createIndexStatement("", "t", "i", {"a", "b"}, true),
              QStringLiteral("CREATE UNIQUE INDEX `i` ON `t` (`a`, `b`)"));
    // The column list is not checked: an empty one gives empty parentheses, so the caller has to
    // supply at least one column.
    EXPECT_EQ(specOf(SQLEngine::mysql).createIndexStatement("", "t", "i", {}, false),
              QStringLiteral("CREATE INDEX `i` ON `t` ()"));
    EXPECT_FALSE(specOf(SQLEngine::clickhouse).createIndexStatement("db", "t", "i", {"a"}, false));
    EXPECT_FALSE(specOf(SQLEngine::clickhouse).dropIndexStatement("db", "t", "i"));
    // For ClickHouse these three lines check only that some text is built, not its wording.
    EXPECT_TRUE(specOf(SQLEngine::clickhouse).addForeignKeyStatement("db", "t", "fk", {"a"}, "db.u", {"id"}));
    EXPECT_TRUE(specOf(SQLEngine::clickhouse).dropForeignKeyStatement("db", "t", "fk"));
    EXPECT_TRUE(specOf(SQLEngine::clickhouse).dropTriggerStatement("db", "t", "trg"));

    // Objects found by name are qualified with the table's schema.
    EXPECT_EQ(specOf(SQLEngine::postgres).dropIndexStatement("sales", "t", "i"),
              QStringLiteral("DROP INDEX \"sales\".\"i\""));
    // Without a schema the index name stands alone, with no leading dot.
    EXPECT_EQ(specOf(SQLEngine::postgres).dropIndexStatement("", "t", "i"), QStringLiteral("DROP INDEX \"i\""));
    EXPECT_EQ(specOf(SQLEngine::oracle).dropIndexStatement("SALES", "T", "I"),
              QStringLiteral("DROP INDEX \"SALES\".\"I\""));
    EXPECT_EQ(specOf(SQLEngine::sqlite).dropIndexStatement("main", "t", "i"),
              QStringLiteral("DROP INDEX \"main\".\"i\""));
    EXPECT_EQ(specOf(SQLEngine::duckdb).dropIndexStatement("s", "t", "i"), QStringLiteral("DROP INDEX \"s\".\"i\""));
    // MySQL and SQL Server look an index up within its table, so the schema qualifies the table
    // after ON and the index name stays bare.
    EXPECT_EQ(specOf(SQLEngine::mysql).dropIndexStatement("shop", "t", "i"),
              QStringLiteral("DROP INDEX `i` ON `shop`.`t`"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver).dropIndexStatement("sales", "t", "i"),
              QStringLiteral("DROP INDEX [i] ON [sales].[t]"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver).dropTriggerStatement("sales", "t", "trg"),
              QStringLiteral("DROP TRIGGER [sales].[trg]"));
    EXPECT_EQ(specOf(SQLEngine::mysql).dropTriggerStatement("shop", "t", "trg"),
              QStringLiteral("DROP TRIGGER `shop`.`trg`"));
    EXPECT_EQ(specOf(SQLEngine::oracle).dropTriggerStatement("", "T", "TRG"), QStringLiteral("DROP TRIGGER \"TRG\""));
    // A PostgreSQL trigger belongs to its table and has no schema of its own, unlike the SQL
    // Server and MySQL triggers above.
    EXPECT_EQ(specOf(SQLEngine::postgres).dropTriggerStatement("sales", "t", "trg"),
              QStringLiteral("DROP TRIGGER \"trg\" ON \"sales\".\"t\""));

    // The referenced table arrives as one string and is split at the dot into schema and name,
    // whereas a dot in the altered table's own name stays part of it.
    EXPECT_EQ(specOf(SQLEngine::postgres)
                  .addForeignKeyStatement("public", "orders", "fk", {"user_id"}, "public.users", {"id"}),
              QStringLiteral("ALTER TABLE \"public\".\"orders\" ADD CONSTRAINT \"fk\" FOREIGN KEY (\"user_id\") "
                             "REFERENCES \"public\".\"users\" (\"id\")"));
    EXPECT_EQ(specOf(SQLEngine::mysql).dropForeignKeyStatement("", "orders", "fk"),
              QStringLiteral("ALTER TABLE `orders` DROP FOREIGN KEY `fk`"));
    EXPECT_EQ(specOf(SQLEngine::sqlserver).dropForeignKeyStatement("dbo", "orders", "fk"),
              QStringLiteral("ALTER TABLE [dbo].[orders] DROP CONSTRAINT [fk]"));

    // Which engines answer what: index create/drop, key add/drop, trigger drop, column alter.
    const QHash<SQLEngine::Case, QString> support{{SQLEngine::mysql, "111111"},      {SQLEngine::postgres, "111111"},
                                                  {SQLEngine::sqlserver, "111111"},  {SQLEngine::oracle, "111111"},
                                                  {SQLEngine::sqlite, "110011"},     {SQLEngine::duckdb, "110011"},
                                                  {SQLEngine::clickhouse, "001111"}, {SQLEngine::athena, "000000"}};
    // An engine added to the enum without a row in the table looks up an empty string, which never
    // equals the six characters built here, so the test fails until the row is written.
    for (SQLEngine e : SQLEngine::allCases()) {
        const SQLEngineSpec& s = specOf(e);
        QString got;
        // Each builder adds one digit in the order given above. SQLite's "110011" reads: index
        // create and drop yes, key add and drop no, trigger drop and column alter yes.
        got += s.createIndexStatement("s", "t", "i", {"a"}, false) ? u'1' : u'0';
        got += s.dropIndexStatement("s", "t", "i") ? u'1' : u'0';
        got += s.addForeignKeyStatement("s", "t", "fk", {"a"}, "s.u", {"id"}) ? u'1' : u'0';
        got += s.dropForeignKeyStatement("s", "t", "fk") ? u'1' : u'0';
        got += s.dropTriggerStatement("s", "t", "trg") ? u'1' : u'0';
        // A pure rename is asked for because it is the one column change that SQLite answers.
        got += s.alterColumnStatements("s", "t", present("a", "int", true), wanted("b", "int", true)) ? u'1' : u'0';
        EXPECT_EQ(got, support.value(e)) << qPrintable(e.rawValue());
        // Adding a column is answered by every engine, Athena included, so it needs no digit in
        // the table.
        EXPECT_TRUE(s.addColumnStatement("s", "t", "c", "int", true, std::nullopt));
    }
}

}  // namespace

}  // namespace structure_statements_test
