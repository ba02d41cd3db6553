#pragma once

#include "database/session/SqlSession.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class ConnectRace;
class DatabaseTree;
class DBNode;

// The records and enumerations of a database tab. Enumerations built from a text that is none
// of their raw texts give none.
namespace DatabaseTab {

// Where the tab is in its life; `failed` carries the text shown to the person.
struct Phase {
    enum class Kind { connecting, ready, failed };
    Kind kind = Kind::connecting;
    QString message;

    static Phase connecting() { return {}; }
    static Phase ready() { return {Kind::ready, {}}; }
    static Phase failed(const QString& message) { return {Kind::failed, message}; }
    bool operator==(const Phase&) const = default;
};

enum class DetailMode { structure, content, query, history };
enum class QueryResultsMode { results, messages };
enum class StructureExtra { indexes, foreignKeys, triggers };

const QList<DetailMode>& allDetailModes();
QString rawText(DetailMode mode);
std::optional<DetailMode> detailModeFromRaw(const QString& text);
const QList<QueryResultsMode>& allQueryResultsModes();
QString rawText(QueryResultsMode mode);
std::optional<QueryResultsMode> queryResultsModeFromRaw(const QString& text);
const QList<StructureExtra>& allStructureExtras();
QString rawText(StructureExtra extra);
std::optional<StructureExtra> structureExtraFromRaw(const QString& text);

// A typed list of column names: split at every comma, each piece trimmed of spaces (any Unicode
// space separator) and tabs but not line breaks, empty pieces dropped; order and repeats kept.
QStringList columnNameList(const QString& text);

// One executed statement of a run.
struct StatementResult {
    QUuid id;
    QString sql;
    int line = 0;
    double elapsed = 0;
    SQLSession::QueryResult result;

    // The line of the messages pane, and the short text of the list of results.
    QString messageLine() const;
    QString shortSummary() const;
};

struct TLSFallbackOffer {
    QUuid id;
    SQLSession::TLSFailure kind = SQLSession::TLSFailure::unavailable;
    QString message;
    bool operator==(const TLSFallbackOffer&) const = default;
};

struct PendingDDL {
    QUuid id;
    QString summary;
    QStringList statements;
    bool operator==(const PendingDDL&) const = default;
};

// `entries`: the queued changes the statements came from, so a run that stops part-way knows
// which of them are done.
struct DDLRequest {
    QUuid id;
    QString title;
    QStringList statements;
    QList<PendingDDL> entries;
    bool operator==(const DDLRequest&) const = default;
};

// One step of the compact layout's navigation path (`query` carries no id).
struct CompactRoute {
    enum class Kind { node, object, query };
    Kind kind = Kind::query;
    QUuid id;
    bool operator==(const CompactRoute&) const = default;
};

// A connect attempt raced against its deadline.
struct RaceOutcome {
    enum class Kind { finished, timedOut, cancelled };
    Kind kind = Kind::cancelled;
    SQLSession::ConnectOutcome outcome;  // finished
};

}  // namespace DatabaseTab

// A grid cell: row index and column name.
struct GridCellKey {
    int row = 0;
    QString column;
    bool operator==(const GridCellKey&) const = default;
};
inline size_t qHash(const GridCellKey& key, size_t seed = 0) { return qHashMulti(seed, key.row, key.column); }

enum class DBSearchMatch { fuzzy, containing, beginsWith, endsWith, regex };

struct DBSearchOptions {
    bool includeTables = true;
    bool includeColumns = true;
    DBSearchMatch match = DBSearchMatch::fuzzy;
    bool ignoreCase = true;
    bool operator==(const DBSearchOptions&) const = default;
};

struct DBColumnHit {
    QString name;
    QList<int> positions;
    bool operator==(const DBColumnHit&) const = default;
};

struct DBSearchHit {
    QString schema;
    QString table;
    std::optional<QList<int>> tablePositions;
    QList<DBColumnHit> columns;
    bool operator==(const DBSearchHit&) const = default;
};

struct DBRowHit {
    QUuid id;
    int rowNumber = 0;
    QString column;
    QString snippet;
    bool operator==(const DBRowHit&) const = default;
};

struct DBRowTableHits {
    QString schema;
    QString table;
    QList<DBRowHit> hits;
    bool more = false;
    bool operator==(const DBRowTableHits&) const = default;
};
