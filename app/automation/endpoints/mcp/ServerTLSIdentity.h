#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <openssl/types.h>

#include <memory>
#include <optional>

// The MCP server's TLS identity: a self-signed certificate for "CN=Orvel" and its RSA key, made
// in memory once and kept in the secret store as a PKCS#12 archive (Base64 in the plain slot of
// a fixed id, its random pass phrase in the passphrase slot, this device only), so the
// certificate's fingerprint that network clients pin stays the same across launches.
// Every call here may block on the secret store or on key generation: never the GUI thread.
class ServerTLSIdentity {
public:
    ServerTLSIdentity(std::shared_ptr<EVP_PKEY> key, std::shared_ptr<X509> certificate);

    EVP_PKEY* key() const { return key_.get(); }
    X509* certificate() const { return certificate_.get(); }
    // The certificate's DER bytes.
    QByteArray certificateDER() const;
    // SHA-256 of the DER, 32 upper-case hex pairs joined by ":".
    QString fingerprint() const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> certificate_;
};

// A PKCS#12 archive and the pass phrase that opens it.
struct ServerTLSArchive {
    QByteArray bytes;
    QString passphrase;
};

// The secret-store item of the identity.
QUuid serverTLSIdentityAccount();

// The shared identity, made or loaded on the first successful call and kept for the process;
// none when it could not be read or made (tried again next call). One lock serialises it, so two
// first callers make one archive.
std::shared_ptr<const ServerTLSIdentity> serverTLSIdentity();
// The shared identity's fingerprint, or none.
std::optional<QString> serverTLSFingerprint();
// The work behind the first successful call: read the item, import it, or make and save a new one.
std::shared_ptr<const ServerTLSIdentity> loadOrMakeServerTLSIdentity();
// A new key and certificate in an archive under a new random pass phrase; no file, no child process.
std::optional<ServerTLSArchive> makeServerTLSIdentity();
// The key and certificate in the archive, or none.
std::shared_ptr<const ServerTLSIdentity> importServerTLSIdentity(const QByteArray& archive, const QString& passphrase);
