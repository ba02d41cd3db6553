#pragma once

#include "connect/TabModel.h"
#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoListing.h"
#include "dynamo/DynamoTableInfo.h"
#include "dynamo/DynamoValue.h"
#include "dynamo/DynamoValueDocumentBackend.h"
#include "library/records/Connection.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The state of one DynamoDB tab: the tables, the selected table with its description, the rows
// on show and the Query, Scan and PartiQL reads, item edits and the document sources of items.
// Lives on the GUI thread; requests run through the shared HTTP client and their results are
// applied here. Each operation's future ends after its last assignment. Every read carries its
// table and listing, so a result for a selection that has changed since is dropped.
class DynamoDBTabModel : public TabModel {
    Q_OBJECT
public:
    struct Phase {
        enum class Kind { idle, connecting, ready, failed };
        Kind kind = Kind::idle;
        QString failure;  // for failed only

        static Phase idle() { return {}; }
        static Phase connecting() { return {Kind::connecting, QString()}; }
        static Phase ready() { return {Kind::ready, QString()}; }
        static Phase failed(const QString& text) { return {Kind::failed, text}; }
        bool operator==(const Phase&) const = default;
    };

    enum class ReadMode { query, scan, partiQL };
    // "Query", "Scan", "PartiQL".
    static QString readModeText(ReadMode mode);
    static std::optional<ReadMode> readMode(const QString& text);

    struct CompactRoute {
        enum class Kind { table, partiql };
        Kind kind = Kind::partiql;
        QString table;  // for table only

        static CompactRoute ofTable(const QString& name) { return {Kind::table, name}; }
        static CompactRoute partiqlRoute() { return {Kind::partiql, QString()}; }
        bool operator==(const CompactRoute& other) const {
            return kind == other.kind && (kind != Kind::table || table == other.table);
        }
    };

    struct PendingWrite {
        QString statement;
        QString verb;
        bool operator==(const PendingWrite&) const = default;
    };

    struct ActiveKeys {
        std::optional<DynamoKey> partition;
        std::optional<DynamoKey> sort;
    };

    explicit DynamoDBTabModel(Connection* connection, QObject* parent = nullptr);
    ~DynamoDBTabModel() override;

    // Aborts every request in flight; later results are dropped.
    void shutdown() override;

    Connection* connection() const { return connection_; }

#define ORVEL_DYNAMO_VALUES(X)                                                                                         \
    X(Phase, phase, setPhase)                                                                                          \
    X(QStringList, tables, setTables)                                                                                  \
    X(std::optional<QString>, selectedTable, setSelectedTable)                                                         \
    X(std::optional<DynamoTableInfo>, tableInfo, setTableInfo)                                                         \
    X(std::vector<DynamoItem>, items, setItems)                                                                        \
    X(QStringList, columns, setColumns)                                                                                \
    X(std::optional<DynamoItem>, cursor, setCursor)                                                                    \
    X(bool, isLoading, setIsLoading)                                                                                   \
    X(std::optional<QString>, loadError, setLoadError)                                                                 \
    X(qint64, scanned, setScanned)                                                                                     \
    X(int, pageSize, setPageSize)                                                                                      \
    X(QString, tableFilter, setTableFilter)                                                                            \
    X(ReadMode, mode, setMode)                                                                                         \
    X(ReadMode, pageMode, setPageMode)                                                                                 \
    X(QString, partitionValue, setPartitionValue)                                                                      \
    X(QString, sortValue, setSortValue)                                                                                \
    X(std::optional<QString>, indexName, setIndexName)                                                                 \
    X(std::optional<DynamoItem>, inspecting, setInspecting)                                                            \
    X(bool, manyRowsSelected, setManyRowsSelected)                                                                     \
    X(QString, statement, setStatement)                                                                                \
    X(bool, isQuerying, setIsQuerying)                                                                                 \
    X(bool, isRefreshingTables, setIsRefreshingTables)                                                                 \
    X(std::optional<QString>, queryError, setQueryError)                                                               \
    X(std::optional<PendingWrite>, pendingWrite, setPendingWrite)                                                      \
    X(bool, showingStatement, setShowingStatement)                                                                     \
    X(QList<CompactRoute>, compactPath, setCompactPath)

#define ORVEL_DYNAMO_ACCESSORS(Type, name, setter)                                                                     \
    const Type& name() const { return name##_; }                                                                       \
    void setter(const Type& value);
    ORVEL_DYNAMO_VALUES(ORVEL_DYNAMO_ACCESSORS)
#undef ORVEL_DYNAMO_ACCESSORS

    // Made when connecting; told on every assignment (an engine has no equality).
    const std::optional<DynamoDBEngine>& engine() const { return engine_; }

    QFuture<void> connect(ConnectTrigger trigger);
    QFuture<void> retry();
    QFuture<void> refreshTables();
    QFuture<void> selectTable(const QString& name);
    QFuture<void> readFromStart();
    QFuture<void> readNextPage();
    // The Run button: asks for confirmation of a write (pendingWrite) instead of sending it. A
    // statement that judgePartiQL refuses is never sent; its reason goes to queryError.
    QFuture<void> runStatement();
    // Runs the statement at once (a confirmed write, the automation verbs), refused statements
    // and, on a read-only connection, writes excepted.
    QFuture<void> executeStatement(const QString& statement);

    // True, with the refusal in queryError, when the connection lets nobody write.
    bool refusesWrites();
    ActiveKeys activeKeys() const;
    bool canQuery() const;
    static std::vector<std::optional<DynamoValue>> values(const QStringList& names, const DynamoItem& item);

    // Item edits and documents (DynamoDBTabModelItems.cpp).
    bool canEditCell(int row, const QString& column) const;
    QFuture<void> updateCell(int row, const QString& column, const std::optional<QString>& text);
    QFuture<void> deleteItem(int row);
    std::optional<DynamoValueDocumentBackend> documentBackend(int row, const std::optional<QString>& attribute) const;
    std::optional<DynamoValueDocumentBackend> newItemBackend() const;
    void itemDidChange(const DynamoItem& item, const QString& table);
    void itemWasCreated(const DynamoItem& item, const QString& table);

    // The error line of a failed request: message and hint, or the transport's description.
    static QString errorText(const DynamoDBError& error);

Q_SIGNALS:
    void phaseChanged();
    void tablesChanged();
    void selectedTableChanged();
    void tableInfoChanged();
    void itemsChanged();
    void columnsChanged();
    void cursorChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void scannedChanged();
    void pageSizeChanged();
    void tableFilterChanged();
    void modeChanged();
    void pageModeChanged();
    void partitionValueChanged();
    void sortValueChanged();
    void indexNameChanged();
    void inspectingChanged();
    void manyRowsSelectedChanged();
    void statementChanged();
    void isQueryingChanged();
    void isRefreshingTablesChanged();
    void queryErrorChanged();
    void pendingWriteChanged();
    void showingStatementChanged();
    void compactPathChanged();
    void engineChanged();

private:
    using Promise = std::shared_ptr<QPromise<void>>;
    void setEngine(std::optional<DynamoDBEngine> engine);
    void listTablesThen(const DynamoDBEngine& engine, quint64 attempt, QDateTime startedAt, ConnectTrigger trigger,
                        Promise done);
    // Starts a new listing: results of older reads are dropped from now on.
    void startListing();
    // Why the listing ends at this page: its continuation key came before in this listing, or
    // the keys passed their bound. None: it goes on.
    std::optional<QString> endOfListing(const DynamoItem& lastKey);
    // Describes the table and calls `then` unless the selection changed meanwhile (then only
    // `done` is finished).
    void describeThen(const QString& table, quint64 listing, Promise done, std::function<void()> then);
    void recomputeColumns();
    // The row's item key, or none when the row lacks a key attribute (or there is no description).
    std::optional<DynamoItem> itemKey(const DynamoItem& row) const;
    QStringList keyNames() const;
    QString pathPiece(const QString& text) const;
    QString itemLabel(const DynamoItem& item) const;
    QString documentOrigin() const;
    DynamoValueDocumentBackend backendBase() const;

    QPointer<Connection> connection_;
    std::shared_ptr<DynamoTransfers> transfers_ = std::make_shared<DynamoTransfers>();
    bool closed_ = false;
    // The connection attempt whose outcome counts; retry supersedes one under way.
    quint64 attempt_ = 0;
    // The listing the rows on show belong to, and the one whose page is being read.
    quint64 listing_ = 0;
    std::optional<quint64> readingListing_;

    Phase phase_;
    QStringList tables_;
    std::optional<QString> selectedTable_;
    std::optional<DynamoTableInfo> tableInfo_;
    std::vector<DynamoItem> items_;
    QStringList columns_;
    std::optional<DynamoItem> cursor_;
    DynamoContinuations cursors_;
    bool isLoading_ = false;
    std::optional<QString> loadError_;
    qint64 scanned_ = 0;
    int pageSize_ = 100;
    QString tableFilter_;
    ReadMode mode_ = ReadMode::query;
    ReadMode pageMode_ = ReadMode::scan;
    QString partitionValue_;
    QString sortValue_;
    std::optional<QString> indexName_;
    std::optional<DynamoItem> inspecting_;
    bool manyRowsSelected_ = false;
    QString statement_;
    bool isQuerying_ = false;
    bool isRefreshingTables_ = false;
    std::optional<QString> queryError_;
    std::optional<PendingWrite> pendingWrite_;
    bool showingStatement_ = false;
    QList<CompactRoute> compactPath_;
    std::optional<DynamoDBEngine> engine_;
};
