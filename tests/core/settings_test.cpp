// Settings, the two application callbacks, the start-up tables and the driver registry.
#include "main.h"
#include "qx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace settings_test {

namespace {

// The first test of this executable, so nothing has changed the settings yet.
TEST(CoreSettings, DefaultsBeforeAnyChange) {
    EXPECT_EQ(qx::sshAgentSocket(), "");
    EXPECT_EQ(qx::sshKeepaliveSeconds(), 30);
    EXPECT_FALSE(qx::hasInteractiveHandler());
    EXPECT_FALSE(qx::hasEntraHandler());
}

TEST(CoreSettings, NullTextReadsAsEmpty) {
    QXSetSSHAgentSocket("/run/user/1000/agent.sock");
    EXPECT_EQ(qx::sshAgentSocket(), "/run/user/1000/agent.sock");
    QXSetSSHAgentSocket(nullptr);
    EXPECT_EQ(qx::sshAgentSocket(), "");
    QXSetSSHAgentSocket("/tmp/a");
    QXSetSSHAgentSocket("");
    EXPECT_EQ(qx::sshAgentSocket(), "");
}

TEST(CoreSettings, KeepaliveKeepsWhatWasSet) {
    for (int seconds : {0, -5, 15, 30}) {
        QXSetSSHKeepalive(seconds);
        EXPECT_EQ(qx::sshKeepaliveSeconds(), seconds);
    }
}

char* echoHandlerFirst(char* request) { return strdup(request); }

// With no sign-in running, a cancel calls no handler and moves no setting.
std::atomic<int> entraAsked{0};
char* countingEntraHandler(char* request) {
    entraAsked.fetch_add(1);
    return strdup(request);
}

TEST(CoreSettings, CancellingWithoutASignInDoesNothing) {
    QXSetEntraHandler(countingEntraHandler);
    QXSetSSHAgentSocket("/run/user/1000/agent.sock");
    QXSetSSHKeepalive(17);
    QXEntraCancelSignIn();
    QXEntraCancelSignIn();
    EXPECT_EQ(entraAsked.load(), 0);
    EXPECT_TRUE(qx::hasEntraHandler());
    EXPECT_FALSE(qx::hasInteractiveHandler());
    EXPECT_EQ(qx::sshAgentSocket(), "/run/user/1000/agent.sock");
    EXPECT_EQ(qx::sshKeepaliveSeconds(), 17);
    QXSetEntraHandler(nullptr);
    QXSetSSHAgentSocket("");
    QXSetSSHKeepalive(30);
}

// The setters the shared library exports, each with the null or edge value a caller may pass,
// read back: null texts and handlers read as unset, keepalive as given.
TEST(CoreSettings, SettersTakeNullAndKeepWhatWasSet) {
    QXSetSSHAgentSocket("/tmp/agent.sock");
    EXPECT_EQ(qx::sshAgentSocket(), "/tmp/agent.sock");
    QXSetSSHAgentSocket(nullptr);
    EXPECT_EQ(qx::sshAgentSocket(), "");
    QXSetSSHKeepalive(0);
    EXPECT_EQ(qx::sshKeepaliveSeconds(), 0);
    QXSetSSHKeepalive(30);
    EXPECT_EQ(qx::sshKeepaliveSeconds(), 30);
    QXSetInteractiveHandler(echoHandlerFirst);
    QXSetEntraHandler(echoHandlerFirst);
    QXSetInteractiveHandler(nullptr);
    QXSetEntraHandler(nullptr);
    EXPECT_FALSE(qx::hasInteractiveHandler());
    EXPECT_FALSE(qx::hasEntraHandler());
    EXPECT_FALSE(qx::callInteractive("{}").handled);
    EXPECT_FALSE(qx::callEntra("{}").handled);
}

// The handlers echo the request so each caller can tell its own answer.
char* echoHandler(char* request) { return strdup(("answer to " + std::string(request)).c_str()); }
char* silentHandler(char*) { return nullptr; }
std::atomic<int> reentered{0};
char* reentrantHandler(char* request) {
    // Changing the settings from inside a handler would hang if a lock were still held.
    QXSetInteractiveHandler(reentrantHandler);
    QXSetEntraHandler(reentrantHandler);
    QXSetSSHKeepalive(30);
    reentered.fetch_add(1);
    return strdup(request);
}

struct Channel {
    const char* name;
    void (*set)(char* (*)(char*));
    bool (*has)();
    qx::HandlerAnswer (*call)(std::string_view);
};
const Channel channels[] = {
    {"interactive", [](char* (*f)(char*)) { QXSetInteractiveHandler(f); }, qx::hasInteractiveHandler,
     qx::callInteractive},
    {"entra", [](char* (*f)(char*)) { QXSetEntraHandler(f); }, qx::hasEntraHandler, qx::callEntra},
};

TEST(CoreCallbacks, HandlerAnswersAreCopiedAndNullMeansNoAnswer) {
    for (const auto& ch : channels) {
        SCOPED_TRACE(ch.name);
        auto none = ch.call(R"({"q":1})");
        EXPECT_FALSE(none.handled);
        EXPECT_FALSE(none.text);

        ch.set(echoHandler);
        EXPECT_TRUE(ch.has());
        auto answer = ch.call(R"({"q":"<one>"})");
        EXPECT_TRUE(answer.handled);
        EXPECT_EQ(answer.text, R"(answer to {"q":"<one>"})");

        ch.set(silentHandler);
        auto silent = ch.call("{}");
        EXPECT_TRUE(silent.handled);
        EXPECT_FALSE(silent.text);

        ch.set(reentrantHandler);
        const int before = reentered.load();
        EXPECT_EQ(ch.call("again").text, "again");
        EXPECT_EQ(reentered.load(), before + 1);

        ch.set(nullptr);
        EXPECT_FALSE(ch.has());
        EXPECT_FALSE(ch.call("{}").handled);
        // The re-entrant handler registered itself on both channels.
        QXSetInteractiveHandler(nullptr);
        QXSetEntraHandler(nullptr);
    }
}

TEST(CoreCallbacks, ConcurrentCallersEachGetTheirOwnAnswer) {
    for (const auto& ch : channels) {
        SCOPED_TRACE(ch.name);
        ch.set(echoHandler);
        constexpr int callers = 4, rounds = 200;
        std::atomic<int> ready{0}, wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < callers; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < callers) std::this_thread::yield();
                for (int i = 0; i < rounds; ++i) {
                    const std::string request = "caller " + std::to_string(t) + " round " + std::to_string(i);
                    const auto answer = ch.call(request);
                    if (!answer.handled || answer.text != "answer to " + request) wrong.fetch_add(1);
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
        ch.set(nullptr);
    }
}

// The reason names are those of RFC 4253 (section 11.1) for its codes 1 to 15, each its own;
// other codes have none.
TEST(CoreStartup, DisconnectReasonsAndForwardWords) {
    EXPECT_EQ(qx::disconnectReasonName(1), "HostNotAllowedToConnect");
    EXPECT_EQ(qx::disconnectReasonName(2), "ProtocolError");
    EXPECT_EQ(qx::disconnectReasonName(11), "ByApplication");
    EXPECT_EQ(qx::disconnectReasonName(14), "NoMoreAuthenticationMethodsAvailable");
    EXPECT_EQ(qx::disconnectReasonName(15), "IllegalUserName");
    std::set<std::string> names;
    for (int code = 1; code <= 15; ++code) {
        const std::string name(qx::disconnectReasonName(code));
        EXPECT_FALSE(name.empty()) << code;
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c));
        })) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 15u);
    for (int code : {-1, 0, 16, 255}) EXPECT_EQ(qx::disconnectReasonName(code), "") << code;

    EXPECT_EQ(qx::disconnectCode("ssh: handshake failed: ssh: disconnect, reason 14: no more methods"), 14);
    EXPECT_EQ(qx::disconnectCode("ssh: disconnect, reason 2: bad packet"), 2);
    EXPECT_EQ(qx::disconnectCode("ssh: disconnect, reason 99: custom"), 99);
    EXPECT_EQ(qx::disconnectCode("ssh: disconnect reason 2: missing comma"), std::nullopt);
    EXPECT_EQ(qx::disconnectCode("ssh: disconnect, reason x: then ssh: disconnect, reason 3: late"), 3);
    EXPECT_EQ(qx::disconnectCode("ssh: disconnect, reason 12"), std::nullopt);
    EXPECT_EQ(qx::disconnectCode("connection refused"), std::nullopt);

    EXPECT_EQ(qx::forwardReasonWord(qx::ErrorKind::ForwardProhibited), "forward-prohibited");
    EXPECT_EQ(qx::forwardReasonWord(qx::ErrorKind::ForwardUnreachable), "forward-unreachable");
    EXPECT_EQ(qx::forwardReasonWord(qx::ErrorKind::ForwardFailed), "forward-failed");
    EXPECT_EQ(qx::forwardReasonWord(qx::ErrorKind::SessionLost), "");
}

TEST(CoreDrivers, RegistryListsNamesSortedOnce) {
    qx::DriverRegistry registry;
    EXPECT_EQ(registry.joined(), "");
    for (const char* name : {"sqlite", "postgres", "mysql", "postgres"}) registry.add(name);
    EXPECT_EQ(registry.joined(), "mysql,postgres,sqlite");
}

TEST(CoreDrivers, QXSQLDriversIsTheProcessRegistryAsPlainText) {
    char* before = QXSQLDrivers();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(std::string(before), qx::registeredDrivers());
    std::free(before);

    qx::registerDriver("zz-test-b");
    qx::registerDriver("zz-test-a");
    char* after = QXSQLDrivers();
    ASSERT_NE(after, nullptr);
    const std::string text(after);
    std::free(after);
    EXPECT_EQ(text, qx::registeredDrivers());
    EXPECT_NE(text.find("zz-test-a,zz-test-b"), std::string::npos) << text;
    EXPECT_EQ(text.find('{'), std::string::npos);
}

}  // namespace

}  // namespace settings_test
