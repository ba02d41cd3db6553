#pragma once

#include "automation/approvals/AgentAuditEntry.h"

#include <QString>
#include <QUuid>

#include <optional>

// Who sends a control request and with which rights. Endpoints build it; the dispatcher settles
// one for every call, so a handler always has a caller to check.
struct ControlCaller {
    QString name;
    bool canReadSecrets = false;
    bool canWriteLibrary = false;
    AgentSource source = AgentSource::localSocket;
    bool isRemote = false;
    std::optional<QUuid> clientID;
    bool canUpload = false;
    bool canUseWeb = false;
    // The MCP session the call came in, as the server issued it. A client name is self-declared,
    // so grants and requests are held by the session, never by the name alone.
    std::optional<QString> sessionID;

    // Who a grant approved for this caller belongs to: its source and client id when it has one,
    // else its source and MCP session when it has one, else its name.
    QString grantHolder() const;

    // The earlier name of makeLocalSocketCaller.
    static ControlCaller localClient(const QString& clientName);
    // A call that no endpoint named: it may ping and list, nothing that needs a right.
    static ControlCaller unnamedLocal();
};

// One enabled network client as its authentication sees it: a copy of its library record, made
// on the GUI thread. The id is also the keychain account of the client's token.
struct ControlCandidate {
    QUuid id;
    QString name;
    bool canReadSecrets = false;
    bool canWriteLibrary = false;
};

// A control-socket client that the socket named (program and process id): every right but the
// web page.
ControlCaller makeLocalSocketCaller(const QString& clientName);

// True for a request with no caller, or whose caller neither came over the network nor runs on
// another machine.
bool isOnThisComputer(const std::optional<ControlCaller>& caller);

// The caller of an authenticated network client. It counts as remote whichever endpoint passes
// it on.
ControlCaller makeNetworkCaller(const ControlCandidate& client, bool canUpload, bool canUseWeb);

// The caller of an MCP tool call: "mcp:<client>" on this computer; with the network client that
// carried it, "mcp:<client> via <network name>", remote, with the network client's rights and
// library writes only when both the setting and the client allow them.
ControlCaller makeMCPCaller(const QString& client, bool allowsLibraryWrites,
                            const std::optional<ControlCaller>& network);
