#pragma once

#include "connect/engines/ConnectorEngine.h"
#include "security/KnownHosts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The test of an SSH server connection: a real login that opens an interactive shell (through
// the jump host when there is one) and closes it at once. The shell is closed before the
// tunnel, both before the answer. Every login attempt writes one connection-log line; an
// unknown or changed host key becomes a trust challenge for the real host.
class SSHConnectorEngine final : public ConnectorEngine {
public:
    // The core's shell open and close; tests put stubs in their place.
    struct CoreFunctions {
        std::function<char*(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int32_t port, int32_t cols, int32_t rows,
                            int32_t timeoutSeconds, int32_t unused)>
            open;
        std::function<void(int64_t handle)> close;
    };
    // The pin list for the connection's stored pin, host and port (KnownHosts::pinSpec).
    using PinProvider =
        std::function<KnownHosts::Pins(const std::optional<QString>& connectionPin, const QString& host, int port)>;

    SSHConnectorEngine();
    SSHConnectorEngine(CoreFunctions core, PinProvider pins);

    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    // Registers the engine of ssh (start-up).
    static void registerEngine();

private:
    CoreFunctions m_core;
    PinProvider m_pins;
};
