#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlSession.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Connection;
class DBNode;
class DatabaseConnectionState;
class SQLEngineSpec;

// The structure pane of a database tab: the columns of the selected table, its indexes, foreign
// keys and triggers, and the structure changes queued, confirmed and run. Owned by its tab,
// bound to the GUI thread.
class DatabaseStructureModel : public QObject {
    Q_OBJECT

public:
    // What the structure pane reads of the tab it belongs to.
    class Tab {
    public:
        virtual Connection* connection() const = 0;
        virtual const SQLEngineSpec* spec() const = 0;
        virtual DatabaseConnectionState& connectionState() = 0;
        virtual DBNode* selectedNode() const = 0;
        virtual std::optional<QString> objectPathOf(DBNode* node) const = 0;

    protected:
        ~Tab() = default;
    };

    using StructureExtra = DatabaseTab::StructureExtra;
    using DDLRequest = DatabaseTab::DDLRequest;
    using PendingDDL = DatabaseTab::PendingDDL;
    explicit DatabaseStructureModel(Tab& tab);

    // "The table" is the object path of the tab's selected node; without one these do nothing.
    // The table the structure pane shows: its object path, and its schema and name apart (a name
    // may hold dots of its own); none for a node that is no table or view.
    struct StructureTable {
        QString path, schema, name;
    };
    std::optional<StructureTable> structureTable() const;
    void loadColumns(const QString& path);
    QList<StructureExtra> availableStructureExtras() const;
    void loadStructureExtra(StructureExtra extra);
    std::optional<SQLSession::QueryResult> structureExtraResult(StructureExtra extra) const;
    void addColumn(const QString& name, const QString& type, bool nullable, const QString& defaultValue);
    // The edit-column sheet's answer for editingColumn.
    void editColumn(const QString& name, const QString& type, bool nullable, const QString& defaultValue);
    void addIndex(const QString& name, const QString& columns, bool unique);
    void addForeignKey(const QString& name, const QString& columns, const QString& referencedTable,
                       const QString& referencedColumns);
    void dropSelectedColumns();
    void dropSelectedExtra();
    void queueDDL(const QString& summary, const QStringList& statements);
    void reviewPendingDDL();
    // The confirmation's statements, one after another; a run that stops keeps in the queue
    // only what has not been applied.
    void runDDL(const DDLRequest& request);
    void runDDL(const QStringList& statements);
    void refreshAfterDDL();

    const QHash<QString, QList<SQLColumn>>& columnsByObject() const { return columnsByObject_; }
    void setColumnsByObject(const QHash<QString, QList<SQLColumn>>& value);
    const QSet<QString>& structureSelection() const { return structureSelection_; }
    void setStructureSelection(const QSet<QString>& value);
    StructureExtra structureExtra() const { return structureExtra_; }
    void setStructureExtra(StructureExtra value);
    const QHash<QString, SQLSession::QueryResult>& structureExtras() const { return structureExtras_; }
    void setStructureExtras(const QHash<QString, SQLSession::QueryResult>& value);
    bool showAddColumn() const { return showAddColumn_; }
    void setShowAddColumn(bool value);
    const std::optional<SQLColumn>& editingColumn() const { return editingColumn_; }
    void setEditingColumn(const std::optional<SQLColumn>& value);
    bool showAddIndex() const { return showAddIndex_; }
    void setShowAddIndex(bool value);
    bool showAddForeignKey() const { return showAddForeignKey_; }
    void setShowAddForeignKey(bool value);
    const std::optional<int>& structureExtraSelectedRow() const { return structureExtraSelectedRow_; }
    void setStructureExtraSelectedRow(const std::optional<int>& value);
    bool structureExtraMultiSelected() const { return structureExtraMultiSelected_; }
    void setStructureExtraMultiSelected(bool value);
    const std::optional<DDLRequest>& ddlConfirm() const { return ddlConfirm_; }
    void setDdlConfirm(const std::optional<DDLRequest>& value);
    const std::optional<QString>& ddlError() const { return ddlError_; }
    void setDdlError(const std::optional<QString>& value);
    bool runningDDL() const { return runningDDL_; }
    void setRunningDDL(bool value);
    const QList<PendingDDL>& pendingDDLOps() const { return pendingDDLOps_; }
    void setPendingDDLOps(const QList<PendingDDL>& value);

Q_SIGNALS:
    void columnsByObjectChanged();
    void structureSelectionChanged();
    void structureExtraChanged();
    void structureExtrasChanged();
    void showAddColumnChanged();
    void editingColumnChanged();
    void showAddIndexChanged();
    void showAddForeignKeyChanged();
    void structureExtraSelectedRowChanged();
    void structureExtraMultiSelectedChanged();
    void ddlConfirmChanged();
    void ddlErrorChanged();
    void runningDDLChanged();
    void pendingDDLOpsChanged();

private:
    friend class DatabaseTabModel;
    void reloadStructure(const QString& path);
    // The extra structure queries kept, less those of the table at path.
    QHash<QString, SQLSession::QueryResult> extrasWithout(const QString& path) const;
    // Drops the columns and extras kept for path, which belong to another object.
    void dropKept(const QString& path);
    // Sets ddlError and answers true on a read-only connection.
    bool readOnlyRefusal();

    Tab& tab_;
    QHash<QString, QList<SQLColumn>> columnsByObject_;
    // Whose columns and extras are kept under each path: (schema, name).
    QHash<QString, QPair<QString, QString>> owners_;
    // Bumped each time what is kept for a path is dropped: replies to queries sent before are
    // stale and are not kept when they arrive.
    QHash<QString, quint64> generations_;
    void forgetOtherObject(const QString& path);
    QSet<QString> structureSelection_;
    StructureExtra structureExtra_{StructureExtra::indexes};
    QHash<QString, SQLSession::QueryResult> structureExtras_;
    bool showAddColumn_{false};
    std::optional<SQLColumn> editingColumn_;
    bool showAddIndex_{false};
    bool showAddForeignKey_{false};
    std::optional<int> structureExtraSelectedRow_;
    bool structureExtraMultiSelected_{false};
    std::optional<DDLRequest> ddlConfirm_;
    std::optional<QString> ddlError_;
    bool runningDDL_{false};
    QList<PendingDDL> pendingDDLOps_;
};
