// A folder download from s3rver: two real pages of objects, measured and copied completely.

#include "TransferPeerSupport.h"
#include "files/backends/StoreBackendPeers.h"

#include "files/transfers/FolderWalks.h"
#include "files/backends/s3/S3FileBackend.h"

namespace download_stores_test {

using namespace transfertest;
using namespace store_backend_peers;

namespace {

// Uploads 1200 small objects to an S3 server, then measures the folder directly and downloads it
// through a job, checking that both reach every object. An S3 listing returns at most 1000 keys at
// a time, so a walk that ignored the continuation would stop short of 1200. The last name,
// f1199.txt, is read back because it sorts onto the second page.
TEST(StoreDownloads, S3FolderOfTwoPagesIsMeasuredAndDownloaded) {
    const ConnectorRequest request = s3rverRequest();
    const Store s(request);
    QTemporaryDir source;
    const QString small = writeFile(source, "small", "12345");
    const QString top = uniqueName("dl-");
    const QString folder = s.child(QString(), top, true);
    constexpr int count = 1200;
    QList<QFuture<RemoteOpResult>> bulk;
    for (int i = 0; i < count; ++i) {
        bulk << s.backend->upload(s.session, small,
                                  s.child(folder, QString("f%1.txt").arg(i, 4, 10, QChar('0')), false));
        // Uploads run 32 at a time and each batch is awaited before the next. The second condition
        // flushes the rest: 1200 is 37 batches of 32 and one of 16.
        if (bulk.size() == 32 || i == count - 1) {
            for (const auto& f : bulk) s.ok(f);
            bulk.clear();
        }
    }

    auto progress = std::make_shared<TransferItemProgress>();
    // The walk returns bytes, 5 * 1200 = 6000, while the progress total counts files.
    EXPECT_EQ(resultOf(FolderWalks::remoteFolderSize(s.backend, s.session, folder, progress)), 5 * count);
    EXPECT_EQ(progress->snapshot().total, count);

    BrowserFixture browser(ConnectionKind::s3, std::make_shared<S3FileBackend>());
    FileTransfers::download(*browser.model, ConnectionKind::s3, request, {dragItem(folder, top, true)},
                            QUrl::fromLocalFile(browser.dir.path()));
    ASSERT_TRUE(browser.queued(1));
    TransferJob* job = browser.center().jobs().at(0);
    ASSERT_TRUE(browser.ended(job, 180000));
    EXPECT_EQ(job->error(), std::nullopt);
    EXPECT_EQ(job->filesCompleted(), count);
    EXPECT_EQ(job->filesTotal(), count);
    EXPECT_EQ(job->total(), 5 * count);
    EXPECT_EQ(QDir(browser.local(top)).entryList(QDir::Files).size(), count);
    EXPECT_EQ(readFile(browser.local(top + "/f1199.txt")), "12345");
    s.ok(removeRecursively(s.backend, s.session, folder, true));
}

}  // namespace

}  // namespace download_stores_test
