#pragma once

#include "database/session/SqlEngine.h"

#include <QString>

#include <optional>

// One level of a catalog-driven tree: the named statement and how its rows are read.
struct DBTreeQuery {
    QString key;
    std::optional<QString> nameColumn;  // heading, matched without regard to case
    int nameIndex = 0;                  // when no heading matches
    std::optional<int> schemaIndex;
    std::optional<QString> typeColumn;
    std::optional<int> typeIndex;
    bool dedupe = false;
    std::optional<QString> schemaClause;  // its "{SCHEMA}" is filled first
};

// The levels of one engine's tree; an absent level is a section or folder the engine lacks. The
// engines without a query catalog get a placeholder the tree never reads.
struct DBTreeSpec {
    DBTreeQuery tables;
    std::optional<DBTreeQuery> views, procedures, functions;
    std::optional<DBTreeQuery> columns, indexes, foreignKeys, triggers;

    static DBTreeSpec forEngine(SQLEngine engine);

    // The Oracle clause that leaves out the system owners, and the same with every OWNER
    // qualified as all_objects.OWNER (made once per process).
    static const QString& oracleOwnerClause();
    static const QString& oracleQualifiedOwnerClause();
};
