// The object operations, metadata, multipart upload, listing and the connection test against a
// scripted server: what is sent, how refusals read, and what is left on disk.

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "files/backends/RemoteFileBackendEngine.h"
#include "files/backends/s3/S3ConnectionTest.h"
#include "files/backends/s3/S3Engine.h"
#include "files/s3/S3TestHelpers.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace s3_objects_test {

namespace {

using namespace s3_test_helpers;

using orveltest::HttpStub;
using Clock = std::chrono::steady_clock;

// The endpoint is the stub's own address, and with path style the bucket goes into the path, as in
// "/b/k", so no bucket host name has to resolve. An empty access key makes the requests anonymous,
// which the copy test uses.
S3Config stubConfig(const HttpStub& stub, const QString& accessKey = QStringLiteral("AKID")) {
    S3Config c;
    c.accessKey = accessKey;
    c.secret = QStringLiteral("secret");
    c.region = QStringLiteral("us-east-1");
    c.endpoint = stub.origin();
    c.pathStyle = true;
    return c;
}

// Turns on debug logging and its switch for the S3 category, so that the engine's log lines can be
// checked. The sink is a member and is thus built before the constructor's body runs, so it is in
// place by the time the switches go on.
struct DebugLines {
    DebugLines() {
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        suite.setBool(QStringLiteral("debugLogging"), true);
        suite.setBool(LogCategories::switchKey(LogCategory::s3), true);
    }
    orveltest::JournalSink sink;
};

// The texts are inserted as they are, so they must not contain characters that XML reserves.
QByteArray errorDocument(const char* code, const char* message) {
    return QByteArray("<?xml version=\"1.0\"?><Error><Code>") + code + "</Code><Message>" + message +
           "</Message></Error>";
}

// Builds a reply without a server, for testing how its headers are read.
HttpReply replyWith(const HttpHeaders& headers) {
    HttpReply r;
    r.status = 200;
    r.headers = headers;
    return r;
}

}  // namespace

TEST(S3ObjectMetadata, ReadsTheReplyExactlyAndWritesBackOnlyWhatIsWritable) {
    // Header names are matched without regard to case. For user metadata the prefix is removed and
    // the rest keeps its spelling: "X-Amz-Meta-Owner" is stored under "Owner".
    const S3ObjectMetadata m = S3ObjectMetadata::fromReply(replyWith({
        {"ETag", "\"9b2cf535f27731c974343645a3985328\""},
        {"Content-Type", ""},
        {"Cache-Control", "no-cache"},
        {"Last-Modified", "Wed, 01 May 2024 12:34:56 GMT"},
        {"X-Amz-Meta-Owner", "ann"},
        {"x-amz-meta-empty", ""},
    }));
    EXPECT_EQ(m.entityTag, "\"9b2cf535f27731c974343645a3985328\"");
    // An empty Content-Type counts as none, whereas an empty user metadata value below is kept as
    // a value.
    EXPECT_FALSE(m.contentType);
    EXPECT_FALSE(m.versionID);
    EXPECT_EQ(m.cacheControl, "no-cache");
    EXPECT_EQ(m.contentLength, -1);  // no length stated, as with a chunked reply
    ASSERT_TRUE(m.lastModified);
    EXPECT_EQ(*m.lastModified, QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC));
    EXPECT_EQ(m.userMetadata.value("Owner"), "ann");
    // value() would give an empty string for a missing key too, so the presence is checked on its
    // own first.
    ASSERT_TRUE(m.userMetadata.contains("empty"));
    EXPECT_EQ(m.userMetadata.value("empty"), "");
    const auto written = m.requestHeaders();
    EXPECT_TRUE(written.contains(qMakePair(QStringLiteral("x-amz-meta-Owner"), QStringLiteral("ann"))));
    EXPECT_TRUE(written.contains(qMakePair(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"))));
    // The tag describes the stored object and is set by the server, so it is read but must not be
    // among the headers written back.
    for (const auto& [name, value] : written) EXPECT_NE(name, "ETag");

    // The date is in ISO form, which is not what this header uses. It is dropped on its own, and
    // the tag and length next to it are still read.
    const S3ObjectMetadata other = S3ObjectMetadata::fromReply(
        replyWith({{"Last-Modified", "2024-05-01T12:34:56Z"}, {"Content-Length", "42"}, {"ETag", "\"e\""}}));
    EXPECT_FALSE(other.lastModified);
    EXPECT_EQ(other.entityTag, "\"e\"");
    EXPECT_EQ(other.contentLength, 42);
}

TEST(S3ObjectMetadata, StorageClassAndEncryptionAreWrittenOnlyWhereTheyMeanSomething) {
    struct Case {
        std::optional<QString> storageClass, encryption, kmsKey;
        QStringList expected;
    };
    // "STANDARD" is left out, while the lower-case spelling is a different value and is sent. A
    // KMS key without an encryption type is dropped, and together with "aws:kms" both headers go
    // out, in the order listed.
    const Case cases[] = {
        {"STANDARD", {}, {}, {}},
        {"standard", {}, {}, {"x-amz-storage-class"}},
        {"GLACIER", {}, {}, {"x-amz-storage-class"}},
        {{}, {}, "key-1", {}},
        {{}, "aws:kms", "key-1", {"x-amz-server-side-encryption", "x-amz-server-side-encryption-aws-kms-key-id"}},
    };
    for (const Case& c : cases) {
        S3ObjectMetadata m;
        m.storageClass = c.storageClass;
        m.serverSideEncryption = c.encryption;
        m.kmsKeyID = c.kmsKey;
        QStringList names;
        for (const auto& [name, value] : m.requestHeaders()) names << name;
        EXPECT_EQ(names, c.expected) << c.storageClass.value_or("-").toStdString();
    }
}

TEST(S3MultipartPlan, PartsStayWithinTenThousandAndAtLeastFiveMiB) {
    constexpr qint64 MiB = 1024 * 1024;
    struct Case {
        qint64 size;
        std::optional<qint64> requested;
        qint64 partSize;
        int parts;
    };
    // The count is rounded up: 64 MiB make 8 parts of 8 MiB, one byte more makes 9. For 100 GiB, 8
    // MiB parts would exceed 10000, so the size becomes 107374182400 / 10000 = 10737418.24,
    // rounded up to 10737419. A request for 1 MiB is raised to 5 MiB, giving 12.8 and so 13 parts,
    // and 6 MiB gives 10.7 and so 11.
    const Case cases[] = {
        {64 * MiB, {}, 8 * MiB, 8},       {64 * MiB + 1, {}, 8 * MiB, 9},   {100LL * 1024 * MiB, {}, 10737419, 10000},
        {64 * MiB, 1 * MiB, 5 * MiB, 13}, {64 * MiB, 6 * MiB, 6 * MiB, 11},
    };
    for (const Case& c : cases) {
        const S3Engine::MultipartPlan p = S3Engine::plan(c.size, c.requested);
        EXPECT_EQ(p.partSize, c.partSize) << c.size;
        EXPECT_EQ(p.partCount, c.parts) << c.size;
    }
}

// Uses an engine with its defaults, unlike the other multipart tests, to find the size at which it
// switches: 64 MiB goes in parts, one byte less in a single PUT.
TEST(S3MultipartPlan, WithTheDefaultsExactly64MiBGoesInParts) {
    HttpStub stub;
    DebugLines lines;
    stub.setResponder([](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
        // Refusing the first request of a multipart upload ends it before a part is sent. The plan
        // can then be read from the log without moving 64 MiB.
        if (r.method == "POST" && r.target.endsWith("?uploads="))
            return HttpStub::reply(400, errorDocument("Stop", "the test needs only the plan"));
        return HttpStub::reply(200);
    });
    QTemporaryDir dir;
    const QString path = dir.filePath("big.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Sets the length without writing the content.
    ASSERT_TRUE(f.resize(64LL * 1024 * 1024));
    f.close();
    const S3Engine engine;
    const auto multipart = resultOf(engine.uploadFile(stubConfig(stub), "b", "k", path, 30));
    EXPECT_EQ(multipart.error.message, "Stop");
    // Waits for the line, as it may reach the sink later than the result reaches the test. The
    // figure 8388608 is 8 MiB, and 8 of them make up the file.
    EXPECT_TRUE(eventually([&] { return lines.sink.messages().contains("put s3://b/k in 8 parts of 8388608 bytes"); }));
    ASSERT_TRUE(QFile::resize(path, 64LL * 1024 * 1024 - 1));
    const auto single = resultOf(engine.uploadFile(stubConfig(stub), "b", "k", path, 30));
    ASSERT_TRUE(single.ok()) << single.error.message.toStdString();
    EXPECT_EQ(*single.value, 64LL * 1024 * 1024 - 1);
    const auto got = stub.requests();
    ASSERT_FALSE(got.empty());
    // The last request is the one that counts: the refused start of the first upload comes before
    // it in the list.
    EXPECT_EQ(got.back().method, "PUT");
    EXPECT_EQ(got.back().target, "/b/k");
    EXPECT_EQ(got.back().body.size(), 64LL * 1024 * 1024 - 1);
}

TEST(S3PutObject, TheEntityTagGuardsTheStoreAndRefusalsReadAsTheCallerExpects) {
    HttpStub stub;
    DebugLines lines;
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath("doc.txt"), "edited");
    S3ObjectMetadata metadata;
    metadata.contentType = "text/markdown";
    metadata.userMetadata.insert("Owner", "ann");

    // A 412 to a guarded store gets wording of its own, and the server's message becomes the hint.
    stub.push(HttpStub::reply(412, errorDocument("PreconditionFailed", "At least one of the pre-conditions failed")));
    const auto changed = resultOf(
        S3Engine::putObject(stubConfig(stub), "b", "notes/doc.txt", path, metadata, QStringLiteral("\"abc\""), 30));
    EXPECT_EQ(changed.error, (S3Error{"The object changed in the bucket since it was opened",
                                      "At least one of the pre-conditions failed", 412}));

    // A service without conditional writes must not look like a changed object: the error keeps
    // the server's own code as its message.
    stub.push(HttpStub::reply(501, errorDocument("NotImplemented", "conditional writes")));
    const auto unsupported = resultOf(
        S3Engine::putObject(stubConfig(stub), "b", "notes/doc.txt", path, metadata, QStringLiteral("\"abc\""), 30));
    EXPECT_EQ(unsupported.error.message, "NotImplemented");
    EXPECT_EQ(unsupported.error.statusCode, 501);

    stub.push(HttpStub::reply(200, {}, {{"ETag", "\"new\""}, {"x-amz-version-id", "v2"}}));
    const auto stored =
        resultOf(S3Engine::putObject(stubConfig(stub), "b", "notes/doc.txt", path, metadata, std::nullopt, 30));
    ASSERT_TRUE(stored.ok());
    // Six bytes, the length of "edited". The new tag and version come from the reply's headers.
    EXPECT_EQ(stored.value->bytes, 6);
    EXPECT_EQ(stored.value->entityTag, "\"new\"");
    EXPECT_EQ(stored.value->versionID, "v2");

    const auto got = stub.requests();
    // Three calls, three requests: neither the 412 nor the 501 is tried again.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].header("If-Match"), "\"abc\"");
    // The condition is also named in the signature, so it cannot be dropped or altered on the way
    // without making the signature invalid.
    EXPECT_TRUE(got[0].header("Authorization")->contains("if-match"));
    EXPECT_EQ(got[0].header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(got[0].header("x-amz-meta-Owner"), "ann");
    EXPECT_EQ(got[0].header("Content-Type"), "text/markdown");
    EXPECT_EQ(got[0].body, "edited");
    // Without a tag there is no condition at all, not an empty header.
    EXPECT_FALSE(got[2].header("If-Match"));
    EXPECT_TRUE(
        eventually([&] { return lines.sink.messages().contains("put s3://b/notes/doc.txt conditional=false"); }));
}

TEST(S3CopyObject, TheSourceIsEncodedPieceByPieceAndAnErrorDocumentIsAFailure) {
    // The blank is escaped but the slashes stay, as the key is encoded between them.
    EXPECT_EQ(S3Engine::copySource("test", "reports/2024 summary.txt"), "/test/reports/2024%20summary.txt");
    // Slashes at the start, in the middle and at the end belong to the key. "/" + "b" + "/" +
    // "/a//b/" gives "/b//a//b/", and merging the double ones would name another object.
    EXPECT_EQ(S3Engine::copySource("b", "/a//b/"), "/b//a//b/");
    HttpStub stub;
    stub.push(HttpStub::reply(200, "<CopyObjectResult><ETag>\"x\"</ETag></CopyObjectResult>"));
    // S3 can report a failed copy in the body of a 200 reply, so the body has to be read before
    // the copy counts as done. The error then carries the status 200.
    stub.push(HttpStub::reply(200, errorDocument("InternalError", "We encountered an internal error.")));
    stub.push(HttpStub::reply(200, "<CopyObjectResult/>"));
    // The empty access key makes this copy anonymous, which the missing Authorization header
    // confirms below.
    const auto copied =
        resultOf(S3Engine::copyObject(stubConfig(stub, {}), "test", "reports/2024 summary.txt", "copy.txt", 30));
    EXPECT_TRUE(copied.ok());
    const auto failed = resultOf(S3Engine::copyObject(stubConfig(stub), "test", "a", "b", 30));
    EXPECT_EQ(failed.error.message, "InternalError");
    EXPECT_EQ(failed.error.statusCode, 200);
    EXPECT_TRUE(resultOf(S3Engine::copyObject(stubConfig(stub), "test", "x//y", "x//z", 30)).ok());
    const auto got = stub.requests();
    ASSERT_EQ(got.size(), 3u);
    // The double slash in the target survives the sending as well, so the URL is not normalised on
    // its way out.
    EXPECT_EQ(got[2].target, "/test/x//z");
    EXPECT_EQ(got[2].header("x-amz-copy-source"), "/test/x//y");
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_EQ(got[0].target, "/test/copy.txt");
    EXPECT_EQ(got[0].header("x-amz-copy-source"), "/test/reports/2024%20summary.txt");
    EXPECT_FALSE(got[0].header("Authorization"));  // anonymous, the copy source still sent
    EXPECT_TRUE(got[1].header("Authorization")->contains("x-amz-copy-source"));
}

TEST(S3CopyObject, ACopyTheServiceHoldsOpenWithBlanksOutlastsTheTimeOut) {
    // The service sends blanks while it copies: each well inside the idle time-out, the whole
    // twice as long as it.
    HttpStub stub;
    // Thirteen blanks and the 19 characters of the element make 32 bytes. In pieces of 4, one
    // every 500 ms, that is 8 pieces and about 4 seconds, against the time-out of 2 given below.
    // The blanks ahead of the element must not keep it from being recognised.
    HttpStub::Action copying = HttpStub::reply(200, QByteArray(13, ' ') + "<CopyObjectResult/>");
    copying.dripMs = 500;
    copying.dripBytes = 4;
    stub.push(copying);
    const auto copied = resultOf(S3Engine::copyObject(stubConfig(stub), "test", "a", "b", 2));
    EXPECT_TRUE(copied.ok()) << copied.error.message.toStdString();
    // One request shows that the slow copy was waited for and not given up and sent again.
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(S3SingleObjects, RefusalsAndSpecialStatuses) {
    HttpStub stub;
    // The replies are used in the order pushed: two for headObject, two for deleteObject, one for
    // the folder marker.
    stub.push(HttpStub::reply(404));
    stub.push(HttpStub::reply(403));
    stub.push(HttpStub::reply(404));
    stub.push(HttpStub::reply(403, errorDocument("AccessDenied", "Access Denied")));
    stub.push(HttpStub::reply(403, errorDocument("AccessDenied", "Access Denied")));
    const S3Config c = stubConfig(stub);
    const auto missing = resultOf(S3Engine::headObject(c, "b", "gone", 30));
    // Two levels: the call succeeded, and its value is an optional that is empty because the
    // object does not exist. A caller has to check both before reading metadata.
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(*missing.value);
    // A reply to HEAD has no body, so there is no error document to quote, and the message is
    // built from the status.
    EXPECT_EQ(resultOf(S3Engine::headObject(c, "b", "k", 30)).error,
              (S3Error{"Couldn't read the object's details (HTTP 403)",
                       "The credential may not have permission to read this object.", 403}));
    // Deleting an object that is not there counts as success, since the wanted state is reached.
    EXPECT_TRUE(resultOf(S3Engine::deleteObject(c, "b", "gone", 30)).ok());
    EXPECT_EQ(resultOf(S3Engine::deleteObject(c, "b", "k", 30)).error,
              (S3Error{"AccessDenied", "The credential may not have permission to delete from this bucket.", 403}));
    EXPECT_EQ(resultOf(S3Engine::createFolderMarker(c, "b", "docs/", 30)).error,
              (S3Error{"AccessDenied", "The credential may not have permission to write to this bucket.", 403}));
    const auto got = stub.requests();
    ASSERT_EQ(got.size(), 5u);
    // The trailing slash is what makes the key a folder marker, so it has to reach the server.
    EXPECT_EQ(got[4].target, "/b/docs/");
    EXPECT_FALSE(got[4].header("Content-Type"));
    // The marker has an empty body, and this is the SHA-256 of zero bytes, the same value the
    // addressing test expects for an empty file.
    EXPECT_EQ(got[4].header("x-amz-content-sha256"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(S3SingleObjects, ALocalFileThatCannotBeReadSendsNothing) {
    HttpStub stub;
    QTemporaryDir dir;
    // Nothing ever writes to this FIFO, so an upload that opened it and waited for data would hang
    // instead of reporting an error.
    const QString fifo = dir.filePath("pipe.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The error has neither hint nor status, because it arises before there is a reply.
    const S3Error expected{"A local file could not be read or written", std::nullopt, std::nullopt};
    for (const QString& path : {fifo, dir.filePath("missing.txt")}) {
        EXPECT_EQ(resultOf(S3Engine::putObject(stubConfig(stub), "b", "k", path, std::nullopt, std::nullopt, 30)).error,
                  expected);
        EXPECT_EQ(resultOf(S3Engine().uploadFile(stubConfig(stub), "b", "k", path, 30)).error, expected);
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST(S3Download, ARefusalLeavesTheDestinationAndASuccessReplacesItWithNothingLeftBehind) {
    HttpStub stub;
    QTemporaryDir dir;
    const QString destination = writeFile(dir.filePath("report.txt"), "the person's own file");
    // The server's message is "no", yet the expected text is the engine's own with the status in
    // it.
    stub.push(HttpStub::reply(403, errorDocument("AccessDenied", "no")));
    const auto refused = resultOf(S3Engine::downloadObject(stubConfig(stub), "b", "report.txt", destination, 30));
    EXPECT_EQ(refused.error.message, "Download failed (HTTP 403)");
    EXPECT_EQ(refused.error.hint, "The credential may not have permission to read this object.");
    EXPECT_EQ(readFile(destination), "the person's own file");
    // Hidden files are included, so a temporary file with a leading dot would be noticed too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.txt"});

    stub.push(
        HttpStub::reply(200, "new content", {{"ETag", "\"n\""}, {"Last-Modified", "Wed, 01 May 2024 12:34:56 GMT"}}));
    // The person's file is replaced by one rename into the folder, never deleted first (a move
    // that then failed would lose it).
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Non-blocking, so that reading the events after the download ends by itself once there are
    // none left.
    ASSERT_GE(watch, 0);
    // The watch has to stand before the download starts. It asks for deletions and for names moved
    // into the folder, so creating and writing a temporary file goes unrecorded, while removing
    // the old file first would appear as a "delete".
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_DELETE | IN_MOVED_TO), 0);
    const auto fetched =
        resultOf(S3Engine::downloadObjectWithMetadata(stubConfig(stub), "b", "report.txt", destination, 30));
    QStringList events;
    // The buffer is read as inotify_event structures and so needs their alignment.
    alignas(inotify_event) char buffer[8192];
    // One read can return several events. When the queue is empty, the non-blocking read returns
    // -1 and the loop ends.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            events << QString::fromLatin1(e->mask & IN_DELETE ? "delete " : "moved to ") +
                          QString::fromUtf8(e->len ? e->name : "");
            // Events vary in length: the fixed part is followed by len bytes of name, including
            // the padding. Stepping by the size of the structure alone would land inside the name.
            at += sizeof(inotify_event) + e->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(events.join(", ").toStdString(), "moved to report.txt");
    ASSERT_TRUE(fetched.ok()) << fetched.error.message.toStdString();
    // Eleven bytes, the length of "new content".
    EXPECT_EQ(fetched.value->first, 11);
    EXPECT_EQ(fetched.value->second.entityTag, "\"n\"");
    EXPECT_TRUE(fetched.value->second.lastModified);
    EXPECT_EQ(readFile(destination), "new content");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.txt"});
    // Asks for the stored bytes as they are. A compressed transfer would make the length on the
    // wire differ from that of the file.
    EXPECT_EQ(stub.requests().back().header("Accept-Encoding"), "identity");

    // A destination that cannot be replaced (a folder with content) keeps what it holds, and the
    // temporary file goes.
    ASSERT_TRUE(QDir(dir.path()).mkpath("folder"));
    // With a file inside, the folder cannot be replaced by renaming a file onto its name, so the
    // download fails at its last step, after the body has arrived.
    writeFile(dir.filePath("folder/inside.txt"), "kept");
    stub.push(HttpStub::reply(200, "new content"));
    const auto blocked = resultOf(S3Engine::downloadObject(stubConfig(stub), "b", "x", dir.filePath("folder"), 30));
    EXPECT_FALSE(blocked.ok());
    EXPECT_EQ(readFile(dir.filePath("folder/inside.txt")), "kept");
    // The filter lists files alone, so the folder does not appear, but a temporary file left
    // beside it would.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.txt"});
}

namespace {

// 5 MiB, the least that the plan allows for a part, which keeps the test files as small as several
// parts permit.
constexpr qint64 kPart = 5LL * 1024 * 1024;

// A multipart server: the initiate gives "upload-1", parts answer through `part` (part number,
// attempt from 1), the completion through `complete`, and aborts are counted.
struct MultipartServer {
    using PartAnswer = std::function<HttpStub::Action(int number, int attempt)>;
    // Guards attempts and arrivals, which the responder fills while a test may be looking at them.
    std::mutex mutex;
    std::map<int, int> attempts;
    std::map<int, std::vector<Clock::time_point>> arrivals;
    PartAnswer part = [](int number, int) {
        return HttpStub::reply(200, {}, {{"ETag", "\"etag-" + QByteArray::number(number) + "\""}});
    };
    std::function<HttpStub::Action()> complete = [] {
        return HttpStub::reply(200, "<CompleteMultipartUploadResult/>");
    };
    // Last, so it goes first: a cancelled part can still arrive and reach the responder.
    HttpStub stub;

    MultipartServer() {
        // The order of the checks matters. Both the start and the completion are POST requests, so
        // the start is picked out by its query first. What is left after POST and DELETE is taken
        // for a part.
        stub.setResponder([this](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
            if (r.method == "POST" && r.target.endsWith("?uploads="))
                return HttpStub::reply(
                    200,
                    "<InitiateMultipartUploadResult><UploadId>upload-1</UploadId></InitiateMultipartUploadResult>");
            if (r.method == "POST") return complete();
            if (r.method == "DELETE") return HttpStub::reply(204);
            const QRegularExpressionMatch m =
                QRegularExpression("partNumber=(\\d+)").match(QString::fromLatin1(r.target));
            const int number = m.captured(1).toInt();
            // Held while the part function runs as well. Such a function can therefore use its
            // captured state without a lock of its own, but must not take this mutex again.
            const std::lock_guard lock(mutex);
            arrivals[number].push_back(Clock::now());
            // A new map entry starts at 0 and is raised before the call, so the first attempt of a
            // part is number 1.
            return part(number, ++attempts[number]);
        });
    }
    // Matches the whole target, so an abort counts only if it names the right object and the
    // upload id that the start gave out.
    int aborts() {
        int n = 0;
        for (const auto& r : stub.requests())
            if (r.method == "DELETE" && r.target == "/b/big.bin?uploadId=upload-1") ++n;
        return n;
    }
    // Finds the first POST that is not the start of an upload. An empty answer means that the
    // upload was never completed.
    std::optional<HttpStub::Request> completion() {
        for (const auto& r : stub.requests())
            if (r.method == "POST" && !r.target.endsWith("?uploads=")) return r;
        return std::nullopt;
    }
};

// Lowers the threshold and the part size to 5 MiB, so that files of a few parts already go the
// multipart way. partsFile cuts its files to match.
S3Engine smallPartEngine(int concurrency = 4) {
    S3Engine e;
    e.multipartThreshold = kPart;
    e.multipartPartSize = kPart;
    e.multipartConcurrency = concurrency;
    return e;
}

// The last part has just 1000 bytes: 3 parts give 2 * 5242880 + 1000 = 10486760 bytes. With fewer
// than 2 parts the file would stay below the threshold of smallPartEngine.
QString partsFile(const QTemporaryDir& dir, int parts) {
    QByteArray bytes(kPart * (parts - 1) + 1000, 'x');
    return writeFile(dir.filePath("big.bin"), bytes);
}

}  // namespace

TEST(S3Download, ABodyThatBreaksOffIsRetriedAndNeverReplacesTheFile) {
    const QByteArray whole(200000, 'w');
    struct Row {
        const char* name;
        QList<HttpStub::Action> replies;
        bool ok;
    };
    // The first row queues nothing, so each attempt gets the default reply, which is cut after
    // 1000 of 200000 bytes. The second breaks off in two different ways and then delivers the
    // whole body on the third attempt.
    const Row rows[] = {
        {"always closed short", {}, false},
        {"cut, then silent, then whole",
         {HttpStub::cut(whole, 1000), HttpStub::stalled(whole, 1000), HttpStub::reply(200, whole)},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        for (const auto& a : row.replies) stub.push(a);
        stub.setDefault(HttpStub::cut(whole, 1000));
        QTemporaryDir dir;
        const QString destination = writeFile(dir.filePath("report.txt"), "the person's own file");
        // The time-out of 1 keeps the stalled reply from holding up the test for long.
        const auto got = resultOf(S3Engine::downloadObject(stubConfig(stub), "b", "report.txt", destination, 1));
        // Three attempts, and Qt may send one of them again itself when its connection closes.
        EXPECT_GE(stub.requests().size(), 3u);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.txt"});
        if (row.ok) {
            ASSERT_TRUE(got.ok()) << got.error.message.toStdString();
            // The count is that of the whole body. Bytes from the two broken attempts must be
            // neither added to it nor left in the file.
            EXPECT_EQ(*got.value, whole.size());
            EXPECT_EQ(readFile(destination), whole);
        } else {
            EXPECT_FALSE(got.ok());
            EXPECT_EQ(got.error.message, "Could not reach 127.0.0.1");
            // After the last failed attempt the old content is still there, so none of the partial
            // bodies reached the destination.
            EXPECT_EQ(readFile(destination), "the person's own file");
        }
    }
}

TEST(S3Multipart, FailedStepsReadAsTheirStepAndAreAborted) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // part 2's answers in turn; 0: 200 without an ETag
        QString message;
        std::optional<QString> hint;
        int part2Attempts;
    };
    // A 503 is tried three times in all, while a 403 or a part without an ETag ends the upload at
    // once. The last one fails despite its status 200, because the completion needs the tag of
    // each part.
    const Case cases[] = {
        {"503 three times", {503, 503, 503}, "Upload failed at part 2 (HTTP 503)", std::nullopt, 3},
        {"403",
         {403},
         "Upload failed at part 2 (HTTP 403)",
         "The credential may not have permission to write to this bucket.",
         1},
        {"no ETag", {0}, "Upload failed at part 2 (HTTP 200)", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartServer server;
        server.part = [&c](int number, int attempt) {
            if (number != 2) return HttpStub::reply(200, {}, {{"ETag", "\"e\""}});
            // Attempt 1 takes the first status. An attempt beyond the end of the list gets the
            // last one again, so a surplus retry would show in the count and not read past the
            // vector.
            const int status = c.statuses[std::min<size_t>(attempt - 1, c.statuses.size() - 1)];
            return status ? HttpStub::reply(status) : HttpStub::reply(200);
        };
        QTemporaryDir dir;
        const auto r =
            resultOf(smallPartEngine().uploadFile(stubConfig(server.stub), "b", "big.bin", partsFile(dir, 3), 30));
        EXPECT_EQ(r.error.message, c.message);
        EXPECT_EQ(r.error.hint, c.hint);
        EXPECT_EQ(server.attempts[2], c.part2Attempts);
        // One abort and no completion: the parts already stored are released, and no object is put
        // together from an incomplete set.
        EXPECT_EQ(server.aborts(), 1);
        EXPECT_FALSE(server.completion());
    }
}

TEST(S3Multipart, APartRetriesAfterOneAndTwoSecondsAndTheCompletionEscapesETags) {
    MultipartServer server;
    server.part = [](int number, int attempt) {
        // Part 2 is refused twice and accepted on its third attempt, the last one it would get.
        if (number == 2 && attempt < 3) return HttpStub::reply(503);
        return HttpStub::reply(
            200, {},
            {{"ETag", number == 1 ? QByteArray("\"a&b<c\"") : QByteArray("\"e" + QByteArray::number(number) + "\"")}});
    };
    QTemporaryDir dir;
    const auto r =
        resultOf(smallPartEngine().uploadFile(stubConfig(server.stub), "b", "big.bin", partsFile(dir, 3), 30));
    ASSERT_TRUE(r.ok()) << r.error.message.toStdString();
    EXPECT_EQ(*r.value, 2 * kPart + 1000);
    // The expected pauses are 1 and 2 seconds. The limits are 50 ms lower to leave room for
    // timing, and there is no upper limit, so a slow machine does not fail the test.
    const auto& times = server.arrivals[2];
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(950));
    EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(1950));
    const auto completion = server.completion();
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->target, "/b/big.bin?uploadId=upload-1");
    // The parts stand in order of their number, whatever order they finished in. In the tags, "&"
    // and "<" are escaped for XML, and the quotes stay, as they belong to the tag.
    EXPECT_EQ(completion->body,
              "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a&amp;b&lt;c\"</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>\"e2\"</ETag></Part>"
              "<Part><PartNumber>3</PartNumber><ETag>\"e3\"</ETag></Part></CompleteMultipartUpload>");
    EXPECT_EQ(completion->header("Content-Type"), "application/xml");
    // Compared with a hash of the body that the stub received, so the signed value and the bytes
    // sent must agree.
    EXPECT_EQ(completion->header("x-amz-content-sha256"),
              QCryptographicHash::hash(completion->body, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(server.aborts(), 0);
}

TEST(S3Multipart, NoMoreThanFourPartsAreEverInFlight) {
    MultipartServer server;
    constexpr int delay = 1000;  // long enough that the first four overlap even on a loaded machine
    server.part = [](int number, int) {
        HttpStub::Action a = HttpStub::reply(200, {}, {{"ETag", "\"e" + QByteArray::number(number) + "\""}});
        // Each part stays open for a second after it arrives, and that span is what the overlap
        // count below works with.
        a.delayMs = delay;
        return a;
    };
    QTemporaryDir dir;
    const auto r =
        resultOf(smallPartEngine().uploadFile(stubConfig(server.stub), "b", "big.bin", partsFile(dir, 8), 60));
    ASSERT_TRUE(r.ok()) << r.error.message.toStdString();
    std::vector<Clock::time_point> starts;
    // The first arrival of each part is enough, as none is refused here. The map can be read
    // without the lock because the upload has finished.
    for (const auto& [number, times] : server.arrivals) starts.push_back(times.front());
    ASSERT_EQ(starts.size(), 8u);
    int most = 0;
    // The number of open parts can rise only when one arrives, so looking at the arrival times
    // alone finds the highest count. A part counts as open from its arrival until just before one
    // second later, and it always counts itself, so a result of 1 would mean no overlap.
    for (const auto at : starts) {
        int open = 0;
        for (const auto s : starts)
            if (s <= at && at < s + std::chrono::milliseconds(delay)) ++open;
        most = std::max(most, open);
    }
    EXPECT_LE(most, 4);
    EXPECT_GE(most, 2);  // the parts did overlap
}

TEST(S3Multipart, ACompletionErrorDocumentAndAFileChangedUnderwayAreAborted) {
    {
        MultipartServer server;
        // The failure comes as an error document in a reply with status 200. Taken at its status,
        // the upload would be reported as done although no object was made.
        server.complete = [] { return HttpStub::reply(200, errorDocument("InternalError", "try again")); };
        QTemporaryDir dir;
        const auto r =
            resultOf(smallPartEngine().uploadFile(stubConfig(server.stub), "b", "big.bin", partsFile(dir, 2), 30));
        EXPECT_EQ(r.error.message, "InternalError");
        EXPECT_EQ(r.error.hint, "try again");
        EXPECT_EQ(server.aborts(), 1);
    }
    struct Case {
        const char* name;
        qint64 newSize;
        QString message;
    };
    // The file starts with 5 MiB + 1000 bytes. Cut to 100, the second part has nothing left to
    // read. Grown to 15 MiB, the planned parts could all be read, but would no longer make up the
    // whole file.
    const Case cases[] = {
        {"truncated", 100, "The file shrank while it was being uploaded"},
        {"grown", 3 * kPart, "The file changed while it was being uploaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartServer server;
        QTemporaryDir dir;
        const QString path = partsFile(dir, 2);
        // The file changes while part 1 is on the wire; one part at a time, so part 2 is read after.
        server.part = [&](int number, int) {
            if (number == 1) QFile::resize(path, c.newSize);
            return HttpStub::reply(200, {}, {{"ETag", "\"e\""}});
        };
        // The concurrency of 1 is what makes the order certain. With several parts at a time, part
        // 2 could have been read before the file changes.
        const auto r = resultOf(smallPartEngine(1).uploadFile(stubConfig(server.stub), "b", "big.bin", path, 30));
        EXPECT_EQ(r.error.message, c.message);
        EXPECT_EQ(server.aborts(), 1);
        EXPECT_FALSE(server.completion());
    }
}

TEST(S3Multipart, ACallerWhoCancelsStillReleasesTheStoredParts) {
    MultipartServer server;
    // With refusals alone, the upload is kept busy with attempts and the pauses between them, so
    // it is still under way when the test cancels it.
    server.part = [](int, int) { return HttpStub::reply(503); };
    QTemporaryDir dir;
    QFuture<S3Result<qint64>> upload =
        smallPartEngine().uploadFile(stubConfig(server.stub), "b", "big.bin", partsFile(dir, 3), 30);
    // Waits until a part has arrived. By then the upload has its id, so there is something to
    // abort.
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(server.mutex);
        return !server.arrivals.empty();
    }));
    upload.cancel();
    // The abort is sent after cancel() has returned and the future can no longer report on it, so
    // the test watches the server instead.
    EXPECT_TRUE(eventually([&] { return server.aborts() == 1; }));
    EXPECT_FALSE(server.completion());
}

TEST(S3Listing, ParsesNamesExactlyAndFieldsLeniently) {
    const QString body = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Prefix>p/</Prefix>"
        "<Contents><Key> a </Key><Size> 12 </Size><LastModified>2024-05-01T12:34:56.000Z</LastModified></Contents>"
        "<Contents><Key>\nb\n</Key><LastModified>2024-05-01T12:34:56Z</LastModified></Contents>"
        "<Contents><Key>c</Key><Size>x</Size><LastModified>2024-05-01 12:34:56</LastModified></Contents>"
        "<CommonPrefixes><Prefix>p/one/</Prefix></CommonPrefixes><CommonPrefixes><Prefix> two /</Prefix></CommonPrefixes>"
        "<IsTruncated>True</IsTruncated><NextContinuationToken> tok/+= </NextContinuationToken>"
        "</ListBucketResult>");
    const S3ListingParser::Result r = S3ListingParser::parse(body);
    EXPECT_FALSE(r.malformed);
    // The Prefix directly under the root repeats what was asked for and is not a folder. Those
    // inside CommonPrefixes are, with their blanks kept.
    EXPECT_EQ(r.folders, (QStringList{"p/one/", " two /"}));
    ASSERT_EQ(r.objects.size(), 3);
    // Blanks and line breaks in a key are part of the object's name, and trimming them would
    // address another object. The size, being a number, is read without its blanks.
    EXPECT_EQ(r.objects[0].key, " a ");
    EXPECT_EQ(r.objects[0].size, 12);
    const QDateTime when(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC);
    EXPECT_EQ(r.objects[0].lastModified, when);
    EXPECT_EQ(r.objects[1].key, "\nb\n");
    // A missing size and one that is not a number, as in the third object, both read as 0 and do
    // not spoil the listing.
    EXPECT_EQ(r.objects[1].size, 0);
    EXPECT_EQ(r.objects[1].lastModified, when);
    EXPECT_EQ(r.objects[2].size, 0);
    // The date has a blank where ISO 8601 has a "T". It is left out, and the object stays in the
    // list.
    EXPECT_FALSE(r.objects[2].lastModified);
    // The text is "True", and just the lower-case "true" counts. The token is reported all the
    // same.
    EXPECT_FALSE(r.isTruncated);
    EXPECT_EQ(r.continuationToken, " tok/+= ");
    // The tag <CommonPrefixes> has 16 characters, so adding 20 cuts the text at "<Pre", in the
    // middle of the next tag.
    EXPECT_TRUE(S3ListingParser::parse(body.left(body.indexOf("<CommonPrefixes>") + 20)).malformed);
}

TEST(S3Listing, ARequestAsksForOneFolderPageAndACutReplyIsAFailure) {
    HttpStub stub;
    stub.push(HttpStub::reply(200, "<ListBucketResult><Contents><Key>a</Key></Contents><IsTruncated>true</IsTruncated>"
                                   "<NextContinuationToken>t</NextContinuationToken></ListBucketResult>"));
    // Cut within a tag after one complete object. That object must not be passed off as the whole
    // listing, as the missing rest would look like deleted files.
    stub.push(HttpStub::reply(200, "<ListBucketResult><Contents><Key>a</Key></Contents><Contents><Ke"));
    stub.push(HttpStub::reply(200, "this is not xml"));
    const S3Config c = stubConfig(stub);
    const auto page = resultOf(S3Engine::listObjects(c, "b", "", std::nullopt, 30));
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page.value->isTruncated);
    for (int i = 0; i < 2; ++i) {
        const auto cut = resultOf(S3Engine::listObjects(c, "b", "logs/", QStringLiteral("t/+"), 30));
        EXPECT_EQ(cut.error.message, "The server's listing could not be read");
    }
    const auto got = stub.requests();
    ASSERT_EQ(got.size(), 3u);
    // An empty folder and a missing token leave their parameters out altogether, and are not sent
    // as empty ones.
    EXPECT_EQ(got[0].target, "/b?delimiter=%2F&list-type=2&max-keys=1000");
    // In the token, "/" and "+" are escaped. An unescaped plus could be read as a blank, and the
    // server would not recognise its own token.
    EXPECT_EQ(got[1].target, "/b?continuation-token=t%2F%2B&delimiter=%2F&list-type=2&max-keys=1000&prefix=logs%2F");
}

TEST(S3ConnectionTest, CredentialChecksAnswerBeforeAnyRequest) {
    HttpStub stub;
    ConnectorRequest request;
    request.kind = ConnectionKind::s3;
    request.fields.endpoint = stub.origin();
    // An identity is set but no secret, which is not the same as anonymous access: the test must
    // stop here and not quietly go on unsigned.
    request.identity = QStringLiteral("AKID");
    S3ConnectionTest engine;
    EXPECT_EQ(resultOf(engine.test(request)),
              ConnectionTestResult::failed("Credential has no secret",
                                           "Store the Secret Access Key on the credential, or "
                                           "remove the credential for anonymous access."));
    // Now there is neither an identity nor a bucket. Listing all buckets needs a signature, so
    // this too is answered without asking the server.
    request.identity.reset();
    EXPECT_EQ(resultOf(engine.test(request)),
              ConnectionTestResult::failed("No credential", "Anonymous access needs a bucket name; listing all buckets "
                                                            "needs a credential."));
    EXPECT_TRUE(stub.requests().empty());

    // With a bucket named, anonymous access is possible, and this is the first request to leave.
    // It is sent without a signature.
    request.fields.bucket = QStringLiteral("open");
    stub.push(HttpStub::reply(200, "<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>"));
    EXPECT_EQ(resultOf(engine.test(request)), ConnectionTestResult::succeeded("Bucket reachable · empty"));
    auto got = stub.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].header("Authorization"));
    // One key is enough to tell an empty bucket from one with content.
    EXPECT_TRUE(got[0].target.contains("max-keys=1")) << got[0].target.toStdString();

    request.identity = QStringLiteral("AKID");
    request.secret = QStringLiteral("secret");
    stub.push(HttpStub::reply(403, errorDocument("AccessDenied", "Access Denied")));
    // The code from the error document becomes the message and its text the hint.
    EXPECT_EQ(resultOf(engine.test(request)), ConnectionTestResult::failed("AccessDenied", "Access Denied"));
    RemoteFileBackendEngine::registerEngines();
    EXPECT_TRUE(ConnectorEngines::hasFactory(ConnectionKind::s3));
}

TEST(S3ConnectionTest, WithoutABucketTheVisibleBucketsAreCounted) {
    HttpStub stub;
    ConnectorRequest request;
    request.kind = ConnectionKind::s3;
    request.fields.endpoint = stub.origin();
    request.identity = QStringLiteral("AKID");
    request.secret = QStringLiteral("secret");
    S3ConnectionTest engine;
    stub.push(HttpStub::reply(
        200, "<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket></Buckets></ListAllMyBucketsResult>"));
    // One bucket is named in the singular. The second reply below has none, which is still a
    // successful sign-in and takes the plural.
    EXPECT_EQ(resultOf(engine.test(request)).message, "Signed in · 1 bucket visible");
    stub.push(HttpStub::reply(200, "<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>"));
    EXPECT_EQ(resultOf(engine.test(request)).message, "Signed in · 0 buckets visible");
    // Listing the buckets goes to the root of the service, as there is no bucket to put in the
    // path.
    EXPECT_EQ(stub.requests().front().target, "/");
}

}  // namespace s3_objects_test
