// The dialer's pure rules: pin lists, host-key algorithm lists, sign-in words, the certificate
// line, keyboard-interactive answering and the handshake clock.
#include "main.h"
#include "ssh/sshdial.h"
#include "ssh/sshhandshake.h"
#include "ssh/sshinteractive.h"
#include "ssh/sshpins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace ssh_unit_test {

using namespace qx::ssh;

namespace {

const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

TEST(SshPins, ParsePinSpecTable) {
    struct Case {
        std::string spec;
        std::vector<std::string> hexes;  // sorted
        std::vector<std::string> types;
    };
    const std::string upperA(64, 'A');
    const std::vector<Case> cases = {
        {"", {}, {}},
        {" , ,", {}, {}},
        {kHexA, {kHexA}, {}},
        {" " + kHexA + " , " + kHexB + " ", {kHexA, kHexB}, {}},
        {"SSH-ED25519:" + upperA, {kHexA}, {"ssh-ed25519"}},
        {":" + kHexA, {":" + kHexA}, {}},  // a leading colon: the whole entry, never a match
        {"ssh-rsa:" + kHexA + ",ssh-rsa:" + kHexB + ",ssh-ed25519:" + kHexA,
         {kHexA, kHexB},
         {"ssh-rsa", "ssh-ed25519"}},
        {"a:b:" + kHexA, {kHexA}, {"a:b"}},  // split at the last colon
    };
    for (const auto& c : cases) {
        const HostKeyPins pins = parsePinSpec(c.spec);
        std::vector<std::string> hexes;
        for (const auto& [h, unused] : pins.hexes) hexes.push_back(h);
        EXPECT_EQ(hexes, c.hexes) << c.spec;
        EXPECT_EQ(pins.types, c.types) << c.spec;
    }
}

TEST(SshPins, LearnedTypesFillInOnlyWhenNoEntryNamesOne) {
    const std::string hex(64, 'c');
    rememberPinType(hex, "ssh-rsa");
    EXPECT_EQ(parsePinSpec(hex).withLearnedTypes().types, std::vector<std::string>{"ssh-rsa"});
    EXPECT_EQ(parsePinSpec("ssh-ed25519:" + kHexA + "," + hex).withLearnedTypes().types,
              std::vector<std::string>{"ssh-ed25519"});
    rememberPinType(hex, "ssh-ed25519");  // overwritten, never removed
    EXPECT_EQ(learnedPinType(hex), "ssh-ed25519");
}

TEST(SshPins, AlgorithmTables) {
    using V = std::vector<std::string>;
    EXPECT_EQ(algorithmsForKeyType("ssh-ed25519"), V{"ssh-ed25519"});
    EXPECT_EQ(algorithmsForKeyType("SSH-RSA"), (V{"rsa-sha2-512", "rsa-sha2-256"}));
    EXPECT_EQ(algorithmsForKeyType("rsa-sha2-256"), (V{"rsa-sha2-512", "rsa-sha2-256"}));
    EXPECT_EQ(algorithmsForKeyType("ecdsa-sha2-nistp384"), V{"ecdsa-sha2-nistp384"});
    EXPECT_EQ(algorithmsForKeyType("ssh-dss"), V{});

    EXPECT_EQ(hostKeyFamily("ssh-ed25519"), "ed25519");
    EXPECT_EQ(hostKeyFamily("ssh-ed25519-cert-v01@openssh.com"), "ed25519");
    EXPECT_EQ(hostKeyFamily("ecdsa-sha2-nistp521"), "ecdsa");
    EXPECT_EQ(hostKeyFamily("rsa-sha2-512"), "rsa");
    EXPECT_EQ(hostKeyFamily("ssh-rsa"), "rsa");
    EXPECT_EQ(hostKeyFamily("SSH-RSA"), "SSH-RSA");  // compared as given
    EXPECT_EQ(hostKeyFamily("ssh-dss"), "ssh-dss");

    const V def = defaultHostKeyAlgorithms();
    EXPECT_EQ(hostKeyAlgorithms({}), def);
    EXPECT_EQ(hostKeyAlgorithms({"ssh-rsa", "ssh-ed25519", "rsa-sha2-256"}),
              (V{"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                 "ecdsa-sha2-nistp521"}));
    EXPECT_EQ(hostKeyAlgorithms({"unknown-type"}), def);
    for (const auto& a : hostKeyAlgorithms({"ssh-rsa"})) EXPECT_NE(a, "ssh-rsa");
    EXPECT_EQ(withoutFamily(def, "ed25519").front(), "ecdsa-sha2-nistp256");
    EXPECT_EQ(withoutFamily(withoutFamily(def, "ed25519"), "ecdsa"), (V{"rsa-sha2-512", "rsa-sha2-256"}));
}

TEST(SshAuth, ReportedMethod) {
    struct Case {
        std::string last;
        bool agent;
        std::string configured;
        bool success;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"key", true, "key", true, "key"},
        {"password", true, "password", false, "password"},
        {"keyboard-interactive", false, "", true, "keyboard-interactive"},
        {"", true, "", true, "agent"},
        {"", true, "password", false, "agent"},
        {"", true, "key", false, "key"},
        {"", false, "", true, "none"},
        {"", false, "", false, "none"},
        {"", false, "password", false, "password"},
        {"", false, "password", true, "none"},
    };
    for (const auto& c : cases) {
        AuthTracker t{c.last, c.agent, c.configured};
        EXPECT_EQ(t.report(c.success), c.want) << c.last << "/" << c.agent << "/" << c.configured << "/" << c.success;
    }
}

TEST(SshKey, CertificateLineFinder) {
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----";
    const std::string cert = "ssh-ed25519-cert-v01@openssh.com AAAAcert comment";
    EXPECT_EQ(trailingCertificateLine(key), "");
    EXPECT_EQ(trailingCertificateLine(key + "\n\n   " + cert + "  \r\n"), cert);
    EXPECT_EQ(trailingCertificateLine(key + "\nssh-ed25519 AAAA plain\n" + cert + "\n"), cert);
    // Without the blank after the type it is not a certificate line.
    EXPECT_EQ(trailingCertificateLine(key + "\nssh-ed25519-cert-v01@openssh.com\n"), "");
    // Only what follows the last END line counts.
    EXPECT_EQ(trailingCertificateLine(cert + "\n" + key + "\n"), "");
    EXPECT_EQ(trailingCertificateLine(cert), "");
}

TEST(SshKey, UnreadableKeysAreBadKeyWithoutTheKeyText) {
    for (const std::string text :
         {"not a key", "unreadable key file /nope: no such file",
          "-----BEGIN OPENSSH PRIVATE KEY-----\nc2VjcmV0\n-----END OPENSSH PRIVATE KEY-----\n"}) {
        auto r = parsePrivateKeyWithCertificate(text, "hunter2");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message().rfind("badKey: ", 0), 0u) << r.error().message();
        EXPECT_EQ(r.error().kind(), qx::ErrorKind::BadKey);
        EXPECT_EQ(r.error().message().find("hunter2"), std::string::npos);
        EXPECT_EQ(r.error().message().find("c2VjcmV0"), std::string::npos);
    }
}

TEST(SshInteractive, LooksLikePasswordPrompt) {
    EXPECT_TRUE(looksLikePasswordPrompt({"Password:"}));
    EXPECT_TRUE(looksLikePasswordPrompt({"tester's PASSWORD please"}));
    EXPECT_FALSE(looksLikePasswordPrompt({"Code:"}));
    EXPECT_FALSE(looksLikePasswordPrompt({"Password:", "Code:"}));
    EXPECT_FALSE(looksLikePasswordPrompt({}));
}

std::atomic<int> handlerCalls{0};
char* answerOne(char* request) {
    ++handlerCalls;
    EXPECT_NE(std::strstr(request, "\"prompts\":[{\"text\":\"Code:\",\"echo\":true}]"), nullptr) << request;
    return strdup(R"({"answers":["123456"]})");
}

TEST(SshInteractive, AnsweringRules) {
    HandshakeClock clock(std::chrono::seconds(20));
    clock.start();
    const Challenge password{"", "", {"Password:"}, {false}};
    const Challenge code{"", "", {"Code:"}, {true}};
    {
        InteractiveAnswerer a("h", "u", "pw", clock);
        ASSERT_TRUE(a.answer(Challenge{}).ok());
        EXPECT_FALSE(clock.credentialSent());
        auto first = a.answer(password);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(first.value(), std::vector<std::string>{"pw"});
        EXPECT_TRUE(clock.credentialSent());
        auto again = a.answer(password);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().message(), "authentication failed: the server asked for the password again");
    }
    QXSetInteractiveHandler(nullptr);
    for (const std::string pw : {"", "pw"}) {
        // Without a handler only a lone password question may get the password: a one-time
        // code never does.
        InteractiveAnswerer a("h", "u", pw, clock);
        auto r = a.answer(code);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "the server asked a question and there was no window to answer it in");
        if (pw.empty()) {
            auto p = a.answer(password);
            ASSERT_FALSE(p.ok());
            EXPECT_EQ(p.error().message(), "the server asked a question and there was no window to answer it in");
        }
    }
    QXSetInteractiveHandler(answerOne);
    {
        InteractiveAnswerer a("h", "u", "pw", clock);
        auto r = a.answer(code);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), std::vector<std::string>{"123456"});
        EXPECT_EQ(handlerCalls.load(), 1);
    }
    QXSetInteractiveHandler(nullptr);
}

TEST(SshInteractive, RequestJSON) {
    const Challenge c{"", "Say <it> & go", {"One:", "Two:"}, {true}};
    EXPECT_EQ(interactiveRequestJSON("host", "user", c),
              R"({"host":"host","user":"user","instruction":"Say \u003cit\u003e \u0026 go",)"
              R"("prompts":[{"text":"One:","echo":true},{"text":"Two:","echo":false}]})");
}

TEST(SshHandshake, ClockPausesAndExplains) {
    HandshakeClock clock(std::chrono::milliseconds(300));
    EXPECT_FALSE(clock.left());  // not started
    clock.start();
    ASSERT_TRUE(clock.left());
    auto resume = clock.pause();
    auto inner = clock.pause();
    EXPECT_FALSE(clock.left());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    inner();
    EXPECT_FALSE(clock.left());  // one pause still in force
    resume();
    resume();  // a second call changes nothing
    ASSERT_TRUE(clock.left());
    EXPECT_GT(clock.left()->count(), 150);  // a full limit runs again from the resume

    const qx::Error timeout("ssh: handshake failed: read tcp a->b: i/o timeout");
    EXPECT_EQ(clock.explain(timeout).message(), timeout.message());
    clock.noteCredential();
    EXPECT_EQ(clock.explain(timeout).message(),
              "authentication failed: the server stopped answering after the login was sent (" + timeout.message() +
                  ")");
    EXPECT_EQ(clock.explain(qx::Error("EOF")).message(), "EOF");
    EXPECT_EQ(HandshakeClock::limitFor(std::chrono::seconds(1)), std::chrono::seconds(20));
    EXPECT_EQ(HandshakeClock::limitFor(std::chrono::seconds(15)), std::chrono::seconds(30));
}

TEST(SshHandshake, LibraryErrorTexts) {
    TcpConnection conn;
    conn.local = "127.0.0.1:5000";
    conn.remote = "127.0.0.1:22";
    EXPECT_EQ(rewriteLibraryError("kex error : no match for method server host key algo: server [ssh-ed25519], "
                                  "client [rsa-sha2-512,rsa-sha2-256]",
                                  conn),
              "ssh: no common algorithm for host key; client offered: [rsa-sha2-512 rsa-sha2-256], server offered: "
              "[ssh-ed25519]");
    EXPECT_EQ(rewriteLibraryError("Received SSH_MSG_DISCONNECT: 11:bye now", conn),
              "ssh: disconnect, reason 11: bye now");
    EXPECT_EQ(qx::disconnectCode(rewriteLibraryError("Received SSH_MSG_DISCONNECT: 2:x", conn)), 2);
    EXPECT_EQ(rewriteLibraryError("Socket error: disconnected", conn), "EOF");
    EXPECT_EQ(rewriteLibraryError("Socket error: Connection reset by peer", conn),
              "read tcp 127.0.0.1:5000->127.0.0.1:22: connection reset by peer");
    EXPECT_EQ(rewriteLibraryError("something else", conn), "something else");
    EXPECT_EQ(joinHostPort("::1", 22), "[::1]:22");
    EXPECT_EQ(joinHostPort("example.org", 2222), "example.org:2222");
}

}  // namespace

}  // namespace ssh_unit_test
