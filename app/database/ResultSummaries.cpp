#include "common/OrvelPreferences.h"
#include "database/DatabaseTabModel.h"

#include <QLocale>

namespace {

QString formattedCount(qint64 n) { return QLocale().toString(n); }

QString rowWord(qint64 n) { return n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"); }

QString elapsedText(double seconds) {
    return QStringLiteral("(") + QString::asprintf("%.2f", seconds) + QStringLiteral("s)");
}

}  // namespace

namespace DatabaseTab {

QString StatementResult::messageLine() const {
    const auto& r = result;
    if (r.error) {
        if (r.partial && r.rows) {
            const auto n = static_cast<qint64>(r.rows->size());
            return formattedCount(n) + rowWord(n) + QStringLiteral(" returned before an error: ") + *r.error;
        }
        return *r.error;
    }
    if (!r.rows) {
        const qint64 n = r.rowsAffected.value_or(0);
        return QStringLiteral("Query OK, ") + formattedCount(n) + rowWord(n) + QStringLiteral(" affected ") +
               elapsedText(elapsed);
    }
    const auto n = static_cast<qint64>(r.rows->size());
    if (r.truncated)
        return QStringLiteral("First ") + formattedCount(n) +
               QStringLiteral(" rows returned; more exist. Add a LIMIT to see a different range ") + elapsedText(elapsed);
    QString line = formattedCount(n) + rowWord(n) + QStringLiteral(" returned ") + elapsedText(elapsed);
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
        return formattedCount(n) + (r.truncated ? QStringLiteral("+") : QString()) + rowWord(n);
    }
    return formattedCount(r.rowsAffected.value_or(0)) + QStringLiteral(" affected");
}

}  // namespace DatabaseTab

int DatabaseTabModel::pageSize() const { return static_cast<int>(OrvelPreferences::shared().dataBrowserPageSize()); }

std::optional<QString> DatabaseTabModel::pageLabel() const {
    if (!result_ || !result_->rows) return std::nullopt;
    const auto n = static_cast<qint64>(result_->rows->size());
    if (result_->truncated)
        return QStringLiteral("First ") + formattedCount(n) + QStringLiteral(" rows") +
               (totalRows_ ? QStringLiteral(" of ") + formattedCount(*totalRows_) : QStringLiteral("; more exist"));
    const bool wholeTable = totalRows_ ? n >= *totalRows_ : n < pageSize();
    // The pager's count never takes the singular.
    if (pageOffset_ == 0 && wholeTable) return formattedCount(n) + QStringLiteral(" rows");
    const qint64 first = n == 0 ? 0 : qint64(pageOffset_) + 1;
    const qint64 last = qint64(pageOffset_) + n;
    QString label = QStringLiteral("Rows ") + formattedCount(first) + QStringLiteral(" - ") + formattedCount(last);
    if (totalRows_) label += QStringLiteral(" of ") + formattedCount(*totalRows_);
    return label;
}

bool DatabaseTabModel::canPageForward() const {
    if (running_ || !result_ || !result_->rows) return false;
    const auto n = static_cast<qint64>(result_->rows->size());
    if (!totalRows_) return n == pageSize();
    return qint64(pageOffset_) + n < *totalRows_;
}

void DatabaseTabModel::setPageSize(int size) {
    if (size < 1 || size == pageSize()) return;
    OrvelPreferences::shared().setInteger(size, QStringLiteral("dataBrowserPageSize"));
    setPageOffset(0);
    if (mode_ != DetailMode::content) return;
    if (const auto path = selectedObjectPath()) browse(*path, true);
}
