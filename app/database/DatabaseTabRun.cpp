#include "connect/CoreCallExecutor.h"
#include "database/DatabaseTabModel.h"
#include "database/SqlReadOnlyGuard.h"
#include "library/Connection.h"
#include "library/ConnectionFields.h"
#include "library/SampleLibrary.h"
#include "telemetry/ActivityEvent.h"
#include "telemetry/AnalyticsSeam.h"
#include "telemetry/QueryAnalytics.h"

#include <QElapsedTimer>
#include <QtConcurrent>

// One run of the editor's statements, owned by the continuations that carry it.
struct DatabaseTabModel::RunState {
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
struct DatabaseTabModel::RunPlan {
    QList<SQLStatementSplitter::Statement> statements;
    // The split's first statement, comments alone included, which names the run in analytics.
    QString firstStatement;
    bool readOnly = false;
    enum class Refusal { none, writes, oneAtATime } refusal = Refusal::none;
    SQLStatementSplitter::Statement refused;

    static RunPlan of(QList<SQLStatementSplitter::Statement> statements, bool readOnly) {
        RunPlan plan;
        plan.readOnly = readOnly;
        if (!statements.isEmpty()) plan.firstStatement = statements.first().sql;
        if (readOnly) {
            for (const auto& statement : std::as_const(statements)) {
                if (!SQLReadOnlyGuard::verdict(statement.sql)) {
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

void DatabaseTabModel::runQuery() {
    if (!session_ || !engine_ || running_ || preparingRun_) return;
    const auto options = SQLStatementSplitter::Options::forEngine(*engine_);
    // Unknown access texts read as readOnly; agentsReadOnly restricts automation only. A tab
    // whose connection is gone has no access setting left to allow writes.
    const bool readOnly = !connection_ || connection_->accessMode() == ConnectionAccessMode::readOnly;
    if (query_.size() <= kRunCheckOffThread) {
        startRun(RunPlan::of(SQLStatementSplitter::split(query_, options), readOnly));
        return;
    }
    // Splitting and checking a long text takes a while: never on the GUI thread.
    preparingRun_ = true;
    const QFuture<RunPlan> planned = QtConcurrent::run([text = query_, options, readOnly] {
        return RunPlan::of(SQLStatementSplitter::split(text, options), readOnly);
    });
    CoreCallExecutor::deliver(planned, this, [this](const RunPlan& plan) {
        preparingRun_ = false;
        const bool readOnlyNow = !connection_ || connection_->accessMode() == ConnectionAccessMode::readOnly;
        // The access was narrowed meanwhile: what was planned for it no longer holds.
        if (readOnlyNow && !plan.readOnly) {
            runQuery();
            return;
        }
        startRun(plan);
    });
}

void DatabaseTabModel::runStatements(QList<SQLStatementSplitter::Statement> statements) {
    startRun(RunPlan::of(std::move(statements),
                         !connection_ || connection_->accessMode() == ConnectionAccessMode::readOnly));
}

void DatabaseTabModel::startRun(const RunPlan& plan) {
    if (!session_ || !engine_ || running_) return;
    if (plan.refusal != RunPlan::Refusal::none) {
        const QString name = connection_ ? connection_->name() : QStringLiteral("This connection");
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

    dropStagedEdits();
    edits_.setApplyError(std::nullopt);
    setRunning(true);
    runInFlight_ = true;
    // A page reply still in flight must not replace what this run shows.
    browser_.setBrowseGeneration(browser_.browseGeneration() + 1);

    auto run = std::make_shared<RunState>();
    run->generation = browser_.browseGeneration();
    run->firstStatement = firstStatement;
    run->statements = std::move(statements);
    run->session = session_;
    run->engine = *engine_;
    runStatement(run);
}

void DatabaseTabModel::refuseRun(const SQLStatementSplitter::Statement& statement, const QString& message) {
    StatementResult refused;
    refused.id = QUuid::createUuid();
    refused.sql = statement.sql;
    refused.line = statement.line;
    refused.elapsed = 0;
    refused.result.ok = false;
    refused.result.error = message;
    setStatementResults({refused});
    setSelectedResultIndex(0);
    setResult(refused.result);
    setQueryResultsMode(QueryResultsMode::messages);
}

void DatabaseTabModel::runStatement(const std::shared_ptr<RunState>& run) {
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
        applyTransactionState(done.result);
        // The first failure (a stopped statement included) ends the run.
        if (done.result.error || run->results.size() == run->statements.size()) {
            finishRun(run);
            return;
        }
        runStatement(run);
    });
}

void DatabaseTabModel::finishRun(const std::shared_ptr<RunState>& run) {
    runInFlight_ = false;
    const QList<StatementResult>& results = run->results;
    const QString name = connection_ ? connection_->name() : QString();
    const bool sample = connection_ && SampleLibrary::isSample(connection_->id(), connection_->fields());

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
    AnalyticsSeam::shared()->send(QStringLiteral("QueryExecuted"),
                                  QueryAnalytics::statementParameters(run->engine->rawValue(), sample,
                                                                      run->firstStatement, outcomes));

    // A page or refresh that took over meanwhile owns the shown result: what it shows stays, and
    // its edits must not reach this run's rows.
    if (browser_.browseGeneration() != run->generation) {
        setRunning(false);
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
    setResult(results.at(shown).result);
    setRunning(false);
}

void DatabaseTabModel::recordActivity(const QList<StatementResult>& results, const QString& connectionName) {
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

void DatabaseTabModel::rerunSelectedStatement() {
    if (!session_ || running_ || selectedResultIndex_ < 0 || selectedResultIndex_ >= statementResults_.size()) return;
    // Reading again never sends a write, and on a read-only (or vanished) connection only what
    // the run itself would have let through.
    const QString& sql = statementResults_.at(selectedResultIndex_).sql;
    if (!SQLStatementSplitter::isReadOnly(sql)) return;
    if ((!connection_ || connection_->accessMode() == ConnectionAccessMode::readOnly) &&
        !SQLReadOnlyGuard::verdict(sql))
        return;
    if (hasStagedEdits()) {
        edits_.setPendingCellEdits({});
        edits_.setPendingInsertRows({});
        edits_.setPendingDeleteRows({});
    }
    edits_.setApplyError(std::nullopt);
    const StatementResult statement = statementResults_.at(selectedResultIndex_);
    const int index = selectedResultIndex_;
    setRunning(true);
    browser_.setBrowseGeneration(browser_.browseGeneration() + 1);
    const int generation = browser_.browseGeneration();
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    CoreCallExecutor::deliver(
        session_->query(statement.sql), this,
        [this, statement, index, generation, started](const SQLSession::QueryResult& result) {
            // A page or run started since owns the tab's result and `running` now.
            if (generation != browser_.browseGeneration()) return;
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
                if (index == selectedResultIndex_) setResult(result);
            }
            setRunning(false);
        });
}
