/*
 * Hands the core its SSH settings from the preferences and registers its two sign-in callbacks,
 * through setters the caller can replace.
 */
#include "connect/CoreStartup.h"

#include "common/prefs/OrvelPreferences.h"
#include "connect/credentials/EntraAuth.h"
#include "connect/ssh/InteractiveAuth.h"
#include "connect/ssh/SSHAgentSocket.h"

#include <algorithm>
#include <limits>

namespace CoreStartup {

int keepaliveForCore(qint64 seconds) { return int(std::clamp<qint64>(seconds, 0, std::numeric_limits<int>::max())); }

void configureCore() { configureCore(OrvelPreferences::shared(), CoreSetters{}); }

void configureCore(const OrvelPreferences& preferences, const CoreSetters& setters) {
    // The named array keeps the bytes alive while the setter runs; with no socket resolved, the
    // setter gets an empty text, not null.
    const QByteArray path = resolvedSSHAgentSocket(preferences).value_or(QString()).toUtf8();
    setters.setSSHAgentSocket(path.constData());
    setters.setSSHKeepalive(keepaliveForCore(preferences.sshKeepaliveSeconds()));
    setters.setEntraHandler(&orvelEntraHandleEvent);
    setters.setInteractiveHandler(&orvelInteractiveHandleRequest);
}

}  // namespace CoreStartup
