// AWS Signature Version 4 (header form), shared by every client that speaks to AWS or an
// S3-compatible store: the Athena driver here, the S3 and DynamoDB clients in the app.
// No Qt and no state: every function is pure and safe to call from any thread. Nothing here
// logs; keys and signatures never leave these functions except in the headers they set.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::aws {

// Payload hash for bodies that are sent without hashing them (uploads over https).
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// Header carrying a temporary credential's session token; sign it by passing it as an extra header.
inline constexpr std::string_view kSecurityTokenHeader = "X-Amz-Security-Token";

// A request about to be sent. The signer reads the method and URL and sets headers on it.
struct Request {
    std::string method;  // "GET" when empty
    std::string url;     // absolute and already percent-encoded; an empty URL is never signed
    std::vector<std::pair<std::string, std::string>> headers;

    // Replaces the value under the name (names compared without regard to case), else appends.
    void setHeader(std::string_view name, std::string value);
    // The value under the name (any case), or nullptr.
    const std::string* header(std::string_view name) const;
};

// The general form of the algorithm: the caller names every header to sign.
struct SigningInput {
    std::string method;  // "GET" when empty
    std::string url;     // the canonical URI and query come from it, exactly as encoded
    // Headers to sign: names lower-cased, values trimmed of spaces and tabs at both ends and inner
    // runs of spaces made one; a later entry replaces an earlier one with the same lower-cased name.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payloadHash;  // hex SHA-256 of the body, or kUnsignedPayload
    std::string region;
    std::string service;
    std::string requestDate;  // yyyyMMdd'T'HHmmss'Z'; its first 8 characters are the date stamp
};

struct Signature {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string credentialScope;  // date/region/service/aws4_request
    std::string signedHeaders;    // lower-cased names, sorted, joined by ";"
    std::string signature;        // 64 hex digits
    std::string authorization;    // the whole Authorization header value
};

Signature sign(const SigningInput& input, std::string_view accessKey, std::string_view secret);

// Signs the request in place: sets Host (the URL's host without port), x-amz-date,
// x-amz-content-sha256 (the payload hash, or the hash of an empty body when none is given), each
// extra header whose trimmed value is not empty, and Authorization. The signed headers are host,
// x-amz-content-sha256, x-amz-date and the extra headers. A request without a URL is left unchanged.
void signV4(Request& request, std::string_view accessKey, std::string_view secret, std::string_view region,
            std::string_view service, std::chrono::system_clock::time_point date,
            const std::optional<std::string>& payloadHash = std::nullopt,
            const std::map<std::string, std::string>& headers = {});

// The 32-byte signing key: HMAC chain over the date stamp, region, service and "aws4_request".
std::string signingKey(std::string_view secret, std::string_view dateStamp, std::string_view region,
                       std::string_view service);

// Lower-case hex of HMAC-SHA256 of the message under the key bytes.
std::string hmacHex(std::string_view key, std::string_view message);

// Lower-case hex of SHA-256 of the bytes.
std::string sha256Hex(std::string_view data);

// The request date of a point in time: yyyyMMdd'T'HHmmss'Z' in UTC.
std::string amzDate(std::chrono::system_clock::time_point date);

// The canonical query of a URL: its items as encoded in the URL (an item without "=" gets the
// empty value), sorted by name and then by value, joined with "&". Empty when the URL has no query.
std::string canonicalQuery(std::string_view url);

// RFC 3986 percent-encoding of UTF-8 text: only A-Z a-z 0-9 - . _ ~ stay literal, every other byte
// becomes %XX with upper-case digits. For building the URLs that the signer takes as they are.
std::string percentEncode(std::string_view text);

}  // namespace qx::aws
