/*
 * Reads a DescribeTable description into keys, indexes and counts, and works out the column order
 * for showing items. DynamoTableInfo::from first gathers attribute types, then has DynamoKey::keys
 * join them to the key schemas of the table and its indexes. Fields that are missing or of the
 * wrong type become empty values or are skipped, so a partial description still gives a usable
 * result.
 */
#include "dynamo/DynamoTableInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> describedText(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Gives nullopt for a value that does not fit a signed 64-bit integer. Fractions are cut off, so
// 12.7 reads as 12.
std::optional<std::int64_t> describedInteger(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // Unsigned comes first because is_number_integer is true for unsigned values too, and reading
    // one above the signed maximum as signed would turn it negative.
    if (it->is_number_unsigned()) {
        const std::uint64_t u = it->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        // Out of range or not finite reads as missing rather than as a made-up count.
        const double d = it->get<double>();
        // The limit sits just inside the int64 range of about 9.223e18, since converting a double
        // outside that range is undefined.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return std::int64_t(d);
    }
    return std::nullopt;
}

// Returns a reference into object, or to a shared empty array so callers can loop without a check.
// The object must outlive the use of the result.
const Json& describedList(const Json& object, const char* name) {
    static const Json empty = Json::array();
    const auto it = object.find(name);
    return it != object.end() && it->is_array() ? *it : empty;
}

}  // namespace

QString DynamoKey::rawValue(Role role) {
    return role == Role::partition ? QStringLiteral("HASH") : QStringLiteral("RANGE");
}

// Entries without a name, or with a key type other than HASH or RANGE, are dropped. An attribute
// with no definition keeps its key but has no type.
std::vector<DynamoKey> DynamoKey::keys(const Json& schema, const std::map<QString, QString>& types) {
    std::vector<DynamoKey> keys;
    if (!schema.is_array()) return keys;
    for (const Json& entry : schema) {
        const std::optional<QString> name = describedText(entry, "AttributeName");
        const std::optional<QString> keyType = describedText(entry, "KeyType");
        if (!name || !keyType) continue;
        Role role;
        if (*keyType == QLatin1String("HASH"))
            role = Role::partition;
        else if (*keyType == QLatin1String("RANGE"))
            role = Role::sort;
        else
            continue;
        const auto type = types.find(*name);
        keys.push_back({*name, role, type == types.end() ? std::nullopt : std::optional<QString>(type->second)});
    }
    // Puts the partition key first whatever order the schema lists, so RANGE, HASH becomes HASH,
    // RANGE.
    std::stable_sort(keys.begin(), keys.end(), [](const DynamoKey& a, const DynamoKey& b) {
        return a.role == Role::partition && b.role == Role::sort;
    });
    return keys;
}

std::optional<QString> DynamoTableInfo::partitionKey() const {
    for (const DynamoKey& k : keys)
        if (k.role == DynamoKey::Role::partition) return k.name;
    return std::nullopt;
}

std::optional<QString> DynamoTableInfo::sortKey() const {
    for (const DynamoKey& k : keys)
        if (k.role == DynamoKey::Role::sort) return k.name;
    return std::nullopt;
}

// An index name that is not found falls back to the table's own keys, the same as asking for no
// index. The reference points into this object and lasts only as long as its keys and indexes stay
// unchanged.
const std::vector<DynamoKey>& DynamoTableInfo::keysForIndex(const std::optional<QString>& forIndex) const {
    if (forIndex)
        for (const DynamoIndex& index : indexes)
            if (index.name == *forIndex) return index.keys;
    return keys;
}

DynamoTableInfo DynamoTableInfo::from(const QString& name, const Json& table) {
    DynamoTableInfo info;
    info.name = name;
    if (!table.is_object()) return info;
    // Filled before any key schema is read, because the schemas name attributes without their
    // types and the indexes draw on the same definitions.
    std::map<QString, QString> types;
    for (const Json& definition : describedList(table, "AttributeDefinitions")) {
        const std::optional<QString> attribute = describedText(definition, "AttributeName");
        const std::optional<QString> type = describedText(definition, "AttributeType");
        if (attribute && type) types[*attribute] = *type;
    }
    if (const auto schema = table.find("KeySchema"); schema != table.end()) info.keys = DynamoKey::keys(*schema, types);
    const auto collect = [&](const char* member, bool isGlobal) {
        for (const Json& index : describedList(table, member)) {
            const std::optional<QString> indexName = describedText(index, "IndexName");
            if (!indexName) continue;
            const auto schema = index.find("KeySchema");
            info.indexes.push_back({*indexName,
                                    schema == index.end() ? std::vector<DynamoKey>{} : DynamoKey::keys(*schema, types),
                                    isGlobal});
        }
    };
    collect("GlobalSecondaryIndexes", true);
    collect("LocalSecondaryIndexes", false);
    // The stable sort keeps a global index ahead of a local one should both have the same name.
    std::stable_sort(info.indexes.begin(), info.indexes.end(),
                     [](const DynamoIndex& a, const DynamoIndex& b) { return a.name < b.name; });
    info.itemCount = describedInteger(table, "ItemCount");
    info.sizeBytes = describedInteger(table, "TableSizeBytes");
    info.status = describedText(table, "TableStatus");
    return info;
}

// Key columns come first in key order, then the other attributes sorted by name. With keys id and
// ts, and items holding {id, b} and {id, a}, the result is id, a, b: ts is left out because no
// item has it. Without a table, the columns are simply sorted by name.
QStringList attributeColumns(const std::vector<DynamoItem>& items, const std::optional<DynamoTableInfo>& table) {
    QStringList columns;
    std::set<QString> taken;
    if (table)
        for (const DynamoKey& key : table->keys) {
            if (taken.count(key.name)) continue;
            const bool held = std::any_of(items.begin(), items.end(),
                                          [&](const DynamoItem& item) { return item.count(key.name) > 0; });
            if (!held) continue;
            taken.insert(key.name);
            columns.append(key.name);
        }
    std::set<QString> rest;  // QString's operator< is the plain text order
    for (const DynamoItem& item : items)
        for (const auto& [name, value] : item)
            if (!taken.count(name)) rest.insert(name);
    for (const QString& name : rest) columns.append(name);
    return columns;
}
