// Microsoft Entra sign-in of SQL Server connections: the settings (the last argument of
// QXSQLConnectAuth), the token provider a SQL Server client calls while it logs in, the
// sign-in flows with their events to the application, and the texts failures are explained with.
#pragma once

#include "errors.h"
#include "sql/sql_driver.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qx::sql {

enum class EntraMode { Interactive, DeviceCode, AzureCLI, ServicePrincipal };

struct EntraSpec {
    EntraMode mode = EntraMode::Interactive;
    std::optional<std::string> tenant;
    std::string clientId;  // the built-in default when the settings name none
    std::string login;
    bool silentOnly = false;
    // Set only by the connect step: told the authority and scope when a silent attempt found
    // no sign-in, so the sign-in can run outside the SQL Server client's login.
    std::function<void(const std::string& authority, const std::string& scope)> signInNeeded;

    // Whether a sign-in may show something to the person.
    bool prompts() const;
};

// Blank text, "{}" or an empty mode: none (sign in with user and password). Otherwise the
// settings, or a failure text ("unreadable sign-in settings: ...", the unknown mode, the
// missing account). Keys match without regard to case; unknown keys are ignored.
Result<std::optional<EntraSpec>> parseEntraSpec(std::string_view text);

// The built-in public client id (the build setting ORVEL_ENTRA_CLIENT_ID).
std::string entraDefaultClientId();

// Why a step failed, as far as the explanation needs it.
struct EntraFailure {
    enum class Why { Other, NotSignedIn, Cancelled, Deadline };
    Why why = Why::Other;
    std::string text;
};
// The text the person reads for a failure, first match wins: not signed in, cancelled, out of
// time, Azure CLI not signed in, Azure CLI missing, else "Microsoft Entra sign-in failed: ...".
std::string explainEntraError(const EntraSpec& spec, const EntraFailure& failure);

// Where to sign in for a server's token-service address: the authority host
// ("https://<host>") and the tenant. Only https on the Microsoft Entra hosts of the public and
// national clouds is accepted; an address that does not parse or names no host gives the public
// host and "organizations".
struct EntraAuthority {
    std::string host;
    std::string tenant;
};
Result<EntraAuthority> entraAuthorityFrom(std::string_view tokenService);
// The scope for a server's resource name ("<resource>/.default"); only SQL Database resources.
Result<std::string> entraScopeFor(std::string_view resource);
inline constexpr std::string_view kEntraUntrustedAddress = "the server named an untrusted sign-in address";

// The token provider of one SQL Server connection: resource name and token-service address
// in, an access token or the explained failure out. Shared by the pooled connections of a
// handle; the Azure CLI and service-principal credential is made at the first request.
class EntraTokenProvider {
public:
    EntraTokenProvider(EntraSpec spec, std::string user, std::string password);
    ~EntraTokenProvider();
    Result<std::string> token(Context& ctx, std::string_view resource, std::string_view tokenService);

private:
    struct Credential;
    EntraSpec spec_;
    std::string user_;
    std::string password_;
    std::mutex mu_;
    std::shared_ptr<Credential> credential_;
};

// A sign-in that may show things to the person, outside the SQL Server client's login: the
// sign-in limit (300 s), silentOnly off, no hook. None on success, else the explained failure.
std::optional<std::string> signInOutOfBand(const EntraSpec& spec, const std::string& authority,
                                           const std::string& scope);

// QXEntraCancelSignIn: cancels the running sign-in, if any; only signals and returns.
void cancelEntraSignIn();

// Test hooks, not in qx.h: the limit of a sign-in and of an Azure CLI call (300 s by default),
// and forgetting the identity clients with their in-memory caches.
void setEntraSignInLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds entraSignInLimit();
void forgetEntraClients();

}  // namespace qx::sql
