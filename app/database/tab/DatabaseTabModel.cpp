#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"

#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHTunnelPool.h"

#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/store/ModelContext.h"

#include <QRandomGenerator>

#include <mutex>

namespace {

// Process-wide overrides shared by all tabs. The mutex guards each field access; the two pointers
// are borrowed, so whoever installs them must keep their targets alive while they are installed.
struct TabTestingRegistry {
    std::mutex mutex;
    DatabaseTabTesting::Operations operations;
    std::optional<int> tipSeed;
    QueryHistoryStore* historyStore = nullptr;
    const SqlCoreApi* sqlCoreApi = nullptr;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// no start-up order has to be kept.
TabTestingRegistry& tabRegistry() {
    static TabTestingRegistry r;
    return r;
}

}  // namespace

void DatabaseTabTesting::setOperations(const Operations& operations) {
    std::lock_guard hold(tabRegistry().mutex);
    tabRegistry().operations = operations;
}

// Returns a copy, so the lock is released before a caller runs an operation. An operation may
// therefore call back into these functions without deadlocking on the non-recursive mutex.
DatabaseTabTesting::Operations DatabaseTabTesting::operations() {
    std::lock_guard hold(tabRegistry().mutex);
    return tabRegistry().operations;
}

// Every part's tab is a DatabaseTabModel, which the stand-ins are written against.
std::optional<QString> DatabaseTabTesting::pageStatementStandIn(DatabaseBrowseModel::Tab& tab, const QString& path) {
    if (const auto op = operations().pageStatement) return op(static_cast<DatabaseTabModel&>(tab), path);
    return std::nullopt;
}

bool DatabaseTabTesting::browseStandIn(DatabaseBrowseModel::Tab& tab, const QString& path, bool keepColumns) {
    const auto op = operations().browse;
    if (op) op(static_cast<DatabaseTabModel&>(tab), path, keepColumns);
    return bool(op);
}

bool DatabaseTabTesting::loadColumnsStandIn(DatabaseStructureModel::Tab& tab, const QString& path) {
    const auto op = operations().loadColumns;
    if (op) op(static_cast<DatabaseTabModel&>(tab), path);
    return bool(op);
}

bool DatabaseTabTesting::loadStructureExtraStandIn(DatabaseStructureModel::Tab& tab,
                                                   DatabaseTab::StructureExtra extra) {
    const auto op = operations().loadStructureExtra;
    if (op) op(static_cast<DatabaseTabModel&>(tab), extra);
    return bool(op);
}

void DatabaseTabTesting::setTipSeed(std::optional<int> seed) {
    std::lock_guard hold(tabRegistry().mutex);
    tabRegistry().tipSeed = seed;
}

std::optional<int> DatabaseTabTesting::tipSeed() {
    std::lock_guard hold(tabRegistry().mutex);
    return tabRegistry().tipSeed;
}

void DatabaseTabTesting::setHistoryStore(QueryHistoryStore* store) {
    std::lock_guard hold(tabRegistry().mutex);
    tabRegistry().historyStore = store;
}

QueryHistoryStore* DatabaseTabTesting::historyStore() {
    std::lock_guard hold(tabRegistry().mutex);
    return tabRegistry().historyStore;
}

void DatabaseTabTesting::setSqlCoreApi(const SqlCoreApi* api) {
    std::lock_guard hold(tabRegistry().mutex);
    tabRegistry().sqlCoreApi = api;
}

const SqlCoreApi* DatabaseTabTesting::sqlCoreApi() {
    std::lock_guard hold(tabRegistry().mutex);
    return tabRegistry().sqlCoreApi;
}

// Looked up on each call, so a store installed or removed later takes effect on tabs that already
// exist.
QueryHistoryStore& DatabaseTabModel::historyStore() const {
    QueryHistoryStore* store = DatabaseTabTesting::historyStore();
    return store ? *store : QueryHistoryStore::shared();
}

DatabaseTabModel::DatabaseTabModel(Connection& connection, QObject* parent)
    : TabModel(parent), connection_(&connection), engine_(SQLEngine::forKind(connection.kind())) {
    const std::optional<int> seed = DatabaseTabTesting::tipSeed();
    // Without a fixed seed the value lies between 0 and 9999, as bounded() excludes its upper
    // limit.
    tipSeed_ = seed ? *seed : static_cast<int>(QRandomGenerator::global()->bounded(10000));
    runningShownTimer_.setSingleShot(true);
    runningShownTimer_.setInterval(kRunningShownDelayMs);
    // Reads running_ when the timer fires, not when it was started. QObject::connect is spelled
    // out because this class's own connect() hides it.
    QObject::connect(&runningShownTimer_, &QTimer::timeout, this, [this] { setRunningShown(running_); });
}

DatabaseTabModel::~DatabaseTabModel() {
    search_.abandonRowSearch();
    // Backstop for anything a connect handed over without a shutdown() after it.
    if (connectionState_.session()) connectionState_.session()->close();
    // The task captures the close function and the handle by value and nothing of the tab, since
    // it may run after this object is gone.
    if (connectionState_.tunnelHandle())
        CoreCallExecutor::shared().submit([close = SSHTunnelPool::coreFunctions().close,
                                           handle = *connectionState_.tunnelHandle()] { close(handle); },
                                          CoreCallPriority::utility);
}

const SQLEngineSpec* DatabaseTabModel::spec() const {
    // The session's own description, once there is one: it knows how this server reads literals.
    if (connectionState_.session() && engine_ && connectionState_.session()->engine() == *engine_)
        return &connectionState_.session()->spec();
    return engine_ ? &engine_->spec() : nullptr;
}

// connection_ is a QPointer and turns null when the record is deleted; the id is then the null
// QUuid.
QUuid DatabaseTabModel::connectionId() const { return connection_ ? connection_->id() : QUuid(); }

void DatabaseTabModel::shutdown() {
    // Set before disconnecting, so an outcome that a connect delivers from here on already finds
    // the tab closed.
    closed_ = true;
    disconnect();
}

void DatabaseTabModel::connect(ConnectTrigger trigger) {
    if (const auto op = DatabaseTabTesting::operations().connect) {
        op(*this, trigger);
        return;
    }
    runConnect(trigger);
}

// Hides QObject::disconnect(): a plain disconnect() in this class ends the database session and
// leaves signal connections alone.
void DatabaseTabModel::disconnect() {
    if (const auto op = DatabaseTabTesting::operations().disconnect) {
        op(*this);
        return;
    }
    runDisconnect();
}

// An installed operation decides alone, and the edit lists are then not looked at. Callers that
// clear edits only after asking here follow its answer too.
bool DatabaseTabModel::hasStagedEdits() const {
    if (const auto op = DatabaseTabTesting::operations().hasStagedEdits) return op(*this);
    return !edits_.pendingCellEdits().isEmpty() || !edits_.pendingInsertRows().isEmpty() ||
           !edits_.pendingDeleteRows().isEmpty();
}

void DatabaseTabModel::connectIfNeeded() {
    if (connectionState_.session() || connectionState_.attemptsInFlight() != 0) return;
    // With no session and no attempt under way, a phase still at connecting counts as the tab's
    // opening; any other phase means the tab is being shown again.
    connect(connectionState_.phase().kind == Phase::Kind::connecting ? ConnectTrigger::open : ConnectTrigger::reappear);
}

void DatabaseTabModel::acceptTLSFallbackOnce() {
    if (!connectionState_.tlsFallbackOffer()) return;
    // Read before the offer is cleared below, as the choice of mode depends on its kind.
    const bool verifyFailed = connectionState_.tlsFallbackOffer()->kind == SQLSession::TLSFailure::verifyFailed;
    connectionState_.setTlsModeOverride(verifyFailed ? DatabaseTLSMode::require : DatabaseTLSMode::prefer);
    connectionState_.setTlsFallbackOffer(std::nullopt);
    disconnect();
    reconnect();
}

// Makes the same choice as acceptTLSFallbackOnce() but writes it to the connection record. If
// saving fails, the tab still reconnects with the choice, held as an override for this tab, and
// keeps a note that it was not saved.
void DatabaseTabModel::acceptTLSFallbackForConnection() {
    if (!connectionState_.tlsFallbackOffer()) return;
    const bool verifyFailed = connectionState_.tlsFallbackOffer()->kind == SQLSession::TLSFailure::verifyFailed;
    std::optional<QString> failure;
    if (connection_) {
        const auto change = [&] {
            ConnectionFields fields = connection_->fields();
            if (verifyFailed)
                fields.databaseTLS = QStringLiteral("require");
            else
                fields.databaseTLS.reset();
            connection_->setFields(fields);
        };
        change();
        // A choice that did not reach the library must not look saved.
        failure = saveOrRollBack(connection_->modelContext());
    }
    if (failure) {
        unsavedChoiceNote_ = QStringLiteral("The encryption choice could not be saved: ") + *failure;
        // connection_ is not null here: failure is only filled in when there was a connection to
        // save.
        connection_->setStatusDetail(*unsavedChoiceNote_);
        connectionState_.setTlsModeOverride(verifyFailed ? DatabaseTLSMode::require : DatabaseTLSMode::prefer);
    } else {
        unsavedChoiceNote_.reset();
        connectionState_.setTlsModeOverride(std::nullopt);
    }
    connectionState_.setTlsFallbackOffer(std::nullopt);
    disconnect();
    reconnect();
}

// No context gives the same answer as a successful save: no text. After a failure the rollback
// keeps the rejected change from lingering in the context and going out with a later save.
std::optional<QString> DatabaseTabModel::saveOrRollBack(ModelContext* context) {
    if (!context) return std::nullopt;
    const auto error = context->save();
    if (!error) return std::nullopt;
    context->rollback();
    return error->description();
}

void DatabaseTabModel::selectResult(int index) {
    // With three results, 0 to 2 are accepted; -1 and 3 leave everything as it was, staged edits
    // included.
    if (index < 0 || index >= queryMode_.statementResults().size()) return;
    // Staged edits refer to rows of the result being left and would land on the wrong rows of the
    // next one.
    if (hasStagedEdits()) {
        edits_.setPendingCellEdits({});
        edits_.setPendingInsertRows({});
        edits_.setPendingDeleteRows({});
    }
    edits_.setApplyError(std::nullopt);
    // Set before the result, so that listeners of resultChanged already see the matching index.
    queryMode_.setSelectedResultIndex(index);
    setResult(queryMode_.statementResults().at(index).result);
}

// Types are matched to columns by position, and a repeated name resolves to its first column. A
// missing type counts as not binary: with columns id and data but a single type, data has index 1,
// which is not below 1, so the answer is false.
bool DatabaseTabModel::isBinaryColumn(const QString& name) const {
    if (!result_ || !result_->columns) return false;
    const qsizetype index = result_->columns->indexOf(name);
    if (index < 0 || !result_->columnTypes || index >= result_->columnTypes->size()) return false;
    return SQLSession::isBinaryType(result_->columnTypes->at(index));
}

void DatabaseTabModel::applyTransactionState(const SQLSession::QueryResult& result) {
    if (result.inTransaction) connectionState_.setInTransaction(*result.inTransaction);
    // Comes after the reported state so that a reset wins: a result with both inTransaction true
    // and sessionReset ends as not in a transaction.
    if (result.sessionReset) connectionState_.setInTransaction(false);
    // An error may be the first sign that the tunnel is gone, so any failed statement on a
    // tunnelled tab leads to the check.
    if ((result.sessionReset || result.error) && connectionState_.tunnelHandle()) recoverLostTunnel();
}

void DatabaseTabModel::clearInspection() {
    setInspectingRow(std::nullopt);
    setInspectingColumn(std::nullopt);
    setResultMultiRowSelected(false);
}

// There is no equality check: assigning an equal result still counts as new. The generation rises
// before the signal, so listeners read the new number, and the inspection is cleared after it,
// because its row and column point into the old result.
void DatabaseTabModel::setResult(const std::optional<SQLSession::QueryResult>& value) {
    result_ = value;
    ++resultGeneration_;
    Q_EMIT resultChanged();
    clearInspection();
}

// Unlike setResult(), keeps the inspected row and column, so the new rows should stay in the same
// order. Without a result nothing happens, not even a signal.
void DatabaseTabModel::patchResultRows(std::vector<SQLSession::QueryResult::Row> rows) {
    if (!result_) return;
    result_->rows = std::move(rows);
    ++resultGeneration_;
    Q_EMIT resultChanged();
}

void DatabaseTabModel::sortResultRows(const std::function<void(std::vector<SQLSession::QueryResult::Row>&)>& sort) {
    if (result_ && result_->rows) sort(*result_->rows);
    ++resultGeneration_;
    Q_EMIT resultChanged();
    // An inspected row is held by index, which after the sort may be another row.
    clearInspection();
}

void DatabaseTabModel::setSelectedID(const std::optional<QUuid>& value) {
    if (selectedID_ == value) return;
    selectedID_ = value;
    Q_EMIT selectedIDChanged();
}

// Compares and stores the bare pointer without owning the node; the tree has to outlive the
// selection.
void DatabaseTabModel::setSelectedNode(DBNode* value) {
    if (selectedNode_ == value) return;
    selectedNode_ = value;
    Q_EMIT selectedNodeChanged();
}

void DatabaseTabModel::setMode(DetailMode value) {
    if (mode_ == value) return;
    mode_ = value;
    Q_EMIT modeChanged();
}

void DatabaseTabModel::setInspectingRow(const std::optional<int>& value) {
    if (inspectingRow_ == value) return;
    inspectingRow_ = value;
    Q_EMIT inspectingRowChanged();
}

void DatabaseTabModel::setInspectingColumn(const std::optional<int>& value) {
    if (inspectingColumn_ == value) return;
    inspectingColumn_ = value;
    Q_EMIT inspectingColumnChanged();
}

void DatabaseTabModel::setResultMultiRowSelected(bool value) {
    if (resultMultiRowSelected_ == value) return;
    resultMultiRowSelected_ = value;
    Q_EMIT resultMultiRowSelectedChanged();
}

void DatabaseTabModel::setShowRowInspector(bool value) {
    if (showRowInspector_ == value) return;
    showRowInspector_ = value;
    Q_EMIT showRowInspectorChanged();
}

// A run of 40 ms signals runningChanged twice and runningShownChanged not at all. One of 250 ms is
// shown after about 100 ms and hidden again at its end, before runningChanged goes out.
void DatabaseTabModel::setRunning(bool value) {
    if (running_ == value) return;
    running_ = value;
    if (value) {
        runningShownTimer_.start();
    } else {
        runningShownTimer_.stop();
        setRunningShown(false);
    }
    Q_EMIT runningChanged();
}

void DatabaseTabModel::setRunningShown(bool value) {
    if (runningShown_ == value) return;
    runningShown_ = value;
    Q_EMIT runningShownChanged();
}

void DatabaseTabModel::setCompactPath(const QList<CompactRoute>& value) {
    if (compactPath_ == value) return;
    compactPath_ = value;
    Q_EMIT compactPathChanged();
}

void DatabaseTabModel::dropStagedEdits() {
    if (!hasStagedEdits()) return;
    edits_.setPendingCellEdits({});
    edits_.setPendingInsertRows({});
    edits_.setPendingDeleteRows({});
}

std::optional<QString> DatabaseTabModel::selectedObjectPath() const {
    if (const auto op = DatabaseTabTesting::operations().objectPath) return op(*this, selectedNode_);
    return selectedNode_ ? selectedNode_->objectPath() : std::nullopt;
}

#include "moc_DatabaseTabModel.cpp"
