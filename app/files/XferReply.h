#pragma once

#include "connect/CoreText.h"

#include <QList>
#include <QString>

#include <optional>

// The connection core's reply to a transfer call (open, list, close): only `ok` is required; a
// known key of the wrong type makes the whole text "no reply".
struct XferReply {
    struct Entry {
        QString name;
        bool isDir = false;
        qint64 size = 0;
        qint64 modified = 0;
        qint32 mode = 0;
    };
    // The identity seen while opening: a certificate, or an SSH host key ("host:port", key type).
    struct CertInfo {
        QString subject, issuer, expires, sha256;
    };

    bool ok = false;
    std::optional<qint64> handle;
    QList<Entry> entries;
    std::optional<QString> error, hint, errorKind;
    std::optional<CertInfo> hostKey;
    std::optional<QString> remoteAddress;

    static std::optional<XferReply> decode(const CoreText& reply);
};
