#include "connect/forms/DatabaseTypeEntries.h"

#include "connect/forms/ConnectionForm.h"

#include <algorithm>

const QList<DatabaseTypeEntry>& databaseTypeEntries() {
    using K = ConnectionKind;
    static const QList<DatabaseTypeEntry> entries{
        {K::postgres, QStringLiteral("Server database"), QStringLiteral("postgres pg redshift timescale")},
        {K::mysql, QStringLiteral("Also works with MariaDB"), QStringLiteral("percona aurora")},
        {K::sqlServer, QStringLiteral("Includes Azure SQL"), QStringLiteral("mssql microsoft fabric")},
        {K::oracle, QStringLiteral("Server database"), QString()},
        {K::sqlite, QStringLiteral("A database file on this device"), QString()},
        {K::duckdb, QStringLiteral("A database file on this device"), QString()},
        {K::clickhouse, QStringLiteral("Analytics database"), QString()},
        {K::athena, QStringLiteral("Query data in Amazon S3"), QStringLiteral("aws")},
        {K::dynamodb, QStringLiteral("Amazon key-value database"), QStringLiteral("aws nosql")},
    };
    return entries;
}

QString databaseTypeCaption(const DatabaseTypeEntry& entry) {
    if (availability(entry.kind).isAvailable) return entry.caption;
    return entry.caption + QLatin1Char(' ') + unavailableKindSuffix(entry.kind);
}

QList<DatabaseTypeEntry> filteredDatabaseTypeEntries(const QString& query, const QLocale& locale) {
    const QString needle = ConnectionForm::trimmedBlanks(query);
    if (needle.isEmpty()) return databaseTypeEntries();
    const QString lowered = locale.toLower(needle);
    QList<DatabaseTypeEntry> shown;
    for (const DatabaseTypeEntry& entry : databaseTypeEntries()) {
        const QString text =
            displayName(entry.kind) + QLatin1Char(' ') + entry.caption + QLatin1Char(' ') + entry.keywords;
        if (locale.toLower(text).contains(lowered)) shown.append(entry);
    }
    return shown;
}

bool databaseTypeShown(ConnectionKind kind, const QList<DatabaseTypeEntry>& shown) {
    return std::any_of(shown.cbegin(), shown.cend(), [kind](const DatabaseTypeEntry& e) { return e.kind == kind; });
}

std::optional<ConnectionKind> keptVisibleDatabaseType(std::optional<ConnectionKind> selection,
                                                      const QList<DatabaseTypeEntry>& shown) {
    if (selection && databaseTypeShown(*selection, shown)) return selection;
    if (shown.isEmpty()) return std::nullopt;
    return shown.first().kind;
}

std::optional<ConnectionKind> movedDatabaseTypeSelection(std::optional<ConnectionKind> selection, int step,
                                                         const QList<DatabaseTypeEntry>& shown) {
    if (shown.isEmpty()) return selection;
    qsizetype position = 0;
    if (selection)
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (shown.at(i).kind == *selection) position = i;
    const qsizetype moved = std::clamp<qsizetype>(position + step, 0, shown.size() - 1);
    return shown.at(moved).kind;
}
