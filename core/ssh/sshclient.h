// The connected SSH client that a dial returns and that commands, shells, tunnels and SFTP share.
//
// libssh sessions and channels are not thread-safe, while several threads use one client
// (exec channels, shell readers, tunnel copies, SFTP, the keepalive). So:
//   - every libssh call on the session or any of its channels is made holding the client's one
//     lock (`SshClient::Lock`); a Lock whose session() is null means the client is closed;
//   - the session is non-blocking: a caller that must wait for the server releases the lock and
//     waits with `waitSocket` (poll on the socket), then takes the lock again;
//   - any read empties the socket into the buffers of every channel, so before sleeping check
//     the own channel under the lock (ssh_channel_poll / ssh_channel_is_eof) and keep each sleep
//     short (`kShortWait`): another thread may already have read this channel's data;
//   - `close()` may be called at any time from any thread, more than once; it wakes waiters and
//     every later use fails as a lost connection (`lostConnection`).
// Clients are held as shared_ptr; the last owner's release closes the connection.
#pragma once

#include "errors.h"
#include "ssh/sshhandshake.h"
#include "ssh/socket_read_ahead.h"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace qx::ssh {

class SshClient {
public:
    // The longest a waiter sleeps before looking at its channel again.
    static constexpr std::chrono::milliseconds kShortWait{50};

    // Takes the signed-in, non-blocking session, libssh's socket and the TCP connection it runs
    // on (conn.fd is our own duplicate of libssh's socket, so it stays valid for poll and
    // TCP_INFO); the destructor gives all three back (releaseSession).
    SshClient(ssh_session session, int libsshFd, TcpConnection conn, std::string serverVersion);
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    class Lock {
    public:
        // The session, or null when the client has been closed.
        ssh_session session() const { return session_; }
        explicit operator bool() const { return session_ != nullptr; }

    private:
        friend class SshClient;
        Lock(std::unique_lock<std::mutex> lock, ssh_session session) : lock_(std::move(lock)), session_(session) {}
        std::unique_lock<std::mutex> lock_;
        ssh_session session_;
    };
    // Holds the client's lock until the Lock is dropped.
    Lock lock();

    // Under the lock (held by `lock`): hands whatever the socket holds to the channels, without
    // waiting. libssh reads the socket only for a channel that still expects data, so a channel
    // past its EOF would otherwise never see its exit status and close.
    void readPending(const Lock& lock);

    // Waits without the lock until the socket has something to read (or room to write), the
    // client is closed, or `wait` passes.
    void waitSocket(std::chrono::milliseconds wait, bool wantWrite = false) const;

    // Ends the connection; idempotent, safe while other threads use the client.
    void close();
    bool closed() const { return closed_.load(); }
    // Waits until the client is closed or `wait` passes; answers whether it is closed.
    bool waitClosed(std::chrono::milliseconds wait) const;

    // The socket, for a waiter that also watches a socket of its own (the tunnel copies); it must
    // not sleep on it while `readAheadWaiting`: bytes read from it wait for libssh then.
    int pollFd() const { return conn_.fd; }
    bool readAheadWaiting() const;
    const std::string& remoteAddress() const { return conn_.remote; }
    const std::string& localAddress() const { return conn_.local; }
    const std::string& serverVersion() const { return serverVersion_; }
    // The failure of an operation on a lost connection: "<op> tcp <local>-><remote>: <cause>".
    Error lostConnection(std::string_view op, std::string_view cause = "connection closed") const;

    // The keepalive's own bookkeeping (sshkeepalive.cpp): a round trip left unanswered keeps
    // libssh's request pending, so the next call only waits for the old one.
    bool keepalivePending = false;  // under the client lock

private:
    mutable std::mutex mu_;
    ssh_session session_;        // under mu_; freed by the destructor
    ssh_event event_ = nullptr;  // under mu_; made by the first readPending
    int libsshFd_;
    std::shared_ptr<ReadAhead> readAhead_;  // of libsshFd_, from construction to destruction
    TcpConnection conn_;
    std::string serverVersion_;
    std::atomic<bool> closed_{false};
    mutable std::mutex closeMu_;
    mutable std::condition_variable closeCv_;
};

// Frees a session and closes both descriptors of its socket: `libsshFd`, the one the session was
// given, and `ownFd`, our duplicate of it. Either may be -1, and the session null. libssh closes
// its descriptor on its own after a socket error (and leaves it open otherwise), so whether it
// is still ours is read from the descriptor itself.
void releaseSession(ssh_session session, int libsshFd, int ownFd);

}  // namespace qx::ssh
