// The Microsoft Entra token cache: our own JSON of signed-in accounts (with their refresh
// tokens) and access tokens, kept by the application in its secret store and handed over as
// standard Base64 that is opaque to it ("cacheLoad" / "cacheStore").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sql::entra {

struct CachedAccount {
    std::string username;  // the id token's preferred_username
    std::string tenant;
    std::string authority;  // lower case, "https://<host>/<tenant>"
    std::string clientId;
    std::string refreshToken;
};

struct CachedToken {
    std::string username;
    std::string authority;
    std::string clientId;
    std::string scope;
    std::string token;
    int64_t expiresOn = 0;  // seconds since the epoch
};

struct TokenCache {
    std::vector<CachedAccount> accounts;
    std::vector<CachedToken> tokens;

    // Unreadable bytes are the empty cache.
    static TokenCache parse(std::string_view bytes);
    std::string serialize() const;

    // The accounts one identity client sees: its client id and authority.
    std::vector<CachedAccount> accountsOf(const std::string& clientId, const std::string& authority) const;
    // A token of the account for the scope that is valid for at least five more minutes.
    const CachedToken* validToken(const CachedAccount& account, const std::string& scope, int64_t now) const;
    // Adds or replaces the account (same user, authority and client; names compared without
    // regard to case) and the token for its scope.
    void store(const CachedAccount& account, const CachedToken& token);
    // Forgets the account and its tokens under this client and authority.
    void remove(const std::string& username, const std::string& clientId, const std::string& authority);
};

// The keychain token cache: Replace asks the application for the stored cache ("cacheLoad") and
// answers whether it replied (no reply leaves the cache as it is); Export sends the whole cache
// ("cacheStore"), ignoring the reply. Every tenant, client and account shares one cache.
bool keychainReplace(TokenCache& cache);
void keychainExport(const TokenCache& cache);

bool sameUser(std::string_view a, std::string_view b);

}  // namespace qx::sql::entra
