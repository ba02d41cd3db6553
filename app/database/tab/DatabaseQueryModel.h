#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/QueryHistoryStore.h"
#include "database/session/SqlEngine.h"
#include "database/session/SqlSession.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "database/statements/SqlStatementSplitter.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Connection;
class DatabaseBrowseModel;
class DatabaseConnectionState;
class DatabaseEditsModel;

// The query mode of a database tab: the editor's text, the run of its statements with their
// results and messages, and the connection's statement history. Owned by its tab, bound to the
// GUI thread.
class DatabaseQueryModel : public QObject {
    Q_OBJECT

public:
    // What the query mode reads and sets of the tab it belongs to.
    class Tab {
    public:
        virtual Connection* connection() const = 0;
        virtual QUuid connectionId() const = 0;
        virtual std::optional<SQLEngine> engine() const = 0;
        virtual DatabaseConnectionState& connectionState() = 0;
        virtual QueryHistoryStore& historyStore() const = 0;
        virtual int tipSeed() const = 0;
        virtual void setMode(DatabaseTab::DetailMode value) = 0;
        virtual void setResult(const std::optional<SQLSession::QueryResult>& value) = 0;
        virtual void applyTransactionState(const SQLSession::QueryResult& result) = 0;
        virtual bool running() const = 0;
        virtual void setRunning(bool value) = 0;
        virtual void setRunInFlight(bool value) = 0;
        virtual bool hasStagedEdits() const = 0;
        virtual void dropStagedEdits() = 0;
        virtual DatabaseEditsModel& edits() = 0;
        virtual DatabaseBrowseModel& browser() = 0;

    protected:
        ~Tab() = default;
    };

    using StatementResult = DatabaseTab::StatementResult;
    using QueryResultsMode = DatabaseTab::QueryResultsMode;
    explicit DatabaseQueryModel(Tab& tab);

    // runQuery runs `query` as a script in the
    // background and returns at once; it does nothing without a session or engine or while
    // `running`. On a read-only connection a script that could write, or that holds more than
    // one statement, is refused whole before anything is sent. A text over kRunCheckOffThread
    // characters is split and checked on a worker first (the run starts when that is done).
    void runQuery();
    static constexpr qsizetype kRunCheckOffThread = 256 * 1024;
    // True from runQuery's start until its split and check on a worker have been handed back.
    bool preparingRun() const { return preparingRun_; }
    // Writes the activity rows of a finished run: one per statement that is not a plain read.
    void recordActivity(const QList<StatementResult>& results, const QString& connectionName);

    // Reads the selected statement's result again: only a plain read, and on a read-only
    // connection only what a run would let through.
    void rerunSelectedStatement();

    // History (the statements run on this connection) and tips.
    void loadHistory();
    QList<QueryHistoryEntry> filteredHistory() const;
    void loadIntoEditor(const QueryHistoryEntry& entry);
    void clearHistory();
    void recordHistory(const QList<StatementResult>& results, SQLEngine engine);
    QString currentTip() const;

    const QString& query() const { return query_; }
    void setQuery(const QString& value);
    // The query edited in place: the `removed` code units at `position` give way to `inserted`.
    // An editor's keystroke in a long script then copies no whole text. Out of range: nothing.
    void replaceInQuery(qsizetype position, qsizetype removed, const QString& inserted);
    const QList<StatementResult>& statementResults() const { return statementResults_; }
    void setStatementResults(const QList<StatementResult>& value);
    int selectedResultIndex() const { return selectedResultIndex_; }
    void setSelectedResultIndex(int value);
    QueryResultsMode queryResultsMode() const { return queryResultsMode_; }
    void setQueryResultsMode(QueryResultsMode value);
    const QList<QueryHistoryEntry>& history() const { return history_; }
    void setHistory(const QList<QueryHistoryEntry>& value);
    const QString& historyFilter() const { return historyFilter_; }
    void setHistoryFilter(const QString& value);

Q_SIGNALS:
    void queryChanged();
    void statementResultsChanged();
    void selectedResultIndexChanged();
    void queryResultsModeChanged();
    void historyChanged();
    void historyFilterChanged();

private:
    friend class DatabaseTabModel;
    struct RunState;
    void runStatement(const std::shared_ptr<RunState>& run);
    void finishRun(const std::shared_ptr<RunState>& run);
    void refuseRun(const SQLStatementSplitter::Statement& statement, const QString& message);
    // A run of statements already split (runQuery's own path after its split): read-only
    // refusal, activity, history and analytics as for any run.
    void runStatements(QList<SQLStatementSplitter::Statement> statements);
    struct RunPlan;
    // Starts the planned run, or shows its refusal.
    void startRun(const RunPlan& plan);

    // The reads prepared on the tab's server session (the handle it belongs to), for EXECUTE on
    // a read-only connection.
    const SQLPreparedReads& preparedReads() const;
    void notePrepared(const std::shared_ptr<const SQLSession>& session, const QString& statement);

    Tab& tab_;
    SQLPreparedReads preparedReads_;
    qint64 preparedOnHandle_ = 0;
    bool preparingRun_ = false;
    QString query_;
    QList<StatementResult> statementResults_;
    int selectedResultIndex_{0};
    QueryResultsMode queryResultsMode_{QueryResultsMode::results};
    QList<QueryHistoryEntry> history_;
    QString historyFilter_;
};
