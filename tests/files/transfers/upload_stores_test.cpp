// Uploads to the object store and the share: free names over pages and failed listings (S3
// over a scripted server), a cancelled upload to s3rver, and a folder name smbd refuses.

#include "TransferPeerSupport.h"
#include "../core/CorePeerSupport.h"
#include "files/backends/StoreBackendPeers.h"

#include "files/backends/s3/S3FileBackend.h"
#include "files/backends/SMBFileBackend.h"
#include "files/transfers/TransferJobSupport.h"
#include "support/HttpStub.h"

#include <QUrlQuery>

#include <pwd.h>
#include <unistd.h>

namespace upload_stores_test {

using namespace transfertest;
using orveltest::HttpStub;

namespace {

// Builds one page of an S3 listing with a single object. The token names the next page, so page 3
// carries t4, and pagedFolder() reads the number back from it. The last page has no token. The key
// goes in unescaped and must hold no XML special characters.
QByteArray listPage(int index, const QByteArray& key, bool lastPage) {
    QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Prefix>dir/</Prefix><IsTruncated>" +
        QByteArray(lastPage ? "false" : "true") + "</IsTruncated>";
    if (!lastPage) body += "<NextContinuationToken>t" + QByteArray::number(index + 1) + "</NextContinuationToken>";
    body += "<Contents><Key>" + key +
            "</Key><Size>1</Size><LastModified>2024-05-01T10:00:00.000Z</LastModified></Contents>";
    return body + "</ListBucketResult>";
}

// Pages of one object each, every one truncated; `holder` is on page `at`; page `failing` (if
// any) answers 500. HEAD finds only `holder`.
HttpStub::Responder pagedFolder(const QByteArray& holder, int at, int failing) {
    // Captures by copy, because the responder is called long after the arguments are gone.
    return [=](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
        if (r.method == "HEAD") {
            // Comparing only the end of the path, without its query, works whether or not the
            // bucket name is part of the path.
            if (r.target.split('?').first().endsWith(QByteArray("dir/" + holder)))
                return HttpStub::reply(200, {}, {{"Content-Length", "1"}, {"ETag", "\"e\""}});
            return HttpStub::reply(404);
        }
        // The target is only a path and query; any host in front makes it a whole URL that can be
        // parsed.
        const QUrlQuery query(QUrl::fromEncoded("http://x" + r.target));
        const QString token = query.queryItemValue("continuation-token", QUrl::FullyDecoded);
        // A request without a token is for page 1, and t5 is for page 5.
        const int index = token.isEmpty() ? 1 : token.mid(1).toInt();
        // Pages count from 1, so a failing value of 0 never matches.
        if (index == failing)
            return HttpStub::reply(500, "<Error><Code>InternalError</Code><Message>boom</Message></Error>");
        const QByteArray key =
            index == at ? QByteArray("dir/" + holder) : QByteArray("dir/p" + QByteArray::number(index) + ".txt");
        // Page 25 ends the listing, so even a client that follows every token comes to a stop.
        return HttpStub::reply(200, listPage(index, key, index >= 25));
    };
}

TEST(UploadStores, S3FreeNamesBeyondTheBudgetAndAfterAFailedPage) {
    struct Case {
        QByteArray holder;
        int at;
        int failing;
        QString wished;
        QString expected;
        int listCalls;
    };
    // In the first case the search gives up after 20 pages and never sees zz.txt on page 24; only
    // the HEAD request shows that it is taken. In the second, a.txt is seen on page 1 before page
    // 3 fails, and that is enough to move on to "a 2.txt".
    const QList<Case> cases = {
        {"zz.txt", 24, 0, "zz.txt", "zz 2.txt", 20},
        {"a.txt", 1, 3, "a.txt", "a 2.txt", 3},
    };
    for (const Case& c : cases) {
        // A new server for each case, so the requests checked below belong to that case alone.
        HttpStub stub;
        stub.setResponder(pagedFolder(c.holder, c.at, c.failing));
        ConnectorRequest request;
        request.kind = ConnectionKind::s3;
        request.fields.endpoint = stub.origin();
        request.fields.bucket = QStringLiteral("bkt");
        request.identity = QStringLiteral("AKID");
        request.secret = QStringLiteral("secret");
        S3FileBackend backend;
        const RemoteConnectOutcome opened = backend.connect(request).result();
        ASSERT_EQ(opened.kind, RemoteConnectOutcome::Kind::connected);
        // The random id keeps this reservation apart from those of other cases.
        const RemoteNameChoice choice =
            availableRemoteName(backend, opened.session, "dir/", c.wished, QUuid::createUuid(), false);
        ASSERT_TRUE(choice.reservation) << choice.failure.value_or("").toStdString();
        EXPECT_EQ(choice.reservation->name(), c.expected);
        // No page past the budget or the failed page was asked for.
        const QByteArray beyond = "continuation-token=t" + QByteArray::number(c.listCalls + 1);
        for (const auto& r : stub.requests()) EXPECT_FALSE(r.target.contains(beyond)) << r.target.toStdString();
    }
}

TEST(UploadStores, SMBRefusesAFolderNameAndTheWalkEnds) {
    const orveltest::Peer smbd = orveltest::requirePeer("smbd");
    ConnectorRequest request;
    request.kind = ConnectionKind::smb;
    request.fields.host = corepeer::peerText(smbd, "host");
    request.fields.port = smbd.port();
    request.fields.share = corepeer::peerText(smbd, "share");
    request.identity = corepeer::peerText(smbd, "user");
    request.secret = corepeer::peerText(smbd, "password");
    request.timeoutSeconds = 30;
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    // The same folder seen from two sides: this is its path on the local disk, and "/up-" with the
    // tag is its path inside the share.
    const QString onDisk = corepeer::peerText(smbd, "files") + "/up-" + tag;
    ASSERT_TRUE(QDir().mkpath(onDisk));
    // The share's user writes into it.
    const passwd* owner = ::getpwnam(corepeer::peerText(smbd, "user").toLocal8Bit().constData());
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(onDisk).constData(), owner->pw_uid, owner->pw_gid), 0);

    BrowserFixture browser(ConnectionKind::smb, std::make_shared<SMBFileBackend>());
    const QString local = browser.local("tree");
    // A colon is allowed in a local name here but not in a name on the share, so only the making
    // of the remote folder fails.
    QDir().mkpath(local + "/bad:name");
    for (const char* f : {"tree/a.txt", "tree/bad:name/x.txt", "tree/z.txt"}) {
        QFile file(browser.local(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    FileTransfers::upload(*browser.model, ConnectionKind::smb, request, false, {QUrl::fromLocalFile(local)},
                          "/up-" + tag);
    ASSERT_TRUE(browser.queued(1));
    TransferJob* job = browser.center().jobs().at(0);
    ASSERT_TRUE(browser.ended(job));
    EXPECT_EQ(job->state(), TransferJob::State::failed);
    // The job must report the refusal itself, not a text that begins with a count of what was
    // copied.
    EXPECT_FALSE(job->error().value_or("").startsWith("Copied")) << job->error().value_or("").toStdString();
    EXPECT_TRUE(QFileInfo::exists(onDisk + "/tree/a.txt"))
        << job->error().value_or("").toStdString() << " " << QDir(onDisk).entryList().join(",").toStdString();
    // In name order the walk takes a.txt, then bad:name, then z.txt. The first has arrived and the
    // last has not, so the walk ended at the refused folder.
    EXPECT_FALSE(QFileInfo::exists(onDisk + "/tree/z.txt"));
    QDir(onDisk).removeRecursively();
}

TEST(UploadStores, ACancelledS3UploadLeavesTheRowAndArrivesLater) {
    const ConnectorRequest request = store_backend_peers::s3rverRequest();
    BrowserFixture browser(ConnectionKind::s3, std::make_shared<S3FileBackend>());
    // A prefix of its own keeps this run apart from other objects in the store, and the clean-up
    // at the end removes just that prefix.
    const QString top = store_backend_peers::uniqueName("up-") + "/";
    const QString file = browser.local("big.bin");
    {
        // The inner block closes the file, so all its bytes are written out before the upload
        // reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(30 * 1000 * 1000, 'q'));
    }
    FileTransfers::upload(*browser.model, ConnectionKind::s3, request, false, {QUrl::fromLocalFile(file)}, top);
    ASSERT_TRUE(browser.queued(1));
    TransferJob* job = browser.center().jobs().at(0);
    // The cancel has to come after sending began; an earlier one would end the job before anything
    // was sent.
    ASSERT_TRUE(settle([&] { return browser.recording->calls().contains("upload " + top + "big.bin"); }));
    browser.center().cancel(job->id());
    EXPECT_TRUE(browser.center().jobs().isEmpty());
    // The row is gone at once, but the session closes only when the upload has run its course,
    // hence the long limit.
    ASSERT_TRUE(settle([&] { return browser.recording->calls().contains("close"); }, 120000));
    // The end of the upload must not bring the row back.
    EXPECT_TRUE(browser.center().jobs().isEmpty());
    // A session of the test's own, as the one of the job is closed by now.
    const store_backend_peers::Store s(request);
    const RemoteStatOutcome stat = orveltest::resultOf(s.backend->stat(s.session, top + "big.bin"));
    EXPECT_EQ(stat.kind, RemoteStatOutcome::Kind::found);
    // The object is there in full: cancelling took the row away but did not stop the bytes.
    EXPECT_EQ(stat.stat.size, 30 * 1000 * 1000);
    s.ok(removeRecursively(s.backend, s.session, top, true));
}

}  // namespace

}  // namespace upload_stores_test
