// Start-up of the core, its process-wide settings, the application's two callbacks and the
// registry of database drivers.
#pragma once

#include "errors.h"
#include "qx.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qx {

// Runs the core's start-up once; every exported function waits for it (through its guard).
void startCore();

// Names of the SSH disconnect-reason codes of RFC 4253 (1 "HostNotAllowedToConnect" ...
// 15 "IllegalUserName"); "" for a code outside the table.
std::string_view disconnectReasonName(int code);
// The code of "ssh: disconnect, reason N:" in an error text, if it carries one.
std::optional<int> disconnectCode(std::string_view errorText);
// The reason word of tunnel reports for a forward failure kind ("forward-prohibited", ...);
// "" for the other kinds.
std::string_view forwardReasonWord(ErrorKind kind);

// Settings, read when work starts; objects already open keep what they started with.
std::string sshAgentSocket();  // "" = no agent
int sshKeepaliveSeconds();     // 0 or less = off; default 30

// The application's answer to a callback: whether a handler was registered, and its text
// (none when the handler answered null).
struct HandlerAnswer {
    bool handled = false;
    std::optional<std::string> text;
};
bool hasInteractiveHandler();
bool hasEntraHandler();
// Call the registered handler with the request on this thread and wait for its answer.
// No lock is held while the handler runs; the core frees the request and the answer.
HandlerAnswer callInteractive(std::string_view request);
HandlerAnswer callEntra(std::string_view request);

// Driver names, kept sorted.
class DriverRegistry {
public:
    void add(std::string name);
    std::string joined() const;  // sorted, joined by ","

private:
    mutable std::mutex mu_;
    std::set<std::string> names_;
};

// The process's registry behind QXSQLDrivers; each SQL driver registers its family name.
void registerDriver(std::string name);
std::string registeredDrivers();

}  // namespace qx

// The only places the core calls into the application: they call the pointer with the text and
// hand back its result, nothing else.
extern "C" char* orvel_call_interactive(orvel_interactive_fn fn, char* request);
extern "C" char* orvel_call_entra(orvel_entra_fn fn, char* request);
