// A signed listing against the s3rver peer: path style with the port, the Host header the bare host.

#include "files/backends/s3/S3Engine.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

namespace s3rver_test {

TEST(S3rverListing, ASignedListingAnswersInPathStyleWithThePort) {
    const auto peer = orveltest::requirePeer("s3rver");
    ConnectorRequest request;
    request.kind = ConnectionKind::s3;
    request.fields.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port());
    request.fields.bucket = QString::fromStdString(peer.get("bucket"));
    const S3Config config = S3Config::from(request, QString::fromStdString(peer.get("accessKey")),
                                           QString::fromStdString(peer.get("secret")));
    const S3BucketAddress address = config.bucketAddress(*config.bucket);
    EXPECT_EQ(address.host, "127.0.0.1");
    EXPECT_EQ(address.basePath, "/test");

    // What fetchText sends: the bare host is signed and sent, the port stays in the URL.
    const auto url = S3Addressing::assembledURL(config.resolvedEndpoint(), address.host, address.basePath,
                                                S3Addressing::queryString({{"list-type", "2"}}));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port(), peer.port());
    const HttpRequest signedRequest = S3Engine::prepared(config, "GET", *url, 30);
    EXPECT_EQ(signedRequest.header("Host"), "127.0.0.1");
    ASSERT_TRUE(signedRequest.header("Authorization"));

    auto answer = S3Engine::fetchText(config, address.host, address.basePath, {{"list-type", "2"}}, 30);
    answer.waitForFinished();
    const S3Result<QString> listed = answer.result();
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString();
    EXPECT_TRUE(listed.value->contains("<Name>test</Name>")) << listed.value->toStdString();
}

}  // namespace s3rver_test
