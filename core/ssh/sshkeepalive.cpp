#include "ssh/sshkeepalive.h"
#include "ssh/ssh_library.h"

#include "guard.h"
#include "main.h"

#include <libssh/server.h>  // ssh_send_keepalive is declared here, but serves clients too

namespace qx::ssh {

bool keepaliveAnswered(SshClient& client, std::chrono::milliseconds wait) {
    auto lock = client.lock();
    ssh_session s = lock.session();
    if (!s) return false;
    // libssh 0.10 waits for a global reply only on a blocking session, for the session's
    // time-out; the client is otherwise non-blocking.
    const long usec = static_cast<long>(std::max<int64_t>(1000, std::chrono::microseconds(wait).count()));
    const long zero = 0;
    lssh().options_set(s, SSH_OPTIONS_TIMEOUT, &zero);
    lssh().options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
    lssh().set_blocking(s, 1);
    const auto started = std::chrono::steady_clock::now();
    lssh().send_keepalive(s);
    const auto took = std::chrono::steady_clock::now() - started;
    lssh().set_blocking(s, 0);
    const bool inTime = took < wait;
    const bool up = lssh().is_connected(s) != 0 && !client.closed();
    // A request left pending by an earlier round trip is not sent again; this call only waited
    // for the old one, so it says nothing of now.
    const bool stale = client.keepalivePending;
    client.keepalivePending = !inTime;
    return inTime && up && !stale;
}

void startKeepalive(const std::shared_ptr<SshClient>& client) {
    const int seconds = sshKeepaliveSeconds();
    if (seconds <= 0 || !client) return;
    const std::chrono::seconds interval(seconds);
    std::weak_ptr<SshClient> weak = client;
    startThread("ssh-keepalive " + client->localAddress() + "->" + client->remoteAddress(), [weak, interval] {
        for (;;) {
            {
                auto c = weak.lock();
                if (!c || c->waitClosed(interval)) return;
            }
            auto c = weak.lock();
            if (!c || c->closed()) return;
            if (!keepaliveAnswered(*c, 2 * interval)) {
                c->close();
                return;
            }
        }
    }).detach();
}

}  // namespace qx::ssh
