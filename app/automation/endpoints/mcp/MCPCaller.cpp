/*
 * Builds the caller identity that a tool call runs under and the report that tells an agent what
 * it may do. Both turn on whether a network caller is given: without one the client is on this
 * computer, with one its own permissions shape the answers. The report is put together from the
 * facts passed in, the network caller and the tool table, and it only describes rights; nothing
 * here enforces them.
 */
#include "automation/endpoints/mcp/MCPCaller.h"

#include "automation/endpoints/mcp/MCPToolTable.h"

namespace MCPCaller {

ControlCaller caller(const QString& client, const QString& sessionID, const std::optional<ControlCaller>& network,
                     bool allowsLibraryWrites) {
    ControlCaller c = makeMCPCaller(client, allowsLibraryWrites, network);
    // Set after the caller is made, so a local and a network caller both carry the session of this
    // call.
    c.sessionID = sessionID;
    return c;
}

// Words the web and file limits first, since they depend most on where the client is, then
// collects the tool names and the other limits, and puts them together last. The JSON type keeps
// insertion order, so the order of the assignments is the order the agent reads.
nlohmann::ordered_json pingReport(const PingFacts& facts, const std::optional<ControlCaller>& network) {
    // Ends in the middle of a sentence; each use has to append how private addresses are treated.
    static const std::string webPage =
        "orvel_web_* drives one hidden web page on the computer running Orvel: main frame only, no screenshots, "
        "input dispatched as DOM events; a site that insists on trusted input will ignore it. Private and local "
        "addresses are ";
    std::string web;
    std::string files;
    if (!network) {
        web = webPage + (facts.allowsPrivateHosts ? "allowed by the person's settings"
                                                  : "refused; the person can allow them in Settings > Automation");
        files = "localPath in orvel_get, orvel_put and orvel_sync is a path on this computer; orvel_stage_* can also "
                "hold files for orvel_put and orvel_sync";
    } else {
        // The private address setting is not consulted for a network client: with the web right it
        // reads "always refused", whatever facts.allowsPrivateHosts says.
        web = network->canUseWeb
                  ? webPage + "always refused to a client on another machine"
                  : "not available to this client: the page runs with the saved logins of the computer running "
                    "Orvel, and the person can turn on \"Can use the web page\" for it in Settings > Automation > "
                    "Clients";
        files = network->canUpload
                    ? "you are on another machine: localPath cannot name a path on the computer running Orvel. To "
                      "publish your files, send them with orvel_stage_create and orvel_stage_put and pass the "
                      "stage:<id> as localPath to orvel_sync or orvel_put; orvel_get is not available"
                    : "you are on another machine: localPath cannot name a path on the computer running Orvel, and "
                      "this client may not upload files (the person can turn on \"Can upload files\" for it in "
                      "Settings > Automation > Clients); orvel_ls, orvel_stat, orvel_mkdir and orvel_rm work";
    }

    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    // Names come from the table itself, so a tool added there shows up in the report without a
    // change here.
    for (const MCPTool& tool : mcpToolTable()) tools.push_back(tool.name);

    nlohmann::ordered_json limits;
    // A network client is told its own right: the setting and its device's permission.
    const bool mayWrite = facts.allowsLibraryWrites && (!network || network->canWriteLibrary);
    if (mayWrite)
        limits["libraryWrites"] = "allowed";
    else if (!facts.allowsLibraryWrites)
        limits["libraryWrites"] = "not allowed; the user can enable this in Settings > Automation";
    else
        limits["libraryWrites"] =
            "not allowed for this client; the person can turn on \"Can add to the library\" for it in "
            "Settings > Automation > Clients";
    limits["secretValues"] = "only for secrets ticked 'readable by automation'; every other one is refused";
    limits["hostKeys"] =
        "a key in ~/.ssh/known_hosts is trusted automatically; any other unknown key refuses, and "
        "orvel_host_trust_request (ask in Orvel) or orvel_host_trust (a fingerprint the user confirmed) resolves it";
    limits["ui"] =
        "the window is not drivable over MCP, apart from orvel_diff's Compare window and the orvel_git_* / "
        "orvel_svn_* tools, which drive a repository connection's source-control tab (opening it if needed) from "
        "this computer only; discarding changes, reverting and deleting branches are not available";
    limits["web"] = web;
    limits["exec"] =
        "orvel_exec runs one command on an SSH or SFTP connection the person has set to allow it (automationCanExec "
        "in orvel_connections); no PTY, 60s default timeout, output over 256 KB per stream is cut; every command is "
        "audited";
    limits["files"] = files;

    nlohmann::ordered_json report;
    report["ok"] = true;
    report["app"] = "Orvel";
    report["version"] = facts.version.toStdString();
    // Where the app is installed and its process are of use on this computer only.
    if (!network) {
        report["bundlePath"] = facts.bundlePath.toStdString();
        report["pid"] = facts.pid;
    }
    report["connections"] = facts.connections;
    // The same value that chose the libraryWrites text, so flag and text cannot disagree.
    report["canWriteLibrary"] = mayWrite;
    report["tools"] = std::move(tools);
    report["limits"] = std::move(limits);
    return report;
}

}  // namespace MCPCaller
