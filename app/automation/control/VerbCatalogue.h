/*
 * Holds the verbs as a compile-time table with constexpr searches over it. find and findAlias scan
 * the rows from the top and return pointers into the table, which stay valid as long as the
 * program runs. namesOf collects the names of one surface into an array that countOf has sized. A
 * new verb needs a row before the dispatcher knows it, and a new family needs a handler as well.
 */
#pragma once

// Every control verb, named once: the handler family that answers it, its class in the audit
// log, the request key whose text labels the dispatcher's audit entry, the MCP tool that runs it
// and the command-line alias. The dispatcher, the audit log, the MCP tool table and the `orvel`
// tool all read this table; the tool links no Qt, so it is plain C++.

#include <array>
#include <cstddef>
#include <string_view>

namespace VerbCatalogue {

// The handler that answers a verb; verbs of one family share it. ping and mcp.token are the
// dispatcher's own.
enum class Family {
    // ping and mcpToken have rows so that the lookup by name finds them, but dispatch answers both
    // before it looks for a handler; one put in for them would never run.
    ping,
    mcpToken,
    // secret.list has no audit label, so the dispatcher runs it directly, while secret.get goes
    // through the recorder under the name asked for.
    secretList,
    secretGet,
    // The one family whose required key the dispatcher checks itself: without sql no handler is
    // called.
    query,
    connectionList,
    connectionCreate,
    workspaceList,
    credentialList,
    tunnelList,
    connectionLog,
    activityList,
    workspaceCreate,
    // Labelled from the request's label key, where the other create verbs that carry an audit
    // label use name.
    credentialCreate,
    // The audit label is the target, not the connection: connection.move is labelled with
    // toWorkspace, and the credential and tunnel verbs with the credential or tunnel given.
    connectionMove,
    connectionCredential,
    tunnelCreate,
    connectionTunnel,
    workspaceIcon,
    secretSet,
    // One handler serves request.create, request.list and request.cancel, so it has to branch on
    // the request's cmd.
    requestVerbs,
    hostTrust,
    // The prefix of a verb does not settle its family: fs.diff stands alone here, while the other
    // fs verbs share fileVerbs.
    fsDiff,
    // The four stage verbs are all classed as other, even stage.put and stage.delete, unlike
    // fs.put and fs.rm.
    stageVerbs,
    // The rows of this family are the ones that carry a command-line alias.
    fileVerbs,
    noteVerbs,
    sshExec,
    // Covers the same rows as the web surface, so namesOf for that surface lists exactly this
    // family's verbs.
    webVerbs,
    // Answers every verb of the window surface through one handler. These verbs appear in neither
    // the socket's nor the web page's name list, but dispatch looks up by name alone and does not
    // consult the surface.
    uiDispatch,
};

// What a verb does, as its audit entries class it.
enum class VerbClass { read, write, delete_, query, exec, other };

// Where the verb belongs: the socket's own verbs, the hidden web page's, the window's.
enum class Surface { socket, web, window };

// A plain aggregate: the rows fill it by position, so a field added or moved here means changing
// every row. The pointers refer to string literals, so nothing is owned or freed.
struct Entry {
    // Must be unique in the table, since find stops at the first match and a second row of the
    // same name would never be reached.
    const char* verb;
    // The key under which run looks for the handler.
    Family family;
    // Belongs to the verb and not to its family: within fileVerbs, fs.get is read, fs.put is write
    // and fs.rm is delete_.
    VerbClass verbClass;
    Surface surface;
    // The request key whose text labels the audit entry the dispatcher writes; none when the
    // verb writes its own entries or none.
    const char* auditLabel;
    // Has to be spelled out because it does not follow from the verb: connection.log is run by
    // orvel_logins, fs.list by orvel_ls and ui.compare.open by orvel_diff.
    const char* mcpTool;   // none when no MCP tool runs the verb
    const char* cliAlias;  // none when the tool takes the verb's own name only
};

namespace table {
using F = Family;
using C = VerbClass;
using S = Surface;
// Fills the optional text columns. It is a null pointer and not an empty text, so readers must
// test for it before they make a string_view.
inline constexpr const char* none = nullptr;

// In the order the tool's help lists them.
inline constexpr Entry entries[] = {
    {"ping", F::ping, C::other, S::socket, none, "orvel_ping", none},
    {"mcp.token", F::mcpToken, C::other, S::socket, none, none, none},
    {"query", F::query, C::query, S::socket, none, "orvel_query", none},
    {"connection.list", F::connectionList, C::other, S::socket, none, "orvel_connections", none},
    {"connection.create", F::connectionCreate, C::write, S::socket, "name", "orvel_connection_create", none},
    {"connection.move", F::connectionMove, C::write, S::socket, "toWorkspace", "orvel_connection_move", none},
    {"connection.credential", F::connectionCredential, C::write, S::socket, "credential", "orvel_connection_credential",
     none},
    {"connection.tunnel", F::connectionTunnel, C::write, S::socket, "tunnel", "orvel_connection_tunnel", none},
    {"connection.log", F::connectionLog, C::other, S::socket, none, "orvel_logins", none},
    {"workspace.list", F::workspaceList, C::other, S::socket, none, "orvel_workspaces", none},
    {"workspace.create", F::workspaceCreate, C::write, S::socket, "name", "orvel_workspace_create", none},
    {"workspace.icon", F::workspaceIcon, C::write, S::socket, "name", "orvel_workspace_icon", none},
    {"credential.list", F::credentialList, C::other, S::socket, none, "orvel_credentials", none},
    {"credential.create", F::credentialCreate, C::write, S::socket, "label", "orvel_credential_create", none},
    {"tunnel.list", F::tunnelList, C::other, S::socket, none, "orvel_tunnels", none},
    {"tunnel.create", F::tunnelCreate, C::write, S::socket, "name", "orvel_tunnel_create", none},
    {"secret.list", F::secretList, C::other, S::socket, none, "orvel_secrets", none},
    {"secret.get", F::secretGet, C::read, S::socket, "name", "orvel_secret_get", none},
    {"secret.set", F::secretSet, C::write, S::socket, "name", "orvel_secret_set", none},
    {"activity.list", F::activityList, C::other, S::socket, none, "orvel_activity", none},
    {"request.create", F::requestVerbs, C::write, S::socket, none, "orvel_request", none},
    {"request.list", F::requestVerbs, C::other, S::socket, none, "orvel_requests", none},
    {"request.cancel", F::requestVerbs, C::write, S::socket, none, "orvel_request_cancel", none},
    {"host.trust", F::hostTrust, C::write, S::socket, none, "orvel_host_trust", none},
    {"host.trust_request", F::hostTrust, C::other, S::socket, none, "orvel_host_trust_request", none},
    {"fs.list", F::fileVerbs, C::read, S::socket, none, "orvel_ls", "ls"},
    {"fs.stat", F::fileVerbs, C::read, S::socket, none, "orvel_stat", "stat"},
    {"fs.get", F::fileVerbs, C::read, S::socket, none, "orvel_get", "get"},
    {"fs.put", F::fileVerbs, C::write, S::socket, none, "orvel_put", "put"},
    {"fs.mkdir", F::fileVerbs, C::write, S::socket, none, "orvel_mkdir", "mkdir"},
    {"fs.rm", F::fileVerbs, C::delete_, S::socket, none, "orvel_rm", "rm"},
    {"fs.sync", F::fileVerbs, C::other, S::socket, none, "orvel_sync", "sync"},
    {"fs.diff", F::fsDiff, C::read, S::socket, none, none, none},
    {"stage.create", F::stageVerbs, C::other, S::socket, none, "orvel_stage_create", none},
    {"stage.put", F::stageVerbs, C::other, S::socket, none, "orvel_stage_put", none},
    {"stage.list", F::stageVerbs, C::other, S::socket, none, "orvel_stage_list", none},
    {"stage.delete", F::stageVerbs, C::other, S::socket, none, "orvel_stage_delete", none},
    {"note.list", F::noteVerbs, C::other, S::socket, none, "orvel_notes", none},
    {"note.get", F::noteVerbs, C::read, S::socket, none, "orvel_note_get", none},
    {"note.set", F::noteVerbs, C::write, S::socket, none, "orvel_note_set", none},
    {"ssh.exec", F::sshExec, C::exec, S::socket, none, "orvel_exec", none},
    {"web.navigate", F::webVerbs, C::write, S::web, none, "orvel_web_navigate", none},
    {"web.snapshot", F::webVerbs, C::other, S::web, none, "orvel_web_snapshot", none},
    {"web.click", F::webVerbs, C::write, S::web, none, "orvel_web_click", none},
    {"web.type", F::webVerbs, C::write, S::web, none, "orvel_web_type", none},
    {"web.press", F::webVerbs, C::write, S::web, none, "orvel_web_press", none},
    {"web.select", F::webVerbs, C::write, S::web, none, "orvel_web_select", none},
    {"web.back", F::webVerbs, C::write, S::web, none, "orvel_web_back", none},
    {"web.console", F::webVerbs, C::other, S::web, none, "orvel_web_console", none},
    {"web.close", F::webVerbs, C::other, S::web, none, "orvel_web_close", none},
    {"ui.state", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.tab.state", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.tab.open", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.tab.select", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.tab.close", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.browser.cd", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.browser.select", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.editor.open", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.local.cd", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.local.select", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.editor.select", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.editor.save", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.editor.close", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.git.state", F::uiDispatch, C::other, S::window, none, "orvel_git_status", none},
    {"ui.git.refresh", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.git.mode", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.git.select", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.git.stage", F::uiDispatch, C::write, S::window, none, "orvel_git_stage", none},
    {"ui.git.unstage", F::uiDispatch, C::write, S::window, none, "orvel_git_unstage", none},
    {"ui.git.hunk", F::uiDispatch, C::write, S::window, none, none, none},
    {"ui.git.discard", F::uiDispatch, C::delete_, S::window, none, none, none},
    {"ui.git.message", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.git.commit", F::uiDispatch, C::write, S::window, none, "orvel_git_commit", none},
    {"ui.git.branch", F::uiDispatch, C::write, S::window, none, "orvel_git_branch", none},
    {"ui.git.diff", F::uiDispatch, C::other, S::window, none, "orvel_git_diff", none},
    {"ui.git.log", F::uiDispatch, C::other, S::window, none, "orvel_git_log", none},
    {"ui.git.branches", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.git.fetch", F::uiDispatch, C::other, S::window, none, "orvel_git_fetch", none},
    {"ui.git.pull", F::uiDispatch, C::write, S::window, none, "orvel_git_pull", none},
    {"ui.git.push", F::uiDispatch, C::write, S::window, none, "orvel_git_push", none},
    {"ui.svn.state", F::uiDispatch, C::other, S::window, none, "orvel_svn_status", none},
    {"ui.svn.refresh", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.svn.diff", F::uiDispatch, C::other, S::window, none, "orvel_svn_diff", none},
    {"ui.svn.log", F::uiDispatch, C::other, S::window, none, "orvel_svn_log", none},
    {"ui.svn.add", F::uiDispatch, C::write, S::window, none, "orvel_svn_add", none},
    {"ui.svn.resolve", F::uiDispatch, C::write, S::window, none, "orvel_svn_resolve", none},
    {"ui.svn.commit", F::uiDispatch, C::write, S::window, none, "orvel_svn_commit", none},
    {"ui.svn.update", F::uiDispatch, C::write, S::window, none, "orvel_svn_update", none},
    {"ui.dynamo.state", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.select", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.query", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.scan", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.more", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.statement", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.inspect", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.refresh", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.open", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.set", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.dynamo.delete", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.compare.open", F::uiDispatch, C::other, S::window, none, "orvel_diff", none},
    {"ui.merge.open", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.sheet.state", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.screenshot", F::uiDispatch, C::other, S::window, none, none, none},
    {"ui.viewtree", F::uiDispatch, C::other, S::window, none, none, none},
};
}  // namespace table

using table::entries;

// The null test comes first because most rows have no alias, and a string_view must not be built
// from null. The comparison covers length and case, so "fs.ge" and "FS.GET" do not match "fs.get".
constexpr bool sameText(const char* a, std::string_view b) { return a != nullptr && std::string_view(a) == b; }

// The verb's entry; none for a text that names no verb.
constexpr const Entry* find(std::string_view verb) {
    // The loop variable must stay a reference: with a copy, the returned pointer would refer to a
    // local that is gone. Aliases are not searched, so "ls" finds nothing here.
    for (const Entry& entry : entries)
        if (sameText(entry.verb, verb)) return &entry;
    return nullptr;
}

// The verb an alias stands for; none for a text that is no alias.
constexpr const Entry* findAlias(std::string_view alias) {
    // "ls" gives the entry of fs.list. The full name "fs.list" gives none, so a tool that accepts
    // both forms has to ask find as well.
    for (const Entry& entry : entries)
        if (sameText(entry.cliAlias, alias)) return &entry;
    return nullptr;
}

// The surface is a template parameter so that the count is a constant, which namesOf needs as the
// size of its array.
template <Surface surface>
constexpr std::size_t countOf() {
    std::size_t n = 0;
    // Adds one for each matching row; the nine web rows give 9.
    for (const Entry& entry : entries) n += entry.surface == surface ? 1 : 0;
    return n;
}

// The names of one surface's verbs, in table order.
template <Surface surface>
constexpr std::array<const char*, countOf<surface>()> namesOf() {
    // Starts with every slot null. The loop below fills them all, because it selects rows by the
    // same test that countOf counted with; if the two tests differed, slots would stay null or i
    // would run past the end.
    std::array<const char*, countOf<surface>()> names{};
    // Counts matches, not rows: web.navigate lands in slot 0 although the socket's rows come
    // before it.
    std::size_t i = 0;
    for (const Entry& entry : entries)
        if (entry.surface == surface) names[i++] = entry.verb;
    return names;
}

}  // namespace VerbCatalogue
