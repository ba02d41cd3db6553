/*
 * Reads numbers and dates strictly: a pattern checks the shape first, then Qt converts the text,
 * and either step can answer none.
 */
#include "files/backends/WireText.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace WireText {

std::optional<qint64> signedDecimal(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]+$"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok, 10);
    // ok is false on overflow, so "9223372036854775808", one above the largest qint64, gives none.
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<QDateTime> rfc1123Date(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z]{3}, \\d{2} [A-Za-z]{3} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    QDateTime at = QLocale::c().toDateTime(text.left(text.size() - 4), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!at.isValid()) return std::nullopt;
    // Changes the zone but keeps the clock reading, so 08:49:37 stays 08:49:37; toUTC would shift
    // it by the local offset.
    at.setTimeZone(QTimeZone::utc());
    return at;
}

}  // namespace WireText
