/*
 * Caches one RSA key with its self-signed certificate and keeps both in the secret store between
 * launches. serverTLSIdentity fills the slot under the lock through loadOrMakeServerTLSIdentity,
 * which imports the stored archive or falls back to makeAndSaveIdentity. A new identity goes
 * through the same import as a stored one. A store that is locked or failing gives no identity
 * instead of a replacement, because a replacement would change the fingerprint that clients pin.
 * Store access and key generation run with the lock held, so other callers wait for them.
 */
#include "automation/endpoints/mcp/ServerTLSIdentity.h"

#include "automation/endpoints/mcp/ServerTLSIdentityTesting.h"
#include "common/DebugLog.h"
#include "security/KeychainStore.h"
#include "security/SecretBackend.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr int identityKeyBits = 2048;
constexpr long identityValidDays = 3650;
constexpr int identitySerialBits = 128;
constexpr int identityPassphraseBytes = 24;
const char* const identityFriendlyName = "Orvel Server";

// A function-local static is built on first use, in a thread-safe way, and so does not depend on
// the order in which other globals are initialised.
std::mutex& identityLock() {
    static std::mutex lock;
    return lock;
}

// Read or change the slot only with identityLock held. Empty means that nothing was made yet or
// that the last attempt failed.
std::shared_ptr<const ServerTLSIdentity>& identitySlot() {
    static std::shared_ptr<const ServerTLSIdentity> slot;
    return slot;
}

// The lambda holds the bare pointer, so the text must outlive it; the callers here pass literals.
void identityLine(const char* text) {
    debugLog(LogCategory::app, [text]() -> QString { return QString::fromLatin1(text); });
}

// Base64 exactly as stored: the standard alphabet, no line breaks or other bytes.
std::optional<QByteArray> identityFromBase64(const QByteArray& text) {
    // Without the abort flag Qt skips bytes outside the alphabet, and a damaged item would decode
    // to other bytes instead of none.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

bool identityNameIsOrvel(X509_NAME* name) {
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orvel"), -1, -1,
                                      0) == 1;
}

std::shared_ptr<X509> identityCertificate(EVP_PKEY* key) {
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    // The version field counts from zero: 2 means X.509 v3, which the extension added below
    // requires.
    if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    if (!serial || BN_rand(serial.get(), identitySerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return nullptr;
    if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) return nullptr;
    // One reading of the clock, so the validity is exactly the days it should be.
    time_t now = std::time(nullptr);
    if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), int(identityValidDays), 0, &now) == nullptr)
        return nullptr;
    if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
    // Subject and issuer carry the same name, as a self-signed certificate needs.
    if (!identityNameIsOrvel(X509_get_subject_name(cert.get())) ||
        !identityNameIsOrvel(X509_get_issuer_name(cert.get())))
        return nullptr;
    // Clients check the certificate by its fingerprint, but TLS libraries expect the names of a
    // server in subjectAltName: this machine's name and its loopback names and addresses.
    {
        char host[256] = {};
        // "IP:::1" is the prefix "IP:" followed by the address "::1".
        std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
        // The last byte is kept out of the call and stays zero, so a name cut to fit is still
        // terminated.
        if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
            bool plain = true;
            for (const char* c = host; *c; ++c)
                plain = plain && (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.');
            if (plain && std::strcmp(host, "localhost") != 0) names = "DNS:" + std::string(host) + "," + names;
        }
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.c_str());
        const bool added = extension != nullptr && X509_add_ext(cert.get(), extension, -1) == 1;
        // X509_add_ext stores a copy, so this one is freed whether or not it was added; freeing
        // null does nothing.
        X509_EXTENSION_free(extension);
        if (!added) return nullptr;
    }
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above. It returns the signature's size, so success is any positive number and not just 1.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

std::optional<QString> identityPassphrase() {
    unsigned char bytes[identityPassphraseBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    // Hex turns the 24 bytes into 48 ASCII characters, so toLatin1 when making the archive and
    // toUtf8 when importing it give the same pass phrase bytes.
    const QString text = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
    // Unlike a plain memset before return, this wipe is not optimised away.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return text;
}

std::shared_ptr<const ServerTLSIdentity> makeAndSaveIdentity() {
    const std::optional<ServerTLSArchive> archive = makeServerTLSIdentity();
    if (!archive) return nullptr;
    const QUuid id = serverTLSIdentityAccount();
    const QString text = QString::fromLatin1(archive->bytes.toBase64());
    // The pass phrase goes first: an archive is never stored beside a phrase that does not open it
    // unless the second save fails, and then the next launch makes a new one.
    const bool saved = KeychainStore::save(archive->passphrase, id, KeychainStore::Slot::passphrase,
                                           KeychainStore::Scope::thisDevice) &&
                       KeychainStore::save(text, id, KeychainStore::Slot::secret, KeychainStore::Scope::thisDevice);
    if (!saved) identityLine("server TLS identity could not be saved; fingerprint will change next launch");
    // Reached even when saving failed: the identity then serves this process without being kept.
    return importServerTLSIdentity(archive->bytes, archive->passphrase);
}

}  // namespace

ServerTLSIdentity::ServerTLSIdentity(std::shared_ptr<EVP_PKEY> key, std::shared_ptr<X509> certificate)
    : key_(std::move(key)), certificate_(std::move(certificate)) {}

QByteArray ServerTLSIdentity::certificateDER() const {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, which is why OPENSSL_free releases it.
    const int length = i2d_X509(certificate_.get(), &der);
    if (length <= 0) return {};
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

// Empty when the digest fails; serverTLSFingerprint turns that into none.
QString ServerTLSIdentity::fingerprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate_.get(), EVP_sha256(), digest, &length) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper());
}

// Both slots hang on this id. Another value would find nothing stored and lead to a new identity
// with a new fingerprint.
QUuid serverTLSIdentityAccount() { return QUuid(QStringLiteral("7A1D0000-0000-4000-A000-000000000002")); }

std::shared_ptr<const ServerTLSIdentity> serverTLSIdentity() {
    std::lock_guard<std::mutex> hold(identityLock());
    std::shared_ptr<const ServerTLSIdentity>& slot = identitySlot();
    if (!slot) slot = loadOrMakeServerTLSIdentity();
    return slot;
}

std::optional<QString> serverTLSFingerprint() {
    const std::shared_ptr<const ServerTLSIdentity> identity = serverTLSIdentity();
    if (!identity) return std::nullopt;
    const QString text = identity->fingerprint();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::shared_ptr<const ServerTLSIdentity> loadOrMakeServerTLSIdentity() {
    const QUuid id = serverTLSIdentityAccount();
    const std::shared_ptr<SecretBackend> store = KeychainStore::backend();
    const SecretBackend::Lookup stored = store->lookup(KeychainStore::account(id, KeychainStore::Slot::secret));
    // No Secret Service at all: nothing can be read or kept, so the identity lives for this launch.
    if (stored.status == SecretBackend::Status::notFound || stored.status == SecretBackend::Status::unavailable)
        return makeAndSaveIdentity();
    // Locked and failed lookups leave the archive empty, as does text that is not valid Base64;
    // all of them end in the refusal below.
    const std::optional<QByteArray> archive =
        stored.status == SecretBackend::Status::ok ? identityFromBase64(stored.data) : std::nullopt;
    // The default Lookup is only a filler: the next test checks for a missing archive before it
    // looks at the phrase's status.
    const SecretBackend::Lookup phrase =
        archive ? store->lookup(KeychainStore::account(id, KeychainStore::Slot::passphrase)) : SecretBackend::Lookup{};
    // A locked collection (or one that errs) says nothing about the archive: leave it alone.
    if (!archive || phrase.status == SecretBackend::Status::locked || phrase.status == SecretBackend::Status::failed) {
        identityLine("server TLS identity present but not readable; not starting TLS");
        return nullptr;
    }
    // A missing phrase, or one that does not open the archive, falls through to a new identity
    // saved under the same id.
    if (phrase.status == SecretBackend::Status::ok)
        if (auto identity = importServerTLSIdentity(*archive, QString::fromUtf8(phrase.data))) return identity;
    identityLine("server TLS identity unreadable; generating a new one");
    return makeAndSaveIdentity();
}

std::optional<ServerTLSArchive> makeServerTLSIdentity() {
    std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(identityKeyBits), EVP_PKEY_free);
    if (!key) return std::nullopt;
    const std::shared_ptr<X509> cert = identityCertificate(key.get());
    if (!cert) return std::nullopt;
    const std::optional<QString> passphrase = identityPassphrase();
    if (!passphrase) return std::nullopt;
    const QByteArray pass = passphrase->toLatin1();
    // The zeros select the library's default algorithms and iteration counts.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create(pass.constData(), identityFriendlyName, key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0),
        PKCS12_free);
    if (!p12) return std::nullopt;
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) return std::nullopt;
    ServerTLSArchive out{QByteArray(reinterpret_cast<const char*>(der), length), *passphrase};
    OPENSSL_free(der);
    return out;
}

std::shared_ptr<const ServerTLSIdentity> importServerTLSIdentity(const QByteArray& archive, const QString& passphrase) {
    // d2i_PKCS12 moves the pointer it is given, so it gets a separate cursor.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(archive.constData());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &cursor, archive.size()), PKCS12_free);
    if (!p12) return nullptr;
    const QByteArray pass = passphrase.toUtf8();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(p12.get(), pass.constData(), &key, &cert, &chain) != 1) return nullptr;
    sk_X509_pop_free(chain, X509_free);
    std::shared_ptr<EVP_PKEY> ownedKey(key, EVP_PKEY_free);
    std::shared_ptr<X509> ownedCert(cert, X509_free);
    // PKCS12_parse can succeed on an archive that lacks a key or a certificate, hence the null
    // tests; the last check confirms that the two belong together.
    if (!ownedKey || !ownedCert || X509_check_private_key(cert, key) != 1) return nullptr;
    return std::make_shared<const ServerTLSIdentity>(std::move(ownedKey), std::move(ownedCert));
}

namespace ServerTLSIdentityTesting {

// Only the slot lets go; whoever still holds the earlier shared_ptr keeps a working identity.
void forgetCachedIdentity() {
    std::lock_guard<std::mutex> hold(identityLock());
    identitySlot().reset();
}

}  // namespace ServerTLSIdentityTesting
