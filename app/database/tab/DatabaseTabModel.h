#pragma once

#include "connect/TabModel.h"
#include "database/tab/CellReads.h"
#include "database/tab/DatabaseBrowseModel.h"
#include "database/tab/DatabaseConnectionState.h"
#include "database/tab/DatabaseEditsModel.h"
#include "database/tab/DatabaseQueryModel.h"
#include "database/tab/DatabaseSearchModel.h"
#include "database/tab/DatabaseStructureModel.h"
#include "database/tab/DatabaseTabTypes.h"
#include "database/EditTarget.h"
#include "database/QueryHistoryStore.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlSession.h"
#include "database/statements/SqlStatementSplitter.h"
#include "library/records/Connection.h"
#include "library/records/LibraryEnums.h"
#include "security/TrustChallenge.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace SSHTunnelPool {
struct Failure;
}

class ModelContext;
class SQLEngineSpec;
struct SqlCoreApi;
struct ConnectorRequest;

// The state of one open database tab, bound to the GUI thread: the database views draw from it
// and the tab's operations act on it. Every property notifies when assigned a different value.
// Each part knows only the few things of the tab it needs, through its own Tab interface.
class DatabaseTabModel : public TabModel,
                         public DatabaseSearchModel::Tab,
                         public DatabaseStructureModel::Tab,
                         public DatabaseEditsModel::Tab,
                         public DatabaseBrowseModel::Tab,
                         public DatabaseQueryModel::Tab {
    Q_OBJECT

public:
    using Phase = DatabaseTab::Phase;
    using DetailMode = DatabaseTab::DetailMode;
    using QueryResultsMode = DatabaseTab::QueryResultsMode;
    using StructureExtra = DatabaseTab::StructureExtra;
    using StatementResult = DatabaseTab::StatementResult;
    using TLSFallbackOffer = DatabaseTab::TLSFallbackOffer;
    using DDLRequest = DatabaseTab::DDLRequest;
    using PendingDDL = DatabaseTab::PendingDDL;
    using CompactRoute = DatabaseTab::CompactRoute;
    using RaceOutcome = DatabaseTab::RaceOutcome;

    // Why an attempt started (the tab uses open, reappear and retry).
    using ConnectTrigger = ::ConnectTrigger;

    explicit DatabaseTabModel(Connection& connection, QObject* parent = nullptr);
    ~DatabaseTabModel() override;

    // The parts of the tab that a view can hold alone.
    DatabaseSearchModel& search() { return search_; }
    const DatabaseSearchModel& search() const { return search_; }
    DatabaseConnectionState& connectionState() override { return connectionState_; }
    const DatabaseConnectionState& connectionState() const { return connectionState_; }
    DatabaseQueryModel& queryMode() override { return queryMode_; }
    const DatabaseQueryModel& queryMode() const { return queryMode_; }
    DatabaseBrowseModel& browser() override { return browser_; }
    const DatabaseBrowseModel& browser() const { return browser_; }
    DatabaseEditsModel& edits() override { return edits_; }
    const DatabaseEditsModel& edits() const { return edits_; }
    DatabaseStructureModel& structure() override { return structure_; }
    const DatabaseStructureModel& structure() const { return structure_; }

    Connection* connection() const override { return connection_; }
    std::optional<SQLEngine> engine() const override { return engine_; }
    int tipSeed() const override { return tipSeed_; }
    // The engine's description; none without an engine.
    const SQLEngineSpec* spec() const override;

    // Closes what the tab holds open (the session, through disconnect).
    void shutdown() override;

    // Starts a connect when the tab has neither a session nor an attempt under way.
    void connectIfNeeded();
    void acceptTLSFallbackOnce();
    void acceptTLSFallbackForConnection();
    void selectResult(int index);
    bool isBinaryColumn(const QString& name) const override;
    void applyTransactionState(const SQLSession::QueryResult& result) override;

    // Opening and closing the session: a test's stand-in operations when there are any, else the
    // tab's own connect flow (DatabaseTabConnect.cpp). connect() returns at once; the attempt
    // writes its outcome into the model.
    void connect(ConnectTrigger trigger);
    void reconnect() { connect(ConnectTrigger::retry); }
    void disconnect();
    bool hasStagedEdits() const override;

    // The person's decisions on the jump host key in tunnelTrustChallenge: trusted for good
    // (saved in the library) or for this tab only. Both then connect again.
    void trustTunnelHostKey();
    void trustTunnelHostKeyOnce();

    // Runs `connectCall` raced against a deadline of max(seconds, 1) and the Cancel of
    // pendingConnect; `done` gets the first of the three on the GUI thread.
    void connectWithDeadline(qint64 seconds, const std::function<QFuture<SQLSession::ConnectOutcome>()>& connectCall,
                             std::function<void(const RaceOutcome&)> done);
    // The database connect of an attempt, to the given host and port (the tunnel's local end or
    // the database's own) and database.
    QFuture<SQLSession::ConnectOutcome> openSession(SQLEngine engine, const QString& host, int port,
                                                    const SQLEngine::ConnectParams& params,
                                                    const QString& database) const;

    // Schema loading (DatabaseTabSchema.cpp). selectFirstTable calls `done` once it has ended.
    void selectFirstTable(DatabaseTree* tree, std::function<void()> done = {});
    void selectionChanged(const std::optional<QUuid>& id);
    // The first node with the id, depth first, a node before its children; loaded children only.
    static DBNode* node(const QUuid& id, const QList<DBNode*>& nodes);
    void resetObjectState() override;
    void loadDetail() override;
    // The object path of a table or view node; none for any other node and for none.
    std::optional<QString> objectPathOf(DBNode* node) const override;

    // The in-place sort of the shown result's rows; counts as an assignment of `result`.
    void sortResultRows(const std::function<void(std::vector<SQLSession::QueryResult::Row>&)>& sort) override;

    const std::optional<QUuid>& selectedID() const override { return selectedID_; }
    QObject* nodeOwner() override { return this; }
    void setSelectedID(const std::optional<QUuid>& value) override;
    DBNode* selectedNode() const override { return selectedNode_; }
    void setSelectedNode(DBNode* value) override;
    DetailMode mode() const override { return mode_; }
    void setMode(DetailMode value) override;
    const std::optional<SQLSession::QueryResult>& result() const override { return result_; }
    void setResult(const std::optional<SQLSession::QueryResult>& value) override;
    const std::optional<int>& inspectingRow() const { return inspectingRow_; }
    void setInspectingRow(const std::optional<int>& value);
    const std::optional<int>& inspectingColumn() const { return inspectingColumn_; }
    void setInspectingColumn(const std::optional<int>& value);
    bool resultMultiRowSelected() const { return resultMultiRowSelected_; }
    void setResultMultiRowSelected(bool value);
    bool showRowInspector() const { return showRowInspector_; }
    void setShowRowInspector(bool value);
    bool running() const override { return running_; }
    void setRunning(bool value) override;
    // Whether the views show the running state (the spinner, Stop, "Running…"): only once a run
    // has lasted kRunningShownDelayMs, so a quick statement repaints once, with its result, and
    // no flash of the running state comes before it. Off again as soon as the run ends.
    bool runningShown() const { return runningShown_; }
    static constexpr int kRunningShownDelayMs = 100;
    const QList<CompactRoute>& compactPath() const { return compactPath_; }
    void setCompactPath(const QList<CompactRoute>& value);

Q_SIGNALS:
    void selectedIDChanged();
    void selectedNodeChanged();
    void modeChanged();
    void resultChanged();
    void inspectingRowChanged();
    void inspectingColumnChanged();
    void resultMultiRowSelectedChanged();
    void showRowInspectorChanged();
    void runningChanged();
    void runningShownChanged();
    void compactPathChanged();

private:
    struct ConnectAttempt;
    void runConnect(ConnectTrigger trigger);
    void runDisconnect();
    void connectWithRequest(const std::shared_ptr<ConnectAttempt>& attempt, const ConnectorRequest& request);
    void databaseStep(const std::shared_ptr<ConnectAttempt>& attempt, const QString& host, int port);
    void connectFailed(const std::shared_ptr<ConnectAttempt>& attempt, const RaceOutcome& outcome);
    void connectSucceeded(const std::shared_ptr<ConnectAttempt>& attempt, std::shared_ptr<const SQLSession> session);
    void closeTunnel();
    // After a failed statement: when the tab's tunnel lost its SSH session, the tab reconnects
    // through a new tunnel (the database session alone would redial a listener that is gone).
    void recoverLostTunnel();
    // After the tunnel step of a reopening failed: tries again, a little later each time, while
    // redials are left.
    void redialLostTunnel(const SSHTunnelPool::Failure& failure);
    static constexpr int kLostTunnelRedials = 3;
    // Builds the schema tree of a new session and makes it dbTree.
    DatabaseTree* buildTree(const std::shared_ptr<const SQLSession>& session, const QString& database);
    // Deletes the replaced trees that hold no node the tab still points at.
    void releaseOldTrees();

    // Saves the context; a failed save is rolled back and its text returned.
    static std::optional<QString> saveOrRollBack(ModelContext* context);

    // A run of statements has been sent and not ended; `running` stays set until it ends.
    bool runInFlight_ = false;
    bool runInFlight() const override { return runInFlight_; }
    void setRunInFlight(bool value) override { runInFlight_ = value; }
    // Empties the three staged-edit fields when any holds something.
    void dropStagedEdits() override;
    // The selected node's object path (through the installed objectPath, when there is one).
    std::optional<QString> selectedObjectPath() const override;

    QueryHistoryStore& historyStore() const override;
    QUuid connectionId() const override;
    void clearInspection();

    QPointer<Connection> connection_;
    std::optional<SQLEngine> engine_;
    int tipSeed_ = 0;

    // A trust or encryption choice that did not reach the library: shown in place of "Connected"
    // while this tab goes on using it, so the reconnect does not hide that it was not saved.
    std::optional<QString> unsavedChoiceNote_;
    std::optional<QUuid> selectedID_;
    DBNode* selectedNode_{nullptr};
    DetailMode mode_{DetailMode::content};
    std::optional<SQLSession::QueryResult> result_;
    std::optional<int> inspectingRow_;
    std::optional<int> inspectingColumn_;
    bool resultMultiRowSelected_{false};
    bool showRowInspector_{false};
    bool running_{false};
    bool runningShown_{false};
    QTimer runningShownTimer_;
    void setRunningShown(bool value);
    // Set by shutdown(): whatever a connect still delivers is closed, not kept.
    bool closed_{false};
    // Redials left to the reopening of a lost tunnel, whose first login may meet a jump host
    // that is busy for a moment; a connect that succeeds ends them.
    int tunnelRedials_{0};
    QList<CompactRoute> compactPath_;

    DatabaseSearchModel search_{*this};
    DatabaseConnectionState connectionState_;
    DatabaseQueryModel queryMode_{*this};
    DatabaseBrowseModel browser_{*this};
    DatabaseEditsModel edits_{*this};
    DatabaseStructureModel structure_{*this};

    // Trees of earlier sessions, kept while selectedNode_ is one of their nodes.
    QList<QPointer<DatabaseTree>> oldTrees_;

    // The shown result: foreign keys and single cells (DatabaseTabForeignKeys.cpp).
public:
    // Raised on every assignment of `result` (a sort included): tells whether an outcome that
    // arrives later still belongs to the shown result.
    quint64 resultGeneration() const override { return resultGeneration_; }
    // Column of the browsed table -> "schema.table.column" (or without the column) it references.
    QHash<QString, QString> foreignKeyTargets() const;
    // Writes a query for the referenced row into the editor and runs it as one statement.
    void followForeignKey(const QString& column, const std::optional<QString>& value);
    std::optional<QString> cellValueQuery(int row, const QString& column) const;
    QString cellLabel(int row, const QString& column) const;
    // Reads one cell in full; `done` gets the bytes, or none (the reason, if any, in applyError,
    // unless that holds a failed Apply's error, which stays until the edits are applied or dropped).
    // A later read of the same cell supersedes one still under way: only the latest is handed on.
    void fetchCellValue(int row, const QString& column, std::function<void(std::optional<QByteArray>)> done);
    // The same, judged among the reads `reads` holds under `key` (one cell that several tabs show):
    // only the latest of them is handed on or leaves a reason, whichever tab asked for it. A read
    // still under way when `reads` goes is dropped.
    void fetchCellValue(int row, const QString& column, CellReads& reads, const QString& key,
                        std::function<void(std::optional<QByteArray>)> done);

private:
    void patchResultRows(std::vector<SQLSession::QueryResult::Row> rows) override;
    quint64 resultGeneration_ = 0;
    // The latest read asked for each cell of this tab, by its statement.
    CellReads cellReads_;
};
