// sshDial against OpenSSH sshd and the scripted asyncssh server on loopback: host-key pins and
// their retries, the sign-in methods, keyboard-interactive answering, the handshake clock, the
// TCP failures and the keepalive.
#include "SshTestSupport.h"
#include "guard.h"
#include "main.h"
#include "ssh/sshkeepalive.h"
#include "ssh/sshpins.h"
#include "support/TcpRelay.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include "transfer/xfer_classify.h"

#include <future>
#include <thread>

namespace ssh_dial_test {

using namespace qx::ssh;
using sshtest::errorText;

namespace {

// Runs sshDial against live peers on loopback and checks both parts of the result: the client or
// the error, and the outcome that records the host key, the attempts and the sign-in method. The
// SshDial fixture puts the process-wide handler, agent socket and keepalive interval back around
// each test, because a value left behind would change the next dial. Real sign-ins go to sshd,
// while the scripted asyncssh server picks its behaviour by user name. TinyServer and TcpRelay
// supply what those two do not: silence, non-SSH replies, early text, stalled links and a count of
// connections.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A loopback listener that hands each accepted connection to `serve` on a thread of its own.
class TinyServer {
public:
    explicit TinyServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
        // reads it back. The socket is already listening when the constructor returns, so a client
        // may connect before the thread reaches accept.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms limit lets the loop notice stop_ when nobody connects. A blocking
                // accept would leave the destructor waiting in join.
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0)
                    conns_.emplace_back([this, c] {
                        // The socket belongs to the server and is closed once `serve` returns, so
                        // `serve` must not close it itself.
                        serve_(c);
                        ::close(c);
                    });
            }
        });
    }
    // The order matters. Joining the accept thread first means that nothing adds to conns_ while
    // it is walked, which is why it needs no lock, and the listener is closed only after its last
    // user has ended. A `serve` that neither returns nor watches stop_ would block here.
    ~TinyServer() {
        stop_ = true;
        thread_.join();
        for (auto& t : conns_) t.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Public so that a `serve` function can watch it and a test can set it before the destructor
    // does.
    std::atomic<bool> stop_{false};

private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> conns_;
};

// Waits for the client (or the stop flag) without touching the socket's data.
void holdOpen(int fd, const std::atomic<bool>& stop) {
    char buf[512];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // Whatever the client sends is read and dropped, and nothing is sent back. The loop ends
        // when recv gives 0 or an error, or about 50 ms after stop is set.
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

class SshDial : public ::testing::Test {
protected:
    void SetUp() override {
        sshd_ = orveltest::requirePeer("sshd");
        QXSetInteractiveHandler(nullptr);
        QXSetSSHAgentSocket("");
        QXSetSSHKeepalive(30);
        ed25519_ = sshtest::fingerprintHex(sshd_.get("host_ed25519"));
        rsa_ = sshtest::fingerprintHex(sshd_.get("host_rsa"));
        // 64 hex digits are 32 bytes. A failed ASSERT in SetUp skips the test body, so a host key
        // that could not be read shows up here and not as a puzzling pin mismatch.
        ASSERT_EQ(ed25519_.size(), 64u);
        ASSERT_EQ(rsa_.size(), 64u);
    }
    // Runs even when an ASSERT ended the test early, so a handler or agent socket set halfway
    // through does not reach the next test.
    void TearDown() override {
        QXSetInteractiveHandler(nullptr);
        QXSetSSHAgentSocket("");
        QXSetSSHKeepalive(30);
    }
    DialRequest sshd() const { return sshtest::sshdRequest(sshd_); }
    // Asks for the second peer only when a test needs it. The right pin is already filled in, so
    // the host key is no obstacle, but no password is set: tests that want one add it.
    DialRequest async(const std::string& user) const {
        const auto peer = orveltest::requirePeer("asyncssh");
        DialRequest r;
        r.host = peer.get("host");
        r.port = peer.port();
        r.user = user;
        r.pinSpec = sshtest::fingerprintHex(peer.get("host_ed25519"));
        r.timeout = std::chrono::seconds(10);
        return r;
    }

    orveltest::Peer sshd_;
    std::string ed25519_;
    std::string rsa_;
};

TEST_F(SshDial, EmptyPinsReportTheKeyAndNeverSignIn) {
    auto r = sshd();
    // This name exists to be searched for in sshd's log at the end of the test.
    r.user = "orvel-pinprobe";
    r.pinSpec = "";
    const auto got = sshDial(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.outcome.kind, qx::ErrorKind::UntrustedCertificate);
    EXPECT_EQ(got.outcome.hex, ed25519_);
    EXPECT_EQ(got.outcome.type, "ssh-ed25519");
    EXPECT_EQ(got.outcome.attempts, 1);
    EXPECT_TRUE(contains(errorText(got), "orvel: certificate untrusted")) << errorText(got);
    EXPECT_TRUE(contains(got.outcome.remote, "127.0.0.1:"));
    EXPECT_TRUE(got.outcome.serverVersion.rfind("SSH-2.0-OpenSSH", 0) == 0) << got.outcome.serverVersion;
    // A key that was only reported, not accepted, must not be remembered as a learned pin.
    EXPECT_EQ(learnedPinType(ed25519_), "");
    // The user name goes out only with a sign-in request: sshd never heard it.
    EXPECT_FALSE(contains(sshtest::readFile(sshd_.get("log")), "orvel-pinprobe"));
}

// A bare pin does not say which key type it belongs to, so each mismatch drops the family just
// seen and dials again. The first count of 3 holds only while this process has not yet learned the
// pin; an earlier successful dial with it would make the count 1.
TEST_F(SshDial, BareRsaPinDropsFamiliesThenIsLearned) {
    auto r = sshd();
    r.pinSpec = rsa_;
    auto first = sshDial(r);
    ASSERT_TRUE(first.ok()) << errorText(first);
    EXPECT_EQ(first.outcome.attempts, 3);  // ed25519, then ECDSA, then RSA
    EXPECT_EQ(first.outcome.hex, rsa_);
    EXPECT_EQ(first.outcome.type, "ssh-rsa");
    EXPECT_EQ(learnedPinType(rsa_), "ssh-rsa");
    // The learned type is kept outside the client, so closing this one does not lose it.
    first.client->close();
    auto second = sshDial(r);
    ASSERT_TRUE(second.ok()) << errorText(second);
    EXPECT_EQ(second.outcome.attempts, 1);  // the learned type is asked for first
    second.client->close();
}

TEST_F(SshDial, PinsMatchingNoKeyReportTheFirstKeySeen) {
    // The first spec has two well-formed pins that fit none of the server's keys. The second has
    // the right ed25519 hash behind an empty type name, which must not count as a match.
    for (const std::string& spec : {std::string(64, '1') + "," + std::string(64, '2'), ":" + ed25519_}) {
        auto r = sshd();
        r.pinSpec = spec;
        const auto got = sshDial(r);
        ASSERT_FALSE(got.ok()) << spec;
        EXPECT_EQ(got.outcome.kind, qx::ErrorKind::CertificateChanged) << spec;
        // Three families were tried, but the key reported is the one from the first attempt, not
        // from the last.
        EXPECT_EQ(got.outcome.hex, ed25519_) << spec;
        EXPECT_EQ(got.outcome.type, "ssh-ed25519");
        EXPECT_EQ(got.outcome.attempts, 3) << spec;
        EXPECT_TRUE(contains(errorText(got), "orvel: certificate changed")) << errorText(got);
    }
}

TEST_F(SshDial, TypedPinInCapitalsConnects) {
    std::string upper = ed25519_;
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto r = sshd();
    r.pinSpec = "SSH-ED25519:" + upper;
    auto got = sshDial(r);
    ASSERT_TRUE(got.ok()) << errorText(got);
    EXPECT_EQ(got.outcome.attempts, 1);
    EXPECT_EQ(got.outcome.auth, "password");
    got.client->close();
}

TEST_F(SshDial, ServerWithOnlySshRsaHasNoCommonAlgorithm) {
    for (const std::string& spec : {std::string(), "ssh-rsa:" + rsa_}) {
        auto r = sshd();
        r.port = std::stoi(sshd_.get("rsa_only_port"));
        r.pinSpec = spec;
        const auto got = sshDial(r);
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(
            contains(errorText(got), "ssh: handshake failed: ssh: no common algorithm for host key; client offered: ["))
            << errorText(got);
        // The handshake ends before a host key is seen, so there is nothing to compare with the
        // pin. This must not be reported as an untrusted or changed key.
        EXPECT_FALSE(got.outcome.kind.has_value());
        EXPECT_EQ(got.outcome.attempts, spec.empty() ? 1 : 2) << spec;  // typed pins retry once with the default list
    }
}

char* answerWithPassword(char*) {
    // The joined text is a temporary that dies with this statement; strdup gives the caller a heap
    // copy that outlives it.
    return strdup((R"({"answers":[")" + orveltest::requirePeer("sshd").get("password") + R"("]})").c_str());
}

// sshd() comes with a working password, so each row for another method clears it first. Otherwise
// the dial could succeed by password and prove nothing about the key, the agent or the handler.
TEST_F(SshDial, SignInMethods) {
    const std::string keyText = sshtest::readFile(sshd_.get("key"));
    const std::string certKey = sshtest::readFile(sshd_.get("cert_key"));
    const std::string cert = sshtest::readFile(sshd_.get("cert"));
    struct Case {
        std::string name;
        // May change process-wide settings as well as the request, which is why the loop resets
        // those before it calls this.
        std::function<void(DialRequest&)> set;
        std::string auth;
    };
    const std::vector<Case> cases = {
        {"key with passphrase",
         [&](DialRequest& r) {
             r.password.clear();
             r.keyPEM = keyText;
             r.passphrase = sshd_.get("passphrase");
         },
         "key"},
        {"key and certificate",
         [&](DialRequest& r) {
             r.password.clear();
             // The key and its certificate travel in one text, with the certificate on the line
             // after the key.
             r.keyPEM = certKey + "\n" + cert;
         },
         "key"},
        {"agent RSA key as rsa-sha2-512",
         [&](DialRequest& r) {
             r.password.clear();
             // The agent's RSA key is accepted for this user only, not for the default one, as the
             // refused agent test further down relies on.
             r.user = sshd_.get("agent_rsa_user");
             QXSetSSHAgentSocket(sshd_.get("agent_socket").c_str());
         },
         "agent"},
        {"password", [](DialRequest&) {}, "password"},
        {"keyboard-interactive through the handler",
         [&](DialRequest& r) {
             r.password.clear();
             QXSetInteractiveHandler(answerWithPassword);
         },
         "keyboard-interactive"},
    };
    for (const auto& c : cases) {
        QXSetInteractiveHandler(nullptr);
        QXSetSSHAgentSocket("");
        auto r = sshd();
        c.set(r);
        auto got = sshDial(r);
        ASSERT_TRUE(got.ok()) << c.name << ": " << errorText(got);
        EXPECT_EQ(got.outcome.auth, c.auth) << c.name;
        got.client->close();
    }
}

TEST_F(SshDial, KeyErrorsComeBeforeAnyConnection) {
    const std::string certKey = sshtest::readFile(sshd_.get("cert_key"));
    const std::string plainPub = sshtest::readFile(sshd_.get("cert_key") + ".pub");
    // The relay is there to count: the dial is pointed at it, so a connection opened before the
    // key was checked would show in the final count.
    orveltest::TcpRelay relay("127.0.0.1", sshd_.port());
    struct Case {
        std::string key;
        std::string want;
    };
    for (const auto& c :
         std::vector<Case>{{"garbage", "badKey: "},
                           {certKey + plainPub, "the line after the key is a public key, not a certificate"}}) {
        auto r = sshd();
        r.port = relay.port();
        r.keyPEM = c.key;
        const auto got = sshDial(r);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(errorText(got).rfind("badKey: ", 0), 0u) << errorText(got);
        EXPECT_TRUE(contains(errorText(got), c.want)) << errorText(got);
        EXPECT_EQ(got.error->kind(), qx::ErrorKind::BadKey);
        EXPECT_EQ(got.outcome.remote, "");
    }
    EXPECT_EQ(relay.connections(), 0);
}

TEST_F(SshDial, AgentOnlyCredentialThatIsRefused) {
    QXSetSSHAgentSocket(sshd_.get("agent_socket").c_str());
    auto r = sshd();
    r.password.clear();  // tester does not accept the agent's keys
    const auto got = sshDial(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errorText(got).rfind("no key or password on the credential: ", 0), 0u) << errorText(got);
    EXPECT_TRUE(contains(errorText(got), "unable to authenticate, attempted methods [none publickey]"));
    // The method is recorded although it failed: the agent's keys were offered, as "publickey" in
    // the list of attempted methods shows.
    EXPECT_EQ(got.outcome.auth, "agent");
}

char* answerWrongPassword(char*) { return strdup(R"({"answers":["not the password"]})"); }

TEST_F(SshDial, AWrongKeyboardInteractivePasswordIsASignInFailureNotAMissingKey) {
    // A password typed at the server's prompt and refused: the credential did offer one, so the
    // failure says to check it, not that there is no key and the agent has none.
    QXSetInteractiveHandler(answerWrongPassword);
    auto r = sshd();
    r.password.clear();
    const auto got = sshDial(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.outcome.auth, "keyboard-interactive");
    // rfind with position 0 gives 0 only when the text begins with the phrase, so this asks that
    // it does not.
    EXPECT_NE(errorText(got).rfind("no key or password on the credential", 0), 0u) << errorText(got);
    EXPECT_TRUE(contains(errorText(got), "unable to authenticate")) << errorText(got);
    // The raw error goes through the transfer classifier as well, because the start of its text
    // decides which advice a person is shown.
    const auto shown = qx::xfer::classifySFTP(*got.error);
    EXPECT_EQ(shown.sentence, "Sign in failed");
    EXPECT_EQ(shown.hint, "Check the username, password, or SSH key on the credential.");
}

// The handler is a plain function pointer and cannot capture anything, so the test tells it what
// to do through this global. Being atomic, it can be read from whichever thread runs the handler.
std::atomic<int> handlerMode{0};
char* scriptedHandler(char*) {
    // The user "twoq" is asked two questions. Mode 0 answers both, mode 1 answers one too few,
    // mode 2 returns null, and the last one gives two good answers but sets the cancelled flag,
    // which has to win.
    switch (handlerMode.load()) {
    case 0:
        return strdup(R"({"answers":["one","two"]})");
    case 1:
        return strdup(R"({"answers":["one"]})");
    case 2:
        return nullptr;
    default:
        return strdup(R"({"answers":["one","two"],"cancelled":true})");
    }
}

TEST_F(SshDial, KeyboardInteractiveThroughTheHandler) {
    orveltest::requirePeer("asyncssh");
    QXSetInteractiveHandler(scriptedHandler);
    // Indexed by handlerMode; an empty entry means that the sign-in must succeed.
    const std::vector<std::string> want = {"", "the sign-in prompt returned the wrong number of answers",
                                           "the sign-in prompt was cancelled", "the sign-in prompt was cancelled"};
    for (int mode = 0; mode < 4; ++mode) {
        handlerMode = mode;
        auto got = sshDial(async("twoq"));
        if (want[mode].empty()) {
            ASSERT_TRUE(got.ok()) << errorText(got);
            EXPECT_EQ(got.outcome.auth, "keyboard-interactive");
            got.client->close();
        } else {
            ASSERT_FALSE(got.ok()) << mode;
            EXPECT_TRUE(contains(errorText(got), want[mode])) << errorText(got);
        }
    }
}

std::atomic<int> answeringCalls{0};
// Answers every question of every round with "x".
char* answeringHandler(char* request) {
    ++answeringCalls;
    std::string answers;
    // Each question in the request has one "echo" key, so counting those gives the number of
    // answers. The ++p moves past the start of a match so that it is not found again. Two
    // questions build "x","x" and the reply {"answers":["x","x"]}.
    for (const char* p = request; (p = std::strstr(p, "\"echo\"")) != nullptr; ++p)
        answers += answers.empty() ? "\"x\"" : ",\"x\"";
    return strdup(("{\"answers\":[" + answers + "]}").c_str());
}

// A server that asks more questions at once than libssh takes, or asks again after every answer,
// ends the sign-in at once with a reason: no time-out, and no eleventh alert.
TEST_F(SshDial, HostileQuestionsEndTheSignInWithAReason) {
    orveltest::requirePeer("asyncssh");
    QXSetInteractiveHandler(answeringHandler);
    // "manyq" must be turned down before the handler is called at all, hence 0. "endless" is
    // answered 10 times and the next round is cut off without another call.
    const struct {
        const char* user;
        const char* error;
        int handlerCalls;
    } cases[] = {
        {"manyq", "The server asked for more sign-in answers than Orvel accepts", 0},
        {"endless", "the server asked for sign-in answers more than 10 times; Orvel stopped answering", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        answeringCalls = 0;
        const auto start = std::chrono::steady_clock::now();
        auto got = sshDial(async(c.user));
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(contains(errorText(got), c.error)) << errorText(got);
        EXPECT_FALSE(contains(errorText(got), "timeout")) << errorText(got);
        // Below the 10 s timeout that async() sets, so the failure comes from the limit on
        // questions and not from a clock running out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(answeringCalls.load(), c.handlerCalls);
    }
}

TEST_F(SshDial, StoredPasswordAnswersOnlyALonePasswordQuestion) {
    const auto peer = orveltest::requirePeer("asyncssh");
    auto twice = async("pwtwice");
    // The stored password answers the first question. Being asked for it again means that it was
    // not accepted, so the dial stops instead of sending it once more.
    twice.password = peer.get("password");
    auto got = sshDial(twice);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(contains(errorText(got), "authentication failed: the server asked for the password again"))
        << errorText(got);

    // A one-time code never gets the stored password.
    auto code = async("code");
    // A password is available, so its absence cannot explain the failure. The fixture has
    // installed no handler either, so the question has nowhere to go.
    code.password = peer.get("password");
    got = sshDial(code);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(contains(errorText(got), "the server asked a question and there was no window to answer it in"))
        << errorText(got);
}

std::atomic<int> slowCalls{0};
char* slowHandler(char*) {
    ++slowCalls;
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return strdup((R"({"answers":[")" + orveltest::requirePeer("sshd").get("password") + R"("]})").c_str());
}

TEST_F(SshDial, PromptTimeDoesNotCountAgainstTheHandshake) {
    QXSetInteractiveHandler(slowHandler);
    auto r = sshd();
    r.password.clear();
    r.timeout = std::chrono::seconds(5);  // the clock allows 20 s; the person takes 30
    auto got = sshDial(r);
    ASSERT_TRUE(got.ok()) << errorText(got);
    // One call shows that the long wait caused neither a second prompt nor a new attempt.
    EXPECT_EQ(slowCalls.load(), 1);
    EXPECT_EQ(got.outcome.auth, "keyboard-interactive");
    got.client->close();
}

TEST_F(SshDial, SilentServersTimeOut) {
    const auto peer = orveltest::requirePeer("asyncssh");
    // The lambda refers to the very server it is passed to. That works because it runs only once a
    // client connects, which is after the constructor has finished.
    TinyServer silent([&](int fd) { holdOpen(fd, silent.stop_); });
    auto afterLogin = async("silent");
    afterLogin.password = peer.get("password");
    afterLogin.timeout = std::chrono::seconds(1);
    // A copy that differs only in its port: one server goes quiet after the login was sent, the
    // other never says a word.
    DialRequest listener = afterLogin;
    listener.port = silent.port();
    const auto started = std::chrono::steady_clock::now();
    // Both dials wait out their clocks side by side, so the test takes one wait of about 20 s
    // instead of two.
    auto first = std::async(std::launch::async, [&] { return sshDial(afterLogin); });
    auto second = std::async(std::launch::async, [&] { return sshDial(listener); });
    const auto a = first.get();
    const auto b = second.get();
    const auto took = std::chrono::steady_clock::now() - started;
    silent.stop_ = true;
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(errorText(a).rfind("authentication failed: the server stopped answering after the login was sent (", 0),
              0u)
        << errorText(a);
    EXPECT_TRUE(contains(errorText(a), "i/o timeout"));
    ASSERT_FALSE(b.ok());
    EXPECT_TRUE(contains(errorText(b), "i/o timeout")) << errorText(b);
    // Only a time-out after the login was sent may carry the sign-in prefix. This server never
    // sent a banner, so blaming the credential would mislead.
    EXPECT_FALSE(contains(errorText(b), "authentication failed"));
    // The request asks for 1 s, yet a short timeout does not shorten the handshake clock to match.
    EXPECT_GE(took, std::chrono::seconds(19));
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(SshDial, DisconnectCodeIsReadable) {
    auto r = async("disconnect-11");
    r.password = "x";
    const auto got = sshDial(r);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(contains(errorText(got), "ssh: disconnect, reason 11: scenario disconnect")) << errorText(got);
    EXPECT_EQ(qx::disconnectCode(errorText(got)), 11);
}

TEST_F(SshDial, TcpFailuresAndVersionLines) {
    // A closed port: a listener opened and closed again.
    int closedPort = 0;
    {
        // The block's end destroys this server, which closes its listener and leaves a port number
        // that nothing listens on.
        TinyServer gone([](int) {});
        closedPort = gone.port();
    }
    auto r = sshd();
    r.port = closedPort;
    auto got = sshDial(r);
    EXPECT_EQ(errorText(got), "dial tcp 127.0.0.1:" + std::to_string(closedPort) + ": connect: connection refused");
    EXPECT_EQ(got.outcome.remote, "");
    // A dial that never connected still counts as an attempt, and a refusal is not retried.
    EXPECT_EQ(got.outcome.attempts, 1);

    r = sshd();
    // The .invalid domain is reserved and never resolves, so this does not depend on the local
    // network's names.
    r.host = "nonexistent.invalid";
    got = sshDial(r);
    EXPECT_TRUE(contains(errorText(got), "no such host")) << errorText(got);

    TinyServer http([](int fd) {
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // `sizeof reply - 1` leaves out the terminating zero. MSG_NOSIGNAL turns a client that has
        // already hung up into a failed send instead of a SIGPIPE that would end the test process.
        const char reply[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    });
    r = sshd();
    r.port = http.port();
    got = sshDial(r);
    ASSERT_FALSE(got.ok());
    // Bytes without a version line are the pair of facts that lets sshFailureMessage say
    // "not-ssh-server".
    EXPECT_TRUE(got.outcome.gotBytes);
    EXPECT_EQ(got.outcome.serverVersion, "");
    EXPECT_TRUE(contains(got.outcome.remote, "127.0.0.1:"));

    // The SSH protocol lets a server send other lines before its version string, so the two
    // greeting lines must be skipped and not taken for the version.
    orveltest::TcpRelay chatty("127.0.0.1", sshd_.port(), "Welcome to the test host\r\nplease behave\r\n");
    r = sshd();
    r.port = chatty.port();
    got = sshDial(r);
    ASSERT_TRUE(got.ok()) << errorText(got);
    EXPECT_EQ(got.outcome.serverVersion.rfind("SSH-2.0-OpenSSH", 0), 0u) << got.outcome.serverVersion;
    got.client->close();
}

bool hasKeepaliveFor(const SshClient& c) {
    // The thread's name carries the connection's local address, which tells this client's
    // keepalive from one that belongs to another connection.
    for (const auto& name : qx::liveThreadNames())
        if (contains(name, "ssh-keepalive") && contains(name, c.localAddress())) return true;
    return false;
}

using sshtest::waitFor;

TEST_F(SshDial, KeepaliveClosesASilentConnection) {
    // Set before dialling, because the keepalive thread is expected to be running as soon as
    // sshDial returns.
    QXSetSSHKeepalive(1);
    orveltest::TcpRelay relay("127.0.0.1", sshd_.port());
    auto r = sshd();
    r.port = relay.port();
    auto got = sshDial(r);
    ASSERT_TRUE(got.ok()) << errorText(got);
    EXPECT_TRUE(hasKeepaliveFor(*got.client));
    // Still open after a few rounds while the server answers.
    EXPECT_FALSE(got.client->waitClosed(std::chrono::milliseconds(2500)));
    relay.pause();
    const auto paused = std::chrono::steady_clock::now();
    // One tick (1 s) plus a round trip's wait (2 s): closed within 3 s, with room for a loaded machine.
    EXPECT_TRUE(got.client->waitClosed(std::chrono::seconds(8)));
    // The 8 s above only limits the wait. This is the real check: 1 s plus 2 s, with 1.5 s to
    // spare.
    EXPECT_LT(std::chrono::steady_clock::now() - paused, std::chrono::milliseconds(4500));
    // The thread may end a little after the connection closes, so its absence is polled for and
    // not checked once.
    EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return !hasKeepaliveFor(*got.client); }));
    relay.resume();
}

TEST_F(SshDial, KeepaliveFailureReplyCountsAsAnswered) {
    const auto peer = orveltest::requirePeer("asyncssh");
    QXSetSSHKeepalive(1);
    auto r = async("alive");
    r.password = peer.get("password");
    auto got = sshDial(r);
    ASSERT_TRUE(got.ok()) << errorText(got);
    // At one round a second, 3.5 s covers about three replies. If a failure reply counted as
    // silence, the connection would be closed within that time.
    EXPECT_FALSE(got.client->waitClosed(std::chrono::milliseconds(3500)));
    EXPECT_TRUE(keepaliveAnswered(*got.client, std::chrono::seconds(5)));
    got.client->close();
    // On a closed client the question is answered with false, so callers may ask without checking
    // first.
    EXPECT_FALSE(keepaliveAnswered(*got.client, std::chrono::seconds(5)));
}

TEST_F(SshDial, NoKeepaliveWhenSwitchedOff) {
    QXSetSSHKeepalive(0);
    auto got = sshDial(sshd());
    ASSERT_TRUE(got.ok()) << errorText(got);
    // An interval of 0 means that no thread is started at all, not one that runs without pause.
    EXPECT_FALSE(hasKeepaliveFor(*got.client));
    // The round trip still answers QXSSHClientAlive.
    EXPECT_TRUE(keepaliveAnswered(*got.client, std::chrono::seconds(5)));
    got.client->close();
    got.client->close();  // idempotent
}

}  // namespace

}  // namespace ssh_dial_test
