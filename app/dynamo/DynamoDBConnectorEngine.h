#pragma once

#include "connect/engines/ConnectorEngine.h"
#include "dynamo/DynamoDBEngine.h"

// The test of a DynamoDB connection: lists every table with the request's key id and secret
// and reports how many there are where. It sends nothing without both, runs on the task that
// answers its requests and keeps nothing.
class DynamoDBConnectorEngine final : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    // The result of a listing of `config`'s tables.
    static ConnectionTestResult result(const DynamoDBConfig& config, const DynamoOutcome<QStringList>& listed);

    // Registers the engine of dynamodb (start-up).
    static void registerEngine();
};
