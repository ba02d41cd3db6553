#pragma once

#include "connect/engines/ConnectorEngine.h"
#include "database/session/SqlCoreApi.h"
#include "database/session/SqlEngine.h"

#include <QString>

#include <optional>

// The test of the SQL kinds: connect through the jump host when there is one, read the schema's
// size, close everything, answer a one-line summary or the failure with a plain-language hint.
// The session's close is started, not awaited; the tunnel is closed before the answer.
class SQLConnectorEngine final : public ConnectorEngine {
public:
    // `api` is the connection core's SQL table (tests put a fake in its place).
    explicit SQLConnectorEngine(SQLEngine engine, const SqlCoreApi& api = SqlCoreApi::real())
        : m_engine(engine), m_api(&api) {}

    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    SQLEngine engine() const { return m_engine; }

    // Registers the engines of the eight SQL kinds (start-up).
    static void registerEngines();

private:
    SQLEngine m_engine;
    const SqlCoreApi* m_api;
};

// The plain-language hint for the text of a failed connect: unreachable server, rejected
// credentials, unknown database, TLS trouble; none for anything else.
std::optional<QString> diagnoseConnectFailure(const QString& message);
