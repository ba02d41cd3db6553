/*
 * Keeps two constant tables, one for log categories and one for their groups, and answers every
 * question about identifiers, titles and membership from them. Lookups by enum value index a table
 * directly, while lookups by identifier or group scan it from the top. Each category row names its
 * group, which is the only link between the tables. Nothing changes after start-up, so calls from
 * several threads need no lock.
 */
#include "common/LogCategory.h"

namespace {

struct CategoryInfo {
    LogCategory category;
    const char* id;
    const char* title;
    LogGroup group;
};

// In declaration order.
constexpr CategoryInfo kCategories[] = {
    {LogCategory::mysql, "mysql", "MySQL", LogGroup::database},
    {LogCategory::postgres, "postgres", "PostgreSQL", LogGroup::database},
    {LogCategory::sqlserver, "sqlserver", "SQL Server", LogGroup::database},
    {LogCategory::oracle, "oracle", "Oracle", LogGroup::database},
    {LogCategory::sqlite, "sqlite", "SQLite", LogGroup::database},
    {LogCategory::clickhouse, "clickhouse", "ClickHouse", LogGroup::database},
    {LogCategory::athena, "athena", "Amazon Athena", LogGroup::database},
    {LogCategory::duckdb, "duckdb", "DuckDB", LogGroup::database},
    {LogCategory::sftp, "sftp", "SFTP", LogGroup::fileServers},
    {LogCategory::ftp, "ftp", "FTP", LogGroup::fileServers},
    {LogCategory::ssh, "ssh", "SSH & Tunnels", LogGroup::fileServers},
    {LogCategory::s3, "s3", "Amazon S3", LogGroup::cloud},
    {LogCategory::keychain, "keychain", "Keychain", LogGroup::security},
    {LogCategory::trust, "trust", "Trust & Certificates", LogGroup::security},
    {LogCategory::connections, "connections", "Connections", LogGroup::app},
    {LogCategory::transfers, "transfers", "Transfers", LogGroup::app},
    {LogCategory::sync, "sync", "Sync", LogGroup::app},
    {LogCategory::app, "app", "App Lifecycle", LogGroup::app},
};

struct GroupInfo {
    LogGroup group;
    const char* id;
    const char* title;
};

// Rows must stand in the order of the LogGroup enumerators, because info() uses the enum value as
// the index.
constexpr GroupInfo kGroups[] = {
    {LogGroup::database, "database", "Databases"}, {LogGroup::fileServers, "fileServers", "File Servers"},
    {LogGroup::cloud, "cloud", "Cloud Storage"},   {LogGroup::security, "security", "Security"},
    {LogGroup::app, "app", "Application"},
};

// Works only while row and enumerator agree: sftp has the value 8 and so reads kCategories[8]. A
// category inserted in the enum but not at the same place in the table would shift the answers for
// those after it. The index is not checked, so a value cast from an outside number must be
// validated first.
const CategoryInfo& info(LogCategory c) { return kCategories[int(c)]; }
const GroupInfo& info(LogGroup g) { return kGroups[int(g)]; }

}  // namespace

namespace LogCategories {

// The list is built by the first call and lives until the process ends, so callers may hold on to
// the reference. Its order is that of the table.
const QList<LogCategory>& allCases() {
    static const QList<LogCategory> all = [] {
        QList<LogCategory> list;
        for (const auto& c : kCategories) list.append(c.category);
        return list;
    }();
    return all;
}

QString id(LogCategory category) { return QString::fromLatin1(info(category).id); }
QString title(LogCategory category) { return QString::fromUtf8(info(category).title); }
LogGroup group(LogCategory category) { return info(category).group; }

// Filters the table afresh on each call and returns a new list; security gives keychain, then
// trust.
QList<LogCategory> categories(LogGroup group) {
    QList<LogCategory> list;
    for (const auto& c : kCategories)
        if (c.group == group) list.append(c.category);
    return list;
}

// Compares with the identifier, not the title: "mysql" is found, "MySQL" is not. The text "app"
// names both a category here and a group in LogGroups::fromId(), so the caller has to know which
// kind it holds.
std::optional<LogCategory> fromId(const QString& id) {
    for (const auto& c : kCategories)
        if (id == QLatin1String(c.id)) return c.category;
    return std::nullopt;
}

// The key for s3 is "log.enabled.s3". Renaming an identifier therefore also changes the key under
// which its switch is looked up.
QString switchKey(LogCategory category) { return QStringLiteral("log.enabled.") + id(category); }

}  // namespace LogCategories

namespace LogGroups {

const QList<LogGroup>& allCases() {
    static const QList<LogGroup> all = [] {
        QList<LogGroup> list;
        for (const auto& g : kGroups) list.append(g.group);
        return list;
    }();
    return all;
}

QString id(LogGroup group) { return QString::fromLatin1(info(group).id); }
QString title(LogGroup group) { return QString::fromUtf8(info(group).title); }

// Identifiers keep their inner capital, so "fileServers" matches and "fileservers" gives none.
std::optional<LogGroup> fromId(const QString& id) {
    for (const auto& g : kGroups)
        if (id == QLatin1String(g.id)) return g.group;
    return std::nullopt;
}

}  // namespace LogGroups
