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
