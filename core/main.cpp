// Start-up of the core, settings, callbacks and the registry of database drivers.
#include "main.h"

#include "git/git.h"
#include "guard.h"
#include "reply.h"
#include "sql/sql_driver.h"
#include "sql/sqlentra.h"

#include <openssl/ssl.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <shared_mutex>

namespace qx {

namespace {

struct CoreTables {
    std::array<std::string, 16> disconnectNames;
    // The pattern "ssh: disconnect, reason (\d+):" as its fixed prefix; the digits and the
    // colon are checked by disconnectCode.
    std::string disconnectPrefix;
    std::map<ErrorKind, std::string> forwardWords;
};

// OpenSSL is first set up as the core is loaded, before any client library or the application's
// own first TLS use, and without its exit handler: that handler frees OpenSSL's state while a
// worker may still be in a TLS call, which crashes the process on quit. The state is left to the
// system. Only that here: the configuration file and the error texts load with the first TLS or
// crypto use, which asks for them, so a start that makes none does not wait on reading them.
[[maybe_unused]] const bool opensslReady = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

std::once_flag startOnce;
const CoreTables* tables = nullptr;

void fillTables() {
    auto t = std::make_unique<CoreTables>();
    t->disconnectNames = {"",
                          "HostNotAllowedToConnect",
                          "ProtocolError",
                          "KeyExchangeFailed",
                          "Reserved",
                          "MacError",
                          "CompressionError",
                          "ServiceNotAvailable",
                          "ProtocolVersionNotSupported",
                          "HostKeyNotVerifiable",
                          "ConnectionLost",
                          "ByApplication",
                          "TooManyConnections",
                          "AuthenticationCanceledByUser",
                          "NoMoreAuthenticationMethodsAvailable",
                          "IllegalUserName"};
    t->disconnectPrefix = "ssh: disconnect, reason ";
    t->forwardWords = {{ErrorKind::ForwardProhibited, "forward-prohibited"},
                       {ErrorKind::ForwardUnreachable, "forward-unreachable"},
                       {ErrorKind::ForwardFailed, "forward-failed"}};
    // Families that register something at start-up (the SQL drivers) add their calls here.
    sql::registerSqlDrivers();
    // libgit2 starts with the first Git call (its start reads every system certificate), not
    // with the first call of any kind.
    tables = t.release();
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

// Each setting has its own reader-writer lock.
struct Settings {
    std::shared_mutex agentMu;
    std::string agentSocket;
    std::shared_mutex keepaliveMu;
    int keepaliveSeconds = 30;
    std::shared_mutex interactiveMu;
    orvel_interactive_fn interactive = nullptr;
    std::shared_mutex entraMu;
    orvel_entra_fn entra = nullptr;
};

Settings& settings() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* s = new Settings;
    return *s;
}

template <class Fn>
Fn readHandler(std::shared_mutex& mu, const Fn& slot) {
    std::shared_lock lock(mu);
    return slot;
}

template <class Fn, class Trampoline>
HandlerAnswer callHandler(Fn fn, Trampoline trampoline, std::string_view request) {
    if (!fn) return {};
    CText req(copyToC(request));
    if (!req) throw std::bad_alloc();
    CText answer(trampoline(fn, req.get()));
    HandlerAnswer out;
    out.handled = true;
    if (answer) out.text = std::string(answer.get());
    return out;
}

DriverRegistry& drivers() {
    static DriverRegistry registry;
    return registry;
}

}  // namespace

void startCore() { std::call_once(startOnce, fillTables); }

std::string_view disconnectReasonName(int code) {
    startCore();
    if (code < 1 || code >= static_cast<int>(tables->disconnectNames.size())) return "";
    return tables->disconnectNames[static_cast<size_t>(code)];
}

std::optional<int> disconnectCode(std::string_view errorText) {
    startCore();
    const std::string_view prefix = tables->disconnectPrefix;
    for (size_t at = errorText.find(prefix); at != std::string_view::npos; at = errorText.find(prefix, at + 1)) {
        const size_t from = at + prefix.size();
        size_t to = from;
        while (to < errorText.size() && errorText[to] >= '0' && errorText[to] <= '9') ++to;
        if (to == from || to >= errorText.size() || errorText[to] != ':') continue;
        int code = 0;
        const auto [end, ec] = std::from_chars(errorText.data() + from, errorText.data() + to, code);
        if (ec == std::errc()) return code;
    }
    return std::nullopt;
}

std::string_view forwardReasonWord(ErrorKind kind) {
    startCore();
    const auto it = tables->forwardWords.find(kind);
    return it == tables->forwardWords.end() ? std::string_view() : std::string_view(it->second);
}

std::string sshAgentSocket() {
    std::shared_lock lock(settings().agentMu);
    return settings().agentSocket;
}

int sshKeepaliveSeconds() {
    std::shared_lock lock(settings().keepaliveMu);
    return settings().keepaliveSeconds;
}

bool hasInteractiveHandler() { return readHandler(settings().interactiveMu, settings().interactive) != nullptr; }
bool hasEntraHandler() { return readHandler(settings().entraMu, settings().entra) != nullptr; }

HandlerAnswer callInteractive(std::string_view request) {
    return callHandler(readHandler(settings().interactiveMu, settings().interactive), orvel_call_interactive, request);
}

HandlerAnswer callEntra(std::string_view request) {
    return callHandler(readHandler(settings().entraMu, settings().entra), orvel_call_entra, request);
}

void DriverRegistry::add(std::string name) {
    std::lock_guard lock(mu_);
    names_.insert(std::move(name));
}

std::string DriverRegistry::joined() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& n : names_) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

void registerDriver(std::string name) { drivers().add(std::move(name)); }
std::string registeredDrivers() { return drivers().joined(); }

}  // namespace qx

extern "C" char* orvel_call_interactive(orvel_interactive_fn fn, char* request) { return fn(request); }
extern "C" char* orvel_call_entra(orvel_entra_fn fn, char* request) { return fn(request); }

extern "C" QX_API char* QXSQLDrivers(void) {
    return qx::guardChar([] { return qx::registeredDrivers(); });
}

extern "C" QX_API void QXSetEntraHandler(orvel_entra_fn handler) {
    qx::guardVoid([&] {
        std::unique_lock lock(qx::settings().entraMu);
        qx::settings().entra = handler;
    });
}

extern "C" QX_API void QXEntraCancelSignIn(void) {
    qx::guardVoid([] { qx::sql::cancelEntraSignIn(); });
}

extern "C" QX_API void QXSetSSHAgentSocket(const char* path) {
    qx::guardVoid([&] {
        std::string value = qx::argText(path);
        std::unique_lock lock(qx::settings().agentMu);
        qx::settings().agentSocket = std::move(value);
    });
}

extern "C" QX_API void QXSetInteractiveHandler(orvel_interactive_fn handler) {
    qx::guardVoid([&] {
        std::unique_lock lock(qx::settings().interactiveMu);
        qx::settings().interactive = handler;
    });
}

extern "C" QX_API void QXSetSSHKeepalive(int seconds) {
    qx::guardVoid([&] {
        std::unique_lock lock(qx::settings().keepaliveMu);
        qx::settings().keepaliveSeconds = seconds;
    });
}
