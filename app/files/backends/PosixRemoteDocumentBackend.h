#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/DocumentBackend.h"
#include "files/backends/RemoteFileBackend.h"

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

// One file on an SFTP, FTP, SMB, WebDAV or Azure Blob store as a document. No connection is
// kept: every load, stat and save opens a session of its own on a transfer worker and closes it
// before it answers. Bytes pass through the private staging folder. A save checks that the
// server still holds the version that was opened, then writes by the route the store allows: an
// upload the server makes conditional on the entity tag, or an upload to a hidden temporary
// file beside the target renamed over it, or (for a store with neither) a direct upload. A link
// on the server is resolved first, so the file it names is the one replaced.
class PosixRemoteDocumentBackend : public DocumentBackend {
public:
    // Larger downloads are not read into memory: the editor could not open them anyway.
    static constexpr qint64 maximumLoadSize = 67'108'864;

    PosixRemoteDocumentBackend(DocumentIdentity identity, std::shared_ptr<RemoteFileBackend> backend,
                               ConnectorRequest request);

    DocumentIdentity identity() const override { return identity_; }
    DocumentCapabilities capabilities() const override;
    QFuture<LoadResult> load() const override;
    QFuture<StatResult> stat() const override;
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload& payload, bool overwrite) const override;
    // The bytes the running save has moved, as the store last told; none when no save runs or
    // its store has no transfer handle. Never waits: each call starts the next question to the
    // store when the last one has been answered, so the GUI thread may poll it.
    std::optional<qint64> saveProgress() const override;

    const ConnectorRequest& request() const { return request_; }
    const std::shared_ptr<RemoteFileBackend>& fileBackend() const { return backend_; }

    // The failure of a conditional upload: a refused precondition is a conflict.
    static DocumentError conditionalWriteError(const QString& message);
    // The hidden temporary beside `path`: "." + name + ".orvel-" + hex8 + ".tmp" in its folder.
    static QString temporaryPath(const QString& path, const QString& hex8);
    // The last component of the path, or the whole path when that is empty.
    static QString fileName(const QString& path);
    // An error of the kind with its message and hint, as every remote document backend reports.
    static DocumentError error(DocumentError::Kind kind, const QString& message,
                               const std::optional<QString>& hint = std::nullopt);
    // Why a read-only connection's documents cannot be saved.
    static const QString& readOnlyConnectionText();
    // A remote document past maximumLoadSize, named by its last path component.
    static DocumentError tooLargeError(const QString& name);
    // Writes the bytes to a new private file in the staging folder (never through a link, never
    // over anything already there); the system's description of a failure, or none.
    static std::optional<QString> writeStaged(const QString& path, const QByteArray& data);

private:
    // The core transfer handle of the save that runs, shared by every copy of one backend, with
    // the question about its progress that is on its way and the last answer.
    struct ActiveSaveSession {
        std::mutex lock;
        qint64 handle = 0;
        std::shared_ptr<RemoteSession> session;
        std::optional<QFuture<qint64>> asking;
        qint64 lastCount = 0;
    };

    struct Opened;
    Opened openSession() const;
    void closeSession(const std::shared_ptr<RemoteSession>& session) const;
    void markSaveRunning(const std::shared_ptr<RemoteSession>& session) const;
    // Back to no save; waits (on the worker) for a progress question still on its way.
    void markSaveEnded() const;
    LoadResult loadNow() const;
    StatResult statNow() const;
    SaveResult saveNow(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                       const DocumentPayload& payload, bool overwrite) const;
    SaveResult saveWith(const std::shared_ptr<RemoteSession>& session, const QByteArray& data,
                        const std::optional<DocumentStamp>& expected, const DocumentPayload& payload,
                        bool overwrite) const;
    // The rename route over `path` (the document's file, or the file its link names): warnings,
    // or the failure.
    std::variant<QStringList, DocumentError> replaceViaTemporary(const std::shared_ptr<RemoteSession>& session,
                                                                 const QString& localFile,
                                                                 const std::optional<qint32>& mode,
                                                                 const QString& path) const;

    DocumentIdentity identity_;
    std::shared_ptr<RemoteFileBackend> backend_;
    ConnectorRequest request_;
    std::shared_ptr<ActiveSaveSession> activeSave_;
};
