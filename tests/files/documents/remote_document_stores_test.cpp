// A file on the FTP, SMB, WebDAV and Azure Blob peers as a document: each store's write route,
// the conflicts the servers refuse themselves, and what a refused precondition becomes.
#include "../backends/StoreBackendPeers.h"
#include "DocumentPeerSupport.h"

#include "common/text/UuidText.h"
#include "files/backends/FTPFileBackend.h"
#include "files/backends/SMBFileBackend.h"

#include <QThread>

namespace remote_document_stores_test {

using namespace remotedocs;

QString storePeerText(const orveltest::Peer& peer, const char* key) { return QString::fromStdString(peer.get(key)); }

// Uses plain FTP without encryption. The address and account come from the peer's own description,
// so nothing here is tied to one setup.
ConnectorRequest ftpDocumentRequest() {
    const orveltest::Peer ftp = orveltest::requirePeer("ftp");
    ConnectorRequest r;
    r.kind = ConnectionKind::ftp;
    r.fields.host = storePeerText(ftp, "host");
    r.fields.port = ftp.port();
    r.fields.ftpSecurity = QStringLiteral("plain");
    r.identity = storePeerText(ftp, "user");
    r.secret = storePeerText(ftp, "password");
    r.timeoutSeconds = 30;
    return r;
}

// Paths on this store are relative to a share, so the share belongs to the request beside host and
// port.
ConnectorRequest smbDocumentRequest() {
    const orveltest::Peer smbd = orveltest::requirePeer("smbd");
    ConnectorRequest r;
    r.kind = ConnectionKind::smb;
    r.fields.host = storePeerText(smbd, "host");
    r.fields.port = smbd.port();
    r.fields.share = storePeerText(smbd, "share");
    r.identity = storePeerText(smbd, "user");
    r.secret = storePeerText(smbd, "password");
    r.timeoutSeconds = 30;
    return r;
}

// The rename route on the stores without permissions: no permission change, the file replaced,
// no temporary left; a folder in the target's place stops the rename and keeps what it holds.
TEST(RemoteDocumentStores, FTPAndSMBReplaceThroughAHiddenTemporary) {
    struct Case {
        const char* name;
        ConnectorRequest request;
        std::shared_ptr<RemoteFileBackend> backend;
        DocumentProvider provider;
        // The same folder from both sides: onDiskRoot is where the server keeps its files, and
        // remoteRoot is what a client calls that place. For example, "/doc-x/plan.txt" on the
        // server is doc-x/plan.txt below onDiskRoot.
        QString onDiskRoot;
        QString remoteRoot;
    };
    const QList<Case> cases = {
        {"ftp", ftpDocumentRequest(), std::make_shared<FTPFileBackend>(), DocumentProvider::ftp,
         storePeerText(orveltest::requirePeer("ftp"), "root"), QStringLiteral("/")},
        {"smb", smbDocumentRequest(), std::make_shared<SMBFileBackend>(), DocumentProvider::smb,
         storePeerText(orveltest::requirePeer("smbd"), "files"), QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("doc-") + uuidText(QUuid::createUuid()).left(10);
        const QString onDisk = c.onDiskRoot + u'/' + folder;
        const QString remote = c.remoteRoot + folder + QStringLiteral("/plan.txt");
        plant(onDisk + QStringLiteral("/plan.txt"), "old\n", 0644);
        const Document doc(c.backend, c.request, c.provider, remote);
        const LoadedDocument loaded = loadedOrFail(doc.load());
        EXPECT_EQ(loaded.data, QByteArray("old\n"));
        doc.store->clear();

        const SaveReceipt receipt = savedOrFail(doc.save("new\n", loaded.stamp, loaded.payload));
        const QStringList writes = doc.writes();
        // Two writes where SFTP makes four, as there are no permission changes before and after
        // the rename.
        ASSERT_EQ(writes.size(), 2) << writes.join(" | ").toStdString();
        const QString temporary = writes[0].section(u' ', 1);
        EXPECT_TRUE(
            temporaryPattern(c.remoteRoot + folder + u'/', QStringLiteral("plan.txt")).match(temporary).hasMatch())
            << temporary.toStdString();
        EXPECT_EQ(writes, (QStringList{"upload " + temporary, "rename " + temporary + " " + remote}));
        EXPECT_EQ(contentOf(onDisk + QStringLiteral("/plan.txt")), QByteArray("new\n"));
        EXPECT_TRUE(receipt.wasAtomic);
        EXPECT_EQ(receipt.warnings, QStringList());
        EXPECT_EQ(receipt.stamp.size, 4);

        // Puts a folder with content where the file was. The upload of the temporary can still
        // succeed, so the failure comes at the rename and the cleanup after it is put to the test.
        ASSERT_TRUE(QFile::remove(onDisk + QStringLiteral("/plan.txt")));
        plant(onDisk + QStringLiteral("/plan.txt/inside.txt"), "keep me\n");
        // With no expected stamp and with overwrite set, the missing file is not reported as
        // deleted and the save gets as far as the rename.
        const DocumentError blocked = errorOf(doc.save("newer\n", std::nullopt, loaded.payload, true));
        EXPECT_EQ(blocked.hint, std::optional<QString>(QStringLiteral("The original file was left unchanged.")))
            << blocked.message.toStdString();
        EXPECT_EQ(contentOf(onDisk + QStringLiteral("/plan.txt/inside.txt")), QByteArray("keep me\n"));
        EXPECT_EQ(QDir(onDisk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"plan.txt"});
        // Skipped if an assertion above ends the test. The random folder name keeps such a
        // leftover from disturbing a later run.
        QDir(onDisk).removeRecursively();
    }
}

// The conditional route: the loaded tag goes with the upload, none with overwrite or without
// one; another client's write between the check and the upload is refused by the server.
TEST(RemoteDocumentStores, WebDAVAndAzureWriteOnCondition) {
    struct Case {
        const char* name;
        ConnectorRequest request;
        DocumentProvider provider;
        QString root;
        // The expected answer for both the capabilities and the receipt, so the promise made
        // before a save and the report after it have to match.
        bool atomic;
    };
    const QList<Case> cases = {
        {"webdav", store_backend_peers::apacheRequest(), DocumentProvider::webdav, QStringLiteral("/"), true},
        {"azure", store_backend_peers::azuriteRequest(), DocumentProvider::azureBlob, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second client with its own backend and session. What it writes is a real change by
        // someone else and does not appear in the log of doc.store.
        const store_backend_peers::Store other(c.request);
        const QString path = other.child(c.root, store_backend_peers::uniqueName("plan-"), false);
        QTemporaryDir dir;
        other.ok(other.backend->upload(other.session, store_backend_peers::writeFile(dir, "v1", "old\n"), path));

        const Document doc(remoteFileBackend(c.request.kind), c.request, c.provider, path);
        const DocumentCapabilities caps = doc.backend->capabilities();
        EXPECT_EQ(caps.conflictDetection, DocumentConflictDetection::entityTag);
        EXPECT_TRUE(caps.serverSideConditionalWrite);
        EXPECT_EQ(caps.atomicReplacement, c.atomic);
        const LoadedDocument loaded = loadedOrFail(doc.load());
        // The tag is dereferenced below, so a load without one has to end the test here.
        ASSERT_TRUE(loaded.stamp.entityTag.has_value());
        doc.store->clear();

        // No progress to tell: these stores have no transfer handle.
        QFuture<DocumentBackend::SaveResult> saving = doc.backend->save("new\n", loaded.stamp, loaded.payload, false);
        while (!saving.isFinished()) {
            EXPECT_EQ(doc.backend->saveProgress(), std::nullopt);
            QThread::msleep(1);
        }
        const SaveReceipt receipt = savedOrFail(saving.result());
        // A single upload straight to the target, carrying the tag of the load. There is no
        // temporary and no rename, because the server itself compares the tag as it writes.
        EXPECT_EQ(doc.writes(), QStringList{"uploadIfMatch " + path + " " + *loaded.stamp.entityTag});
        EXPECT_EQ(receipt.wasAtomic, c.atomic);
        EXPECT_EQ(receipt.warnings, QStringList());
        ASSERT_TRUE(receipt.stamp.entityTag.has_value());
        // The receipt has to hold the tag of the new content. With the old one, the next save
        // would be refused as a conflict with the document's own write.
        EXPECT_NE(receipt.stamp.entityTag, loaded.stamp.entityTag);
        const QString back = dir.filePath("back");
        other.ok(other.backend->download(other.session, path, back));
        EXPECT_EQ(contentOf(back), QByteArray("new\n"));

        // Another client writes after the check has seen the version this save expects.
        const RemoteStatOutcome seen = resultOf(other.backend->stat(other.session, path));
        other.ok(other.backend->upload(other.session, store_backend_peers::writeFile(dir, "v2", "theirs\n"), path));
        doc.store->statOverride = [seen](int index, const QString&) -> std::optional<RemoteStatOutcome> {
            if (index == 0) return seen;
            return std::nullopt;
        };
        // Clearing restarts the stat count, so the recorded answer goes to the check of the next
        // save. The override itself stays in place.
        doc.store->clear();
        const DocumentError refused = errorOf(doc.save("mine\n", receipt.stamp, receipt.payload));
        EXPECT_EQ(doc.writes(), QStringList{"uploadIfMatch " + path + " " + *receipt.stamp.entityTag});
        EXPECT_EQ(refused.kind, DocumentError::Kind::conflict) << refused.message.toStdString();
        EXPECT_EQ(refused.message, QStringLiteral("This file changed on the server since it was opened."));
        EXPECT_EQ(refused.hint, std::optional<QString>(QStringLiteral(
                                    "The server refused the write rather than overwriting the newer version.")));
        // The refusal comes from the upload and not from a stat, so there is no server version to
        // show. A conflict found by the check before the save does carry one, as the SFTP tests
        // show.
        EXPECT_EQ(refused.remoteStamp, std::nullopt);
        other.ok(other.backend->download(other.session, path, back));
        EXPECT_EQ(contentOf(back), QByteArray("theirs\n"));
        // Must go before the next calls, or their first stat would again report the old version.
        doc.store->statOverride = nullptr;

        // Overwrite, or an expected version without a tag: no condition.
        doc.store->clear();
        // The tag in this stamp is two versions old. With overwrite it must not be sent, or the
        // server would refuse the write.
        savedOrFail(doc.save("forced\n", loaded.stamp, loaded.payload, true));
        // Loads the current version and removes the tag alone, so size and date still match the
        // server and the missing tag is the one thing being tested.
        DocumentStamp untagged = loadedOrFail(doc.load()).stamp;
        untagged.entityTag.reset();
        savedOrFail(doc.save("untagged\n", untagged, loaded.payload));
        // The log of writes includes downloads, so the load between the two saves appears in the
        // middle.
        EXPECT_EQ(doc.writes(), (QStringList{"uploadIfMatch " + path + " <none>", "download " + path,
                                             "uploadIfMatch " + path + " <none>"}));
        other.ok(other.backend->remove(other.session, path));
    }
}

TEST(RemoteDocumentStores, ARefusedPreconditionIsAConflict) {
    struct Case {
        const char* message;
        DocumentError::Kind kind;
    };
    // Needs no server, since the message alone decides. The status number, the word in other
    // capitals and the store's own error code must all be recognised. The last case shows that
    // another HTTP error stays a server error and keeps its text unchanged.
    for (const Case& c :
         {Case{"HTTP 412", DocumentError::Kind::conflict}, Case{"PRECONDITION failed", DocumentError::Kind::conflict},
          Case{"ConditionNotMet: The condition specified was not met", DocumentError::Kind::conflict},
          Case{"HTTP 500 from the server", DocumentError::Kind::server}}) {
        SCOPED_TRACE(c.message);
        const DocumentError e = PosixRemoteDocumentBackend::conditionalWriteError(QString::fromUtf8(c.message));
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.kind == DocumentError::Kind::conflict
                                 ? QStringLiteral("This file changed on the server since it was opened.")
                                 : QString::fromUtf8(c.message));
        EXPECT_EQ(e.remoteStamp, std::nullopt);
    }
}

}  // namespace remote_document_stores_test
