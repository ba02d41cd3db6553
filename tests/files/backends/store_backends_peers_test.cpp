// The Azure Blob and WebDAV backends against Azurite and Apache's mod_dav.

#include "files/backends/StoreBackendPeers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace store_backends_peers_test {

using namespace store_backend_peers;
using orveltest::resultOf;

TEST(StoreBackendPeers, AzureRoundTripAndStaleTag) {
    const Store s(azuriteRequest());
    // Blob names are relative to the container, so the root is the empty string; for WebDAV it is
    // "/".
    roundTrip(s, QString(), 30);

    QTemporaryDir dir;
    s.ok(s.backend->upload(s.session, writeFile(dir, "first", "first"), "doc.txt"));
    // The tag is well formed, quotes included, but belongs to no version of the blob, so the
    // condition fails.
    const RemoteOpResult stale = resultOf(s.backend->uploadIfMatch(s.session, writeFile(dir, "second", "second"),
                                                                   "doc.txt", QStringLiteral("\"0x8D000000000000\"")));
    EXPECT_FALSE(stale.succeeded);
    const QStringList lines = stale.message.split('\n');
    // The message and its hint are joined by a line feed. Only that shape is checked here; the
    // WebDAV test compares the exact text.
    ASSERT_EQ(lines.size(), 2) << stale.message.toStdString();
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_FALSE(lines[1].isEmpty());
    // A refused condition is an answer from a working server, so it must not be taken for a lost
    // session.
    EXPECT_FALSE(stale.sessionLost);
    // "first" has 5 bytes and "second" has 6, so the count alone shows which content survived.
    EXPECT_EQ(resultOf(s.backend->download(s.session, "doc.txt", dir.filePath("back"))), RemoteOpResult::success(5));
    EXPECT_EQ(readFile(dir.filePath("back")), "first");
}

TEST(StoreBackendPeers, WebDAVRoundTripCollectionMoveAndStaleTag) {
    const Store s(apacheRequest());
    roundTrip(s, "/", 30);

    QTemporaryDir dir;
    const QString top = s.child("/", uniqueName("move-"), true);
    s.ok(s.backend->makeDirectory(s.session, top));
    const QString from = s.child(top, "a", true);
    s.ok(s.backend->makeDirectory(s.session, from));
    s.ok(s.backend->upload(s.session, writeFile(dir, "in", "inside"), s.child(from, "in.txt", false)));
    // The target exists and is replaced.
    const QString to = s.child(top, "b", true);
    s.ok(s.backend->makeDirectory(s.session, to));
    s.ok(s.backend->rename(s.session, from, to));
    EXPECT_FALSE(s.entry(top, "a").has_value());
    // The file moved along with its folder and now shows under the target.
    ASSERT_TRUE(s.entry(to, "in.txt").has_value());

    const QString doc = s.child(top, "doc.txt", false);
    s.ok(s.backend->upload(s.session, writeFile(dir, "first", "first"), doc));
    const RemoteOpResult stale = resultOf(
        s.backend->uploadIfMatch(s.session, writeFile(dir, "second", "second"), doc, QStringLiteral("\"stale\"")));
    EXPECT_EQ(stale.message, "Upload failed (HTTP 412)\nThe item changed on the server since it was read.");
    EXPECT_FALSE(stale.sessionLost);
    // This stat proves the refused write changed nothing, and it also supplies the current tag for
    // the upload below.
    const RemoteStatOutcome now = resultOf(s.backend->stat(s.session, doc));
    ASSERT_EQ(now.kind, RemoteStatOutcome::Kind::found);
    EXPECT_EQ(now.stat.size, 5);
    // With the current tag the write goes through.
    s.ok(s.backend->uploadIfMatch(s.session, writeFile(dir, "third", "third!"), doc, now.stat.entityTag));
    // The server keeps its files between tests, so the folder is removed at the end.
    s.ok(removeRecursively(s.backend, s.session, top, true));
}

}  // namespace store_backends_peers_test
