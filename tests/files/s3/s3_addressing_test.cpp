// S3 addressing (endpoint, bucket address, object URLs, query strings), the region check that
// keeps a signed request on an AWS host, and the small utilities of the sender.

#include "files/backends/s3/S3Config.h"
#include "files/backends/s3/S3Engine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace s3_addressing_test {

namespace {

// Passes missing values on as missing, so that S3Config::from applies its own defaults. The
// credentials are fixed, as addressing is what these tests look at.
S3Config configWith(const std::optional<QString>& region, const std::optional<QString>& endpoint = std::nullopt,
                    std::optional<bool> pathStyle = std::nullopt) {
    ConnectorRequest request;
    request.kind = ConnectionKind::s3;
    request.fields.region = region;
    request.fields.endpoint = endpoint;
    request.fields.pathStyleAddressing = pathStyle;
    return S3Config::from(request, QStringLiteral("AKID"), QStringLiteral("secret"));
}

QString urlOf(const std::optional<QUrl>& url) {
    return url ? QString::fromUtf8(url->toEncoded()) : QStringLiteral("<none>");
}

}  // namespace

TEST(S3Addressing, TheBuilderAndTheResolvedEndpoint) {
    EXPECT_EQ(configWith(std::nullopt).region, "us-east-1");
    // An empty region counts as not given and gets the default. An empty bucket, by contrast, is
    // kept as it is.
    EXPECT_EQ(configWith(QString()).region, "us-east-1");
    ConnectorRequest request;
    // Assigning an empty string still fills the optional, so this is a bucket that is present and
    // empty.
    request.fields.bucket = QString();
    const S3Config fromEmptyBucket = S3Config::from(request, {}, {});
    EXPECT_EQ(fromEmptyBucket.bucket, QString()) << "empty stays empty, not absent";
    EXPECT_FALSE(fromEmptyBucket.pathStyle);
    EXPECT_FALSE(fromEmptyBucket.endpoint);

    struct Row {
        std::optional<QString> region, endpoint;
        QString scheme, host;
        std::optional<int> port;
    };
    const Row rows[] = {
        {"us-east-1", std::nullopt, "https", "s3.amazonaws.com", std::nullopt},
        {"eu-west-1", std::nullopt, "https", "s3.eu-west-1.amazonaws.com", std::nullopt},
        {"eu-west-1", " HTTP://minio.example.test:9000/base ", "http", "minio.example.test", 9000},
        {"eu-west-1", "minio.example.test", "https", "minio.example.test", std::nullopt},
        {"eu-west-1", "https://minio.example.test:", "https", "minio.example.test:", std::nullopt},
        {"eu-west-1", "http://[::1]:9000", "http", "[::1]:9000", std::nullopt},
        {"eu-west-1", "host:90x", "https", "host:90x", std::nullopt},
    };
    for (const Row& r : rows) {
        const S3Endpoint e = configWith(r.region, r.endpoint).resolvedEndpoint();
        SCOPED_TRACE(r.endpoint.value_or("(aws)").toStdString());
        EXPECT_EQ(e.scheme, r.scheme);
        EXPECT_EQ(e.host, r.host);
        EXPECT_EQ(e.port, r.port);
    }
}

// A region that is not plainly a region never becomes a host: no URL, so nothing is signed or sent.
TEST(S3Addressing, OnlyAPlainRegionMakesTheAwsHost) {
    // Each value breaks the form in its own way: a slash, a leading blank, extra dots, capitals, a
    // "#". Placed into s3.<region>.amazonaws.com, the first would give
    // s3.evil.example/x.amazonaws.com, whose host ends at the slash and is no longer an AWS one.
    for (const QString& region :
         {QStringLiteral("evil.example/x"), QStringLiteral(" eu-west-1"), QStringLiteral("eu-west-1.evil.example"),
          QStringLiteral("EU-WEST-1"), QStringLiteral("eu-west-1#")}) {
        const S3Config c = configWith(region);
        EXPECT_TRUE(c.resolvedEndpoint().host.isEmpty()) << region.toStdString();
        EXPECT_EQ(S3Addressing::objectURL(c, "b1", "k"), std::nullopt) << region.toStdString();
        // The bucket address is built from the same refused region and handed on as it is, so the
        // sender itself has to turn it down, with an error and not a request.
        auto answer = S3Engine::fetchText(c, c.bucketAddress("b1").host, "/", {}, 5);
        answer.waitForFinished();
        ASSERT_FALSE(answer.result().ok());
        EXPECT_EQ(answer.result().error.message, "Invalid endpoint URL");
    }
    // The counterpart with a well-formed region: the missing URLs above come from the region check
    // and not from the bucket or the key.
    EXPECT_EQ(urlOf(S3Addressing::objectURL(configWith("eu-west-1"), "b1", "k")),
              "https://b1.s3.eu-west-1.amazonaws.com/k");
}

TEST(S3Addressing, ObjectUrlsAndQueryStrings) {
    const S3Config aws = configWith(std::nullopt);
    const S3Config pathStyle = configWith(std::nullopt, std::nullopt, true);
    // Path style is explicitly off here, yet the row for this config expects the bucket in the
    // path. For a custom endpoint the flag does not decide.
    const S3Config custom = configWith(std::nullopt, "http://127.0.0.1:9000", false);
    struct Row {
        const S3Config& config;
        QString key, url;
    };
    // Keys are escaped but never tidied. A blank becomes %20, a plus %2B and é its two UTF-8 bytes
    // %C3%A9, while slashes stay. A leading slash gives "//x" and ".." is left in place, since to
    // S3 these are different keys and not paths to resolve.
    const Row rows[] = {
        {aws, "a b/c+d.txt", "https://b1.s3.amazonaws.com/a%20b/c%2Bd.txt"},
        {pathStyle, "a b/c+d.txt", "https://s3.amazonaws.com/b1/a%20b/c%2Bd.txt"},
        {aws, "/x", "https://b1.s3.amazonaws.com//x"},
        {pathStyle, "/x", "https://s3.amazonaws.com/b1//x"},
        {aws, "", "https://b1.s3.amazonaws.com/"},
        {pathStyle, "", "https://s3.amazonaws.com/b1/"},
        {aws, QString::fromUtf8("\xc3\xa9"), "https://b1.s3.amazonaws.com/%C3%A9"},
        {aws, "a~b/../c", "https://b1.s3.amazonaws.com/a~b/../c"},
        // A custom endpoint is always path style, and keeps its port.
        {custom, "k", "http://127.0.0.1:9000/b1/k"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(urlOf(S3Addressing::objectURL(r.config, "b1", r.key)), r.url) << r.key.toStdString();

    // Parameters are sorted by name whatever order they are given in, as the signature needs, and
    // here a slash is escaped to %2F, unlike in a key.
    EXPECT_EQ(S3Addressing::queryString({{"prefix", "a b/"}, {"list-type", "2"}}), "list-type=2&prefix=a%20b%2F");
    EXPECT_EQ(S3Addressing::queryString({}), "");
}

TEST(S3Utilities, CapturesMimeTypesAndFileHashes) {
    // An invalid pattern answers with an empty list instead of throwing.
    EXPECT_TRUE(S3Engine::captures("<Code>x</Code>", "(unclosed").isEmpty());
    EXPECT_EQ(S3Engine::captures("<Code>A</Code><Code>B</Code>", "<Code>([^<]+)</Code>"), QStringList({"A", "B"}));

    EXPECT_EQ(S3Engine::mimeType("report.PDF"), "application/pdf");
    // The dot belongs to the folder name. The extension is looked for in the last part of the
    // path, which has none here.
    EXPECT_EQ(S3Engine::mimeType("dir.d/noext"), std::nullopt);
    EXPECT_EQ(S3Engine::mimeType("x.unknownext"), std::nullopt);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath("empty");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. The hash expected next is therefore the SHA-256 of zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(S3Engine::sha256Hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(S3Engine::sha256Hex(dir.filePath("missing")), std::nullopt);
    // Opening a FIFO for reading normally waits until a writer turns up, and none does here, so
    // the kind of file has to be found out without such an open.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(S3Engine::sha256Hex(fifo), std::nullopt) << "a FIFO is no file to hash, and must not block";
    // A regular file whose first read fails: hashing what was read would sign the wrong payload.
    EXPECT_EQ(S3Engine::sha256Hex("/proc/self/mem"), std::nullopt);
}

}  // namespace s3_addressing_test
