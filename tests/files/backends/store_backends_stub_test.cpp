// The S3, Azure Blob and WebDAV backends against scripted servers and recording clients: connect
// checks, listing rules, renames, conditional writes, error texts and time-outs.

#include "files/backends/azure/AzureBlobFileBackend.h"
#include "files/backends/s3/S3FileBackend.h"
#include "files/backends/webdav/WebDAVFileBackend.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>

namespace store_backends_stub_test {

namespace {

using orveltest::HttpStub;
using orveltest::resultOf;

// The origin goes in as the endpoint, so every request the backend makes lands on the caller's
// stub. Tests change single fields of the result to build their variants.
ConnectorRequest s3Request(const QString& origin) {
    ConnectorRequest r;
    r.kind = ConnectionKind::s3;
    r.fields.endpoint = origin;
    r.fields.bucket = QStringLiteral("bkt");
    r.identity = QStringLiteral("AKID");
    r.secret = QStringLiteral("secret");
    return r;
}

ConnectorRequest azureRequest(const QString& origin) {
    ConnectorRequest r;
    r.kind = ConnectionKind::azureBlob;
    r.fields.endpoint = origin;
    r.fields.container = QStringLiteral("box");
    r.identity = QStringLiteral("acct");
    // Azure account keys are base64 text, so this secret keeps that form, unlike the ones in the
    // other two requests.
    r.secret = QStringLiteral("a2V5a2V5a2V5");
    return r;
}

// WebDAV takes a host, a port and a TLS switch instead of an origin. The path is the base that
// goes before each remote path: "/dir/empty.txt" is requested as "/dav/dir/empty.txt".
ConnectorRequest webdavRequest(int port) {
    ConnectorRequest r;
    r.kind = ConnectionKind::webdav;
    r.fields.host = QStringLiteral("127.0.0.1");
    r.fields.port = port;
    r.fields.webdavUsesTLS = false;
    r.fields.path = QStringLiteral("/dav");
    r.identity = QStringLiteral("tester");
    r.secret = QStringLiteral("pw");
    return r;
}

// The check is an EXPECT because ASSERT can't be used in a function that returns a value. After a
// failed connect the test therefore runs on with whatever session the outcome holds.
std::shared_ptr<RemoteSession> sessionOf(RemoteFileBackend& backend, const ConnectorRequest& request) {
    const RemoteConnectOutcome o = resultOf(backend.connect(request));
    EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
    return o.session;
}

// The QFile closes when the function returns, which flushes the bytes before a backend reads them.
// The file lasts only as long as the caller's QTemporaryDir.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// Wraps the given elements in S3's list result with its XML namespace. The text goes in unescaped,
// so callers pass finished XML.
QByteArray s3Page(const QByteArray& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
           inner + "</ListBucketResult>";
}

// The modification time is the same for all objects; tests only check that it was parsed, not its
// value.
QByteArray s3Object(const QByteArray& key, int size) {
    return "<Contents><Key>" + key + "</Key><Size>" + QByteArray::number(size) +
           "</Size><LastModified>2024-05-01T10:00:00.000Z</LastModified></Contents>";
}

QByteArray davMembers(const QByteArray& inner) {
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + inner + "</D:multistatus>";
}

// Only a file gets a getcontentlength; for a collection the size argument is ignored, and the
// listing then has to report -1. The href is written as given, so percent-encoding such as
// "%2E%2E" is up to the caller.
QByteArray davMember(const QByteArray& href, bool collection, int size = 0) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" +
           (collection ? QByteArray("<D:resourcetype><D:collection/></D:resourcetype>")
                       : "<D:resourcetype/><D:getcontentlength>" + QByteArray::number(size) + "</D:getcontentlength>") +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// Joins name and path as "b|a/b/" and keeps the listing's order, so one comparison checks names,
// paths and order together.
QStringList namesOf(const RemoteListing& listing) {
    QStringList names;
    for (const RemoteEntry& e : listing.entries) names << e.name + "|" + e.path;
    return names;
}

// Every client call answers a refusal with a hint, and its time-out is written down.
struct CallLog {
    // Guards add(), which clients may call from another thread. The test reads and clears calls
    // directly, which is sound only once every future it started has been waited for.
    QMutex lock;
    QStringList calls;
    void add(const QString& call) {
        QMutexLocker l(&lock);
        calls << call;
    }
};

// R and A are deduced from the slot's own signature, so one template fits every client call whose
// last argument is the time-out in seconds. The lambda shares ownership of the log, so the log
// outlives any client that still holds the slot.
template <typename R, typename... A>
void refuseAndRecord(std::function<QFuture<R>(A...)>& slot, std::shared_ptr<CallLog> log, const QString& name) {
    slot = [log, name](A... args) {
        // Picks the last argument by index: a slot named "list" called with a final 10 writes
        // "list=10". A slot without arguments would not compile.
        log->add(name + "=" + QString::number(std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...))));
        // Takes the declared type of the result's error member, so the S3, Azure and WebDAV error
        // types need no template parameter of their own.
        decltype(R{}.error) error;
        error.message = QStringLiteral("Refused");
        error.hint = QStringLiteral("Because");
        // The future is already finished, so the backend sees the refusal without any thread or
        // event loop taking part.
        return QtFuture::makeReadyFuture(R::failure(error));
    };
}

}  // namespace

TEST(StoreBackendConnect, RefusesMissingSettingsWithoutSending) {
    HttpStub stub;
    ConnectorRequest s3 = s3Request(stub.origin());
    // Blanks and tabs alone count as no bucket, just like the absent optional in the next case.
    s3.fields.bucket = QStringLiteral(" \t  ");
    ConnectorRequest s3Absent = s3Request(stub.origin());
    s3Absent.fields.bucket.reset();
    ConnectorRequest azureNeither = azureRequest(stub.origin());
    // With account and container both missing, the expected message names the account, which pins
    // the order of the checks.
    azureNeither.identity.reset();
    azureNeither.fields.container.reset();
    ConnectorRequest azureNoContainer = azureRequest(stub.origin());
    // The optional is set but holds an empty string, which must be refused like an absent one.
    azureNoContainer.fields.container = QString();
    ConnectorRequest webdav = webdavRequest(stub.port());
    webdav.fields.host = QString();

    const QString bucketHint =
        "Set the bucket in the connection's settings. Fetch there lists the buckets this key can see.";
    const struct {
        ConnectorRequest request;
        QString message;
        QString hint;
    } cases[] = {
        {s3, "No bucket chosen", bucketHint},
        {s3Absent, "No bucket chosen", bucketHint},
        {azureNeither, "No storage account", "Enter the account name the container belongs to."},
        {azureNoContainer, "No container chosen", "Set the container in the connection's settings."},
        {webdav, "No server", "Enter the WebDAV server address."},
    };
    for (const auto& c : cases) {
        // The backend is looked up by kind, the way the program does it, so the lookup is tested
        // along with the check.
        const RemoteConnectOutcome o = resultOf(remoteFileBackend(c.request.kind)->connect(c.request));
        EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::failure) << c.message.toStdString();
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.hint.value_or(""), c.hint);
    }
    // A bucket with blanks around it connects; it is then used as stored.
    ConnectorRequest padded = s3Request(stub.origin());
    padded.fields.bucket = QStringLiteral(" bkt");
    EXPECT_EQ(resultOf(remoteFileBackend(ConnectionKind::s3)->connect(padded)).kind,
              RemoteConnectOutcome::Kind::connected);
    // Covers the padded request too: even a successful S3 connect sends nothing, so a wrong bucket
    // or key shows up only with the first real call.
    EXPECT_TRUE(stub.requests().empty());
}

TEST(StoreBackendS3, ListingHidesMarkerNamesPrefixesAndPagesByToken) {
    HttpStub stub;
    // Pushed replies are used up in order, one per request. This page mixes what must stay with
    // what must go: the prefix's own marker, and keys and prefixes whose last segment is "." or
    // "..".
    stub.push(HttpStub::reply(200, s3Page("<Prefix>a/</Prefix><IsTruncated>true</IsTruncated>"
                                          "<NextContinuationToken>tok/1=</NextContinuationToken>"
                                          "<CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes>"
                                          "<CommonPrefixes><Prefix>a/x/</Prefix></CommonPrefixes>"
                                          "<CommonPrefixes><Prefix>a/../</Prefix></CommonPrefixes>"
                                          "<CommonPrefixes><Prefix>a/./</Prefix></CommonPrefixes>" +
                                          s3Object("a/", 0) + s3Object("a/x", 5) + s3Object("a/../up", 2) +
                                          s3Object("a/..", 1) + s3Object("a/.", 1))));
    stub.push(HttpStub::reply(200, s3Page("<Prefix>a/</Prefix><IsTruncated>false</IsTruncated>" + s3Object("a/z", 1))));
    S3FileBackend backend;
    const auto session = sessionOf(backend, s3Request(stub.origin()));

    // A name is the part after the last slash, so "a/../up" is listed as "up" with its full key as
    // path, while "a/.." would be named ".." and is dropped. Prefixes come first, then objects.
    const RemoteListing first = resultOf(backend.list(session, "a/", std::nullopt));
    ASSERT_TRUE(first.succeeded()) << first.errorMessage.value_or("").toStdString();
    // The marker "a/" is gone; the object "x" and the folder "x/" are two entries; a key holding
    // ".." is kept as stored, but "." and ".." are no names of this folder's entries.
    EXPECT_EQ(namesOf(first), (QStringList{"b|a/b/", "x|a/x/", "up|a/../up", "x|a/x"}));
    // A common prefix carries neither size nor time, so -1 and an empty optional mean unknown; a
    // zero would look like a real empty object.
    EXPECT_EQ(first.entries[0].size, -1);
    EXPECT_FALSE(first.entries[0].modified.has_value());
    EXPECT_EQ(first.entries[3].size, 5);
    EXPECT_TRUE(first.entries[3].modified.has_value());
    EXPECT_TRUE(first.isTruncated);
    EXPECT_EQ(first.continuationToken.value_or(""), "tok/1=");

    // The token goes back exactly as received and is encoded only in the query, so "tok/1=" has to
    // arrive as "tok%2F1%3D". A token sent raw would not survive its "/" and "=".
    const RemoteListing second = resultOf(backend.list(session, "a/", first.continuationToken));
    EXPECT_EQ(namesOf(second), QStringList{"z|a/z"});
    EXPECT_FALSE(second.isTruncated);
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].target.contains("prefix=a%2F")) << requests[0].target.toStdString();
    EXPECT_FALSE(requests[0].target.contains("continuation-token"));
    // The prefix has to be repeated with the token, since each page is a request of its own.
    EXPECT_TRUE(requests[1].target.contains("prefix=a%2F")) << requests[1].target.toStdString();
    EXPECT_TRUE(requests[1].target.contains("continuation-token=tok%2F1%3D")) << requests[1].target.toStdString();
}

TEST(StoreBackendS3, RenameRefusesFoldersAndKeepsBothWhenTheDeleteFails) {
    HttpStub stub;
    S3FileBackend backend;
    const auto session = sessionOf(backend, s3Request(stub.origin()));

    // The trailing slash is what marks the path as a folder. The refusal has to come before
    // anything is sent, as the empty request list shows.
    const RemoteOpResult folder = resultOf(backend.rename(session, "docs/", "papers/"));
    EXPECT_FALSE(folder.succeeded);
    EXPECT_EQ(folder.message, "S3 has no folders to rename. A folder is just a prefix on each object's name, so "
                              "renaming it means copying every object inside it.");
    EXPECT_TRUE(stub.requests().empty());

    // Every PUT succeeds and everything else gets a 500, so the copy works and the delete fails
    // however often it is tried.
    stub.setResponder([](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
        if (r.method == "PUT") return HttpStub::reply(200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>");
        return HttpStub::reply(500, "<Error><Code>InternalError</Code><Message>We broke.</Message></Error>");
    });
    const RemoteOpResult renamed = resultOf(backend.rename(session, "old.txt", "new.txt"));
    EXPECT_FALSE(renamed.succeeded);
    // A server error is an answer, so the session is still usable; only the operation failed.
    EXPECT_FALSE(renamed.sessionLost);
    const QString prefix = "Copied to the new name, but the original could not be deleted: ";
    EXPECT_TRUE(renamed.message.startsWith(prefix)) << renamed.message.toStdString();
    // Some text must follow the prefix, namely the reason for the failed delete, and it has to
    // stay on a single line.
    EXPECT_GT(renamed.message.size(), prefix.size());
    EXPECT_FALSE(renamed.message.contains('\n'));
    // One copy, then only deletes of the source (the sender's retries); the copy is never touched.
    const auto requests = stub.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_TRUE(requests[0].target.endsWith("/new.txt"));
    // The number of deletes depends on the retries, so the loop checks each request after the copy
    // and does not expect a fixed count.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "DELETE");
        EXPECT_TRUE(requests[i].target.endsWith("/old.txt")) << requests[i].target.toStdString();
    }
    EXPECT_FALSE(session->isLost());
}

TEST(StoreBackendS3, UploadIfMatchSendsTheTagAndReportsAStaleOne) {
    HttpStub stub;
    // The 412 carries its own message, but the test expects the backend's wording, so the status
    // decides the text and not the server's body.
    stub.push(
        HttpStub::reply(412, "<Error><Code>PreconditionFailed</Code><Message>At least one failed</Message></Error>"));
    S3FileBackend backend;
    const auto session = sessionOf(backend, s3Request(stub.origin()));
    QTemporaryDir dir;
    const QString file = writeFile(dir, "doc.txt", "new text");

    const RemoteOpResult stale = resultOf(backend.uploadIfMatch(session, file, "doc.txt", QStringLiteral("\"old\"")));
    EXPECT_FALSE(stale.succeeded);
    EXPECT_EQ(stale.message, "The object changed in the bucket since it was opened");
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // The quotes belong to the entity tag and must be sent with it; without them the header would
    // not match the stored tag.
    EXPECT_EQ(requests[0].header("If-Match").value_or(""), "\"old\"");
    // The signature covers this marker in place of a hash of the body, so the file needn't be read
    // once just for signing.
    EXPECT_EQ(requests[0].header("x-amz-content-sha256").value_or(""), "UNSIGNED-PAYLOAD");

    // Without a tag nothing conditional is sent.
    stub.push(HttpStub::reply(200, {}, {{"ETag", "\"new\""}}));
    // "new text" has 8 bytes, and a successful upload reports the bytes sent.
    EXPECT_EQ(resultOf(backend.uploadIfMatch(session, file, "doc.txt", std::nullopt)), RemoteOpResult::success(8));
    // The earlier value is a copy of the stub's log, so it has to be fetched again to hold the
    // second request.
    requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("If-Match").has_value());
}

// An Azure copy may go on after the PUT was accepted, so the backend has to ask for the copy's
// state before it may delete the source. Deleting while the state is pending could lose the data.
TEST(StoreBackendAzure, RenameDeletesTheSourceOnlyAfterTheCopySucceeded) {
    const struct {
        QByteArray finalStatus;
        bool renamed;
    } cases[] = {{"success", true}, {"failed", false}};
    for (const auto& c : cases) {
        HttpStub stub;
        int probes = 0;
        const QByteArray finalStatus = c.finalStatus;
        // The PUT answers "pending". The first HEAD raises probes to 1 and still answers
        // "pending", the second raises it to 2 and gives the case's final status. This forces at
        // least one more round of polling.
        stub.setResponder([&probes, finalStatus](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
            if (r.method == "PUT") return HttpStub::reply(202, {}, {{"x-ms-copy-status", "pending"}});
            if (r.method == "HEAD")
                return HttpStub::reply(200, {},
                                       {{"x-ms-copy-status", ++probes < 2 ? QByteArray("pending") : finalStatus}});
            // Only the DELETE gets here, and 202 is Azure's answer for an accepted delete.
            return HttpStub::reply(202);
        });
        AzureBlobFileBackend backend;
        const auto session = sessionOf(backend, azureRequest(stub.origin()));
        const RemoteOpResult result = resultOf(backend.rename(session, "old.txt", "new.txt"));
        EXPECT_EQ(result.succeeded, c.renamed) << result.message.toStdString();
        QList<QByteArray> methods;
        for (const auto& r : stub.requests()) methods << r.method;
        if (c.renamed) {
            // Two HEADs show that polling stops at the first final state, and the DELETE comes
            // last.
            EXPECT_EQ(methods, (QList<QByteArray>{"PUT", "HEAD", "HEAD", "DELETE"}));
            EXPECT_TRUE(stub.requests().back().target.contains("/old.txt"));
        } else {
            // After "failed" no DELETE may follow, or the only good copy would be gone.
            EXPECT_EQ(methods, (QList<QByteArray>{"PUT", "HEAD", "HEAD"}));
        }
    }

    AzureBlobFileBackend backend;
    HttpStub stub;
    const auto session = sessionOf(backend, azureRequest(stub.origin()));
    // As with S3, the slash alone decides, and the refusal costs no request.
    const RemoteOpResult folder = resultOf(backend.rename(session, "docs/", "papers/"));
    EXPECT_EQ(folder.message, "Azure has no folders to rename. A folder is just a prefix on each blob's name, so "
                              "renaming it means copying every blob inside it.");
    EXPECT_TRUE(stub.requests().empty());
}

TEST(StoreBackendAzure, PagesOnlyWithANonEmptyMarker) {
    // The text stops inside NextMarker, so each reply below can close it with its own value and
    // the two pages differ in nothing else.
    const QByteArray page =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>"
        "<BlobPrefix><Name>a/b/</Name></BlobPrefix>"
        "<Blob><Name>a/../c</Name><Properties><Content-Length>3</Content-Length></Properties></Blob>"
        "<BlobPrefix><Name>a/../</Name></BlobPrefix><BlobPrefix><Name>a/./</Name></BlobPrefix>"
        "<Blob><Name>a/..</Name></Blob><Blob><Name>a/.</Name></Blob>"
        "</Blobs><NextMarker>";
    HttpStub stub;
    // Azure sends the element even on the last page, so an empty marker must mean the end. Taken
    // as a token, it would start the listing from the beginning again.
    stub.push(HttpStub::reply(200, page + "</NextMarker></EnumerationResults>"));
    stub.push(HttpStub::reply(200, page + "m2</NextMarker></EnumerationResults>"));
    AzureBlobFileBackend backend;
    const auto session = sessionOf(backend, azureRequest(stub.origin()));
    const RemoteListing last = resultOf(backend.list(session, "a/", std::nullopt));
    ASSERT_TRUE(last.succeeded()) << last.errorMessage.value_or("").toStdString();
    EXPECT_EQ(namesOf(last), (QStringList{"b|a/b/", "c|a/../c"}));
    EXPECT_FALSE(last.isTruncated);
    // Asks for the first page again without a token; the stub's second reply, with marker "m2", is
    // what makes this one truncated.
    const RemoteListing more = resultOf(backend.list(session, "a/", std::nullopt));
    EXPECT_TRUE(more.isTruncated);
    EXPECT_EQ(more.continuationToken.value_or(""), "m2");
}

TEST(StoreBackendWebDAV, ListingPathsComeFromTheFolderAndBadNamesAreDropped) {
    HttpStub stub;
    // Only sub and y.txt may remain. The folder lists itself, x.txt lies elsewhere, "%2E%2E"
    // becomes ".." after decoding, "." names the folder again, and "n%00ul" holds a NUL character.
    stub.push(HttpStub::reply(207, davMembers(davMember("/dav/dir/", true) + davMember("/elsewhere/x.txt", false, 4) +
                                              davMember("/dav/dir/y.txt", false, 4) + davMember("/dav/dir/sub/", true) +
                                              davMember("/dav/dir/%2E%2E", false) + davMember("/dav/dir/.", false) +
                                              davMember("/dav/dir/n%00ul", false))));
    WebDAVFileBackend backend;
    const auto session = sessionOf(backend, webdavRequest(stub.port()));
    // The path is given without the base "/dav", and the entries come back that way too:
    // "/dav/dir/sub/" becomes "/dir/sub", also losing its slash. The reply has y.txt before sub
    // but the listing returns sub first, so the order is not the server's.
    const RemoteListing listing = resultOf(backend.list(session, "/dir", std::nullopt));
    ASSERT_TRUE(listing.succeeded()) << listing.errorMessage.value_or("").toStdString();
    // A resource outside the folder is no member of it, whatever its last name.
    EXPECT_EQ(namesOf(listing), (QStringList{"sub|/dir/sub", "y.txt|/dir/y.txt"}));
    // A collection has no length, so its size is unknown and not 0.
    EXPECT_EQ(listing.entries[0].size, -1);
    EXPECT_EQ(listing.entries[1].size, 4);
    EXPECT_FALSE(listing.isTruncated);
}

TEST(StoreBackendWebDAV, UploadIsOneDirectPutAndRenameOneMoveThatOverwrites) {
    HttpStub stub;
    // Every request gets 201, so a probe or an extra MKCOL would succeed unnoticed here; the count
    // of three below is what rules them out.
    stub.setDefault(HttpStub::reply(201));
    WebDAVFileBackend backend;
    const auto session = sessionOf(backend, webdavRequest(stub.port()));
    QTemporaryDir dir;

    // An empty file still needs its PUT, as the file would not exist on the server otherwise.
    // Success then reports 0 bytes.
    EXPECT_EQ(resultOf(backend.upload(session, writeFile(dir, "empty", {}), "/dir/empty.txt")),
              RemoteOpResult::success(0));
    EXPECT_EQ(resultOf(backend.upload(session, writeFile(dir, "full", "twelve bytes"), "/dir/full.txt")),
              RemoteOpResult::success(12));
    // Both slashes at the end are dropped: the request goes to "/dav/dir" and the destination ends
    // in "/dav/new%20name".
    EXPECT_EQ(resultOf(backend.rename(session, "/dir/", "/new name/")), RemoteOpResult::success(0));

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/dav/dir/empty.txt");
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_EQ(requests[1].target, "/dav/dir/full.txt");
    EXPECT_EQ(requests[1].body, "twelve bytes");
    EXPECT_EQ(requests[2].method, "MOVE");
    EXPECT_EQ(requests[2].target, "/dav/dir");
    // Without this header's "T" being sent, replacing an existing target would rest on the
    // protocol's default.
    EXPECT_EQ(requests[2].header("Overwrite").value_or(""), "T");
    // Destination is a full URL, with scheme, host and port, and its path is percent-encoded like
    // a request target.
    EXPECT_EQ(requests[2].header("Destination").value_or(""),
              "http://127.0.0.1:" + QByteArray::number(stub.port()) + "/dav/new%20name");
}

TEST(StoreBackendTexts, FailuresKeepTheirTextsAndTimeOutsFollowTheKind) {
    const auto log = std::make_shared<CallLog>();
    S3FileBackend::Client s3Client;
    refuseAndRecord(s3Client.listObjects, log, "list");
    refuseAndRecord(s3Client.downloadObject, log, "download");
    // The S3 backend sends a conditional upload through putObject and a plain one through
    // uploadFile, so the log names keep the two apart.
    refuseAndRecord(s3Client.putObject, log, "uploadIfMatch");
    refuseAndRecord(s3Client.createFolderMarker, log, "makeDirectory");
    refuseAndRecord(s3Client.headObject, log, "stat");
    refuseAndRecord(s3Client.copyObject, log, "rename");
    refuseAndRecord(s3Client.deleteObject, log, "remove");
    s3Client.uploadFile = [log](const S3Engine& engine, const S3Config&, const QString&, const QString&, const QString&,
                                int timeout) {
        // 67108864 bytes are 64 MiB (64 * 1024 * 1024). The engine's settings reach the client
        // through this argument, so this is where they can be checked.
        EXPECT_EQ(engine.multipartThreshold, 67108864);
        EXPECT_FALSE(engine.multipartPartSize.has_value());
        EXPECT_EQ(engine.multipartConcurrency, 4);
        log->add("upload=" + QString::number(timeout));
        return QtFuture::makeReadyFuture(S3Result<qint64>::failure({"Refused", "Because", std::nullopt}));
    };
    AzureBlobFileBackend::Client azureClient;
    refuseAndRecord(azureClient.list, log, "list");
    refuseAndRecord(azureClient.download, log, "download");
    // One slot serves both plain and conditional uploads in Azure, so "upload" is expected twice.
    refuseAndRecord(azureClient.upload, log, "upload");
    refuseAndRecord(azureClient.makeDirectory, log, "makeDirectory");
    refuseAndRecord(azureClient.stat, log, "stat");
    // The refused copy ends the rename, so no delete is logged for it. The two "remove" entries
    // come from remove and removeDirectory.
    refuseAndRecord(azureClient.copy, log, "rename");
    refuseAndRecord(azureClient.remove, log, "remove");
    WebDAVFileBackend::Client webdavClient;
    refuseAndRecord(webdavClient.list, log, "list");
    refuseAndRecord(webdavClient.download, log, "download");
    // Only the conditional upload uses this slot. Plain uploads and renames leave as raw requests
    // through send and are logged by their verbs, PUT and MOVE.
    refuseAndRecord(webdavClient.upload, log, "uploadIfMatch");
    refuseAndRecord(webdavClient.makeDirectory, log, "makeDirectory");
    refuseAndRecord(webdavClient.stat, log, "stat");
    refuseAndRecord(webdavClient.remove, log, "remove");
    webdavClient.send = [log](const HttpRequest& request) {
        // The request holds milliseconds, so 60000 is logged as "PUT=60" to match the seconds of
        // the other entries.
        log->add(QString::fromLatin1(request.verb) + "=" + QString::number(request.timeoutMs / 1000));
        HttpReply reply;
        reply.status = 403;
        return QtFuture::makeReadyFuture(reply);
    };

    // withTen holds the calls expected for a setting of 10 seconds. Transfers are raised to at
    // least 60, short calls keep the 10. S3 and Azure renames count as long and their removes as
    // short; WebDAV has it the other way round.
    const struct {
        std::shared_ptr<RemoteFileBackend> backend;
        ConnectorRequest request;
        QString opText;
        QStringList withTen;
    } kinds[] = {
        {std::make_shared<S3FileBackend>(s3Client),
         s3Request("http://127.0.0.1:9"),
         "Refused",
         {"list=10", "download=60", "upload=60", "uploadIfMatch=60", "makeDirectory=10", "stat=10", "rename=60",
          "remove=10", "remove=10"}},
        {std::make_shared<AzureBlobFileBackend>(azureClient),
         azureRequest("http://127.0.0.1:9"),
         "Refused\nBecause",
         {"list=10", "download=60", "upload=60", "upload=60", "makeDirectory=10", "stat=10", "rename=60", "remove=10",
          "remove=10"}},
        {std::make_shared<WebDAVFileBackend>(webdavClient),
         webdavRequest(9),
         "Refused\nBecause",
         {"list=10", "download=60", "PUT=60", "uploadIfMatch=60", "makeDirectory=10", "stat=10", "MOVE=10", "remove=60",
          "remove=60"}},
    };
    for (const auto& k : kinds) {
        // 10 lies below the 60-second minimum and 120 above it, so both sides of the rule are run.
        for (const qint64 t : {10, 120}) {
            log->calls.clear();
            ConnectorRequest request = k.request;
            request.timeoutSeconds = t;
            const auto session = sessionOf(*k.backend, request);
            const RemoteListing listing = resultOf(k.backend->list(session, "d/", std::nullopt));
            EXPECT_EQ(listing.errorMessage.value_or(""), "Refused");
            EXPECT_EQ(listing.errorHint.value_or(""), "Because");
            EXPECT_FALSE(listing.sessionLost);
            // The recorded clients open no file, so the local paths needn't exist. The order
            // matters: the checks below pick upload and rename by the indexes 1 and 5.
            std::vector<RemoteOpResult> results = {
                resultOf(k.backend->download(session, "d/f", "/nonexistent/f")),
                resultOf(k.backend->upload(session, "/nonexistent/f", "d/f")),
                resultOf(k.backend->uploadIfMatch(session, "/nonexistent/f", "d/f", QStringLiteral("\"t\""))),
                resultOf(k.backend->makeDirectory(session, "d/n")),
                RemoteOpResult(),
                resultOf(k.backend->rename(session, "d/f", "d/g")),
                resultOf(k.backend->remove(session, "d/f")),
                resultOf(k.backend->removeDirectory(session, "d/n")),
            };
            // Stat returns a different outcome type, so it is checked apart from the results; the
            // empty entry at index 4 holds its place.
            const RemoteStatOutcome stat = resultOf(k.backend->stat(session, "d/f"));
            EXPECT_EQ(stat.kind, RemoteStatOutcome::Kind::failure);
            EXPECT_FALSE(stat.sessionLost);
            for (size_t i = 0; i < results.size(); ++i) {
                if (i == 4) continue;
                EXPECT_FALSE(results[i].succeeded);
                EXPECT_FALSE(results[i].sessionLost);
                // WebDAV's own requests give the HTTP refusal's text.
                if (k.request.kind == ConnectionKind::webdav && (i == 1 || i == 5))
                    EXPECT_TRUE(results[i].message.contains('\n')) << results[i].message.toStdString();
                else
                    EXPECT_EQ(results[i].message, i == 4 ? "" : k.opText) << i;
            }
            // None of the refusals may mark the shared session as lost, or later calls on it would
            // fail for another reason.
            EXPECT_FALSE(session->isLost());
            QStringList expected = k.withTen;
            // At 120 seconds every call takes the setting itself, so "list=10" and "download=60"
            // both turn into "=120".
            if (t == 120) expected.replaceInStrings(QRegularExpression("=\\d+$"), "=120");
            QStringList calls = log->calls;
            // The calls are not made in the table's order, so both lists are sorted. Duplicates
            // stay, which means an extra or missing call still fails the comparison.
            std::sort(calls.begin(), calls.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(calls, expected) << k.backend->displayName().toStdString() << " t=" << t;
        }
    }
}

}  // namespace store_backends_stub_test
