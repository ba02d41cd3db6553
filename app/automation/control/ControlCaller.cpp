/*
 * Builds the caller record for each way a control request can arrive. Each factory starts from a
 * ControlCaller whose rights are all false and sets only what its route allows, so a right added
 * to the struct stays off until a factory grants it. makeMCPCaller can wrap the result of
 * makeNetworkCaller, and then passes on no right that the network caller lacks.
 */
#include "automation/control/ControlCaller.h"

#include "common/text/UuidText.h"

ControlCaller ControlCaller::localClient(const QString& clientName) { return makeLocalSocketCaller(clientName); }

ControlCaller makeLocalSocketCaller(const QString& clientName) {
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
    // The client id is tried before the session, so a client that has one keeps the same holder
    // across MCP sessions.
    if (clientID) return storedForm(source) + QLatin1Char(':') + uuidText(*clientID);
    if (sessionID) return storedForm(source) + QStringLiteral(":session:") + *sessionID;
    return name;
}

bool isOnThisComputer(const std::optional<ControlCaller>& caller) {
    // Both tests are needed: an MCP call carried by a network client has the source mcp, and only
    // isRemote tells that it came from elsewhere.
    return !caller || (caller->source != AgentSource::network && !caller->isRemote);
}

ControlCaller makeNetworkCaller(const ControlCandidate& client, bool canUpload, bool canUseWeb) {
    ControlCaller c;
    c.name = client.name;
    c.canReadSecrets = client.canReadSecrets;
    c.canWriteLibrary = client.canWriteLibrary;
    c.source = AgentSource::network;
    c.isRemote = true;
    c.clientID = client.id;
    c.canUpload = canUpload;
    c.canUseWeb = canUseWeb;
    return c;
}

ControlCaller makeMCPCaller(const QString& client, bool allowsLibraryWrites,
                            const std::optional<ControlCaller>& network) {
    ControlCaller c;
    c.name = QStringLiteral("mcp:") + client;
    c.source = AgentSource::mcp;
    if (!network) {
        c.canReadSecrets = true;
        c.canWriteLibrary = allowsLibraryWrites;
        c.canUpload = true;
        return c;
    }
    c.name += QStringLiteral(" via ") + network->name;
    c.canReadSecrets = network->canReadSecrets;
    c.canWriteLibrary = allowsLibraryWrites && network->canWriteLibrary;
    c.isRemote = true;
    c.clientID = network->clientID;
    c.canUpload = network->canUpload;
    c.canUseWeb = network->canUseWeb;
    return c;
}
