/*
 * Keeps one engine factory per connection kind and hands out the engine that tests a kind. Owners
 * register their factories first; connectorEngine() then checks availability, asks the factory,
 * and falls back to an engine that always fails with a fixed message. signedInSummary() builds the
 * success text for sign-ins.
 */
#include "connect/engines/ConnectorEngine.h"

#include "connect/ssh/AskedLogin.h"

#include "connect/forms/KindRegistry.h"

#include <QPromise>

#include <charconv>
#include <system_error>

namespace {

// Created on first use, so a factory can be registered even while other static objects are still
// being set up.
KindRegistry<ConnectorEngineFactory>& engineFactories() {
    static KindRegistry<ConnectorEngineFactory> factories;
    return factories;
}

}  // namespace

QFuture<ConnectionTestResult> readyTestResult(const ConnectionTestResult& result) {
    return QtFuture::makeReadyFuture(result);
}

QString UnavailableConnectorEngine::message() {
    return QStringLiteral("Testing this kind of connection is not available in this build yet.");
}

QFuture<ConnectionTestResult> UnavailableConnectorEngine::test(const ConnectorRequest&) {
    return readyTestResult(ConnectionTestResult::failed(message()));
}

namespace ConnectorEngines {

void registerFactory(ConnectionKind kind, ConnectorEngineFactory factory) {
    engineFactories().set(kind, std::move(factory));
}

bool hasFactory(ConnectionKind kind) { return engineFactories().contains(kind); }

}  // namespace ConnectorEngines

std::shared_ptr<ConnectorEngine> connectorEngine(ConnectionKind kind, const SQLDriverNames& drivers) {
    if (!availability(kind, drivers).canConnect) return nullptr;
    // Made outside the registry's lock: a factory may itself ask the registry.
    const ConnectorEngineFactory factory = engineFactories().get(kind);
    // A missing factory and one that returns null end alike, in the fallback engine. A null result
    // therefore means only that availability() refused the kind.
    std::shared_ptr<ConnectorEngine> engine = factory ? factory(kind) : nullptr;
    if (!engine) engine = std::make_shared<UnavailableConnectorEngine>();
    return engine;
}

QString signedInSummary(const std::optional<QString>& user, const std::optional<QString>& detail,
                        std::chrono::duration<double> elapsed) {
    const QString who = AskedLogin::trimmedBlanks(user.value_or(QString()));
    QString text = who.isEmpty() ? QStringLiteral("Signed in") : QStringLiteral("Signed in as ") + who;
    if (detail && !detail->isEmpty()) text += QStringLiteral(" (") + *detail + QLatin1Char(')');
    text += QStringLiteral(". ");
    const double seconds = elapsed.count();
    // The unrounded time is compared, so 0.097 gives "<0.1s" and not "0.1s"; 1.26 goes on to give
    // "1.3s".
    if (seconds < 0.1) return text + QStringLiteral("<0.1s");
    // to_chars rounds as printf's "%.1f" does, whatever the process's locale.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    if (ec != std::errc()) return text + QString::number(seconds, 'f', 1) + QLatin1Char('s');
    // to_chars writes no terminating zero, so the length has to come from `end`.
    return text + QString::fromLatin1(buffer, end - buffer) + QLatin1Char('s');
}
