#pragma once

// Private to the store: how a schema is laid out in SQLite tables.

#include "library/store/EntityDescription.h"
#include "library/store/StoreError.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

#include <sqlite3.h>

namespace storelayout {

// The hidden row key of every entity table.
inline constexpr const char* rowKeyColumn = "_pk";

// A many-to-many relationship kept in a table of its own. The owning side is the one whose
// "Entity.relationship" name sorts first; its rows are "source", the other side's "target".
struct JoinTable {
    QString table;
    const EntityDescription* source = nullptr;
    int sourceProperty = -1;
    const EntityDescription* target = nullptr;
    int targetProperty = -1;
};

QString quoted(const QString& identifier);
QString columnType(AttributeType type);
// Whether a property has a column in its entity's table (attributes, and the to-one side of
// a relationship).
bool hasColumn(const Schema& schema, const EntityDescription& entity, int index);
QList<int> columns(const Schema& schema, const EntityDescription& entity);
QList<JoinTable> joinTables(const Schema& schema);

// Texts that recur down one column (a kind, an access mode, empty fields) read as one shared
// string instead of one made for each row. A column whose first rows never recur stops looking.
class RecurringTexts {
public:
    QString text(sqlite3_stmt* statement, int column);

private:
    static constexpr int kept = 8;
    static constexpr int longest = 32;
    static constexpr int trial = 64;
    struct Seen {
        char bytes[longest];
        int size = -1;
        QString text;
    };
    std::array<Seen, kept> seen_;
    int next_ = 0;
    int reads_ = 0;
    int hits_ = 0;
};

// A library's rows as the file holds them, each record's values decoded, before any object is made
// of them: reading them needs only the database, on whatever thread holds it.
struct StoredRow {
    qint64 rowKey = 0;
    // One value per property of the entity; a relationship's, and a NULL column's, left invalid.
    QList<QVariant> values;
};
struct StoredLink {
    int row = 0;    // in its entity's rows
    int index = 0;  // the to-one relationship's property
    qint64 target = 0;
};
struct StoredEntity {
    const EntityDescription* entity = nullptr;
    std::vector<StoredRow> rows;
    // In the order of the rows and of their columns.
    std::vector<StoredLink> links;
    // The objects made of the rows, in their order, once a context has taken them.
    std::vector<PersistentModel*> made;
};
struct StoredRows {
    std::vector<StoredEntity> entities;          // in schema order
    std::vector<std::vector<qint64>> joinPairs;  // per join table: source, target, source, ...
};
// Every entity table ordered by row key, then every join table.
std::optional<StoreError> readRows(sqlite3* db, const Schema& schema, StoredRows* out);

// Values in and out of statements. readValue leaves out untouched for a NULL column; texts,
// when given, are where a text column's recurring values are kept.
int bindValue(sqlite3_stmt* statement, int position, AttributeType type, const QVariant& value);
void readValue(sqlite3_stmt* statement, int column, AttributeType type, QVariant& out, RecurringTexts* texts = nullptr);
// The UUID a column holds; none when it is NULL or does not read as one (the nil UUID included).
std::optional<QUuid> readUuid(sqlite3_stmt* statement, int column);
// SQL text of a constant default.
QString literal(AttributeType type, const QVariant& value);

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    int prepareCode() const { return prepareCode_; }

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepareCode_ = SQLITE_OK;
};

StoreError errorOf(sqlite3* db, int code);
int exec(sqlite3* db, const QString& sql);

}  // namespace storelayout
