#pragma once

// The verbs of the control socket, as the orvel tool's help lists them; the app's dispatcher
// reads the window verbs from here, and its tests check that the rest matches its table.
namespace ControlVerbs {

inline constexpr const char* socketVerbs[] = {
    "ping",           "mcp.token",        "query",           "connection.list",   "connection.create",
    "connection.move", "connection.credential", "connection.tunnel", "connection.log", "workspace.list",
    "workspace.create", "workspace.icon", "credential.list", "credential.create", "tunnel.list",
    "tunnel.create",  "secret.list",      "secret.get",      "secret.set",        "activity.list",
    "request.create", "request.list",     "request.cancel",  "host.trust",        "host.trust_request",
    "fs.list",        "fs.stat",          "fs.get",          "fs.put",            "fs.mkdir",
    "fs.rm",          "fs.sync",          "fs.diff",         "stage.create",      "stage.put",
    "stage.list",     "stage.delete",     "note.list",       "note.get",          "note.set",
    "ssh.exec",
};

inline constexpr const char* windowVerbs[] = {
    "ui.state",          "ui.tab.state",       "ui.tab.open",       "ui.tab.select",     "ui.tab.close",
    "ui.browser.cd",     "ui.browser.select",  "ui.editor.open",    "ui.local.cd",       "ui.local.select",
    "ui.editor.select",  "ui.editor.save",     "ui.editor.close",   "ui.git.state",      "ui.git.refresh",
    "ui.git.mode",       "ui.git.select",      "ui.git.stage",      "ui.git.unstage",    "ui.git.hunk",
    "ui.git.discard",    "ui.git.message",     "ui.git.commit",     "ui.git.branch",     "ui.git.diff",
    "ui.git.log",        "ui.git.branches",    "ui.git.fetch",      "ui.git.pull",       "ui.git.push",
    "ui.svn.state",      "ui.svn.refresh",     "ui.svn.diff",       "ui.svn.log",        "ui.svn.add",
    "ui.svn.resolve",    "ui.svn.commit",      "ui.svn.update",     "ui.dynamo.state",   "ui.dynamo.select",
    "ui.dynamo.query",   "ui.dynamo.scan",     "ui.dynamo.more",    "ui.dynamo.statement",
    "ui.dynamo.inspect", "ui.dynamo.refresh",  "ui.dynamo.open",    "ui.dynamo.set",     "ui.dynamo.delete",
    "ui.compare.open",   "ui.merge.open",      "ui.sheet.state",    "ui.screenshot",     "ui.viewtree",
};

}  // namespace ControlVerbs
