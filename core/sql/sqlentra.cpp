/*
 * Obtains Microsoft Entra access tokens for database connections and puts failures into words.
 * EntraTokenProvider::token first holds the addresses sent by the server against fixed host lists,
 * then takes one of three ways: the Azure CLI, a client-secret grant cached in the provider, or
 * msalToken, which tries the cached account before it starts a sign-in with the user. Identity
 * clients, the sign-in lock and the context of the running sign-in are shared by the whole
 * process. Events and keychain calls go out with the client and cancel mutexes released. Failures
 * travel as EntraFailure until explainEntraError makes the text.
 */
#include "sql/sqlentra.h"

#include "curl_library.h"
#include "main.h"
#include "reply.h"
#include "sql/entra_azcli.h"
#include "sql/entra_cache.h"
#include "sql/entra_oauth2.h"
#include "text.h"

#include <atomic>
#include <cstdio>
#include <map>

#ifndef ORVEL_ENTRA_CLIENT_ID
#error "ORVEL_ENTRA_CLIENT_ID (the built-in public client id) comes from the build"
#endif

namespace qx::sql {

namespace {

using Json = nlohmann::json;
using namespace entra;

// Go's %q for a text: double quotes, with quotes, backslashes, control characters and bytes
// that are not UTF-8 escaped.
std::string goQuoted(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The longest escape, such as \x1b, takes four characters and the terminator.
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Copy a whole valid UTF-8 sequence; escape a stray byte.
            size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
            // The length is tested before the loop reads ahead, so a sequence cut off at the end
            // is never read past it. The bytes c3 a9 are copied as they are; a lone c3 at the end
            // becomes \xc3.
            bool valid = len > 0 && i + len <= s.size();
            for (size_t k = 1; valid && k < len; ++k)
                if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) valid = false;
            if (valid) {
                out.append(s.substr(i, len));
                // The loop's own ++i steps over the last byte of the sequence.
                i += len - 1;
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    return out + "\"";
}

// Five minutes unless setEntraSignInLimit changes it. It is read when az is run or an out-of-band
// sign-in starts, so work already under way keeps its limit.
std::atomic<int64_t> signInLimitMs{300'000};

// Compared whole against a host that splitUrl has lower-cased, so entries must be written in lower
// case.
constexpr std::string_view kAllowedAuthorityHosts[] = {"login.microsoftonline.com", "login.microsoftonline.us",
                                                       "login.chinacloudapi.cn", "login.partner.microsoftonline.cn"};
// The whole host must match: "x.database.windows.net" is refused.
constexpr std::string_view kAllowedResourceHosts[] = {"database.windows.net", "database.usgovcloudapi.net",
                                                      "database.chinacloudapi.cn"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view host) {
    for (const auto h : list)
        if (h == host) return true;
    return false;
}

// A tenant goes into the path of every request: an id or a domain name, nothing else.
bool plainTenant(std::string_view t) {
    // Never a leading "-" or ".": the tenant is also an argument of az.
    if (t.empty() || t.size() > 256 || t.front() == '-' || t.front() == '.') return false;
    // "/", "%", "?" and "#" are all refused here, so the tenant stays one path segment and cannot
    // change the rest of the address.
    for (const char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

// The flags tell only that a part was written, not what it held.
struct UrlParts {
    std::string scheme, host, path;
    bool hasPort = false, hasUser = false, hasQuery = false, hasFragment = false;
};

// None when libcurl cannot parse the text. With flags of 0 that includes a text without a scheme,
// such as "host/path".
std::optional<UrlParts> splitUrl(std::string_view text) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl().url(), curl().url_cleanup);
    if (!u) return std::nullopt;
    const std::string s(text);
    // c_str() ends at the first NUL, so whatever follows it would escape the checks.
    if (s.find('\0') != std::string::npos) return std::nullopt;
    if (curl().url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Copies one part and frees libcurl's string. A part that is absent gives false and leaves the
    // target as it was.
    const auto part = [&](CURLUPart which, std::string& into) {
        char* p = nullptr;
        if (curl().url_get(u.get(), which, &p, 0) != CURLUE_OK || !p) return false;
        into = p;
        curl().free(p);
        return true;
    };
    UrlParts out;
    std::string ignored;
    part(CURLUPART_SCHEME, out.scheme);
    part(CURLUPART_HOST, out.host);
    part(CURLUPART_PATH, out.path);
    out.hasPort = part(CURLUPART_PORT, ignored);
    out.hasUser = part(CURLUPART_USER, ignored) || part(CURLUPART_PASSWORD, ignored);
    out.hasQuery = part(CURLUPART_QUERY, ignored);
    out.hasFragment = part(CURLUPART_FRAGMENT, ignored);
    out.scheme = text::lower(out.scheme);
    out.host = text::lower(out.host);
    return out;
}

// "openid profile" asks for the claims that name the user, "offline_access" for a refresh token.
// These go only into requests; the cache is keyed by the bare scope.
std::string scopesWithProfile(const std::string& scope) { return scope + " openid profile offline_access"; }

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------------------------------------
// Identity clients, the sign-in lock and the cancel slot

struct IdentityClient {
    // This and authority are set before msalClient hands the client out and are not changed after,
    // so they are read without mu.
    std::string clientId;
    std::string authority;  // lower case
    std::mutex mu;          // guards cache; never held while the application is called
    TokenCache cache;
};

// Guards the map alone; the cache inside a client has its own mutex.
std::mutex clientsMu;
std::map<std::string, std::shared_ptr<IdentityClient>> clients;

std::shared_ptr<IdentityClient> msalClient(const std::string& clientId, const std::string& authority) {
    const std::string lowered = text::lower(authority);
    std::lock_guard lock(clientsMu);
    // Looking up a new pair makes an empty slot, which is filled under the same lock, so two
    // callers with one client id and authority share one cache. Authorities that differ only in
    // case share it as well.
    auto& slot = clients[clientId + " " + lowered];
    if (!slot) {
        slot = std::make_shared<IdentityClient>();
        slot->clientId = clientId;
        slot->authority = lowered;
    }
    return slot;
}

// One interactive or device-code sign-in at a time in the whole process.
std::timed_mutex signInMu;
// Counts finished sign-ins, so a caller that waited for the lock knows whether to look again.
std::atomic<uint64_t> signInsFinished{0};

// Guards currentSignIn, which is empty while no sign-in runs.
std::mutex cancelMu;
std::shared_ptr<Context> currentSignIn;

// Either a token or a failure; with failure set the token is empty.
struct TokenOutcome {
    std::string token;
    std::optional<EntraFailure> failure;
};

TokenOutcome failedWith(EntraFailure::Why why, std::string text = {}) {
    return TokenOutcome{{}, EntraFailure{why, std::move(text)}};
}

// A failure of work under ctx: its cancel or deadline when that is what ended it.
// A call that timed out on its own timer, set from what was left of the sign-in's time, ended
// with that time too, also before the context's own timer has marked it.
EntraFailure failureUnder(const Context& ctx, const Context* parent, const Error& e) {
    const auto now = Clock::now();
    const auto past = [&](const Context* c) {
        return c && (c->deadlineExceeded() || (c->deadline() && now >= *c->deadline()));
    };
    // Worked out before the cancel test because the end of the parent's time can reach the child
    // as a cancel. Such an end is reported as Deadline, not as Cancelled.
    const bool deadline = past(&ctx) || past(parent);
    if (ctx.cancelled() || (parent && parent->cancelled()))
        return EntraFailure{deadline ? EntraFailure::Why::Deadline : EntraFailure::Why::Cancelled, e.message()};
    // Being past the deadline is not enough: an error with another cause keeps its own text.
    if (deadline && e.cause() == Cause::Timeout) return EntraFailure{EntraFailure::Why::Deadline, e.message()};
    return EntraFailure{EntraFailure::Why::Other, e.message()};
}

// The cached token of the login's account, refreshed when it ran out. None: not signed in.
std::optional<std::string> msalSilent(Context& ctx, IdentityClient& client, const std::string& login,
                                      const std::string& scope) {
    TokenCache loaded;
    // Asked for before the lock is taken, since it may call the application. When it gives false,
    // the cache in memory stands.
    const bool replied = keychainReplace(loaded);
    TokenCache snapshot;
    {
        std::lock_guard lock(client.mu);
        if (replied) client.cache = std::move(loaded);
        // The work goes on with a copy, so the pointer from validToken stays good and the refresh
        // request runs without the lock.
        snapshot = client.cache;
    }
    // Only the first account with the login's name is tried.
    const auto accounts = snapshot.accountsOf(client.clientId, client.authority);
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const CachedAccount& a) { return sameUser(a.username, login); });
    if (account == accounts.end()) return std::nullopt;
    if (const CachedToken* t = snapshot.validToken(*account, scope, nowSeconds())) return t->token;
    if (account->refreshToken.empty()) return std::nullopt;
    auto refreshed =
        refreshGrant(ctx, client.authority, client.clientId, account->refreshToken, scopesWithProfile(scope));
    // A failed refresh, whatever the cause, counts as not signed in; msalToken then goes on to a
    // sign-in or reports NotSignedIn.
    if (!refreshed) return std::nullopt;
    CachedAccount updated = *account;
    // The reply may leave out a new refresh token; the old one then stays in use.
    if (!refreshed.value().refreshToken.empty()) updated.refreshToken = refreshed.value().refreshToken;
    {
        // Another thread may have changed the cache during the request, so the result goes into
        // the current cache and not into the old snapshot. The fresh copy is exported after
        // unlocking.
        std::lock_guard lock(client.mu);
        client.cache.store(updated, CachedToken{updated.username, client.authority, client.clientId, scope,
                                                refreshed.value().accessToken, refreshed.value().expiresOn});
        snapshot = client.cache;
    }
    keychainExport(snapshot);
    return refreshed.value().accessToken;
}

void sendEvent(const Json& event) { callEntra(encodeMap(event)); }

TokenOutcome msalToken(Context& ctx, const EntraSpec& spec, const std::string& authority, const std::string& scope) {
    const auto client = msalClient(spec.clientId, authority);
    // Read before the first look at the cache. Read after it, a sign-in that finished in between
    // would go unnoticed and the user could be asked twice.
    const uint64_t finishedBefore = signInsFinished.load();
    if (auto token = msalSilent(ctx, *client, spec.login, scope)) return TokenOutcome{*token, std::nullopt};
    if (spec.silentOnly || !hasEntraHandler()) return failedWith(EntraFailure::Why::NotSignedIn);

    std::unique_lock signIn(signInMu, std::defer_lock);
    // A context cannot wake a thread waiting for a mutex, so the wait runs in slices of 100 ms
    // with a look at the cancel after each.
    while (!signIn.try_lock_for(std::chrono::milliseconds(100)))
        if (ctx.cancelled()) return TokenOutcome{{}, failureUnder(ctx, nullptr, ctx.error())};
    // A sign-in that held the lock meanwhile may have signed this account in.
    if (signInsFinished.load() != finishedBefore)
        if (auto token = msalSilent(ctx, *client, spec.login, scope)) return TokenOutcome{*token, std::nullopt};

    const auto left = ctx.remaining();
    // The sign-in has a context of its own, so cancelEntraSignIn can end it without cancelling the
    // caller's. It gets the time the caller has left, or no limit if the caller has none, and the
    // link passes the caller's cancel on.
    const auto child = left ? Context::withTimeout(*left) : Context::make();
    const auto link = ctx.onCancel([child] { child->cancel(); });
    {
        std::lock_guard lock(cancelMu);
        currentSignIn = child;
    }
    // Runs on each way out from here, exceptions included. It is declared after signIn and so
    // destroyed first: the count rises before the lock is free, and the next waiter sees it. A
    // failed sign-in counts too, which costs a waiter one more look at the cache.
    struct Ending {
        std::shared_ptr<Context> child;
        ~Ending() {
            {
                std::lock_guard lock(cancelMu);
                if (currentSignIn == child) currentSignIn.reset();
            }
            child->cancel();
            signInsFinished.fetch_add(1);
            // An exception leaving a destructor would end the process.
            try {
                sendEvent(Json{{"event", "done"}});
            } catch (...) {
            }
        }
    } ending{child};

    const std::string scopes = scopesWithProfile(scope);
    Result<TokenReply> reply = Error("");
    if (spec.mode == EntraMode::DeviceCode) {
        auto code = requestDeviceCode(*child, client->authority, client->clientId, scopes);
        if (!code) return TokenOutcome{{}, failureUnder(*child, &ctx, code.error())};
        // The user needs the code before the wait below can succeed, so the event goes first.
        sendEvent(Json{{"event", "deviceCode"},
                       {"account", spec.login},
                       {"userCode", code.value().userCode},
                       {"verificationURL", code.value().verificationUrl},
                       {"message", code.value().message}});
        reply = awaitDeviceCode(*child, client->authority, client->clientId, code.value());
    } else {
        reply =
            browserSignIn(*child, client->authority, client->clientId, scopes, spec.login, [&](const std::string& url) {
                sendEvent(Json{{"event", "openURL"}, {"url", url}, {"account", spec.login}});
            });
    }
    if (!reply) return TokenOutcome{{}, failureUnder(*child, &ctx, reply.error())};

    const TokenReply& got = reply.value();
    // Without a name the token cannot be held against the login, so nothing is stored.
    if (got.username.empty())
        return failedWith(EntraFailure::Why::Other, "the identity service did not name the account that signed in");
    // The token of another account is neither returned nor stored, and what the cache already held
    // for that account under this client and authority is dropped.
    if (!sameUser(got.username, spec.login)) {
        bool removed = false;
        TokenCache snapshot;
        {
            std::lock_guard lock(client->mu);
            const size_t before = client->cache.accounts.size() + client->cache.tokens.size();
            client->cache.remove(got.username, client->clientId, client->authority);
            // A changed total tells that something was removed: one account and two tokens make 3,
            // and 0 afterwards. If it is unchanged, the keychain is not written.
            removed = client->cache.accounts.size() + client->cache.tokens.size() != before;
            snapshot = client->cache;
        }
        if (removed) keychainExport(snapshot);
        return failedWith(EntraFailure::Why::Other, "signed in as " + got.username + ", but this connection is for " +
                                                        spec.login + "; sign in with that account");
    }
    // Stored under the name the service gave, not the login as typed; msalSilent matches the two
    // through sameUser.
    CachedAccount account{got.username, got.tenantId, client->authority, client->clientId, got.refreshToken};
    TokenCache snapshot;
    {
        std::lock_guard lock(client->mu);
        client->cache.store(account, CachedToken{got.username, client->authority, client->clientId, scope,
                                                 got.accessToken, got.expiresOn});
        snapshot = client->cache;
    }
    keychainExport(snapshot);
    return TokenOutcome{got.accessToken, std::nullopt};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

bool EntraSpec::prompts() const {
    // The Azure CLI and a service principal never ask the user anything here.
    return !silentOnly && (mode == EntraMode::Interactive || mode == EntraMode::DeviceCode);
}

std::string entraDefaultClientId() { return ORVEL_ENTRA_CLIENT_ID; }

// Blank text and settings without a mode give an empty optional, meaning no Entra sign-in, while
// malformed settings give an Error.
Result<std::optional<EntraSpec>> parseEntraSpec(std::string_view input) {
    if (text::trimSpace(input).empty()) return std::optional<EntraSpec>();
    Json value;
    try {
        value = Json::parse(input);
    } catch (const Json::exception& e) {
        return Error(std::string("unreadable sign-in settings: ") + e.what());
    }
    if (!value.is_object()) return Error("unreadable sign-in settings: not a JSON object");

    std::string mode, login;
    std::optional<std::string> tenant, clientId;
    bool silentOnly = false;
    // Keys match without regard to case; the last spelling of a key wins, as in the decoder
    // the application's settings were written for.
    for (const auto& [key, v] : value.items()) {
        const std::string k = text::lower(key);
        // Null leaves the target as it was, as if the key were absent; any other value that is not
        // a string fails the whole parse.
        const auto wantText = [&](std::string& into) -> std::optional<Error> {
            if (v.is_null()) return std::nullopt;
            if (!v.is_string()) return Error("unreadable sign-in settings: \"" + key + "\" is not a text");
            into = v.get<std::string>();
            return std::nullopt;
        };
        std::string t;
        if (k == "mode") {
            if (auto e = wantText(mode)) return *e;
        } else if (k == "login") {
            if (auto e = wantText(login)) return *e;
        } else if (k == "tenant") {
            if (auto e = wantText(t)) return *e;
            // An empty string is kept apart from a missing key here, though token() treats both as
            // no tenant.
            if (!v.is_null()) tenant = t;
        } else if (k == "clientid") {
            if (auto e = wantText(t)) return *e;
            if (!v.is_null()) clientId = t;
        } else if (k == "silentonly") {
            if (v.is_null()) continue;
            if (!v.is_boolean()) return Error("unreadable sign-in settings: \"" + key + "\" is not true or false");
            silentOnly = v.get<bool>();
        }
    }
    // Tested after the loop, so a value of the wrong type is reported even when no mode is given.
    if (mode.empty()) return std::optional<EntraSpec>();

    EntraSpec spec;
    // Unlike keys, modes match by exact case: "AzureCLI" is an unknown mode.
    if (mode == "azureCLI") {
        spec.mode = EntraMode::AzureCLI;
    } else if (mode == "servicePrincipal") {
        spec.mode = EntraMode::ServicePrincipal;
    } else if (mode == "interactive" || mode == "deviceCode") {
        spec.mode = mode == "interactive" ? EntraMode::Interactive : EntraMode::DeviceCode;
        // The login picks the cached account and is compared with whoever signs in, so these two
        // modes cannot work without it.
        if (text::trimSpace(login).empty())
            return Error("Microsoft Entra sign-in needs the account (an email address) on the connection");
    } else {
        return Error("unknown Microsoft Entra sign-in mode " + goQuoted(mode));
    }
    spec.login = login;
    spec.tenant = tenant;
    spec.silentOnly = silentOnly;
    // Only a missing or null client id takes the built-in one; an empty string is kept as written.
    spec.clientId = clientId ? *clientId : entraDefaultClientId();
    return std::optional<EntraSpec>(std::move(spec));
}

// ---------------------------------------------------------------------------------------------
// Addresses from the server

Result<EntraAuthority> entraAuthorityFrom(std::string_view tokenService) {
    // splitUrl calls into libcurl, so the library has to be there first.
    if (!curlLibrary()) return curlLibrary().error();
    const auto url = splitUrl(text::trimSpace(tokenService));
    // Empty or unparsable text falls back to the public host; a URL that parses but points to
    // another host is refused below.
    if (!url || url->host.empty()) return EntraAuthority{std::string(kPublicAuthorityHost), "organizations"};
    // The server chooses this address: only Microsoft's own sign-in hosts, over https.
    if (url->scheme != "https" || !listed(kAllowedAuthorityHosts, url->host) || url->hasUser || url->hasPort)
        return Error(std::string(kEntraUntrustedAddress));
    std::string_view path = url->path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Only the first segment counts: "/contoso.com/oauth2/" is trimmed to "contoso.com/oauth2" and
    // gives "contoso.com". Without a slash, find returns npos and the whole path is taken.
    std::string tenant(path.substr(0, path.find('/')));
    if (tenant.empty()) tenant = "organizations";
    if (!plainTenant(tenant)) return Error(std::string(kEntraUntrustedAddress));
    // Rebuilt from the checked host and tenant, so the remaining path, the query and the fragment
    // are left behind.
    return EntraAuthority{"https://" + url->host, tenant};
}

Result<std::string> entraScopeFor(std::string_view resource) {
    if (!curlLibrary()) return curlLibrary().error();
    std::string_view r = text::trimSpace(resource);
    const auto url = splitUrl(r);
    if (!url || url->scheme != "https" || !listed(kAllowedResourceHosts, url->host) || url->hasUser || url->hasPort ||
        url->hasQuery || url->hasFragment || (url->path != "/" && !url->path.empty()))
        return Error(std::string(kEntraUntrustedAddress));
    while (!r.empty() && r.back() == '/') r.remove_suffix(1);
    return std::string(r) + "/.default";
}

// ---------------------------------------------------------------------------------------------
// Explaining

std::string explainEntraError(const EntraSpec& spec, const EntraFailure& failure) {
    // The first three reasons have fixed texts and leave failure.text out; only Other goes on to
    // the text below.
    switch (failure.why) {
    case EntraFailure::Why::NotSignedIn:
        return "not signed in to Microsoft Entra as " + spec.login +
               " on this device; open the connection in Orvel "
               "once to sign in";
    case EntraFailure::Why::Cancelled:
        return "Microsoft Entra sign-in was cancelled";
    case EntraFailure::Why::Deadline:
        return "Microsoft Entra sign-in did not finish in time";
    case EntraFailure::Why::Other:
        break;
    }
    if (spec.mode == EntraMode::AzureCLI) {
        // These tests read the wording of the error text, so a change to the messages
        // azureCliToken returns has to be matched here.
        if (failure.text.find("az login") != std::string::npos)
            return "Azure CLI is not signed in: run `az login` in a terminal, then connect again";
        if (failure.text.find("executable file not found") != std::string::npos ||
            failure.text.find("Azure CLI not found") != std::string::npos)
            return "Azure CLI (`az`) is not installed or not on the PATH";
    }
    return "Microsoft Entra sign-in failed: " + failure.text;
}

// ---------------------------------------------------------------------------------------------
// The token provider

struct EntraTokenProvider::Credential {
    // Held during the grant request as well, so callers that arrive together make one request and
    // the rest find its token.
    std::mutex mu;
    std::map<std::string, std::pair<std::string, int64_t>> tokens;  // service principal: scope -> token, expiry
};

EntraTokenProvider::EntraTokenProvider(EntraSpec spec, std::string user, std::string password)
    : spec_(std::move(spec)), user_(std::move(user)), password_(std::move(password)) {}

EntraTokenProvider::~EntraTokenProvider() = default;

Result<std::string> EntraTokenProvider::token(Context& ctx, std::string_view resource, std::string_view tokenService) {
    const auto explained = [&](EntraFailure f) { return Error(explainEntraError(spec_, f)); };
    auto scope = entraScopeFor(resource);
    if (!scope) return explained({EntraFailure::Why::Other, scope.error().message()});
    auto where = entraAuthorityFrom(tokenService);
    if (!where) return explained({EntraFailure::Why::Other, where.error().message()});
    // A tenant from the settings wins over the one the server named. It has passed no check yet,
    // hence the plainTenant call that follows.
    const std::string tenant = spec_.tenant && !spec_.tenant->empty() ? *spec_.tenant : where.value().tenant;
    if (!plainTenant(tenant))
        return explained({EntraFailure::Why::Other, "the tenant is not a tenant ID or domain name"});
    const std::string authority = where.value().host + "/" + tenant;

    if (spec_.mode == EntraMode::AzureCLI || spec_.mode == EntraMode::ServicePrincipal) {
        std::shared_ptr<Credential> credential;
        {
            // mu_ is held only to create or copy the pointer, not during az or a request.
            std::lock_guard lock(mu_);
            if (!credential_) {
                // Tested when the first Credential is made, so a failed attempt leaves credential_
                // empty and the next call tests again.
                if (spec_.mode == EntraMode::ServicePrincipal && (user_.empty() || password_.empty()))
                    return Error(
                        "a service principal needs its client ID as the user name and its secret as the password");
                credential_ = std::make_shared<Credential>();
            }
            credential = credential_;
        }
        if (spec_.mode == EntraMode::AzureCLI) {
            // "organizations" and "common" are not tenants az can be asked for.
            const bool named = tenant != "organizations" && tenant != "common";
            // An empty tenant stands for no particular one.
            auto token = azureCliToken(ctx, scope.value(), named ? tenant : std::string(), entraSignInLimit());
            if (!token) return explained(failureUnder(ctx, nullptr, token.error()));
            return token.value();
        }
        std::lock_guard lock(credential->mu);
        // A token is reused only while more than 300 seconds remain: one that expires at 1000 is
        // served up to 699 and fetched anew from 700.
        if (const auto it = credential->tokens.find(scope.value());
            it != credential->tokens.end() && it->second.second > nowSeconds() + 300)
            return it->second.first;
        auto got = clientCredentialsGrant(ctx, authority, user_, password_, scope.value());
        if (!got) return explained(failureUnder(ctx, nullptr, got.error()));
        credential->tokens[scope.value()] = {got.value().accessToken, got.value().expiresOn};
        return got.value().accessToken;
    }

    const TokenOutcome outcome = msalToken(ctx, spec_, authority, scope.value());
    if (!outcome.failure) return outcome.token;
    // Lets the owner of the provider start a sign-in elsewhere, with the authority in the
    // lower-case form msalClient uses. This call still fails; a later one can find the new token
    // in the cache.
    if (outcome.failure->why == EntraFailure::Why::NotSignedIn && spec_.signInNeeded)
        spec_.signInNeeded(text::lower(authority), scope.value());
    return explained(*outcome.failure);
}

// Returns nothing on success and the explained failure otherwise. The token itself is not handed
// back: msalToken has left it in the shared cache.
std::optional<std::string> signInOutOfBand(const EntraSpec& spec, const std::string& authority,
                                           const std::string& scope) {
    // There is no caller's context to inherit time from, so the process-wide limit applies.
    const auto ctx = Context::withTimeout(entraSignInLimit());
    EntraSpec copy = spec;
    // Left set, it would make msalToken stop at NotSignedIn again.
    copy.silentOnly = false;
    copy.signInNeeded = nullptr;
    const TokenOutcome outcome = msalToken(*ctx, copy, authority, scope);
    if (!outcome.failure) return std::nullopt;
    return explainEntraError(copy, *outcome.failure);
}

void cancelEntraSignIn() {
    std::shared_ptr<Context> running;
    {
        std::lock_guard lock(cancelMu);
        // The pointer is copied and the cancel made after unlocking, so cancelMu is not held while
        // callbacks run. The copy keeps the context alive even if the sign-in ends meanwhile.
        // Callers still waiting for their turn are not cancelled.
        running = currentSignIn;
    }
    if (running) running->cancel();
}

void setEntraSignInLimit(std::chrono::milliseconds limit) { signInLimitMs = limit.count(); }
std::chrono::milliseconds entraSignInLimit() { return std::chrono::milliseconds(signInLimitMs.load()); }

void forgetEntraClients() {
    std::lock_guard lock(clientsMu);
    // Work under way holds its client by shared pointer and finishes on it. Later calls start with
    // an empty cache, which msalSilent fills from the keychain if that replies.
    clients.clear();
}

}  // namespace qx::sql
