#include "ssh/sshclient.h"
#include "ssh/ssh_library.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qx::ssh {

namespace {

// What a descriptor names ("socket:[inode]"), read through /proc by path: a number that another
// thread has reused meanwhile is only looked at, never used. "" when it is closed (or /proc is
// missing, in which case a descriptor stays open rather than risk closing another's).
std::string descriptorTarget(int fd) {
    if (fd < 0) return {};
    char target[64];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool sameOpenFile(int a, int b) {
    const std::string t = descriptorTarget(a);
    return !t.empty() && t == descriptorTarget(b);
}

}  // namespace

void releaseSession(ssh_session session, int libsshFd, int ownFd) {
    if (session) {
        // After a socket error libssh has closed its descriptor but kept the number, which
        // ssh_free would close again, by then perhaps another thread's file. The disconnect makes
        // it forget the number (it never closes a descriptor it was given, when nothing failed).
        lssh().disconnect(session);
        lssh().free(session);
    }
    // Still open and still this socket (our duplicate holds the socket, so its inode cannot pass
    // to another): libssh left it to us. A number it closed and another thread reused names
    // some other file, and stays alone.
    if (libsshFd >= 0 && libsshFd != ownFd && sameOpenFile(libsshFd, ownFd)) ::close(libsshFd);
    if (ownFd >= 0) ::close(ownFd);
}

SshClient::SshClient(ssh_session session, int libsshFd, TcpConnection conn, std::string serverVersion)
    : session_(session),
      libsshFd_(libsshFd),
      readAhead_(startReadAhead(libsshFd)),
      conn_(std::move(conn)),
      serverVersion_(std::move(serverVersion)) {}

SshClient::~SshClient() {
    close();
    std::lock_guard lock(mu_);
    // Gives the socket's poll handle back to the session before the session goes.
    if (event_) lssh().event_free(event_);
    event_ = nullptr;
    stopReadAhead(readAhead_);
    releaseSession(session_, libsshFd_, conn_.fd);
    session_ = nullptr;
    libsshFd_ = -1;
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
        event_ = lssh().event_new();
        if (event_ && lssh().event_add_session(event_, s) != SSH_OK) {
            lssh().event_free(event_);
            event_ = nullptr;
        }
        if (!event_) return;
    }
    lssh().event_dopoll(event_, 0);
}

bool SshClient::readAheadWaiting() const { return readAheadPending(readAhead_); }

void SshClient::waitSocket(std::chrono::milliseconds wait, bool wantWrite) const {
    if (closed_.load() || readAheadPending(readAhead_)) return;
    pollfd p{conn_.fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
}

void SshClient::close() {
    if (closed_.exchange(true)) return;
    // Wake whoever waits on the socket, and make a libssh call blocked in a read fail at once,
    // before we queue for the lock they may hold.
    if (conn_.fd >= 0) ::shutdown(conn_.fd, SHUT_RDWR);
    { std::lock_guard lock(closeMu_); }
    closeCv_.notify_all();
    std::lock_guard lock(mu_);
    if (session_) lssh().disconnect(session_);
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
