/*
 * Drives a DynamoDB tab: it connects, lists tables, pages through the selected one by Scan or
 * Query and runs PartiQL statements. Requests go out through engine_ and come back in lambdas
 * handed to CoreCallExecutor::deliver, so the state may have changed in between. Two counters deal
 * with that: attempt_ marks the current connection attempt and listing_ the current set of rows,
 * and a callback carrying an older number drops its result. closed_ keeps new requests from
 * starting. The returned futures say that work has ended, not that it succeeded; the outcome is in
 * the phase, loadError and queryError.
 */
#include "dynamo/DynamoDBTabModel.h"
#include "common/threads/FutureDelivery.h"

#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/SettledFuture.h"
#include "dynamo/PartiQL.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Ends `done` once `inner` has ended, however it ended.
void follow(QFuture<void> inner, std::shared_ptr<QPromise<void>> done) {
    whenSettled(std::move(inner), [done] { done->finish(); });
}

// Key values are trimmed of spaces and tabs only: a line break typed into a value stays.
QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // For a tab, a space, "42" and a space, begin stops at 2 and end at 4, so mid(2, 2) gives
    // "42"; text made of blanks alone gives an empty string.
    return text.mid(begin, end - begin);
}

DynamoValue keyValue(const QString& text, const DynamoKey& key) {
    // A typed "42" becomes a number for a key of type N and a string otherwise, also when the type
    // is not known. DynamoDB treats the two as different values.
    return key.type && *key.type == QLatin1String("N") ? DynamoValue::number(text) : DynamoValue::string(text);
}

// The table a statement reads or writes: a quoted name, else a bare one.
std::optional<QString> statementTable(const QString& statement) {
    // The first match decides. FROM "Orders"."ByDate" gives Orders, because the quoted group stops
    // at its closing quote and leaves the index name out.
    static const QRegularExpression pattern(
        QStringLiteral("\\b(?:FROM|INTO|UPDATE)\\s+(?:\"([^\"]+)\"|([A-Za-z0-9_.\\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(statement);
    if (!m.hasMatch()) return std::nullopt;
    if (m.capturedStart(1) >= 0) return m.captured(1);
    return m.captured(2);
}

}  // namespace

QString DynamoDBTabModel::readModeText(ReadMode mode) {
    switch (mode) {
    case ReadMode::query:
        return QStringLiteral("Query");
    case ReadMode::scan:
        return QStringLiteral("Scan");
    case ReadMode::partiQL:
        return QStringLiteral("PartiQL");
    }
    return {};
}

std::optional<DynamoDBTabModel::ReadMode> DynamoDBTabModel::readMode(const QString& text) {
    // Searching with readModeText keeps both directions in step, but the list is written by hand:
    // a mode left out of it reads back as none.
    for (ReadMode m : {ReadMode::query, ReadMode::scan, ReadMode::partiQL})
        if (readModeText(m) == text) return m;
    return std::nullopt;
}

QString DynamoDBTabModel::errorText(const DynamoDBError& error) {
    if (error.hint && !error.hint->isEmpty()) return error.message + u' ' + *error.hint;
    return error.message;
}

DynamoDBTabModel::DynamoDBTabModel(Connection* connection, QObject* parent)
    : TabModel(parent), connection_(connection) {}

DynamoDBTabModel::~DynamoDBTabModel() {
    // Set before cancelling, so that a callback set off by an aborted transfer already finds the
    // model closed.
    closed_ = true;
    transfers_->cancelAll();
}

void DynamoDBTabModel::shutdown() {
    closed_ = true;
    transfers_->cancelAll();
}

// A value equal to the current one is not announced, so a setter can be called without checking
// first. The field changes before the signal, so a slot reads the new value. Types in the list
// need an operator==.
#define ORVEL_DYNAMO_SETTER(Type, name, setter)                                                                        \
    void DynamoDBTabModel::setter(const Type& value) {                                                                 \
        if (name##_ == value) return;                                                                                  \
        name##_ = value;                                                                                               \
        Q_EMIT name##Changed();                                                                                        \
    }
ORVEL_DYNAMO_VALUES(ORVEL_DYNAMO_SETTER)
#undef ORVEL_DYNAMO_SETTER

void DynamoDBTabModel::setEngine(std::optional<DynamoDBEngine> engine) {
    engine_ = std::move(engine);
    Q_EMIT engineChanged();
}

QFuture<void> DynamoDBTabModel::connect(ConnectTrigger trigger) {
    // From connecting, ready or failed this does nothing; retry sets the phase back to idle first
    // for that reason.
    if (phase_.kind != Phase::Kind::idle || closed_) return finishedFuture();
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    setPhase(Phase::connecting());
    if (!connection_) {
        setPhase(Phase::failed(QStringLiteral("The connection is gone.")));
        return finishedFuture();
    }
    // If this attempt is 4, a retry moves the counter to 5 and its own connect to 6; the late
    // callback of attempt 4 then sees that 4 is not 6 and touches nothing but its promise.
    const quint64 attempt = ++attempt_;
    auto done = startedPromise();
    const ConnectorRequest snapshot = ConnectorRequest::fromConnection(*connection_);
    CoreCallExecutor::deliver(
        snapshot.withSecrets(), this, [this, done, attempt, startedAt, trigger](const ConnectorRequest& request) {
            if (closed_ || attempt != attempt_) return done->finish();
            // Built from the delivered request rather than from connection_, which may be gone by
            // now. A missing key id or secret becomes an empty string.
            DynamoDBEngine engine(DynamoDBConfig::from(request.fields, request.identity.value_or(QString()),
                                                       request.secret.value_or(QString())));
            // Has to come before setEngine copies the engine: engine_ would otherwise hold no
            // transfers, and shutdown could not abort the requests sent through it.
            engine.setTransfers(transfers_);
            // engine_ is set while the phase is still connecting and stays set if the listing
            // fails, so its presence does not prove a working connection.
            setEngine(engine);
            listTablesThen(engine, attempt, startedAt, trigger, done);
        });
    return done->future();
}

void DynamoDBTabModel::listTablesThen(const DynamoDBEngine& engine, quint64 attempt, QDateTime startedAt,
                                      ConnectTrigger trigger, Promise done) {
    CoreCallExecutor::deliver(engine.listTables(), this,
                              [this, done, attempt, startedAt, trigger](const DynamoOutcome<QStringList>& listed) {
                                  if (closed_ || attempt != attempt_) return done->finish();
                                  if (listed.ok()) {
                                      QStringList names = *listed.value;
                                      std::sort(names.begin(), names.end());
                                      setTables(names);
                                      setPhase(Phase::ready());
                                      if (connection_) {
                                          connection_->setStatusRaw(QStringLiteral("connected"));
                                          ConnectionAnalyticsTarget(*connection_).trackConnected(startedAt, trigger);
                                      }
                                  } else {
                                      setPhase(Phase::failed(errorText(listed.error)));
                                      if (connection_) {
                                          connection_->setStatusRaw(QStringLiteral("error"));
                                          ConnectionAnalyticsTarget(*connection_)
                                              .trackFailed({listed.error.message, listed.error.hint, std::nullopt,
                                                            ConnectionFailureStage::target},
                                                           startedAt, trigger);
                                      }
                                  }
                                  // Finished last, so that whoever waits on the future finds the
                                  // phase and the tables settled.
                                  done->finish();
                              });
}

QFuture<void> DynamoDBTabModel::retry() {
    // An attempt still under way is superseded: its outcome is dropped.
    ++attempt_;
    setPhase(Phase::idle());
    setEngine(std::nullopt);
    setTables({});
    setCompactPath({});
    return connect(ConnectTrigger::retry);
}

QFuture<void> DynamoDBTabModel::refreshTables() {
    if (!engine_ || isRefreshingTables_ || closed_) return finishedFuture();
    setIsRefreshingTables(true);
    auto done = startedPromise();
    CoreCallExecutor::deliver(engine_->listTables(), this, [this, done](const DynamoOutcome<QStringList>& listed) {
        if (closed_) return done->finish();
        if (listed.ok()) {
            QStringList names = *listed.value;
            std::sort(names.begin(), names.end());
            setTables(names);
            setLoadError(std::nullopt);
        } else {
            // A failed refresh leaves the old table list in place and does not touch the phase.
            setLoadError(errorText(listed.error));
        }
        setIsRefreshingTables(false);
        done->finish();
    });
    return done->future();
}

void DynamoDBTabModel::startListing() {
    // The new number makes pages in flight out of date and lets readNextPage start at once, since
    // its guard compares with it. Code that passes listing_ on has to read it after this call, as
    // selectTable does for describeThen.
    ++listing_;
    // Keys seen in the old listing must not count as repeats in the new one, nor their bytes
    // towards its limit.
    cursors_.clear();
    setItems({});
    setColumns({});
    setCursor(std::nullopt);
    setScanned(0);
    setLoadError(std::nullopt);
    // A failed statement's error is that statement's: a new read shows its own result.
    setQueryError(std::nullopt);
    setShowingStatement(false);
    setInspecting(std::nullopt);
    setManyRowsSelected(false);
}

void DynamoDBTabModel::describeThen(const QString& table, quint64 listing, Promise done, std::function<void()> then) {
    // `then` also runs after a failed description, with tableInfo_ empty, so a table that cannot
    // be described can still be read. A stale answer finishes `done` here and skips `then`; in the
    // other case `then` has to see to it that `done` finishes.
    CoreCallExecutor::deliver(engine_->describeTable(table), this,
                              [this, table, listing, done, then](const DynamoOutcome<DynamoTableInfo>& described) {
                                  // A description of a table no longer selected is dropped.
                                  if (closed_ || listing != listing_ || selectedTable_ != table) return done->finish();
                                  setTableInfo(described.ok() ? described.value : std::nullopt);
                                  then();
                              });
}

QFuture<void> DynamoDBTabModel::selectTable(const QString& name) {
    // Selecting the same table again does nothing while it has rows; with none, as after an empty
    // or failed read, it loads anew.
    if (closed_ || (selectedTable_ == name && !items_.empty())) return finishedFuture();
    setSelectedTable(name);
    startListing();
    // Until the new description comes, no key of another table may address this one.
    setTableInfo(std::nullopt);
    setPartitionValue(QString());
    setSortValue(QString());
    setIndexName(std::nullopt);
    auto done = startedPromise();
    const auto read = [this, done] {
        // mode_ is the choice for the next readFromStart, pageMode_ is what readNextPage runs. The
        // first page is a Scan even when mode_ becomes query, because the partition value has just
        // been cleared and canQuery would refuse.
        setMode(tableInfo_ && tableInfo_->partitionKey() ? ReadMode::query : ReadMode::scan);
        setPageMode(ReadMode::scan);
        follow(readNextPage(), done);
    };
    if (!engine_)
        read();
    else
        describeThen(name, listing_, done, read);
    return done->future();
}

QFuture<void> DynamoDBTabModel::readFromStart() {
    if (mode_ == ReadMode::partiQL || closed_) return finishedFuture();
    // Copying the mode ties it to the listing: a later change of mode_ does not alter how the
    // following pages are read, so a Scan's cursor does not end up in a Query.
    setPageMode(mode_);
    startListing();
    return readNextPage();
}

DynamoDBTabModel::ActiveKeys DynamoDBTabModel::activeKeys() const {
    ActiveKeys keys;
    if (!tableInfo_) return keys;
    // The first key of each role wins. Without a description both stay empty, and canQuery then
    // says no.
    for (const DynamoKey& k : tableInfo_->keysForIndex(indexName_)) {
        if (k.role == DynamoKey::Role::partition && !keys.partition) keys.partition = k;
        if (k.role == DynamoKey::Role::sort && !keys.sort) keys.sort = k;
    }
    return keys;
}

bool DynamoDBTabModel::canQuery() const { return activeKeys().partition && !trimmedBlanks(partitionValue_).isEmpty(); }

std::optional<QString> DynamoDBTabModel::endOfListing(const DynamoItem& lastKey) {
    // The key's JSON text gives both its size and its identity. Call this once per page: cursors_
    // keeps what it has seen, so a second call with the same key would report a loop.
    const std::string text = DynamoValue::itemDynamoJSON(lastKey).dump();
    if (!cursors_.keep(qint64(text.size())))
        return QStringLiteral("DynamoDB gave more continuation keys than Orvel keeps (8 MiB), so the listing stopped "
                              "there.");
    if (!cursors_.firstTime(QString::fromStdString(text)))
        return QStringLiteral("DynamoDB led back to a page it gave before, so the listing stopped there.");
    return std::nullopt;
}

QFuture<void> DynamoDBTabModel::readNextPage() {
    if (closed_ || !engine_ || !selectedTable_) return finishedFuture();
    // A page of the current listing is on its way already; one of an older listing does not
    // hold up this one.
    if (readingListing_ && *readingListing_ == listing_) return finishedFuture();
    if (pageMode_ == ReadMode::query && !canQuery()) return finishedFuture();
    const quint64 listing = listing_;
    const QString table = *selectedTable_;
    readingListing_ = listing;
    setIsLoading(true);
    QFuture<DynamoOutcome<DynamoPage>> page;
    if (pageMode_ == ReadMode::query) {
        const ActiveKeys keys = activeKeys();
        const DynamoValue partition = keyValue(trimmedBlanks(partitionValue_), *keys.partition);
        std::optional<QString> sortKey;
        std::optional<DynamoValue> sort;
        const QString sortText = trimmedBlanks(sortValue_);
        // A blank sort value leaves the sort condition out, so the Query covers the whole
        // partition instead of looking for an empty string.
        if (keys.sort && !sortText.isEmpty()) {
            sortKey = keys.sort->name;
            sort = keyValue(sortText, *keys.sort);
        }
        page = engine_->query(table, keys.partition->name, partition, sortKey, sort, indexName_, pageSize_, cursor_);
    } else {
        page = engine_->scan(table, pageSize_, cursor_);
    }
    auto done = startedPromise();
    CoreCallExecutor::deliver(page, this, [this, done, listing, table](const DynamoOutcome<DynamoPage>& read) {
        if (closed_) return done->finish();
        // A page of another table or an older listing is dropped.
        if (listing == listing_ && selectedTable_ == table) {
            const std::optional<QString> stops =
                read.ok() && read.value->lastKey ? endOfListing(*read.value->lastKey) : std::nullopt;
            if (stops) {
                setCursor(std::nullopt);
                setLoadError(stops);
            } else if (read.ok()) {
                std::vector<DynamoItem> rows = items_;
                rows.insert(rows.end(), read.value->items.begin(), read.value->items.end());
                setItems(rows);
                setScanned(scanned_ + read.value->scanned);
                setCursor(read.value->lastKey);
                recomputeColumns();
                setLoadError(std::nullopt);
            } else {
                // Rows and cursor_ stay as they were, so the next call asks for the same page
                // again.
                setLoadError(errorText(read.error));
            }
        }
        // With a page of listing 7 on its way and a read of listing 8 started, readingListing_ is
        // 8: the late page 7 leaves it and the loading state alone, and page 8 clears both.
        if (readingListing_ == listing) {
            readingListing_.reset();
            setIsLoading(false);
        }
        done->finish();
    });
    return done->future();
}

// A true answer has also set queryError, so callers just return.
bool DynamoDBTabModel::refusesWrites() {
    if (!connection_) {
        setQueryError(QStringLiteral("The connection is gone."));
        return true;
    }
    // An access text this build does not know reads as read-only (and is logged there).
    if (connection_->accessMode() != ConnectionAccessMode::readOnly) return false;
    setQueryError(connection_->name() +
                  QStringLiteral(" is read-only. Change Access in the connection editor to allow writes."));
    return true;
}

QFuture<void> DynamoDBTabModel::runStatement() {
    if (statement_.trimmed().isEmpty()) return finishedFuture();
    const PartiQLJudgement judged = judgePartiQL(statement_);
    // Reads run at once. A write is not sent from here but parked in pendingWrite with its
    // judgement text, and a read-only connection stops it before that.
    if (judged.reads()) return executeStatement(statement_);
    if (judged.refused()) {
        setQueryError(judged.text);
        return finishedFuture();
    }
    if (refusesWrites()) return finishedFuture();
    setPendingWrite(PendingWrite{statement_, judged.text});
    return finishedFuture();
}

QFuture<void> DynamoDBTabModel::executeStatement(const QString& statement) {
    if (closed_ || !engine_ || isQuerying_) return finishedFuture();
    // Judged again, along with the access check below, because this method takes whatever
    // statement it is given and the access may have changed while a write was pending.
    const PartiQLJudgement judged = judgePartiQL(statement);
    if (judged.refused()) {
        setQueryError(judged.text);
        return finishedFuture();
    }
    const bool writes = judged.writes();
    if (writes && refusesWrites()) return finishedFuture();
    setIsQuerying(true);
    setQueryError(std::nullopt);
    auto done = startedPromise();
    CoreCallExecutor::deliver(engine_->executeStatement(statement, 100, std::nullopt), this,
                              [this, done, writes, statement](const DynamoOutcome<DynamoPage>& ran) {
                                  if (closed_) return done->finish();
                                  // Each path from here on has to reach `end` once; otherwise
                                  // isQuerying_ stays set and blocks later statements.
                                  const auto end = [this, done] {
                                      setIsQuerying(false);
                                      done->finish();
                                  };
                                  if (!ran.ok()) {
                                      setQueryError(errorText(ran.error));
                                      return end();
                                  }
                                  if (writes) {
                                      setQueryError(std::nullopt);
                                      CoreCallExecutor::deliver(readFromStart(), this, end);
                                      return;
                                  }
                                  // The statement's rows replace the listing: pages still on their way are dropped.
                                  ++listing_;
                                  setItems(ran.value->items);
                                  setScanned(ran.value->scanned);
                                  setInspecting(std::nullopt);
                                  // Held back until the table's description has come, where there
                                  // is one to fetch, since the columns are computed from the rows
                                  // and tableInfo_ together.
                                  const auto show = [this, end] {
                                      setCursor(std::nullopt);
                                      setShowingStatement(true);
                                      recomputeColumns();
                                      end();
                                  };
                                  const std::optional<QString> table = statementTable(statement);
                                  // A name that is not in tables_, compared with case, leaves the
                                  // selection and its description as they are; the rows are shown
                                  // all the same.
                                  if (!table || !tables_.contains(*table) || !engine_) return show();
                                  if (selectedTable_ != table) setTableInfo(std::nullopt);
                                  setSelectedTable(*table);
                                  CoreCallExecutor::deliver(
                                      engine_->describeTable(*table), this,
                                      [this, show, table](const DynamoOutcome<DynamoTableInfo>& described) {
                                          if (closed_) return show();
                                          if (selectedTable_ == table)
                                              setTableInfo(described.ok() ? described.value : std::nullopt);
                                          show();
                                      });
                              });
    return done->future();
}

std::vector<std::optional<DynamoValue>> DynamoDBTabModel::values(const QStringList& names, const DynamoItem& item) {
    std::vector<std::optional<DynamoValue>> out;
    out.reserve(std::size_t(names.size()));
    for (const QString& name : names) {
        const auto it = item.find(name);
        // One slot per name, in the same order: for the names id and age and an item with id
        // alone, the result is a value and then none, so positions still match the names.
        out.push_back(it == item.end() ? std::nullopt : std::optional<DynamoValue>(it->second));
    }
    return out;
}

// Has to be called after items_ or tableInfo_ changes, because their setters do not recompute the
// columns.
void DynamoDBTabModel::recomputeColumns() { setColumns(attributeColumns(items_, tableInfo_)); }
