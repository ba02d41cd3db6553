#pragma once

#include "database/session/SqlEngine.h"
#include "database/tab/DatabaseTabTypes.h"
#include "database/EditTarget.h"
#include "database/session/SqlSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class Connection;
class DBNode;
class DatabaseBrowseModel;
class DatabaseConnectionState;
class DatabaseQueryModel;
class SQLEngineSpec;

// Editing the shown result of a database tab: cell edits, new rows and discarded rows staged,
// then applied as one transactional batch. Owned by its tab, bound to the GUI thread.
class DatabaseEditsModel : public QObject {
    Q_OBJECT

public:
    // What the editing reads and sets of the tab it belongs to.
    class Tab {
    public:
        virtual Connection* connection() const = 0;
        virtual const SQLEngineSpec* spec() const = 0;
        virtual std::optional<SQLEngine> engine() const = 0;
        virtual DatabaseConnectionState& connectionState() = 0;
        virtual DBNode* selectedNode() const = 0;
        virtual std::optional<QString> objectPathOf(DBNode* node) const = 0;
        virtual DatabaseTab::DetailMode mode() const = 0;
        virtual const std::optional<SQLSession::QueryResult>& result() const = 0;
        virtual quint64 resultGeneration() const = 0;
        // Puts the applied rows into the shown result; counts as an assignment of it.
        virtual void patchResultRows(std::vector<SQLSession::QueryResult::Row> rows) = 0;
        virtual bool isBinaryColumn(const QString& name) const = 0;
        virtual bool running() const = 0;
        virtual bool hasStagedEdits() const = 0;
        virtual DatabaseQueryModel& queryMode() = 0;
        virtual DatabaseBrowseModel& browser() = 0;

    protected:
        ~Tab() = default;
    };

    using DetailMode = DatabaseTab::DetailMode;
    using QueryResultsMode = DatabaseTab::QueryResultsMode;
    using StatementResult = DatabaseTab::StatementResult;

    explicit DatabaseEditsModel(Tab& tab);

    // The table and key through which the shown result can be edited; none when read-only.
    std::optional<EditTarget> editTarget() const;
    // Why no result of this tab can be edited although the connection allows writes; none when
    // results may be.
    std::optional<QString> readOnlyReason() const;
    // Staging; each does nothing without an edit target or while an apply is under way. Row
    // numbers below the result's row count are existing rows, the rest staged new rows.
    QString stagedChangesSummary() const;
    void addNewRow();
    void toggleDiscard(int row);
    void stageCellEdit(int row, const QString& column, const std::optional<QString>& value);
    // Sends everything staged as one transactional batch; returns at once.
    void applyEdits();
    // A cell read tells its outcome in the staged-edits bar, but never clears or replaces a failed
    // Apply's error there, which stays until the edits are applied or dropped.
    void setCellReadMessage(const std::optional<QString>& message);

    const QHash<GridCellKey, std::optional<QString>>& pendingCellEdits() const { return pendingCellEdits_; }
    void setPendingCellEdits(const QHash<GridCellKey, std::optional<QString>>& value);
    const QList<QList<std::optional<QString>>>& pendingInsertRows() const { return pendingInsertRows_; }
    void setPendingInsertRows(const QList<QList<std::optional<QString>>>& value);
    const QSet<int>& pendingDeleteRows() const { return pendingDeleteRows_; }
    void setPendingDeleteRows(const QSet<int>& value);
    bool applyingEdits() const { return applyingEdits_; }
    void setApplyingEdits(bool value);
    const std::optional<QString>& applyError() const { return applyError_; }
    void setApplyError(const std::optional<QString>& value);

Q_SIGNALS:
    void pendingCellEditsChanged();
    void pendingInsertRowsChanged();
    void pendingDeleteRowsChanged();
    void applyingEditsChanged();
    void applyErrorChanged();

private:
    friend class DatabaseTabModel;
    // `resultId`: the query result selected when the apply started, the only one it may run again.
    void finishApply(bool rowsChanged, const std::vector<SQLSession::QueryResult::Row>& rows,
                     const QStringList& columns, quint64 generation, const std::optional<QUuid>& resultId);

    Tab& tab_;
    QHash<GridCellKey, std::optional<QString>> pendingCellEdits_;
    QList<QList<std::optional<QString>>> pendingInsertRows_;
    QSet<int> pendingDeleteRows_;
    bool applyingEdits_{false};
    std::optional<QString> applyError_;
    bool applyErrorFromCellRead_{false};
};
