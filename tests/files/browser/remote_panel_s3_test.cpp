// The remote panel on an S3 store (s3rver) holding a folder of 1,200 objects: Load More, its
// guard against double presses, a page overtaken by navigation, and a page that fails.

#include "RemotePanelPeers.h"

#include "files/backends/RemoteFileBackend.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/RemotePanel.h"
#include "support/Futures.h"
#include "support/TcpRelay.h"

#include <QPushButton>
#include <QTest>

namespace remote_panel_s3_test {

using namespace panelpeers;
using orveltest::resultOf;

namespace {

// Runs the panel model, and once the whole panel widget, against a live S3 bucket whose big folder
// doesn't fit in one listing page. The suite setup uploads the objects once under two randomly
// named prefixes, which the tests reach through big() and other() and must leave unchanged for one
// another. A test stores a connection that opens at the big folder, browses it and waits until the
// asynchronous listing has reached the model. What was sent to the server is judged by differences
// in the wrapped backend's counters, read just before the action.
constexpr int bigCount = 1200;

class RemotePanelS3 : public PanelPeerFixture {
protected:
    // One folder of 1,200 small objects and one of a single object, made once for the suite.
    static void SetUpTestSuite() {
        const ConnectorRequest request = request_();
        const auto backend = remoteFileBackend(ConnectionKind::s3);
        const RemoteConnectOutcome o = resultOf(backend->connect(request));
        ASSERT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
        QTemporaryDir source;
        QFile small(source.filePath("small"));
        ASSERT_TRUE(small.open(QIODevice::WriteOnly));
        small.write("12345");
        small.close();
        // The trailing slash belongs to the name, since keys are made by plain concatenation:
        // big() + "f0007.txt".
        big() = QStringLiteral("panel-") + QUuid::createUuid().toString(QUuid::Id128).left(10) + QLatin1Char('/');
        other() = QStringLiteral("panel-") + QUuid::createUuid().toString(QUuid::Id128).left(10) + QLatin1Char('/');
        QList<QFuture<RemoteOpResult>> bulk;
        for (int i = 0; i < bigCount; ++i) {
            // Padding to four digits makes key order equal number order: f0999.txt comes before
            // f1000.txt, and f1199.txt is last. The tests rely on this for the final row and for
            // f1150.txt lying beyond the first page.
            bulk << backend->upload(o.session, small.fileName(), big() + QString("f%1.txt").arg(i, 4, 10, QChar('0')));
            // At most 32 uploads are pending at a time. 1,200 is 37 batches of 32 and a rest of
            // 16, which the check for the last index waits for.
            if (bulk.size() == 32 || i == bigCount - 1) {
                for (const auto& f : bulk) ASSERT_TRUE(resultOf(f).succeeded);
                bulk.clear();
            }
        }
        ASSERT_TRUE(
            resultOf(backend->upload(o.session, small.fileName(), other() + QStringLiteral("only.txt"))).succeeded);
        backend->close(o.session);
    }
    static void TearDownTestSuite() {
        const auto backend = remoteFileBackend(ConnectionKind::s3);
        const RemoteConnectOutcome o = resultOf(backend->connect(request_()));
        if (!o.session) return;
        resultOf(removeRecursively(backend, o.session, big(), true));
        resultOf(removeRecursively(backend, o.session, other(), true));
        backend->close(o.session);
    }
    // A static inside the function, returned by reference, lets the static suite setup assign the
    // name and every test's fixture object read it later.
    static QString& big() {
        static QString name;
        return name;
    }
    static QString& other() {
        static QString name;
        return name;
    }
    // Static because the suite setup and teardown run without a fixture object, so they can't use
    // a stored connection.
    static ConnectorRequest request_() {
        const auto peer = orveltest::requirePeer("s3rver");
        ConnectorRequest r;
        r.kind = ConnectionKind::s3;
        r.fields.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port());
        r.fields.bucket = peerText(peer, "bucket");
        r.identity = peerText(peer, "accessKey");
        r.secret = peerText(peer, "secret");
        r.timeoutSeconds = 60;
        return r;
    }

    void SetUp() override {
        PanelPeerFixture::SetUp();
        backend = wrap(ConnectionKind::s3);
    }
    // A connection opening at the big folder, through `port` when given.
    Connection* s3Connection(int port = 0) {
        const auto peer = orveltest::requirePeer("s3rver");
        ConnectionFields f;
        // Port 0 stands for the server's own port; another value puts a relay between the panel
        // and the server.
        f.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(port ? port : peer.port());
        f.bucket = peerText(peer, "bucket");
        f.prefix = big();
        return stored(ConnectionKind::s3, QStringLiteral("objects"), f, peerText(peer, "accessKey"),
                      peerText(peer, "secret"), CredentialType::accessKeySecret);
    }

    std::shared_ptr<CountingBackend> backend;
};

TEST_F(RemotePanelS3, LoadMoreAppendsTheNextPageOnceAndOnlyToItsFolder) {
    Connection* c = s3Connection();
    RemotePanelModel& p = browse(c);
    ASSERT_TRUE(listed(big())) << p.errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(p.isTruncated());
    const qsizetype firstPage = p.listedRows().size();
    // S3 returns at most 1,000 keys a page, so something must be left to load. The exact size of
    // the first page doesn't matter here.
    ASSERT_LT(firstPage, bigCount);

    // A double press sends one request.
    const int lists = backend->lists;
    p.loadMore();
    p.loadMore();
    // Checked before events are processed again: the flag must be up as soon as loadMore returns,
    // since it is what a second press can be measured against.
    EXPECT_TRUE(p.isLoadingMore());
    ASSERT_TRUE(settle([&] { return !p.isLoadingMore(); }, 60000));
    EXPECT_EQ(backend->lists, lists + 1);
    EXPECT_EQ(p.listedRows().size(), bigCount);
    EXPECT_FALSE(p.isTruncated());
    EXPECT_EQ(p.listedRows().last().name, "f1199.txt");
    // The snapshot on the bridge must grow with the list and not stay at the first page.
    EXPECT_EQ(bridge.remote.value(c->id()).entries.size(), bigCount);
    EXPECT_FALSE(bridge.remote.value(c->id()).isTruncated);

    // A page that arrives after the panel went to another folder is dropped.
    p.loadCurrentDirectory();
    // The list was complete a moment ago, so waiting for it to be truncated proves that the reload
    // replaced the 1,200 rows with a fresh first page.
    ASSERT_TRUE(settle([&] { return !p.isLoading() && p.isTruncated(); }, 60000));
    p.loadMore();
    // The request for the second page is already under way when the stack changes. The first crumb
    // stays and the other folder is put on top.
    model->setRemoteStack({model->remoteStack().first(), Crumb{"other", other()}});
    p.loadCurrentDirectory();
    ASSERT_TRUE(listed(other()));
    // Gives the overtaken page time to arrive; without the wait the checks could pass before it
    // had a chance to add rows.
    drain(1500);
    EXPECT_EQ(rowNames(p.listedRows()), QStringList{"only.txt"});
    EXPECT_FALSE(p.isLoadingMore());
    EXPECT_FALSE(p.isTruncated());
}

// As a person meets it: "Load More…" under the first page, no empty-folder row, the rest after
// a click, and the button gone once the folder is complete.
TEST_F(RemotePanelS3, TheListLoadsTheNextPageWhenAsked) {
    DefaultsSuite suite(dir.filePath(QStringLiteral("appgroup.json")));
    RemotePanel view(s3Connection(), model.get(), suite);
    view.resize(800, 500);
    view.show();
    // The loaded path is part of the condition because a panel that hasn't begun to load isn't
    // loading either.
    ASSERT_TRUE(settle([&] { return !view.panelModel()->isLoading() && model->remoteLoadedPath() == big(); }, 60000))
        << view.panelModel()->errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(view.loadMoreButton()->isVisible());
    const int firstPage = view.rows()->rowCount();
    EXPECT_LT(firstPage, bigCount);
    EXPECT_NE(view.rows()->rowAt(firstPage - 1)->kind, FileListRow::Kind::empty);
    QTest::mouseClick(view.loadMoreButton(), Qt::LeftButton);
    // Exactly 1,200 rows also means that no extra row for the button or an empty folder is
    // counted.
    ASSERT_TRUE(settle([&] { return view.rows()->rowCount() == bigCount; }, 60000));
    EXPECT_FALSE(view.loadMoreButton()->isVisible());
    EXPECT_EQ(view.rows()->rowAt(bigCount - 1)->name, "f1199.txt");
}

// The name exists on the server but not among the loaded rows, so a check against the rows alone
// would miss the clash. Both a new file and a rename must be refused.
TEST_F(RemotePanelS3, AKeyOnAPageNotYetLoadedIsNeverReplaced) {
    RemotePanelModel& p = browse(s3Connection());
    ASSERT_TRUE(listed(big())) << p.errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(p.isTruncated());
    const QString late = QStringLiteral("f1150.txt");
    ASSERT_TRUE(std::none_of(p.listedRows().cbegin(), p.listedRows().cend(),
                             [&](const RemoteRow& r) { return r.name == late; }));
    const int uploads = backend->uploads, renames = backend->renames;
    p.askNewFile();
    p.setNewFileName(late);
    p.commitNewFile();
    ASSERT_TRUE(settle([&] { return p.operationError().has_value() && !p.isWorking(); }, 60000));
    EXPECT_EQ(p.operationError(), "“" + late + "” already exists here.");
    // The first error has to be cleared, or the next wait would end at once on the old message.
    p.setOperationError(std::nullopt);
    const RemoteRow first = p.listedRows().first();
    p.askRename(first);
    p.setRenameText(late);
    p.commitRename(first);
    ASSERT_TRUE(settle([&] { return p.operationError().has_value() && !p.isWorking(); }, 60000));
    EXPECT_EQ(p.operationError(), "“" + late + "” already exists here.");
    EXPECT_EQ(backend->uploads, uploads);
    EXPECT_EQ(backend->renames, renames);
    // The object is still the one of five bytes.
    const RemoteStatOutcome kept = resultOf(backend->stat(p.session(), big() + late));
    ASSERT_EQ(kept.kind, RemoteStatOutcome::Kind::found);
    // Five is the length of "12345" from the suite setup. The file to be renamed has the same
    // size, so for the rename it is the unchanged counter above that proves nothing was replaced.
    EXPECT_EQ(kept.stat.size, 5);
}

TEST_F(RemotePanelS3, APageThatFailsShowsTheErrorAndKeepsTheRows) {
    const auto peer = orveltest::requirePeer("s3rver");
    // Cutting a relay breaks this panel's connection while the shared server keeps running for the
    // other tests.
    auto relay = std::make_unique<orveltest::TcpRelay>("127.0.0.1", peer.port());
    RemotePanelModel& p = browse(s3Connection(relay->port()));
    ASSERT_TRUE(listed(big())) << p.errorMessage().value_or(QString()).toStdString();
    const qsizetype firstPage = p.listedRows().size();
    ASSERT_TRUE(p.isTruncated());
    relay.reset();  // the server is gone
    p.loadMore();
    ASSERT_TRUE(settle([&] { return !p.isLoadingMore(); }, 90000));
    EXPECT_TRUE(p.errorMessage().has_value());
    EXPECT_EQ(p.listedRows().size(), firstPage);
    // Still truncated, so the missing rows are not mistaken for the end of the folder.
    EXPECT_TRUE(p.isTruncated());
}

}  // namespace

}  // namespace remote_panel_s3_test
