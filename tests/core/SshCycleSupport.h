// Shared by the descriptor tests: the sockets this process holds, a server that hangs up before
// its banner, and one open-and-close cycle of each SSH family through the C interface.
#pragma once

#include "SshReplySupport.h"
#include "guard.h"
#include "support/OpenSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sshtest {

using orveltest::socketsSettleAt;
inline int socketCount() { return orveltest::openSockets(); }

// Waits up to 10 s until the core runs at most `baseline` threads of its own (readers,
// keepalives, tunnel loops end after their close); answers the count it saw last.
inline size_t coreThreadsSettleAt(size_t baseline) {
    // The core's thread names are counted, not the process's threads, so a thread started by a
    // test does not weigh in the comparison unless the core lists it.
    size_t now = qx::liveThreadNames().size();
    // Each check stores its count in `now` before comparing, so a wait that runs out still hands
    // back the last count, which the caller can see is above `baseline`.
    waitUntil(std::chrono::seconds(10), [&] { return (now = qx::liveThreadNames().size()) <= baseline; });
    return now;
}

// A listener on 127.0.0.1 that takes every connection and hangs up before saying anything.
class HangUpServer {
public:
    // `port_` is set only after bind, listen and getsockname have all succeeded; otherwise it
    // stays 0. The thread starts last, when `fd_` already holds the descriptor it polls.
    HangUpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address was zeroed, so bind asks for port 0 and the kernel picks a free one;
        // getsockname then writes the chosen port back into `a`.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // accept4 would block until a client came, and the loop could not see `stop_`.
                // Polling in slices of 50 ms bounds how long the destructor waits for the thread.
                if (::poll(&p, 1, 50) != 1) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) ::close(c);
            }
        });
    }
    // The order matters: raise the flag, join, then close. Closing first would leave the thread
    // polling a descriptor number that another socket in the process could have taken over by
    // then.
    ~HangUpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Written by the destroying thread while the loop reads it, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The first line a connection to 127.0.0.1:port reads within the wait; "" when the connection
// was refused or closed first.
inline std::string firstLineVia(int port, std::chrono::seconds wait = std::chrono::seconds(10)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // The limit starts after the connect, so it covers only the reading.
        const auto end = std::chrono::steady_clock::now() + wait;
        char c = 0;
        // Reads byte by byte up to and including the newline, so "SSH-2.0-x\r\n" comes back with
        // both end characters. When the time runs out or the peer closes midway, the part read so
        // far is returned.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // A quiet 100 ms goes back to the loop's condition, which checks the deadline again.
            if (::poll(&p, 1, 100) <= 0) continue;
            // recv gives 0 at the end of the stream and -1 on an error; both end the read.
            if (::recv(fd, &c, 1, 0) != 1) break;
            line += c;
        }
    }
    ::close(fd);
    return line;
}

// One open and close of a family; "" when every step answered as it should, else what went wrong.
struct SshCycle {
    const char* name;
    // A plain function pointer, so a cycle's lambda cannot capture anything: all it needs comes in
    // through `a`.
    std::string (*run)(const SshdArgs& a);
};

// A reply without "ok" counts as failed, and the whole reply becomes the message, which is never
// empty.
inline std::string okOrError(const Json& j) { return j.value("ok", false) ? std::string() : j.dump(); }

// The cycles share one shape: a failed open returns its reply at once, as there is no handle to
// close, and after a successful open the close runs whether or not the steps between succeeded.
inline std::vector<SshCycle> sshOpenCloseCycles() {
    return {
        {"one-shot command",
         [](const SshdArgs& a) {
             return okOrError(reply(QXSSHExec(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                              a.pins.c_str(), "true", "", a.port, 10, 30, 0)));
         }},
        {"command client",
         [](const SshdArgs& a) {
             const Json open = reply(QXSSHClientOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                     a.pins.c_str(), a.port, 10));
             if (!open.value("ok", false)) return open.dump();
             const int64_t h = open["handle"].get<int64_t>();
             // The outcome is kept rather than returned here, so a failed command still reaches
             // the close.
             const std::string ran = okOrError(reply(QXSSHClientExec(h, "true", "", 30, 0)));
             QXSSHClientClose(h);
             return ran;
         }},
        {"shell",
         [](const SshdArgs& a) {
             const Json open = reply(QXSSHShellOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                    a.pins.c_str(), a.port, 80, 24, 10, 0));
             if (!open.value("ok", false)) return open.dump();
             // The shell is closed while still running, with nothing written or read; the next
             // cycle covers a shell that ends by itself.
             QXSSHShellClose(open["handle"].get<int64_t>());
             return std::string();
         }},
        {"shell read raw to its end",
         [](const SshdArgs& a) {
             const Json open = reply(QXSSHShellOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                    a.pins.c_str(), a.port, 80, 24, 10, 0));
             if (!open.value("ok", false)) return open.dump();
             const int64_t h = open["handle"].get<int64_t>();
             // Makes the remote shell end on its own, so the reads below can reach "closed". If
             // this write fails, `failure` is set and the loop is skipped.
             std::string failure = okOrError(reply(QXSSHShellWrite(h, b64("exit\n").c_str())));
             std::string buffer(4096, '\0');
             const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             for (bool closed = false; failure.empty() && !closed;) {
                 int64_t length = 0;
                 // The reply carries only the state; the output goes into `buffer`, where each
                 // read overwrites the last, since its content does not matter here.
                 const Json r = reply(QXSSHShellReadInto(h, buffer.data(), int64_t(buffer.size()), &length));
                 closed = r.value("closed", false);
                 // A failed reply counts as a failure even if it also says closed. A read that
                 // brought bytes is followed by another at once; only an empty one sleeps for 10
                 // ms.
                 if (!r.value("ok", false))
                     failure = r.dump();
                 else if (!closed && std::chrono::steady_clock::now() > end)
                     failure = "the shell never ended";
                 else if (!closed && length == 0)
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             QXSSHShellClose(h);
             return failure;
         }},
        {"sftp",
         [](const SshdArgs& a) {
             const Json open = reply(QXXferSFTPOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                    a.pins.c_str(), a.port, 10));
             if (!open.value("ok", false)) return open.dump();
             const int64_t h = open["handle"].get<int64_t>();
             const std::string listed = okOrError(reply(QXXferList(h, ".")));
             QXXferClose(h);
             return listed;
         }},
        {"tunnel with a target and a connection",
         [](const SshdArgs& a) {
             // Both ports are the sshd's own, so the tunnel leads back to an SSH server, whose
             // first line is a known one to check for.
             const Json open = reply(QXSSHTunnelOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                     a.pins.c_str(), "127.0.0.1", a.port, a.port, 10));
             if (!open.value("ok", false)) return open.dump();
             // The probe's socket is already closed when this returns, so the tunnel is closed
             // after its connection has ended on this side.
             const std::string banner = firstLineVia(open["localPort"].get<int>());
             QXSSHTunnelClose(open["handle"].get<int64_t>());
             return banner.rfind("SSH-2.0-", 0) == 0 ? std::string() : "no banner through the tunnel: " + banner;
         }},
        {"tunnel with a target, never used",
         [](const SshdArgs& a) {
             // The same open as in the cycle before, but nothing connects to the local port before
             // the close.
             const Json open = reply(QXSSHTunnelOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                     a.pins.c_str(), "127.0.0.1", a.port, a.port, 10));
             if (!open.value("ok", false)) return open.dump();
             QXSSHTunnelClose(open["handle"].get<int64_t>());
             return std::string();
         }},
        {"tunnel without a target",
         [](const SshdArgs& a) {
             const Json open = reply(QXSSHTunnelOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "",
                                                     a.pins.c_str(), "", a.port, 0, 10));
             if (!open.value("ok", false)) return open.dump();
             QXSSHTunnelClose(open["handle"].get<int64_t>());
             return std::string();
         }},
    };
}

// A dial that must fail at one stage, and a part of the error its reply must carry.
struct FailedDial {
    const char* name;
    SshdArgs args;
    // Matched as a substring, so the rest of the message may vary.
    std::string error;
};

// `hangUpPort` is only a number here: the server behind it must still be running when the dial is
// made, not just when this list is built.
inline std::vector<FailedDial> sshFailedDials(const orveltest::Peer& sshd, int hangUpPort) {
    const std::string otherKey = fingerprintHex(sshd.get("host_ecdsa"));
    // Each case starts from a fresh copy of the sshd's arguments and changes one field, so the
    // failure can be put down to that field.
    auto with = [&](auto change) {
        SshdArgs a(sshd);
        change(a);
        return a;
    };
    // "changed key" pins a real fingerprint of this server, but its ECDSA key's, under the
    // ssh-ed25519 name. The lambdas that capture by reference run inside `with`, before the locals
    // go away.
    return {
        // No credential at all: sshd refuses at once, where a wrong password waits seconds.
        {"sign-in refused", with([](SshdArgs& a) { a.password = ""; }), "unable to authenticate"},
        {"no pin (the trust prompt)", with([](SshdArgs& a) { a.pins = ""; }), "Host key not trusted"},
        {"wrong pin", with([](SshdArgs& a) { a.pins = std::string(64, '0'); }), "Host key has changed"},
        {"changed key", with([&](SshdArgs& a) { a.pins = "ssh-ed25519:" + otherKey; }), "Host key has changed"},
        {"hang-up before the banner", with([&](SshdArgs& a) { a.port = hangUpPort; }), "handshake failed"},
    };
}

// One failed one-shot command; "" when it failed as the case says.
inline std::string failOnce(const FailedDial& d) {
    const SshdArgs& a = d.args;
    const Json r = reply(QXSSHExec(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "", a.pins.c_str(), "true",
                                   "", a.port, 10, 30, 0));
    // "ok" defaults to true here, the reverse of okOrError, so a reply without it is reported too.
    // A dial that succeeds, or fails with another error, returns its whole reply.
    if (r.value("ok", true) || str(r, "error").find(d.error) == std::string::npos) return r.dump();
    return {};
}

}  // namespace sshtest
