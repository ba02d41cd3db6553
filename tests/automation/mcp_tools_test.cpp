// The MCP tool table as agents see it: every tool's name, verb, arguments and their types in
// order, the input schemas built from them, and the texts that state values, defaults and limits.

#include "automation/endpoints/mcp/MCPToolTable.h"
#include "files/backends/RemoteFileBackend.h"
#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

namespace mcp_tools_test {

namespace {

using Json = nlohmann::ordered_json;

// One expected tool, held against the table entry at the same index. The arguments stay in one
// string so that a tool reads as a single line; parse() turns that string into the shape that is
// compared.
struct Row {
    const char* name;
    const char* verb;
    // "name (type)*, …": text unless a type is given; the star marks a required argument.
    const char* arguments;
};

// The order here is part of what is checked, because the first test compares table[i] with
// rows[i]. A tool that is added, moved or renamed in the table needs the same edit at the same
// place here, otherwise each row after it fails as well.
const Row rows[] = {
    {"orvel_ping", "ping", ""},
    {"orvel_activity", "activity.list", "connection, since, failed (boolean), origin, limit (integer)"},
    {"orvel_logins", "connection.log", "server, connection, event, since, failed (boolean), limit (integer)"},
    {"orvel_connections", "connection.list", "workspace"},
    {"orvel_ls", "fs.list", "connection*, path, workspace"},
    {"orvel_stat", "fs.stat", "connection*, path*, workspace"},
    {"orvel_get", "fs.get", "connection*, remotePath*, localPath*, workspace"},
    {"orvel_put", "fs.put", "connection*, localPath*, remotePath*, recursive (boolean), workspace"},
    {"orvel_sync", "fs.sync",
     "connection*, workspace, localPath*, remotePath*, direction, dryRun (boolean), delete (boolean), exclude (array)"},
    {"orvel_stage_create", "stage.create", "name"},
    {"orvel_stage_put", "stage.put", "stage*, files (array)*"},
    {"orvel_stage_list", "stage.list", "stage"},
    {"orvel_stage_delete", "stage.delete", "stage*"},
    {"orvel_diff", "ui.compare.open",
     "left*, right*, patch (boolean), leftConnection, rightConnection, exclude (array), maxBytes (integer), label, workspace"},
    {"orvel_mkdir", "fs.mkdir", "connection*, path*, workspace"},
    {"orvel_rm", "fs.rm", "connection*, path*, recursive (boolean), workspace"},
    {"orvel_query", "query", "connection*, sql*, workspace"},
    {"orvel_exec", "ssh.exec", "connection*, command*, stdin, timeout (integer), workspace"},
    {"orvel_notes", "note.list", "workspace"},
    {"orvel_note_get", "note.get", "name*, workspace, source"},
    {"orvel_note_set", "note.set", "name*, body*, append (boolean), workspace, source"},
    {"orvel_host_trust_request", "host.trust_request", "connection*, workspace"},
    {"orvel_host_trust", "host.trust", "connection*, fingerprint*, workspace"},
    {"orvel_connection_create", "connection.create",
     "name*, engine*, host, port (integer), database, path, tls, signIn, entraAccount, entraTenant, username, password, credential, workspace"},
    {"orvel_secrets", "secret.list", "workspace"},
    {"orvel_secret_get", "secret.get", "name*, workspace"},
    {"orvel_workspaces", "workspace.list", ""},
    {"orvel_workspace_create", "workspace.create", "name*, colorIndex (integer), colorHex, icon, tags (array)"},
    {"orvel_credentials", "credential.list", "workspace"},
    {"orvel_credential_create", "credential.create", "label*, type, identity, secret, passphrase, notes"},
    {"orvel_workspace_icon", "workspace.icon", "name*, path*"},
    {"orvel_connection_move", "connection.move", "connection*, toWorkspace*, workspace"},
    {"orvel_connection_credential", "connection.credential", "connection*, credential*, workspace"},
    {"orvel_tunnels", "tunnel.list", ""},
    {"orvel_tunnel_create", "tunnel.create",
     "name*, host*, port (integer), username, auth, secret, passphrase, fingerprint"},
    {"orvel_connection_tunnel", "connection.tunnel", "connection*, tunnel, workspace"},
    {"orvel_request", "request.create", "kind*, subject*, workspace, reason"},
    {"orvel_requests", "request.list", "requestID, status"},
    {"orvel_request_cancel", "request.cancel", "requestID*"},
    {"orvel_web_navigate", "web.navigate", "url*"},
    {"orvel_web_snapshot", "web.snapshot", ""},
    {"orvel_web_click", "web.click", "ref*"},
    {"orvel_web_type", "web.type", "ref*, text*, submit (boolean)"},
    {"orvel_web_press", "web.press", "key*"},
    {"orvel_web_select", "web.select", "ref*, value*"},
    {"orvel_web_back", "web.back", ""},
    {"orvel_web_console", "web.console", "limit (integer)"},
    {"orvel_web_close", "web.close", ""},
    {"orvel_git_status", "ui.git.state", "connection*, workspace"},
    {"orvel_git_diff", "ui.git.diff", "connection*, path, side, maxBytes (integer), workspace"},
    {"orvel_git_log", "ui.git.log", "connection*, limit (integer), workspace"},
    {"orvel_git_stage", "ui.git.stage", "connection*, path, index (integer), workspace"},
    {"orvel_git_unstage", "ui.git.unstage", "connection*, path, workspace"},
    {"orvel_git_commit", "ui.git.commit", "connection*, message*, workspace"},
    {"orvel_git_branch", "ui.git.branch", "connection*, branch, create (boolean), workspace"},
    {"orvel_git_fetch", "ui.git.fetch", "connection*, workspace"},
    {"orvel_git_pull", "ui.git.pull", "connection*, workspace"},
    {"orvel_git_push", "ui.git.push", "connection*, workspace"},
    {"orvel_svn_status", "ui.svn.state", "connection*, workspace"},
    {"orvel_svn_diff", "ui.svn.diff", "connection*, path, maxBytes (integer), workspace"},
    {"orvel_svn_log", "ui.svn.log", "connection*, limit (integer), workspace"},
    {"orvel_svn_add", "ui.svn.add", "connection*, paths (array)*, workspace"},
    {"orvel_svn_commit", "ui.svn.commit", "connection*, message*, paths (array), workspace"},
    {"orvel_svn_update", "ui.svn.update", "connection*, workspace"},
    {"orvel_svn_resolve", "ui.svn.resolve", "connection*, paths (array)*, workspace"},
    {"orvel_secret_set", "secret.set", "name*, secret*, workspace, service, envVar, readable (boolean)"},
};

// The meeting point of the two sides: parse() builds these from a row's text and the first test
// builds them from the real arguments. The defaulted comparison covers name, type and the required
// flag, so comparing two vectors also checks the number and order of the arguments.
struct Declared {
    std::string name;
    std::string type;
    bool required;
    bool operator==(const Declared&) const = default;
};

// Reads a row's argument text. "files (array)*" becomes name files, type array, required;
// "connection*" becomes a required string; "limit (integer)" an optional integer. The text is
// split at each comma, so neither a name nor a type may contain one.
std::vector<Declared> parse(const std::string& list) {
    std::vector<Declared> out;
    std::stringstream in(list);
    std::string item;
    // An empty text yields no item at all, so a tool without arguments parses to an empty vector
    // and matches an empty argument list.
    while (std::getline(in, item, ',')) {
        // The split leaves the blank that follows each comma. It has to go before the comparison,
        // since " workspace" and "workspace" are different names.
        item.erase(0, item.find_first_not_of(' '));
        Declared d{item, "string", false};
        // The star comes off before the type is cut out, because in "files (array)*" it stands
        // behind the parenthesis. Cutting the type first would erase the star with it and the
        // argument would count as optional.
        if (!d.name.empty() && d.name.back() == '*') {
            d.required = true;
            d.name.pop_back();
        }
        // For "limit (integer)" the blank before the parenthesis is at 5 and the closing one at
        // 14. The type therefore starts at 7 and is 14 - 5 - 2 = 7 characters long, and erasing
        // from 5 leaves "limit". Without a parenthesis the type stays "string".
        if (const auto open = d.name.find(" ("); open != std::string::npos) {
            d.type = d.name.substr(open + 2, d.name.find(')') - open - 2);
            d.name.erase(open);
        }
        out.push_back(d);
    }
    return out;
}

// Finds an argument by its exact name. The result points into the tool that was passed in, so it
// is valid no longer than that tool; null means that the tool has no such argument, which the
// shared-wording check below uses to skip it.
const MCPArgument* argumentOf(const MCPTool& tool, const std::string& name) {
    for (const MCPArgument& a : tool.arguments)
        if (a.name == name) return &a;
    return nullptr;
}

}  // namespace

TEST(MCPToolTable, EveryToolItsVerbAndItsArguments) {
    const std::vector<MCPTool>& table = mcpToolTable();
    // This has to stop the test rather than just record a failure: the loop below indexes rows
    // with the table's positions and would read past its end if the table were longer.
    ASSERT_EQ(table.size(), std::size(rows));
    EXPECT_EQ(table.front().name, "orvel_ping");
    EXPECT_EQ(table.back().name, "orvel_secret_set");
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); ++i) {
        const MCPTool& tool = table[i];
        // The checks in the loop look alike for each tool, so the trace adds the expected name to
        // a failure message and shows which row it belongs to.
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(tool.name, rows[i].name);
        EXPECT_EQ(tool.verb, rows[i].verb);
        std::vector<Declared> declared;
        // Copies just the three compared parts. Descriptions are left out here because the rows do
        // not hold them; they are checked for being non-empty below and for their wording in a
        // later test.
        for (const MCPArgument& a : tool.arguments) declared.push_back({a.name, a.type, a.required});
        EXPECT_EQ(declared, parse(rows[i].arguments));
        EXPECT_FALSE(tool.description.empty());
        for (const MCPArgument& a : tool.arguments) EXPECT_FALSE(a.description.empty()) << a.name;
        // insert() reports false in second when the name was there already, so a repeated name
        // fails at its second appearance.
        EXPECT_TRUE(names.insert(tool.name).second) << "named once";
        // Compares addresses and not contents: the lookup has to hand out the table's own entry.
        // That also relies on mcpToolTable() returning the same table on each call, since a table
        // built afresh would have other addresses.
        EXPECT_EQ(mcpFindTool(tool.name), &tool);
        // Texts speak of this system.
        EXPECT_EQ(tool.description.find("Mac"), std::string::npos);
        EXPECT_EQ(tool.description.find("WebKit"), std::string::npos);
        // Only the diff has an alternate verb, only the stage and branch tools a route.
        EXPECT_EQ(tool.alternate.has_value(), tool.name == "orvel_diff");
        // Both sides are booleans, so the equality works in two directions: it fails when one of
        // the two named tools lacks a route and also when another tool has one. The lines for
        // alternate and objectItems are built the same way.
        EXPECT_EQ(bool(tool.route), tool.name == "orvel_git_stage" || tool.name == "orvel_git_branch");
        // Of the array arguments, the files of orvel_stage_put hold objects, and objectItems
        // describes their fields. The other arrays, such as exclude or paths, leave it empty.
        EXPECT_EQ(tool.objectItems.empty(), tool.name != "orvel_stage_put");
    }
    // An unknown name is answered with null, which is what lets a caller tell a wrong tool name
    // from a real one.
    EXPECT_EQ(mcpFindTool("orvel_nope"), nullptr);
    // Fetch runs on a read-only repository, and says so with what it changes.
    const std::string fetch = mcpFindTool("orvel_git_fetch")->description;
    EXPECT_NE(fetch.find("remote-tracking branches"), std::string::npos) << fetch;
    EXPECT_NE(fetch.find("read-only repository"), std::string::npos) << fetch;
    // The listing names the kinds it serves, and none that it refuses.
    const QString ls = QString::fromStdString(mcpFindTool("orvel_ls")->description);
    // Goes over the enum instead of a written list, so a newly added kind without a remote file
    // backend is covered without an edit here. The search ignores case and also finds a display
    // name inside a longer word, which matters when the description is reworded.
    for (const ConnectionKind kind : allCases<ConnectionKind>())
        if (!remoteFileBackend(kind))
            EXPECT_FALSE(ls.contains(displayName(kind), Qt::CaseInsensitive)) << displayName(kind).toStdString();
}

TEST(MCPToolTable, InputSchemas) {
    // A tool without arguments still carries properties and required, as an empty object and an
    // empty array. The comparison is on the dumped text, so the order of the keys counts too, and
    // the ordered JSON type keeps them in the order in which they were added.
    for (const char* bare :
         {"orvel_ping", "orvel_workspaces", "orvel_tunnels", "orvel_web_snapshot", "orvel_web_back", "orvel_web_close"})
        EXPECT_EQ(mcpInputSchema(*mcpFindTool(bare)).dump(), R"({"type":"object","properties":{},"required":[]})")
            << bare;

    const Json query = mcpInputSchema(*mcpFindTool("orvel_query"));
    // Pins the whole schema as text while borrowing the wording of sql from the table, so that
    // description can change without breaking this test. It is pasted in as it stands, which works
    // as long as it holds no character that JSON escapes, such as a quote or a line break.
    EXPECT_EQ(
        query.dump(),
        R"({"type":"object","properties":{"connection":{"type":"string","description":"Name of a connection in Orvel's library."},)"
        R"("sql":{"type":"string","description":")" +
            argumentOf(*mcpFindTool("orvel_query"), "sql")->description +
            R"("},"workspace":{"type":"string","description":"Workspace name, only needed when two connections share a name."}},)"
            R"("required":["connection","sql"]})");

    const Json sync = mcpInputSchema(*mcpFindTool("orvel_sync"));
    // A plain array argument describes its elements as strings; the object form for
    // orvel_stage_put is checked further down.
    EXPECT_EQ(sync.at("properties").at("exclude").at("items").dump(), R"({"type":"string"})");
    // The required names keep the order of the arguments. In orvel_sync the optional workspace
    // stands between connection and localPath, so this also shows that an optional argument is
    // left out without disturbing the rest.
    EXPECT_EQ(sync.at("required").dump(), R"(["connection","localPath","remotePath"])");
    EXPECT_EQ(sync.at("properties").at("dryRun").at("type"), "boolean");
    // The key is absent for a non-array type, not present with an empty value.
    EXPECT_FALSE(sync.at("properties").at("dryRun").contains("items"));

    const Json put = mcpInputSchema(*mcpFindTool("orvel_stage_put"));
    // A reference into put, so put has to stay alive and unchanged while items is in use.
    const Json& items = put.at("properties").at("files").at("items");
    EXPECT_EQ(put.at("properties").at("files").at("type"), "array");
    EXPECT_EQ(items.at("type"), "object");
    // The element objects have a required list of their own, apart from the one of the tool: a
    // piece needs path and data, while offset and mtime may be missing.
    EXPECT_EQ(items.at("required").dump(), R"(["path","data"])");
    // The text of mtime is read back from the same schema, so this line fixes that field's place,
    // type number and keys but not its wording. The wording of path, data and offset is fixed
    // literally.
    EXPECT_EQ(
        items.at("properties").dump(),
        R"({"path":{"type":"string","description":"Relative path inside the stage, e.g. css/site.css."},)"
        R"("data":{"type":"string","description":"The bytes, base64."},)"
        R"("offset":{"type":"integer","description":"Byte offset this piece starts at; 0 or absent creates the file."},)"
        R"("mtime":{"type":"number","description":")" +
            items.at("properties").at("mtime").at("description").get<std::string>() + R"("}})");

    // No schema keyword beyond type, description, properties, items and required.
    for (const MCPTool& tool : mcpToolTable()) {
        const Json schema = mcpInputSchema(tool);
        // Three members are type, properties and required. An extra keyword at the top level, for
        // example one that forbids unknown properties, would raise the count and fail here.
        EXPECT_EQ(schema.size(), 3u) << tool.name;
        // The inner loop looks at the keys of each argument but does not go down into items. The
        // fields of the orvel_stage_put elements are covered by the literal comparison above
        // instead.
        for (const auto& [name, property] : schema.at("properties").items())
            for (const auto& [key, value] : property.items())
                EXPECT_TRUE(key == "type" || key == "description" || key == "items")
                    << tool.name << "." << name << " " << key;
    }
}

// Texts are searched for as fragments, so a description may say more around a quoted sentence.
// What is pinned is the part an agent acts on: accepted values, what happens when an argument is
// left out, and the highest number it may ask for.
TEST(MCPToolTable, TheTextsThatStateValuesDefaultsAndLimits) {
    // One fragment that has to occur in the description of one argument. The same argument may be
    // listed more than once when several separate sentences matter, as each entry is searched for
    // on its own.
    struct Quote {
        const char* tool;
        const char* argument;
        const char* text;
    } quotes[] = {
        {"orvel_activity", "since",
         R"(Only entries at or after this time: an ISO-8601 instant (2026-09-11T14:00:00Z), a date (2026-09-11), or a duration back from now such as 30m, 2h, 7d.)"},
        {"orvel_activity", "origin",
         R"(automation for calls made through this surface, app for what the person did in Orvel's window. Omit for both.)"},
        {"orvel_activity", "limit",
         R"(Most entries to return. Default 100, at most 1000; the response says whether it was truncated.)"},
        {"orvel_logins", "event",
         R"(Only one kind: login, lease, heldOff, cooldown, credentialHold, credentialHoldLifted, closed.)"},
        {"orvel_logins", "since",
         R"(Only entries at or after this time: an ISO-8601 instant, a date, or a duration back from now such as 30m, 2h, 7d.)"},
        {"orvel_logins", "limit",
         R"(Most entries to return. Default 200, at most 2000; the response says whether it was truncated.)"},
        {"orvel_sync", "direction", R"(up (local to the connection, the default) or down (the connection to local).)"},
        {"orvel_sync", "delete",
         R"(Also remove destination files and folders the source no longer has. Off by default; refused when the source is empty.)"},
        {"orvel_sync", "exclude", R"(Added to the defaults.)"},
        {"orvel_diff", "maxBytes", R"(Most patch text to return (default 262144, at most 16 MB).)"},
        {"orvel_exec", "timeout", R"(Seconds the command may run before it is stopped. Default 60, at most 600.)"},
        {"orvel_note_get", "source", R"(a name that is both is refused.)"},
        {"orvel_note_set", "source", R"(a name that is both is refused.)"},
        {"orvel_connection_create", "port", R"(Port. Defaults to the engine's standard port.)"},
        {"orvel_connection_create", "tls", R"(Omit for prefer.)"},
        {"orvel_connection_create", "credential", R"(Pass this OR username/password, not both.)"},
        {"orvel_workspace_create", "colorHex", R"(Custom sRGB hex like FF8800, which overrides colorIndex.)"},
        {"orvel_workspace_create", "icon", R"(A symbol that does not exist is refused rather than shown blank.)"},
        {"orvel_workspace_create", "tags",
         R"(Tag names to attach. A tag that does not exist yet is created, and the response says which.)"},
        {"orvel_credential_create", "type",
         R"(One of usernamePassword, sshKey, accessKeySecret, apiToken. Defaults to usernamePassword.)"},
        {"orvel_credential_create", "passphrase", R"(Private-key passphrase. Only valid for an sshKey credential.)"},
        {"orvel_workspace_icon", "path",
         R"(Local path to an image file. Pass an empty string to clear the icon and fall back to the workspace's symbol.)"},
        {"orvel_tunnel_create", "port", R"(SSH port. Defaults to 22.)"},
        {"orvel_tunnel_create", "auth", R"(password (default) or privateKey.)"},
        {"orvel_connection_tunnel", "tunnel",
         R"(Name of the tunnel to use, from orvel_tunnels. Empty or 'none' detaches.)"},
        {"orvel_request", "subject",
         R"(The name of the thing, as the list tools show it; for grant.path the folder's absolute path; ignored for grant.library.)"},
        {"orvel_requests", "status", R"(pending (default), resolved, or all.)"},
        {"orvel_web_navigate", "url", R"(The URL to open. http or https only.)"},
        {"orvel_web_click", "ref",
         R"(An element ref from the most recent snapshot, such as e12. Refs change whenever the page changes; take a new snapshot after any navigation.)"},
        {"orvel_web_type", "ref",
         R"(An element ref from the most recent snapshot, such as e12. Refs change whenever the page changes; take a new snapshot after any navigation.)"},
        {"orvel_web_select", "ref",
         R"(An element ref from the most recent snapshot, such as e12. Refs change whenever the page changes; take a new snapshot after any navigation.)"},
        {"orvel_web_console", "limit", R"(Most messages to return. Default 100.)"},
        {"orvel_git_diff", "side", R"(head (default), staged or unstaged.)"},
        {"orvel_git_diff", "maxBytes", R"(Most diff text to return (default 262144, at most 16 MB).)"},
        {"orvel_svn_diff", "maxBytes", R"(Most diff text to return (default 262144, at most 16 MB).)"},
        {"orvel_git_log", "limit", R"(How many commits. Default 30, at most 500.)"},
        {"orvel_git_stage", "path",
         R"(The file to stage. Omit to stage everything unstaged (not allowed together with index).)"},
        {"orvel_svn_log", "limit", R"(How many revisions. Default 20, at most 100.)"},
        {"orvel_secret_set", "workspace", R"(Which workspace it belongs to. Defaults to the default workspace.)"},
        {"orvel_secret_set", "envVar",
         R"(Environment-variable name to expose it under. Derived from the name if omitted.)"},
    };
    for (const Quote& q : quotes) {
        const MCPTool* tool = mcpFindTool(q.tool);
        // Both lookups are asserted before their result is used, since a renamed tool or argument
        // gives null. The message then names the entry that no longer matches, and the entries
        // after it are not run.
        ASSERT_TRUE(tool) << q.tool;
        const MCPArgument* argument = argumentOf(*tool, q.argument);
        ASSERT_TRUE(argument) << q.tool << "." << q.argument;
        // find() gives npos when the fragment is missing, so a difference in a single character or
        // in case fails. The message prints the expected text, not the actual description.
        EXPECT_NE(argument->description.find(q.text), std::string::npos)
            << q.tool << "." << q.argument << ": " << q.text;
    }
    // These two arguments occur in many tools and are expected to read the same in each. A new
    // tool that takes one of them is held to the shared sentence automatically, unless it is added
    // to the exceptions below.
    for (const MCPTool& tool : mcpToolTable())
        for (const char* shared : {"connection", "workspace"}) {
            // Null here is normal and means that the tool has no such argument; orvel_ping has
            // neither. The exceptions go by tool, so a listed tool is skipped for connection as
            // well as for workspace, even if just one of its texts differs.
            const MCPArgument* a = argumentOf(tool, shared);
            if (a == nullptr || (tool.name == "orvel_connections" || tool.name == "orvel_secrets" ||
                                 tool.name == "orvel_notes" || tool.name == "orvel_credentials" ||
                                 tool.name == "orvel_secret_set" || tool.name == "orvel_secret_get" ||
                                 tool.name == "orvel_connection_create" || tool.name == "orvel_logins"))
                continue;
            // shared is a plain character pointer, so it is turned into a string before the
            // comparison; comparing the pointers would compare addresses and not text.
            EXPECT_EQ(a->description, std::string(shared) == "connection"
                                          ? "Name of a connection in Orvel's library."
                                          : "Workspace name, only needed when two connections share a name.")
                << tool.name;
        }

    // Fragments of the tools' own descriptions rather than of their arguments. They cover how long
    // things are kept, sizes, what has to be called first, and the names of the settings a person
    // must turn on, which have to agree with the labels used elsewhere.
    const std::pair<const char*, const char*> described[] = {
        {"orvel_logins", "Kept 30 days, on this computer only."},
        {"orvel_put", "A directory needs recursive=true."},
        {"orvel_sync", "ALWAYS call with dryRun true first"},
        {"orvel_stage_delete", "a stage you leave is deleted a day after it was created."},
        {"orvel_diff", "A folder on a connection may hold at most 200 MB."},
        {"orvel_mkdir", "Creates a remote directory."},
        {"orvel_workspace_create",
         "Creates a workspace. Requires the library-write permission (Settings > Automation)."},
        {"orvel_credential_create",
         "Creates a reusable credential. Requires the library-write permission (Settings > Automation)."},
        {"orvel_workspace_icon", "Re-encoded to a 256px PNG."},
        {"orvel_requests", "Answered requests are kept for 30 days."},
        {"orvel_web_type", "The text is not written to the activity log."},
        {"orvel_secret_set", "Requires the library-write permission (Settings > Automation)."},
        {"orvel_stage_create", "\"Can upload files\""},
        {"orvel_exec", "\"Allow automation to run commands\""},
        {"orvel_web_navigate", "(\"Allow private and local addresses\")"},
    };
    for (const auto& [name, text] : described)
        EXPECT_NE(mcpFindTool(name)->description.find(text), std::string::npos) << name << ": " << text;
}

// A route is given the call's arguments and returns the verb to run, which can differ from the
// verb in the tool's row. The cases include arguments of the wrong type, because the choice is
// made from whatever the agent sent.
TEST(MCPToolTable, RoutesPickTheVerbFromTheArguments) {
    const MCPTool& stage = *mcpFindTool("orvel_git_stage");
    const MCPTool& branch = *mcpFindTool("orvel_git_branch");
    // The presence of index decides, not its value: 0, null and the text "2" each lead to
    // ui.git.hunk. Sending a malformed index to ui.git.stage instead would turn a request for one
    // piece into staging everything, as that is what the tool does when path is omitted.
    const std::pair<Json, const char*> stages[] = {{Json::object(), "ui.git.stage"},
                                                   {{{"index", 0}}, "ui.git.hunk"},
                                                   {{{"index", nullptr}}, "ui.git.hunk"},
                                                   {{{"index", "2"}}, "ui.git.hunk"},
                                                   {{{"path", "a"}}, "ui.git.stage"}};
    for (const auto& [arguments, verb] : stages) EXPECT_EQ(stage.route(arguments), verb) << arguments.dump();
    // Here the value does count, the reverse of the index rule above. ui.git.branch is chosen for
    // the non-empty text "x", while a missing, empty, null or numeric branch goes to
    // ui.git.branches. An explicit Json::object() stands for no arguments, since a default Json
    // value would be null and not an empty object.
    const std::pair<Json, const char*> branches[] = {{Json::object(), "ui.git.branches"},
                                                     {{{"branch", ""}}, "ui.git.branches"},
                                                     {{{"branch", nullptr}}, "ui.git.branches"},
                                                     {{{"branch", 1}}, "ui.git.branches"},
                                                     {{{"branch", "x"}}, "ui.git.branch"}};
    for (const auto& [arguments, verb] : branches) EXPECT_EQ(branch.route(arguments), verb) << arguments.dump();
    // The pair holds an argument name and a verb: patch is the boolean that orvel_diff declares,
    // and fs.diff is the verb besides the ui.compare.open of its row.
    EXPECT_EQ(mcpFindTool("orvel_diff")->alternate,
              std::make_optional(std::make_pair(std::string("patch"), std::string("fs.diff"))));
}

}  // namespace mcp_tools_test
