#include "ssh/sshclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::ssh {

SshClient::SshClient(ssh_session session, TcpConnection conn, std::string serverVersion)
    : session_(session), conn_(std::move(conn)), serverVersion_(std::move(serverVersion)) {}

SshClient::~SshClient() {
    close();
    std::lock_guard lock(mu_);
    // Gives the socket's poll handle back to the session before the session goes.
    if (event_) ssh_event_free(event_);
    event_ = nullptr;
    if (session_) ssh_free(session_);
    session_ = nullptr;
    if (conn_.fd >= 0) ::close(conn_.fd);
    conn_.fd = -1;
}

SshClient::Lock SshClient::lock() {
    std::unique_lock lock(mu_);
    ssh_session s = closed_.load() ? nullptr : session_;
    return Lock(std::move(lock), s);
}

void SshClient::readPending(const Lock& lock) {
    ssh_session s = lock.session();
    if (!s) return;
    if (!event_) {
        event_ = ssh_event_new();
        if (event_ && ssh_event_add_session(event_, s) != SSH_OK) {
            ssh_event_free(event_);
            event_ = nullptr;
        }
        if (!event_) return;
    }
    ssh_event_dopoll(event_, 0);
}

void SshClient::waitSocket(std::chrono::milliseconds wait, bool wantWrite) const {
    if (closed_.load()) return;
    pollfd p{conn_.fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
}

void SshClient::close() {
    if (closed_.exchange(true)) return;
    // Wake whoever waits on the socket, and make a libssh call blocked in a read fail at once,
    // before we queue for the lock they may hold.
    if (conn_.fd >= 0) ::shutdown(conn_.fd, SHUT_RDWR);
    {
        std::lock_guard lock(closeMu_);
    }
    closeCv_.notify_all();
    std::lock_guard lock(mu_);
    if (session_) ssh_disconnect(session_);
}

bool SshClient::waitClosed(std::chrono::milliseconds wait) const {
    std::unique_lock lock(closeMu_);
    return closeCv_.wait_for(lock, wait, [this] { return closed_.load(); });
}

Error SshClient::lostConnection(std::string_view op, std::string_view cause) const {
    return Error(std::string(op) + " tcp " + conn_.local + "->" + conn_.remote + ": " + std::string(cause), 0,
                 Cause::ClosedConnection, std::string(op));
}

}  // namespace qx::ssh
