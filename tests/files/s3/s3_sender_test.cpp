// The S3 request path against a scripted server: what arrives after signing, the retry policy,
// cancellation, downloads, the errors of a refused listing, and a redirect that is not followed.

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "files/backends/s3/S3Engine.h"
#include "files/backends/s3/S3Signing.h"
#include "sigv4.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"

#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace s3_sender_test {

namespace {

using orveltest::HttpStub;

// %1 and %2 are QString::arg places, filled by errorBody; no escaping is done, so code and message
// must be free of XML markup characters.
constexpr const char* kErrorBody = "<?xml version=\"1.0\"?><Error><Code>%1</Code><Message>%2</Message></Error>";

// The two-argument arg fills both places in one pass, so a "%1" or "%2" inside the code text is
// not replaced in turn.
QByteArray errorBody(const char* code, const char* message) {
    return QString::fromLatin1(kErrorBody).arg(QLatin1String(code), QLatin1String(message)).toUtf8();
}

// The key "AKID" and region "us-east-1" must stay the same as those fixed in
// expectedAuthorization, or each signed request here would look wrongly signed. The secret is
// passed separately there, so a test can give the client a different one.
S3Config stubConfig(const HttpStub& stub, const QString& accessKey = QStringLiteral("AKID"),
                    const QString& secret = QStringLiteral("right-secret")) {
    S3Config c;
    c.accessKey = accessKey;
    c.secret = secret;
    c.region = QStringLiteral("us-east-1");
    c.endpoint = stub.origin();
    return c;
}

using orveltest::resultOf;

using orveltest::eventually;

// The signature the request should carry, computed over what the server received with the
// general form of the algorithm and the true secret.
QByteArray expectedAuthorization(const HttpStub::Request& r, int port, const std::string& secret) {
    // Everything except key, secret, region and service is read back from the received request. A
    // header or target changed between signing and arrival therefore gives another signature than
    // the one sent.
    qx::aws::SigningInput in;
    in.method = r.method.toStdString();
    // The target goes in as it arrived, still percent-encoded; decoding it first would turn a%20b
    // into "a b" and sign a different path.
    in.url = "http://127.0.0.1:" + std::to_string(port) + r.target.toStdString();
    const QByteArray auth = r.header("Authorization").value_or(QByteArray());
    // 14 is the length of "SignedHeaders=", so from points at the first header name. This presumes
    // an Authorization header is present; a responder that also gets unsigned requests has to test
    // for it first.
    const qsizetype from = auth.indexOf("SignedHeaders=") + 14;
    // The list ends at the next comma: "SignedHeaders=host;x-amz-date,Signature=..." yields host
    // and x-amz-date. Only headers the client claims to have signed take part.
    const QList<QByteArray> names = auth.mid(from, auth.indexOf(',', from) - from).split(';');
    for (const QByteArray& name : names)
        in.headers.emplace_back(name.toStdString(), r.header(name).value_or("").toStdString());
    // The hash is taken from the header and not computed from the body, so a matching signature
    // says nothing about the body; the PUT test compares that separately.
    in.payloadHash = r.header("x-amz-content-sha256").value_or("").toStdString();
    in.region = "us-east-1";
    in.service = "s3";
    in.requestDate = r.header("x-amz-date").value_or("").toStdString();
    return QByteArray::fromStdString(qx::aws::sign(in, "AKID", secret).authorization);
}

// The sink is a member, so it is constructed before the constructor body turns the logging
// switches on.
struct DebugLines {
    DebugLines() {
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        suite.setBool(QStringLiteral("debugLogging"), true);
        suite.setBool(LogCategories::switchKey(LogCategory::s3), true);
    }
    QStringList retries() { return sink.messages().filter(QStringLiteral("; retrying")); }
    orveltest::JournalSink sink;
};

}  // namespace

TEST(S3Signing, WhatArrivesIsWhatWasSigned) {
    HttpStub stub;
    HttpRequest put;
    put.verb = "PUT";
    // StrictMode rejects a malformed URL instead of repairing it, so the escapes reach the signer
    // as written. The query "uploads" has no "=", a case where the signed form and the sent form
    // could easily differ.
    put.url = QUrl::fromEncoded(stub.origin().toUtf8() + "/bucket/a%20b?uploads", QUrl::StrictMode);
    put.body = HttpRequest::Body::data;
    put.data = "hello";
    // The spaces around text/plain are deliberate: the value has to arrive trimmed and the
    // signature has to hold for the trimmed value.
    S3Signing::sign(put, "AKID", "right-secret", "us-east-1", "s3", std::chrono::system_clock::now(),
                    QString::fromLatin1(qx::aws::kUnsignedPayload.data()), {{"Content-Type", "  text/plain  "}});
    HttpRequest post;
    post.verb = "POST";
    post.url = QUrl::fromEncoded(stub.origin().toUtf8() + "/bucket/k?uploadId=u%2B1", QUrl::StrictMode);
    S3Signing::sign(post, "AKID", "right-secret", "us-east-1", "s3", std::chrono::system_clock::now());
    // Each send is waited for before the next begins, which is why got[0] below is the PUT and
    // got[1] the POST.
    ASSERT_EQ(resultOf(S3Engine::send(put)).status, 200);
    ASSERT_EQ(resultOf(S3Engine::send(post)).status, 200);

    const auto got = stub.requests();
    ASSERT_EQ(got.size(), 2u);
    const HttpStub::Request& r = got[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/bucket/a%20b?uploads");
    EXPECT_EQ(r.count("Host"), 1);
    EXPECT_EQ(r.header("Host"), "127.0.0.1");
    EXPECT_EQ(r.count("x-amz-date"), 1);
    EXPECT_EQ(r.count("x-amz-content-sha256"), 1);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.header("Authorization"), expectedAuthorization(r, stub.port(), "right-secret"));
    // The names are lower case, sorted and joined by semicolons, and the extra Content-Type is
    // among them.
    EXPECT_TRUE(r.header("Authorization")->contains("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date"));

    // %2B must survive: sent as a bare "+", the upload id could be read as "u 1".
    EXPECT_EQ(got[1].target, "/bucket/k?uploadId=u%2B1");
    EXPECT_EQ(got[1].count("Content-Type"), 0) << "Qt adds none to a body-less custom request";
    EXPECT_EQ(got[1].header("Authorization"), expectedAuthorization(got[1], stub.port(), "right-secret"));
}

// The stub checks signatures as S3 does; a wrong secret is told apart from a refused key.
TEST(S3Signing, AWrongSecretIsTheSignatureErrorAndNoKeySendsNothingToSign) {
    HttpStub stub;
    stub.setResponder([&stub](const HttpStub::Request& r) -> std::optional<HttpStub::Action> {
        // Unsigned requests are accepted here, which also keeps expectedAuthorization from being
        // called without an Authorization header to parse.
        if (!r.header("Authorization")) return HttpStub::reply(200, "<ListBucketResult/>");
        if (r.header("Authorization") == expectedAuthorization(r, stub.port(), "right-secret"))
            return HttpStub::reply(200, "<ListBucketResult/>");
        return HttpStub::reply(
            403, errorBody("SignatureDoesNotMatch", "The request signature we calculated does not match"));
    });
    const auto list = [&](const S3Config& c) {
        return resultOf(S3Engine::fetchText(c, "127.0.0.1", "/test", {{"list-type", "2"}}, 30));
    };
    EXPECT_TRUE(list(stubConfig(stub)).ok());
    const S3Result<QString> wrong = list(stubConfig(stub, "AKID", "wrong-secret"));
    ASSERT_FALSE(wrong.ok());
    // The code comes from the reply, but the text does not: the server's sentence about the
    // calculated signature is replaced by one that tells the user which setting is wrong.
    EXPECT_EQ(wrong.error,
              (S3Error{"SignatureDoesNotMatch", "The Secret Access Key does not match the Access Key ID.", {}}));

    EXPECT_TRUE(list(stubConfig(stub, QString(), QString())).ok());
    // The 200 alone would not show that signing was skipped, since the responder accepts correctly
    // signed requests too; the missing headers do.
    const HttpStub::Request anonymous = stub.requests().back();
    for (const char* name : {"Authorization", "x-amz-date", "x-amz-content-sha256"})
        EXPECT_EQ(anonymous.count(name), 0) << name;
}

TEST(S3Sender, TransientRepliesAreRetriedTwiceAndTheLastReplyReturned) {
    DebugLines lines;
    struct Row {
        const char* name;
        QList<HttpStub::Action> replies;
        int status, requests;
        std::optional<int> retryLines;  // none: Qt itself may resend once on a closed kept-alive connection
        double atLeastSeconds;
    };
    // Two waits take at least 2 seconds together and a single one at least half a second. The 501
    // row has a 200 queued behind it, so a wrong retry would show up as status 200 and two
    // requests.
    const Row rows[] = {
        {"503 503 200", {HttpStub::reply(503), HttpStub::reply(503), HttpStub::reply(200, "ok")}, 200, 3, 2, 2.0},
        {"503 x3", {HttpStub::reply(503), HttpStub::reply(503), HttpStub::reply(503)}, 503, 3, 2, 2.0},
        {"501", {HttpStub::reply(501), HttpStub::reply(200)}, 501, 1, 0, 0},
        {"429 200", {HttpStub::reply(429), HttpStub::reply(200)}, 200, 2, 1, 0.5},
        {"hang-up twice", {HttpStub::hangUp(), HttpStub::hangUp(), HttpStub::reply(200)}, 200, 3, std::nullopt, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        for (const auto& a : row.replies) stub.push(a);
        // One sink serves all rows, so lines left from the row before would spoil this row's
        // count.
        lines.sink.drain();
        QElapsedTimer clock;
        clock.start();
        const HttpReply reply =
            resultOf(S3Engine::send(S3Engine::prepared(stubConfig(stub), "GET", QUrl(stub.origin() + "/test/k"), 30)));
        EXPECT_EQ(reply.status, row.status);
        // The 20 ms allow for timer rounding: a row of 2.0 seconds passes from 1980 ms, and a row
        // of 0 sets no real limit.
        EXPECT_GE(clock.elapsed(), qint64(row.atLeastSeconds * 1000) - 20);
        EXPECT_EQ(int(stub.requests().size()), row.requests);
        const QStringList retries = lines.retries();
        if (row.retryLines)
            EXPECT_EQ(retries.size(), *row.retryLines) << retries.join('\n').toStdString();
        else
            EXPECT_GE(retries.size(), 1);
        // The whole line is compared, so a port, path or query slipping into the log fails the
        // test. A dropped connection has no status and is logged as "other".
        for (const QString& l : retries)
            EXPECT_TRUE(l == "HTTP 503 from 127.0.0.1; retrying" || l == "HTTP 429 from 127.0.0.1; retrying" ||
                        l == "other from 127.0.0.1; retrying")
                << l.toStdString();
    }
    // fetchText judges the third 503 like any refusal.
    HttpStub stub;
    for (int i = 0; i < 3; ++i) stub.push(HttpStub::reply(503));
    const S3Result<QString> r = resultOf(S3Engine::fetchText(stubConfig(stub), "127.0.0.1", "/test", {}, 30));
    EXPECT_EQ(r.error, (S3Error{"HTTP 503", std::nullopt, std::nullopt}));
}

TEST(S3Sender, ACancelDuringTheWaitEndsItAndNothingMoreIsSent) {
    HttpStub stub;
    stub.push(HttpStub::reply(503));
    stub.push(HttpStub::reply(503));
    QFuture<HttpReply> sending =
        S3Engine::send(S3Engine::prepared(stubConfig(stub), "GET", QUrl(stub.origin() + "/t"), 30));
    // Waiting for the second request places the cancel after one retry has already happened, with
    // one attempt still left.
    ASSERT_TRUE(eventually([&] { return stub.requests().size() == 2; }));
    QElapsedTimer clock;
    clock.start();
    sending.cancel();
    // cancel only asks for the end; waiting makes the time measured below include the sender's
    // actual finish.
    sending.waitForFinished();
    EXPECT_TRUE(sending.isCanceled());
    EXPECT_LT(clock.elapsed(), 1000);
    // A retry that outlived the cancel would need time to arrive, so the count is checked only
    // after a pause.
    QThread::msleep(2000);
    EXPECT_EQ(stub.requests().size(), 2u) << "no third request after the cancel";
}

TEST(S3Sender, ADownloadRetriedOn503LeavesOnlyTheFinalFile) {
    HttpStub stub;
    // The failed attempt carries a body on purpose: if it were saved, it would show up as a second
    // file or as wrong content.
    stub.push(HttpStub::reply(503, "busy, try again"));
    stub.push(HttpStub::reply(200, "object bytes"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const HttpReply reply = resultOf(S3Engine::download(
        S3Engine::prepared(stubConfig(stub), "GET", QUrl(stub.origin() + "/test/k"), 30), folder.path()));
    ASSERT_EQ(reply.status, 200);
    ASSERT_FALSE(reply.bodyFile.isEmpty());
    QFile f(reply.bodyFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "object bytes");
    // Neither group nor others may read the downloaded object.
    EXPECT_EQ(QFile(reply.bodyFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Hidden files are listed too, so a leftover partial file with a leading dot would also be
    // counted.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(S3FetchText, RefusalsBecomeErrorsThatNameNoUrl) {
    struct Row {
        const char* name;
        HttpStub::Action reply;
        S3Error error;
    };
    // Some codes keep the server's message, while a wrong region or unknown key gets advice of its
    // own; the region is taken from the x-amz-bucket-region header. An empty body or one that is
    // not valid UTF-8 falls back to the bare status, as in "HTTP 404".
    const Row rows[] = {
        {"403",
         HttpStub::reply(403, errorBody("AccessDenied", "Access Denied")),
         {"AccessDenied", "Access Denied", {}}},
        {"301 region",
         HttpStub::reply(301, errorBody("PermanentRedirect", "Use the other endpoint"),
                         {{"x-amz-bucket-region", "eu-west-1"}}),
         {"PermanentRedirect", "The bucket is in eu-west-1; set Region to eu-west-1.", {}}},
        {"404 empty", HttpStub::reply(404), {"HTTP 404", {}, {}}},
        {"bad key",
         HttpStub::reply(403, errorBody("InvalidAccessKeyId", "x")),
         {"InvalidAccessKeyId", "The Access Key ID is not recognized by this endpoint.", {}}},
        {"not UTF-8", HttpStub::reply(400, "<Code>\xff\xfe</Code>"), {"HTTP 400", {}, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        stub.push(row.reply);
        const S3Result<QString> r =
            resultOf(S3Engine::fetchText(stubConfig(stub), "127.0.0.1", "/test", {{"list-type", "2"}}, 30));
        EXPECT_EQ(r.error, row.error);
    }

    // Nobody listening: three attempts, then a message and hint that name the host only.
    const orveltest::RefusingPort closed;
    S3Config refused;
    refused.accessKey = "AKID";
    refused.secret = "s";
    refused.region = "us-east-1";
    refused.endpoint = orveltest::httpOrigin(closed.port());
    // The query carries a recognizable token so that a URL copied into the hint can be detected
    // below.
    const S3Result<QString> unreachable =
        resultOf(S3Engine::fetchText(refused, "127.0.0.1", "/test", {{"token", "secret-token"}}, 30));
    EXPECT_EQ(unreachable.error.message, "Could not reach 127.0.0.1");
    ASSERT_TRUE(unreachable.error.hint);
    EXPECT_FALSE(unreachable.error.hint->contains("http")) << unreachable.error.hint->toStdString();
    EXPECT_FALSE(unreachable.error.hint->contains("secret-token"));
}

// A redirect elsewhere is a reply to judge, never a request with our Authorization to follow.
TEST(S3FetchText, ARedirectIsNotFollowed) {
    // The second server exists only to be left alone; a followed redirect would be recorded in its
    // requests.
    HttpStub elsewhere;
    HttpStub stub;
    stub.push(HttpStub::reply(307, {}, {{"Location", (elsewhere.origin() + "/test?list-type=2").toUtf8()}}));
    const S3Result<QString> r = resultOf(S3Engine::fetchText(stubConfig(stub), "127.0.0.1", "/test", {}, 30));
    EXPECT_EQ(r.error.message, "HTTP 307");
    // A single request also shows that 307 is not treated as a passing failure worth retrying.
    EXPECT_EQ(stub.requests().size(), 1u);
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace s3_sender_test
