#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "database/SessionAwait.h"
#include "files/backends/RemoteFileBackend.h"
#include "support/Peers.h"
#include "support/ConnectionLogLines.h"
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

// What the tests of the core-backed stores share: the peers' requests, the awaited outcome of
// a backend call, and the login lines of the connection log.
namespace corepeer {

template <typename T>
T awaitValue(const QFuture<T>& future) {
    std::optional<T> value = orveltest::await(future);
    EXPECT_TRUE(value) << "no answer";
    return value.value_or(T{});
}

inline QString peerText(const orveltest::Peer& peer, const char* key) { return QString::fromStdString(peer.get(key)); }

// The SFTP request of an sshd peer, signing in with its password.
inline ConnectorRequest sftpRequest(const orveltest::Peer& sshd) {
    ConnectorRequest r;
    r.kind = ConnectionKind::sftp;
    r.fields.host = peerText(sshd, "host");
    r.fields.port = sshd.port();
    r.identity = peerText(sshd, "user");
    r.secret = peerText(sshd, "password");
    r.credentialType = CredentialType::usernamePassword;
    r.timeoutSeconds = 30;
    r.connectionName = QStringLiteral("web files");
    return r;
}

// SHA-256 of the key blob of a peer's .pub file, lower-case hex.
inline QString hostKeyPin(const QString& pubPath) {
    QFile f(pubPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 2) return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256).toHex());
}

}  // namespace corepeer
