#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

class QWebEngineScriptCollection;

// The two scripts of the hidden web page and the sources that call the page helper.
namespace PageScripts {

// The script world the page helper lives in (the web engine's first user world plus one): page
// scripts share its document but not its globals.
inline constexpr unsigned helperWorldId = 3;
inline constexpr const char* helperWorldName = "orvel";

// The page helper (defines the global `__orvel`) and the console relay, as shipped.
const QString& helperScript();
const QString& relayScript();

// Adds both scripts to a page's scripts, to run as each document is created: the helper in its
// own world in the main frame only, the relay in the page's world in every frame.
void install(QWebEngineScriptCollection& scripts);

// The source of one call: the helper's installer (the whole helper, run only when `__orvel` is
// missing in the page), the named arguments as one JSON literal, then the body, a single return
// statement such as "return __orvel.click(ref);". Values never enter the source as text of their
// own, so nothing an agent sends can change what the script does. Nothing when a key is not a
// plain script name.
std::optional<QString> callSource(const QString& body, const nlohmann::ordered_json& args);

// One message the relay sent: its console line decoded. Lines that do not start with the relay's
// prefix (the page's own console output), or whose body is not an object, are not messages.
struct ConsoleMessage {
    QString level;
    QString text;
};
std::optional<ConsoleMessage> relayMessage(const QString& consoleLine);

}  // namespace PageScripts
