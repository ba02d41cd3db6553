#pragma once

#include "connect/engines/ConnectionTestResult.h"
#include "connect/engines/ConnectorEngine.h"
#include "library/records/ConnectionKind.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class ConnectionForm;

// The connection editor's test: the host check, the unsaved request from the form, its secrets
// filled on the core-call executor, the kind's engine, and the answer written back into the form
// (a result to show, or a trust challenge to put before the person). It lives as the form's
// child and receives the answer on the GUI thread; when the form is gone by then, the answer is
// dropped. A running test is never cancelled.
class ConnectionTestRunner : public QObject {
    Q_OBJECT
public:
    explicit ConnectionTestRunner(ConnectionForm* form);

    // The kind's engine; none when this build cannot test the kind.
    std::shared_ptr<ConnectorEngine> engine() const;
    bool canTest() const { return engine() != nullptr; }
    // What the footer says in place of a test for a kind without an engine.
    static QString unavailableText(ConnectionKind kind);

    // Starts a test and returns at once; `pinOverride` replaces the request's pin, and
    // `tunnelPinOverride` the jump host's, for this one test only. Nothing happens without an
    // engine.
    void testConnection(const std::optional<QString>& pinOverride = std::nullopt,
                        const std::optional<QString>& tunnelPinOverride = std::nullopt);

    // The trust prompt's answers, each for the form's current challenge. A jump host's challenge
    // is answered on the tunnel: Trust Always saves the pin on the tunnel record at once.
    void trustOnce();
    void trustAlways();
    void declineTrust();

    // The result alert.
    static QString alertTitle(const std::optional<ConnectionTestResult>& result);
    static QString alertText(const std::optional<ConnectionTestResult>& result);

    static QString noHostMessage() { return QStringLiteral("No host entered."); }
    static QString noHostHint() {
        return QStringLiteral("Enter the server's host name or IP address in the Host field, then test again.");
    }

Q_SIGNALS:
    // A test's answer reached the form (not sent when the host check stopped it).
    void finished();

private:
    ConnectionForm* form_;
    // The prompt on the form is the jump host's, and the tunnel record the test went through.
    bool promptForTunnel_ = false;
    std::optional<QUuid> promptTunnelID_;
};
