// orvel: the command-line tool. It speaks to the running app over the control socket.
#include "AppLauncher.h"
#include "ControlVerbs.h"
#include "McpRelay.h"
#include "RequestArgs.h"
#include "SocketClient.h"
#include "SocketLocation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// The help text and git's mergetool rely on these numbers, so a change here must be made in the
// help text as well.
constexpr int exitOk = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;

// Handed to RequestArgs::parse, which calls it for "--json -". On success *error is left
// untouched, so the caller must pass in an empty string. Empty input gives an empty text, which
// parse then refuses as JSON.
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
        // Checked after each piece, so an endless input is stopped with at most one buffer beyond
        // the limit in memory.
        if (text.size() > RequestArgs::maxRequestBytes) {
            *error = "the request is larger than the control socket takes (" +
                     std::to_string(RequestArgs::maxRequestBytes) + " bytes)";
            return {};
        }
    }
}

// The default status is a failure, so "return {}" in request means that the app was not reached
// and the reason is already on stderr.
struct Exchange {
    int status = exitUnreachable;  // exitOk: `reply` holds the line
    std::string reply;
};

// One request; when nothing listens, the agent-access file decides whether the app is started.
Exchange request(const std::string& line, bool waits) {
    // Read once, so the launch and both sends use the same path.
    const std::string path = SocketLocation::controlSocketPath();
    SocketClient::Outcome outcome = SocketClient::send(path, line, waits);
    if (outcome.kind == SocketClient::Outcome::Kind::notListening) {
        const AppLauncher::Access access = AppLauncher::readAccess(SocketLocation::agentAccessPath());
        // The app is started only for a level of exactly "always". Any other level or kind of
        // access prints a message and starts nothing.
        if (access.kind != AppLauncher::Access::Kind::level || access.level != "always") {
            std::fprintf(stderr, "%s\n", AppLauncher::notRunningMessage(access).c_str());
            return {};
        }
        const AppLauncher::Started started = AppLauncher::startAndWait(path);
        if (!started.ok) {
            std::fprintf(stderr, "orvel: %s\n", started.message.c_str());
            return {};
        }
        // Sending again cannot run a request twice, because notListening means that no connection
        // was made. A failed outcome is not retried, since the app may already have taken the
        // request.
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
    // write() may take only part of the text; the loop goes on at the first byte not yet taken.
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
        "       orvel diff <LOCAL> <REMOTE> [--wait]\n"
        "       orvel merge <MERGED> [--wait]\n"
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
        "  diff              compares two files in the app; --wait returns when its window closes\n"
        "  merge             opens a file's conflicts in the app's merge window; with --wait the exit\n"
        "                    status is 0 only when the merge was saved (git mergetool reads it)\n"
        "\n"
        "Keys:\n";
    for (const auto& [key, type] : RequestArgs::keyList()) text += "  --" + key + " <" + type + ">\n";
    text +=
        "\nAliases: ls stat get put sync mkdir rm (fs.list fs.stat fs.get fs.put fs.sync fs.mkdir fs.rm)\n\nVerbs:\n";
    // Fills lines of up to 96 characters. Each verb costs its length plus one blank: with 90 in
    // the line, a verb of 5 still fits and a verb of 6 starts a new line. The last line is added
    // after the loop.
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

// Handles the verbs that go out as a plain request: parse, send, print the reply, and derive the
// exit status from its ok field. Usage errors and oversized requests return before any connection
// is made, so they cannot start the app.
int command(const std::vector<std::string>& args) {
    const RequestArgs::Parsed parsed = RequestArgs::parse(args, readStdin);
    // Help is an ok result with no request in it, so it must be dealt with before the request is
    // read.
    if (parsed.ok && parsed.help) return help();
    if (!parsed.ok) {
        std::fprintf(stderr, "orvel: %s\nusage: orvel <verb> [--<key> <value>]... [--json <object>|-] [--raw]\n",
                     parsed.error.c_str());
        return exitUsage;
    }
    // A compact dump has no line breaks and escapes those inside strings, so the request stays one
    // line, as the socket needs. The size is measured on this text because escaping can make it
    // longer than what was typed.
    const std::string line = parsed.request.dump();
    if (line.size() > RequestArgs::maxRequestBytes) {
        std::fprintf(stderr, "orvel: the request is larger than the control socket takes (%zu bytes)\n",
                     RequestArgs::maxRequestBytes);
        return exitUsage;
    }
    const Exchange exchange = request(line, parsed.waits);
    if (exchange.status != exitOk) return exchange.status;
    const Json reply = Json::parse(exchange.reply, nullptr, false);
    // Printed ahead of the check below, so --raw shows even a reply that is not JSON. The exit
    // status for such a reply is 3 with or without --raw.
    if (parsed.raw) printLine(exchange.reply);
    if (reply.is_discarded() || !reply.is_object()) {
        if (!parsed.raw) std::fprintf(stderr, "orvel: the app's reply is not a JSON object\n");
        return exitUnreachable;
    }
    if (!parsed.raw) printLine(reply.dump(2, ' ', false, Json::error_handler_t::replace));
    // Only a JSON true counts as success; a missing ok, the text "true" or the number 1 gives
    // status 1.
    const auto ok = reply.find("ok");
    return ok != reply.end() && ok->is_boolean() && ok->get<bool>() ? exitOk : exitRefused;
}

// The working folder and `path` joined when `path` is relative, then tidied by its text alone
// (".", ".." and repeated slashes), never following a link. Empty when the folder cannot be read.
std::string absolutePath(const std::string& path) {
    std::string joined = path;
    if (path.empty() || path[0] != '/') {
        std::vector<char> folder(4096);
        // ERANGE means that the buffer is too small, so it is doubled from 4096 bytes, and the
        // search ends once a buffer above 1 MiB is still too small. Any other error ends it at
        // once.
        while (::getcwd(folder.data(), folder.size()) == nullptr) {
            if (errno != ERANGE || folder.size() > (std::size_t(1) << 20)) return {};
            folder.resize(folder.size() * 2);
        }
        joined = std::string(folder.data()) + "/" + path;
    }
    // With the folder /home/u and the path "../a//./b", the parts grow to home, u; ".." removes u;
    // the empty part and "." are skipped; the result is /home/a/b.
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= joined.size();) {
        // Without a further slash, find gives npos, and min turns that into the end of the text;
        // start then moves past the end and the loop stops.
        const std::size_t slash = std::min(joined.find('/', start), joined.size());
        const std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    // No parts left means the root folder. It must not come back empty, since the caller takes an
    // empty text for an unreadable working folder.
    return out.empty() ? "/" : out;
}

// The app's text for the terminal: control characters (C0, DEL and C1) become '?'.
std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += '?';
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            out += '?';
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

// `orvel diff <LOCAL> <REMOTE> [--wait]` and `orvel merge <MERGED> [--wait]`, the commands git's
// difftool and mergetool run. They take files where the other verbs take --<key> <value>, so
// they read their own words: a bare --wait anywhere, -- before a file that starts with a dash.
int fileCommand(const std::vector<std::string>& args) {
    // main calls this only for "diff" and "merge", so anything but merge is diff.
    const bool merge = args[0] == "merge";
    const char* usage = merge ? "usage: orvel merge <MERGED> [--wait]" : "usage: orvel diff <LOCAL> <REMOTE> [--wait]";
    const std::size_t wanted = merge ? 1 : 2;
    std::vector<std::string> files;
    bool waits = false;
    bool filesOnly = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!filesOnly && (word == "--help" || word == "-h")) return help();
        // Once "--" has been seen, each later word is a file, so "diff -- --wait b" compares a
        // file named --wait with b. A lone "-" also counts as a file, because an option needs at
        // least two characters.
        if (!filesOnly && word == "--wait") {
            waits = true;
        } else if (!filesOnly && word == "--") {
            filesOnly = true;
        } else if (!filesOnly && word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "orvel: unknown option %s\n%s\n", printable(word).c_str(), usage);
            return exitUsage;
        } else {
            files.push_back(word);
        }
    }
    if (files.size() != wanted) {
        std::fprintf(stderr, "orvel: %s takes %s, not %zu\n%s\n", args[0].c_str(), merge ? "one file" : "two files",
                     files.size(), usage);
        return exitUsage;
    }
    Json sent{{"cmd", merge ? "ui.merge.open" : "ui.compare.open"}};
    // keys[i] is the request field for files[i]. The count was checked above, so merge uses only
    // the first entry and diff uses both.
    const char* keys[] = {merge ? "path" : "left", "right"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty()) {
            std::fprintf(stderr, "orvel: a file is an empty text\n%s\n", usage);
            return exitUsage;
        }
        // The app is another process with its own working folder, so a relative path would mean
        // something else there.
        const std::string path = absolutePath(files[i]);
        if (path.empty()) {
            std::fprintf(stderr, "orvel: the working folder cannot be read: %s\n", std::strerror(errno));
            return exitUsage;
        }
        sent[keys[i]] = path;
    }
    if (waits) sent["wait"] = true;
    std::string line;
    // File names on Linux may hold any bytes, and dump() throws on text that is not UTF-8. These
    // words did not pass through RequestArgs::parse, so this is where such a name is caught.
    try {
        line = sent.dump();
    } catch (const Json::exception&) {
        std::fprintf(stderr, "orvel: a file's path is not UTF-8 text\n");
        return exitUsage;
    }
    if (line.size() > RequestArgs::maxRequestBytes) {
        std::fprintf(stderr, "orvel: the request is larger than the control socket takes (%zu bytes)\n",
                     RequestArgs::maxRequestBytes);
        return exitUsage;
    }
    const Exchange exchange = request(line, waits);
    if (exchange.status != exitOk) return exchange.status;
    const Json reply = Json::parse(exchange.reply, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        std::fprintf(stderr, "orvel: the app's reply is not a JSON object\n");
        return exitUnreachable;
    }
    // True only for a JSON true; a missing field or one of another type counts as false.
    const auto flag = [&reply](const char* key) {
        const auto found = reply.find(key);
        return found != reply.end() && found->is_boolean() && found->get<bool>();
    };
    // A refusal prints its reason before returning 1. A merge that was closed unsaved returns the
    // same status without a message.
    if (!flag("ok")) {
        const auto error = reply.find("error");
        const std::string text =
            error != reply.end() && error->is_string() ? error->get<std::string>() : "the app refused";
        std::fprintf(stderr, "orvel: %s\n", printable(text).c_str());
        return exitRefused;
    }
    // A merge window closed without saving answers ok with resolved false: git must keep the conflict.
    if (merge && !flag("resolved")) return exitRefused;
    return exitOk;
}

// The token fetch of the MCP helper: its own socket connection, so the gate sees through it to
// the agent that started the tool.
McpRelay::Fetched fetchToken() {
    // Goes through request(), so this call too may start the app if the access level allows it.
    // The detailed reason for a failure is then already on stderr, and the returned text is a
    // summary for the relay.
    const Exchange exchange = request(Json{{"cmd", "mcp.token"}}.dump(), false);
    if (exchange.status != exitOk) return {std::nullopt, "Orvel could not be reached for the MCP access token"};
    const Json reply = Json::parse(exchange.reply, nullptr, false);
    // A reply that does not parse is a discarded value, which is not an object either, so one test
    // covers both cases.
    if (!reply.is_object()) return {std::nullopt, "the app's reply to mcp.token is not a JSON object"};
    // Gives an empty text for a field that is missing or not a string, so the empty() tests below
    // cover those cases along with a field that is really empty.
    const auto text = [&](const char* key) {
        const auto found = reply.find(key);
        return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto ok = reply.find("ok");
    // An endpoint needs ok true and both fields. A reply with ok true but no url therefore ends as
    // an error, with the general message when the app gave none.
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>() || text("token").empty() || text("url").empty()) {
        const std::string error = text("error");
        return {std::nullopt, error.empty() ? "the app gave no MCP access token" : error};
    }
    return {McpRelay::Endpoint{text("url"), text("token")}, {}};
}

}  // namespace

int main(int argc, char** argv) {
    // Recognized only as the first word; further along, --version is read as a key of the request.
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("orvel 0.1.0\n");
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only a lone "mcp" starts the relay. With more words it falls through to command, where "mcp
    // --help" prints the help.
    if (args.size() == 1 && args[0] == "mcp") return McpRelay::run(fetchToken);
    if (!args.empty() && (args[0] == "-h" || args[0] == "help" || args[0] == "--help")) return help();
    // Past this check args[0] exists, which the tests below and fileCommand rely on.
    if (args.empty()) {
        std::fprintf(stderr,
                     "usage: orvel <verb> [--<key> <value>]... [--json <object>|-] [--raw]\n       orvel mcp\n");
        return exitUsage;
    }
    // Must come before command, whose parser would refuse the file names as unexpected arguments.
    if (args[0] == "diff" || args[0] == "merge") return fileCommand(args);
    return command(args);
}
