/*
 * Reduces the run of a query to a few coarse strings for analytics instead of its text.
 * statementParameters brings them together: it picks the statement result that decides, asks
 * outcome for the verdict and adds an error class and code only for a failure. Classification goes
 * through the instance from shared, so an installed replacement also affects which errors outcome
 * calls cancelled. The bucket functions turn exact counts into ranges.
 */
#include "telemetry/QueryAnalytics.h"

#include "common/GuardedSlot.h"

#include <QRegularExpression>

#include <array>

namespace {

// A row with fewer than six keywords ends in null pointers, which errorClass skips. Keywords must
// be lower case, because they are compared with the lower-cased message.
struct ErrorClassRow {
    const char* name;
    std::array<const char*, 6> keywords;
};

// First match wins: cancellation before timeouts (a cancelled statement often says both).
constexpr ErrorClassRow errorClasses[] = {
    {"cancelled", {"cancelled", "canceled", "canceling statement", "query execution was interrupted", "aborted"}},
    {"timeout", {"timeout", "timed out", "deadline exceeded"}},
    {"connection", {"connection refused", "no such host", "connection reset", "broken pipe", "server has gone away",
                    "lost connection"}},
    {"auth", {"authentication", "access denied", "password", "unable to authenticate", "login failed"}},
    {"permission", {"permission denied", "not authorized", "insufficient privileges", "not allowed"}},
    {"not-found", {"does not exist", "doesn't exist", "no such table", "unknown table", "not found", "invalid object name"}},
    {"syntax", {"syntax error", "syntax", "parse error"}},
};

GuardedSlot<std::shared_ptr<const QueryAnalytics>>& queryAnalyticsInstance() {
    static GuardedSlot<std::shared_ptr<const QueryAnalytics>> instance(std::make_shared<QueryAnalytics>());
    return instance;
}

}  // namespace

QString QueryAnalytics::errorClass(const std::optional<QString>& message) const {
    if (!message || message->trimmed().isEmpty()) return QStringLiteral("unknown");
    const QString lower = message->toLower();
    // The order of the rows decides when several match: "canceling statement due to statement
    // timeout" is cancelled, not timeout, and "connection timed out" is timeout, not connection.
    for (const auto& row : errorClasses)
        for (const char* keyword : row.keywords)
            if (keyword && lower.contains(QLatin1String(keyword))) return QLatin1String(row.name);
    return QStringLiteral("other");
}

std::optional<QString> QueryAnalytics::errorCode(const QString& message) const {
    // Each pattern captures the code alone; the first engine shape found wins.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\\bSQLSTATE[ =:]*\\(?([0-9A-Z]{5})\\b")),
        QRegularExpression(QStringLiteral("\\b(ORA-[0-9]{5})\\b")),
        QRegularExpression(QStringLiteral("\\bERROR ([0-9]{4,5})\\b")),
        QRegularExpression(QStringLiteral("\\bError ([0-9]{4,5})\\b")),
        QRegularExpression(QStringLiteral("\\bMsg ([0-9]+)\\b")),
        QRegularExpression(QStringLiteral("\\bCode: ([0-9]+)\\b")),
    };
    // The order of the patterns counts, not the position in the message: "ERROR 1146: SQLSTATE
    // 42S02" gives 42S02. Matching is case-sensitive, which is why ERROR and Error each have a
    // pattern. An Oracle code keeps its prefix, as in ORA-00942.
    for (const auto& re : patterns) {
        const auto m = re.match(message);
        if (m.hasMatch()) return m.captured(1);
    }
    return std::nullopt;
}

// The caller shares ownership, so the instance it received stays alive even if install replaces it
// meanwhile.
std::shared_ptr<const QueryAnalytics> QueryAnalytics::shared() {
    return queryAnalyticsInstance().get();
}

void QueryAnalytics::install(std::shared_ptr<const QueryAnalytics> analytics) {
    // Null brings the default back, so shared does not hand out a null pointer after an install.
    queryAnalyticsInstance().set(analytics ? std::move(analytics) : std::make_shared<QueryAnalytics>());
}

QString QueryAnalytics::outcome(const std::optional<QString>& error, bool cancelled) {
    if (cancelled) return QStringLiteral("cancelled");
    if (!error || error->isEmpty()) return QStringLiteral("ok");
    // An error whose text reads as a cancellation counts as one even when the flag is not set. A
    // message of spaces alone is not empty, so it is classed as unknown and ends up as failed.
    return shared()->errorClass(error) == QLatin1String("cancelled") ? QStringLiteral("cancelled")
                                                                      : QStringLiteral("failed");
}

QString QueryAnalytics::statementKind(const std::optional<QString>& statement) {
    if (!statement || statement->trimmed().isEmpty()) return QStringLiteral("empty");
    const QString& text = *statement;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Skips whatever may stand before the first word: spaces, brackets, semicolons, line comments
    // begun by -- or // and block comments. For "-- x", a line break and "(SELECT 1)", i stops at
    // 6 and the word read is select. A line comment stops at its line break, which the next round
    // skips as a space.
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == u'(' || c == u';') {
            ++i;
        } else if ((c == u'-' || c == u'/') && i + 1 < n && text.at(i + 1) == c) {
            while (i < n && text.at(i) != u'\n' && text.at(i) != u'\r') ++i;
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            const qsizetype close = text.indexOf(QStringLiteral("*/"), i + 2);
            // An unclosed block comment swallows the rest, so no statement is left.
            if (close < 0) return QStringLiteral("empty");
            i = close + 2;
        } else {
            break;
        }
    }
    if (i >= n) return QStringLiteral("empty");
    if (text.at(i) == u'{') return QStringLiteral("command");
    qsizetype end = i;
    while (end < n && text.at(end).isLetter()) ++end;
    if (end == i) return QStringLiteral("empty");
    static const QStringList known{
        "select", "with",   "insert", "update", "delete", "merge",    "create", "alter",   "drop",   "truncate",
        "show",   "describe", "desc", "explain", "use",   "exec",     "execute", "call",   "set",    "grant",
        "revoke", "begin",  "commit", "rollback", "pragma", "attach", "vacuum", "copy",    "declare", "values"};
    const QString word = text.mid(i, end - i).toLower();
    // A word from the statement is returned only if it is in the list, so a mistyped keyword or a
    // name does not reach analytics.
    return known.contains(word) ? word : QStringLiteral("other");
}

namespace {

QString queryStatementsBucket(qsizetype n) {
    // Zero statements fall into "1" as well.
    if (n <= 1) return QStringLiteral("1");
    if (n <= 5) return QStringLiteral("2-5");
    if (n <= 20) return QStringLiteral("6-20");
    return QStringLiteral("20+");
}

QString queryRowsBucket(qint64 n) {
    if (n <= 0) return QStringLiteral("0");
    if (n <= 10) return QStringLiteral("1-10");
    if (n <= 100) return QStringLiteral("11-100");
    // Upper bounds are inclusive: 1000 rows give "101-1K", 1001 give "1K-10K".
    if (n <= 1000) return QStringLiteral("101-1K");
    if (n <= 10000) return QStringLiteral("1K-10K");
    if (n <= 100000) return QStringLiteral("10K-100K");
    return QStringLiteral("100K+");
}

}  // namespace

QMap<QString, QString> QueryAnalytics::statementParameters(const QString& databaseType, bool sample,
                                                           const std::optional<QString>& statement,
                                                           const QList<StatementOutcome>& outcomes) {
    std::optional<QString> error;
    bool cancelled = false;
    // The first statement that failed or was cancelled decides the outcome for the whole run;
    // later ones are not looked at.
    for (const StatementOutcome& o : outcomes) {
        if (o.error || o.cancelled) {
            error = o.error;
            cancelled = o.cancelled;
            break;
        }
    }
    qsizetype resultSets = 0;
    qint64 rows = 0;
    for (const StatementOutcome& o : outcomes) {
        if (o.returnedColumns) ++resultSets;
        // Counts statements before and after the failing one too. A negative count adds nothing:
        // 3, -1 and 12 make 15, reported as "11-100".
        rows += qMax<qint64>(o.rows, 0);
    }
    QMap<QString, QString> p;
    p.insert(QStringLiteral("DatabaseType"), databaseType);
    const QString result = outcome(error, cancelled);
    p.insert(QStringLiteral("Outcome"), result);
    p.insert(QStringLiteral("Sample"), sample ? QStringLiteral("true") : QStringLiteral("false"));
    p.insert(QStringLiteral("StatementKind"), statementKind(statement));
    p.insert(QStringLiteral("Statements"), queryStatementsBucket(outcomes.size()));
    p.insert(QStringLiteral("ResultSets"), resultSets >= 5 ? QStringLiteral("5+") : QString::number(resultSets));
    p.insert(QStringLiteral("Rows"), queryRowsBucket(rows));
    if (result == QLatin1String("failed")) {
        // Held once, so class and code come from the same instance even if another is installed in
        // between.
        const auto analytics = shared();
        p.insert(QStringLiteral("ErrorClass"), analytics->errorClass(error));
        if (const auto code = analytics->errorCode(error.value_or(QString()))) p.insert(QStringLiteral("ErrorCode"), *code);
    }
    return p;
}
