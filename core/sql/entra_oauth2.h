// Our own Microsoft identity client: the OAuth 2.0 grants of {authority}/oauth2/v2.0 over
// libcurl (device code, authorization code with PKCE on a loopback listener, refresh token and
// client credentials). Nothing here logs or returns a token in an error text.
#pragma once

#include "errors.h"
#include "sql/sql_driver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx::sql::entra {

// The public Microsoft Entra sign-in host used when the server names none.
inline constexpr std::string_view kPublicAuthorityHost = "https://login.microsoftonline.com";

// What a token request answers.
struct TokenReply {
    std::string accessToken;
    std::string refreshToken;  // may be empty (client credentials)
    int64_t expiresOn = 0;     // seconds since the epoch
    std::string username;      // the id token's preferred_username, when one came
    std::string tenantId;      // the id token's tid, when one came
};

struct DeviceCode {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUrl;
    std::string message;
    std::chrono::seconds interval{5};
    std::chrono::seconds expiresIn{900};
};

// The authority as "https://<host>/<tenant>"; requests go to the service the test hook names
// in place of the scheme and host, if any.
Result<DeviceCode> requestDeviceCode(Context& ctx, const std::string& authority, const std::string& clientId,
                                     const std::string& scopes);
// Polls at the given interval until the person signed in, declined, the code expired or ctx ends.
Result<TokenReply> awaitDeviceCode(Context& ctx, const std::string& authority, const std::string& clientId,
                                   const DeviceCode& code);
Result<TokenReply> refreshGrant(Context& ctx, const std::string& authority, const std::string& clientId,
                                const std::string& refreshToken, const std::string& scopes);
Result<TokenReply> clientCredentialsGrant(Context& ctx, const std::string& authority, const std::string& clientId,
                                          const std::string& secret, const std::string& scope);
// Authorization code with PKCE (S256) and a random state. The answer comes back to
// http://localhost:<port> on a one-shot listener bound to 127.0.0.1; openPage is handed the
// sign-in page before the listener waits.
Result<TokenReply> browserSignIn(Context& ctx, const std::string& authority, const std::string& clientId,
                                 const std::string& scopes, const std::string& loginHint,
                                 const std::function<void(const std::string& url)>& openPage);

// Standard Base64 of the URL alphabet without padding, and its reverse (none when invalid).
std::string base64Url(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);
// Form / query escaping (RFC 3986 unreserved characters kept).
std::string formEscape(std::string_view value);

// Test hook, not in qx.h: requests for any authority go to this base ("http://127.0.0.1:<port>")
// instead of its scheme and host. Empty puts back the real service.
void setServiceOverride(std::string base);

}  // namespace qx::sql::entra
