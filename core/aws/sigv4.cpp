/*
 * Signs HTTP requests with AWS Signature Version 4. signV4 collects the method, URL, date, payload
 * hash and headers into a SigningInput, writes the same header values onto the request, and passes
 * the input to sign. There the canonical request is built and hashed into the string to sign,
 * which is then signed with a key derived from the secret, date, region and service. splitUrl
 * supplies the host, path and query without re-encoding, so URLs must arrive percent-encoded;
 * percentEncode is there for building them. Authorization comes last because its signature covers
 * the other values.
 */
#include "sigv4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qx::aws {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Overwrites derived key material before the memory is released.
struct Wiped {
    std::string bytes;
    ~Wiped() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Two digits per byte, high half first: the byte 0x5a becomes "5a".
std::string toHex(const unsigned char* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 0x0f];
    }
    return out;
}

// Answers the raw MAC bytes, not hex, because signingKey feeds each result in as the next key. If
// HMAC fails the result is an empty string.
std::string hmacRaw(std::string_view key, std::string_view message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A null key pointer means "reuse the last key" to OpenSSL: an empty key still gets a real address.
    const void* k = key.empty() ? static_cast<const void*>("") : key.data();
    if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), mac, &len))
        len = 0;
    std::string out(reinterpret_cast<const char*>(mac), len);
    OPENSSL_cleanse(mac, sizeof mac);
    return out;
}

// ASCII only and independent of the locale, so bytes of UTF-8 text from 0x80 up pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Spaces and tabs only: line breaks inside a value are the caller's and stay.
std::string trimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The value kept is the half-open range [b, e). For a value of blanks alone b runs up to e and
    // the result is empty, which signV4 uses to drop a header.
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// A header value as it is signed: trimmed, and every run of spaces inside made one space.
std::string canonicalValue(std::string_view s) {
    const std::string trimmed = trimBlanks(s);
    std::string out;
    out.reserve(trimmed.size());
    // A space is skipped only when the last character kept is a space: "a   b" becomes "a b". Tabs
    // inside the value are kept as they are.
    for (const char c : trimmed)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

// The parts of a URL the signer needs, split without decoding anything.
struct UrlParts {
    std::string host;  // without port; an IPv6 literal keeps its brackets
    std::string path;
    std::string query;
    bool hasQuery = false;
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    // The fragment goes first, so that a "?" or "://" behind the "#" cannot be taken for a part of
    // the URL.
    if (const size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
    std::string_view rest = url;
    // Without "://" the host stays empty and the whole text is path and query: "/a?b=1" gives the
    // path "/a" and the query "b=1".
    if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        rest = url.substr(scheme + 3);
        const size_t end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        // User information is cut at the last "@", then the port below: "u:p@h:8443" becomes
        // "h:8443" and then "h".
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        // The colons of an IPv6 literal do not start a port, so the cut is at the bracket:
        // "[::1]:9000" gives "[::1]".
        if (!authority.empty() && authority.front() == '[') {
            const size_t close = authority.find(']');
            parts.host = std::string(authority.substr(0, close == std::string_view::npos ? close : close + 1));
        } else {
            parts.host = std::string(authority.substr(0, authority.find(':')));
        }
    }
    const size_t q = rest.find('?');
    parts.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) {
        parts.hasQuery = true;
        parts.query = std::string(rest.substr(q + 1));
    }
    return parts;
}

}  // namespace

// A match also takes over the new spelling of the name, and keeps its place in the list.
void Request::setHeader(std::string_view name, std::string value) {
    for (auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) {
            n = std::string(name);
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

// The pointer leads into the headers vector: a later setHeader that appends may reallocate it and
// leave the pointer dangling.
const std::string* Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoringCase(n, name)) return &v;
    return nullptr;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return toHex(digest, sizeof digest);
}

std::string hmacHex(std::string_view key, std::string_view message) {
    const std::string mac = hmacRaw(key, message);
    return toHex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

// Each HMAC's output is the key of the next, so the order of date, region, service and terminator
// is part of the result. The intermediate keys are wiped on return; the final one is a plain
// string that the caller has to wrap, as sign does.
std::string signingKey(std::string_view secret, std::string_view dateStamp, std::string_view region,
                       std::string_view service) {
    Wiped k0{"AWS4" + std::string(secret)};
    Wiped k1{hmacRaw(k0.bytes, dateStamp)};
    Wiped k2{hmacRaw(k1.bytes, region)};
    Wiped k3{hmacRaw(k2.bytes, service)};
    return hmacRaw(k3.bytes, "aws4_request");
}

std::string amzDate(std::chrono::system_clock::time_point date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];  // room for any int, so the compiler can prove no truncation
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: the epoch gives
    // "19700101T000000Z". The zero padding keeps the date stamp at exactly 8 characters for sign
    // to cut off.
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string canonicalQuery(std::string_view url) {
    const UrlParts parts = splitUrl(url);
    if (!parts.hasQuery) return {};
    // The items are views into parts.query, so parts has to outlive them. For "?b=2&a&b=1" they
    // sort to a, b=1, b=2 and the result is "a=&b=1&b=2".
    std::vector<std::pair<std::string_view, std::string_view>> items;
    std::string_view q = parts.query;
    while (!q.empty()) {
        const size_t amp = q.find('&');
        const std::string_view item = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        // Doubled, leading or trailing "&" leave empty items, which are dropped: "a=1&&b=2" has
        // two items.
        if (item.empty()) continue;
        // Only the first "=" separates: "k=a=b" is the name "k" with the value "a=b".
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            items.emplace_back(item, std::string_view{});
        else
            items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    // By name, then items sharing a name by value (byte order of the encoded texts).
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty()) out += '&';
        out.append(name).append("=").append(value);
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would index outside the
        // digits; unsigned they give 0 to 15. "/" is encoded as well, so a path has to be encoded
        // segment by segment: "a b/c" becomes "a%20b%2Fc".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

Signature sign(const SigningInput& input, std::string_view accessKey, std::string_view secret) {
    const UrlParts url = splitUrl(input.url);

    // std::map orders by byte value, which is the code point order for UTF-8.
    std::map<std::string, std::string> canonical;
    for (const auto& [name, value] : input.headers) canonical[toLower(name)] = canonicalValue(value);

    Signature s;
    std::string headerLines;
    // One pass writes both the header lines and the name list, so their order agrees, as the
    // signature format requires.
    for (const auto& [name, value] : canonical) {
        headerLines.append(name).append(":").append(value).append("\n");
        if (!s.signedHeaders.empty()) s.signedHeaders += ';';
        s.signedHeaders += name;
    }

    // Every header line already ends in a line break; the extra one after headerLines makes the
    // blank line that separates them from the list of signed names.
    s.canonicalRequest = (input.method.empty() ? std::string("GET") : input.method) + "\n" +
                         (url.path.empty() ? std::string("/") : url.path) + "\n" + canonicalQuery(input.url) + "\n" +
                         headerLines + "\n" + s.signedHeaders + "\n" + input.payloadHash;

    // The same stamp goes into the scope and the signing key; if the two differed, the signature
    // would not match its stated scope.
    const std::string dateStamp = input.requestDate.substr(0, 8);
    s.credentialScope = dateStamp + "/" + input.region + "/" + input.service + "/aws4_request";
    s.stringToSign = std::string(kAlgorithm) + "\n" + input.requestDate + "\n" + s.credentialScope + "\n" +
                     sha256Hex(s.canonicalRequest);

    Wiped key{signingKey(secret, dateStamp, input.region, input.service)};
    s.signature = hmacHex(key.bytes, s.stringToSign);
    s.authorization = std::string(kAlgorithm) + " Credential=" + std::string(accessKey) + "/" + s.credentialScope +
                      ", SignedHeaders=" + s.signedHeaders + ", Signature=" + s.signature;
    return s;
}

void signV4(Request& request, std::string_view accessKey, std::string_view secret, std::string_view region,
            std::string_view service, std::chrono::system_clock::time_point date,
            const std::optional<std::string>& payloadHash, const std::map<std::string, std::string>& headers) {
    if (request.url.empty()) return;

    SigningInput in;
    in.method = request.method;
    in.url = request.url;
    in.region = std::string(region);
    in.service = std::string(service);
    in.requestDate = amzDate(date);
    in.payloadHash = payloadHash ? *payloadHash : sha256Hex("");
    const std::string host = splitUrl(request.url).host;

    request.setHeader("Host", host);
    request.setHeader("x-amz-date", in.requestDate);
    request.setHeader("x-amz-content-sha256", in.payloadHash);
    // These repeat the values just set on the request, since the receiver recomputes the signature
    // from what it gets.
    in.headers = {{"host", host}, {"x-amz-content-sha256", in.payloadHash}, {"x-amz-date", in.requestDate}};
    for (const auto& [name, value] : headers) {
        std::string trimmed = trimBlanks(value);
        if (trimmed.empty()) continue;  // neither sent nor signed
        // Copied here before the move below empties it. An extra header named like an earlier one,
        // in any case, replaces it both here (sign keeps the later entry) and on the request.
        in.headers.emplace_back(name, trimmed);
        request.setHeader(name, std::move(trimmed));
    }

    // sign sees only the collected input, so other headers already on the request are sent but not
    // signed.
    request.setHeader("Authorization", sign(in, accessKey, secret).authorization);
}

}  // namespace qx::aws
