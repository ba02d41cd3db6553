// The verb catalogue against everything that reads it: the endpoints' service has a handler for
// every verb, the audit log classes every verb as the catalogue says and the dispatcher can read
// each audit label, the MCP tool table runs every tool the catalogue names (and names no other),
// and the orvel tool lists and aliases exactly the catalogue's verbs.

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlService.h"
#include "automation/control/VerbCatalogue.h"
#include "automation/endpoints/EndpointService.h"
#include "automation/endpoints/mcp/MCPToolTable.h"
#include "../../cli/include/ControlVerbs.h"
#include "../../cli/RequestArgs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QStringList>

#include <set>
#include <string>

namespace verb_catalogue_test {

namespace {

using VerbCatalogue::Entry;
using VerbCatalogue::Family;
using VerbCatalogue::Surface;

std::string text(const char* value) { return value == nullptr ? std::string("(none)") : std::string(value); }

QString errorOf(const QByteArray& reply) {
    const auto parsed = nlohmann::ordered_json::parse(reply.toStdString(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string()) return QString();
    return QString::fromStdString(parsed["error"].get<std::string>());
}

}  // namespace

TEST(VerbCatalogue, NamesEachVerbAliasAndToolOnce) {
    std::set<std::string> verbs, aliases, tools;
    for (const Entry& entry : VerbCatalogue::entries) {
        ASSERT_NE(entry.verb, nullptr);
        EXPECT_TRUE(verbs.insert(entry.verb).second) << entry.verb;
        if (entry.cliAlias != nullptr) {
            EXPECT_TRUE(aliases.insert(entry.cliAlias).second) << entry.cliAlias;
            EXPECT_EQ(VerbCatalogue::find(entry.cliAlias), nullptr) << entry.cliAlias << " is also a verb";
        }
        if (entry.mcpTool != nullptr) EXPECT_TRUE(tools.insert(entry.mcpTool).second) << entry.mcpTool;
        EXPECT_EQ(VerbCatalogue::find(entry.verb), &entry);
    }
    EXPECT_EQ(VerbCatalogue::find(""), nullptr);
    EXPECT_EQ(VerbCatalogue::find("fs.list "), nullptr);
    EXPECT_EQ(VerbCatalogue::find(std::string_view("ping\0", 5)), nullptr);
}

// The service every endpoint runs answers each verb with a handler; ping and mcp.token are the
// dispatcher's own.
TEST(VerbCatalogue, EveryVerbHasAHandler) {
    const std::unique_ptr<ControlService> service = makeEndpointService(nullptr);
    for (const Entry& entry : VerbCatalogue::entries) {
        if (entry.family == Family::ping || entry.family == Family::mcpToken) continue;
        EXPECT_TRUE(service->hasHandler(entry.family)) << entry.verb;
    }
    ControlService bare;
    const QByteArray reply = bare.handle(R"({"cmd":"fs.list","connection":"c"})", std::nullopt, std::nullopt);
    EXPECT_EQ(errorOf(reply), QStringLiteral("fs.list is not available in this build yet"));
    for (const char* request : {R"({"cmd":"fs.lis"})", R"({"cmd":"FS.LIST"})", R"({"cmd":"fs.list\u00e9"})",
                                R"({"cmd":"fs.list\u4e00"})", R"({"cmd":"ping\u0000"})"}) {
        const QByteArray answer = bare.handle(request, std::nullopt, std::nullopt);
        EXPECT_TRUE(errorOf(answer).startsWith(QStringLiteral("unknown command: ")))
            << request << " " << answer.toStdString();
    }
}

// Each verb's audit class is the catalogue's, and a label key is one the dispatcher reads and a
// text key of the request format.
TEST(VerbCatalogue, EveryVerbHasAnAuditRow) {
    const auto stored = [](VerbCatalogue::VerbClass c) {
        switch (c) {
        case VerbCatalogue::VerbClass::read:
            return QStringLiteral("read");
        case VerbCatalogue::VerbClass::write:
            return QStringLiteral("write");
        case VerbCatalogue::VerbClass::delete_:
            return QStringLiteral("delete");
        case VerbCatalogue::VerbClass::query:
            return QStringLiteral("query");
        case VerbCatalogue::VerbClass::exec:
            return QStringLiteral("exec");
        case VerbCatalogue::VerbClass::other:
            return QStringLiteral("other");
        }
        return QString();
    };
    for (const Entry& entry : VerbCatalogue::entries) {
        EXPECT_EQ(storedForm(agentVerbClass(QString::fromLatin1(entry.verb))), stored(entry.verbClass)) << entry.verb;
        if (entry.auditLabel == nullptr) continue;
        EXPECT_TRUE(ControlService::readsAuditLabel(entry.auditLabel)) << entry.verb << " " << entry.auditLabel;
        EXPECT_EQ(RequestArgs::keyType(entry.auditLabel), RequestArgs::KeyType::text) << entry.auditLabel;
    }
    EXPECT_FALSE(ControlService::readsAuditLabel(nullptr));
    EXPECT_FALSE(ControlService::readsAuditLabel("sql"));
}

TEST(VerbCatalogue, EveryNamedToolIsInTheMcpTable) {
    for (const Entry& entry : VerbCatalogue::entries) {
        if (entry.mcpTool == nullptr) continue;
        const MCPTool* tool = mcpFindTool(entry.mcpTool);
        ASSERT_NE(tool, nullptr) << entry.mcpTool;
        EXPECT_EQ(tool->verb, entry.verb) << entry.mcpTool;
    }
    for (const MCPTool& tool : mcpToolTable()) {
        const Entry* entry = VerbCatalogue::find(tool.verb);
        ASSERT_NE(entry, nullptr) << tool.name << " runs " << tool.verb;
        EXPECT_EQ(text(entry->mcpTool), tool.name) << tool.verb;
        if (tool.alternate) EXPECT_NE(VerbCatalogue::find(tool.alternate->second), nullptr) << tool.name;
    }
}

// The tool's help lists the socket's and the window's verbs, in catalogue order, and its aliases
// are the catalogue's; every other word passes through as written.
TEST(VerbCatalogue, TheToolsListsAreTheCatalogues) {
    std::vector<std::string> socket, window, listed;
    for (const Entry& entry : VerbCatalogue::entries) {
        if (entry.surface == Surface::socket) socket.push_back(entry.verb);
        if (entry.surface == Surface::window) window.push_back(entry.verb);
        EXPECT_EQ(RequestArgs::verbFor(entry.verb), entry.verb);
        if (entry.cliAlias != nullptr) EXPECT_EQ(RequestArgs::verbFor(entry.cliAlias), entry.verb) << entry.cliAlias;
    }
    EXPECT_EQ(std::vector<std::string>(ControlVerbs::socketVerbs.begin(), ControlVerbs::socketVerbs.end()), socket);
    EXPECT_EQ(std::vector<std::string>(ControlVerbs::windowVerbs.begin(), ControlVerbs::windowVerbs.end()), window);
    QStringList answered = ControlService::socketVerbNames();
    for (const std::string& verb : socket) EXPECT_TRUE(answered.removeOne(QString::fromStdString(verb))) << verb;
    EXPECT_TRUE(answered.isEmpty()) << answered.join(QLatin1Char(' ')).toStdString();
    for (const char* word : {"list", "LS", "ls ", "web.navigate", "nope"}) EXPECT_EQ(RequestArgs::verbFor(word), word);
}

}  // namespace verb_catalogue_test
