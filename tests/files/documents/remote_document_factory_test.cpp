// A path on a library connection becomes the right document backend with the identity that
// decides its draft key, its location text and whether two tabs are one document.
#include "files/backends/PosixRemoteDocumentBackend.h"
#include "files/backends/RemoteDocumentFactory.h"
#include "files/backends/s3/S3DocumentBackend.h"
#include "library/records/Connection.h"

#include <gtest/gtest.h>

#include <memory>

namespace remote_document_factory_test {

// The constructor needs a ConnectionKind, so it gets sftp, and the raw text then replaces it. That
// way a case can use words with no kind of their own, such as "gopher" or an empty string.
std::unique_ptr<Connection> factoryConnection(const QString& kindRaw, const ConnectionFields& fields) {
    auto c = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("c"), QString(), ConnectionKind::sftp,
                                          false, QString(), nullptr, nullptr);
    c->setKindRaw(kindRaw);
    c->setFields(fields);
    return c;
}

// Fills the five fields the cases differ in and leaves the rest at their defaults. An argument
// left out stays unset, which is not the same as an empty string: one smb case passes "" as its
// share on purpose.
ConnectionFields fieldsWith(std::optional<QString> host, std::optional<int> port,
                            std::optional<QString> share = std::nullopt,
                            std::optional<QString> container = std::nullopt,
                            std::optional<QString> bucket = std::nullopt) {
    ConnectionFields f;
    f.host = std::move(host);
    f.port = port;
    f.share = std::move(share);
    f.container = std::move(container);
    f.bucket = std::move(bucket);
    return f;
}

TEST(RemoteDocumentFactory, EachStoreKindGetsItsBackendAndIdentity) {
    enum class Made { posix, s3 };
    struct Case {
        const char* name;
        QString kind;
        ConnectionFields fields;
        QString path;
        DocumentProvider provider;
        Made made;
        QString authority;
        std::optional<int> port;
        QString location;
    };
    const QList<Case> cases = {
        {"sftp with a user in the host", "sftp", fieldsWith("user@server1", 2222), "/var/www/index.html",
         DocumentProvider::sftp, Made::posix, "server1", 2222, "sftp://server1:2222/var/www"},
        {"sftp with two users", "sftp", fieldsWith("a@b@server1", std::nullopt), "notes/plan.txt",
         DocumentProvider::sftp, Made::posix, "server1", std::nullopt, "sftp://server1/notes"},
        {"ftp", "ftp", fieldsWith("files.example", 21), "/pub/readme", DocumentProvider::ftp, Made::posix,
         "files.example", 21, "ftp://files.example:21/pub"},
        {"webdav", "webdav", fieldsWith("dav.example", std::nullopt), "/docs/a.md", DocumentProvider::webdav,
         Made::posix, "dav.example", std::nullopt, "webdav://dav.example/docs"},
        {"smb with a share", "smb", fieldsWith("nas1", std::nullopt, "docs"), "/team/a.txt", DocumentProvider::smb,
         Made::posix, "nas1/docs", std::nullopt, "smb://nas1/docs/team"},
        {"smb with an empty share", "smb", fieldsWith("nas1", std::nullopt, ""), "/a.txt", DocumentProvider::smb,
         Made::posix, "nas1", std::nullopt, "smb://nas1/"},
        {"azure: the container, never a port", "azureBlob", fieldsWith("acct.blob.example", 10000, std::nullopt, "box"),
         "logs/a.log", DocumentProvider::azureBlob, Made::posix, "box", std::nullopt, "azure://box/logs"},
        {"s3 with a bucket", "s3", fieldsWith("s3.example", 9000, std::nullopt, std::nullopt, "data"), "reports/q1.csv",
         DocumentProvider::s3, Made::s3, "data", std::nullopt, "s3://data/reports"},
        {"s3 without a bucket", "s3", fieldsWith(std::nullopt, std::nullopt), "reports/q1.csv", DocumentProvider::s3,
         Made::s3, "", std::nullopt, "s3:///reports"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure reported in this round of the loop.
        SCOPED_TRACE(c.name);
        const auto connection = factoryConnection(c.kind, c.fields);
        const std::shared_ptr<DocumentBackend> backend = makeRemoteDocumentBackend(*connection, c.path);
        // A null backend ends the whole test, because the lines below dereference it.
        ASSERT_TRUE(backend);
        const DocumentIdentity identity = backend->identity();
        EXPECT_EQ(identity.provider, c.provider);
        // The identity carries the connection's own id, so equal hosts and paths on two
        // connections remain two documents.
        EXPECT_EQ(identity.connectionID, std::optional<QUuid>(connection->id()));
        EXPECT_EQ(identity.authority, c.authority);
        EXPECT_EQ(identity.port, c.port);
        EXPECT_EQ(identity.path, c.path);
        EXPECT_EQ(identity.locationDescription(QString()), c.location);
        if (c.made == Made::s3) {
            // The cast looks at the object's real type and gives null for any other, so the wrong
            // backend class fails at the ASSERT before its request is read.
            const auto* s3 = dynamic_cast<const S3DocumentBackend*>(backend.get());
            ASSERT_TRUE(s3);
            EXPECT_EQ(s3->request().connectionID, std::optional<QUuid>(connection->id()));
            // The request names the connection by id but holds no secret at this point; a backend
            // fresh from the factory must not carry one.
            EXPECT_EQ(s3->request().secret, std::nullopt);
        } else {
            const auto* posix = dynamic_cast<const PosixRemoteDocumentBackend*>(backend.get());
            ASSERT_TRUE(posix);
            // Compares display names, not pointers, so the factory may use a store object of its
            // own as long as it is for the same kind.
            EXPECT_EQ(posix->fileBackend()->displayName(), remoteFileBackend(connection->kind())->displayName());
            EXPECT_EQ(posix->request().connectionID, std::optional<QUuid>(connection->id()));
            EXPECT_EQ(posix->request().secret, std::nullopt);
        }

        // One connection and path: one document, one draft.
        const std::shared_ptr<DocumentBackend> again = makeRemoteDocumentBackend(*connection, c.path);
        ASSERT_TRUE(again);
        // The second backend is a separate object, so equality here rests on the values. Were the
        // identity or the draft key to change between calls, a reopened document would not find
        // its draft.
        EXPECT_EQ(again->identity(), identity);
        EXPECT_EQ(again->identity().draftKey(), identity.draftKey());
    }
}

// The list mixes kinds that offer no files through a remote store with an unknown word and an
// empty one. As factoryConnection starts out from sftp, a null answer also shows that the raw text
// really took that kind's place.
TEST(RemoteDocumentFactory, KindsThatAreNoRemoteStoreGiveNothing) {
    for (const char* kind : {"localFolder", "dynamodb", "postgres", "ssh", "gitRepository", "gopher", ""}) {
        SCOPED_TRACE(kind);
        // Host and port are filled in, so the null answer has to come from the kind and not from
        // missing fields.
        const auto connection = factoryConnection(QString::fromLatin1(kind), fieldsWith("server1", 22));
        EXPECT_EQ(makeRemoteDocumentBackend(*connection, QStringLiteral("/a.txt")), nullptr);
    }
}

TEST(RemoteDocumentFactory, TheConnectionsAccessReachesTheBackend) {
    // One kind for each of the two backend classes, since both have to pass the connection's
    // access on.
    for (const char* kind : {"sftp", "s3"}) {
        SCOPED_TRACE(kind);
        const auto connection = factoryConnection(QString::fromLatin1(kind), fieldsWith("server1", 22));
        // Set before the backend is made, so the test holds whether the access is read at creation
        // or on demand.
        connection->setAccessModeRaw(QStringLiteral("readOnly"));
        const auto backend = makeRemoteDocumentBackend(*connection, QStringLiteral("a.txt"));
        ASSERT_TRUE(backend);
        // Asked without connecting first: a read-only connection has to be known as such before
        // any server is reached.
        const DocumentCapabilities caps = backend->capabilities();
        EXPECT_FALSE(caps.canWrite);
        // The exact sentence is compared, so a change to the wording in either backend has to be
        // made here too.
        EXPECT_EQ(caps.readOnlyReason,
                  std::optional<QString>(QStringLiteral(
                      "This connection is read-only. Change Access in the connection editor to allow writes.")));
    }
}

}  // namespace remote_document_factory_test
