#pragma once

#include "automation/AgentAuditEntry.h"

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

    // Who a secret grant approved for this caller belongs to: its source and client id when it
    // has one, else its name.
    QString grantHolder() const;

    // A control-socket client that the socket named (program and process id).
    static ControlCaller localClient(const QString& clientName);
    // A call that no endpoint named: it may ping and list, nothing that needs a right.
    static ControlCaller unnamedLocal();
};
