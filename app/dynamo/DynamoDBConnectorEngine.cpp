/*
 * Answers a connection test by listing the tables and turning the outcome into one sentence for
 * the user. test checks the credential, builds a DynamoDBConfig and a short-lived engine, and
 * chains result onto the listing; result works from its two arguments alone. registerEngine puts
 * the class behind ConnectionKind::dynamodb, so callers can reach it through the ConnectorEngine
 * interface.
 */
#include "dynamo/DynamoDBConnectorEngine.h"

QFuture<ConnectionTestResult> DynamoDBConnectorEngine::test(const ConnectorRequest& request) {
    const QString keyId = request.identity.value_or(QString());
    const QString secret = request.secret.value_or(QString());
    if (keyId.isEmpty() || secret.isEmpty())
        return readyTestResult(ConnectionTestResult::failed(
            QStringLiteral("No credential"),
            QStringLiteral("DynamoDB has no anonymous access. Attach a credential with an Access Key ID and Secret "
                           "Access Key.")));
    const DynamoDBConfig config = DynamoDBConfig::from(request.fields, keyId, secret);
    // The lambda takes its own copy of config, because the local is gone by the time the listing
    // ends.
    return DynamoDBEngine(config).listTables().then(
        [config](const DynamoOutcome<QStringList>& listed) { return result(config, listed); });
}

ConnectionTestResult DynamoDBConnectorEngine::result(const DynamoDBConfig& config,
                                                     const DynamoOutcome<QStringList>& listed) {
    if (listed.ok()) {
        const QString scope =
            config.endpoint ? QStringLiteral("at ") + *config.endpoint : QStringLiteral("in ") + config.region;
        // Three tables in eu-west-1 read as "Connected. 3 tables in eu-west-1."; a custom endpoint
        // takes the region's place.
        const qsizetype n = listed.value->size();
        if (n == 0) return ConnectionTestResult::succeeded(QStringLiteral("Connected. No tables ") + scope + u'.');
        return ConnectionTestResult::succeeded(QStringLiteral("Connected. ") + QString::number(n) +
                                               (n == 1 ? QStringLiteral(" table ") : QStringLiteral(" tables ")) +
                                               scope + u'.');
    }
    // Transport is checked first because such an error has neither a status nor a service code for
    // the later checks to read.
    const DynamoDBError& e = listed.error;
    // No HTTP reply at all: where it was sent is what to check.
    if (e.transport) {
        std::optional<QString> hint;
        if (config.endpoint) hint = QStringLiteral("Check that ") + *config.endpoint + QStringLiteral(" is reachable.");
        return ConnectionTestResult::failed(e.message, hint);
    }
    if (DynamoDBEngine::isAuthFailure(e.message, e.statusCode))
        return ConnectionTestResult::failed(
            e.message,
            QStringLiteral(
                "Check the Access Key ID and Secret Access Key, and that the key may call dynamodb:ListTables."));
    // The message holds the service's error code when the reply had one, so a substring test finds
    // it.
    if (e.message.contains(QLatin1String("ResourceNotFoundException")))
        return ConnectionTestResult::failed(
            e.message, QStringLiteral("Check the region. Tables exist per region, so the right credential in the wrong "
                                      "region finds nothing."));
    return ConnectionTestResult::failed(e.message, e.hint);
}

void DynamoDBConnectorEngine::registerEngine() {
    ConnectorEngines::registerFactory(ConnectionKind::dynamodb, [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
        return std::make_shared<DynamoDBConnectorEngine>();
    });
}
