#pragma once

#include "SessionAwait.h"
#include "database/session/SqlSession.h"
#include "support/Peers.h"

#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include <unistd.h>

namespace orveltest {

// The connect parameters of a SQL peer (TLS required unless told), for its own database or another.
inline SQLEngine::ConnectParams peerConnectParams(const char* peerName, const QString& database = {},
                                                  const QString& tls = QStringLiteral("require")) {
    const auto peer = requirePeer(peerName);
    SQLEngine::ConnectParams p;
    p.host = QString::fromStdString(peer.get("host"));
    p.port = peer.port();
    p.user = QString::fromStdString(peer.get("user"));
    p.password = QString::fromStdString(peer.get("password"));
    p.database = database.isEmpty() ? QString::fromStdString(peer.get("database")) : database;
    p.tls = tls;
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

// A session with these parameters; a failure to open is a test failure.
inline std::shared_ptr<const SQLSession> openSessionOrFail(SQLEngine engine, const SQLEngine::ConnectParams& p) {
    const auto o = await(SQLSession::connect(p, engine));
    EXPECT_TRUE(o && o->kind == SQLSession::ConnectOutcome::Kind::success) << (o ? o->message.toStdString() : "");
    return o && o->kind == SQLSession::ConnectOutcome::Kind::success ? o->session : nullptr;
}

// Runs a statement; a failure is a test failure.
inline void execOrFail(const std::shared_ptr<const SQLSession>& s, const QString& sql) {
    const auto r = s ? await(s->query(sql)) : std::nullopt;
    ASSERT_TRUE(r && r->ok) << sql.toStdString() << ": " << (r ? r->error.value_or("").toStdString() : "no session");
}

// A database of the test's own on a SQL peer (named after the prefix and this process), with a
// session on it, dropped again at the end.
struct ScratchDatabase {
    ScratchDatabase(SQLEngine engine, const char* peerName, const QString& prefix,
                    const QString& tls = QStringLiteral("require"))
        : name(QStringLiteral("%1_%2").arg(prefix).arg(getpid())) {
        admin = openSessionOrFail(engine, peerConnectParams(peerName, {}, tls));
        if (!admin) return;
        execOrFail(admin, "DROP DATABASE IF EXISTS " + name);
        execOrFail(admin, "CREATE DATABASE " + name);
        db = openSessionOrFail(engine, peerConnectParams(peerName, name, tls));
    }
    ~ScratchDatabase() {
        closeDb();
        if (!admin) return;
        // The close is not awaited: the drop waits until the server has let the database go.
        waitUntil(
            [&] {
                const auto r = await(admin->query("DROP DATABASE IF EXISTS " + name));
                return r && r->ok;
            },
            30000);
        admin->close();
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    void run(std::initializer_list<const char*> statements) const {
        for (const char* sql : statements) execOrFail(db, QString::fromUtf8(sql));
    }
    // Lets the database go while it stays (for code under test that opens its own sessions).
    void closeDb() {
        if (db) db->close();
        db = nullptr;
    }

    const QString name;
    std::shared_ptr<const SQLSession> admin, db;
};

}  // namespace orveltest
