/*
 * Turns what the loopback peers publish into connection requests and drives a connected backend
 * through one fixed sequence of file operations, the same for each kind of store. A request goes
 * to Store, which picks the backend by its kind, connects, and keeps the session that later calls
 * pass along. roundTrip works through Store and the general backend interface, and paths come from
 * childPath, so it needs no knowledge of how a store spells them. Its steps build on each other
 * below one uniquely named folder, which the last step removes whole.
 */
#pragma once

// Connecting the HTTP store backends to their loopback peers, and the round trip every kind passes.

#include "files/backends/RemoteBackendFactory.h"
#include "files/backends/azure/AzureBlobEngine.h"
#include "support/Futures.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

namespace store_backend_peers {

using orveltest::resultOf;

// Ten random hex digits keep runs against the same peer from meeting each other's leftovers.
inline QString uniqueName(const QString& stem) { return stem + QUuid::createUuid().toString(QUuid::Id128).left(10); }

// The bucket is one the peer already has and is shared between tests, so they have to keep to
// uniquely named folders inside it.
inline ConnectorRequest s3rverRequest() {
    const auto peer = orveltest::requirePeer("s3rver");
    ConnectorRequest r;
    r.kind = ConnectionKind::s3;
    r.fields.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port());
    r.fields.bucket = QString::fromStdString(peer.get("bucket"));
    r.identity = QString::fromStdString(peer.get("accessKey"));
    r.secret = QString::fromStdString(peer.get("secret"));
    r.timeoutSeconds = 60;
    return r;
}

// A fresh container per test: the backend works inside one and never makes it.
inline ConnectorRequest azuriteRequest() {
    const auto peer = orveltest::requirePeer("azurite");
    ConnectorRequest r;
    r.kind = ConnectionKind::azureBlob;
    r.fields.endpoint = QString::fromStdString(peer.get("endpoint"));
    r.fields.container = "c" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    r.identity = QString::fromStdString(peer.get("account"));
    r.secret = QString::fromStdString(peer.get("key"));
    // States that the secret is an account key and not a SAS token.
    r.credentialType = CredentialType::accessKeySecret;
    r.timeoutSeconds = 60;
    // Making a container is not part of the backend interface, so the engine is called directly,
    // with the same values as the request. The optionals dereferenced here were all set just
    // above.
    const AzureBlobConfig c = [&] {
        AzureBlobConfig config;
        config.account = *r.identity;
        config.accountKey = *r.secret;
        config.endpoint = r.fields.endpoint;
        config.container = *r.fields.container;
        return config;
    }();
    auto made = AzureBlobEngine::makeRequest(c, "PUT", c.container, {{"restype", "container"}}, {}, 0, 30);
    // Fatal assertions need a function that returns void, so this check only records a failure and
    // the if below guards the dereference.
    EXPECT_TRUE(made.ok());
    if (made.ok()) {
        QFuture<HttpReply> f = HttpClient::shared().send(*made.value);
        f.waitForFinished();
        EXPECT_EQ(f.result().status, 201) << f.result().body.toStdString();
    }
    return r;
}

inline ConnectorRequest apacheRequest() {
    const auto peer = orveltest::requirePeer("apache-dav");
    ConnectorRequest r;
    r.kind = ConnectionKind::webdav;
    r.fields.host = QString::fromStdString(peer.get("host"));
    r.fields.port = peer.port();
    // The Apache peer is reached over plain HTTP, so TLS is switched off explicitly.
    r.fields.webdavUsesTLS = false;
    r.identity = QString::fromStdString(peer.get("user"));
    r.secret = QString::fromStdString(peer.get("password"));
    r.timeoutSeconds = 60;
    return r;
}

// f is closed on return, so an upload can start from the returned path at once.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// The marker text makes an unreadable file fail a comparison visibly instead of passing for an
// empty one.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Pairs a backend with its session for the length of a test. A constructor cannot use fatal
// assertions, so a failed connect is recorded and the test goes on with whatever session the
// outcome held.
struct Store {
    std::shared_ptr<RemoteFileBackend> backend;
    std::shared_ptr<RemoteSession> session;

    explicit Store(const ConnectorRequest& request) : backend(remoteFileBackend(request.kind)) {
        const RemoteConnectOutcome o = resultOf(backend->connect(request));
        EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
        session = o.session;
    }
    QString child(const QString& parent, const QString& name, bool folder) const {
        return backend->childPath(parent, name, folder);
    }
    // Every page of a folder.
    QList<RemoteEntry> all(const QString& path) const {
        QList<RemoteEntry> entries;
        std::optional<QString> token;
        do {
            const RemoteListing page = resultOf(backend->list(session, path, token));
            EXPECT_TRUE(page.succeeded()) << page.errorMessage.value_or("").toStdString();
            // A failed page ends the loop, and the caller gets the entries gathered so far next to
            // the recorded failure.
            if (!page.succeeded()) break;
            entries += page.entries;
            // The token counts only while the page says it is truncated, so one left on the last
            // page does not cause another request.
            token = page.isTruncated ? page.continuationToken : std::nullopt;
        } while (token);
        return entries;
    }
    // Reads the whole folder and compares names, not paths, so files and folders are both found;
    // nullopt means no entry has that name.
    std::optional<RemoteEntry> entry(const QString& folder, const QString& name) const {
        for (const RemoteEntry& e : all(folder))
            if (e.name == name) return e;
        return std::nullopt;
    }
    // Waits for the operation and checks two things: that it succeeded, and that the session was
    // not reported lost.
    void ok(QFuture<RemoteOpResult> f) const {
        const RemoteOpResult r = resultOf(f);
        EXPECT_TRUE(r.succeeded) << r.message.toStdString();
        EXPECT_FALSE(r.sessionLost);
    }
};

// List, upload, stat, rename, download, remove; a folder made and its marker removed; a
// three-level tree removed whole. `root` is the store's top level for the kind.
inline void roundTrip(const Store& s, const QString& root, int filesInBulk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray content;
    // 31 is odd, so every byte value occurs, and a transfer that altered line ends or stopped at a
    // zero byte would show.
    for (int i = 0; i < 200000; ++i) content += char(i * 31 + 7);
    const QString top = s.child(root, uniqueName("case-"), true);
    // WebDAV refuses to create anything below a collection that does not exist, so the folder
    // comes before its files.
    s.ok(s.backend->makeDirectory(s.session, top));

    const QString one = s.child(top, "one file.bin", false);
    EXPECT_EQ(resultOf(s.backend->upload(s.session, writeFile(dir, "up", content), one)),
              RemoteOpResult::success(content.size()));
    const auto listed = s.entry(top, "one file.bin");
    ASSERT_TRUE(listed.has_value());
    // The listed path must equal the one childPath built, because callers hand listed paths back
    // to later operations.
    EXPECT_EQ(listed->path, one);
    EXPECT_EQ(listed->size, content.size());
    const RemoteStatOutcome stat = resultOf(s.backend->stat(s.session, one));
    ASSERT_EQ(stat.kind, RemoteStatOutcome::Kind::found) << stat.message.toStdString();
    EXPECT_EQ(stat.stat.size, content.size());
    EXPECT_FALSE(stat.stat.isDirectory);
    // A missing tag and an empty one fail alike; uploadIfMatch depends on having a real one.
    EXPECT_FALSE(stat.stat.entityTag.value_or("").isEmpty());

    const QString two = s.child(top, "two.bin", false);
    s.ok(s.backend->rename(s.session, one, two));
    // The old name has to be gone, not just the new one present.
    EXPECT_EQ(resultOf(s.backend->stat(s.session, one)).kind, RemoteStatOutcome::Kind::notFound);
    const QString back = dir.filePath("back");
    EXPECT_EQ(resultOf(s.backend->download(s.session, two, back)), RemoteOpResult::success(content.size()));
    EXPECT_EQ(readFile(back), content);
    s.ok(s.backend->remove(s.session, two));
    EXPECT_EQ(resultOf(s.backend->stat(s.session, two)).kind, RemoteStatOutcome::Kind::notFound);

    // A folder shows in its parent; removeDirectory takes only the folder itself when it is empty
    // of anything but what the store keeps for it.
    const QString sub = s.child(top, "sub", true);
    s.ok(s.backend->makeDirectory(s.session, sub));
    const auto folder = s.entry(top, "sub");
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->isDirectory);
    EXPECT_EQ(folder->path, sub);
    // Folders have no size, which is reported as -1 and not as 0.
    EXPECT_EQ(folder->size, -1);
    s.ok(s.backend->removeDirectory(s.session, sub));
    EXPECT_FALSE(s.entry(top, "sub").has_value());

    // A tree of three levels, one folder holding many files.
    const QString tree = s.child(top, "tree", true);
    const QString mid = s.child(tree, "mid", true);
    const QString deep = s.child(mid, "deep", true);
    // Parents are made before their children, as the order of the list ensures.
    for (const QString& f : {tree, mid, deep}) s.ok(s.backend->makeDirectory(s.session, f));
    const QString small = writeFile(dir, "small", "x");
    for (const QString& f : {tree, mid}) s.ok(s.backend->upload(s.session, small, s.child(f, "leaf.txt", false)));
    QList<QFuture<RemoteOpResult>> bulk;
    for (int i = 0; i < filesInBulk; ++i) {
        bulk << s.backend->upload(s.session, small, s.child(deep, QString("f%1.txt").arg(i, 4, 10, QChar('0')), false));
        // At most 32 uploads are in flight. The second condition waits for the rest: 30 files make
        // one batch of 30, and 33 make batches of 32 and 1.
        if (bulk.size() == 32 || i == filesInBulk - 1) {
            for (const auto& f : bulk) s.ok(f);
            bulk.clear();
        }
    }
    EXPECT_EQ(s.all(deep).size(), filesInBulk);
    s.ok(removeRecursively(s.backend, s.session, tree, true));
    EXPECT_FALSE(s.entry(top, "tree").has_value());
    // Asks for a file at the lowest level directly, since the listing above only shows that the
    // top of the tree is gone. f0000.txt exists only if filesInBulk is at least 1.
    EXPECT_EQ(resultOf(s.backend->stat(s.session, s.child(deep, "f0000.txt", false))).kind,
              RemoteStatOutcome::Kind::notFound);
    s.ok(removeRecursively(s.backend, s.session, top, true));
}

}  // namespace store_backend_peers
