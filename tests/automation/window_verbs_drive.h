#pragma once

// What the window-verb drives share: the app started as OrvelApp::run starts it, offscreen, in
// the test's home with the control socket and the MCP endpoint on; the built `orvel` tool and
// the official MCP client run as the agent's programs while the GUI loop turns.
#include "automation/endpoints/CLISocketController.h"
#include "automation/approvals/ClientGate.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/control/SupportPaths.h"
#include "common/prefs/OrvelPreferences.h"
#include "security/KeychainStore.h"
#include "socket_client_tools.h"
#include "support/AppDrive.h"
#include "support/LoopbackPort.h"

#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

namespace window_verbs_drive {

using Json = nlohmann::json;

constexpr int driveWait = 60000;

// The control socket on, the MCP endpoint on at a free loopback port (returned).
inline int enableEndpoints() {
    const int port = orveltest::quietLoopbackPort();
    appGroupDefaults().setBool(CLISocketController::enabledKey, true);
    appGroupDefaults().setBool(MCPSettings::enabledKey, true);
    appGroupDefaults().setInteger(MCPSettings::portKey, port);
    return port;
}

inline bool socketUp() { return QFileInfo(controlSocketPath()).exists(); }

// The person allows the program that asks to use the control socket, as the prompt's button does.
inline void allowAskingPrograms() {
    for (const PendingClientApproval& pending : ClientGate::shared().pendingApprovals())
        ClientGate::shared().answerPending(pending.key, true);
}

// Waits for the program while the GUI loop turns (its requests hop there); its output.
inline QByteArray runTurning(const QStringList& command) {
    auto out = std::async(std::launch::async, [command] { return socket_client_tools::runWithInput(command, {}); });
    if (!QTest::qWaitFor(
            [&] {
                allowAskingPrograms();
                return out.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            120000))
        qFatal("the program never ended");
    return out.get();
}

inline Json parsedJson(const QByteArray& bytes) {
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// `orvel <verb> <args…>` on the control socket; its reply.
inline Json orvel(const QString& tool, const QStringList& args) {
    return parsedJson(runTurning(QStringList{tool} + args).trimmed());
}

// The MCP endpoint's token as the app stored it.
inline QString mcpToken() {
    return KeychainStore::read(MCPSettings::tokenItemID(), KeychainStore::Slot::secret).value_or(QString());
}

inline QString mcpSDK() {
    return qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
}

// Tool calls over one session of the official client: {"results": [{"isError", "reply"}, …]}.
inline Json mcpCalls(int port, const QString& token, const Json& calls) {
    const QString script =
        qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/automation/mcp_sdk_calls.mjs");
    return parsedJson(
        runTurning({QStringLiteral("node"), script, mcpSDK(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port),
                    token, QStringLiteral("drive-agent"), QString::fromStdString(calls.dump())}));
}

}  // namespace window_verbs_drive
