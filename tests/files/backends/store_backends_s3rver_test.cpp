// The S3 backend against s3rver: the round trip, a paged recursive delete, folder markers.

#include "files/backends/StoreBackendPeers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace store_backends_s3rver_test {

using namespace store_backend_peers;
using orveltest::resultOf;

TEST(StoreBackendPeers, S3RoundTripAndPagedRecursiveDelete) {
    // The Store built here holds the session for the whole test, and roundTrip works through it
    // alone.
    const Store s(s3rverRequest());
    roundTrip(s, QString(), 1200);
}

TEST(StoreBackendPeers, S3FoldersAreMarkersAndObjectsBesideThem) {
    const Store s(s3rverRequest());
    QTemporaryDir dir;
    const QString top = uniqueName("markers-") + "/";
    const QString file = writeFile(dir, "f", "abc");
    // Three keys share one name: the marker "x/", the object "x" and "x/kept.txt" below the
    // prefix. S3 keeps them apart because a key is plain text.
    s.ok(s.backend->makeDirectory(s.session, top + "x"));
    s.ok(s.backend->upload(s.session, file, top + "x"));
    s.ok(s.backend->upload(s.session, file, top + "x/kept.txt"));

    const QList<RemoteEntry> entries = s.all(top);
    // kept.txt gives no row of its own, since it falls under the folder "x/".
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], (RemoteEntry{"x", top + "x/", true, -1, std::nullopt}));
    EXPECT_EQ(entries[1].path, top + "x");
    EXPECT_FALSE(entries[1].isDirectory);

    const RemoteStatOutcome marker = resultOf(s.backend->stat(s.session, top + "x/"));
    ASSERT_EQ(marker.kind, RemoteStatOutcome::Kind::found);
    EXPECT_TRUE(marker.stat.isDirectory);
    // A stat of the marker reads a real empty object, so its size is 0, while the listing above
    // gave the folder -1.
    EXPECT_EQ(marker.stat.size, 0);
    // Without "/" the marker is still what goes; the object under the prefix stays.
    s.ok(s.backend->removeDirectory(s.session, top + "x"));
    EXPECT_EQ(resultOf(s.backend->stat(s.session, top + "x/")).kind, RemoteStatOutcome::Kind::notFound);
    EXPECT_EQ(resultOf(s.backend->stat(s.session, top + "x/kept.txt")).kind, RemoteStatOutcome::Kind::found);
    EXPECT_EQ(resultOf(s.backend->stat(s.session, top + "x")).kind, RemoteStatOutcome::Kind::found);
    // Three keys are deliberately left until here, so the test clears everything below its unique
    // prefix itself.
    s.ok(removeRecursively(s.backend, s.session, top, true));
}

}  // namespace store_backends_s3rver_test
