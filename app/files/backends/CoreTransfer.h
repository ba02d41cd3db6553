#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreText.h"
#include "connect/RemoteSession.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "files/backends/RemoteRecords.h"
#include "security/KnownHosts.h"
#include "security/TrustChallenge.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The only road from the app to the core's transfer functions (SFTP, FTP/FTPS, SMB): texts go
// in as NUL-terminated UTF-8 (a path's bytes that are not UTF-8 as remoteBytes gives them),
// each reply is decoded strictly, and the pieces the three core-backed stores share live here.
// Holds no state; handles belong to the core and the sessions that carry them.
namespace CoreTransfer {

// One remote file or folder; all five keys are required in a reply.
struct Entry {
    // As shown: bytes that are not UTF-8 read as U+FFFD.
    QString name;
    bool isDir = false;
    qint64 size = 0;
    // Whole seconds since the epoch; 0 when the server gives none.
    qint64 modified = 0;
    // Permission bits; -1 when the server gives none.
    qint32 mode = 0;
    // The name's bytes when they are not UTF-8 ("nameBase64"); empty otherwise.
    QByteArray rawName;

    bool operator==(const Entry&) const = default;
};

// What the server presented: an SSH host key ("host:port", key type) or a TLS certificate.
struct Cert {
    std::optional<QString> subject, issuer, expires, sha256;

    bool operator==(const Cert&) const = default;
};

// The decoded reply of every transfer function that answers in JSON.
struct Result {
    bool ok = false;
    std::optional<qint64> handle;
    // Absent for an empty folder.
    std::optional<QList<Entry>> entries;
    std::optional<Entry> entry;
    std::optional<qint64> bytes;
    std::optional<QString> error, hint, errorKind;
    std::optional<Cert> hostKey;
    std::optional<QString> remoteAddress;
    // Where a save writes: "replace" or "inPlace" (QXXferWriteTarget).
    std::optional<QString> route;

    bool operator==(const Result&) const = default;

    // A failure of the bridge's own, with this error and nothing else.
    static Result failed(const QString& error);
    // The error ("The operation failed" when absent), then the hint on its own line when it
    // is not empty.
    QString failureMessage() const;
    // The error alone, "The operation failed" when absent.
    QString errorOrDefault() const;
};

// Calls one core function with the argument texts (their UTF-8 copies, in list order) and
// returns the reply the core allocated; integers are captured by the adapter.
using Adapter = std::function<char*(const char* const* texts)>;

// Decodes the core's reply text and frees it (null: "The transfer core returned nothing";
// anything not matching the reply's shape: "The transfer core returned invalid data").
Result decodeReply(char* reply);
Result decodeReply(const CoreText& reply);

// The blocking call: refuses an argument holding NUL (the core would read a shorter text)
// without calling the core, calls the adapter, decodes the reply and wipes the argument copies.
// Runs on the core-call executor, never on the GUI thread.
Result call(const Adapter& adapter, const QList<QString>& arguments);
// The same as a user-initiated job on the core-call executor.
QFuture<Result> run(Adapter adapter, QList<QString> arguments);

// Core calls made through call() so far in this process; tests compare it before and after
// to show that a refusal never reached the core.
qint64 coreCallCount();

// A 32-bit value for the core; none when it does not fit.
std::optional<int32_t> int32Of(qint64 value);
// The refusal of a port outside 1-65535 or a time-out beyond 32 bits; none when both fit.
std::optional<QString> outOfRange(qint64 port, qint64 timeoutSeconds);

// What a stat reply means for the session: found, notFound, or a failure (the error alone),
// the session marked lost for "sessionLost".
RemoteStatOutcome statOutcome(const Result& reply, RemoteSession* session);
// QXXferStat of the path on the session's handle.
QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> session, const QString& path);
// Bytes moved by the handle's running or last transfer (a utility job).
QFuture<qint64> progress(qint64 handle);
// The job bodies of a session's end: close waits for the core to let go of the handle; abort
// stops a running transfer without waiting.
void close(qint64 handle);
void abort(qint64 handle);

// The SSH login the three SFTP open arguments are made of.
struct SSHAuth {
    QString host, user, password, key, passphrase, pin;
    qint64 port = 22;
    qint64 timeout = 15;

    bool operator==(const SSHAuth&) const = default;

    // "user@host" in the host field names the user (split at the last "@"); else the identity,
    // else "anonymous". sshKey sends the secret as the key with an empty password. Port 22 when
    // none; the time-out raised to 15 seconds.
    static SSHAuth from(const ConnectorRequest& request);

    // The challenge a refused key becomes: only for "untrustedCertificate" or
    // "certificateChanged" with a host key. Through a tunnel the dialled address is the
    // tunnel's local end, so host and subject then name this server's host and port instead.
    std::optional<TrustChallenge> trustChallenge(const Result& failed, const KnownHosts::Pins& pins,
                                                 bool throughTunnel) const;
};

struct FTPAuth {
    QString host, user, password, mode, pin;
    qint64 port = 21;
    qint64 timeout = 15;

    bool operator==(const FTPAuth&) const = default;

    // Identity or "anonymous" (password "guest" unless a secret is given); mode "plain" and
    // "ftpsImplicit" as stored, anything else "ftpsExplicit"; port 990 for implicit TLS, else 21.
    static FTPAuth from(const ConnectorRequest& request);
};

struct SMBAuth {
    QString host, user, password, domain, share;
    qint64 port = 445;
    qint64 timeout = 15;

    bool operator==(const SMBAuth&) const = default;

    // "DOMAIN\user" splits at the first backslash, "user@DOMAIN" at the last "@"; otherwise the
    // domain field.
    static SMBAuth from(const ConnectorRequest& request);
};

// QXXferSFTPOpen with the dial host and port (the server, or the tunnel's local end), then one
// "login" line in the connection log through SSHLogin (never a secret).
// Blocking: runs inside a job of the core-call executor.
Result openSFTP(const QString& dialHost, const QString& pins, const SSHAuth& auth, qint64 dialPort,
                const ConnectorRequest& request, std::optional<qint64> tunnelHandle);

// The jump-host tunnel of one SFTP session (not the shared leases). Blocking.
SSHTunnelPool::Result openTunnel(const SSHTunnelPool::Config& config, const QString& host, int port, int timeout,
                                 const std::optional<QString>& caller);
void closeTunnel(qint64 handle);

}  // namespace CoreTransfer
