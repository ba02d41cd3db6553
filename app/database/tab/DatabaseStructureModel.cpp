/*
 * Keeps the columns, indexes, foreign keys and triggers of a tab's selected table, and queues and
 * runs the changes made to it. Loads go out through the session and their replies land in hashes
 * keyed by object path. A generation number and a recorded owner per path decide whether a late
 * reply is still wanted. Edits become DDL entries in a pending queue, reviewPendingDDL freezes the
 * queue into a request, and runDDL sends its statements one by one. After a run that applied
 * something, reloadStructure drops what was kept for the table before it asks again, because the
 * loaders skip whatever is already kept.
 */
#include "database/tab/DatabaseStructureModel.h"

#include "database/SchemaMetadata.h"
#include "database/tab/DatabaseConnectionState.h"

#include "common/threads/QueuedCall.h"
#include "database/tab/DatabaseTabTesting.h"

#include "connect/CoreCallExecutor.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DBNode.h"
#include "library/records/Connection.h"

#include <algorithm>

namespace {

// The entries of the queue that a request did not carry.
QList<DatabaseTab::PendingDDL> laterEntries(const QList<DatabaseTab::PendingDDL>& queue,
                                            const QList<DatabaseTab::PendingDDL>& carried) {
    QList<DatabaseTab::PendingDDL> out;
    // Entries are matched by id, not by text, so two changes with the same statements stay
    // distinct. Queue order is kept, and an empty carried list gives the whole queue back.
    for (const DatabaseTab::PendingDDL& entry : queue) {
        const bool inRequest = std::any_of(carried.cbegin(), carried.cend(),
                                           [&](const DatabaseTab::PendingDDL& c) { return c.id == entry.id; });
        if (!inRequest) out << entry;
    }
    return out;
}

// The path comes first and ends in a bar, so extrasWithout can find the extras of one object by
// prefix.
QString structureExtraKey(const QString& path, DatabaseTab::StructureExtra extra) {
    return path + u'|' + DatabaseTab::rawText(extra);
}

}  // namespace

DatabaseStructureModel::DatabaseStructureModel(Tab& tab) : tab_(tab) {}

// Follows the tab's selection at the moment of the call, so asynchronous code has to call it again
// when a reply arrives rather than reuse an earlier answer.
std::optional<DatabaseStructureModel::StructureTable> DatabaseStructureModel::structureTable() const {
    const std::optional<QString> path = tab_.objectPathOf(tab_.selectedNode());
    if (!path) return std::nullopt;
    // Without a table in the node's context the whole path stands as the name and the schema stays
    // empty.
    StructureTable t{*path, {}, *path};
    // The node knows schema and name apart; a name may hold dots of its own.
    if (tab_.selectedNode() && tab_.selectedNode()->context().table) {
        t.schema = tab_.selectedNode()->context().schema.value_or(QString());
        t.name = *tab_.selectedNode()->context().table;
    }
    return t;
}

// Has to run before a loader looks at what is kept, or the lists of another object with the same
// path would pass for this one's. A path that is not the one shown is left alone, since its schema
// and name can't be told from here.
void DatabaseStructureModel::forgetOtherObject(const QString& path) {
    const std::optional<StructureTable> table = structureTable();
    if (!table || table->path != path) return;
    const QPair<QString, QString> pair{table->schema, table->name};
    const auto owner = owners_.constFind(path);
    if (owner != owners_.cend() && *owner == pair) return;
    // Schema a with table b.c and schema a.b with table c show under one path: what is kept for
    // the path belongs to the other one, and goes.
    if (owner != owners_.cend()) dropKept(path);
    // On the first visit to a path there is nothing to drop and the owner is just recorded.
    owners_.insert(path, pair);
}

void DatabaseStructureModel::dropKept(const QString& path) {
    // A path not seen before counts as generation 0, so the first drop makes it 1 and a reply to a
    // request sent at 0 no longer matches.
    ++generations_[path];
    QHash<QString, QList<SQLColumn>> columns = columnsByObject_;
    columns.remove(path);
    const QHash<QString, SQLSession::QueryResult> extras = extrasWithout(path);
    // Entries are only removed here, so a different size means something went. The check matters
    // for the extras, whose setter signals even when nothing changed.
    if (columns.size() != columnsByObject_.size()) setColumnsByObject(columns);
    if (extras.size() != structureExtras_.size()) setStructureExtras(extras);
}

// Does nothing when columns are already kept for the path, an empty list included. Getting fresh
// ones takes reloadStructure, which removes the entry first.
void DatabaseStructureModel::loadColumns(const QString& path) {
    if (DatabaseTabTesting::loadColumnsStandIn(tab_, path)) return;
    forgetOtherObject(path);
    if (columnsByObject_.contains(path) || !tab_.connectionState().session()) return;
    // Schema and name go apart to the statement: either may hold dots of its own.
    const std::optional<StructureTable> table = structureTable();
    if (!table || table->path != path) return;
    const QPair<QString, QString> pair{table->schema, table->name};
    // The pair and the generation are captured as they are when the request goes out; the reply is
    // kept only if both still hold for the path.
    CoreCallExecutor::deliver(tab_.connectionState().session()->columns(table->schema, table->name), this,
                              [this, path, pair, generation = generations_.value(path)](QList<SQLColumn> columns) {
                                  // A reply for the other object of the same path, which is no longer the one shown here.
                                  if (owners_.value(path) != pair) return;
                                  // Asked before a change: the reload's own reply is the one to keep.
                                  if (generations_.value(path) != generation) return;
                                  // Copied when the reply arrives, not when the request was sent,
                                  // so columns that came in for other paths meanwhile are not
                                  // lost.
                                  QHash<QString, QList<SQLColumn>> all = columnsByObject_;
                                  all.insert(path, columns);
                                  setColumnsByObject(all);
                              });
}

// Asks the engine's spec whether it has a statement at all, with a made-up table name. Nothing is
// sent to the server, and without a spec the list is empty.
QList<DatabaseStructureModel::StructureExtra> DatabaseStructureModel::availableStructureExtras() const {
    const SQLEngineSpec* s = tab_.spec();
    if (!s) return {};
    QList<StructureExtra> out;
    if (s->indexesQuery(QString(), QStringLiteral("probe"))) out << StructureExtra::indexes;
    if (s->allForeignKeysQuery()) out << StructureExtra::foreignKeys;
    if (s->triggersQuery(QString(), QStringLiteral("probe"))) out << StructureExtra::triggers;
    return out;
}

// Foreign keys are answered at once from the loaded metadata; indexes and triggers come later, as
// the reply to a catalog query. Either way the result is kept under the path and extra, and a
// second call finds it there.
void DatabaseStructureModel::loadStructureExtra(StructureExtra extra) {
    if (DatabaseTabTesting::loadStructureExtraStandIn(tab_, extra)) return;
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !tab_.connectionState().session() || !s) return;
    forgetOtherObject(table->path);
    const QString key = structureExtraKey(table->path, extra);
    if (structureExtras_.contains(key)) return;
    if (extra == StructureExtra::foreignKeys) {
        // From the metadata, which holds every key already; until it has loaded, nothing is kept.
        if (!tab_.connectionState().metadata() || !tab_.connectionState().metadata()->isLoaded()) return;
        // Shaped like a query result so that it can be kept beside the server's lists and read the
        // same way. The name has to stay the first cell, because dropSelectedExtra takes the
        // object's name from there.
        SQLSession::QueryResult result;
        result.ok = true;
        result.columns = QStringList{QStringLiteral("Name"), QStringLiteral("Columns"), QStringLiteral("References")};
        std::vector<SQLSession::QueryResult::Row> rows;
        for (const SchemaMetadata::ForeignKey& key :
             tab_.connectionState().metadata()->foreignKeysOf(table->schema, table->name)) {
            QStringList to;
            // An empty target column stands for the referenced table's primary key, so a key with
            // one such column ends in "(primary key)" after the target's path.
            for (const QString& column : key.toColumns)
                to << (column.isEmpty() ? QStringLiteral("primary key") : column);
            rows.push_back({key.name, key.fromColumns.join(QStringLiteral(", ")),
                            key.toPath() + QStringLiteral(" (") + to.join(QStringLiteral(", ")) + u')'});
        }
        result.rows = std::move(rows);
        QHash<QString, SQLSession::QueryResult> all = structureExtras_;
        all.insert(key, result);
        setStructureExtras(all);
        return;
    }
    // Foreign keys have returned above, so what is not indexes here is triggers.
    const std::optional<QString> statement = extra == StructureExtra::indexes
                                                 ? s->indexesQuery(table->schema, table->name)
                                                 : s->triggersQuery(table->schema, table->name);
    // With no statement for this engine nothing is kept, and structureExtraResult goes on
    // answering none.
    if (!statement) return;
    // A failed list is kept too: its error is what the pane shows.
    CoreCallExecutor::deliver(
        tab_.connectionState().session()->catalogQuery(*statement), this,
        [this, key, path = table->path, generation = generations_.value(table->path)](SQLSession::QueryResult result) {
            // Asked before a change: the reload asked again and keeps its own reply.
            if (generations_.value(path) != generation) return;
            QHash<QString, SQLSession::QueryResult> all = structureExtras_;
            all.insert(key, result);
            setStructureExtras(all);
        });
}

// None means that no list is kept yet or no table is selected. A query that failed still gives a
// result, the one that carries its error.
std::optional<SQLSession::QueryResult> DatabaseStructureModel::structureExtraResult(StructureExtra extra) const {
    const std::optional<StructureTable> table = structureTable();
    if (!table) return std::nullopt;
    const auto it = structureExtras_.constFind(structureExtraKey(table->path, extra));
    if (it == structureExtras_.cend()) return std::nullopt;
    return *it;
}

void DatabaseStructureModel::addColumn(const QString& name, const QString& type, bool nullable,
                                       const QString& defaultValue) {
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !s) return;
    // An empty text means no default at all, and reaches the spec as none.
    const std::optional<QString> d = defaultValue.isEmpty() ? std::nullopt : std::optional(defaultValue);
    const std::optional<QString> statement = s->addColumnStatement(table->schema, table->name, name, type, nullable, d);
    if (!statement) return;
    queueDDL(QStringLiteral("Add ") + name, {*statement});
}

// Needs editingColumn_ set beforehand: it is the column as it was, which the spec compares with
// the wanted one to work out the statements.
void DatabaseStructureModel::editColumn(const QString& name, const QString& type, bool nullable,
                                        const QString& defaultValue) {
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !s || !editingColumn_) return;
    SQLColumnChange wanted{name, type, nullable, defaultValue.isEmpty() ? std::nullopt : std::optional(defaultValue)};
    const std::optional<QStringList> statements =
        s->alterColumnStatements(table->schema, table->name, *editingColumn_, wanted);
    // None and an empty list differ: none means the engine can't make this change and is reported,
    // while an empty list goes on to queueDDL, which queues nothing for it.
    if (!statements) {
        setDdlError(QStringLiteral("This engine can't alter that column combination in place."));
        return;
    }
    // The summary carries the column's old name, which is the one still on the server until the
    // change has run.
    queueDDL(QStringLiteral("Edit ") + editingColumn_->name, *statements);
}

void DatabaseStructureModel::dropSelectedColumns() {
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !s || structureSelection_.isEmpty()) return;
    QStringList names(structureSelection_.cbegin(), structureSelection_.cend());
    // A QSet has no fixed order; sorting makes the statements and the summary come out the same
    // each time for the same selection.
    std::sort(names.begin(), names.end());
    QStringList statements;
    // One statement for each column, but a single queue entry for the whole selection, so the drop
    // counts as one change in the review.
    for (const QString& name : names) statements << s->dropColumnStatement(table->schema, table->name, name);
    queueDDL(QStringLiteral("Drop ") + names.join(QStringLiteral(", ")), statements);
    setStructureSelection({});
}

void DatabaseStructureModel::addIndex(const QString& name, const QString& columns, bool unique) {
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !s) return;
    const QStringList list = DatabaseTab::columnNameList(columns);
    // The spec is asked only when at least one column name was given.
    const std::optional<QString> statement =
        list.isEmpty() ? std::nullopt : s->createIndexStatement(table->schema, table->name, name, list, unique);
    if (!statement) {
        setDdlError(QStringLiteral("Index creation isn't supported on this engine."));
        return;
    }
    queueDDL(QStringLiteral("Add index ") + name, {*statement});
}

void DatabaseStructureModel::addForeignKey(const QString& name, const QString& columns, const QString& referencedTable,
                                           const QString& referencedColumns) {
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !s) return;
    const QStringList from = DatabaseTab::columnNameList(columns);
    const QStringList to = DatabaseTab::columnNameList(referencedColumns);
    // Both sides need at least one column name before the spec is asked. The referenced table is
    // passed on as it was typed.
    const std::optional<QString> statement =
        from.isEmpty() || to.isEmpty()
            ? std::nullopt
            : s->addForeignKeyStatement(table->schema, table->name, name, from, referencedTable, to);
    if (!statement) {
        setDdlError(QStringLiteral("Foreign key creation isn't supported on this engine."));
        return;
    }
    queueDDL(QStringLiteral("Add FK ") + name, {*statement});
}

// Turns the selected row back into an object name through the kept list of the extra now shown. It
// does nothing with several rows selected, or when the list is missing or has no rows.
void DatabaseStructureModel::dropSelectedExtra() {
    if (structureExtraMultiSelected_) return;
    const std::optional<StructureTable> table = structureTable();
    const SQLEngineSpec* s = tab_.spec();
    if (!table || !s || !structureExtraSelectedRow_) return;
    const std::optional<SQLSession::QueryResult> list = structureExtraResult(structureExtra_);
    if (!list || !list->rows) return;
    const int row = *structureExtraSelectedRow_;
    // The list may have been reloaded and grown shorter since the row was selected, so the index
    // is checked against the rows kept now.
    if (row < 0 || static_cast<size_t>(row) >= list->rows->size()) return;
    const SQLSession::QueryResult::Row& cells = (*list->rows)[static_cast<size_t>(row)];
    // The first cell is the name; a null there leaves nothing to drop by.
    if (cells.empty() || !cells.front()) return;
    const QString name = *cells.front();
    std::optional<QString> statement;
    switch (structureExtra_) {
    case StructureExtra::indexes:
        statement = s->dropIndexStatement(table->schema, table->name, name);
        break;
    case StructureExtra::foreignKeys:
        statement = s->dropForeignKeyStatement(table->schema, table->name, name);
        break;
    case StructureExtra::triggers:
        statement = s->dropTriggerStatement(table->schema, table->name, name);
        break;
    }
    if (!statement) {
        setDdlError(QStringLiteral("Not supported on this engine."));
        return;
    }
    queueDDL(QStringLiteral("Drop ") + name, {*statement});
}

bool DatabaseStructureModel::readOnlyRefusal() {
    // An access text that names no mode reads as read-only, and so does a connection that is gone.
    if (tab_.connection() && tab_.connection()->accessMode() != ConnectionAccessMode::readOnly) return false;
    setDdlError((tab_.connection() ? tab_.connection()->name() : QStringLiteral("This connection")) +
                QStringLiteral(" is read-only. Change Access in the connection editor to allow writes."));
    return true;
}

// The single-change methods above all end here. The statements of one call become one entry under
// a fresh id, and that id is how a run later tells the entries it carried from those queued since.
void DatabaseStructureModel::queueDDL(const QString& summary, const QStringList& statements) {
    if (statements.isEmpty()) return;
    if (readOnlyRefusal()) return;
    // A new change that was accepted clears the error left by an earlier one.
    setDdlError(std::nullopt);
    QList<PendingDDL> queue = pendingDDLOps_;
    queue.append(PendingDDL{QUuid::createUuid(), summary, statements});
    setPendingDDLOps(queue);
}

void DatabaseStructureModel::reviewPendingDDL() {
    const std::optional<StructureTable> table = structureTable();
    if (pendingDDLOps_.isEmpty() || !table) return;
    const qsizetype n = pendingDDLOps_.size();
    DDLRequest request;
    request.id = QUuid::createUuid();
    // The number counts queue entries, not statements: a single edit that needs two statements
    // still reads "Apply 1 structure change to", then the path.
    request.title = QStringLiteral("Apply ") + QString::number(n) + QStringLiteral(" structure change") +
                    (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to ") + table->path + u'?';
    // The statements are laid end to end in queue order, the same order as the entries. After a
    // failure runDDL finds the failing entry by counting through them, so the two must stay
    // aligned.
    for (const PendingDDL& op : pendingDDLOps_) request.statements << op.statements;
    request.entries = pendingDDLOps_;
    setDdlConfirm(request);
}

// Such a request carries no entries, so a failure leaves the pending queue as it is, and a success
// puts the whole queue back after the refresh.
void DatabaseStructureModel::runDDL(const QStringList& statements) {
    DDLRequest request;
    request.id = QUuid::createUuid();
    request.statements = statements;
    runDDL(request);
}

// Sends a statement only once the one before has been answered without an error, and stops at the
// first error. Statements that ran before it stay applied; nothing here undoes them.
void DatabaseStructureModel::runDDL(const DDLRequest& request) {
    if (runningDDL_) return;
    if (!tab_.connectionState().session()) {
        // The columns stay on screen after a disconnect; say why nothing ran.
        setDdlError(QStringLiteral("Not connected."));
        return;
    }
    // The access may have changed since the changes were queued.
    if (readOnlyRefusal()) return;
    // DDL commits an open transaction on several engines: the person's work would go with it.
    if (tab_.connectionState().inTransaction()) {
        setDdlError(QStringLiteral("A transaction is open on this connection; COMMIT or ROLLBACK it first, or this "
                                   "change would commit it too."));
        return;
    }
    // Set before the first statement goes out and cleared on both ways a run ends, since a run
    // that is marked as going on turns away the next.
    setRunningDDL(true);
    setDdlError(std::nullopt);
    const std::optional<StructureTable> table = structureTable();
    // What one run needs from start to end. The path and session are fixed at the start, so
    // selecting another table meanwhile changes neither where the statements go nor which object
    // is reloaded.
    struct Run {
        DDLRequest request;
        std::optional<QString> path;
        std::shared_ptr<const SQLSession> session;
        std::function<void(int)> step;
    };
    auto run = std::make_shared<Run>(
        Run{request, table ? std::optional(table->path) : std::nullopt, tab_.connectionState().session(), {}});
    QPointer<DatabaseStructureModel> tab(this);
    // The closure is stored inside the Run, so it holds the Run weakly; a strong pointer would
    // make the two keep each other alive. Between steps it is the waiting reply's callback that
    // owns the Run.
    run->step = [tab, weak = std::weak_ptr<Run>(run)](int index) {
        const std::shared_ptr<Run> r = weak.lock();
        if (!tab || !r) return;
        const QStringList& statements = r->request.statements;
        // Past the last statement, everything has run. A request without statements gets here at
        // once with index 0.
        if (index >= statements.size()) {
            tab->setRunningDDL(false);
            const std::optional<StructureTable> now = tab->structureTable();
            if (r->path && now && now->path == *r->path) {
                // Changes queued while the run went on were not part of it: they stay.
                const QList<PendingDDL> later = laterEntries(tab->pendingDDLOps(), r->request.entries);
                // The refresh empties the whole queue, which is why the later entries are picked
                // out before it and put back after it.
                tab->refreshAfterDDL();
                tab->setPendingDDLOps(later);
            } else if (r->path)
                tab->reloadStructure(*r->path);
            // This destroys the closure being executed, its captures included, so it has to stay
            // the last thing done here.
            r->step = nullptr;
            return;
        }
        CoreCallExecutor::deliver(
            r->session->query(statements[index]), tab, [tab, r, index](SQLSession::QueryResult result) {
                if (!result.error) {
                    if (r->step) r->step(index + 1);
                    return;
                }
                tab->setDdlError(*result.error);
                tab->setRunningDDL(false);
                const std::optional<StructureTable> now = tab->structureTable();
                const bool sameTable = r->path && now && now->path == *r->path;
                if (!r->request.entries.isEmpty() && sameTable) {
                    // Applied entries leave the queue; the failing one keeps its statements from
                    // the failing one on, so Apply again never repeats what already ran.
                    QList<PendingDDL> rest;
                    // start and end are an entry's place among the flattened statements. With
                    // entries of 2, 1 and 3 statements and a failure at index 4, the first two end
                    // at 2 and 3 and leave. The third spans 3 to 6 and keeps mid(1), its last two
                    // statements. A failure at index 3 would keep it whole.
                    int start = 0;
                    for (const PendingDDL& entry : r->request.entries) {
                        const int end = start + static_cast<int>(entry.statements.size());
                        if (end > index) {
                            PendingDDL kept = entry;
                            if (start < index) kept.statements = entry.statements.mid(index - start);
                            rest << kept;
                        }
                        start = end;
                    }
                    // What is left of this run goes ahead of the changes queued during it, so they
                    // are applied in the order they were made.
                    tab->setPendingDDLOps(rest + laterEntries(tab->pendingDDLOps(), r->request.entries));
                }
                // A failure at index 0 means nothing was applied and the kept structure still
                // holds. Otherwise the reload is done without refreshAfterDDL, which would empty
                // the queue just rebuilt.
                if (index > 0 && r->path) tab->reloadStructure(*r->path);
                r->step = nullptr;
            });
    };
    // The local pointer to the Run ends with this call; from then on the callback of the statement
    // in flight keeps it alive.
    run->step(0);
}

QHash<QString, SQLSession::QueryResult> DatabaseStructureModel::extrasWithout(const QString& path) const {
    QHash<QString, SQLSession::QueryResult> extras = structureExtras_;
    // The bar belongs to the prefix: without it, dropping app.user would also take the extras of
    // app.users.
    const QString prefix = path + u'|';
    for (auto it = extras.begin(); it != extras.end();) {
        if (it.key().startsWith(prefix))
            it = extras.erase(it);
        else
            ++it;
    }
    return extras;
}

// Order matters: the generation is raised and the kept lists removed before the loaders run, as
// they return early for what is still kept and stamp their requests with the current generation.
void DatabaseStructureModel::reloadStructure(const QString& path) {
    ++generations_[path];
    QHash<QString, QList<SQLColumn>> columns = columnsByObject_;
    columns.remove(path);
    setColumnsByObject(columns);
    setStructureExtras(extrasWithout(path));
    const std::optional<StructureTable> table = structureTable();
    // For a table that is not on screen the removal is enough, as the next loadColumns for it
    // finds nothing kept. For the one shown, just the current extra is asked for again.
    if (table && table->path == path) {
        loadColumns(path);
        loadStructureExtra(structureExtra_);
    }
    // Completion and the foreign-key list read the new structure from here. The list built just
    // now came from the old keys; it is built again once the new ones are in (their lookups are
    // rebuilt right after the signal, hence the queued rebuild).
    if (!tab_.connectionState().session() || !tab_.spec() || !tab_.connectionState().metadata()) return;
    // Connected before the load starts so that its signal can't be missed, and for one signal
    // only, so repeated reloads don't pile up connections.
    QObject::connect(
        tab_.connectionState().metadata(), &SchemaMetadata::foreignKeysChanged, this,
        [this, path] {
            queueCall(this, [this, path] {
                const QString key = structureExtraKey(path, StructureExtra::foreignKeys);
                // No foreign-key list kept for this path means there is nothing outdated to
                // rebuild.
                if (!structureExtras_.contains(key)) return;
                QHash<QString, SQLSession::QueryResult> all = structureExtras_;
                // Removed first, because loadStructureExtra returns early while the key is there.
                all.remove(key);
                setStructureExtras(all);
                const std::optional<StructureTable> shown = structureTable();
                if (shown && shown->path == path) loadStructureExtra(StructureExtra::foreignKeys);
            });
        },
        Qt::SingleShotConnection);
    tab_.connectionState().metadata()->load(tab_.connectionState().session(), *tab_.spec());
}

// Empties the whole pending queue, not just the entries that ran; a caller with entries to keep
// has to set them again afterwards. Without a table shown it changes nothing.
void DatabaseStructureModel::refreshAfterDDL() {
    const std::optional<StructureTable> table = structureTable();
    if (!table) return;
    setStructureSelection({});
    setPendingDDLOps({});
    reloadStructure(table->path);
}

// Like most setters below, it signals only on a real change, and stores the value first so that a
// slot reading it back gets the new one.
void DatabaseStructureModel::setColumnsByObject(const QHash<QString, QList<SQLColumn>>& value) {
    if (columnsByObject_ == value) return;
    columnsByObject_ = value;
    Q_EMIT columnsByObjectChanged();
}

void DatabaseStructureModel::setStructureSelection(const QSet<QString>& value) {
    if (structureSelection_ == value) return;
    structureSelection_ = value;
    Q_EMIT structureSelectionChanged();
}

// Records which extra is shown but does not load it; loadStructureExtra is a separate call.
void DatabaseStructureModel::setStructureExtra(StructureExtra value) {
    if (structureExtra_ == value) return;
    structureExtra_ = value;
    Q_EMIT structureExtraChanged();
}

// Unlike its neighbours it makes no comparison, so each call signals, even with equal contents.
void DatabaseStructureModel::setStructureExtras(const QHash<QString, SQLSession::QueryResult>& value) {
    structureExtras_ = value;
    Q_EMIT structureExtrasChanged();
}

void DatabaseStructureModel::setShowAddColumn(bool value) {
    if (showAddColumn_ == value) return;
    showAddColumn_ = value;
    Q_EMIT showAddColumnChanged();
}

void DatabaseStructureModel::setEditingColumn(const std::optional<SQLColumn>& value) {
    if (editingColumn_ == value) return;
    editingColumn_ = value;
    Q_EMIT editingColumnChanged();
}

void DatabaseStructureModel::setShowAddIndex(bool value) {
    if (showAddIndex_ == value) return;
    showAddIndex_ = value;
    Q_EMIT showAddIndexChanged();
}

void DatabaseStructureModel::setShowAddForeignKey(bool value) {
    if (showAddForeignKey_ == value) return;
    showAddForeignKey_ = value;
    Q_EMIT showAddForeignKeyChanged();
}

void DatabaseStructureModel::setStructureExtraSelectedRow(const std::optional<int>& value) {
    if (structureExtraSelectedRow_ == value) return;
    structureExtraSelectedRow_ = value;
    Q_EMIT structureExtraSelectedRowChanged();
}

void DatabaseStructureModel::setStructureExtraMultiSelected(bool value) {
    if (structureExtraMultiSelected_ == value) return;
    structureExtraMultiSelected_ = value;
    Q_EMIT structureExtraMultiSelectedChanged();
}

void DatabaseStructureModel::setDdlConfirm(const std::optional<DDLRequest>& value) {
    if (ddlConfirm_ == value) return;
    ddlConfirm_ = value;
    Q_EMIT ddlConfirmChanged();
}

// The same text set twice in a row signals once. Clearing the error in between, as queueDDL and
// runDDL do once their checks pass, lets a repeated failure be announced again.
void DatabaseStructureModel::setDdlError(const std::optional<QString>& value) {
    if (ddlError_ == value) return;
    ddlError_ = value;
    Q_EMIT ddlErrorChanged();
}

void DatabaseStructureModel::setRunningDDL(bool value) {
    if (runningDDL_ == value) return;
    runningDDL_ = value;
    Q_EMIT runningDDLChanged();
}

// Replaces the whole queue, so a caller that adds or removes an entry starts from a copy of the
// current one.
void DatabaseStructureModel::setPendingDDLOps(const QList<PendingDDL>& value) {
    if (pendingDDLOps_ == value) return;
    pendingDDLOps_ = value;
    Q_EMIT pendingDDLOpsChanged();
}

#include "moc_DatabaseStructureModel.cpp"
