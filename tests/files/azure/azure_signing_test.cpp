// Azure Blob addressing and Shared Key signing without a server, and the refusals that need none.

#include "files/backends/azure/AzureBlobEngine.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

namespace azure_signing_test {

namespace {

using orveltest::resultOf;

// Without an endpoint the public host is derived from the account name. Passing QString() is a
// different case: an endpoint that is present but empty.
AzureBlobConfig config(const std::optional<QString>& endpoint = std::nullopt, const QString& sas = {}) {
    AzureBlobConfig c;
    c.account = QStringLiteral("acct");
    c.accountKey = QStringLiteral("a2V5LWJ5dGVz");  // "key-bytes"
    c.container = QStringLiteral("box");
    c.endpoint = endpoint;
    c.sasToken = sas;
    return c;
}

QString urlOf(const AzureBlobConfig& c, const QString& resource, const AzureQuery& query = {}) {
    const auto url = AzureBlobAddressing::blobURL(c, resource, query);
    return url ? QString::fromUtf8(url->toEncoded()) : QStringLiteral("<none>");
}

}  // namespace

TEST(AzureAddressing, EndpointsPathsAndQueries) {
    const auto e0 = config().resolvedEndpoint();
    ASSERT_TRUE(e0);
    EXPECT_EQ(e0->scheme, "https");
    EXPECT_EQ(e0->host, "acct.blob.core.windows.net");
    EXPECT_EQ(e0->basePath, "");
    // An empty endpoint counts as none given, unlike the malformed ones further down, which are
    // refused.
    EXPECT_EQ(config(QString()).resolvedEndpoint()->host, "acct.blob.core.windows.net");
    const auto local = config("http://127.0.0.1:10000/devstoreaccount1/").resolvedEndpoint();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->scheme, "http");
    EXPECT_EQ(local->host, "127.0.0.1");
    EXPECT_EQ(local->port, 10000);
    // The trailing slash is dropped, so joining the base path and a resource gives one slash, not
    // two.
    EXPECT_EQ(local->basePath, "/devstoreaccount1");
    // Without a scheme, a plain URL parser could take "localhost" for one; the text has to be read
    // as host and port, with https assumed.
    EXPECT_EQ(config("localhost:10000").resolvedEndpoint()->scheme, "https");
    EXPECT_EQ(config("localhost:10000").resolvedEndpoint()->port, 10000);
    // No silent fall-back to the public host: the key or token would go to another peer.
    for (const QString& bad :
         {QStringLiteral("http://"), QStringLiteral("http://exa mple/"), QStringLiteral("https://:99")}) {
        EXPECT_FALSE(config(bad).resolvedEndpoint()) << bad.toStdString();
        // The refusal has to reach the URL and the finished request too, not just the endpoint
        // lookup.
        EXPECT_EQ(urlOf(config(bad), "box/x"), "<none>");
        EXPECT_EQ(AzureBlobEngine::makeRequest(config(bad), "GET", "box/x", {}, {}, 0, 5).error.message,
                  "Invalid endpoint");
    }

    // Names are raw text, so a percent sign is data and becomes %25. The semicolon and comma are
    // escaped as well, although a URL path may hold them.
    EXPECT_EQ(urlOf(config(), "box/a b#?%;,.txt"), "https://acct.blob.core.windows.net/box/a%20b%23%3F%25%3B%2C.txt");
    // Blob names are flat strings: a//b/ and a/b are different blobs, so neither the empty segment
    // nor the last slash may be tidied away.
    EXPECT_EQ(urlOf(config(), "box/a//b/"), "https://acct.blob.core.windows.net/box/a//b/");
    EXPECT_EQ(urlOf(config(), "box/k!$&'()*+=:@~"), "https://acct.blob.core.windows.net/box/k!$&'()*+=:@~");
    EXPECT_EQ(urlOf(config("http://127.0.0.1:10000/devstoreaccount1/"), "box/x"),
              "http://127.0.0.1:10000/devstoreaccount1/box/x");

    // The parameters are given out of order and come out sorted by name. Escaping & and = keeps
    // the prefix value from splitting into a second parameter.
    const AzureQuery q{{"restype", "container"}, {"delimiter", "/"}, {"comp", "list"}, {"prefix", "a&b=c"}};
    EXPECT_EQ(urlOf(config(), "box", q),
              "https://acct.blob.core.windows.net/box?comp=list&delimiter=%2F&prefix=a%26b%3Dc&restype=container");
    // The token follows the sorted parameters exactly as given, minus its question mark. Encoding
    // it again would turn %2B into %252B and spoil the signature.
    EXPECT_EQ(
        urlOf(config({}, "?sv=2021-08-06&sig=a%2Bb%3D"), "box", q),
        "https://acct.blob.core.windows.net/box?comp=list&delimiter=%2F&prefix=a%26b%3Dc&restype=container&sv=2021-08-06&sig=a%2Bb%3D");
    EXPECT_EQ(urlOf(config({}, "sv=1&sig=x"), "box/k"), "https://acct.blob.core.windows.net/box/k?sv=1&sig=x");
    // A lone question mark is an empty token, and the URL gets no dangling one.
    EXPECT_EQ(urlOf(config({}, "?"), "box/k"), "https://acct.blob.core.windows.net/box/k");
}

TEST(AzureSigning, TheStringToSignAndTheSignature) {
    const AzureBlobConfig c = config("http://127.0.0.1:10000/devstoreaccount1/");
    // The capital in "Comp" checks that parameter names are lowered in the signed text.
    const AzureQuery query{{"Comp", "list"}, {"delimiter", "/"}};
    const QUrl url = *AzureBlobAddressing::blobURL(c, "box/a b.txt", query);
    // The x-ms- headers are lowered, trimmed and sorted: X-MS-Meta-A with "  one  " ends up as
    // x-ms-meta-a:one, between the date and the version.
    const AzureBlobSigner::Headers headers{{"Content-Type", "text/plain"},
                                           {"If-Match", "\"0x8D\""},
                                           {"X-MS-Meta-A", "  one  "},
                                           {"x-ms-date", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                           {"x-ms-version", "2021-08-06"}};
    // The verb and eleven fixed header slots come first, empty ones included. The account name
    // precedes the URL path, which already holds the base path of the endpoint. The path stays
    // encoded, while the query value is signed decoded, as delimiter:/.
    const QString expected =
        QStringLiteral("PUT\n\n\n5\n\ntext/plain\n\n\n\"0x8D\"\n\n\n\n"
                       "x-ms-date:Sun, 06 Nov 1994 08:49:37 GMT\nx-ms-meta-a:one\nx-ms-version:2021-08-06\n"
                       "/acct/devstoreaccount1/box/a%20b.txt\ncomp:list\ndelimiter:/");
    EXPECT_EQ(AzureBlobSigner::stringToSign("put", url, headers, 5, "acct", query), expected);
    // No body: the length slot stays empty. A lower-case content-type is not the Content-Type slot.
    const QStringList empty =
        AzureBlobSigner::stringToSign("GET", url, {{"content-type", "x"}}, 0, "acct", {}).split('\n');
    ASSERT_EQ(empty.size(), 14);
    // Pieces 3 and 5 are where the expected text above has 5 and text/plain.
    EXPECT_EQ(empty[3], "");
    EXPECT_EQ(empty[5], "");

    const QString sig = AzureBlobSigner::sharedKeySignature("PUT", url, headers, 5, "acct", c.accountKey, query);
    // An SHA-256 HMAC is 32 bytes, which base64 turns into 44 characters with one = as padding.
    EXPECT_EQ(sig.size(), 44);
    EXPECT_TRUE(sig.endsWith('='));
    EXPECT_EQ(AzureBlobSigner::sharedKeySignature("PUT", url, headers, 5, "acct", "not base64!", query), "");
    AzureBlobConfig badKey = c;
    badKey.accountKey = QStringLiteral("not base64!");
    // The request is still built with nothing after the colon, which leaves the refusal to the
    // server.
    EXPECT_EQ(AzureBlobEngine::makeRequest(badKey, "GET", "box", {}, {}, 0, 5).value->header("Authorization"),
              "SharedKey acct:");
}

TEST(AzureRefusals, NothingIsSentWithoutAnAccountContainerOrSource) {
    AzureBlobConfig noAccount = config();
    noAccount.account.clear();
    // Neither a status nor a transport error is set, since the refusal is made before any
    // exchange.
    EXPECT_EQ(resultOf(AzureBlobEngine::list(noAccount, {}, {}, 5)).error,
              (AzureBlobError{"No storage account", "Enter the account name the container belongs to.", {}, {}}));
    AzureBlobConfig noContainer = config();
    noContainer.container.clear();
    EXPECT_EQ(resultOf(AzureBlobEngine::stat(noContainer, "x", 5)).error,
              (AzureBlobError{"No container", "Enter the container to browse.", {}, {}}));
    // A copy needs a URL for its source too. With an endpoint that does not resolve there is none,
    // and the error names the source instead of the endpoint.
    EXPECT_EQ(resultOf(AzureBlobEngine::copy(config("http://"), "a", "b", 5)).error.message,
              "Invalid source blob name");
}

}  // namespace azure_signing_test
