#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The command line of a control request: `orvel <verb> [--<key> <value>]…`, `--json <object>`
// (or `-` for standard input) for the whole object, `--raw` for the reply line as received.
// Values are typed by the request format's table and placed into the object by the JSON
// writer, so quotes, backslashes and line breaks travel as data.
namespace RequestArgs {

struct Parsed {
    bool ok = false;
    std::string error;               // a usage error, for stderr
    nlohmann::ordered_json request;  // the object to send, `cmd` set
    bool raw = false;
    bool waits = false;  // `wait` true: the reply comes when the person closes a window
    bool help = false;   // --help in a key's place: the tool's own help, nothing sent
};

enum class KeyType { text, integer, boolean, list, files, unknown };

KeyType keyType(const std::string& key);
// Every key a request may carry through --<key>, and its type's name, in name order.
std::vector<std::pair<std::string, std::string>> keyList();

// The verb an alias of the verb catalogue stands for (ls, stat, get, put, sync, mkdir, rm for the
// fs verbs), else the word as written.
std::string verbFor(const std::string& word);

// `args` are the words after the program name. `readStdin` gives standard input for `--json -`.
Parsed parse(const std::vector<std::string>& args, std::string (*readStdin)(std::string* error));

// The control socket drops a request line longer than this.
inline constexpr std::size_t maxRequestBytes = 1000000;

}  // namespace RequestArgs
