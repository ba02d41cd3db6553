/*
 * Picks one agent socket path from the sandbox state, the preferences and the environment, and
 * passes it to the core. Nothing here watches the preferences: a changed one reaches the core when
 * applySSHAgentSocket is called.
 */
#include "connect/ssh/SSHAgentSocket.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/Sandbox.h"
#include "qx.h"

std::optional<QString> resolvedSSHAgentSocket(const OrvelPreferences& preferences) {
    if (!Sandbox::isOutsideAppSandbox()) return std::nullopt;
    if (!preferences.useSSHAgent()) return std::nullopt;
    const QString path = preferences.sshAgentSocketPath().trimmed();
    if (!path.isEmpty()) return path;
    return environmentSSHAuthSock();
}

void applySSHAgentSocket() { applySSHAgentSocket(OrvelPreferences::shared()); }

void applySSHAgentSocket(const OrvelPreferences& preferences) {
    // Kept in a named variable so the pointer stays valid during the call.
    const QByteArray path = resolvedSSHAgentSocket(preferences).value_or(QString()).toUtf8();
    QXSetSSHAgentSocket(path.constData());
}

std::optional<QString> environmentSSHAuthSock() {
    const QString value = qEnvironmentVariable("SSH_AUTH_SOCK");
    if (value.isEmpty()) return std::nullopt;
    return value;
}
