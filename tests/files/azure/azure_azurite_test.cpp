// The Azure Blob client against Azurite, with Shared Key and with a service SAS for the container.

#include "files/backends/azure/AzureBlobEngine.h"
#include "support/Futures.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QUuid>

namespace azure_azurite_test {

namespace {

using orveltest::resultOf;

// Builds a Shared Key configuration from what the azurite peer publishes. The container name is
// only recorded here, so createContainer has to run before any operation that expects the
// container to exist.
AzureBlobConfig peerConfig(const QString& container) {
    const auto p = orveltest::requirePeer("azurite");
    AzureBlobConfig c;
    c.account = QString::fromStdString(p.get("account"));
    c.accountKey = QString::fromStdString(p.get("key"));
    c.endpoint = QString::fromStdString(p.get("endpoint"));
    c.container = container;
    return c;
}

// Creates the container (Shared Key); the engine itself works inside one container only.
void createContainer(const AzureBlobConfig& c) {
    // The resource is the bare container name, and restype=container in the query makes the PUT
    // create a container instead of a blob.
    auto made = AzureBlobEngine::makeRequest(c, "PUT", c.container, {{"restype", "container"}}, {}, 0, 30);
    // A fatal assertion returns from this helper only: it protects the dereference of made.value
    // below, but the calling test carries on with the failure recorded.
    ASSERT_TRUE(made.ok());
    QFuture<HttpReply> f = HttpClient::shared().send(*made.value);
    f.waitForFinished();
    // Exactly 201 is accepted, so a container that already exists fails here. Callers therefore
    // pass a freshly generated name.
    ASSERT_EQ(f.result().status, 201) << f.result().body.toStdString();
}

// A service SAS for the container, signed with the account key (version 2021-08-06 layout).
QString containerSas(const AzureBlobConfig& c) {
    // The same expiry text goes into the signed string and into the se parameter; if the two
    // differed, the signature would not match.
    const QString expiry = QDateTime::currentDateTimeUtc().addSecs(3600).toString("yyyy-MM-ddTHH:mm:ssZ");
    const QString resource = "/blob/" + c.account + "/" + c.container;
    // Sixteen fields joined by fifteen line feeds. The service rebuilds this text by position, so
    // an unused field stays as an empty string, and "rl", the version and "c" must equal sp, sv
    // and sr in the token returned below.
    const QString toSign =
        QStringList{"rl", "", expiry, resource, "", "", "", "2021-08-06", "c", "", "", "", "", "", "", ""}.join('\n');
    // The account key is base64 text; the HMAC is keyed with the decoded bytes.
    const QByteArray key = QByteArray::fromBase64(c.accountKey.toLatin1());
    const QByteArray sig =
        QMessageAuthenticationCode::hash(toSign.toUtf8(), key, QCryptographicHash::Sha256).toBase64();
    // Base64 may contain +, / and =, which a query would misread, so the signature is
    // percent-encoded. The expiry is signed raw and encoded only here.
    return "sv=2021-08-06&sr=c&sp=rl&se=" + QString::fromLatin1(QUrl::toPercentEncoding(expiry)) +
           "&sig=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(sig)));
}

// The file is closed when f goes out of scope, so the bytes are written out before the caller uses
// the returned path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// A file that cannot be opened yields a marker text, which keeps it distinct from an empty file in
// a comparison.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

TEST(AzureAzurite, SharedKeyOperations) {
    // Id128 gives 32 hex digits without dashes; "c" plus twelve of them is 13 characters, within
    // Azure's rules for container names.
    const AzureBlobConfig c = peerConfig("c" + QUuid::createUuid().toString(QUuid::Id128).left(12));
    createContainer(c);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray binary;
    // 13 is odd, so the low byte runs through all 256 values every 256 steps, zero bytes and line
    // feeds included.
    for (int i = 0; i < 50000; ++i) binary += char(i * 13);
    const QString local = writeFile(dir, "one", binary);
    ASSERT_TRUE(resultOf(AzureBlobEngine::upload(c, "docs/a b.bin", local, std::nullopt, 60)).ok());
    ASSERT_TRUE(resultOf(AzureBlobEngine::makeDirectory(c, "docs/", 30)).ok());
    // One folder is given with a trailing slash and one without; the listing below expects both to
    // come back with it.
    ASSERT_TRUE(resultOf(AzureBlobEngine::makeDirectory(c, "empty", 30)).ok());

    const auto top = resultOf(AzureBlobEngine::list(c, {}, {}, 30));
    ASSERT_TRUE(top.ok()) << top.error.message.toStdString();
    QStringList prefixes = top.value->prefixes;
    prefixes.sort();
    EXPECT_EQ(prefixes, QStringList({"docs/", "empty/"}));
    EXPECT_TRUE(top.value->blobs.isEmpty());
    const auto docs = resultOf(AzureBlobEngine::list(c, "docs/", {}, 30));
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs.value->blobs.size(), 1) << "the marker docs/ is no blob";
    EXPECT_EQ(docs.value->blobs[0].name, "docs/a b.bin");

    const auto st = resultOf(AzureBlobEngine::stat(c, "docs/a b.bin", 30));
    ASSERT_TRUE(st.ok() && st.value->has_value()) << st.error.message.toStdString();
    // stat gives the last path segment as the name, while the listing above gives the full blob
    // name.
    EXPECT_EQ((*st.value)->name, "a b.bin");
    EXPECT_EQ((*st.value)->size, binary.size());
    ASSERT_TRUE((*st.value)->entityTag);
    EXPECT_TRUE((*st.value)->entityTag->startsWith('"'));
    EXPECT_TRUE((*st.value)->modified);
    const auto missing = resultOf(AzureBlobEngine::stat(c, "nope", 30));
    // Absence is not an error: the result is ok and the optional inside it is empty.
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value->has_value());

    const QString back = dir.filePath("back");
    EXPECT_EQ(resultOf(AzureBlobEngine::download(c, "docs/a b.bin", back, 60)).value, binary.size());
    EXPECT_EQ(readFile(back), binary);

    ASSERT_TRUE(resultOf(AzureBlobEngine::copy(c, "docs/a b.bin", "copy.bin", 30)).ok());
    EXPECT_TRUE(resultOf(AzureBlobEngine::download(c, "copy.bin", back, 60)).ok());
    EXPECT_EQ(readFile(back), binary);

    // A stale tag is refused; the change made elsewhere stays.
    ASSERT_TRUE(
        resultOf(AzureBlobEngine::upload(c, "docs/a b.bin", writeFile(dir, "two", "changed"), std::nullopt, 60)).ok());
    // The tag comes from the stat made before "changed" was uploaded, so it names the first
    // version and the server answers 412.
    EXPECT_EQ(resultOf(AzureBlobEngine::upload(c, "docs/a b.bin", local, (*st.value)->entityTag, 60)).error,
              (AzureBlobError{"ConditionNotMet", "The blob changed on the server since it was opened.", 412, {}}));

    // A missing blob: the message from the status alone, the old local file kept.
    EXPECT_EQ(resultOf(AzureBlobEngine::download(c, "nope", back, 60)).error,
              (AzureBlobError{"Download failed (HTTP 404)", "The container or blob does not exist.", 404, {}}));
    EXPECT_EQ(readFile(back), binary);

    EXPECT_TRUE(resultOf(AzureBlobEngine::remove(c, "copy.bin", 30)).ok());
    // Removing a blob that is already gone counts as success, so a repeated remove does no harm.
    EXPECT_TRUE(resultOf(AzureBlobEngine::remove(c, "copy.bin", 30)).ok());

    AzureBlobConfig badKey = c;
    // A key that cannot be decoded does not stop the request; the refusal comes from the server as
    // a 403.
    badKey.accountKey = QStringLiteral("not base64!");
    const AzureBlobError refused = resultOf(AzureBlobEngine::list(badKey, {}, {}, 30)).error;
    EXPECT_EQ(refused.statusCode, 403);
    EXPECT_EQ(refused.hint, "The account key or SAS token was rejected, or it does not grant this operation.");
}

TEST(AzureAzurite, AServiceSasListsAndDownloads) {
    const AzureBlobConfig c = peerConfig("s" + QUuid::createUuid().toString(QUuid::Id128).left(12));
    createContainer(c);
    QTemporaryDir dir;
    // The blob is uploaded with the account key because the token grants only read and list.
    ASSERT_TRUE(resultOf(AzureBlobEngine::upload(c, "k.txt", writeFile(dir, "k", "by key"), std::nullopt, 60)).ok());
    AzureBlobConfig sas = c;
    // With the key cleared, only the token can authorize. It is signed from c, which still holds
    // the key.
    sas.accountKey.clear();
    sas.sasToken = containerSas(c);
    const auto listed = resultOf(AzureBlobEngine::list(sas, {}, {}, 30));
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString() << " "
                             << listed.error.hint.value_or("").toStdString();
    ASSERT_EQ(listed.value->blobs.size(), 1);
    const QString back = dir.filePath("back");
    ASSERT_TRUE(resultOf(AzureBlobEngine::download(sas, "k.txt", back, 60)).ok());
    EXPECT_EQ(readFile(back), "by key");
}

}  // namespace azure_azurite_test
