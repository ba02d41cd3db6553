/*
 * Builds the two kinds of local caller and the text that ties a grant to its holder.
 */
#include "automation/ControlCaller.h"

#include "common/UuidText.h"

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

QString ControlCaller::grantHolder() const {
    // The id goes before the name, so a renamed client keeps its holder text; the source prefix
    // keeps equal ids from two sources apart.
    if (clientID) return storedForm(source) + QLatin1Char(':') + uuidText(*clientID);
    return name;
}
