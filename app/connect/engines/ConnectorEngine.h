#pragma once

#include "connect/engines/ConnectionTestResult.h"
#include "connect/engines/ConnectorRequest.h"
#include "library/records/ConnectionKind.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The connection test of one family of kinds. test() takes a request whose secrets have been
// filled in, opens a real connection, proves it works, closes everything it opened and keeps
// nothing. It never throws: every failure, a trust question included, is a result in the
// future. Blocking core calls go to CoreCallExecutor; the future is never waited on by the
// GUI thread (continue with CoreCallExecutor::deliver).
class ConnectorEngine {
public:
    virtual ~ConnectorEngine() = default;
    virtual QFuture<ConnectionTestResult> test(const ConnectorRequest& request) = 0;
};

// The engine for kinds whose owner has not registered a test: it fails plainly.
class UnavailableConnectorEngine final : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;
    // "Testing this kind of connection is not available in this build yet."
    static QString message();
};

// A finished future holding the result.
QFuture<ConnectionTestResult> readyTestResult(const ConnectionTestResult& result);

// Makes a kind's engine; given the kind it is asked for.
using ConnectorEngineFactory = std::function<std::shared_ptr<ConnectorEngine>(ConnectionKind kind)>;

// The tests live in the areas that own what they use (SQL in database, SSH in ssh, file stores
// in files, ...), all above this one, so each owner registers its kinds' factory at start-up.
// Safe from any thread.
namespace ConnectorEngines {
// Replaces an earlier factory of the kind; an empty factory removes it.
void registerFactory(ConnectionKind kind, ConnectorEngineFactory factory);
bool hasFactory(ConnectionKind kind);
}  // namespace ConnectorEngines

// The engine that tests a kind: none when availability() says this build cannot use the kind;
// else the registered factory's engine, or the plain failure while nobody registered one.
// Safe from any thread.
std::shared_ptr<ConnectorEngine> connectorEngine(ConnectionKind kind,
                                                 const SQLDriverNames& drivers = SQLDriverNames::process());

// The success text of a sign-in to a file server: "Signed in as <user>" ("Signed in" when the
// user, trimmed of blanks, tabs and other space separators but not line breaks, is empty),
// " (<detail>)" for a non-empty detail, ". ", then the seconds as "%.1fs" in the C locale, or
// "<0.1s" below a tenth of a second.
QString signedInSummary(const std::optional<QString>& user, const std::optional<QString>& detail,
                        std::chrono::duration<double> elapsed);
