// The Azure Blob client against a scripted server: paging, unreadable listings, error replies,
// SAS requests, copies that are still pending, and errors that never carry the token.

#include "files/backends/azure/AzureBlobEngine.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace azure_stub_test {

namespace {

using orveltest::HttpStub;
using orveltest::resultOf;

// Sets either the key or the token, never both, so a test knows which one authorized the request.
// The account name sits in the endpoint's path because the stub is reached by its plain origin.
AzureBlobConfig stubConfig(const HttpStub& stub, const QString& sas = {}) {
    AzureBlobConfig c;
    c.account = QStringLiteral("devstoreaccount1");
    c.accountKey = sas.isEmpty() ? QStringLiteral("a2V5LWJ5dGVz") : QString();
    c.sasToken = sas;
    c.container = QStringLiteral("box");
    c.endpoint = stub.origin() + QStringLiteral("/devstoreaccount1");
    return c;
}

// The prefix p includes its colon, as in "ns:", and is put on the two wrapper elements only. The
// inner text must carry its own prefixes, and the caller has to add the xmlns declaration.
QByteArray listBody(const QByteArray& inner, const QByteArray& p = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + p + "EnumerationResults><" + p + "Blobs>" + inner + "</" +
           p + "Blobs></" + p + "EnumerationResults>";
}

}  // namespace

TEST(AzureListing, PagesMarkersPrefixesAndUnreadableBodies) {
    HttpStub stub;
    const AzureBlobConfig c = stubConfig(stub);
    // Replies are queued before the call that uses them. This one lists docs/ both as a prefix and
    // as a blob, the way a folder with a marker blob appears.
    stub.push(HttpStub::reply(
        200, listBody("<BlobPrefix><Name>docs/</Name></BlobPrefix>"
                      "<Blob><Name> spaced name </Name><Properties><Content-Length> 12 </Content-Length>"
                      "<Last-Modified>Sun, 06 Nov 1994 08:49:37 GMT</Last-Modified><Etag>\"0x1\"</Etag>"
                      "</Properties></Blob><Blob><Name>docs/</Name></Blob>") +
                 ""));
    const auto first = resultOf(AzureBlobEngine::list(c, QString(), std::nullopt, 30));
    ASSERT_TRUE(first.ok()) << first.error.message.toStdString();
    EXPECT_EQ(first.value->prefixes, QStringList{"docs/"});
    ASSERT_EQ(first.value->blobs.size(), 1) << "a folder marker is never a blob";
    EXPECT_EQ(first.value->blobs[0].name, " spaced name ") << "names are kept exactly";
    // The number is trimmed before it is parsed, so " 12 " gives 12, while the name above keeps
    // its spaces.
    EXPECT_EQ(first.value->blobs[0].size, 12);
    EXPECT_EQ(first.value->blobs[0].entityTag, "\"0x1\"");
    // 784111777 is 08:49:37 GMT on 6 November 1994 in seconds since 1970.
    EXPECT_EQ(first.value->blobs[0].modified->toSecsSinceEpoch(), 784111777);

    // The marker ends in a space on purpose: it is opaque and has to go back to the server
    // unchanged.
    stub.push(HttpStub::reply(
        200, "<?xml version=\"1.0\"?><EnumerationResults><Blobs/><NextMarker>m2 </NextMarker></EnumerationResults>"));
    stub.push(
        HttpStub::reply(200, "<?xml version=\"1.0\"?><EnumerationResults><Blobs/><NextMarker/></EnumerationResults>"));
    const auto paged = resultOf(AzureBlobEngine::list(c, QStringLiteral("a b/"), std::nullopt, 30));
    EXPECT_EQ(paged.value->nextMarker, "m2 ");
    const auto last = resultOf(AzureBlobEngine::list(c, QStringLiteral("a b/"), paged.value->nextMarker, 30));
    // An empty NextMarker element must read as no marker. Taken as an empty string, it would keep
    // a caller that loops on the marker from ever stopping.
    EXPECT_FALSE(last.value->nextMarker);
    const auto sent = stub.requests();
    const QByteArray query = sent.back().target.mid(sent.back().target.indexOf('?') + 1);
    // The trailing space of the marker arrives as %20, and the parameters are in sorted order.
    EXPECT_EQ(query, "comp=list&delimiter=%2F&marker=m2%20&maxresults=5000&prefix=a%20b%2F&restype=container");
    // Without a prefix or marker the parameters are left out, not sent empty.
    EXPECT_EQ(sent.front().target, "/devstoreaccount1/box?comp=list&delimiter=%2F&maxresults=5000&restype=container");

    // Prefixed element names read as plain ones.
    stub.push(
        HttpStub::reply(200, listBody("<ns:Blob><ns:Name>x</ns:Name></ns:Blob>", "ns:")
                                 .replace("<ns:EnumerationResults>", "<ns:EnumerationResults xmlns:ns=\"urn:x\">")));
    const auto prefixed = resultOf(AzureBlobEngine::list(c, {}, {}, 30));
    ASSERT_TRUE(prefixed.ok()) << prefixed.error.message.toStdString();
    ASSERT_EQ(prefixed.value->blobs.size(), 1);

    const QByteArray whole = listBody("<Blob><Name>a</Name></Blob><Blob><Name>b</Name></Blob>");
    // The two closing tags take 29 bytes, so cutting 30 also breaks the end tag of the second
    // blob. Both names are still in the text, yet the whole listing is refused: a partial one
    // would make existing blobs look missing.
    for (const QByteArray& broken : {whole.left(whole.size() - 30), QByteArray("plain text, not XML")}) {
        stub.push(HttpStub::reply(200, broken));
        EXPECT_EQ(resultOf(AzureBlobEngine::list(c, {}, {}, 30)).error.message,
                  "The server's listing could not be read");
    }

    // The error code becomes the message. Of the server's text only the first line that is not
    // blank is kept, as the hint.
    stub.push(
        HttpStub::reply(500, "<Error><Code>InternalError</Code><Message>\n\nFirst line\nSecond</Message></Error>"));
    EXPECT_EQ(resultOf(AzureBlobEngine::list(c, {}, {}, 30)).error,
              (AzureBlobError{"InternalError", "First line", 500, {}}));
    // With no body to read, the message is made from the operation and the status, and there is no
    // hint.
    stub.push(HttpStub::reply(500));
    EXPECT_EQ(resultOf(AzureBlobEngine::list(c, {}, {}, 30)).error,
              (AzureBlobError{"List failed (HTTP 500)", {}, 500, {}}));
}

TEST(AzureCopy, APendingCopyIsFollowedUntilItEnds) {
    {
        HttpStub stub;
        // A 202 with a pending status means the copy was accepted but is not finished. The three
        // replies stand for the PUT and two polls, of which the second reports the end.
        stub.push(HttpStub::reply(202, {}, {{"x-ms-copy-status", "pending"}}));
        stub.push(HttpStub::reply(200, {}, {{"x-ms-copy-status", "pending"}}));
        stub.push(HttpStub::reply(200, {}, {{"x-ms-copy-status", "success"}}));
        EXPECT_TRUE(resultOf(AzureBlobEngine::copy(stubConfig(stub), "a", "b", 30)).ok());
        const auto sent = stub.requests();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].method, "PUT");
        // The source travels as an absolute URL in a header, built from the same endpoint and
        // container as the target.
        EXPECT_EQ(sent[0].header("x-ms-copy-source"), stub.origin().toUtf8() + "/devstoreaccount1/box/a");
        // The PUT has no body but still states its length.
        EXPECT_EQ(sent[0].header("Content-Length"), "0");
        EXPECT_EQ(sent[1].method, "HEAD");
        EXPECT_EQ(sent[2].method, "HEAD");
    }
    HttpStub failing;
    failing.push(HttpStub::reply(202, {}, {{"x-ms-copy-status", "pending"}}));
    // The failure arrives with HTTP 200, so the outcome has to be taken from the copy status
    // header and not from the reply's status code.
    failing.push(HttpStub::reply(200, {}, {{"x-ms-copy-status", "failed"}}));
    EXPECT_EQ(resultOf(AzureBlobEngine::copy(stubConfig(failing), "a", "b", 30)).error.message,
              "Copy failed (copy status failed)");
    HttpStub done;
    done.push(HttpStub::reply(202));
    EXPECT_TRUE(resultOf(AzureBlobEngine::copy(stubConfig(done), "a", "b", 30)).ok())
        << "a 2xx without the header is done";
    // A single request shows that no HEAD was sent to ask for a status the server had not
    // announced.
    EXPECT_EQ(done.requests().size(), 1u);
}

TEST(AzureSas, TheTokenAuthorizesAndNeverShowsInAnError) {
    const QString sas = QStringLiteral("?sv=2021-08-06&sr=c&sp=rl&sig=SECRETSIG%3D");
    HttpStub stub;
    stub.push(HttpStub::reply(200, listBody("")));
    ASSERT_TRUE(resultOf(AzureBlobEngine::list(stubConfig(stub, sas), {}, {}, 30)).ok());
    const HttpStub::Request r = stub.requests().front();
    // A request authorized by the token must not carry a Shared Key header as well.
    EXPECT_EQ(r.count("Authorization"), 0);
    // The token comes last, without its question mark and with %3D still encoded as it was given.
    EXPECT_TRUE(r.target.endsWith("&restype=container&sv=2021-08-06&sr=c&sp=rl&sig=SECRETSIG%3D"))
        << r.target.toStdString();
    EXPECT_EQ(r.header("x-ms-version"), "2021-08-06");
    EXPECT_TRUE(r.header("x-ms-date"));

    // Checks message and hint together. Any "http" is refused too, because a quoted request URL
    // would bring the token along in its query.
    const auto tokenFree = [](const AzureBlobError& e) {
        const QString all = e.message + QLatin1Char('\n') + e.hint.value_or(QString());
        return !all.contains("SECRETSIG") && !all.contains("sig=") && !all.contains("http");
    };
    // The server's own text repeats the signature, so a download error may not pass that text on.
    // The expected error is made from the status alone.
    stub.push(HttpStub::reply(403, "<Error><Code>AuthenticationFailed</Code><Message>sig=SECRETSIG</Message></Error>"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const AzureBlobError refused =
        resultOf(AzureBlobEngine::download(stubConfig(stub, sas), "k", dir.filePath("x"), 30)).error;
    EXPECT_EQ(refused,
              (AzureBlobError{"Download failed (HTTP 403)",
                              "The account key or SAS token was rejected, or it does not grant this operation.",
                              403,
                              {}}));
    EXPECT_TRUE(tokenFree(refused));

    const orveltest::RefusingPort closed;
    AzureBlobConfig unreachable = stubConfig(stub, sas);
    // Nothing accepts connections on this port, so the error comes from the transport. Such errors
    // may quote the URL; the message expected here names only the host.
    unreachable.endpoint = orveltest::httpOrigin(closed.port()) + QStringLiteral("/devstoreaccount1");
    const AzureBlobError e = resultOf(AzureBlobEngine::copy(unreachable, "a", "b", 30)).error;
    EXPECT_EQ(e.message, "Could not reach 127.0.0.1");
    EXPECT_TRUE(tokenFree(e)) << e.hint.value_or("").toStdString();
}

TEST(AzureDownload, ABodyThatBreaksOffNeverReplacesTheDestination) {
    // One reply ends early and the other goes quiet. Both must fail the download, but with
    // different transport errors, so a caller can tell a timeout from a broken connection.
    const QByteArray whole(200000, 'w');
    const struct {
        const char* name;
        HttpStub::Action action;
        HttpTransportError error;
    } rows[] = {
        {"closed short", HttpStub::cut(whole, 1000), HttpTransportError::other},
        {"silent", HttpStub::stalled(whole, 1000), HttpTransportError::timeout},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        stub.setDefault(row.action);  // Qt may send the request again itself after an early close
        QTemporaryDir dir;
        const QString destination = dir.filePath("kept.txt");
        {
            // The inner block closes the file, so its content is written out before the download
            // starts.
            QFile f(destination);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the person's own copy");
        }
        // The limit of one second keeps the silent row short.
        const AzureResult<qint64> got = resultOf(AzureBlobEngine::download(stubConfig(stub), "k", destination, 1));
        EXPECT_FALSE(got.ok());
        EXPECT_EQ(got.error.message, "Could not reach 127.0.0.1");
        // Names are compared so that a mismatch prints readable text, and a missing transport
        // error shows up as none.
        EXPECT_EQ(httpTransportErrorName(got.error.transport.value_or(HttpTransportError::none)),
                  httpTransportErrorName(row.error));
        QFile f(destination);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "the person's own copy");
        // Hidden files are listed too, so a partial download left beside the destination would
        // fail the test.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
    }
}

}  // namespace azure_stub_test
