#include "database/SqlEngineSpec.h"

QString SQLEngineSpec::quoteIdentifier(const QString& name) const {
    QString doubled = name;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString SQLEngineSpec::quotePath(const QString& path) const {
    QStringList parts;
    for (const QString& part : path.split(u'.', Qt::KeepEmptyParts)) parts << quoteIdentifier(part);
    return parts.join(u'.');
}

QString SQLEngineSpec::quoteTablePath(const QString& schema, const QString& name) const {
    if (schema.isEmpty()) return quoteIdentifier(name);
    return quoteIdentifier(schema) + u'.' + quoteIdentifier(name);
}

QString SQLEngineSpec::quoteLiteral(const QString& value) const {
    QString doubled = value;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

QString SQLEngineSpec::limitPageQuery(const QString& quotedPath, qint64 limit, qint64 offset,
                                      const std::optional<QString>& order, bool offsetFirst) {
    QString sql = QStringLiteral("SELECT * FROM ") + quotedPath;
    if (order) sql += QStringLiteral(" ORDER BY ") + *order;
    const QString limitPart = QStringLiteral(" LIMIT ") + QString::number(limit);
    const QString offsetPart = offset > 0 ? QStringLiteral(" OFFSET ") + QString::number(offset) : QString();
    return sql + (offsetFirst ? offsetPart + limitPart : limitPart + offsetPart);
}

QString SQLEngineSpec::pageQueryOf(const QString& quotedTable, qint64 limit, qint64 offset,
                                   const std::optional<QString>& order) const {
    return limitPageQuery(quotedTable, limit, offset, order, false);
}

QString SQLEngineSpec::countQueryOf(const QString& quotedTable) const {
    return QStringLiteral("SELECT COUNT(*) FROM ") + quotedTable;
}

QString SQLEngineSpec::matchingRowsQuery(const QString& tablePath, const QString& condition, qint64 limit) const {
    return QStringLiteral("SELECT * FROM ") + quotePath(tablePath) + QStringLiteral(" WHERE ") + condition +
           QStringLiteral(" LIMIT ") + QString::number(limit);
}
