// Who asks and with which rights: the callers each endpoint makes, which of them count as on
// this computer, the constant-time token comparison, and where the control socket lies.

#include "automation/control/ControlCaller.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/control/SupportPaths.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace control_caller_test {

namespace {

// Sets or unsets one variable for the scope and puts the old state back.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        set(value);
    }
    ~EnvVar() { set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(ControlCaller, ConstantTimeEqualsComparesUtf8Bytes) {
    struct Case {
        QString a, b;
        bool equal;
    };
    const QString nfc = QString::fromUtf8("caf\xc3\xa9");
    const QString nfd = QString::fromUtf8("cafe\xcc\x81");
    ASSERT_EQ(nfc.normalized(QString::NormalizationForm_D), nfd);
    const std::vector<Case> cases = {
        {"0123456789abcdef0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"", "", true},
        {"token", "tokem", false},
        {"abc", "abcd", false},
        {"", "a", false},
        {nfc, nfd, false},
        {nfc, nfc, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NetworkClientAuth::constantTimeEquals(c.a.toUtf8(), c.b.toUtf8()), c.equal) << c.a.toStdString();
        EXPECT_EQ(NetworkClientAuth::constantTimeEquals(c.b.toUtf8(), c.a.toUtf8()), c.equal) << c.b.toStdString();
    }
}

TEST(ControlCaller, EachEndpointsCallerHasItsRights) {
    const QUuid id = QUuid::createUuid();
    const ControlCandidate laptop{id, QStringLiteral("laptop"), true, true};
    const ControlCaller network = makeNetworkCaller(laptop, true, false);
    struct Row {
        const char* column;
        ControlCaller caller;
        ControlCaller expected;
        bool onThisComputer;
    };
    const auto caller = [](QString name, bool secrets, bool library, AgentSource source, bool remote,
                           std::optional<QUuid> client, bool upload, bool web) {
        return ControlCaller{std::move(name), secrets, library, source, remote, client, upload, web, std::nullopt};
    };
    const std::vector<Row> rows = {
        {"control socket", makeLocalSocketCaller("cli[42]"),
         caller("cli[42]", true, true, AgentSource::localSocket, false, std::nullopt, true, false), true},
        {"MCP here, writes allowed", makeMCPCaller("claude", true, std::nullopt),
         caller("mcp:claude", true, true, AgentSource::mcp, false, std::nullopt, true, false), true},
        {"MCP here, writes off", makeMCPCaller("claude", false, std::nullopt),
         caller("mcp:claude", true, false, AgentSource::mcp, false, std::nullopt, true, false), true},
        {"network client", network, caller("laptop", true, true, AgentSource::network, true, id, true, false), false},
        {"network client, other rights", makeNetworkCaller({id, "ro", false, false}, false, true),
         caller("ro", false, false, AgentSource::network, true, id, false, true), false},
        {"MCP over TLS", makeMCPCaller("claude", true, network),
         caller("mcp:claude via laptop", true, true, AgentSource::mcp, true, id, true, false), false},
        {"MCP over TLS, writes off", makeMCPCaller("claude", false, network),
         caller("mcp:claude via laptop", true, false, AgentSource::mcp, true, id, true, false), false},
        {"MCP over TLS, client may not write",
         makeMCPCaller("unknown", true, makeNetworkCaller({id, "ro", false, false}, false, true)),
         caller("mcp:unknown via ro", false, false, AgentSource::mcp, true, id, false, true), false},
    };
    for (const Row& r : rows) {
        const ControlCaller& c = r.caller;
        const ControlCaller& e = r.expected;
        EXPECT_EQ(c.name, e.name) << r.column;
        EXPECT_EQ(c.canReadSecrets, e.canReadSecrets) << r.column;
        EXPECT_EQ(c.canWriteLibrary, e.canWriteLibrary) << r.column;
        EXPECT_EQ(c.source, e.source) << r.column;
        EXPECT_EQ(c.isRemote, e.isRemote) << r.column;
        EXPECT_EQ(c.clientID, e.clientID) << r.column;
        EXPECT_EQ(c.canUpload, e.canUpload) << r.column;
        EXPECT_EQ(c.canUseWeb, e.canUseWeb) << r.column;
        EXPECT_EQ(isOnThisComputer(c), r.onThisComputer) << r.column;
    }

    EXPECT_TRUE(isOnThisComputer(std::nullopt));
    // Either mark alone puts a caller off this computer.
    ControlCaller marked = makeLocalSocketCaller("cli[1]");
    marked.isRemote = true;
    EXPECT_FALSE(isOnThisComputer(marked));
    ControlCaller viaNetwork = makeMCPCaller("a", true, std::nullopt);
    viaNetwork.source = AgentSource::network;
    EXPECT_FALSE(isOnThisComputer(viaNetwork));
}

TEST(ControlCaller, SocketNameAndPlace) {
    struct Row {
        std::optional<std::string> socketName;
        std::vector<const char*> markers;  // test-run variables present, each empty
        QString expected;
    };
    const std::vector<Row> rows = {
        {std::nullopt, {}, "orvel.sock"},
        {"", {}, "orvel.sock"},
        {std::nullopt, {"XCTestBundlePath"}, "orvel-test.sock"},
        {std::nullopt, {"XCTestConfigurationFilePath"}, "orvel-test.sock"},
        {"", {"XCTestSessionIdentifier"}, "orvel-test.sock"},
        {"a.sock", {"XCTestBundlePath"}, "a.sock"},
        {"a.sock", {}, "a.sock"},
    };
    for (const Row& r : rows) {
        EnvVar name("ORVEL_SOCKET_NAME", r.socketName);
        EnvVar bundle("XCTestBundlePath", std::nullopt);
        EnvVar configuration("XCTestConfigurationFilePath", std::nullopt);
        EnvVar session("XCTestSessionIdentifier", std::nullopt);
        for (const char* marker : r.markers) setenv(marker, "", 1);
        EXPECT_EQ(controlSocketFileName(), r.expected) << r.socketName.value_or("<unset>") << r.markers.size();
        const QString dataHome = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME"));
        ASSERT_FALSE(dataHome.isEmpty());
        EXPECT_EQ(supportDirectoryURL(), dataHome + "/Orvel");
        EXPECT_EQ(controlSocketPath(), dataHome + "/Orvel/" + r.expected);
    }
}

}  // namespace control_caller_test
