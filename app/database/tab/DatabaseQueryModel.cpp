#include "database/tab/DatabaseQueryModel.h"

#include "connect/CoreCallExecutor.h"
#include "database/tab/DatabaseBrowseModel.h"
#include "database/tab/DatabaseConnectionState.h"
#include "database/tab/DatabaseEditsModel.h"

#include "database/statements/SqlReadOnlyGuard.h"
#include "database/engines/EngineDescriptions.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/archive/SampleLibrary.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/FeatureAnalytics.h"
#include "telemetry/analytics/QueryAnalytics.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QtConcurrent>

// One run of the editor's statements, owned by the continuations that carry it.
DatabaseQueryModel::DatabaseQueryModel(Tab& tab) : tab_(tab) {}

struct DatabaseQueryModel::RunState {
    QList<SQLStatementSplitter::Statement> statements;
    // The split's first statement, which names the run in analytics.
    QString firstStatement;
    std::shared_ptr<const SQLSession> session;
    std::optional<SQLEngine> engine;
    QList<StatementResult> results;
    QElapsedTimer clock;
    // The tab's browseGeneration when the run started; a page or refresh raises it on taking over.
    int generation = 0;
};

// A run of statements as the access mode lets it go: the statements to send, or the one
// refused and why. Pure, so that a large text is planned on a worker.
struct DatabaseQueryModel::RunPlan {
    QList<SQLStatementSplitter::Statement> statements;
    // The split's first statement, comments alone included, which names the run in analytics.
    QString firstStatement;
    bool readOnly = false;
    enum class Refusal { none, writes, oneAtATime, notSql } refusal = Refusal::none;
    SQLStatementSplitter::Statement refused;

    static RunPlan of(QList<SQLStatementSplitter::Statement> statements, bool readOnly,
                      const SQLPreparedReads& prepared = {}) {
        RunPlan plan;
        plan.readOnly = readOnly;
        if (!statements.isEmpty()) plan.firstStatement = statements.first().sql;
        // A psql meta-command or COPY data is never sent, nor glued onto what follows it.
        for (const auto& statement : std::as_const(statements)) {
            if (statement.notSql) {
                plan.refusal = Refusal::notSql;
                plan.refused = statement;
                return plan;
            }
        }
        if (readOnly) {
            for (const auto& statement : std::as_const(statements)) {
                if (!SQLReadOnlyGuard::verdict(statement.sql, prepared)) {
                    plan.refusal = Refusal::writes;
                    plan.refused = statement;
                    return plan;
                }
            }
            // The session is read-only at the server too, but a script could lift that (a
            // COMMIT or SET between statements): one statement at a time. Comments alone are
            // not sent.
            QList<SQLStatementSplitter::Statement> code;
            for (const auto& statement : std::as_const(statements))
                if (!SQLReadOnlyGuard::isCommentOnly(statement.sql)) code.append(statement);
            if (code.size() > 1) {
                plan.refusal = Refusal::oneAtATime;
                plan.refused = code.at(1);
                return plan;
            }
            statements = code;
        }
        plan.statements = std::move(statements);
        return plan;
    }
};

void DatabaseQueryModel::runQuery() {
    if (!tab_.connectionState().session() || !tab_.engine() || tab_.running() || preparingRun_) return;
    auto options = SQLStatementSplitter::Options::forEngine(*tab_.engine());
    // Strings are read by the session's own escaping rule (MariaDB's NO_BACKSLASH_ESCAPES).
    if (const auto* mysql = dynamic_cast<const MySQLSpec*>(&tab_.connectionState().session()->spec()))
        options.backslashEscapes = !mysql->noBackslashEscapes();
    // Unknown access texts read as readOnly; agentsReadOnly restricts automation only. A tab
    // whose connection is gone has no access setting left to allow writes.
    const bool readOnly = !tab_.connection() || tab_.connection()->accessMode() == ConnectionAccessMode::readOnly;
    if (query_.size() <= kRunCheckOffThread) {
        startRun(RunPlan::of(SQLStatementSplitter::split(query_, options), readOnly, preparedReads()));
        return;
    }
    // Splitting and checking a long text takes a while: never on the GUI thread.
    preparingRun_ = true;
    const QFuture<RunPlan> planned = QtConcurrent::run([text = query_, options, readOnly, prepared = preparedReads()] {
        return RunPlan::of(SQLStatementSplitter::split(text, options), readOnly, prepared);
    });
    CoreCallExecutor::deliver(planned, this, [this](const RunPlan& plan) {
        preparingRun_ = false;
        const bool readOnlyNow =
            !tab_.connection() || tab_.connection()->accessMode() == ConnectionAccessMode::readOnly;
        // The access was narrowed meanwhile: what was planned for it no longer holds.
        if (readOnlyNow && !plan.readOnly) {
            runQuery();
            return;
        }
        startRun(plan);
    });
}

void DatabaseQueryModel::runStatements(QList<SQLStatementSplitter::Statement> statements) {
    startRun(RunPlan::of(std::move(statements),
                         !tab_.connection() || tab_.connection()->accessMode() == ConnectionAccessMode::readOnly,
                         preparedReads()));
}

const SQLPreparedReads& DatabaseQueryModel::preparedReads() const {
    static const SQLPreparedReads none;
    const auto& session = tab_.connectionState().session();
    return session && session->handle() == preparedOnHandle_ ? preparedReads_ : none;
}

void DatabaseQueryModel::notePrepared(const std::shared_ptr<const SQLSession>& session, const QString& statement) {
    if (!session) return;
    // Another server session holds none of what this one prepared.
    if (session->handle() != preparedOnHandle_) {
        preparedReads_ = {};
        preparedOnHandle_ = session->handle();
    }
    preparedReads_.ran(statement);
}

void DatabaseQueryModel::startRun(const RunPlan& plan) {
    if (!tab_.connectionState().session() || !tab_.engine() || tab_.running()) return;
    if (plan.refusal != RunPlan::Refusal::none) {
        if (plan.refusal == RunPlan::Refusal::notSql) {
            refuseRun(plan.refused,
                      QStringLiteral("Line %1 is not SQL: %2 The database does not run it; remove it to run the "
                                     "script.")
                          .arg(plan.refused.line)
                          .arg(plan.refused.sql.startsWith(u'\\')
                                   ? QStringLiteral("it is a psql command.")
                                   : QStringLiteral("it is the data of a COPY … FROM STDIN, which only psql sends.")));
            return;
        }
        const QString name = tab_.connection() ? tab_.connection()->name() : QStringLiteral("This connection");
        refuseRun(plan.refused,
                  plan.refusal == RunPlan::Refusal::writes
                      ? name + QStringLiteral(" is read-only. Change Access in the connection editor to allow writes.")
                      : name + QStringLiteral(" is read-only, so statements run one at a time. Run them one by one, "
                                              "or change Access in the connection editor."));
        return;
    }
    QList<SQLStatementSplitter::Statement> statements = plan.statements;
    if (statements.isEmpty()) return;
    const QString& firstStatement = plan.firstStatement;

    tab_.dropStagedEdits();
    tab_.edits().setApplyError(std::nullopt);
    tab_.setRunInFlight(true);
    // A page reply still in flight must not replace what this run shows.
    tab_.browser().setBrowseGeneration(tab_.browser().browseGeneration() + 1);

    auto run = std::make_shared<RunState>();
    run->generation = tab_.browser().browseGeneration();
    run->firstStatement = firstStatement;
    run->statements = std::move(statements);
    run->session = tab_.connectionState().session();
    run->engine = *tab_.engine();
    // Sent before the views hear of the run: the statement is on its way while they update, and
    // its reply is delivered on this thread, so it cannot end the run before `running` is set.
    runStatement(run);
    tab_.setRunning(true);
}

void DatabaseQueryModel::refuseRun(const SQLStatementSplitter::Statement& statement, const QString& message) {
    StatementResult refused;
    refused.id = QUuid::createUuid();
    refused.sql = statement.sql;
    refused.line = statement.line;
    refused.elapsed = 0;
    refused.result.ok = false;
    refused.result.error = message;
    setStatementResults({refused});
    setSelectedResultIndex(0);
    tab_.setResult(refused.result);
    setQueryResultsMode(QueryResultsMode::messages);
}

void DatabaseQueryModel::runStatement(const std::shared_ptr<RunState>& run) {
    const auto& statement = run->statements.at(run->results.size());
    run->clock.start();
    CoreCallExecutor::deliver(run->session->query(statement.sql), this, [this, run](SQLSession::QueryResult result) {
        const auto& ran = run->statements.at(run->results.size());
        StatementResult done;
        done.id = QUuid::createUuid();
        done.sql = ran.sql;
        done.line = ran.line;
        done.elapsed = double(run->clock.nsecsElapsed()) / 1e9;
        done.result = std::move(result);
        run->results.append(done);
        if (!done.result.error) notePrepared(run->session, done.sql);
        tab_.applyTransactionState(done.result);
        // The first failure (a stopped statement included) ends the run.
        if (done.result.error || run->results.size() == run->statements.size()) {
            finishRun(run);
            return;
        }
        runStatement(run);
    });
}

void DatabaseQueryModel::finishRun(const std::shared_ptr<RunState>& run) {
    tab_.setRunInFlight(false);
    const QList<StatementResult>& results = run->results;
    const QString name = tab_.connection() ? tab_.connection()->name() : QString();
    // By the id first: a connection's fields are parsed from their stored text.
    const bool sample = tab_.connection() && SampleLibrary::isSample(*tab_.connection());

    recordActivity(results, name);
    recordHistory(results, *run->engine);

    QList<QueryAnalytics::StatementOutcome> outcomes;
    for (const StatementResult& r : results) {
        QueryAnalytics::StatementOutcome o;
        o.error = r.result.error;
        o.cancelled = r.result.cancelled;
        o.returnedColumns = r.result.columns && !r.result.columns->isEmpty();
        o.rows = r.result.rows ? qint64(r.result.rows->size()) : 0;
        outcomes.append(o);
    }
    AnalyticsSeam::shared()->send(
        QStringLiteral("QueryExecuted"),
        QueryAnalytics::statementParameters(run->engine->rawValue(), sample, run->firstStatement, outcomes));

    // A page or refresh that took over meanwhile owns the shown result: what it shows stays, and
    // its edits must not reach this run's rows.
    if (tab_.browser().browseGeneration() != run->generation) {
        tab_.setRunning(false);
        return;
    }

    // Shown: the first failure, else the first row set (even an empty one), else the last.
    qsizetype shown = -1;
    for (qsizetype i = 0; i < results.size() && shown < 0; ++i)
        if (results.at(i).result.error) shown = i;
    for (qsizetype i = 0; i < results.size() && shown < 0; ++i)
        if (results.at(i).result.rows) shown = i;
    if (shown < 0) shown = results.size() - 1;

    setStatementResults(results);
    if (selectedResultIndex_ != int(shown)) setSelectedResultIndex(int(shown));
    tab_.setResult(results.at(shown).result);
    tab_.setRunning(false);
}

void DatabaseQueryModel::recordActivity(const QList<StatementResult>& results, const QString& connectionName) {
    for (const StatementResult& r : results) {
        if (SQLStatementSplitter::isReadOnly(r.sql)) continue;
        const QStringList words = SQLStatementSplitter::keywords(r.sql);
        const QString action = words.isEmpty() ? QStringLiteral("Statement") : words.first();
        // The summary masks secrets and shows every literal as '…'.
        ActivityEvent::record(ActivityCategory::query, action, SQLStatementSplitter::summary(r.sql, 200),
                              connectionName, r.result.rowsAffected.value_or(0), 0, !r.result.error,
                              r.result.error.value_or(QString()));
    }
}

void DatabaseQueryModel::rerunSelectedStatement() {
    if (!tab_.connectionState().session() || tab_.running() || selectedResultIndex_ < 0 ||
        selectedResultIndex_ >= statementResults_.size())
        return;
    // Reading again never sends a write, and on a read-only (or vanished) connection only what
    // the run itself would have let through.
    const QString& sql = statementResults_.at(selectedResultIndex_).sql;
    if (!SQLStatementSplitter::isReadOnly(sql)) return;
    if ((!tab_.connection() || tab_.connection()->accessMode() == ConnectionAccessMode::readOnly) &&
        !SQLReadOnlyGuard::verdict(sql))
        return;
    if (tab_.hasStagedEdits()) {
        tab_.edits().setPendingCellEdits({});
        tab_.edits().setPendingInsertRows({});
        tab_.edits().setPendingDeleteRows({});
    }
    tab_.edits().setApplyError(std::nullopt);
    const StatementResult statement = statementResults_.at(selectedResultIndex_);
    const int index = selectedResultIndex_;
    tab_.setRunning(true);
    tab_.browser().setBrowseGeneration(tab_.browser().browseGeneration() + 1);
    const int generation = tab_.browser().browseGeneration();
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    CoreCallExecutor::deliver(tab_.connectionState().session()->query(statement.sql), this,
                              [this, statement, index, generation, started](const SQLSession::QueryResult& result) {
                                  // A page or run started since owns the tab's result and `running` now.
                                  if (generation != tab_.browser().browseGeneration()) return;
                                  StatementResult fresh;
                                  fresh.id = QUuid::createUuid();
                                  fresh.sql = statement.sql;
                                  fresh.line = statement.line;
                                  fresh.elapsed = double(started->nsecsElapsed()) / 1e9;
                                  fresh.result = result;
                                  if (index < statementResults_.size()) {
                                      QList<StatementResult> results = statementResults_;
                                      results[index] = fresh;
                                      setStatementResults(results);
                                      if (index == selectedResultIndex_) tab_.setResult(result);
                                  }
                                  tab_.setRunning(false);
                              });
}

namespace {

const QStringList& generalTips() {
    static const QStringList tips{
        QStringLiteral("Tip: type a table name followed by . for column suggestions"),
        QStringLiteral("Tip: separate statements with semicolons to get one result set each"),
        QStringLiteral("Tip: right-click a foreign-key value to follow it to the referenced row"),
        QStringLiteral("Tip: the Messages tab shows timing and row counts for every statement"),
        QStringLiteral("Tip: click a row to read it a column at a time in the panel beside the results"),
        QStringLiteral("Tip: foreign-key values are links; the key column is marked in its header"),
    };
    return tips;
}

const QStringList& editingTips() {
    static const QStringList tips{
        QStringLiteral("Tip: double-click a cell to edit it, then Apply your pending changes"),
        QStringLiteral("Tip: right-click a row to discard it; Apply runs the DELETE"),
    };
    return tips;
}

// Blanks and tabs only: a line break in the filter is meant.
QString trimBlanksAndTabs(const QString& text) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

}  // namespace

void DatabaseQueryModel::loadHistory() {
    const QUuid id = tab_.connectionId();
    tab_.historyStore().entries(id, this, [this](const QList<QueryHistoryEntry>& list) { setHistory(list); });
}

QList<QueryHistoryEntry> DatabaseQueryModel::filteredHistory() const {
    const QString needle = trimBlanksAndTabs(historyFilter_);
    if (needle.isEmpty()) return history_;
    const QLocale locale;
    const QString lowered = locale.toLower(needle);
    QList<QueryHistoryEntry> out;
    for (const QueryHistoryEntry& e : history_)
        if (locale.toLower(e.sql).contains(lowered)) out.append(e);
    return out;
}

void DatabaseQueryModel::loadIntoEditor(const QueryHistoryEntry& entry) {
    setQuery(entry.sql);
    tab_.setMode(DatabaseTab::DetailMode::query);
    std::optional<QString> databaseType;
    if (tab_.engine()) databaseType = tab_.engine()->rawValue();
    AnalyticsSeam::shared()->send(QStringLiteral("FeatureUsed"),
                                  featureAnalyticsProperties(QStringLiteral("history"), databaseType,
                                                             {{QStringLiteral("Action"), QStringLiteral("reused")}}));
}

void DatabaseQueryModel::clearHistory() {
    const QUuid id = tab_.connectionId();
    setHistory({});
    tab_.historyStore().clear(id);
}

void DatabaseQueryModel::recordHistory(const QList<StatementResult>& results, SQLEngine engine) {
    const QUuid id = tab_.connectionId();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QueryHistoryEntry> entries;
    for (const StatementResult& r : results) {
        QueryHistoryEntry e;
        e.id = QUuid::createUuid();
        e.sql = r.sql;
        // Only the last statement's start is exact: each is dated back from the recording.
        e.startedAt = now.addMSecs(-qint64(r.elapsed * 1000.0));
        e.elapsed = r.elapsed;
        if (r.result.rows)
            e.rowCount = static_cast<qint64>(r.result.rows->size());
        else
            e.rowCount = r.result.rowsAffected;
        e.error = r.result.error;
        e.engine = engine.rawValue();
        e.runCount = 1;
        entries.append(e);
    }
    tab_.historyStore().record(entries, id, this, [this](const QList<QueryHistoryEntry>& list) { setHistory(list); });
}

QString DatabaseQueryModel::currentTip() const {
    QStringList tips = generalTips();
    const bool readOnly = tab_.connection() && tab_.connection()->accessMode() == ConnectionAccessMode::readOnly;
    if (!readOnly) tips += editingTips();
    return tips.at(tab_.tipSeed() % tips.size());
}

void DatabaseQueryModel::setQuery(const QString& value) {
    if (query_ == value) return;
    query_ = value;
    Q_EMIT queryChanged();
}

void DatabaseQueryModel::replaceInQuery(qsizetype position, qsizetype removed, const QString& inserted) {
    if (position < 0 || removed < 0 || position > query_.size() || removed > query_.size() - position) return;
    if (removed == inserted.size() && QStringView(query_).sliced(position, removed) == inserted) return;
    query_.replace(position, removed, inserted);
    Q_EMIT queryChanged();
}

void DatabaseQueryModel::setStatementResults(const QList<StatementResult>& value) {
    statementResults_ = value;
    Q_EMIT statementResultsChanged();
}

void DatabaseQueryModel::setSelectedResultIndex(int value) {
    if (selectedResultIndex_ == value) return;
    selectedResultIndex_ = value;
    Q_EMIT selectedResultIndexChanged();
}

void DatabaseQueryModel::setQueryResultsMode(QueryResultsMode value) {
    if (queryResultsMode_ == value) return;
    queryResultsMode_ = value;
    Q_EMIT queryResultsModeChanged();
}

void DatabaseQueryModel::setHistory(const QList<QueryHistoryEntry>& value) {
    if (history_ == value) return;
    history_ = value;
    Q_EMIT historyChanged();
}

void DatabaseQueryModel::setHistoryFilter(const QString& value) {
    if (historyFilter_ == value) return;
    historyFilter_ = value;
    Q_EMIT historyFilterChanged();
}

#include "moc_DatabaseQueryModel.cpp"
