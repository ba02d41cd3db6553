/*
 * Reduces finished statements to coarse words for usage events: the outcome, the kind of
 * statement, ranges for counts, and for failures an error class and code. statementParameters()
 * ties this together: it picks the first outcome that failed or was cancelled, lets outcome()
 * label it, and asks the classifier for class and code only when the label is "failed". The
 * classifier is one replaceable instance for the process, swapped by install() and handed out by
 * shared(). Of the statement's text, nothing but a listed keyword or a substitute word reaches the
 * result.
 */
#include "telemetry/analytics/QueryAnalytics.h"

#include "common/threads/GuardedSlot.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QRegularExpression>

#include <initializer_list>

namespace {

// One class word and the texts that imply it. Patterns must be written in lower case, because
// errorClass() lowers the message and then compares case-sensitively.
struct ErrorClassRow {
    const char* name;
    std::initializer_list<const char*> patterns;
};

// First match wins: cancellation before timeouts (a cancelled statement often says both), and
// the specific classes before "constraint", "type" and "locked", whose words are common.
const ErrorClassRow errorClasses[] = {
    {"cancelled",
     {"cancelled by user", "canceled by user", "operation cancelled", "operation canceled", "operation was canceled",
      "operation was cancelled", "canceling statement due to user request", "57014", "query execution was interrupted",
      "ora-01013", "user requested cancel", "aborted by user", "task was canceled", "task was cancelled",
      "interrupted"}},
    {"timeout", {"timeout", "timed out"}},
    {"connection",
     {"server has gone away", "lost connection", "transport-level", "broken pipe", "network", "socket",
      "connection is not open", "connection was closed", "not connected"}},
    {"missing-object",
     {"no such table", "no such column", "no such function", "does not exist", "doesn't exist", "unknown column",
      "unknown table", "unknown database", "invalid object name", "invalid column name", "ora-00942", "ora-00904",
      "42p01", "42703", "42s02", "42s22", "not found", "could not find"}},
    {"permission",
     {"permission denied", "access denied", "not authorized", "insufficient privilege", "ora-01031", "42501", "denied",
      "requires authentication", "unauthorized"}},
    {"syntax",
     {"syntax", "parse error", "parser error", "incomplete input", "unrecognized token", "unexpected", "ora-00933",
      "ora-00900", "ora-00936", "42601", "could not parse", "unsupported statement", "unknown operator",
      "unknown top level operator", "unrecognized pipeline stage", "unrecognized expression"}},
    {"constraint", {"constraint", "duplicate", "unique", "foreign key", "violat", "cannot be null", "not null"}},
    {"type",
     {"conversion", "cannot convert", "invalid input syntax for type", "data type", "out of range", "truncat",
      "mismatch"}},
    {"locked", {"locked", "deadlock", "database is busy", "read-only", "readonly"}},
};

// SQLite's result texts, in the order they are tried.
constexpr const char* sqliteResultTexts[] = {"sql logic error",
                                             "access permission denied",
                                             "query aborted",
                                             "database is locked",
                                             "database table is locked",
                                             "out of memory",
                                             "attempt to write a readonly database",
                                             "interrupted",
                                             "disk i/o error",
                                             "database disk image is malformed",
                                             "unknown operation",
                                             "database or disk is full",
                                             "unable to open database file",
                                             "locking protocol",
                                             "constraint failed",
                                             "datatype mismatch",
                                             "bad parameter or other api misuse",
                                             "authorization denied",
                                             "column index out of range",
                                             "file is not a database",
                                             "large file support is disabled",
                                             "string or blob too big",
                                             "unknown error"};

// A function-local static is built on first use, so callers do not depend on the initialization
// order of globals in different source files, and its construction is thread-safe.
GuardedSlot<std::shared_ptr<const QueryAnalytics>>& queryAnalyticsInstance() {
    static GuardedSlot<std::shared_ptr<const QueryAnalytics>> instance(std::make_shared<QueryAnalytics>());
    return instance;
}

}  // namespace

// Plain substring search, row by row, so a new short pattern can capture messages meant for the
// rows below it. "Connection timed out" is "timeout", as that row precedes "connection".
// "Canceling statement due to statement timeout" is "timeout" too, because the cancellation row
// lists only the "user request" wording. A blank message gives "unknown", an unmatched one
// "other".
QString QueryAnalytics::errorClass(const std::optional<QString>& message) const {
    if (!message || message->trimmed().isEmpty()) return QStringLiteral("unknown");
    const QString lower = message->toLower();
    for (const auto& row : errorClasses)
        for (const char* pattern : row.patterns)
            if (lower.contains(QLatin1String(pattern))) return QLatin1String(row.name);
    return QStringLiteral("other");
}

// Reads the number at the end of a SQLite message: "database is locked (5) (SQLITE_BUSY)" gives 5.
// The message must begin with a known result text, so a trailing number in another engine's error
// is not taken for a SQLite code.
std::optional<int> QueryAnalytics::sqliteResultCode(const QString& message) {
    const QString lower = message.toLower();
    for (const char* text : sqliteResultTexts) {
        if (!lower.startsWith(QLatin1String(text))) continue;
        static const QRegularExpression code(QStringLiteral("\\((\\d+)\\)(?: \\(SQLITE_BUSY\\))?\\s*$"));
        // Matches the message as given, not the lowered copy, since the pattern contains
        // upper-case SQLITE_BUSY.
        const auto m = code.match(message);
        // The first fitting text decides; without a trailing number the search ends here.
        if (!m.hasMatch()) return std::nullopt;
        bool ok = false;
        // toInt() reports failure for a number too large for int, which then counts as no code.
        const int value = m.captured(1).toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    }
    return std::nullopt;
}

// Tries the formats in order and returns the first hit: the server codes known to connection
// analytics, the two SQLite forms, then a state in parentheses and one at the start. The loosest
// pattern comes last so that it cannot pre-empt a more specific one.
std::optional<QString> QueryAnalytics::errorCode(const QString& message) const {
    if (message.isEmpty()) return std::nullopt;
    if (const auto code = ConnectionAnalyticsTarget::errorCode(message)) return code->code;
    // The low byte of an extended SQLite result code is its primary code: 2067 & 0xFF is 19, so a
    // unique violation is reported as "SQLite-19" like other constraint failures.
    if (const auto sqlite = sqliteResultCode(message))
        return QStringLiteral("SQLite-") + QString::number(*sqlite & 0xFF);
    static const QRegularExpression sqliteError(QStringLiteral("SQLite Error (\\d+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Here the number is taken as written, without masking: "SQLite Error 19: ..." gives
    // "SQLite-19".
    if (const auto m = sqliteError.match(message); m.hasMatch()) return QStringLiteral("SQLite-") + m.captured(1);
    // A six-digit number followed by a five-character state; the pattern takes 42000 from "000904
    // (42000): ...".
    static const QRegularExpression odbc(QStringLiteral("\\b\\d{6} \\(([0-9A-Z]{5})\\)"));
    if (const auto m = odbc.match(message); m.hasMatch()) return m.captured(1);
    static const QRegularExpression leading(QStringLiteral("^\\s*([0-9A-Z]{5}):"));
    if (const auto m = leading.match(message); m.hasMatch()) {
        const QString code = m.captured(1);
        // At least one digit is required, because ordinary words fit the pattern as well: "ERROR:
        // ..." would otherwise yield the code "ERROR".
        for (QChar c : code)
            if (c.isDigit()) return code;
    }
    return std::nullopt;
}

// The caller shares ownership, so its instance stays usable after install() puts in another.
std::shared_ptr<const QueryAnalytics> QueryAnalytics::shared() { return queryAnalyticsInstance().get(); }

void QueryAnalytics::install(std::shared_ptr<const QueryAnalytics> analytics) {
    // Null restores the default classifier, so callers of shared() can use the result without a
    // null check.
    queryAnalyticsInstance().set(analytics ? std::move(analytics) : std::make_shared<QueryAnalytics>());
}

// The flag takes precedence over any error text. Without it, an error whose class is "cancelled"
// still counts as a cancellation, as with a message containing "ORA-01013". An empty error is
// "ok", but one made only of spaces is "failed".
QString QueryAnalytics::outcome(const std::optional<QString>& error, bool cancelled) {
    if (cancelled) return QStringLiteral("cancelled");
    if (!error || error->isEmpty()) return QStringLiteral("ok");
    return shared()->errorClass(error) == QLatin1String("cancelled") ? QStringLiteral("cancelled")
                                                                     : QStringLiteral("failed");
}

QString QueryAnalytics::statementKind(const std::optional<QString>& statement) {
    if (!statement || statement->trimmed().isEmpty()) return QStringLiteral("empty");
    const QString& text = *statement;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Each pass skips one character or one whole comment. Both "--" and "//" open a line comment;
    // its skip stops at the line break, which the next pass takes as a space.
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == u'(' || c == u';') {
            ++i;
        } else if ((c == u'-' || c == u'/') && i + 1 < n && text.at(i + 1) == c) {
            while (i < n && text.at(i) != u'\n' && text.at(i) != u'\r') ++i;
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            const qsizetype close = text.indexOf(QStringLiteral("*/"), i + 2);
            if (close < 0) return QStringLiteral("empty");
            i = close + 2;
        } else {
            break;
        }
    }
    if (i >= n) return QStringLiteral("empty");
    // A text that opens with a brace is a document-style command, which has no leading keyword.
    if (text.at(i) == u'{') return QStringLiteral("command");
    qsizetype end = i;
    while (end < n && text.at(end).isLetter()) ++end;
    // The first character left is not a letter, for example a digit or a quote.
    if (end == i) return QStringLiteral("empty");
    static const QStringList known{
        "select", "with",     "insert", "update",   "delete", "merge",  "create",  "alter", "drop",    "truncate",
        "show",   "describe", "desc",   "explain",  "use",    "exec",   "execute", "call",  "set",     "grant",
        "revoke", "begin",    "commit", "rollback", "pragma", "attach", "vacuum",  "copy",  "declare", "values"};
    const QString word = text.mid(i, end - i).toLower();
    // An unlisted word may be a name the person typed, so it is replaced by "other" and not passed
    // on.
    return known.contains(word) ? word : QStringLiteral("other");
}

namespace {

// Upper bounds are inclusive, and an empty list shares the "1" bucket.
QString queryStatementsBucket(qsizetype n) {
    if (n <= 1) return QStringLiteral("1");
    if (n <= 5) return QStringLiteral("2-5");
    if (n <= 20) return QStringLiteral("6-20");
    return QStringLiteral("20+");
}

// Upper bounds are inclusive: 100000 rows give "10K-100K", 100001 give "100K+".
QString queryRowsBucket(qint64 n) {
    if (n <= 0) return QStringLiteral("0");
    if (n <= 10) return QStringLiteral("1-10");
    if (n <= 100) return QStringLiteral("11-100");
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
    // The first outcome with an error or a cancellation speaks for the whole run, and both values
    // come from that one. With outcomes ok, failed, cancelled the run is "failed"; the later
    // cancellation is ignored.
    for (const StatementOutcome& o : outcomes) {
        if (o.error || o.cancelled) {
            error = o.error;
            cancelled = o.cancelled;
            break;
        }
    }
    qsizetype resultSets = 0;
    qint64 rows = 0;
    // Totals cover every outcome, including those around a failure, so a failed run can still
    // report rows. A negative count adds nothing instead of lowering the sum.
    for (const StatementOutcome& o : outcomes) {
        if (o.returnedColumns) ++resultSets;
        rows += qMax<qint64>(o.rows, 0);
    }
    QMap<QString, QString> p;
    p.insert(QStringLiteral("DatabaseType"), databaseType);
    // Worked out once and kept, since it also decides below whether error details are added.
    const QString result = outcome(error, cancelled);
    p.insert(QStringLiteral("Outcome"), result);
    p.insert(QStringLiteral("Sample"), sample ? QStringLiteral("true") : QStringLiteral("false"));
    p.insert(QStringLiteral("StatementKind"), statementKind(statement));
    p.insert(QStringLiteral("Statements"), queryStatementsBucket(outcomes.size()));
    // Exact up to 4, then capped: 5 or more give "5+".
    p.insert(QStringLiteral("ResultSets"), resultSets >= 5 ? QStringLiteral("5+") : QString::number(resultSets));
    p.insert(QStringLiteral("Rows"), queryRowsBucket(rows));
    // Successful and cancelled runs carry no ErrorClass or ErrorCode. "failed" implies a non-empty
    // error text, so the class describes a real message.
    if (result == QLatin1String("failed")) {
        const auto analytics = shared();
        p.insert(QStringLiteral("ErrorClass"), analytics->errorClass(error));
        if (const auto code = analytics->errorCode(error.value_or(QString())))
            p.insert(QStringLiteral("ErrorCode"), *code);
    }
    return p;
}
