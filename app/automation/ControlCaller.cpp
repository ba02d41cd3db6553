#include "automation/ControlCaller.h"

ControlCaller ControlCaller::localClient(const QString& clientName) {
    ControlCaller c;
    c.name = clientName;
    c.canReadSecrets = true;
    c.canWriteLibrary = true;
    c.source = AgentSource::localSocket;
    c.canUpload = true;
    return c;
}

ControlCaller ControlCaller::unnamedLocal() {
    ControlCaller c;
    c.name = QStringLiteral("local socket");
    c.source = AgentSource::localSocket;
    return c;
}
