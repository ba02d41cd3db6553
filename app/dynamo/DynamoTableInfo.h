#pragma once

#include "dynamo/DynamoValue.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// One attribute of a key schema.
struct DynamoKey {
    enum class Role { partition, sort };

    QString name;
    Role role = Role::partition;
    // "S", "N" or "B" from the table's attribute definitions; none when they do not name it.
    std::optional<QString> type;

    bool operator==(const DynamoKey&) const = default;

    // "HASH" or "RANGE".
    static QString rawValue(Role role);
    // The keys of a "KeySchema" list, every partition key before every sort key; entries with
    // no name or another key type are skipped.
    static std::vector<DynamoKey> keys(const nlohmann::ordered_json& schema, const std::map<QString, QString>& types);
};

struct DynamoIndex {
    QString name;
    std::vector<DynamoKey> keys;  // partition key first
    bool isGlobal = false;

    bool operator==(const DynamoIndex&) const = default;
};

// A described table.
struct DynamoTableInfo {
    QString name;                      // the name that was asked for
    std::vector<DynamoKey> keys;       // partition key first
    std::vector<DynamoIndex> indexes;  // in ascending order of name
    std::optional<std::int64_t> itemCount;
    std::optional<std::int64_t> sizeBytes;
    std::optional<QString> status;

    bool operator==(const DynamoTableInfo&) const = default;

    std::optional<QString> partitionKey() const;
    std::optional<QString> sortKey() const;
    // The keys of the index of exactly that name; the table's own keys for no name or an
    // unknown one.
    const std::vector<DynamoKey>& keysForIndex(const std::optional<QString>& index) const;

    // The description in a DescribeTable reply's "Table" object. Members of the wrong kind
    // count as missing.
    static DynamoTableInfo from(const QString& name, const nlohmann::ordered_json& table);
};

// One page of Scan, Query or ExecuteStatement.
struct DynamoPage {
    std::vector<DynamoItem> items;      // in reply order
    std::optional<DynamoItem> lastKey;  // where the next page starts
    std::int64_t scanned = 0;
    std::optional<QString> nextToken;  // ExecuteStatement only

    bool operator==(const DynamoPage&) const = default;
};

// The grid's columns: the table's keys that some item holds (partition first), then every
// other attribute name in ascending order.
QStringList attributeColumns(const std::vector<DynamoItem>& items, const std::optional<DynamoTableInfo>& table);
