#pragma once

#include "SessionAwait.h"
#include "database/SqlSession.h"
#include "support/Peers.h"

#include <QString>

#include <memory>

namespace orveltest {

// The connect parameters of a SQL peer (TLS required), for its own database or another.
inline SQLEngine::ConnectParams peerConnectParams(const char* peerName, const QString& database = {}) {
    const auto peer = requirePeer(peerName);
    SQLEngine::ConnectParams p;
    p.host = QString::fromStdString(peer.get("host"));
    p.port = peer.port();
    p.user = QString::fromStdString(peer.get("user"));
    p.password = QString::fromStdString(peer.get("password"));
    p.database = database.isEmpty() ? QString::fromStdString(peer.get("database")) : database;
    p.tls = QStringLiteral("require");
    return p;
}

// A session on the peer, or null (with a warning saying why) when it does not open.
inline std::shared_ptr<const SQLSession> openPeerSession(SQLEngine engine, const char* peerName,
                                                         const QString& database = {}) {
    const auto o = await(SQLSession::connect(peerConnectParams(peerName, database), engine));
    if (!o || o->kind != SQLSession::ConnectOutcome::Kind::success) {
        qWarning("connect to %s: %s", peerName, o ? qPrintable(o->message) : "no answer");
        return nullptr;
    }
    return o->session;
}

}  // namespace orveltest
