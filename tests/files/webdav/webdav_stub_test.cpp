// The WebDAV client against a scripted server: replies that fail in part or cannot be read, the
// staged upload's requests, downloads that must not lose the destination, and redirects.

#include "files/backends/webdav/WebDAVEngine.h"
#include "support/HttpStub.h"

#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace webdav_stub_test {

namespace {

using orveltest::HttpStub;

// The port comes from the running stub, so the stub has to exist first. The base path is put
// before each path a test passes, which is why "docs/report.txt" arrives at the stub as
// "/dav/docs/report.txt".
WebDAVConfig stubConfig(const HttpStub& stub) {
    WebDAVConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = stub.port();
    c.usesTLS = false;
    c.basePath = QStringLiteral("/dav");
    c.username = QStringLiteral("tester");
    c.password = QStringLiteral("pw");
    return c;
}

using orveltest::resultOf;

// The status is a direct child of the response, the place where it reports a failed member;
// member() below puts it inside a propstat, where it only qualifies the properties.
QByteArray failedMember(const QByteArray& href, const QByteArray& status) {
    return "<D:response><D:href>" + href + "</D:href><D:status>" + status + "</D:status></D:response>";
}

QByteArray ms(const QByteArray& inner) {
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + inner + "</D:multistatus>";
}

QByteArray member(const QByteArray& href) {
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:getcontentlength>1</D:getcontentlength></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

}  // namespace

TEST(WebDAVReplies, PartialFailuresUnreadableBodiesAndStatusHints) {
    HttpStub stub;
    const WebDAVConfig c = stubConfig(stub);

    // The folder named by an absolute URL with a trailing slash is still the folder itself.
    stub.push(HttpStub::reply(207, ms(member("http://127.0.0.1/dav/docs/") + member("/dav/docs/a.txt"))));
    const auto listed = resultOf(WebDAVEngine::list(c, "docs", 30));
    // An assertion rather than an expectation, because the next lines dereference the value.
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString();
    ASSERT_EQ(listed.value->size(), 1);
    EXPECT_EQ(listed.value->first().name, "a.txt");

    // Three members fail. The message names the first and counts the other two, the hint is the
    // first one's status line, and the code stays that of the whole reply, 207.
    stub.push(HttpStub::reply(207, ms(failedMember("/dav/a", "HTTP/1.1 423 Locked") +
                                      failedMember("/dav/b", "HTTP/1.1 403 Forbidden") +
                                      failedMember("/dav/c", "HTTP/1.1 423 Locked"))));
    EXPECT_EQ(resultOf(WebDAVEngine::remove(c, "x", 30)).error,
              (WebDAVError{"Delete failed for /dav/a and 2 more", "HTTP/1.1 423 Locked", 207, {}}));

    // One failed member fails the whole listing, although the folder itself came back readable: a
    // list with a silent gap would look complete.
    stub.push(HttpStub::reply(207, ms(member("/dav/docs/") + failedMember("/dav/docs/bad", "HTTP/1.1 500 Oops"))));
    EXPECT_EQ(resultOf(WebDAVEngine::list(c, "docs", 30)).error.message, "List failed for /dav/docs/bad");

    // A 207 answers DELETE only when something failed: one that cannot be read is no success.
    stub.push(HttpStub::reply(207, "this is not XML"));
    EXPECT_EQ(resultOf(WebDAVEngine::remove(c, "x", 30)).error, (WebDAVError{"Delete failed (HTTP 207)", {}, 207, {}}));

    // A listing cut off is not a short listing.
    const QByteArray whole = ms(member("/dav/docs/") + member("/dav/docs/a") + member("/dav/docs/b"));
    // The closing tags from the last propstat onward take 42 bytes, so dropping 40 cuts into the
    // last member's propstat end tag. All of its values have arrived by then, yet the listing must
    // still be refused.
    stub.push(HttpStub::reply(207, whole.left(whole.size() - 40)));
    EXPECT_EQ(resultOf(WebDAVEngine::list(c, "docs", 30)).error.message, "The server's listing could not be read");
    stub.push(HttpStub::reply(207, whole.left(whole.size() - 40)));
    // A stat reads a multistatus reply too and keeps the same rule, even though the folder's own
    // entry came through whole.
    EXPECT_EQ(resultOf(WebDAVEngine::stat(c, "docs", 30)).error.message, "The server's listing could not be read");

    QTemporaryDir dir;
    const QString local = dir.filePath("f.txt");
    // Only creates an empty file to upload; the temporary QFile closes it at the end of the
    // statement.
    QFile(local).open(QIODevice::WriteOnly);
    // One scripted reply is enough, since a refused PUT ends the upload.
    stub.push(HttpStub::reply(507));
    EXPECT_EQ(resultOf(WebDAVEngine::upload(c, "f.txt", local, std::nullopt, 30)).error,
              (WebDAVError{"Upload failed (HTTP 507)", "The server is out of space.", 507, {}}));

    // Any other status: the first 300 user-perceived characters of a text body.
    QString long1000;
    // Odd steps add an e with a combining accent, two UTF-16 units that a person sees as one
    // character. Each pair of steps is therefore two characters but three units.
    for (int i = 0; i < 1000; ++i) long1000 += (i % 2) ? QString::fromUtf8("e\xcc\x81") : QStringLiteral("x");
    stub.push(HttpStub::reply(418, long1000.toUtf8()));
    const auto teapot = resultOf(WebDAVEngine::makeDirectory(c, "d", 30));
    ASSERT_TRUE(teapot.error.hint);
    // 300 characters are 150 pairs of three units, hence 450. Counting units instead would stop at
    // 300 and could part a letter from its accent.
    EXPECT_EQ(*teapot.error.hint, long1000.left(450));
    // With no body there is no hint at all, not an empty one.
    stub.push(HttpStub::reply(418));
    EXPECT_EQ(resultOf(WebDAVEngine::makeDirectory(c, "d", 30)).error.hint, std::nullopt);

    // A redirect is a reply, never followed with our Authorization.
    HttpStub elsewhere;
    // The target is a second live stub, so a client that followed the redirect would leave a
    // request there for the last check to find.
    stub.push(HttpStub::reply(301, {}, {{"Location", (elsewhere.origin() + "/dav/docs").toUtf8()}}));
    EXPECT_EQ(resultOf(WebDAVEngine::list(c, "docs", 30)).error.message, "List failed (HTTP 301)");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(WebDAVListing, OnlyDirectMembersOnTheSameOriginAreListed) {
    HttpStub stub;
    // The origin includes the stub's port. The rows below change the host, the scheme and the port
    // in turn, and each change alone is enough to drop a member.
    const QByteArray origin = stub.origin().toUtf8();
    // Besides foreign origins, the rows cover the folder itself, dot names in plain and escaped
    // form, members deeper down or elsewhere, and a relative href. An escaped slash is refused
    // too, since decoding it would put a separator inside a name.
    const struct {
        QByteArray href;
        const char* listedAs;  // "": not listed
    } rows[] = {
        {"/dav/docs/", ""},
        {"/dav/docs/a.txt", "a.txt"},
        {"/dav/docs/with%20blank.txt", "with blank.txt"},
        {"/dav/docs/sub/", "sub"},
        {origin + "/dav/docs/same-origin.txt", "same-origin.txt"},
        {"http://evil.example/dav/docs/secret.txt", ""},
        {"http://evil.example/other/secret.txt", ""},
        {"https://127.0.0.1:" + QByteArray::number(stub.port()) + "/dav/docs/other-scheme.txt", ""},
        {"http://127.0.0.1:1/dav/docs/other-port.txt", ""},
        {"//evil.example/dav/docs/no-scheme.txt", ""},
        {"/dav/docs/x%2Fy", ""},
        {"/dav/docs/x%2fz", ""},
        {"/dav/docs/../../etc/passwd", ""},
        {"/dav/docs/..", ""},
        {"/dav/docs/%2E%2E", ""},
        {"/dav/docs/.", ""},
        {"/dav/docs/sub/deeper.txt", ""},
        {"/dav/other.txt", ""},
        {"/dav/elsewhere/docs.txt", ""},
        {"relative.txt", ""},
    };
    QByteArray body;
    // All rows travel in one reply, so a refused member must neither fail the listing nor disturb
    // its neighbours.
    for (const auto& row : rows) body += member(row.href);
    stub.push(HttpStub::reply(207, ms(body)));
    const auto listed = resultOf(WebDAVEngine::list(stubConfig(stub), "docs", 30));
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString();
    QStringList expected, got;
    for (const auto& row : rows)
        if (*row.listedAs) expected << QString::fromUtf8(row.listedAs);
    for (const WebDAVEntry& e : *listed.value) got << e.name;
    // Compares the lists as a whole, so the server's order has to be kept as well.
    EXPECT_EQ(got, expected);
}

// A local file "report.txt" that holds "twelve bytes".
QString twelveBytes(const QTemporaryDir& dir) {
    // The file closes when f goes out of scope, so the bytes are on disk before the caller uploads
    // them. The path is valid only as long as the caller's QTemporaryDir lives.
    const QString local = dir.filePath("report.txt");
    QFile f(local);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("twelve bytes");
    return local;
}

// With a strong tag the save is one PUT to the file itself, guarded by If-Match; a tag with a
// line break is never sent.
TEST(WebDAVUpload, AStrongTagGivesOneConditionalPutToTheFile) {
    HttpStub stub;
    const WebDAVConfig c = stubConfig(stub);
    QTemporaryDir dir;
    const QString local = twelveBytes(dir);
    // Nothing is scripted for this upload, so the stub's default reply answers it.
    const auto size = resultOf(WebDAVEngine::upload(c, "docs/report.txt", local, QStringLiteral("\"etag-1\""), 30));
    ASSERT_TRUE(size.ok()) << size.error.message.toStdString();
    // A finished upload returns the number of bytes in the file.
    EXPECT_EQ(*size.value, 12);
    auto got = stub.requests();
    // A single request also shows that no temporary sibling and no MOVE were involved.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_EQ(got[0].target, "/dav/docs/report.txt");
    EXPECT_EQ(got[0].header("If-Match"), "\"etag-1\"");
    EXPECT_EQ(got[0].body, "twelve bytes");

    // 412 is the server's answer when If-Match no longer fits; it has to come back as a failure
    // and not lead to an unguarded second attempt.
    stub.push(HttpStub::reply(412, ""));
    EXPECT_EQ(
        resultOf(WebDAVEngine::upload(c, "docs/report.txt", local, QStringLiteral("\"etag-1\""), 30)).error.message,
        "Upload failed (HTTP 412)");
    // Taken just before the call, so the equal count afterwards shows that the tag was refused
    // before anything was sent. Its line break would otherwise end the If-Match header and start
    // another one.
    const size_t before = stub.requests().size();
    EXPECT_EQ(resultOf(WebDAVEngine::upload(c, "docs/report.txt", local, QStringLiteral("\"a\r\nX-Evil: 1\""), 30))
                  .error.message,
              "Upload failed");
    EXPECT_EQ(stub.requests().size(), before);
}

// A weak tag (a file changed within the second it was read) never matches If-Match: the save
// goes through a sibling and a MOVE guarded by the If list.
TEST(WebDAVUpload, ATemporarySiblingThenOneGuardedMove) {
    HttpStub stub;
    const WebDAVConfig c = stubConfig(stub);
    QTemporaryDir dir;
    const QString local = twelveBytes(dir);
    const auto size = resultOf(WebDAVEngine::upload(c, "docs/report.txt", local, QStringLiteral("W/\"etag-1\""), 30));
    ASSERT_TRUE(size.ok()) << size.error.message.toStdString();
    EXPECT_EQ(*size.value, 12);
    auto got = stub.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "PUT");
    const QByteArray temp = got[0].target;
    // The temporary keeps the original name between a leading dot and a suffix of eight upper-case
    // hex digits. It lies in the destination's own folder.
    EXPECT_TRUE(QRegularExpression("^/dav/docs/\\.report\\.txt\\.orvel-[0-9A-F]{8}\\.tmp$")
                    .match(QString::fromUtf8(temp))
                    .hasMatch())
        << temp.toStdString();
    EXPECT_EQ(got[0].body, "twelve bytes");
    // The Destination header takes a full URL, unlike the request target, which is only a path.
    const QByteArray destination = stub.origin().toUtf8() + "/dav/docs/report.txt";
    EXPECT_EQ(got[1].method, "MOVE");
    EXPECT_EQ(got[1].target, temp);
    EXPECT_EQ(got[1].header("Destination"), destination);
    // The destination normally exists already, and T lets the MOVE replace it.
    EXPECT_EQ(got[1].header("Overwrite"), "T");
    // The URL in angle brackets ties the condition to the destination. Without it the tag would be
    // compared with the request's own target, the temporary file, and could not match.
    EXPECT_EQ(got[1].header("If"), "<" + destination + "> ([W/\"etag-1\"])");

    // A failed PUT sends nothing after it; a failed MOVE cleans the temporary file up first.
    HttpStub putFails;
    putFails.push(HttpStub::reply(403));
    EXPECT_EQ(resultOf(WebDAVEngine::upload(stubConfig(putFails), "report.txt", local, std::nullopt, 30)).error.message,
              "Upload failed (HTTP 403)");
    // The server answered with a refusal, so there is no temporary file to remove and no DELETE
    // follows.
    EXPECT_EQ(putFails.requests().size(), 1u);
    // A PUT cut off without an answer may have left part of the body: the temporary is removed.
    HttpStub putCut;
    // A responder instead of queued replies, because Qt may repeat a request after an early close
    // and the number of PUTs is not fixed. For the same reason the checks below look at the first
    // and last request, not at an exact count.
    putCut.setResponder([](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
        return r.method == "PUT" ? HttpStub::hangUp() : HttpStub::reply(204);
    });
    EXPECT_FALSE(resultOf(WebDAVEngine::upload(stubConfig(putCut), "report.txt", local, std::nullopt, 30)).ok());
    got = putCut.requests();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front().method, "PUT");
    EXPECT_EQ(got.back().method, "DELETE");
    // The clean-up must name the very file the PUT began, not a newly generated one.
    EXPECT_EQ(got.back().target, got.front().target);
    HttpStub moveFails;
    // 201 answers the PUT and 412 the MOVE; the DELETE that follows gets the default reply. The
    // error handed back is the MOVE's, whatever the clean-up brings.
    moveFails.push(HttpStub::reply(201));
    moveFails.push(HttpStub::reply(412));
    EXPECT_EQ(
        resultOf(WebDAVEngine::upload(stubConfig(moveFails), "report.txt", local, QStringLiteral("W/\"old\""), 30))
            .error,
        (WebDAVError{"Rename failed (HTTP 412)", "The item changed on the server since it was read.", 412, {}}));
    got = moveFails.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].method, "DELETE");
    // Only the temporary is deleted; the destination still holds what someone else saved.
    EXPECT_EQ(got[2].target, got[0].target);
}

TEST(WebDAVDownload, TheDestinationIsReplacedOnlyByAGoodReply) {
    HttpStub stub;
    const WebDAVConfig c = stubConfig(stub);
    QTemporaryDir dir;
    const QString destination = dir.filePath("kept.txt");
    {
        QFile f(destination);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the person's own copy");
    }
    // The marker keeps a file that is gone or locked apart from one that is merely empty.
    const auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    };
    stub.push(HttpStub::reply(404, "not here"));
    EXPECT_EQ(resultOf(WebDAVEngine::download(c, "kept.txt", destination, 30)).error,
              (WebDAVError{"Download failed (HTTP 404)", "The path no longer exists on the server.", 404, {}}));
    // The error page's body must not reach the destination.
    EXPECT_EQ(readAll(destination), "the person's own copy");
    // Hidden files are listed as well, so a leftover temporary with a leading dot would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});

    stub.push(HttpStub::reply(200, "new contents"));
    const auto saved = resultOf(WebDAVEngine::download(c, "kept.txt", destination, 30));
    ASSERT_TRUE(saved.ok()) << saved.error.message.toStdString();
    // "new contents" is 12 bytes, the count of what was written.
    EXPECT_EQ(*saved.value, 12);
    EXPECT_EQ(readAll(destination), "new contents");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
}

TEST(WebDAVDownload, ABodyThatBreaksOffNeverReplacesTheDestination) {
    const QByteArray whole(200000, 'w');
    const struct {
        const char* name;
        HttpStub::Action action;
        const char* hint;
    } rows[] = {
        {"closed short", HttpStub::cut(whole, 1000), "The connection to 127.0.0.1 failed."},
        {"silent", HttpStub::stalled(whole, 1000), "127.0.0.1 did not answer in time."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own stub and folder, so a late request or a leftover file from one row
        // cannot colour the next.
        HttpStub stub;
        stub.setDefault(row.action);  // Qt may send the request again itself after an early close
        QTemporaryDir dir;
        const QString destination = dir.filePath("kept.txt");
        {
            QFile f(destination);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the person's own copy");
        }
        // The last argument is 1 here instead of the usual 30, so the silent server is given up on
        // quickly.
        const auto got = resultOf(WebDAVEngine::download(stubConfig(stub), "kept.txt", destination, 1));
        EXPECT_FALSE(got.ok());
        // Both rows end with the same message, although a reply had begun; only the hint tells a
        // broken connection from a timeout.
        EXPECT_EQ(got.error.message, "Could not reach 127.0.0.1");
        EXPECT_EQ(got.error.hint, row.hint);
        QFile f(destination);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "the person's own copy");
        // The partly received body must be gone too, not just kept out of the destination.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
    }
}

}  // namespace webdav_stub_test
