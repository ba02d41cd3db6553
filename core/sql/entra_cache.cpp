#include "sql/entra_cache.h"

#include "jsonbound.h"
#include "main.h"
#include "reply.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qx::sql::entra {

namespace {

using Json = nlohmann::json;

constexpr int64_t kTokenMargin = 5 * 60;

std::string textOf(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool sameUser(std::string_view a, std::string_view b) { return text::lower(a) == text::lower(b); }

TokenCache TokenCache::parse(std::string_view bytes) {
    TokenCache cache;
    const Json j = jsonbound::parse<Json>(bytes);
    if (!j.is_object()) return cache;
    if (const auto it = j.find("accounts"); it != j.end() && it->is_array())
        for (const auto& a : *it) {
            if (!a.is_object()) continue;
            CachedAccount acc{textOf(a, "username"), textOf(a, "tenant"), textOf(a, "authority"), textOf(a, "clientId"),
                              textOf(a, "refreshToken")};
            if (acc.username.empty()) continue;
            cache.accounts.push_back(std::move(acc));
        }
    if (const auto it = j.find("accessTokens"); it != j.end() && it->is_array())
        for (const auto& t : *it) {
            if (!t.is_object()) continue;
            CachedToken tok{textOf(t, "username"), textOf(t, "authority"), textOf(t, "clientId"),
                            textOf(t, "scope"),    textOf(t, "token"),     0};
            if (const auto e = t.find("expiresOn"); e != t.end() && e->is_number_integer())
                tok.expiresOn = e->get<int64_t>();
            if (tok.token.empty()) continue;
            cache.tokens.push_back(std::move(tok));
        }
    return cache;
}

std::string TokenCache::serialize() const {
    Json accs = Json::array();
    for (const auto& a : accounts)
        accs.push_back({{"username", a.username},
                        {"tenant", a.tenant},
                        {"authority", a.authority},
                        {"clientId", a.clientId},
                        {"refreshToken", a.refreshToken}});
    Json toks = Json::array();
    for (const auto& t : tokens)
        toks.push_back({{"username", t.username},
                        {"authority", t.authority},
                        {"clientId", t.clientId},
                        {"scope", t.scope},
                        {"token", t.token},
                        {"expiresOn", t.expiresOn}});
    return encodeMap(Json{{"accounts", accs}, {"accessTokens", toks}});
}

std::vector<CachedAccount> TokenCache::accountsOf(const std::string& clientId, const std::string& authority) const {
    std::vector<CachedAccount> out;
    for (const auto& a : accounts)
        if (a.clientId == clientId && a.authority == authority) out.push_back(a);
    return out;
}

const CachedToken* TokenCache::validToken(const CachedAccount& account, const std::string& scope, int64_t now) const {
    for (const auto& t : tokens)
        if (sameUser(t.username, account.username) && t.clientId == account.clientId &&
            t.authority == account.authority && t.scope == scope && t.expiresOn > now + kTokenMargin)
            return &t;
    return nullptr;
}

void TokenCache::store(const CachedAccount& account, const CachedToken& token) {
    remove(account.username, account.clientId, account.authority);
    accounts.push_back(account);
    if (!token.token.empty()) tokens.push_back(token);
}

void TokenCache::remove(const std::string& username, const std::string& clientId, const std::string& authority) {
    std::erase_if(accounts, [&](const CachedAccount& a) {
        return sameUser(a.username, username) && a.clientId == clientId && a.authority == authority;
    });
    std::erase_if(tokens, [&](const CachedToken& t) {
        return sameUser(t.username, username) && t.clientId == clientId && t.authority == authority;
    });
}

bool keychainReplace(TokenCache& cache) {
    const HandlerAnswer answer = callEntra(encodeMap(Json{{"event", "cacheLoad"}}));
    if (!answer.text) return false;
    const Json reply = jsonbound::parse<Json>(*answer.text);
    std::string data;
    if (reply.is_object())
        if (const auto it = reply.find("data"); it != reply.end() && it->is_string()) data = it->get<std::string>();
    const auto bytes = data.empty() ? std::nullopt : base64Decode(data);
    cache = TokenCache::parse(bytes ? std::string_view(*bytes) : std::string_view("{}"));
    return true;
}

void keychainExport(const TokenCache& cache) {
    callEntra(encodeMap(Json{{"data", base64Encode(cache.serialize())}, {"event", "cacheStore"}}));
}

}  // namespace qx::sql::entra
