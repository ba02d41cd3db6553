// The object operations, multipart upload, paged listing and connection test against s3rver.

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "files/backends/s3/S3ConnectionTest.h"
#include "files/backends/s3/S3Engine.h"
#include "files/s3/S3TestHelpers.h"
#include "support/JournalSink.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

namespace s3rver_objects_test {

namespace {

using namespace s3_test_helpers;

// Each test builds its own Peer, and the member initialiser asks for s3rver as it does so. The
// port, bucket and credentials all come from that answer, so no test carries its own copy of them.
struct Peer {
    orveltest::Peer peer = orveltest::requirePeer("s3rver");
    ConnectorRequest request() const {
        ConnectorRequest r;
        r.kind = ConnectionKind::s3;
        r.fields.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port());
        r.fields.bucket = QString::fromStdString(peer.get("bucket"));
        r.identity = QString::fromStdString(peer.get("accessKey"));
        r.secret = QString::fromStdString(peer.get("secret"));
        r.timeoutSeconds = 60;
        return r;
    }
    S3Config config() const {
        const ConnectorRequest r = request();
        // Dereferencing identity and secret relies on request() setting both; a request built
        // without them must not come through here.
        return S3Config::from(r, *r.identity, *r.secret);
    }
};

// A failed result is recorded as a test failure with its message and hint, then replaced by a
// default T, so the test runs on with 0 or an empty optional. Where later lines can't go on
// without the value, the tests assert on it or use resultOf directly.
template <typename T>
T valueOf(QFuture<S3Result<T>> f) {
    const S3Result<T> r = resultOf(f);
    EXPECT_TRUE(r.ok()) << r.error.message.toStdString() << " " << r.error.hint.value_or("").toStdString();
    return r.value.value_or(T{});
}

// Adds the first eight hex digits of a fresh UUID, so keys left in the bucket by an earlier run
// don't mix with this one's.
QString unique(const QString& stem) { return stem + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8); }

// The seed is fixed, so a given size yields the same bytes in every run and a failure can be
// repeated. The buffer starts uninitialised, and the loop has to write each byte of it.
QByteArray randomBytes(qint64 size) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(73);
    for (qint64 i = 0; i < size; ++i) b[i] = char(gen.generate() & 0xff);
    return b;
}

constexpr int kTimeout = 60;

}  // namespace

TEST(S3rverObjects, UploadDownloadHeadCopyDeleteAndFolderMarkers) {
    const Peer p;
    const S3Config c = p.config();
    QTemporaryDir dir;
    const QByteArray content = randomBytes(1024 * 1024);
    const QString source = writeFile(dir.filePath("one.bin"), content);
    const QString folder = unique("objects-") + "/";
    // The slash and the space make the key exercise path encoding in upload, download, head, copy
    // and delete alike.
    const QString key = folder + "reports/2024 summary.txt";

    EXPECT_EQ(valueOf(S3Engine().uploadFile(c, "test", key, source, kTimeout)), content.size());
    const QString back = dir.filePath("back.bin");
    EXPECT_EQ(valueOf(S3Engine::downloadObject(c, "test", key, back, kTimeout)), content.size());
    EXPECT_EQ(readFile(back), content);

    const auto head = valueOf(S3Engine::headObject(c, "test", key, kTimeout));
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->entityTag);
    // The tag is expected with its surrounding quotes still on, as HTTP sends it.
    EXPECT_TRUE(head->entityTag->startsWith('"') && head->entityTag->endsWith('"')) << head->entityTag->toStdString();
    ASSERT_TRUE(head->lastModified);
    // Ten minutes either way leaves room for clock differences while still catching a date parsed
    // wrongly or in the wrong zone.
    EXPECT_LT(qAbs(head->lastModified->secsTo(QDateTime::currentDateTimeUtc())), 600);
    // A missing key is a successful result holding an empty optional. A real error would not slip
    // through as "missing", because valueOf records it as a failure first.
    EXPECT_FALSE(valueOf(S3Engine::headObject(c, "test", folder + "missing", kTimeout)));

    // s3rver routes no path with a doubled slash; the scripted server shows that one.
    for (const QString& copy : QStringList{folder + "copy of summary.txt"}) {
        const auto done = resultOf(S3Engine::copyObject(c, "test", key, copy, kTimeout));
        ASSERT_TRUE(done.ok()) << done.error.message.toStdString() << " " << done.error.hint.value_or("").toStdString();
        const QString copied = dir.filePath("copied.bin");
        EXPECT_EQ(valueOf(S3Engine::downloadObject(c, "test", copy, copied, kTimeout)), content.size());
        EXPECT_EQ(readFile(copied), content);
    }
    EXPECT_TRUE(resultOf(S3Engine::deleteObject(c, "test", key, kTimeout)).ok());
    // The second delete finds nothing to remove and must still succeed.
    EXPECT_TRUE(resultOf(S3Engine::deleteObject(c, "test", key, kTimeout)).ok());
    EXPECT_FALSE(valueOf(S3Engine::headObject(c, "test", key, kTimeout)));

    ASSERT_TRUE(resultOf(S3Engine::createFolderMarker(c, "test", folder + "docs/", kTimeout)).ok());
    const auto marker = valueOf(S3Engine::headObject(c, "test", folder + "docs/", kTimeout));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->contentLength, 0);
    // Listing the parent has to report the marker among the folders, by its full key with the
    // trailing slash.
    const auto listed = valueOf(S3Engine::listObjects(c, "test", folder, std::nullopt, kTimeout));
    EXPECT_TRUE(listed.folders.contains(folder + "docs/")) << listed.folders.join(",").toStdString();
}

TEST(S3rverObjects, ContentTypeAndUserMetadataSurviveAHeadThenPut) {
    const Peer p;
    const S3Config c = p.config();
    QTemporaryDir dir;
    const QString key = unique("meta-") + "/doc.md";
    S3ObjectMetadata first;
    first.contentType = "text/markdown";
    first.userMetadata.insert("owner", "ann");
    const QString file = writeFile(dir.filePath("doc.md"), "v1");
    ASSERT_TRUE(resultOf(S3Engine::putObject(c, "test", key, file, first, std::nullopt, kTimeout)).ok());
    const auto head = valueOf(S3Engine::headObject(c, "test", key, kTimeout));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->contentType, "text/markdown");
    EXPECT_EQ(head->userMetadata.value("owner"), "ann");

    writeFile(file, "version two");
    // The metadata read by the head goes back in unchanged. It still carries the length of "v1", 2
    // bytes, so the expected 11 below shows that the stored size follows the new file and not the
    // old metadata.
    const auto stored = resultOf(S3Engine::putObject(c, "test", key, file, head, std::nullopt, kTimeout));
    ASSERT_TRUE(stored.ok()) << stored.error.message.toStdString();
    EXPECT_EQ(stored.value->bytes, 11);
    const auto again = valueOf(S3Engine::headObject(c, "test", key, kTimeout));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->contentType, "text/markdown");
    // Comparing the whole map also catches entries added or dropped on the way, which looking up
    // "owner" alone would miss.
    EXPECT_EQ(again->userMetadata, head->userMetadata);
    EXPECT_EQ(again->contentLength, 11);
}

TEST(S3rverObjects, AMultipartUploadArrivesWhole) {
    const Peer p;
    const S3Config c = p.config();
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // Both the general debug switch and the s3 category are turned on before the upload, since the
    // part count is checked through a log message.
    suite.setBool(QStringLiteral("debugLogging"), true);
    suite.setBool(LogCategories::switchKey(LogCategory::s3), true);
    orveltest::JournalSink sink;
    QTemporaryDir dir;
    // With a 6 MiB threshold, 23 MiB goes up in parts. At 5 MiB each that is four full parts and a
    // last one of 3 MiB, which gives the 5 parts of 5242880 bytes expected in the log. S3 allows
    // only the last part to be smaller than 5 MiB.
    const QByteArray content = randomBytes(23LL * 1024 * 1024);
    const QString file = writeFile(dir.filePath("large.bin"), content);
    const QString key = unique("multipart-") + "/large.bin";
    S3Engine engine;
    engine.multipartThreshold = 6LL * 1024 * 1024;
    engine.multipartPartSize = 5LL * 1024 * 1024;
    EXPECT_EQ(valueOf(engine.uploadFile(c, "test", key, file, kTimeout)), content.size());
    // The message is polled for, so it may reach the sink a little after the upload's future has
    // finished.
    EXPECT_TRUE(eventually([&] {
        return sink.messages().contains(QStringLiteral("put s3://test/") + key + " in 5 parts of 5242880 bytes");
    }));
    const QString back = dir.filePath("back.bin");
    EXPECT_EQ(valueOf(S3Engine::downloadObject(c, "test", key, back, kTimeout)), content.size());
    // Comparing digests keeps a mismatch from printing 23 MiB of binary data.
    EXPECT_EQ(QCryptographicHash::hash(readFile(back), QCryptographicHash::Sha256),
              QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

TEST(S3rverListing, AThousandAndFiveHundredKeysComeInTwoPagesAndNamesStayExact) {
    const Peer p;
    const S3Config c = p.config();
    const QString top = unique("list-") + "/";
    const QString big = top + "big/";
    // All the puts are started before the first is waited for, so they can overlap instead of
    // running one by one.
    QList<QFuture<S3Result<S3Engine::Done>>> puts;
    for (int i = 0; i < 1500; ++i)
        puts << S3Engine::createFolderMarker(c, "test", big + QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')),
                                             kTimeout);
    for (auto& f : puts) ASSERT_TRUE(resultOf(f).ok());
    // The spaces around the name must survive signing, storing and the parsing of the listing.
    ASSERT_TRUE(resultOf(S3Engine::createFolderMarker(c, "test", top + " a ", kTimeout)).ok());

    const auto first = valueOf(S3Engine::listObjects(c, "test", big, std::nullopt, kTimeout));
    EXPECT_EQ(first.objects.size(), 1000);
    EXPECT_TRUE(first.isTruncated);
    // The token is required here because without one the next call would ask for the first page
    // again.
    ASSERT_TRUE(first.continuationToken);
    const auto second = valueOf(S3Engine::listObjects(c, "test", big, first.continuationToken, kTimeout));
    EXPECT_EQ(second.objects.size(), 500);
    EXPECT_FALSE(second.isTruncated);
    // last() needs a non-empty list, so an empty page must end the test here.
    ASSERT_FALSE(second.objects.isEmpty());
    EXPECT_EQ(second.objects.last().key, big + "k1499");

    const auto root = valueOf(S3Engine::listObjects(c, "test", top, std::nullopt, kTimeout));
    // The 1500 keys below big/ collapse into one folder entry, which leaves " a " as the single
    // object at this level.
    EXPECT_EQ(root.folders, QStringList{big});
    ASSERT_EQ(root.objects.size(), 1);
    EXPECT_EQ(root.objects[0].key, top + " a ");
}

TEST(S3rverConnectionTest, ABucketIsProbedAndTheAccountCounted) {
    const Peer p;
    ConnectorRequest request = p.request();
    const QString bucket = unique("probe-");
    // A bucket of the test's own, so it starts empty whatever the other tests stored.
    const S3Config c = p.config();
    // Creating a bucket is a PUT on its bare path, so the URL is put together by hand from the
    // endpoint, the bucket name and an empty query.
    const auto url = S3Addressing::assembledURL(c.resolvedEndpoint(), c.resolvedEndpoint().host, "/" + bucket, {});
    ASSERT_TRUE(url);
    HttpRequest create = S3Engine::prepared(c, "PUT", *url, kTimeout);
    ASSERT_EQ(resultOf(S3Engine::send(create)).status, 200);

    S3ConnectionTest engine;
    // The same request is changed step by step from here on, so each check depends on the fields
    // the earlier ones left set.
    request.fields.bucket = bucket;
    EXPECT_EQ(resultOf(engine.test(request)), ConnectionTestResult::succeeded("Bucket reachable · empty"));
    ASSERT_TRUE(resultOf(S3Engine::createFolderMarker(c, bucket, "note", kTimeout)).ok());
    EXPECT_EQ(resultOf(engine.test(request)), ConnectionTestResult::succeeded("Bucket reachable · objects found"));
    // The bucket now holds only "note", which lies outside logs/, so the probe must report the
    // prefix as empty although the bucket isn't.
    request.fields.prefix = QStringLiteral("logs/");
    EXPECT_EQ(resultOf(engine.test(request)), ConnectionTestResult::succeeded("Bucket reachable · empty in logs/"));

    // With no bucket set, the test signs in to the account and counts its buckets instead of
    // probing one.
    request.fields.bucket.reset();
    request.fields.prefix.reset();
    const ConnectionTestResult account = resultOf(engine.test(request));
    EXPECT_TRUE(account.success);
    const QRegularExpressionMatch m = QRegularExpression("^Signed in · (\\d+) buckets visible$").match(account.message);
    ASSERT_TRUE(m.hasMatch()) << account.message.toStdString();
    // The shared bucket and the one created above make two. The check is a lower bound because
    // buckets from earlier runs may still be there.
    EXPECT_GE(m.captured(1).toInt(), 2);
}

}  // namespace s3rver_objects_test
