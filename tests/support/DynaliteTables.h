#pragma once

// Tables on the dynalite peer as the tests make them. dynalite makes a table a moment after it
// answers CreateTable, and a write before then finds no table: on a busy run the first PutItem
// came too soon, so every maker waits for the table to be active.

#include "dynamo/DynamoDBEngine.h"
#include "support/Futures.h"

namespace orveltest {

// CreateTable's reply once the table is active; a failure when it never got there.
inline DynamoDBResult createActiveTable(const DynamoDBEngine& engine, const nlohmann::ordered_json& body) {
    DynamoDBResult made = resultOf(engine.send(QStringLiteral("CreateTable"), body));
    if (!made.ok()) return made;
    const QString name = QString::fromStdString(body.value("TableName", std::string()));
    const bool active = eventually([&] {
        const DynamoOutcome<DynamoTableInfo> d = resultOf(engine.describeTable(name));
        return d.ok() && d.value->status == QStringLiteral("ACTIVE");
    });
    if (!active)
        return {std::nullopt, {QStringLiteral("table ") + name + QStringLiteral(" never became active"), {}, {}}};
    return made;
}

}  // namespace orveltest
