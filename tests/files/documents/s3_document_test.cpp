// An object in a bucket as a document: a load and save on s3rver that keep the object's metadata,
// and, against a scripted server (s3rver ignores If-Match on PUT), the condition each save sends,
// how the bucket's refusals read, the fall-back for endpoints without conditional writes, the
// read-only refusal and an editor document's whole round.
#include "DocumentPeerSupport.h"

#include "common/text/UuidText.h"
#include "editor/document/EditorDocument.h"
#include "files/backends/s3/S3DocumentBackend.h"
#include "files/backends/s3/S3Engine.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/HttpStub.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>

namespace s3_document_test {

using namespace remotedocs;
using orveltest::HttpStub;

// Compared whole, both with the reason the capabilities give and with the message of a refused
// save, so the two have to carry exactly the same sentence.
const QString kReadOnly =
    QStringLiteral("This connection is read-only. Change Access in the connection editor to allow writes.");
// The name in the quotes is the last segment of the key, so this text fits only documents under
// the default key "docs/a.csv".
const QString kChanged = QStringLiteral("\u201Ca.csv\u201D changed in the bucket since it was opened.");

// The bucket goes in as the authority and the key as the path, without a leading slash. Each call
// makes a new connection id, so two identities for the same object still differ; a test that needs
// the same one again takes it from the backend.
DocumentIdentity s3Identity(const QString& bucket, const QString& key) {
    DocumentIdentity identity;
    identity.provider = DocumentProvider::s3;
    identity.connectionID = QUuid::createUuid();
    identity.authority = bucket;
    identity.path = key;
    return identity;
}

// The secret sits in the request itself, so the stub tests need no keychain; only the s3rver test
// goes through a stored credential. The bucket "b" has to match the one in the identity that
// stubDocument() builds.
ConnectorRequest stubRequest(const HttpStub& stub) {
    ConnectorRequest r;
    r.kind = ConnectionKind::s3;
    r.fields.endpoint = stub.origin();
    r.fields.bucket = QStringLiteral("b");
    r.identity = QStringLiteral("AKID");
    r.secret = QStringLiteral("secret");
    r.timeoutSeconds = 30;
    return r;
}

// Returns a fresh backend by value, so callers often use it as a temporary for a single load or
// save. The stub only has to be listening already, since its origin is copied into the request
// here.
S3DocumentBackend stubDocument(const HttpStub& stub, const QString& key = QStringLiteral("docs/a.csv")) {
    return S3DocumentBackend(s3Identity(QStringLiteral("b"), key), stubRequest(stub));
}

// The tag is passed with its double quotes, because they are part of an ETag and are compared and
// sent as they stand. The time is noon UTC on 1 May 2024, the same moment as objectReply()'s
// default date, so a stamp read from such a reply can be compared with this one.
DocumentStamp taggedStamp(const char* tag, qint64 size = 3) {
    DocumentStamp stamp;
    stamp.size = size;
    stamp.entityTag = QString::fromLatin1(tag);
    stamp.modified = QDateTime::fromSecsSinceEpoch(1'714'564'800, Qt::UTC);
    return stamp;
}

DocumentPayload payloadOf(const S3ObjectMetadata& metadata) {
    return DocumentPayload::s3Object(std::make_shared<const S3DocumentPayload>(metadata));
}

// Gives null both for a payload of another kind and for one without S3 metadata, since
// dynamic_cast of a null pointer is null. The result points into the payload and is valid only as
// long as the payload keeps its object alive.
const S3ObjectMetadata* metadataIn(const DocumentPayload& payload) {
    const auto* carried = dynamic_cast<const S3DocumentPayload*>(payload.s3.get());
    return payload.kind == DocumentPayload::Kind::s3 && carried ? &carried->metadata : nullptr;
}

// HEAD and GET replies describing an object.
HttpStub::Action objectReply(const QByteArray& body, const QByteArray& tag,
                             const QByteArray& date = "Wed, 01 May 2024 12:00:00 GMT") {
    // The tag and date given here are what a test later expects in the document's stamp, so the
    // tag has to include its quotes.
    return HttpStub::reply(200, body, {{"ETag", tag}, {"Last-Modified", date}, {"Content-Type", "text/csv"}});
}

// The body S3 sends with an error. The code ends up as the error's message and the message as its
// hint: "InvalidArgument" and "bad header" come back in those two places. Nothing is escaped, so
// both must be free of markup characters.
QByteArray errorDocument(const char* code, const char* message) {
    return QByteArray("<?xml version=\"1.0\"?><Error><Code>") + code + "</Code><Message>" + message +
           "</Message></Error>";
}

// Keeps the order in which the stub recorded the requests, so one comparison checks their number,
// their kind and their sequence.
QList<QByteArray> methodsOf(const std::vector<HttpStub::Request>& requests) {
    QList<QByteArray> methods;
    for (const auto& r : requests) methods << r.method;
    return methods;
}

class S3Document : public ::testing::Test {
protected:
    void SetUp() override { staged_ = stagedFiles(); }
    // Nothing of this test's operations stays in the staging folder.
    void TearDown() override { EXPECT_EQ(stagedFiles(), staged_); }
    // The folder's listing before the test. Comparing with it, rather than with an empty list,
    // lets files that were there earlier pass while one left behind by this test fails.
    QStringList staged_;
};

// On s3rver, with the access key's secret read from the keychain by the operation itself: the
// object's bytes, its stamp and its metadata come back; a save sends the metadata again.
TEST_F(S3Document, LoadsAndSavesAnObjectOnS3rverKeepingItsMetadata) {
    const orveltest::Peer peer = orveltest::requirePeer("s3rver");
    auto secrets = std::make_shared<MemorySecretBackend>();
    // Has to come before the secret is saved, so that the save and the operation's later lookup
    // both reach the in-memory store and not the system's keychain.
    KeychainStore::setBackend(secrets);
    ConnectorRequest request;
    request.kind = ConnectionKind::s3;
    request.fields.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port());
    request.fields.bucket = QString::fromStdString(peer.get("bucket"));
    request.identity = QString::fromStdString(peer.get("accessKey"));
    // The request names a credential and carries no secret of its own. The secret can therefore
    // only reach the config through the lookup under this id, which the comparison after
    // makeConfig() confirms.
    request.credentialID = QUuid::createUuid();
    request.timeoutSeconds = 30;
    ASSERT_TRUE(KeychainStore::save(QString::fromStdString(peer.get("secret")), *request.credentialID,
                                    SecretSlot::secret, SecretScope::thisDevice));

    // Eight random characters in the key keep runs against the same bucket from meeting each
    // other's objects.
    const QString key = QStringLiteral("docs/") + uuidText(QUuid::createUuid()).left(8) + QStringLiteral("/a.csv");
    const S3DocumentBackend doc(s3Identity(*request.fields.bucket, key), request);
    // The same config serves the direct engine calls below, which put the object there, inspect it
    // and delete it without going through the document backend.
    const S3Config config = doc.makeConfig();
    EXPECT_EQ(config.secret, QString::fromStdString(peer.get("secret")));
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    {
        // The inner block ends the file's life before the upload: QFile flushes and closes when
        // destroyed, so putObject reads all 14 bytes.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("id,name\n1,ann\n");
    }
    S3ObjectMetadata stored;
    stored.contentType = QStringLiteral("text/csv");
    stored.userMetadata.insert(QStringLiteral("Owner"), QStringLiteral("ann"));
    ASSERT_TRUE(
        resultOf(S3Engine::putObject(config, *request.fields.bucket, key, source, stored, std::nullopt, 30)).ok());

    const LoadedDocument loaded = loadedOrFail(resultOf(doc.load()));
    EXPECT_EQ(loaded.data, QByteArray("id,name\n1,ann\n"));
    // "id,name\n" is 8 bytes and "1,ann\n" is 6, which makes 14. The text saved later has the same
    // length, so the size cannot tell the two versions apart and the entity tag has to.
    EXPECT_EQ(loaded.stamp.size, 14);
    EXPECT_TRUE(loaded.stamp.modified.has_value());
    EXPECT_TRUE(loaded.stamp.entityTag.has_value());
    // A file mode and a file identifier belong to file systems; an object has neither, so both
    // must stay unset rather than hold a made-up value.
    EXPECT_EQ(loaded.stamp.mode, std::nullopt);
    EXPECT_EQ(loaded.stamp.fileIdentifier, std::nullopt);
    const S3ObjectMetadata* carried = metadataIn(loaded.payload);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->contentType, std::optional<QString>(QStringLiteral("text/csv")));
    // Header names are case-insensitive, and the metadata name travels in one, so it may come back
    // as "owner" or "Owner". The nested lookup accepts either.
    EXPECT_EQ(
        carried->userMetadata.value(QStringLiteral("owner"), carried->userMetadata.value(QStringLiteral("Owner"))),
        QStringLiteral("ann"));
    // load() and stat() have to describe an untouched object identically; a difference between
    // them would look like a change made by someone else.
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(resultOf(doc.stat())), std::optional<DocumentStamp>(loaded.stamp));

    // A PUT replaces an object's metadata along with its bytes, so the loaded payload is handed
    // back here; without it the content type and the owner would be lost.
    const SaveReceipt receipt =
        savedOrFail(resultOf(doc.save("id,name\n1,bob\n", loaded.stamp, loaded.payload, false)));
    EXPECT_TRUE(receipt.wasAtomic);
    EXPECT_EQ(receipt.warnings, QStringList());
    EXPECT_EQ(receipt.payload, loaded.payload);
    EXPECT_EQ(receipt.stamp.size, 14);
    EXPECT_TRUE(receipt.stamp.entityTag.has_value());
    EXPECT_NE(receipt.stamp.entityTag, loaded.stamp.entityTag);

    // Asks the bucket directly, so the metadata is checked as stored and not merely as the receipt
    // reports it.
    const auto head = resultOf(S3Engine::headObject(config, *request.fields.bucket, key, 30));
    // Two levels: ok() says the request succeeded, and the inner optional says whether the object
    // exists. Both are needed before the metadata can be read.
    ASSERT_TRUE(head.ok() && *head.value);
    EXPECT_EQ((*head.value)->contentType, std::optional<QString>(QStringLiteral("text/csv")));
    EXPECT_EQ(
        (*head.value)
            ->userMetadata.value(QStringLiteral("owner"), (*head.value)->userMetadata.value(QStringLiteral("Owner"))),
        QStringLiteral("ann"));
    EXPECT_EQ((*head.value)->entityTag, receipt.stamp.entityTag);
    EXPECT_EQ(loadedOrFail(resultOf(doc.load())).data, QByteArray("id,name\n1,bob\n"));

    // Gone from the bucket: no stamp, and a load says so.
    ASSERT_TRUE(resultOf(S3Engine::deleteObject(config, *request.fields.bucket, key, 30)).ok());
    // A missing object is a normal answer for stat(), given as an empty optional, while load()
    // turns the same state into a notFound error.
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(resultOf(doc.stat())), std::nullopt);
    const DocumentError gone = errorOf(resultOf(doc.load()));
    EXPECT_EQ(gone.kind, DocumentError::Kind::notFound);
    EXPECT_EQ(gone.message, QStringLiteral("That object no longer exists."));
    // The backend is set for the whole process, so the in-memory one is taken out again before
    // other tests run.
    KeychainStore::setBackend(nullptr);
}

TEST_F(S3Document, AReplyWithoutALengthTakesTheBytesRead) {
    HttpStub stub;
    HttpStub::Action chunked = objectReply("abcdef", "\"t1\"");
    // A chunked reply carries no Content-Length. The metadata then reports -1, and the stamp's
    // size has to come from the six bytes received instead.
    chunked.chunked = true;
    stub.push(chunked);
    const LoadedDocument loaded = loadedOrFail(resultOf(stubDocument(stub).load()));
    EXPECT_EQ(loaded.data, QByteArray("abcdef"));
    ASSERT_TRUE(metadataIn(loaded.payload));
    EXPECT_EQ(metadataIn(loaded.payload)->contentLength, -1);
    EXPECT_EQ(loaded.stamp.size, 6);
    EXPECT_EQ(loaded.stamp.entityTag, std::optional<QString>(QStringLiteral("\"t1\"")));
    EXPECT_EQ(stub.requests().at(0).method, "GET");
    // The bucket is the first part of the path and not of the host name, which lets the stub's
    // plain local address serve any bucket.
    EXPECT_EQ(stub.requests().at(0).target, "/b/docs/a.csv");
}

// A bucket that sends without end is cut off at the size the editor opens, on disk as well.
TEST_F(S3Document, AnObjectLargerThanTheEditorTakesIsCutOff) {
    HttpStub stub;
    HttpStub::Action endless = objectReply({}, "\"big\"");
    endless.endless = true;
    // Set as the default and not queued once, so a repeated request would be served as well and
    // would show up in the request count at the end.
    stub.setDefault(endless);
    // The temporary backend is gone at the end of this statement while the load goes on, so the
    // operation must not depend on the backend object staying alive.
    const QFuture<DocumentBackend::LoadResult> loading = stubDocument(stub).load();
    // Waits at most 20 seconds, so a load that never stops reading fails the test instead of
    // hanging it. The sleep does not run this thread's event loop, so the load has to finish
    // without it.
    QElapsedTimer timer;
    timer.start();
    while (!loading.isFinished() && timer.elapsed() < 20000) QThread::msleep(20);
    ASSERT_TRUE(loading.isFinished());
    const DocumentError e = errorOf(loading.result());
    EXPECT_EQ(e.kind, DocumentError::Kind::tooLarge);
    // Only the start is compared, because the rest of the sentence names the limit, which this
    // test leaves open.
    EXPECT_TRUE(e.message.startsWith(QStringLiteral("\u201Ca.csv\u201D is larger than "))) << e.message.toStdString();
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(S3Document, TheSaveIsConditionalOnlyOnAKnownTagAndNotWhenOverwriting) {
    HttpStub stub;
    stub.setDefault(HttpStub::reply(200, {}, {{"ETag", "\"new\""}, {"x-amz-version-id", "v9"}}));
    const S3DocumentBackend doc = stubDocument(stub);
    // The tag given here is only a placeholder; the next line clears it, leaving a stamp that
    // knows size and date but no tag.
    DocumentStamp untagged = taggedStamp("x");
    untagged.entityTag.reset();
    // An empty ifMatch means that the header must be absent from the request, which is different
    // from being sent empty.
    struct Case {
        const char* name;
        std::optional<DocumentStamp> expected;
        bool overwrite;
        std::optional<QByteArray> ifMatch;
    };
    // Only the first case sends If-Match, with the tag's quotes unchanged. Overwriting drops the
    // condition even though a tag is known, and a stamp without a tag counts the same as no stamp
    // at all.
    const QList<Case> cases = {
        {"expected with a tag", taggedStamp("\"T\""), false, QByteArray("\"T\"")},
        {"overwrite", taggedStamp("\"T\""), true, std::nullopt},
        {"expected without a tag", untagged, false, std::nullopt},
        {"nothing expected", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One stub serves all the cases and its list keeps growing, so each case counts from here.
        // Exactly one more request proves that a plain save needs no HEAD before or after the PUT.
        const size_t before = stub.requests().size();
        const SaveReceipt receipt = savedOrFail(resultOf(doc.save("one", c.expected, DocumentPayload(), c.overwrite)));
        const auto sent = stub.requests();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().method, "PUT");
        EXPECT_EQ(sent.back().header("If-Match"), c.ifMatch);
        EXPECT_EQ(sent.back().body, QByteArray("one"));
        // The reply has no body and names no size, so 3 is the length of "one", the bytes just
        // sent; the tag and the version id come from the reply's headers.
        EXPECT_EQ(receipt.stamp.size, 3);
        EXPECT_EQ(receipt.stamp.entityTag, std::optional<QString>(QStringLiteral("\"new\"")));
        EXPECT_EQ(receipt.stamp.versionID, std::optional<QString>(QStringLiteral("v9")));
        EXPECT_TRUE(receipt.wasAtomic);
        EXPECT_EQ(receipt.warnings, QStringList());
    }
}

// How the bucket's answers to the conditional PUT end a save, and what each costs in requests.
TEST_F(S3Document, RefusedConditionalWritesAndTheFallBackForEndpointsWithoutThem) {
    // Endpoints report a missing feature in two ways, with status 501 or with 400 and the code
    // NotImplemented. Both lead to the fall-back, while a 400 with another code ends the save.
    const HttpStub::Action notImplemented = HttpStub::reply(501, errorDocument("NotImplemented", "If-Match"));
    const HttpStub::Action badRequest = HttpStub::reply(400, errorDocument("NotImplemented", "conditional writes"));
    const HttpStub::Action otherCode = HttpStub::reply(400, errorDocument("InvalidArgument", "bad header"));
    const HttpStub::Action stored = HttpStub::reply(200, {}, {{"ETag", "\"T2\""}});
    DocumentStamp untagged = taggedStamp("x");
    untagged.entityTag.reset();
    // The replies are served in order, and methods lists the requests they should answer. A case
    // with a failure must also give a message, since the check dereferences it; remoteTag is the
    // tag expected in the error's remote stamp, if there is one.
    struct Case {
        const char* name;
        QList<HttpStub::Action> replies;
        std::optional<DocumentStamp> expected;
        QList<QByteArray> methods;
        std::optional<DocumentError::Kind> failure;  // none: saved
        std::optional<QString> message, hint;
        std::optional<QString> remoteTag;
        QStringList warnings;
    };
    const QString fallBack = S3DocumentBackend::fallbackWarning;
    const QString refusedHint =
        QStringLiteral("The server refused the write rather than overwriting the newer object.");
    // In "501, tags still equal" the PUT with If-Match "T" gets 501, a HEAD still finds "T", and a
    // second PUT without the condition stores "T2" with a warning. If the HEAD finds "U" the save
    // ends as a conflict and sends no second PUT. A 404 there leaves nothing to overwrite, so the
    // save goes ahead. Without a tag no condition was sent, so a 501 is an ordinary server error.
    const QList<Case> cases = {
        {"412, the object's stamp read afresh",
         {HttpStub::reply(412, errorDocument("PreconditionFailed", "no")), objectReply("theirs", "\"U\"")},
         taggedStamp("\"T\""),
         {"PUT", "HEAD"},
         DocumentError::Kind::conflict,
         kChanged,
         refusedHint,
         QStringLiteral("\"U\""),
         {}},
        {"412, the fresh HEAD failing",
         {HttpStub::reply(412, errorDocument("PreconditionFailed", "no")), HttpStub::reply(403)},
         taggedStamp("\"T\""),
         {"PUT", "HEAD"},
         DocumentError::Kind::conflict,
         kChanged,
         refusedHint,
         std::nullopt,
         {}},
        {"501, tags still equal",
         {notImplemented, objectReply("old", "\"T\""), stored},
         taggedStamp("\"T\""),
         {"PUT", "HEAD", "PUT"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {fallBack}},
        {"400 NotImplemented, tags still equal",
         {badRequest, objectReply("old", "\"T\""), stored},
         taggedStamp("\"T\""),
         {"PUT", "HEAD", "PUT"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {fallBack}},
        {"501, tags differ",
         {notImplemented, objectReply("theirs", "\"U\"")},
         taggedStamp("\"T\""),
         {"PUT", "HEAD"},
         DocumentError::Kind::conflict,
         kChanged,
         std::nullopt,
         QStringLiteral("\"U\""),
         {}},
        {"501, the object deleted meanwhile",
         {notImplemented, HttpStub::reply(404), stored},
         taggedStamp("\"T\""),
         {"PUT", "HEAD", "PUT"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {fallBack}},
        {"501, the check refused",
         {notImplemented, HttpStub::reply(403)},
         taggedStamp("\"T\""),
         {"PUT", "HEAD"},
         DocumentError::Kind::authorization,
         QStringLiteral("Couldn't read the object's details (HTTP 403)"),
         QStringLiteral("The credential may not have permission to read this object."),
         std::nullopt,
         {}},
        {"501 without If-Match",
         {notImplemented},
         untagged,
         {"PUT"},
         DocumentError::Kind::server,
         QStringLiteral("NotImplemented"),
         QStringLiteral("If-Match"),
         std::nullopt,
         {}},
        {"400 with another code",
         {otherCode},
         taggedStamp("\"T\""),
         {"PUT"},
         DocumentError::Kind::server,
         QStringLiteral("InvalidArgument"),
         QStringLiteral("bad header"),
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stub for each case, so a reply left unused by one case cannot answer the next
        // one's request.
        HttpStub stub;
        for (const HttpStub::Action& a : c.replies) stub.push(a);
        const DocumentBackend::SaveResult result =
            resultOf(stubDocument(stub).save("new", c.expected, DocumentPayload(), false));
        const auto sent = stub.requests();
        EXPECT_EQ(methodsOf(sent), c.methods);
        // Three requests occur only when the fall-back went through. The first PUT must have
        // carried the condition and the last must not, or the endpoint would refuse it again; the
        // last also has to send the full text once more.
        if (c.methods.size() == 3) {
            EXPECT_EQ(sent[0].header("If-Match"), std::optional<QByteArray>("\"T\""));
            EXPECT_EQ(sent[2].header("If-Match"), std::nullopt);
            EXPECT_EQ(sent[2].body, QByteArray("new"));
        }
        if (!c.failure) {
            const SaveReceipt receipt = savedOrFail(result);
            EXPECT_EQ(receipt.warnings, c.warnings);
            EXPECT_EQ(receipt.stamp.entityTag, std::optional<QString>(QStringLiteral("\"T2\"")));
            continue;
        }
        const DocumentError e = errorOf(result);
        EXPECT_EQ(e.kind, *c.failure);
        EXPECT_EQ(e.message, *c.message);
        EXPECT_EQ(e.hint, c.hint);
        // A conflict can come without a remote stamp: after a 412 whose HEAD fails with 403 the
        // save still reports the conflict, just without the newer object's details.
        EXPECT_EQ(e.remoteStamp.has_value(), c.remoteTag.has_value());
        if (e.remoteStamp && c.remoteTag) {
            EXPECT_EQ(e.remoteStamp->entityTag, c.remoteTag);
            // Both replies that lead here have the body "theirs", which is six bytes. A HEAD
            // answer brings no body, so the size must come from its headers.
            EXPECT_EQ(e.remoteStamp->size, 6);
            EXPECT_EQ(e.remoteStamp->modified, taggedStamp("x").modified);
        }
    }
}

TEST_F(S3Document, TheClientsErrorsReadAsDocumentErrors) {
    struct Case {
        const char* name;
        S3Error error;
        DocumentError::Kind kind;
        QString message;
        std::optional<QString> hint;
    };
    // Stands in only when a 403 brings no hint of its own; a hint from the error takes precedence,
    // as the next case shows.
    const QString forbidden = QStringLiteral("The credential may not have permission for this object.");
    // The status decides first: 401, 403, 404 and 507 each have their own kind, and 404 also
    // replaces the message but keeps the hint. 409 has none, so "timed out" in its text makes it a
    // connectivity error. A transport error means no reply came at all, so the message becomes a
    // general one and the hint carries the detail.
    const QList<Case> cases = {
        {"401",
         {"InvalidAccessKeyId", "Check the key.", 401},
         DocumentError::Kind::authentication,
         "InvalidAccessKeyId",
         QStringLiteral("Check the key.")},
        {"403 without hint",
         {"AccessDenied", std::nullopt, 403},
         DocumentError::Kind::authorization,
         "AccessDenied",
         forbidden},
        {"403 with hint",
         {"AccessDenied", "Ask the owner.", 403},
         DocumentError::Kind::authorization,
         "AccessDenied",
         QStringLiteral("Ask the owner.")},
        {"404",
         {"NoSuchKey", "gone", 404},
         DocumentError::Kind::notFound,
         "That object no longer exists.",
         QStringLiteral("gone")},
        {"507",
         {"Upload failed (HTTP 507)", std::nullopt, 507},
         DocumentError::Kind::quota,
         "Upload failed (HTTP 507)",
         std::nullopt},
        {"500, classified",
         {"InternalError", "boom", 500},
         DocumentError::Kind::server,
         "InternalError",
         QStringLiteral("boom")},
        {"409, classified by its words",
         {"The operation timed out", std::nullopt, 409},
         DocumentError::Kind::connectivity,
         "The operation timed out",
         std::nullopt},
        {"no status",
         {"Invalid object URL", std::nullopt, std::nullopt},
         DocumentError::Kind::server,
         "Invalid object URL",
         std::nullopt},
        {"not completed",
         {"Could not reach 127.0.0.1", "127.0.0.1 did not answer in time.", std::nullopt, HttpTransportError::timeout},
         DocumentError::Kind::connectivity,
         "Couldn't reach the bucket.",
         QStringLiteral("127.0.0.1 did not answer in time.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentError e = S3DocumentBackend::documentError(c.error);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.hint, c.hint);
        EXPECT_EQ(e.remoteStamp, std::nullopt);
    }

    // The same through real replies: a refused GET, a PUT over quota, and a closed port.
    HttpStub stub;
    // The replies share one stub, so each push is followed by exactly one request that uses it up;
    // an extra request would shift the replies that follow.
    stub.push(HttpStub::reply(401, errorDocument("InvalidAccessKeyId", "no such key")));
    EXPECT_EQ(errorOf(resultOf(stubDocument(stub).load())).kind, DocumentError::Kind::authentication);
    stub.push(HttpStub::reply(404, errorDocument("NoSuchKey", "gone")));
    // The whole error is compared: load() reports a missing object without a hint, although
    // documentError() above keeps the hint of a 404.
    EXPECT_EQ(errorOf(resultOf(stubDocument(stub).load())),
              (DocumentError{DocumentError::Kind::notFound, QStringLiteral("That object no longer exists."), {}, {}}));
    stub.push(HttpStub::reply(507, errorDocument("InsufficientStorage", "full")));
    EXPECT_EQ(errorOf(resultOf(stubDocument(stub).save("x", std::nullopt, DocumentPayload(), false))).kind,
              DocumentError::Kind::quota);

    // Has to live until the load has finished, since it stands for the port that refuses the
    // connection.
    const orveltest::RefusingPort closed;
    ConnectorRequest unreachable = stubRequest(stub);
    unreachable.fields.endpoint = orveltest::httpOrigin(closed.port());
    const S3DocumentBackend nowhere(s3Identity(QStringLiteral("b"), QStringLiteral("docs/a.csv")), unreachable);
    const DocumentError refused = errorOf(resultOf(nowhere.load()));
    EXPECT_EQ(refused.kind, DocumentError::Kind::connectivity);
    EXPECT_EQ(refused.message, QStringLiteral("Couldn't reach the bucket."));
    EXPECT_EQ(refused.hint,
              std::optional<QString>(QStringLiteral("127.0.0.1 refused the connection; check the endpoint and port.")));
}

TEST_F(S3Document, AReadOnlyConnectionIsRefusedBeforeAnyRequest) {
    HttpStub stub;
    ConnectorRequest request = stubRequest(stub);
    request.accessMode = ConnectionAccessMode::readOnly;
    const S3DocumentBackend doc(s3Identity(QStringLiteral("b"), QStringLiteral("docs/a.csv")), request);
    const DocumentCapabilities caps = doc.capabilities();
    EXPECT_FALSE(caps.canWrite);
    EXPECT_FALSE(caps.supportsSaveAs);
    EXPECT_EQ(caps.readOnlyReason, std::optional<QString>(kReadOnly));
    EXPECT_EQ(caps.conflictDetection, DocumentConflictDetection::entityTag);
    EXPECT_TRUE(caps.preservesMetadata);

    // Overwrite is on and the stamp has a tag, so this shows that neither gets a save past the
    // read-only check.
    const DocumentError refused = errorOf(resultOf(doc.save("x", taggedStamp("\"T\""), DocumentPayload(), true)));
    EXPECT_EQ(refused, (DocumentError{DocumentError::Kind::readOnly, kReadOnly, {}, {}}));
    EXPECT_EQ(refused.hint, std::nullopt);
    EXPECT_TRUE(stub.requests().empty());

    // This mode limits agents only, so the editor's own document stays writable and gives no
    // reason. The identity is reused, leaving the access mode as the one difference from the
    // backend above.
    request.accessMode = ConnectionAccessMode::agentsReadOnly;
    const DocumentCapabilities agents = S3DocumentBackend(doc.identity(), request).capabilities();
    EXPECT_TRUE(agents.canWrite);
    EXPECT_EQ(agents.readOnlyReason, std::nullopt);
}

// A bucket that holds one object: GET and HEAD describe it, PUT replaces it with a new tag (sent
// back in the reply or not) and keeps the bucket's own date.
struct ScriptedBucket {
    // Held for a whole request, so that no reply pairs one version's body with another's tag.
    // std::mutex cannot be locked twice by one thread, so tag() and date(), which are called under
    // it, must not lock it themselves.
    std::mutex mutex;
    QByteArray body = "old\n";
    // Goes into the tag and into the minute of the date: version 2 gives "v2" and 12:02:00. The
    // date has room for one digit, so a bucket can go up to version 9.
    int version = 1;
    bool putAnswersTag = true;
    QByteArray tag() const { return "\"v" + QByteArray::number(version) + "\""; }
    QByteArray date() const { return "Wed, 01 May 2024 12:0" + QByteArray::number(version) + ":00 GMT"; }
    // The returned function keeps a plain pointer to this bucket, so the bucket must neither move
    // nor go away while the stub can still call it.
    HttpStub::Responder responder() {
        return [this](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
            std::lock_guard hold(mutex);
            if (r.method == "PUT") {
                body = r.body;
                // Raised before the reply is built, so that the tag sent back already names the
                // new object: the first PUT answers "v2".
                ++version;
                return HttpStub::reply(200, {},
                                       putAnswersTag ? HttpStub::Headers{{"ETag", tag()}} : HttpStub::Headers{});
            }
            return objectReply(body, tag(), date());
        };
    }
};

// Runs this thread's event loop while waiting, so that work the editor document posts to this
// thread can complete; sleeping here would block it. Gives up after 60 seconds and returns false,
// so callers assert on it before they read the result.
template <typename T>
bool s3Settle(const QFuture<T>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.isFinished();
}

TEST_F(S3Document, AnEditorDocumentSavesAndSeesNoChangeAfterwards) {
    // The second round covers endpoints whose PUT reply names no tag, where the save cannot learn
    // from the reply which tag its own object has.
    for (const bool tagInReply : {true, false}) {
        SCOPED_TRACE(tagInReply ? "the PUT reply carries the tag" : "the PUT reply carries no tag");
        HttpStub stub;
        ScriptedBucket bucket;
        bucket.putAnswersTag = tagInReply;
        stub.setResponder(bucket.responder());
        EditorDocument editor(std::make_shared<S3DocumentBackend>(stubDocument(stub)));
        ASSERT_TRUE(s3Settle(editor.open(-1, false)));
        ASSERT_EQ(editor.loadState().kind, DocumentLoadState::Kind::ready);
        editor.replaceAllText(QStringLiteral("new\n"));
        editor.setDirty(true);
        const QFuture<bool> saved = editor.save(false);
        ASSERT_TRUE(s3Settle(saved));
        ASSERT_TRUE(saved.result()) << editor.saveState().error.value_or(DocumentError{}).message.toStdString();
        EXPECT_EQ(bucket.body, QByteArray("new\n"));
        const auto sent = stub.requests();
        // In both rounds the save is one PUT, with no HEAD after it even when the reply lacked a
        // tag.
        ASSERT_EQ(methodsOf(sent), (QList<QByteArray>{"GET", "PUT"}));
        // The condition is the tag from the GET that opened the document, not one read just before
        // saving.
        EXPECT_EQ(sent[1].header("If-Match"), std::optional<QByteArray>("\"v1\""));

        // The HEAD finds "v2" and 12:02, while the document was opened at "v1" and 12:01. The
        // state must still be idle, so the document has to recognise its own save, including in
        // the round where it was never told the new tag.
        ASSERT_TRUE(s3Settle(editor.checkForExternalChange()));
        EXPECT_EQ(methodsOf(stub.requests()).last(), "HEAD");
        EXPECT_EQ(editor.saveState(), DocumentSaveState::idle());
        editor.prepareForClose();
    }
}

}  // namespace s3_document_test
