// Tunnels through OpenSSH sshd and the scripted asyncssh server on loopback: PostgreSQL and a
// socat echo behind the jump host, the pre-dialled forward, forward and dial failures with their
// diagnostics, the listener's address, Close, and a jump host that stops answering.
#include "SshTestSupport.h"
#include "guard.h"
#include "qx.h"
#include "ssh/sshforward.h"
#include "support/SshdSessions.h"
#include "support/TcpRelay.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

extern char** environ;

namespace ssh_forward_test {

using namespace qx::ssh;
using Json = nlohmann::json;

namespace {

using sshtest::waitFor;

// A connected loopback socket to the port, or -1 (errno says why).
int connectPort(int port, const char* host = "127.0.0.1", int family = AF_INET) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc = -1;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, host, &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A port nothing listens on: a listener opened and closed again.
int closedPort(int family = AF_INET) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin6_port);
        }
    }
    ::close(fd);
    return port;
}

bool hasIpv6Loopback() { return closedPort(AF_INET6) != 0; }

// Sends the text and reads the same number of bytes back (within 20 s); "" on failure.
std::string roundTrip(int fd, const std::string& text) {
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return {};
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[65536];
    while (got.size() < text.size() && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Whether the peer closes the connection (EOF or reset) within the limit.
bool closedByPeer(int fd, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

// socat echoing every connection back, on a port of loopback (IPv4 or ::1).
class SocatEcho {
public:
    explicit SocatEcho(bool ipv6 = false) {
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = closedPort(ipv6 ? AF_INET6 : AF_INET);
            const std::string listen = ipv6 ? "TCP6-LISTEN:" + std::to_string(port_) + ",bind=[::1],reuseaddr,fork"
                                            : "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
            std::vector<std::string> args = {"socat", listen, "PIPE"};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) continue;
            const bool up = waitFor(std::chrono::seconds(20), [&] {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) return true;  // ended: the port was taken
                const int fd = connectPort(port_, ipv6 ? "::1" : "127.0.0.1", ipv6 ? AF_INET6 : AF_INET);
                if (fd < 0) return false;
                ::close(fd);
                pid_ = pid;
                return true;
            });
            if (!up) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    ~SocatEcho() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

struct TunnelArgs {
    std::string host = "127.0.0.1";
    std::string user;
    std::string password;
    std::string key;
    std::string passphrase;
    std::string pins;
    std::string targetHost = "127.0.0.1";
    int sshPort = 22;
    int targetPort = 0;
    int timeout = 10;
};

Json openTunnel(const TunnelArgs& a) {
    char* text =
        QXSSHTunnelOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), a.key.c_str(), a.passphrase.c_str(),
                        a.pins.c_str(), a.targetHost.c_str(), a.sshPort, a.targetPort, a.timeout);
    Json j = Json::parse(text);
    std::free(text);
    return j;
}

Json tunnelStatusOf(int64_t handle) {
    char* raw = QXSSHTunnelStatus(handle);
    const std::string body = raw ? raw : "";
    std::free(raw);
    return Json::parse(body);
}

std::string text(const Json& j, const char* key) { return j.contains(key) ? j[key].get<std::string>() : std::string(); }

int keepaliveThreads() {
    int n = 0;
    for (const auto& name : qx::liveThreadNames())
        if (name.find("ssh-keepalive") != std::string::npos) ++n;
    return n;
}

size_t countLines(const std::string& path, const std::string& part) {
    const std::string all = sshtest::readFile(path);
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
}

class SshTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        sshd_ = orveltest::requirePeer("sshd");
        QXSetSSHKeepalive(30);
        QXSetSSHAgentSocket("");
        QXSetInteractiveHandler(nullptr);
    }
    void TearDown() override { QXSetSSHKeepalive(30); }

    TunnelArgs sshd() const {
        TunnelArgs a;
        a.host = sshd_.get("host");
        a.sshPort = sshd_.port();
        a.user = sshd_.get("user");
        a.password = sshd_.get("password");
        a.pins = sshtest::fingerprintHex(sshd_.get("host_ed25519"));
        return a;
    }
    TunnelArgs async(const std::string& user) const {
        const auto peer = orveltest::requirePeer("asyncssh");
        TunnelArgs a;
        a.host = peer.get("host");
        a.sshPort = peer.port();
        a.user = user;
        a.password = peer.get("password");
        a.pins = sshtest::fingerprintHex(peer.get("host_ed25519"));
        return a;
    }

    orveltest::Peer sshd_;
};

struct PgConn {
    PGconn* c = nullptr;
    ~PgConn() {
        if (c) PQfinish(c);
    }
};

TEST_F(SshTunnel, CarriesTwoPostgresSessionsAtOnce) {
    const auto pg = orveltest::requirePeer("postgres");
    auto a = sshd();
    a.password.clear();
    a.key = sshtest::readFile(sshd_.get("key"));
    a.passphrase = sshd_.get("passphrase");
    a.targetHost = pg.get("host");
    a.targetPort = pg.port();
    const Json r = openTunnel(a);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const int64_t handle = r["handle"].get<int64_t>();
    const int port = r["localPort"].get<int>();
    EXPECT_GT(handle, 0);
    EXPECT_GT(port, 0);
    EXPECT_EQ(text(r, "hostKey"), a.pins);
    EXPECT_EQ(text(r, "remoteAddress"), "127.0.0.1:" + std::to_string(sshd_.port()));
    EXPECT_EQ(text(r, "serverVersion").rfind("SSH-2.0-OpenSSH_9.2", 0), 0u) << r.dump();
    EXPECT_TRUE(r.value("kexStarted", false));
    EXPECT_EQ(text(r, "auth"), "key");
    EXPECT_FALSE(text(r, "kex").empty());
    EXPECT_EQ(text(r, "hostKeyAlgorithm"), "ssh-ed25519");
    EXPECT_EQ(text(r, "cipher"), "aes128-gcm@openssh.com");
    for (const char* absent : {"keyType", "error", "hint", "errorKind", "sshStage", "sshReason", "sshMessage"})
        EXPECT_FALSE(r.contains(absent)) << absent;

    // The listener answers on 127.0.0.1 only.
    FILE* ss = ::popen(("ss -ltnH 'sport = :" + std::to_string(port) + "'").c_str(), "r");
    ASSERT_NE(ss, nullptr);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof line, ss)) listing += line;
    ::pclose(ss);
    // "LISTEN <recv-q> <send-q> <local address:port> <peer address:port>", one line a socket.
    std::stringstream lines(listing);
    int sockets = 0;
    for (std::string state, recvQ, sendQ, localAddress, rest; lines >> state >> recvQ >> sendQ >> localAddress;) {
        std::getline(lines, rest);
        EXPECT_EQ(localAddress, "127.0.0.1:" + std::to_string(port)) << listing;
        ++sockets;
    }
    EXPECT_EQ(sockets, 1) << listing;
    if (hasIpv6Loopback()) {
        EXPECT_LT(connectPort(port, "::1", AF_INET6), 0);
    }

    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=" + pg.get("user") +
                                 " password=" + pg.get("password") + " dbname=" + pg.get("database") +
                                 " sslmode=disable connect_timeout=20";
    PgConn one, two;
    one.c = PQconnectdb(conninfo.c_str());
    two.c = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(one.c), CONNECTION_OK) << PQerrorMessage(one.c);
    ASSERT_EQ(PQstatus(two.c), CONNECTION_OK) << PQerrorMessage(two.c);
    // Both at once, each with a result large enough to need many channel windows.
    ASSERT_EQ(PQsendQuery(one.c, "select string_agg(md5(i::text), '') from generate_series(1, 40000) i"), 1);
    ASSERT_EQ(PQsendQuery(two.c, "select count(*) from generate_series(1, 300000)"), 1);
    PGresult* r2 = PQgetResult(two.c);
    PGresult* r1 = PQgetResult(one.c);
    ASSERT_EQ(PQresultStatus(r1), PGRES_TUPLES_OK) << PQerrorMessage(one.c);
    ASSERT_EQ(PQresultStatus(r2), PGRES_TUPLES_OK) << PQerrorMessage(two.c);
    EXPECT_EQ(std::string(PQgetvalue(r1, 0, 0)).size(), 40000u * 32);
    EXPECT_STREQ(PQgetvalue(r2, 0, 0), "300000");
    PQclear(r1);
    PQclear(r2);
    while (PGresult* rest = PQgetResult(one.c)) PQclear(rest);
    while (PGresult* rest = PQgetResult(two.c)) PQclear(rest);

    // Two psql sessions at once, each holding its connection for a second.
    const std::string psql = "PGPASSWORD='" + pg.get("password") +
                             "' PGCONNECT_TIMEOUT=20 psql -X -At -h 127.0.0.1 -p " + std::to_string(port) + " -U " +
                             pg.get("user") + " -d " + pg.get("database") +
                             " -c \"select pg_sleep(1)::text || 'slept', current_user\" 2>&1";
    auto runPsql = [&] {
        FILE* p = ::popen(psql.c_str(), "r");
        std::string out;
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) ::pclose(p);
        return out;
    };
    auto first = std::async(std::launch::async, runPsql);
    auto second = std::async(std::launch::async, runPsql);
    const std::string expected = "slept|" + pg.get("user") + "\n";
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(second.get(), expected);

    // Close ends the forwards in use and the listener; a second Close is harmless.
    QXSSHTunnelClose(handle);
    EXPECT_EQ(tunnelClientFor(handle), nullptr);
    PGresult* after = PQexec(one.c, "select 1");
    EXPECT_NE(PQresultStatus(after), PGRES_TUPLES_OK);
    PQclear(after);
    EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] {
        const int fd = connectPort(port);
        if (fd >= 0) ::close(fd);
        return fd < 0 && errno == ECONNREFUSED;
    }));
    QXSSHTunnelClose(handle);
    QXSSHTunnelClose(0);
}

TEST_F(SshTunnel, ForwardFailuresAtTheOpen) {
    // Clients of earlier tests wind down first: from here on every keepalive is one of ours.
    ASSERT_TRUE(waitFor(std::chrono::seconds(15), [] { return keepaliveThreads() == 0; })) << keepaliveThreads();
    const int gone = closedPort();
    const std::string target = "127.0.0.1:" + std::to_string(gone);

    auto nofwd = sshd();
    nofwd.user = sshd_.get("nofwd_user");
    nofwd.targetPort = gone;  // refused before any connect
    Json r = openTunnel(nofwd);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(text(r, "error"), "The SSH server refused to forward to " + target) << r.dump();
    EXPECT_EQ(text(r, "hint"),
              "The jump host does not allow port forwarding for this login (sshd's AllowTcpForwarding or PermitOpen).");
    EXPECT_EQ(text(r, "errorKind"), "forwardProhibited");
    EXPECT_EQ(text(r, "sshStage"), "ssh-forward");
    EXPECT_EQ(text(r, "sshReason"), "forward-prohibited");
    EXPECT_EQ(text(r, "sshErrorType"), "ssh-channel");
    EXPECT_TRUE(r.value("kexStarted", false));
    EXPECT_EQ(text(r, "auth"), "password");
    EXPECT_FALSE(text(r, "hostKey").empty());
    EXPECT_FALSE(r.contains("keyType"));
    EXPECT_FALSE(r.contains("handle"));
    EXPECT_FALSE(r.contains("kex"));

    auto closed = sshd();
    closed.targetPort = gone;
    r = openTunnel(closed);
    EXPECT_EQ(text(r, "error"), "The SSH server could not reach " + target + " (Connection refused)") << r.dump();
    EXPECT_EQ(text(r, "errorKind"), "forwardUnreachable");
    EXPECT_EQ(text(r, "sshReason"), "forward-unreachable");
    EXPECT_NE(text(r, "hint").find("not this computer's."), std::string::npos);

    if (hasIpv6Loopback()) {
        auto v6 = sshd();
        v6.targetHost = "::1";
        v6.targetPort = closedPort(AF_INET6);
        r = openTunnel(v6);
        EXPECT_EQ(text(r, "error"),
                  "The SSH server could not reach [::1]:" + std::to_string(v6.targetPort) + " (Connection refused)")
            << r.dump();
    }

    auto late = async("fwd-late");
    late.targetPort = gone;
    late.timeout = 2;
    const auto started = std::chrono::steady_clock::now();
    r = openTunnel(late);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(text(r, "error"), "The SSH server could not reach " + target + " in time") << r.dump();
    EXPECT_EQ(text(r, "errorKind"), "forwardUnreachable");
    EXPECT_EQ(text(r, "sshMessage"), "timeout");
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));  // the dial plus about 2 s, with room for a loaded machine

    auto refused = async("fwd-refuse3");
    refused.targetPort = gone;
    r = openTunnel(refused);
    EXPECT_EQ(text(r, "error"), "Could not forward to " + target +
                                    " through the SSH server: ssh: rejected: unknown channel type (scenario refusal)")
        << r.dump();
    EXPECT_EQ(text(r, "hint"), "The jump host signed in, but the forward to the database failed.");
    EXPECT_EQ(text(r, "errorKind"), "forwardFailed");
    EXPECT_EQ(text(r, "sshReason"), "forward-failed");

    // Every failed open closed its client.
    EXPECT_TRUE(waitFor(std::chrono::seconds(15), [] { return keepaliveThreads() == 0; }))
        << qx::liveThreadNames().size() << " core threads, " << keepaliveThreads() << " keepalives";
}

TEST_F(SshTunnel, ForwardAnsweredTooLateIsClosed) {
    const std::string log = std::string(std::getenv("ORVEL_PEERS_DIR")) + "/asyncssh/server.log";
    const auto a = async("fwd-late");
    DialRequest r;
    r.host = a.host;
    r.port = a.sshPort;
    r.user = a.user;
    r.password = a.password;
    r.pinSpec = a.pins;
    auto dial = sshDial(r);
    ASSERT_TRUE(dial.ok()) << sshtest::errorText(dial);
    const size_t before = countLines(log, "late forward closed");
    auto forward = dialForward(dial.client, "127.0.0.1", 9, 0, std::chrono::seconds(1));
    ASSERT_FALSE(forward.ok());
    EXPECT_TRUE(forward.error().isTimeout());
    // The server opens it about 3 s later; the waiter closes it while the client stays open.
    EXPECT_TRUE(waitFor(std::chrono::seconds(20), [&] { return countLines(log, "late forward closed") > before; }));
    EXPECT_FALSE(dial.client->closed());
    dial.client->close();
}

struct DialCase {
    const char* what;
    std::function<void(TunnelArgs&)> change;
    std::map<std::string, Json> expect;
    std::vector<std::string> absent;
};

TEST_F(SshTunnel, DialFailuresCarryDiagnostics) {
    const int refusedPort = closedPort();
    // A web server, a server that hangs up at once and a listener that never says anything.
    const int http = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int hangup = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int httpPort = 0, hangupPort = 0, silentPort = 0;
    for (auto [fd, port] : {std::pair<int, int*>{http, &httpPort}, {hangup, &hangupPort}, {silent, &silentPort}}) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 8), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        *port = ntohs(addr.sin_port);
    }
    std::atomic<bool> stop{false};
    std::thread web([&] {
        while (!stop) {
            pollfd p[2] = {{http, POLLIN, 0}, {hangup, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const int c = ::accept(http, nullptr, nullptr);
                const char reply[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
                ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(c);
            }
            if (p[1].revents & POLLIN) ::close(::accept(hangup, nullptr, nullptr));
        }
    });
    // The silent listener takes 20 s (the handshake's limit): it runs beside the others.
    auto quiet = sshd();
    quiet.sshPort = silentPort;
    quiet.timeout = 1;
    auto silentReply = std::async(std::launch::async, [&] { return openTunnel(quiet); });

    const auto sshdKey = sshtest::readFile(sshd_.get("key"));
    const std::string wrongPin = std::string(64, 'a');
    const std::vector<DialCase> cases = {
        {"jump port closed",
         [&](TunnelArgs& a) { a.sshPort = refusedPort; },
         {{"error", "Could not connect"},
          {"hint", "Check the port and that the server is reachable."},
          {"sshStage", "ssh"},
          {"sshReason", "refused"},
          {"sshMessage", "unknown"},
          {"sshErrorType", "dial"}},
         {"errorKind", "serverVersion", "kexStarted", "remoteAddress", "hostKey"}},
        {"web server",
         [&](TunnelArgs& a) { a.sshPort = httpPort; },
         {{"sshMessage", "not-ssh-server"}, {"sshStage", "ssh"}},
         {"errorKind", "serverVersion"}},
        {"hangs up before the banner",
         [&](TunnelArgs& a) { a.sshPort = hangupPort; },
         // Its FIN, or the reset our banner meets: either way nothing came before the banner.
         {{"sshMessage", "closed-before-banner"}, {"sshReason", "reset"}},
         {"errorKind", "serverVersion", "kexStarted"}},
        {"disconnect 2",
         [&](TunnelArgs& a) { a = async("disconnect-2"); },
         {{"sshDisconnect", "ProtocolError"},
          {"sshReason", "protocol"},
          {"sshErrorType", "ssh-disconnect"},
          {"kexStarted", true}},
         {"errorKind"}},
        {"disconnect 14",
         [&](TunnelArgs& a) { a = async("disconnect-14"); },
         {{"sshDisconnect", "NoMoreAuthenticationMethodsAvailable"}, {"sshReason", "auth-failed"}},
         {}},
        {"disconnect 99", [&](TunnelArgs& a) { a = async("disconnect-99"); }, {{"sshDisconnect", "other"}}, {}},
        {"no pins",
         [&](TunnelArgs& a) { a.pins.clear(); },
         {{"error", "Bastion host key not trusted"},
          {"hint", "The bastion's SSH host key has not been trusted yet."},
          {"errorKind", "untrustedCertificate"},
          {"sshReason", "host-key-rejected"},
          {"keyType", "ssh-ed25519"},
          {"hostKey", sshtest::fingerprintHex(sshd_.get("host_ed25519"))},
          {"sshErrorType", "ssh-hostkey"}},
         {}},
        {"wrong pin",
         [&](TunnelArgs& a) { a.pins = wrongPin; },
         {{"error", "Bastion host key has changed"},
          {"hint", "The bastion presented a different host key than the one you trusted."},
          {"errorKind", "certificateChanged"},
          {"sshReason", "host-key-rejected"},
          {"keyType", "ssh-ed25519"},
          {"hostKey", sshtest::fingerprintHex(sshd_.get("host_ed25519"))}},
         {}},
        {"garbage key",
         [&](TunnelArgs& a) {
             a.key = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n";
         },
         {{"error", "The SSH key could not be read"},
          {"hint", "Check the private key text on the tunnel, and its passphrase if it has one."},
          {"errorKind", "badKey"},
          {"sshStage", "ssh"},
          {"sshReason", "key-invalid"},
          {"auth", "key"}},
         {"hostKey", "remoteAddress"}},
        {"unreadable key file",
         [&](TunnelArgs& a) { a.key = "unreadable key file /x: permission denied"; },
         {{"error", "unreadable key file /x: permission denied"},
          {"errorKind", "badKey"},
          {"sshReason", "key-invalid"}},
         {"hint"}},
        {"wrong key passphrase",
         [&](TunnelArgs& a) {
             a.key = sshdKey;
             a.passphrase = "wrong";
         },
         {{"error", "The SSH key could not be read"}, {"errorKind", "badKey"}},
         {}},
        {"wrong password",
         [&](TunnelArgs& a) { a.password = "not-the-password"; },
         {{"error", "Sign in failed"},
          {"sshReason", "auth-failed"},
          {"kexStarted", true},
          {"sshErrorType", "ssh-auth"}},
         {"errorKind", "kex", "cipher", "hostKeyAlgorithm"}},
    };
    for (const auto& c : cases) {
        TunnelArgs a = sshd();
        a.targetPort = refusedPort;
        c.change(a);
        const Json r = openTunnel(a);
        EXPECT_FALSE(r["ok"].get<bool>()) << c.what;
        for (const auto& [key, value] : c.expect) EXPECT_EQ(r.value(key, Json()), value) << c.what << ": " << r.dump();
        for (const auto& key : c.absent) EXPECT_FALSE(r.contains(key)) << c.what << ": " << key << " in " << r.dump();
    }

    const Json q = silentReply.get();
    EXPECT_EQ(text(q, "sshReason"), "timeout") << q.dump();
    EXPECT_EQ(text(q, "sshMessage"), "timeout") << q.dump();
    EXPECT_EQ(text(q, "sshErrorType"), "timeout") << q.dump();
    stop = true;
    web.join();
    ::close(http);
    ::close(hangup);
    ::close(silent);
}

TEST_F(SshTunnel, PendingForwardServesOnlyAnEarlyFirstConnection) {
    SocatEcho echo;
    ASSERT_TRUE(echo.running());
    orveltest::TcpRelay target("127.0.0.1", echo.port());
    auto a = sshd();
    a.targetPort = target.port();
    Json r = openTunnel(a);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_TRUE(waitFor(std::chrono::seconds(5), [&] { return target.connections() == 1; }));

    // Within 5 s: the forward made at the open, no new one.
    int fd = connectPort(r["localPort"].get<int>());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(roundTrip(fd, "through the pending forward"), "through the pending forward");
    EXPECT_EQ(target.connections(), 1);
    // The next connection gets a forward of its own; both work side by side.
    int fd2 = connectPort(r["localPort"].get<int>());
    ASSERT_GE(fd2, 0);
    const std::string big(300000, 'z');
    EXPECT_EQ(roundTrip(fd2, big), big);
    EXPECT_EQ(roundTrip(fd, "still here"), "still here");
    EXPECT_EQ(target.connections(), 2);
    // A local connection that ends ends its forward.
    ::close(fd2);
    EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return target.openConnections() == 1; }));
    ::close(fd);
    QXSSHTunnelClose(r["handle"].get<int64_t>());
    EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return target.openConnections() == 0; }));

    // After 5 s the pending forward is dropped and the first connection dials its own.
    r = openTunnel(a);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor(std::chrono::seconds(5), [&] { return target.connections() == 3; }));
    waitFor(std::chrono::seconds(20),
            [&] { return std::chrono::steady_clock::now() - opened > std::chrono::seconds(6); });
    fd = connectPort(r["localPort"].get<int>());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(roundTrip(fd, "through a new forward"), "through a new forward");
    EXPECT_EQ(target.connections(), 4);
    EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return target.openConnections() == 1; }));
    ::close(fd);
    QXSSHTunnelClose(r["handle"].get<int64_t>());
}

TEST_F(SshTunnel, EmptyTargetMakesNoTestForward) {
    const std::string log = sshd_.get("log");
    auto a = sshd();
    a.targetHost.clear();
    a.targetPort = 5432;
    const size_t before = countLines(log, "connect_to : unknown host");
    const Json r = openTunnel(a);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const int port = r["localPort"].get<int>();
    for (int i = 1; i <= 2; ++i) {
        const int fd = connectPort(port);
        ASSERT_GE(fd, 0);
        // The forward to "" fails, and the local connection is closed without a report.
        EXPECT_TRUE(closedByPeer(fd, std::chrono::seconds(20)));
        ::close(fd);
        EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] {
            return countLines(log, "connect_to : unknown host") == before + i;
        })) << countLines(log, "connect_to : unknown host") - before;
    }
    QXSSHTunnelClose(r["handle"].get<int64_t>());
}

TEST_F(SshTunnel, ForwardsToAnIpv6Target) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    SocatEcho echo(true);
    ASSERT_TRUE(echo.running());
    auto a = sshd();
    a.targetHost = "::1";
    a.targetPort = echo.port();
    const Json r = openTunnel(a);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const int fd = connectPort(r["localPort"].get<int>());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(roundTrip(fd, "over ::1"), "over ::1");
    ::close(fd);
    QXSSHTunnelClose(r["handle"].get<int64_t>());
}

// The jump host's sshd drops the session (the sshd serving it is killed; the one listening
// runs on): the forward closes its listener, so the local port refuses at once, and its status
// says it is no longer open, whether a connection was in use or none.
TEST_F(SshTunnel, ADroppedSessionClosesTheListenerAndSaysSo) {
    SocatEcho echo;
    ASSERT_TRUE(echo.running());
    for (const bool inUse : {true, false}) {
        SCOPED_TRACE(inUse ? "a connection in use" : "no connection");
        auto a = sshd();
        a.targetPort = echo.port();
        const Json r = openTunnel(a);
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        const int64_t handle = r["handle"].get<int64_t>();
        const int port = r["localPort"].get<int>();
        EXPECT_EQ(tunnelStatusOf(handle).dump(), R"({"ok":true,"open":true})");
        int fd = -1;
        if (inUse) {
            fd = connectPort(port);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(roundTrip(fd, "before"), "before");
        }
        ASSERT_GT(orveltest::killSshdSessions(sshd_.port()), 0);
        if (inUse) {
            EXPECT_TRUE(closedByPeer(fd, std::chrono::seconds(10)));
            ::close(fd);
        }
        EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return !tunnelStatusOf(handle).value("open", true); }));
        const Json status = tunnelStatusOf(handle);
        EXPECT_TRUE(status.value("ok", false)) << status.dump();
        EXPECT_FALSE(status.value("error", std::string()).empty()) << status.dump();
        EXPECT_LT(connectPort(port), 0);
        EXPECT_EQ(errno, ECONNREFUSED);
        QXSSHTunnelClose(handle);
        EXPECT_FALSE(tunnelStatusOf(handle).value("ok", true));
    }
}

TEST_F(SshTunnel, JumpHostThatStopsAnsweringClosesNewConnections) {
    QXSetSSHKeepalive(1);
    SocatEcho echo;
    ASSERT_TRUE(echo.running());
    orveltest::TcpRelay jump("127.0.0.1", sshd_.port());
    auto a = sshd();
    a.sshPort = jump.port();
    a.targetPort = echo.port();
    const Json r = openTunnel(a);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const int64_t handle = r["handle"].get<int64_t>();
    const int port = r["localPort"].get<int>();
    int fd = connectPort(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(roundTrip(fd, "before"), "before");
    jump.pause();
    const auto client = tunnelClientFor(handle);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->waitClosed(std::chrono::seconds(15)));
    // The connection in use ends, the listener closes, and the status says so.
    EXPECT_TRUE(closedByPeer(fd, std::chrono::seconds(5)));
    ::close(fd);
    EXPECT_TRUE(waitFor(std::chrono::seconds(5), [&] { return !tunnelStatusOf(handle).value("open", true); }));
    EXPECT_LT(connectPort(port), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    // The handle stays until Close.
    EXPECT_NE(tunnelClientFor(handle), nullptr);
    QXSSHTunnelClose(handle);
    EXPECT_EQ(tunnelClientFor(handle), nullptr);
    jump.resume();
}

}  // namespace

}  // namespace ssh_forward_test
