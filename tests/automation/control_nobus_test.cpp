// mcp.token with no Secret Service answering on the bus: the reply says the token could not be
// read, and nothing is given out.

#include "../library/store_support.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/control/ControlService.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "library/records/ServerUser.h"
#include "common/prefs/DefaultsSuite.h"
#include "security/KeychainStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace control_nobus_test {

namespace {

// A socket file nobody listens on: the bus address exists but refuses every connection.
QString stoppedBus() {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/stopped-bus");
    // The tests here share this path, and bind fails on a name that already exists, so the socket
    // file of the test before has to go first.
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so the bytes after the copied path are already the terminator.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    // bind alone creates the socket file. Without a listen call a connect is refused, and closing
    // the descriptor leaves the file in place.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    // An empty path reports that bind failed; the callers assert on it before they point the bus
    // address there.
    return bound ? path : QString();
}

}  // namespace

TEST(ControlNoKeyring, McpTokenSaysTheKeychainCouldNotBeRead) {
    // The bus address is replaced before the first keychain call of the test, because that address
    // is what makes the call fail.
    const QString socket = stoppedBus();
    ASSERT_FALSE(socket.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.toStdString()).c_str(), 1);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A null backend selects the Secret Service, so a memory backend set elsewhere in the process
    // cannot answer in its place.
    KeychainStore::setBackend(nullptr);
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.enabled"), true));

    ControlService service;
    // Compared as a whole line, so a token member would fail the test too. The switch is still
    // reported as on: an unreadable keychain is told apart from a server that is off.
    EXPECT_EQ(
        service.handle(R"({"cmd":"mcp.token"})", std::nullopt, QStringLiteral("cli[12]")),
        R"({"ok":false,"enabled":true,"url":"http:\/\/127.0.0.1:7718\/mcp","error":"the MCP access token could not be read from the keychain"})");
    appGroupDefaults().remove(QStringLiteral("mcp.enabled"));
}

// No Secret Service is this computer's condition, not the client's fault: keychainLocked (the
// listener's 503, no failure counted), not unknown.
TEST(ControlNoKeyring, NetworkAuthenticationSaysKeychainLocked) {
    const QString socket = stoppedBus();
    ASSERT_FALSE(socket.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.toStdString()).c_str(), 1);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    KeychainStore::setBackend(nullptr);
    auto container = storetest::open(storetest::tempStorePath(QStringLiteral("nobus-auth")));
    ModelContext* context = container->mainContext();
    // With a user in the store, the refusal cannot be put down to an empty user list.
    context->insert(new ServerUser(QStringLiteral("remote"), true, false, false));
    // save() hands back an error when it fails, so a false result means the row was written.
    ASSERT_FALSE(context->save());
    const auto result = NetworkClientAuth::authenticateNetworkClient(context, QStringLiteral("any-token"));
    ASSERT_TRUE(std::holds_alternative<NetworkClientAuth::AuthRefusal>(result));
    EXPECT_EQ(std::get<NetworkClientAuth::AuthRefusal>(result), NetworkClientAuth::AuthRefusal::keychainLocked);
}

// Without a Secret Service no token can be had: the MCP server does not start and says why.
TEST(ControlNoKeyring, TheMCPServerFailsWithoutAToken) {
    const QString socket = stoppedBus();
    ASSERT_FALSE(socket.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.toStdString()).c_str(), 1);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    KeychainStore::setBackend(nullptr);
    auto container = storetest::open(storetest::tempStorePath(QStringLiteral("nobus-mcp")));
    // A settings file of its own keeps the enabled switch set below out of the shared defaults.
    DefaultsSuite suite(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/nobus-mcp.json"));
    MCPSettings settings(&suite);
    settings.setEnabled(true);
    AutomationKeepAwake keepAwake;
    MCPController controller(&settings, &keepAwake);
    controller.setContainer(container.get());
    controller.start();
    // start() returns before the token has been tried; the result arrives later through the event
    // loop.
    EXPECT_EQ(controller.status(), QStringLiteral("Starting"));
    // Events are pumped until the status leaves Starting. The deadline turns a start that hangs
    // into a failed check below instead of a test that does not end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (controller.status() == QLatin1String("Starting") && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(controller.status(), QStringLiteral("Failed"));
    EXPECT_EQ(controller.lastError(),
              std::optional(QStringLiteral("The access token could not be stored in the keychain.")));
    // A failed start must leave nothing half running: no server object, and no hold on the
    // computer's sleep.
    EXPECT_FALSE(controller.server());
    EXPECT_FALSE(keepAwake.isActive());
}

}  // namespace control_nobus_test
