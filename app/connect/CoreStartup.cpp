#include "connect/CoreStartup.h"

#include "common/OrvelPreferences.h"
#include "connect/EntraAuth.h"
#include "connect/InteractiveAuth.h"
#include "connect/SSHAgentSocket.h"
#include "qx.h"

#include <limits>

namespace CoreStartup {

void configureCore() {
    applySSHAgentSocket();
    const qint64 keepalive = OrvelPreferences::shared().sshKeepaliveSeconds();
    QXSetSSHKeepalive(int(qMin<qint64>(keepalive, std::numeric_limits<int>::max())));
    EntraAuth::registerWithCore();
    InteractiveAuth::registerWithCore();
}

}  // namespace CoreStartup
