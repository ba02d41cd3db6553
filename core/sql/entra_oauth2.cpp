#include "sql/entra_oauth2.h"

#include "aws/sigv4.h"
#include "curl_library.h"
#include "guard.h"
#include "jsonbound.h"
#include "reply.h"
#include "text.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace qx::sql::entra {

namespace {

using Json = nlohmann::json;

// A token reply is a few kilobytes; anything far beyond is not the identity service.
constexpr size_t kReplyLimit = 1 << 20;
constexpr long kEntraConnectSeconds = 15;
constexpr auto kCallLimit = std::chrono::seconds(60);
// The browser's request to the loopback listener: a request line and headers.
constexpr size_t kRedirectRequestLimit = 16 * 1024;

std::shared_mutex overrideMu;
std::string serviceOverride;

std::string currentOverride() {
    std::shared_lock lock(overrideMu);
    return serviceOverride;
}

// "https://host/tenant" -> the address requests go to for it.
std::string serviceBase(const std::string& authority) {
    const std::string base = currentOverride();
    if (base.empty()) return authority;
    const size_t scheme = authority.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : authority.find('/', scheme + 3);
    return base + (path == std::string::npos ? std::string() : authority.substr(path));
}

struct Body {
    std::string text;
    bool overflow = false;
};

size_t onOAuthBody(char* data, size_t size, size_t n, void* out) {
    auto* body = static_cast<Body*>(out);
    if (body->text.size() + size * n > kReplyLimit) {
        body->overflow = true;
        return 0;
    }
    body->text.append(data, size * n);
    return size * n;
}

int onOAuthProgress(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Context*>(ctx)->cancelled() ? 1 : 0;
}

struct HttpReply {
    long status = 0;
    Json body;  // discarded when not JSON
};

std::string joinForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += formEscape(k) + "=" + formEscape(v);
    }
    return out;
}

Result<HttpReply> postForm(Context& ctx, const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
    if (ctx.cancelled()) return ctx.error();
    if (!curlLibrary()) return curlLibrary().error();
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl().easy_init(), curl().easy_cleanup);
    QX_CHECK(easy != nullptr, "the HTTP client could not be set up");
    const std::string payload = joinForm(fields);
    curl_slist* headers = curl().slist_append(nullptr, "Expect:");
    headers = curl().slist_append(headers, "Accept: application/json");
    headers = curl().slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerGuard(headers, curl().slist_free_all);

    Body body;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    // Plain HTTP only toward the test service on loopback.
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, currentOverride().empty() ? "https" : "http,https");
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl().easy_setopt(e, CURLOPT_POST, 1L);
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, payload.data());
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kEntraConnectSeconds);
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kCallLimit);
    if (const auto left = ctx.remaining(); left && *left < limit) limit = *left;
    curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, limit.count())));
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &onOAuthBody);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onOAuthProgress);
    curl().easy_setopt(e, CURLOPT_XFERINFODATA, &ctx);
    const CURLcode rc = curl().easy_perform(e);
    if (ctx.cancelled()) return ctx.error();
    if (body.overflow) return Error("the identity service sent a reply that is too large");
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
        return Error("the identity service could not be reached: " + text, 0,
                     rc == CURLE_OPERATION_TIMEDOUT ? Cause::Timeout : Cause::None);
    }
    HttpReply reply;
    curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = jsonbound::parse<Json>(body.text);
    return reply;
}

std::string textField(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t numberField(const Json& j, const char* key, int64_t fallback) {
    if (!j.is_object()) return fallback;
    const auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

// The service's own words for a refused request: "<error>: <first line of its description>".
Error serviceError(const HttpReply& reply) {
    std::string code = textField(reply.body, "error");
    std::string description = textField(reply.body, "error_description");
    if (const size_t nl = description.find_first_of("\r\n"); nl != std::string::npos) description.resize(nl);
    if (description.size() > 500) description.resize(500);
    if (code.empty()) return Error("the identity service answered HTTP " + std::to_string(reply.status));
    return Error(description.empty() ? code : code + ": " + description);
}

Result<TokenReply> tokenFrom(const HttpReply& reply) {
    if (reply.status != 200 || !reply.body.is_object()) return serviceError(reply);
    TokenReply out;
    out.accessToken = textField(reply.body, "access_token");
    if (out.accessToken.empty()) return Error("the identity service sent no access token");
    out.refreshToken = textField(reply.body, "refresh_token");
    const int64_t expiresIn = std::clamp<int64_t>(numberField(reply.body, "expires_in", 3600), 0, 365LL * 86400);
    out.expiresOn =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        expiresIn;
    // The id token came straight from the token endpoint over TLS, so its claims are read as
    // they are, without a signature check.
    const std::string idToken = textField(reply.body, "id_token");
    if (!idToken.empty()) {
        const size_t a = idToken.find('.');
        const size_t b = a == std::string::npos ? std::string::npos : idToken.find('.', a + 1);
        if (b != std::string::npos) {
            if (const auto payload = base64UrlDecode(std::string_view(idToken).substr(a + 1, b - a - 1))) {
                const Json claims = jsonbound::parse<Json>(*payload);
                out.username = textField(claims, "preferred_username");
                out.tenantId = textField(claims, "tid");
            }
        }
    }
    return out;
}

std::string tokenUrl(const std::string& authority) { return serviceBase(authority) + "/oauth2/v2.0/token"; }

Result<TokenReply> tokenGrant(Context& ctx, const std::string& authority,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
    auto reply = postForm(ctx, tokenUrl(authority), fields);
    if (!reply) return reply.error();
    return tokenFrom(reply.value());
}

// Waits for the time or until ctx ends; false when it ended.
bool pauseFor(Context& ctx, std::chrono::milliseconds wait) {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    auto guard = ctx.onCancel([&] {
        std::lock_guard lock(mu);
        woken = true;
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait_for(lock, wait, [&] { return woken; });
    return !ctx.cancelled();
}

std::string randomUrlText(size_t bytes) {
    std::string raw(bytes, '\0');
    QX_CHECK(RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) == 1,
             "no random bytes for the sign-in");
    return base64Url(raw);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string formUnescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> queryOf(std::string_view target) {
    std::map<std::string, std::string> out;
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view rest = target.substr(q + 1);
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        const std::string key = formUnescape(pair.substr(0, eq));
        // The first value of a key counts; a repeated one cannot replace it.
        if (!key.empty() && !out.count(key))
            out[key] = eq == std::string_view::npos ? std::string() : formUnescape(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return out;
}

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void answerBrowser(int fd, int status, std::string_view reason, std::string_view message) {
    const std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvel</title></head><body><p>" +
                             std::string(message) + "</p></body></html>";
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(html.size()) + "\r\n\r\n";
    const std::string all = head + html;
    size_t sent = 0;
    while (sent < all.size()) {
        const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

// One request from the browser: its target ("/?code=..."), or none when it was not HTTP.
std::optional<std::string> readRequestTarget(Context& ctx, int fd) {
    std::string buf;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (buf.find("\r\n\r\n") == std::string::npos && buf.find("\n\n") == std::string::npos) {
        if (buf.size() > kRedirectRequestLimit || ctx.cancelled() || Clock::now() > until) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (r <= 0) continue;
        char chunk[2048];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buf.append(chunk, static_cast<size_t>(n));
    }
    const size_t lineEnd = buf.find_first_of("\r\n");
    const std::string_view line = std::string_view(buf).substr(0, lineEnd);
    if (line.substr(0, 4) != "GET ") return std::nullopt;
    const size_t sp = line.find(' ', 4);
    if (sp == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(4, sp - 4));
}

// The code of the browser's answer, checked against the state this sign-in sent.
Result<std::string> awaitRedirect(Context& ctx, int listener, const std::string& state) {
    for (;;) {
        if (ctx.cancelled()) return ctx.error();
        pollfd p{listener, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return Error::fromErrno(errno, "accept", "the sign-in listener");
        if (r <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        FdGuard conn(fd);
        const auto target = readRequestTarget(ctx, fd);
        if (!target) continue;
        const auto query = queryOf(*target);
        const auto code = query.find("code");
        const auto error = query.find("error");
        if (code == query.end() && error == query.end()) {
            // Something else the browser asks for (a favicon): not the answer.
            answerBrowser(fd, 404, "Not Found", "Not found.");
            continue;
        }
        const auto gotState = query.find("state");
        if (gotState == query.end() || gotState->second != state) {
            answerBrowser(fd, 400, "Bad Request", "This answer does not belong to the sign-in Orvel started.");
            return Error("the browser's answer does not belong to this sign-in (its state does not match)");
        }
        if (error != query.end()) {
            std::string description = query.count("error_description") ? query.at("error_description") : std::string();
            if (const size_t nl = description.find_first_of("\r\n"); nl != std::string::npos) description.resize(nl);
            if (description.size() > 500) description.resize(500);
            answerBrowser(fd, 200, "OK", "Sign-in did not finish. You can close this window.");
            return Error(description.empty() ? error->second : error->second + ": " + description);
        }
        answerBrowser(fd, 200, "OK", "Signed in. You can close this window and return to Orvel.");
        return code->second;
    }
}

}  // namespace

void setServiceOverride(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::unique_lock lock(overrideMu);
    serviceOverride = std::move(base);
}

std::string formEscape(std::string_view value) { return aws::percentEncode(value); }

std::string base64Url(std::string_view bytes) {
    std::string s = base64Encode(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return s;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    while (s.size() % 4 != 0) s += '=';
    return base64Decode(s);
}

Result<DeviceCode> requestDeviceCode(Context& ctx, const std::string& authority, const std::string& clientId,
                                     const std::string& scopes) {
    auto reply =
        postForm(ctx, serviceBase(authority) + "/oauth2/v2.0/devicecode", {{"client_id", clientId}, {"scope", scopes}});
    if (!reply) return reply.error();
    const HttpReply& r = reply.value();
    if (r.status != 200 || !r.body.is_object()) return serviceError(r);
    DeviceCode code;
    code.deviceCode = textField(r.body, "device_code");
    code.userCode = textField(r.body, "user_code");
    code.verificationUrl = textField(r.body, "verification_uri");
    code.message = textField(r.body, "message");
    code.interval = std::chrono::seconds(std::clamp<int64_t>(numberField(r.body, "interval", 5), 1, 60));
    code.expiresIn = std::chrono::seconds(std::clamp<int64_t>(numberField(r.body, "expires_in", 900), 1, 3600));
    if (code.deviceCode.empty() || code.userCode.empty()) return Error("the identity service sent no device code");
    return code;
}

Result<TokenReply> awaitDeviceCode(Context& ctx, const std::string& authority, const std::string& clientId,
                                   const DeviceCode& code) {
    const auto expires = Clock::now() + code.expiresIn;
    auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(code.interval);
    for (;;) {
        if (!pauseFor(ctx, interval)) return ctx.error();
        if (Clock::now() >= expires) return Error("expired_token: the device code expired before the sign-in finished");
        auto reply = postForm(ctx, tokenUrl(authority),
                              {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                               {"client_id", clientId},
                               {"device_code", code.deviceCode}});
        if (!reply) return reply.error();
        const HttpReply& r = reply.value();
        if (r.status == 200) return tokenFrom(r);
        const std::string error = textField(r.body, "error");
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            interval += std::chrono::seconds(5);
            continue;
        }
        if (error == "expired_token")
            return Error("expired_token: the device code expired before the sign-in finished");
        if (error == "authorization_declined" || error == "access_denied")
            return Error(error + ": the sign-in was declined");
        return serviceError(r);
    }
}

Result<TokenReply> refreshGrant(Context& ctx, const std::string& authority, const std::string& clientId,
                                const std::string& refreshToken, const std::string& scopes) {
    return tokenGrant(
        ctx, authority,
        {{"grant_type", "refresh_token"}, {"client_id", clientId}, {"refresh_token", refreshToken}, {"scope", scopes}});
}

Result<TokenReply> clientCredentialsGrant(Context& ctx, const std::string& authority, const std::string& clientId,
                                          const std::string& secret, const std::string& scope) {
    return tokenGrant(
        ctx, authority,
        {{"grant_type", "client_credentials"}, {"client_id", clientId}, {"client_secret", secret}, {"scope", scope}});
}

Result<TokenReply> browserSignIn(Context& ctx, const std::string& authority, const std::string& clientId,
                                 const std::string& scopes, const std::string& loginHint,
                                 const std::function<void(const std::string& url)>& openPage) {
    // The answer is taken on 127.0.0.1 only, never on every interface.
    FdGuard listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return Error::fromErrno(errno, "socket", "the sign-in listener");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return Error::fromErrno(errno, "bind", "127.0.0.1");
    if (::listen(listener.get(), 8) != 0) return Error::fromErrno(errno, "listen", "127.0.0.1");
    socklen_t len = sizeof addr;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return Error::fromErrno(errno, "getsockname", "127.0.0.1");
    const std::string redirect = "http://localhost:" + std::to_string(ntohs(addr.sin_port));

    const std::string verifier = randomUrlText(32);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    const std::string challenge = base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    const std::string state = randomUrlText(24);

    const std::string page = serviceBase(authority) + "/oauth2/v2.0/authorize?" +
                             joinForm({{"client_id", clientId},
                                       {"response_type", "code"},
                                       {"redirect_uri", redirect},
                                       {"response_mode", "query"},
                                       {"scope", scopes},
                                       {"state", state},
                                       {"code_challenge", challenge},
                                       {"code_challenge_method", "S256"},
                                       {"login_hint", loginHint},
                                       {"prompt", "select_account"}});
    openPage(page);

    auto code = awaitRedirect(ctx, listener.get(), state);
    if (!code) return code.error();
    return tokenGrant(ctx, authority,
                      {{"grant_type", "authorization_code"},
                       {"client_id", clientId},
                       {"code", code.value()},
                       {"redirect_uri", redirect},
                       {"code_verifier", verifier},
                       {"scope", scopes}});
}

}  // namespace qx::sql::entra
