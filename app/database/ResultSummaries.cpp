/*
 * Words the outcome of a statement in two lengths, a full message line and a short label, both
 * derived from the stored result without changing it. Each tests for an error first, then for
 * whether there is a row set, and otherwise reports affected rows.
 */
#include "common/prefs/OrvelPreferences.h"
#include "database/tab/DatabaseTabModel.h"

#include <QLocale>

namespace {

// Uses the default locale's digit grouping, so 1234567 reads 1,234,567 in US English.
QString formattedCount(qint64 n) { return QLocale().toString(n); }

QString rowWord(qint64 n) { return n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"); }

// asprintf ignores the locale, so the decimal point is a dot everywhere: 1.234 gives (1.23s).
QString elapsedText(double seconds) {
    return QStringLiteral("(") + QString::asprintf("%.2f", seconds) + QStringLiteral("s)");
}

}  // namespace

namespace DatabaseTab {

QString StatementResult::messageLine() const {
    const auto& r = result;
    if (r.error) {
        // Rows that arrived before the failure are counted ahead of the error text; otherwise the
        // error stands alone.
        if (r.partial && r.rows) {
            const auto n = static_cast<qint64>(r.rows->size());
            return formattedCount(n) + rowWord(n) + QStringLiteral(" returned before an error: ") + *r.error;
        }
        return *r.error;
    }
    if (!r.rows) {
        // An unreported count reads as 0.
        const qint64 n = r.rowsAffected.value_or(0);
        return QStringLiteral("Query OK, ") + formattedCount(n) + rowWord(n) + QStringLiteral(" affected ") +
               elapsedText(elapsed);
    }
    const auto n = static_cast<qint64>(r.rows->size());
    if (r.truncated)
        return QStringLiteral("First ") + formattedCount(n) +
               QStringLiteral(" rows returned; more exist. Add a LIMIT to see a different range ") +
               elapsedText(elapsed);
    QString line = formattedCount(n) + rowWord(n) + QStringLiteral(" returned ") + elapsedText(elapsed);
    // Added only for at least one extra set; 2 gives "; 2 further result sets not shown".
    if (r.extraResultSets && *r.extraResultSets >= 1) {
        const qint64 extra = *r.extraResultSets;
        line += QStringLiteral("; ") + QString::number(extra) + QStringLiteral(" further result set") +
                (extra == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" not shown");
    }
    return line;
}

QString StatementResult::shortSummary() const {
    const auto& r = result;
    if (r.error) return QStringLiteral("Error");
    if (r.rows) {
        const auto n = static_cast<qint64>(r.rows->size());
        // The plus marks a cut-off result: 500 truncated rows read "500+ rows".
        return formattedCount(n) + (r.truncated ? QStringLiteral("+") : QString()) + rowWord(n);
    }
    return formattedCount(r.rowsAffected.value_or(0)) + QStringLiteral(" affected");
}

}  // namespace DatabaseTab
