// Endless and very deep trees on smbd: downloading, measuring and deleting stop at the nesting
// limit, and a folder holding a link to itself (which smbd reports as a folder) comes to an end.

#include "TransferPeerSupport.h"
#include "../core/CorePeerSupport.h"

#include "files/transfers/FolderWalks.h"
#include "files/backends/SMBFileBackend.h"

#include <QFile>

#include <unistd.h>

namespace download_smb_test {

using namespace transfertest;
using corepeer::awaitValue;
using corepeer::peerText;

namespace {

ConnectorRequest smbRequest(const orveltest::Peer& smbd) {
    ConnectorRequest request;
    request.kind = ConnectionKind::smb;
    request.fields.host = peerText(smbd, "host");
    request.fields.port = smbd.port();
    request.fields.share = peerText(smbd, "share");
    request.identity = peerText(smbd, "user");
    request.secret = peerText(smbd, "password");
    request.timeoutSeconds = 30;
    return request;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

class SMBDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        onDisk = peerText(smbd, "files") + "/walk-" + tag;
        remote = "/walk-" + tag;
        ASSERT_TRUE(QDir().mkpath(onDisk));
    }
    void TearDown() override { QDir(onDisk).removeRecursively(); }

    TransferJob* downloaded(BrowserFixture& browser) {
        FileTransfers::download(*browser.model, ConnectionKind::smb, smbRequest(smbd), {dragItem(remote, "walk", true)},
                                QUrl::fromLocalFile(browser.dir.path()));
        if (!browser.queued(1)) return nullptr;
        TransferJob* job = browser.center().jobs().at(0);
        return browser.ended(job, 240000) ? job : nullptr;
    }
    RemoteOpResult removed(const QString& path) {
        auto backend = std::make_shared<SMBFileBackend>();
        const RemoteConnectOutcome o = awaitValue(backend->connect(smbRequest(smbd)));
        EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
        if (!o.session) return {};
        const RemoteOpResult result = awaitValue(removeRecursively(backend, o.session, path, true));
        awaitValue(backend->close(o.session).then([] { return true; }));
        return result;
    }

    const orveltest::Peer smbd = orveltest::requirePeer("smbd");
    QString tag, onDisk, remote;
};

TEST_F(SMBDownloads, AFolderNestedDeeperThan64LevelsIsNotEntered) {
    // 70 real levels, a file in each.
    QString level = onDisk;
    for (int i = 0; i < 70; ++i) {
        level += "/d";
        ASSERT_TRUE(QDir().mkpath(level));
        write(level + "/f.txt", "abc");
    }
    BrowserFixture browser(ConnectionKind::smb, std::make_shared<SMBFileBackend>());
    TransferJob* job = downloaded(browser);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state(), TransferJob::State::failed);
    const auto stored = job->failureCollector()->snapshot().stored;
    ASSERT_EQ(stored.size(), 1) << job->error().value_or("").toStdString();
    EXPECT_EQ(stored.at(0).name, "d");
    EXPECT_EQ(stored.at(0).message, "d: folder nesting deeper than 64 levels; not copied");
    // The levels 1 to 64 below the top, one file each; counting saw the same.
    EXPECT_EQ(job->filesCompleted(), 64);
    // Counting runs beside the copy and may end after it.
    EXPECT_TRUE(settle([&] { return job->total() == 3 * 64; }, 60000)) << job->total();

    const RemoteOpResult gone = removed(remote + "/d");
    EXPECT_FALSE(gone.succeeded);
    EXPECT_EQ(gone.message, "d: folder nesting deeper than 64 levels; not deleted");
}

TEST_F(SMBDownloads, ALinkToItsOwnFolderComesToAnEnd) {
    // smbd reports the link as a folder; the server's own link limit, or the nesting limit,
    // ends every walk of it.
    write(onDisk + "/f.txt", "abc");
    ASSERT_EQ(::symlink(".", QFile::encodeName(onDisk + "/loop").constData()), 0);
    BrowserFixture browser(ConnectionKind::smb, std::make_shared<SMBFileBackend>());
    TransferJob* job = downloaded(browser);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state(), TransferJob::State::failed);
    EXPECT_FALSE(job->failureCollector()->snapshot().stored.isEmpty());
    EXPECT_LE(job->filesCompleted(), 66);
    EXPECT_TRUE(settle([&] { return job->total() > 0; }, 60000));
    EXPECT_FALSE(removed(remote + "/loop").succeeded);
}

}  // namespace

}  // namespace download_smb_test
