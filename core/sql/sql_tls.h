// The one-line TLS option text of SQL connections ("verify-full;ca=/x.pem;servername=db"), and the
// checks of the files it names before a client is set up with them.
#pragma once

#include "errors.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::sql {

// The normalised modes.
inline constexpr std::string_view kTlsDisable = "disable";
inline constexpr std::string_view kTlsPrefer = "prefer";
inline constexpr std::string_view kTlsRequire = "require";
inline constexpr std::string_view kTlsVerifyFull = "verify-full";

struct TlsOptions {
    std::string mode = std::string(kTlsPrefer);  // always one of the four above
    std::string ca;                              // PEM file of CA certificates
    std::string servername;                      // the name expected in the server's certificate
    std::string cert;                            // client certificate
    std::string key;                             // its private key
    bool readOnly = false;                       // "readonly=1": every connection of the handle opens read-only

    bool verifies() const { return mode == kTlsVerifyFull; }
    bool disabled() const { return mode == kTlsDisable; }
};

// A written mode to one of the four: "off"/"false"/"plain" disable, "required"/"true" require,
// "verify"/"verify-ca"/"verifyfull" verify-full (the host name is checked too), anything else
// prefer. Case is ignored.
std::string normTlsMode(std::string_view written);

// Parts split on ";" and trimmed, empty ones skipped. Only the very first part can be the mode,
// and only when it holds no "="; every other part is key=value (keys lower-cased, values
// trimmed, a later key wins, unknown keys ignored). "readonly" is on for 1, true, yes or on.
TlsOptions parseTlsOptions(std::string_view text);

// The path of the system's bundle of trusted CA certificates (OpenSSL's default file).
std::string systemCaBundle();

// Checks a CA file: readable and holding at least one PEM certificate.
std::optional<Error> checkCaFile(const std::string& path);

// Checks the client certificate pair: nothing when neither is given, both needed otherwise, and
// the pair must load and belong together.
std::optional<Error> checkClientCertificate(const TlsOptions& tls);

}  // namespace qx::sql
