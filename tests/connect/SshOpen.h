#pragma once

#include "connect/CoreCallExecutor.h"
#include "qx.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <optional>

namespace sshopen {

// The pin of a peer's host key file: SHA-256 of the key blob in lower-case hex.
inline QByteArray hostKeyPin(const QString& pubPath) {
    QFile f(pubPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 2) return {};
    return QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256).toHex();
}

// QXSSHClientOpen with no password or key on the executor, as an opener makes it; the client is
// closed again at once. The reply as JSON.
inline QFuture<QJsonObject> openOnExecutor(const QByteArray& host, const QByteArray& user, const QByteArray& pin,
                                           int port, std::optional<QString> caller = std::nullopt) {
    return CoreCallExecutor::shared().submit(
        [host, user, pin, port] {
            char* reply = QXSSHClientOpen(host.constData(), user.constData(), "", "", "", pin.constData(), port, 10);
            const QJsonObject j = QJsonDocument::fromJson(reply).object();
            std::free(reply);
            if (const qint64 handle = j.value(QStringLiteral("handle")).toInteger()) QXSSHClientClose(handle);
            return j;
        },
        CoreCallPriority::userInitiated, std::move(caller));
}

}  // namespace sshopen
