// orvel: the command-line tool. It speaks to the running app over the control socket.
#include "AppLauncher.h"
#include "ControlVerbs.h"
#include "McpRelay.h"
#include "RequestArgs.h"
#include "SocketClient.h"
#include "SocketLocation.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

constexpr int exitOk = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;

std::string readStdin(std::string* error) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            return {};
        }
        if (n == 0) return text;
        text.append(buffer, std::size_t(n));
        if (text.size() > RequestArgs::maxRequestBytes) {
            *error = "the request is larger than the control socket takes (" + std::to_string(RequestArgs::maxRequestBytes) + " bytes)";
            return {};
        }
    }
}

struct Exchange {
    int status = exitUnreachable;  // exitOk: `reply` holds the line
    std::string reply;
};

// One request; when nothing listens, the agent-access file decides whether the app is started.
Exchange request(const std::string& line, bool waits) {
    const std::string path = SocketLocation::controlSocketPath();
    SocketClient::Outcome outcome = SocketClient::send(path, line, waits);
    if (outcome.kind == SocketClient::Outcome::Kind::notListening) {
        const AppLauncher::Access access = AppLauncher::readAccess(SocketLocation::agentAccessPath());
        if (access.kind != AppLauncher::Access::Kind::level || access.level != "always") {
            std::fprintf(stderr, "%s\n", AppLauncher::notRunningMessage(access).c_str());
            return {};
        }
        const AppLauncher::Started started = AppLauncher::startAndWait(path);
        if (!started.ok) {
            std::fprintf(stderr, "orvel: %s\n", started.message.c_str());
            return {};
        }
        outcome = SocketClient::send(path, line, waits);
    }
    switch (outcome.kind) {
    case SocketClient::Outcome::Kind::replied:
        return {exitOk, std::move(outcome.reply)};
    case SocketClient::Outcome::Kind::notListening:
        std::fprintf(stderr, "Orvel is not running.\n");
        return {};
    case SocketClient::Outcome::Kind::failed:
        break;
    }
    std::fprintf(stderr, "orvel: %s\n", outcome.message.c_str());
    return {};
}

void printLine(const std::string& text) {
    const std::string line = text + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(1, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// The tool's own help: how it is called, its options, the keys of a request and the verbs.
int help() {
    std::string text =
        "usage: orvel <verb> [--<key> <value>]... [--json <object>|-] [--raw]\n"
        "       orvel mcp\n"
        "       orvel --help | -h | help\n"
        "       orvel --version\n"
        "\n"
        "Sends one request to the running Orvel app over its control socket and prints the reply.\n"
        "Exit status: 0 the app did it, 1 the app refused, 2 a usage error, 3 the app could not be reached.\n"
        "\n"
        "Options:\n"
        "  --<key> <value>   one field of the request (keys below)\n"
        "  --json <object>   the whole request as a JSON object; - reads it from standard input\n"
        "  --raw             print the reply line as it came\n"
        "  --help, -h        this help\n"
        "  --version         the tool's version\n"
        "  mcp               an MCP server on standard input and output, relayed to the app's endpoint\n"
        "\n"
        "Keys:\n";
    for (const auto& [key, type] : RequestArgs::keyList()) text += "  --" + key + " <" + type + ">\n";
    text += "\nAliases: ls stat get put sync mkdir rm (fs.list fs.stat fs.get fs.put fs.sync fs.mkdir fs.rm)\n\nVerbs:\n";
    const auto list = [&text](const auto& verbs) {
        std::string line = " ";
        for (const char* verb : verbs) {
            if (line.size() + std::strlen(verb) + 1 > 96) {
                text += line + "\n";
                line = " ";
            }
            line += std::string(" ") + verb;
        }
        text += line + "\n";
    };
    list(ControlVerbs::socketVerbs);
    text += "Window verbs (this computer's window):\n";
    list(ControlVerbs::windowVerbs);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    return exitOk;
}

int command(const std::vector<std::string>& args) {
    const RequestArgs::Parsed parsed = RequestArgs::parse(args, readStdin);
    if (parsed.ok && parsed.help) return help();
    if (!parsed.ok) {
        std::fprintf(stderr, "orvel: %s\nusage: orvel <verb> [--<key> <value>]... [--json <object>|-] [--raw]\n",
                     parsed.error.c_str());
        return exitUsage;
    }
    const std::string line = parsed.request.dump();
    if (line.size() > RequestArgs::maxRequestBytes) {
        std::fprintf(stderr, "orvel: the request is larger than the control socket takes (%zu bytes)\n", RequestArgs::maxRequestBytes);
        return exitUsage;
    }
    const Exchange exchange = request(line, parsed.waits);
    if (exchange.status != exitOk) return exchange.status;
    const Json reply = Json::parse(exchange.reply, nullptr, false);
    if (parsed.raw) printLine(exchange.reply);
    if (reply.is_discarded() || !reply.is_object()) {
        if (!parsed.raw) std::fprintf(stderr, "orvel: the app's reply is not a JSON object\n");
        return exitUnreachable;
    }
    if (!parsed.raw) printLine(reply.dump(2, ' ', false, Json::error_handler_t::replace));
    const auto ok = reply.find("ok");
    return ok != reply.end() && ok->is_boolean() && ok->get<bool>() ? exitOk : exitRefused;
}

// The token fetch of the MCP helper: its own socket connection, so the gate sees through it to
// the agent that started the tool.
McpRelay::Fetched fetchToken() {
    const Exchange exchange = request(Json{{"cmd", "mcp.token"}}.dump(), false);
    if (exchange.status != exitOk) return {std::nullopt, "Orvel could not be reached for the MCP access token"};
    const Json reply = Json::parse(exchange.reply, nullptr, false);
    if (!reply.is_object()) return {std::nullopt, "the app's reply to mcp.token is not a JSON object"};
    const auto text = [&](const char* key) {
        const auto found = reply.find(key);
        return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto ok = reply.find("ok");
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>() || text("token").empty() || text("url").empty()) {
        const std::string error = text("error");
        return {std::nullopt, error.empty() ? "the app gave no MCP access token" : error};
    }
    return {McpRelay::Endpoint{text("url"), text("token")}, {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("orvel 0.1.0\n");
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "mcp") return McpRelay::run(fetchToken);
    if (!args.empty() && (args[0] == "-h" || args[0] == "help" || args[0] == "--help")) return help();
    if (args.empty()) {
        std::fprintf(stderr, "usage: orvel <verb> [--<key> <value>]... [--json <object>|-] [--raw]\n       orvel mcp\n");
        return exitUsage;
    }
    return command(args);
}
