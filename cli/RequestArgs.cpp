/*
 * Turns the words after the program name into one JSON request object, a call for help, or a usage
 * error. One table maps each key to the type of its value; parsing and the key list for the help
 * text both read it, so the two agree. Parsing collects the --json object and the --<key> options
 * separately and joins them only after the last word, which lets an option win over the object
 * wherever it stands. Nothing is sent or printed here; the caller does that from the returned
 * value.
 */
#include "RequestArgs.h"

#include "ControlVerbs.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace RequestArgs {
namespace {

using Json = nlohmann::ordered_json;

// The non-text keys of a control request; every other key of the format is text.
const std::map<std::string, KeyType>& typedKeys() {
    // Built on the first call and not changed afterwards, so references and iterators into it stay
    // valid. The map is ordered by key, which gives keyList its name order without a sort.
    static const std::map<std::string, KeyType> keys = [] {
        std::map<std::string, KeyType> k;
        for (const char* key : {"port", "colorIndex", "maxBytes", "index", "limit", "timeout"})
            k[key] = KeyType::integer;
        for (const char* key : {"readable", "recursive", "dryRun", "wait", "force", "create", "delete", "open",
                                "refresh", "failed", "submit", "append"})
            k[key] = KeyType::boolean;
        for (const char* key : {"tags", "exclude", "paths"}) k[key] = KeyType::list;
        // In the table although parse refuses it as an option: --files thus gets its own message
        // and appears in the key list, rather than counting as an unknown key.
        k["files"] = KeyType::files;
        for (const char* key : {"name",
                                "workspace",
                                "connection",
                                "sql",
                                "engine",
                                "tls",
                                "signIn",
                                "entraAccount",
                                "entraTenant",
                                "host",
                                "database",
                                "username",
                                "password",
                                "credential",
                                "colorHex",
                                "icon",
                                "toWorkspace",
                                "label",
                                "type",
                                "identity",
                                "notes",
                                "secret",
                                "passphrase",
                                "service",
                                "envVar",
                                "fingerprint",
                                "auth",
                                "tunnel",
                                "path",
                                "localPath",
                                "remotePath",
                                "direction",
                                "stage",
                                "left",
                                "right",
                                "leftConnection",
                                "rightConnection",
                                "kind",
                                "subject",
                                "reason",
                                "requestID",
                                "status",
                                "message",
                                "mode",
                                "branch",
                                "action",
                                "commit",
                                "side",
                                "origin",
                                "since",
                                "server",
                                "event",
                                "url",
                                "ref",
                                "text",
                                "key",
                                "value",
                                "command",
                                "stdin",
                                "body",
                                "source"})
            k[key] = KeyType::text;
        return k;
    }();
    return keys;
}

// Decimal digits with an optional sign, within 64 bits.
bool parseInteger(const std::string& text, long long* out) {
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // No digits at all: for "-" both sides are 1, for an empty text both are 0.
    if (i == text.size()) return false;
    // strtoll skips leading blanks by itself, so " 7" would pass without this check.
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // strtoll reports overflow through errno and leaves errno alone on success, so an old ERANGE
    // must be cleared first. 9223372036854775808 is one too large and is refused;
    // -9223372036854775808 still fits.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) return false;
    *out = value;
    return true;
}

// Serializing a throwaway value is the test: dump() throws on a string that is not valid UTF-8. A
// value that passes here cannot make the dump of the finished request throw.
bool isUtf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

// Leaves ok false, which is how the caller tells an error from a request or from help.
Parsed usage(std::string message) {
    Parsed p;
    p.error = std::move(message);
    return p;
}

}  // namespace

KeyType keyType(const std::string& key) {
    const auto& keys = typedKeys();
    const auto found = keys.find(key);
    return found == keys.end() ? KeyType::unknown : found->second;
}

std::vector<std::pair<std::string, std::string>> keyList() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, type] : typedKeys()) {
        // The table holds no unknown entry, so the last branch stands for text alone.
        const char* name = type == KeyType::integer   ? "number"
                           : type == KeyType::boolean ? "true|false"
                           : type == KeyType::list    ? "text, repeatable"
                           : type == KeyType::files   ? "through --json only"
                                                      : "text";
        out.emplace_back(key, name);
    }
    return out;
}

std::string verbFor(const std::string& word) {
    const VerbCatalogue::Entry* entry = VerbCatalogue::findAlias(word);
    // A word without an alias passes through and is not checked against the list of verbs here.
    return entry == nullptr ? word : entry->verb;
}

// Walks the words once, left to right, and returns at the first error or help word. So "ls --port
// x --help" reports the port, while "ls --help --port x" gives help. The verb may stand before,
// between or after the options.
Parsed parse(const std::vector<std::string>& args, std::string (*readStdin)(std::string* error)) {
    std::string verb;
    bool haveJson = false;
    Json base = Json::object();
    Json options = Json::object();
    bool raw = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--raw") {
            raw = true;
            continue;
        }
        if (word == "-h") {
            Parsed p;
            p.ok = true;
            p.help = true;
            return p;
        }
        // Anything without two leading dashes counts as the verb, and there can be only one.
        if (word.rfind("--", 0) != 0) {
            if (!verb.empty()) return usage("unexpected argument \"" + word + "\" after the verb " + verb);
            if (word.empty()) return usage("the verb is empty");
            verb = verbFor(word);
            continue;
        }
        const std::string key = word.substr(2);
        if (key == "help") {
            Parsed p;
            p.ok = true;
            p.help = true;
            return p;
        }
        if (i + 1 >= args.size()) return usage("--" + key + " needs a value");
        // The next word is the value whatever it looks like: "--index -1" works, and "--notes
        // --raw" stores the text "--raw" without switching raw output on.
        const std::string& value = args[++i];
        if (key == "json") {
            if (haveJson) return usage("--json may be given once");
            haveJson = true;
            std::string text = value;
            if (value == "-") {
                std::string error;
                text = readStdin(&error);
                if (!error.empty()) return usage("--json -: " + error);
            }
            // With exceptions turned off, a syntax error comes back as a discarded value. An array
            // or a bare string parses but has no keys to merge, so it is refused too.
            base = Json::parse(text, nullptr, false);
            if (base.is_discarded() || !base.is_object()) return usage("--json: the value must be a JSON object");
            continue;
        }
        // Written as an option, cmd is an error; inside the --json object it is passed over when
        // the parts are joined.
        if (key == "cmd") return usage("--cmd: the verb sets cmd");
        // Runs ahead of the type lookup, so broken bytes are reported as such even under an
        // unknown key.
        if (!isUtf8(value)) return usage("--" + key + ": the value is not UTF-8");
        switch (keyType(key)) {
        case KeyType::unknown:
            return usage("--" + key + ": not a key of a control request");
        case KeyType::files:
            return usage("--files: files only come through --json");
        case KeyType::text:
            // Looks only at earlier options. The same key in the --json object is no duplicate;
            // the option replaces it.
            if (options.contains(key)) return usage("--" + key + " may be given once");
            options[key] = value;
            break;
        case KeyType::integer: {
            long long number = 0;
            if (!parseInteger(value, &number))
                return usage("--" + key + ": \"" + value + "\" is not a whole number of 64 bits");
            if (options.contains(key)) return usage("--" + key + " may be given once");
            options[key] = number;
            break;
        }
        case KeyType::boolean:
            if (value != "true" && value != "false")
                return usage("--" + key + ": \"" + value + "\" is neither true nor false");
            if (options.contains(key)) return usage("--" + key + " may be given once");
            options[key] = value == "true";
            break;
        case KeyType::list:
            // The first use creates a null, which push_back turns into an array, so a single
            // "--tags a" already gives ["a"] and a second --tags appends to it.
            options[key].push_back(value);
            break;
        }
    }
    // A cmd inside the --json object does not count, so the verb must be a word of its own.
    if (verb.empty()) return usage("no verb given");
    if (!isUtf8(verb)) return usage("the verb is not UTF-8");

    Parsed p;
    p.ok = true;
    p.raw = raw;
    p.request = Json::object();
    // The ordered JSON type keeps insertion order, so cmd leads the request line.
    p.request["cmd"] = verb;
    for (auto& [key, value] : base.items())
        if (key != "cmd") p.request[key] = value;
    // Options replace whole values, lists included: {"tags":["a"],"port":1} with "--tags b --port
    // 2" ends as tags ["b"] and port 2.
    for (auto& [key, value] : options.items()) p.request[key] = value;
    // Read from the joined object, so a wait given through --json counts as well. The text "true"
    // is not a boolean and leaves waits false.
    const auto wait = p.request.find("wait");
    p.waits = wait != p.request.end() && wait->is_boolean() && wait->get<bool>();
    return p;
}

}  // namespace RequestArgs
