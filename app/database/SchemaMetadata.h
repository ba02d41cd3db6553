#pragma once

#include "database/session/SqlReplies.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class SQLEngineSpec;
class SQLSession;

// The catalog of the database behind one tab, in memory: tables with their columns, foreign
// keys, lookups by path and by bare name, and lower-cased word sets for completion and colouring.
// Lives on the GUI thread; load() fills it from two catalog statements without blocking.
class SchemaMetadata : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<SchemaMetadata::Table> tables READ tables NOTIFY tablesChanged)
    Q_PROPERTY(QList<SchemaMetadata::ForeignKey> foreignKeys READ foreignKeys NOTIFY foreignKeysChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)
    Q_PROPERTY(QHash<QString, int> tableIndexByPath READ tableIndexByPath NOTIFY tableIndexByPathChanged)
    Q_PROPERTY(QHash<QString, QList<int>> tableIndexesByName READ tableIndexesByName NOTIFY tableIndexesByNameChanged)
    Q_PROPERTY(QHash<QString, QList<SchemaMetadata::ForeignKey>> foreignKeysByFromPath READ foreignKeysByFromPath NOTIFY
                   foreignKeysByFromPathChanged)
    Q_PROPERTY(QSet<QString> tableNameWords READ tableNameWords NOTIFY tableNameWordsChanged)
    Q_PROPERTY(QSet<QString> columnNameWords READ columnNameWords NOTIFY columnNameWordsChanged)
    Q_PROPERTY(QSet<QString> schemaNameWords READ schemaNameWords NOTIFY schemaNameWordsChanged)

public:
    struct Column {
        QString name;
        QString type;
        bool nullable = false;
        bool isPrimaryKey = false;

        bool operator==(const Column&) const = default;
    };

    struct Table {
        QString schema;
        QString name;
        QList<Column> columns;

        // schema.name, or the bare name without a schema; never quoted.
        QString path() const;
        bool operator==(const Table&) const = default;
    };

    struct ForeignKey {
        QString name;
        QString fromSchema;
        QString fromTable;
        QStringList fromColumns;
        QString toSchema;
        QString toTable;
        QStringList toColumns;

        QString fromPath() const;
        QString toPath() const;
        bool operator==(const ForeignKey&) const = default;
    };

    explicit SchemaMetadata(QObject* parent = nullptr);

    const QList<Table>& tables() const { return m_tables; }
    const QList<ForeignKey>& foreignKeys() const { return m_foreignKeys; }
    bool isLoaded() const { return m_isLoaded; }
    const QHash<QString, int>& tableIndexByPath() const { return m_tableIndexByPath; }
    const QHash<QString, QList<int>>& tableIndexesByName() const { return m_tableIndexesByName; }
    const QHash<QString, QList<ForeignKey>>& foreignKeysByFromPath() const { return m_foreignKeysByFromPath; }
    const QSet<QString>& tableNameWords() const { return m_tableNameWords; }
    const QSet<QString>& columnNameWords() const { return m_columnNameWords; }
    const QSet<QString>& schemaNameWords() const { return m_schemaNameWords; }

    // Fills the object from the session's catalog (a later call fills it again). Results are
    // applied in the order columns, keys, lookups, isLoaded, whichever statement answers first;
    // the replies of an earlier load that arrive after a later one started are dropped.
    void load(std::shared_ptr<const SQLSession> session, const SQLEngineSpec& spec);

    // The table at that path, else the first table of that bare name in any schema: for
    // completion and colouring only.
    std::optional<Table> table(const QString& path) const;
    // The table at exactly that path, nothing else: what may be edited.
    std::optional<Table> exactTable(const QString& schema, const QString& name) const;
    // A name as written in SQL: identifier quotes stripped from both ends of each dot part.
    std::optional<Table> tableNamed(const QString& written) const;
    int tableCount(const QString& name) const;
    QList<ForeignKey> foreignKeysForTable(const QString& path) const;
    // The keys declared on the table of this schema and name (letter case aside), each taken
    // whole; where none names that schema, those of a table of that whole name.
    QList<ForeignKey> foreignKeysOf(const QString& schema, const QString& name) const;
    std::optional<ForeignKey> foreignKey(const QString& tablePath, const QString& column) const;
    QStringList primaryKeyColumns(const QString& tablePath) const;
    QStringList schemaNames() const;

    // Catalog rows to records (rows of one table or key must be adjacent).
    static QList<Table> tablesFromRows(const std::vector<SQLQueryResult::Row>& rows);
    static QList<ForeignKey> foreignKeysFromRows(const std::vector<SQLQueryResult::Row>& rows);

Q_SIGNALS:
    void tablesChanged();
    void foreignKeysChanged();
    void isLoadedChanged();
    void tableIndexByPathChanged();
    void tableIndexesByNameChanged();
    void foreignKeysByFromPathChanged();
    void tableNameWordsChanged();
    void columnNameWordsChanged();
    void schemaNameWordsChanged();

private:
    void applyColumns(const std::vector<SQLQueryResult::Row>& rows);
    void applyKeys(const std::vector<SQLQueryResult::Row>& rows);
    void rebuildLookups();
    void setLoaded(bool loaded);

    QList<Table> m_tables;
    QList<ForeignKey> m_foreignKeys;
    bool m_isLoaded = false;
    QHash<QString, int> m_tableIndexByPath;
    QHash<QString, QList<int>> m_tableIndexesByName;
    QHash<QString, QList<ForeignKey>> m_foreignKeysByFromPath;
    QSet<QString> m_tableNameWords;
    QSet<QString> m_columnNameWords;
    QSet<QString> m_schemaNameWords;

    quint64 m_generation = 0;
};
