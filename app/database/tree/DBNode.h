#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

enum class DBSection { tables, views, procedures, functions };
enum class DBFolder { indexes, foreignKeys, triggers };

// What a node stands for; a section or folder carries which one.
struct DBNodeKind {
    enum Case { section, folder, database, table, view, procedure, function, column, index, foreignKey, trigger };

    Case kind = database;
    DBSection sectionValue = DBSection::tables;  // section only
    DBFolder folderValue = DBFolder::indexes;    // folder only

    static DBNodeKind of(Case c) { return DBNodeKind{c}; }
    static DBNodeKind ofSection(DBSection s) { return DBNodeKind{section, s}; }
    static DBNodeKind ofFolder(DBFolder f) { return DBNodeKind{folder, DBSection::tables, f}; }

    bool operator==(const DBNodeKind& o) const {
        if (kind != o.kind) return false;
        if (kind == section) return sectionValue == o.sectionValue;
        if (kind == folder) return folderValue == o.folderValue;
        return true;
    }
};

// Where a node's object lives; for a table or view node, `table` is the object itself.
struct DBNodeContext {
    std::optional<QString> database, schema, table;
    bool operator==(const DBNodeContext&) const = default;
};

// One node of the schema tree. Lives on the GUI thread and owns its children. Setters that
// store the value already held emit nothing, except setChildren, which always emits.
class DBNode : public QObject {
    Q_OBJECT
public:
    DBNode(QString title, std::optional<QString> detail, DBNodeKind kind, DBNodeContext context,
           std::optional<QList<DBNode*>> children = std::nullopt, QObject* parent = nullptr);

    QUuid id() const { return m_id; }
    const QString& title() const { return m_title; }
    const std::optional<QString>& detail() const { return m_detail; }
    const DBNodeKind& kind() const { return m_kind; }
    const DBNodeContext& context() const { return m_context; }

    // None: not loaded yet; present (possibly empty): loaded.
    const std::optional<QList<DBNode*>>& children() const { return m_children; }
    // Takes the new children; earlier ones no longer listed are deleted later.
    void setChildren(std::optional<QList<DBNode*>> children);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    const std::optional<QString>& loadError() const { return m_loadError; }
    void setLoadError(const std::optional<QString>& error);

    // "schema.name" of a table or view (the name alone without a schema); none otherwise.
    std::optional<QString> objectPath() const;

    // The symbol name and colour name the rail draws the node with.
    QString symbolName() const;
    QString tint() const;

Q_SIGNALS:
    void childrenChanged();
    void expandedChanged();
    void loadingChanged();
    void loadErrorChanged();

private:
    const QUuid m_id = QUuid::createUuid();
    const QString m_title;
    const std::optional<QString> m_detail;
    const DBNodeKind m_kind;
    const DBNodeContext m_context;
    std::optional<QList<DBNode*>> m_children;
    bool m_expanded = false;
    bool m_loading = false;
    std::optional<QString> m_loadError;
};
