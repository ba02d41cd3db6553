/*
 * Turns the option text of an SQL connection into a TlsOptions and checks the PEM files it names.
 * Parsing is pure text work and opens no file, so a bad path shows only when checkCaFile or
 * checkClientCertificate is called. Those read a file whole into memory and let OpenSSL parse it
 * from there, which keeps "cannot be read" apart from "holds no PEM". What they parse is dropped
 * again: they answer with an Error or with nothing.
 */
#include "sql/sql_tls.h"
#include "text.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

namespace qx::sql {

namespace {

using text::lower;

// The whole file, or the reason it could not be read ("open <path>: <errno text>").
std::optional<std::string> readFile(const std::string& path, std::string& why) {
    // A stream need not set errno, so a stale value is cleared first and a zero afterwards falls
    // back to ENOENT or EIO.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "open " + path + ": " + errnoText(errno ? errno : ENOENT);
        return std::nullopt;
    }
    std::ostringstream body;
    // An empty file sets failbit on body, not badbit on in, so it comes back as an empty string
    // and is left to the PEM parser to refuse.
    body << in.rdbuf();
    if (in.bad()) {
        why = "read " + path + ": " + errnoText(errno ? errno : EIO);
        return std::nullopt;
    }
    return body.str();
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The BIO reads straight from bytes without copying, so the string must outlive it.
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& bytes) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace

std::string normTlsMode(std::string_view written) {
    const std::string m = lower(text::trimSpace(written));
    if (m == "disable" || m == "off" || m == "false" || m == "plain") return std::string(kTlsDisable);
    if (m == "require" || m == "required" || m == "true") return std::string(kTlsRequire);
    // "verifyfull" is how the library stores the verifying mode; a slip there must never fall
    // back to an unverified link.
    if (m == "verify-full" || m == "verify-ca" || m == "verify" || m == "verifyfull")
        return std::string(kTlsVerifyFull);
    return std::string(kTlsPrefer);
}

TlsOptions parseTlsOptions(std::string_view text) {
    TlsOptions out;
    std::string mode;
    size_t index = 0;
    while (true) {
        const size_t semi = text.find(';');
        const std::string_view raw = semi == std::string_view::npos ? text : text.substr(0, semi);
        const std::string_view part = text::trimSpace(raw);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (index == 0 && eq == std::string_view::npos) {
                mode = std::string(part);
            } else {
                // With no "=" the whole part is the key and the value is empty, so a later bare
                // "ca" clears ca. Only the first "=" splits; a value may hold more of them.
                const std::string key = lower(text::trimSpace(part.substr(0, eq)));
                const std::string value =
                    eq == std::string_view::npos ? std::string() : std::string(text::trimSpace(part.substr(eq + 1)));
                if (key == "ca")
                    out.ca = value;
                else if (key == "servername")
                    out.servername = value;
                else if (key == "cert")
                    out.cert = value;
                else if (key == "key")
                    out.key = value;
                else if (key == "readonly") {
                    const std::string v = lower(value);
                    out.readOnly = v == "1" || v == "true" || v == "yes" || v == "on";
                }
            }
        }
        // Empty parts count too: in ";require" the mode word has index 1, is taken for an unknown
        // key, and the mode ends as prefer.
        ++index;
        // Must stand before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    out.mode = normTlsMode(mode);
    return out;
}

std::string systemCaBundle() { return X509_get_default_cert_file(); }

std::optional<Error> checkCaFile(const std::string& path) {
    std::string why;
    const auto bytes = readFile(path, why);
    if (!bytes) return Error("the CA certificate could not be read: " + why);
    auto bio = memoryBio(*bytes);
    std::unique_ptr<X509, X509Free> first(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // OpenSSL keeps errors in a queue per thread; entries left here could be blamed on a later TLS
    // call.
    ERR_clear_error();
    if (!first) return Error("the CA certificate file holds no PEM certificates: " + path);
    return std::nullopt;
}

std::optional<Error> checkClientCertificate(const TlsOptions& tls) {
    if (tls.cert.empty() && tls.key.empty()) return std::nullopt;
    if (tls.cert.empty() || tls.key.empty())
        return Error("a client certificate needs both the certificate and its key");
    const auto fail = [](const std::string& why) {
        return Error("the client certificate could not be loaded: " + why);
    };
    std::string why;
    const auto certBytes = readFile(tls.cert, why);
    if (!certBytes) return fail(why);
    const auto keyBytes = readFile(tls.key, why);
    if (!keyBytes) return fail(why);

    auto certBio = memoryBio(*certBytes);
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!cert) return fail("no PEM certificate in " + tls.cert);
    // With a null callback OpenSSL takes the last argument as the passphrase itself; were that
    // null too, it would prompt on the terminal and block.
    auto keyBio = memoryBio(*keyBytes);
    // An encrypted key cannot be used without a passphrase, so no callback asks for one.
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>("")));
    ERR_clear_error();
    if (!key) return fail("no readable PEM private key in " + tls.key);
    // Compares the certificate's public key with the private key; expiry and issuer are not looked
    // at.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return fail("the private key does not match the certificate");
    }
    return std::nullopt;
}

}  // namespace qx::sql
