#include "ssh/sshforward.h"
#include "ssh/ssh_library.h"

#include "guard.h"
#include "handles.h"
#include "main.h"
#include "qx.h"
#include "ssh/exec.h"
#include "text.h"
#include "transfer/xfer_classify.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

namespace qx::ssh {

namespace {

// Written by forwardRefusal and parsed back by refusalMessage, so the two must change together.
constexpr std::string_view kRejected = "ssh: rejected: ";
// A keyPEM that starts with this text holds a reason instead of a key; openTunnel matches it at
// position 0, trailing space included.
constexpr std::string_view kTunnelUnreadableKey = "unreadable key file ";
// Bytes held per direction of one forwarded connection before we stop reading that side.
constexpr size_t kTunnelCopyCap = 65536;
// Size of the shared copy buffer and the most handed to one channel_write; two full chunks fill
// kTunnelCopyCap.
constexpr size_t kTunnelChunk = 32768;

// Held by shared_ptr from the handle table, the accept thread and each connection thread, so it
// outlives a close until the last of them leaves. client, the target, localPort and timeout are
// set before the accept thread starts and not written again, which is why they are read without a
// lock.
struct SshTunnel {
    std::shared_ptr<SshClient> client;
    std::string targetHost;
    int targetPort = 0;
    int localPort = 0;
    std::chrono::milliseconds timeout{0};

    std::mutex listenerMu;  // guards listener: Close shuts it, the accept loop closes it
    // Becomes -1 under the lock together with the close of the descriptor, so a later shutdown
    // cannot hit an unrelated file that was given the same number.
    int listener = -1;

    std::mutex mu;  // guards pending and pendingAt
    // Null when no trial forward was made or when it has been taken.
    ssh_channel pending = nullptr;
    std::chrono::steady_clock::time_point pendingAt;

    // The forward made at the open, when it is not too old; exactly one of the first local
    // connection and Close gets it.
    ssh_channel takePending() {
        ssh_channel ch = nullptr;
        bool stale = false;
        {
            std::lock_guard l(mu);
            // The exchange under mu is what hands the channel out once: a second caller finds null
            // and opens its own.
            ch = std::exchange(pending, nullptr);
            stale = ch && std::chrono::steady_clock::now() - pendingAt > kPendingForwardLife;
        }
        if (stale) {
            // Freed after mu is released; the caller gets null, just as if no trial forward
            // existed, and dials a new one.
            freeChannel(*client, ch);
            ch = nullptr;
        }
        return ch;
    }

    std::mutex lostMu;  // guards lostWhy
    std::string lostWhy;
    // Set inside lostMu before lostWhy is written. A reader that sees true without the lock and
    // then calls lostReason waits for that lock, so it gets the finished reason.
    std::atomic<bool> lost{false};

    // Whether the SSH client is gone (the server dropped the session, or Close ran). `look`
    // first reads what the socket holds, so a session dropped while no connection used it shows.
    bool clientDown(bool look = false) {
        if (client->closed()) return true;
        auto lock = client->lock();
        // The client can be closed by another thread between the closed() test and this lock, so
        // an empty lock also means down.
        if (!lock) return true;
        if (look) client->readPending(lock);
        return sessionDown(lock.session());
    }

    // The SSH client died under the forward: the listener is shut, so a program that dials the
    // local port again is refused at once instead of being accepted by a forward that can never
    // carry it, and the status says why.
    void markLost(std::string why) {
        {
            std::lock_guard l(lostMu);
            // The first reason wins: later connection threads that notice the same dead session
            // neither overwrite it nor shut the listener again.
            if (lost.exchange(true)) return;
            lostWhy = std::move(why);
        }
        std::lock_guard l(listenerMu);
        // Shut down, not closed: this wakes the blocked accept with an error, and the accept loop
        // then closes the descriptor itself.
        if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    }

    std::string lostReason() {
        std::lock_guard l(lostMu);
        return lostWhy;
    }

    // The order matters: the listener stops first so no new connection arrives, the unused channel
    // is freed while the client is still open, and closing the client last makes running copy
    // loops leave at their next lock.
    void close() {
        {
            std::lock_guard l(listenerMu);
            if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
        }
        ssh_channel ch = nullptr;
        {
            std::lock_guard l(mu);
            ch = std::exchange(pending, nullptr);
        }
        freeChannel(*client, ch);
        client->close();
    }
};

HandleTable<SshTunnel>& tunnelTable() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* table = new HandleTable<SshTunnel>;
    return *table;
}

// The reason codes the SSH connection protocol defines for a refused channel open. Any other code
// gives "", which forwardRefusal words as "unknown reason N".
std::string_view openFailureWord(int code) {
    switch (code) {
    case 1:
        return "administratively prohibited";
    case 2:
        return "connect failed";
    case 3:
        return "unknown channel type";
    case 4:
        return "resource shortage";
    default:
        return "";
    }
}

// libssh reports a refused channel only in its text: "Channel opening failure: channel N error
// (C) <server's message>".
Error forwardRefusal(std::string_view libsshText) {
    // Example: "Channel opening failure: channel 43 error (2) Connection refused" gives code 2 and
    // the message "Connection refused", so the result is "ssh: rejected: connect failed
    // (Connection refused)" with kind ForwardUnreachable.
    const size_t at = libsshText.find("error (");
    const size_t close = at == std::string_view::npos ? at : libsshText.find(')', at);
    int code = -1;
    // "error (" is 7 characters long, so at + 7 is the first digit; asking for close beyond it
    // rejects empty parentheses, and code stays -1.
    if (close != std::string_view::npos && close > at + 7) {
        code = 0;
        for (size_t i = at + 7; i < close; ++i) {
            const char c = libsshText[i];
            // The size test runs before the multiplication, so code never passes 1000009 and
            // cannot overflow an int; a longer number counts as no code at all.
            if (c < '0' || c > '9' || code > 100000) {
                code = -1;
                break;
            }
            code = code * 10 + (c - '0');
        }
    }
    // Without a readable code the whole libssh text is kept as the reason, or a fixed phrase when
    // it is empty.
    if (code < 0) {
        const std::string why = libsshText.empty() ? std::string("the channel was refused") : std::string(libsshText);
        return Error("ssh: " + why, 0, Cause::None, "forward").setKind(ErrorKind::ForwardFailed);
    }
    const std::string message(text::trimSpace(libsshText.substr(close + 1)));
    std::string word(openFailureWord(code));
    if (word.empty()) word = "unknown reason " + std::to_string(code);
    // Codes 1 and 2 get kinds of their own because describeForwardFailure gives different advice
    // for them; 3, 4 and unknown codes share ForwardFailed.
    const ErrorKind kind = code == 1   ? ErrorKind::ForwardProhibited
                           : code == 2 ? ErrorKind::ForwardUnreachable
                                       : ErrorKind::ForwardFailed;
    return Error(std::string(kRejected) + word + " (" + message + ")", 0, Cause::None, "forward").setKind(kind);
}

// The server's message inside our refusal text; "" when it gave none.
std::string refusalMessage(const Error& e) {
    const std::string& m = e.message();
    if (m.rfind(kRejected, 0) != 0 || m.empty() || m.back() != ')') return {};
    // The search starts after the prefix and takes the first " (". The reason words hold no
    // parenthesis, so a server message with parentheses of its own comes back whole.
    const size_t open = m.find(" (", kRejected.size());
    if (open == std::string::npos) return {};
    // Skips the 2 characters of " (" and drops the final ")", hence the 3 taken off the length;
    // "()" gives "".
    return std::string(text::trimSpace(std::string_view(m).substr(open + 2, m.size() - open - 3)));
}

// Waits for an open that came too late and closes it; ends when the client does.
void closeLateForward(const std::shared_ptr<SshClient>& client, ssh_channel ch, const std::string& host, int port,
                      int originPort) {
    for (;;) {
        {
            auto lock = client->lock();
            if (!lock) return;  // the closed client takes its channels with it
            // Repeating the call with the same channel continues the open already under way; it
            // does not send a second request.
            const int rc = lssh().channel_open_forward(ch, host.c_str(), port, "127.0.0.1", originPort);
            if (rc == SSH_OK) {
                // The server agreed after dialForward had given up, so nobody will use this
                // channel: it is closed at once to release the server's connection to the target.
                lssh().channel_close(ch);
                lssh().channel_free(ch);
                return;
            }
            if (rc == SSH_ERROR || sessionDown(lock.session())) {
                lssh().channel_free(ch);
                return;
            }
        }
        // Waits outside the lock scope so the tunnel's other connections can use the session
        // meanwhile.
        client->waitSocket(SshClient::kShortWait);
    }
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// EINTR counts too: the copy loop simply tries again on its next pass.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Copies both ways between the local connection and the channel until both sides have ended,
// either side fails, or the client is closed. Each end's EOF is passed on to the other.
void copyTunnelConnection(SshClient& client, ssh_channel ch, int local) {
    // On an early return the caller still closes the socket and frees the channel; this function
    // owns neither.
    if (!setNonBlocking(local)) return;
    std::string toRemote;
    std::string toLocal;
    std::array<char, kTunnelChunk> buf{};
    // Each direction ends in two steps: an EOF is seen, then passed on once that direction's
    // buffer is empty. localEof leads to eofSent, remoteEof to localShut. remoteClosed means the
    // channel can carry nothing in either direction.
    bool localEof = false;
    bool eofSent = false;
    bool remoteEof = false;
    bool remoteClosed = false;
    bool localShut = false;
    for (;;) {
        bool progressed = false;
        {
            // The lock covers the channel work alone; the local socket is read and written after
            // it is released, so one connection's local traffic does not hold up the others.
            auto lock = client.lock();
            if (!lock) return;
            client.readPending(lock);
            while (!toRemote.empty()) {
                const size_t n = std::min(toRemote.size(), kTunnelChunk);
                const int w = lssh().channel_write(ch, toRemote.data(), static_cast<uint32_t>(n));
                if (w < 0) return;  // the channel is gone
                if (w == 0) break;  // no window: wait for the server
                // A write may take less than it was given; the unsent rest stays at the front for
                // the next round.
                toRemote.erase(0, static_cast<size_t>(w));
                progressed = true;
            }
            // The EOF waits until toRemote is empty, because no data may follow it on the channel.
            if (localEof && toRemote.empty() && !eofSent) {
                lssh().channel_send_eof(ch);
                eofSent = true;
            }
            while (!remoteEof && toLocal.size() < kTunnelCopyCap) {
                // Never reads past the cap: with 50000 bytes held, room is 15536 rather than a
                // full 32768 chunk. A local program that reads slowly leaves the rest in the
                // channel.
                const size_t room = std::min(kTunnelCopyCap - toLocal.size(), buf.size());
                const int n = lssh().channel_read_nonblocking(ch, buf.data(), static_cast<uint32_t>(room), 0);
                if (n > 0) {
                    toLocal.append(buf.data(), static_cast<size_t>(n));
                    progressed = true;
                    continue;
                }
                if (n == SSH_EOF) remoteEof = true;
                // A read error ends the channel both ways, but bytes already in toLocal are still
                // sent before the loop returns.
                if (n == SSH_ERROR) remoteEof = remoteClosed = true;
                break;
            }
            // The read loop is skipped while toLocal is full, so EOF may be flagged with data
            // still unread. The poll keeps remoteEof false until that data has been taken.
            if (!remoteEof && lssh().channel_is_eof(ch) && lssh().channel_poll(ch, 0) <= 0) remoteEof = true;
            if (lssh().channel_is_closed(ch) && lssh().channel_poll(ch, 0) <= 0) remoteEof = remoteClosed = true;
            if (sessionDown(lock.session())) return;
        }
        if (!toLocal.empty()) {
            // Without MSG_NOSIGNAL, writing to a local program that has gone away would raise
            // SIGPIPE, which by default ends the whole process.
            const ssize_t s = ::send(local, toLocal.data(), toLocal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (s > 0) {
                toLocal.erase(0, static_cast<size_t>(s));
                progressed = true;
            } else if (s < 0 && !wouldBlock(errno)) {
                return;
            }
        }
        if (remoteEof && toLocal.empty()) {
            // On a closed channel nothing can go back to the server, so the connection is done.
            // After a mere EOF only the write side of the local socket is shut, and the local
            // program may keep sending.
            if (remoteClosed) return;
            if (!localShut) {
                ::shutdown(local, SHUT_WR);
                localShut = true;
            }
        }
        // At the cap the local socket is left unread, so TCP flow control slows the sender while
        // the server's window is shut.
        if (!localEof && toRemote.size() < kTunnelCopyCap) {
            const size_t room = std::min(kTunnelCopyCap - toRemote.size(), buf.size());
            const ssize_t r = ::recv(local, buf.data(), room, MSG_DONTWAIT);
            if (r > 0) {
                toRemote.append(buf.data(), static_cast<size_t>(r));
                progressed = true;
            } else if (r == 0) {
                localEof = true;
                // EOF counts as progress so that the next pass forwards it at once instead of
                // waiting in poll first.
                progressed = true;
            } else if (!wouldBlock(errno)) {
                return;
            }
        }
        if (eofSent && remoteEof && toLocal.empty()) return;
        if (progressed) continue;
        // Asks only for events the loop could act on. POLLOUT with an empty toLocal, or POLLIN
        // with a full toRemote, would return at once every time and spin.
        short localEvents = 0;
        if (!toLocal.empty()) localEvents |= POLLOUT;
        if (!localEof && toRemote.size() < kTunnelCopyCap) localEvents |= POLLIN;
        pollfd p[2] = {{local, localEvents, 0}, {client.pollFd(), POLLIN, 0}};
        ::poll(p, 2, client.readAheadWaiting() ? 0 : static_cast<int>(SshClient::kShortWait.count()));
    }
}

// Owns the accepted socket and closes it on both paths.
void serveTunnelConnection(const std::shared_ptr<SshTunnel>& t, int local) {
    ssh_channel ch = t->takePending();
    if (!ch) {
        // A forward the server refuses closes only this local connection; one that fails because
        // the SSH client died ends the tunnel.
        auto opened = dialForward(t->client, t->targetHost, t->targetPort, t->localPort, t->timeout);
        if (!opened) {
            if (t->clientDown()) t->markLost(opened.error().message());
            ::close(local);
            return;
        }
        ch = opened.value();
    }
    copyTunnelConnection(*t->client, ch, local);
    freeChannel(*t->client, ch);
    ::close(local);
    // copyTunnelConnection returns without a reason, so the client is asked whether the session
    // died or just this connection ended.
    if (t->clientDown()) t->markLost(t->client->lostConnection("read", "EOF").message());
}

// Runs on the tunnel's one accept thread. The descriptor is passed by value, so accepting needs no
// lock; listenerMu is taken only to close it.
void acceptTunnelConnections(const std::shared_ptr<SshTunnel>& t, int listener) {
    for (;;) {
        const int local = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (local < 0) {
            // A closed listener ends the loop; a connection that went away before we took it,
            // or a full file table, does not.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // With no events requested this is a pause of up to 100 ms, cut short when the
                // listener is shut down. The waiting connection stays in the queue, so retrying at
                // once would spin.
                pollfd p{listener, 0, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            break;
        }
        try {
            // The lambda copies t, which keeps the tunnel alive for this connection even after its
            // handle is closed.
            startThread("ssh-tunnel-conn " + t->client->remoteAddress(), [t, local] {
                serveTunnelConnection(t, local);
            }).detach();
        } catch (const std::exception&) {
            ::close(local);  // no thread to serve it (resources ran out); the listener goes on
        }
    }
    std::lock_guard l(t->listenerMu);
    ::close(t->listener);
    t->listener = -1;
}

// A TCP listener on 127.0.0.1 and a port the system chose.
Result<std::pair<int, int>> listenLoopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno(errno, "listen tcp", "127.0.0.1:0");
    // sin_port stays 0, which makes bind pick a free port; getsockname then writes the chosen one
    // back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return Error::fromErrno(err, "listen tcp", "127.0.0.1:0");
    }
    return std::make_pair(fd, static_cast<int>(ntohs(a.sin_port)));
}

}  // namespace

Record tunnelResult(const TunnelResult& r) {
    Record rec;
    rec.add("ok", r.ok)
        .addNonEmpty("handle", r.handle)
        .addNonEmpty("localPort", r.localPort)
        .addNonEmpty("hostKey", r.hostKey)
        .addNonEmpty("keyType", r.keyType)
        .addNonEmpty("error", r.error)
        .addNonEmpty("hint", r.hint)
        .addKind(r.kind)
        .addNonEmpty("remoteAddress", r.remoteAddress)
        .addNonEmpty("serverVersion", r.ssh.serverVersion)
        .addNonEmpty("kexStarted", r.ssh.kexStarted)
        .addNonEmpty("auth", r.ssh.auth)
        .addNonEmpty("kex", r.ssh.kex)
        .addNonEmpty("hostKeyAlgorithm", r.ssh.hostKeyAlgorithm)
        .addNonEmpty("cipher", r.ssh.cipher)
        .addNonEmpty("sshStage", r.ssh.sshStage)
        .addNonEmpty("sshReason", r.ssh.sshReason)
        .addNonEmpty("sshMessage", r.ssh.sshMessage)
        .addNonEmpty("sshErrorType", r.ssh.sshErrorType)
        .addNonEmpty("sshDisconnect", r.ssh.sshDisconnect);
    return rec;
}

// An IPv6 address is bracketed to keep its colons apart from the port: "::1" and 5432 give
// "[::1]:5432", "db" and 5432 give "db:5432".
std::string forwardTarget(std::string_view host, int port) {
    const std::string h(host);
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port);
}

// Opens a channel to host:port and polls it until the server answers or the deadline passes. On
// success the caller owns the channel; on a refusal it is freed here, and after a timeout
// closeLateForward takes it over. originPort is the source port told to the server.
Result<ssh_channel> dialForward(const std::shared_ptr<SshClient>& client, const std::string& host, int port,
                                int originPort, std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) timeout = kForwardDefaultWait;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ssh_channel ch = nullptr;
    {
        auto lock = client->lock();
        if (!lock) return client->lostConnection("write");
        ch = lssh().channel_new(lock.session());
        if (!ch)
            return Error("ssh: no channel could be made", 0, Cause::None, "forward").setKind(ErrorKind::ForwardFailed);
    }
    for (;;) {
        {
            auto lock = client->lock();
            if (!lock) return client->lostConnection("write");
            const int rc = lssh().channel_open_forward(ch, host.c_str(), port, "127.0.0.1", originPort);
            if (rc == SSH_OK) return ch;
            const bool down = sessionDown(lock.session());
            if (rc == SSH_ERROR || down) {
                // Read under the same lock and before the channel is freed, since the text belongs
                // to the session and another thread's call could replace it.
                const char* why = lssh().get_error(lock.session());
                // A dead session is reported as a lost connection, not a refusal, so the target is
                // not blamed for it.
                Error e = down ? client->lostConnection("read", "EOF") : forwardRefusal(why ? why : "");
                lssh().channel_free(ch);
                return e;
            }
            // Tested after the attempt, so even a very short timeout asks the server at least
            // once.
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        client->waitSocket(SshClient::kShortWait);
    }
    try {
        // The request is still outstanding and the server may yet grant it. The lambda copies the
        // client pointer and the host because this call's references end before the thread does.
        startThread("ssh-forward-late " + client->remoteAddress(), [client, ch, host, port, originPort] {
            closeLateForward(client, ch, host, port, originPort);
        }).detach();
    } catch (const std::exception&) {
        freeChannel(*client, ch);  // no waiter: drop the request now
    }
    return Error("the SSH server did not answer the forward request in time", 0, Cause::Timeout, "forward")
        .setKind(ErrorKind::ForwardUnreachable);
}

ForwardFailure describeForwardFailure(const Error& failure, std::string_view target) {
    const std::string t(target);
    if (failure.kind() == ErrorKind::ForwardProhibited)
        return {
            "The SSH server refused to forward to " + t,
            "The jump host does not allow port forwarding for this login (sshd's AllowTcpForwarding or PermitOpen).",
            ErrorKind::ForwardProhibited};
    // Must come before the ForwardUnreachable test: dialForward gives its timeouts that kind too,
    // and they would otherwise get the wording for a failed connect.
    if (failure.isTimeout())
        return {"The SSH server could not reach " + t + " in time",
                "The jump host signed in, but its connection on to the database did not complete. Check the host and "
                "port as the jump host sees them, and any firewall between the two.",
                ErrorKind::ForwardUnreachable};
    if (failure.kind() == ErrorKind::ForwardUnreachable) {
        const std::string said = refusalMessage(failure);
        return {"The SSH server could not reach " + t + (said.empty() ? std::string() : " (" + said + ")"),
                "The jump host signed in, but could not connect on to the database. Check the host and port as the "
                "jump host sees them: a name or address on its network, not this computer's.",
                ErrorKind::ForwardUnreachable};
    }
    return {"Could not forward to " + t + " through the SSH server: " + failure.message(),
            "The jump host signed in, but the forward to the database failed.", ErrorKind::ForwardFailed};
}

// Each failure after the dial undoes what was already made (channel, listener, client) before
// returning, so a result without ok leaves no open tunnel behind.
TunnelResult openTunnel(const DialRequest& request, const std::string& targetHost, int targetPort) {
    TunnelResult r;
    auto dial = sshDial(request);
    const HostKeyOutcome& o = dial.outcome;
    if (!dial.ok()) {
        const Error e = dial.error ? *dial.error : Error("ssh: the dial failed");
        if (e.kind() == ErrorKind::BadKey) {
            r.kind = ErrorKind::BadKey;
            // The application's own reason why it could not read the key file, as it stands.
            if (request.keyPEM.rfind(kTunnelUnreadableKey, 0) == 0) {
                r.error = request.keyPEM;
            } else {
                r.error = "The SSH key could not be read";
                r.hint = "Check the private key text on the tunnel, and its passphrase if it has one.";
            }
            r.ssh.sshStage = "ssh";
            r.ssh.sshReason = "key-invalid";
            r.ssh.auth = "key";
            return r;
        }
        const auto said = xfer::classifySFTP(e);
        r.error = said.sentence;
        r.hint = said.hint;
        r.hostKey = o.hex;
        r.keyType = o.type;
        r.remoteAddress = o.remote;
        // A host key problem replaces the classified sentence and hint. hostKey and keyType are
        // already filled, so the application can show the key it is asking about.
        if (o.kind) {
            r.kind = o.kind;
            if (*o.kind == ErrorKind::CertificateChanged) {
                r.error = "Bastion host key has changed";
                r.hint = "The bastion presented a different host key than the one you trusted.";
            } else {
                r.error = "Bastion host key not trusted";
                r.hint = "The bastion's SSH host key has not been trusted yet.";
            }
        }
        r.ssh = failedSSHInfo("ssh", "", e, o);
        return r;
    }

    const auto client = dial.client;
    const std::string target = forwardTarget(targetHost, targetPort);
    ssh_channel pending = nullptr;
    // Trying the target now reports a wrong host or a forbidden forward at the open, not at the
    // first local connection. An empty targetHost skips the trial.
    if (!targetHost.empty()) {
        // The origin port is 0 because the listener, and so the local port, does not exist yet.
        auto forward = dialForward(client, targetHost, targetPort, 0, request.timeout);
        if (!forward) {
            client->close();
            const auto f = describeForwardFailure(forward.error(), target);
            r.error = f.error;
            r.hint = f.hint;
            r.kind = f.kind;
            r.hostKey = o.hex;
            r.remoteAddress = o.remote;
            std::string_view word = forwardReasonWord(f.kind);
            if (word.empty()) word = "forward-failed";
            r.ssh = failedSSHInfo("ssh-forward", word, forward.error(), o);
            return r;
        }
        pending = forward.value();
    }

    auto listening = listenLoopback();
    if (!listening) {
        freeChannel(*client, pending);
        client->close();
        r.error = "Could not open local forward";
        r.hint = listening.error().message();
        r.ssh = failedSSHInfo("setup", "other", listening.error(), o);
        return r;
    }

    auto t = std::make_shared<SshTunnel>();
    t->client = client;
    t->targetHost = targetHost;
    t->targetPort = targetPort;
    t->timeout = request.timeout;
    t->listener = listening.value().first;
    t->localPort = listening.value().second;
    t->pending = pending;
    t->pendingAt = std::chrono::steady_clock::now();

    // The accept loop starts before the handle is handed out, so a failed start leaves nothing.
    try {
        const int listener = t->listener;
        startThread("ssh-tunnel " + client->remoteAddress() + " :" + std::to_string(t->localPort), [t, listener] {
            acceptTunnelConnections(t, listener);
        }).detach();
    } catch (const std::exception& e) {
        {
            // The accept thread never started, so its duty of closing the listener falls here.
            // With listener at -1, the t->close() below skips the shutdown and releases just the
            // channel and the client.
            std::lock_guard l(t->listenerMu);
            ::close(t->listener);
            t->listener = -1;
        }
        t->close();
        r.error = "Could not open local forward";
        r.hint = e.what();
        r.ssh = failedSSHInfo("setup", "other", Error(e.what()), o);
        return r;
    }
    r.ok = true;
    r.handle = tunnelTable().add(t);
    r.localPort = t->localPort;
    r.hostKey = o.hex;
    r.remoteAddress = o.remote;
    r.ssh.serverVersion = o.serverVersion;
    r.ssh.kexStarted = !o.serverVersion.empty();
    r.ssh.auth = o.auth;
    {
        auto lock = client->lock();
        // The client may already have been closed; the open still succeeds, with the algorithm
        // fields left empty.
        if (lock) {
            const char* kex = lssh().get_kex_algo(lock.session());
            const char* cipher = lssh().get_cipher_in(lock.session());
            r.ssh.kex = kex ? kex : "";
            r.ssh.cipher = cipher ? cipher : "";
            r.ssh.hostKeyAlgorithm = o.hostKeyAlgorithm;
        }
    }
    return r;
}

void closeTunnel(int64_t handle) {
    // Also ends the connections being carried, since they share the client that close() shuts.
    tunnelTable().close(handle, [](SshTunnel& t) { t.close(); });
}

// "ok" tells whether the handle is known, "open" whether the session still lives; a lost tunnel
// gives ok true, open false and the reason.
Record tunnelStatus(int64_t handle) {
    Record rec;
    const auto t = tunnelTable().find(handle);
    if (!t) {
        rec.add("ok", false).add("error", std::string("unknown tunnel"));
        return rec;
    }
    // The look reads the socket, so a session dropped while the tunnel sat idle is found here.
    const bool lost = t->lost.load() || t->clientDown(true);
    // Whoever finds the loss first must record it, which also shuts the listener; a status call
    // does this when no connection thread has.
    if (lost && !t->lost.load()) t->markLost(t->client->lostConnection("read", "EOF").message());
    rec.add("ok", true).add("open", !lost);
    if (lost) rec.addNonEmpty("error", t->lostReason());
    return rec;
}

// Null for an unknown handle. The caller shares the tunnel's own client: holding it does not keep
// the session open once closeTunnel runs.
std::shared_ptr<SshClient> tunnelClientFor(int64_t handle) {
    const auto t = tunnelTable().find(handle);
    return t ? t->client : nullptr;
}

}  // namespace qx::ssh

// Dials on the calling thread. The trial forward gets the timeout afresh after the dial, so the
// call can last longer than timeoutSeconds.
extern "C" QX_API char* QXSSHTunnelOpen(const char* host, const char* user, const char* password,
                                        const char* privateKey, const char* passphrase, const char* pins,
                                        const char* targetHost, int sshPort, int targetPort, int timeoutSeconds) {
    return qx::guardChar([&] {
        return qx::ssh::tunnelResult(qx::ssh::openTunnel(
            qx::ssh::makeDialRequest(host, user, password, privateKey, passphrase, pins, sshPort, timeoutSeconds),
            qx::argText(targetHost), targetPort));
    });
}

extern "C" QX_API char* QXSSHTunnelStatus(int64_t handle) {
    return qx::guardChar([&] { return qx::ssh::tunnelStatus(handle); });
}

extern "C" QX_API void QXSSHTunnelClose(int64_t handle) {
    qx::guardVoid([&] { qx::ssh::closeTunnel(handle); });
}
