#pragma once

#include <QList>
#include <QString>

#include <optional>

// The five sections of the Logging settings pane.
enum class LogGroup { database, fileServers, cloud, security, app };

// Diagnostic log categories, in declaration order. The first eight carry the names of the SQL
// engines, so database code logs under the category whose identifier equals its engine's name.
enum class LogCategory {
    mysql,
    postgres,
    sqlserver,
    oracle,
    sqlite,
    clickhouse,
    athena,
    duckdb,
    sftp,
    ftp,
    ssh,
    s3,
    keychain,
    trust,
    connections,
    transfers,
    sync,
    app,
};

namespace LogCategories {
const QList<LogCategory>& allCases();
// The identifier: the journal's category and the tail of the switch key.
QString id(LogCategory category);
// The label of the category's switch.
QString title(LogCategory category);
LogGroup group(LogCategory category);
// The categories of one group, in category order.
QList<LogCategory> categories(LogGroup group);
// Exact, case-sensitive; none for a text that names no category.
std::optional<LogCategory> fromId(const QString& id);
// "log.enabled." followed by the identifier: the category's switch in the defaults suite.
QString switchKey(LogCategory category);
}  // namespace LogCategories

namespace LogGroups {
const QList<LogGroup>& allCases();
QString id(LogGroup group);
// The section title in the Logging settings pane.
QString title(LogGroup group);
std::optional<LogGroup> fromId(const QString& id);
}  // namespace LogGroups
