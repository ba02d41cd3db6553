#pragma once

#include "connect/DocumentBackend.h"

#include <QUrl>

#include <optional>

// A file on this computer as a document. Read whole (a regular file of at most 64 MiB only),
// saved through a hidden temporary file renamed over the target with its permissions and owner
// carried over, and never over a version that changed on disk since it was read. There is no
// file coordinator here: an advisory flock (shared while reading, exclusive while replacing)
// orders this app's own readers and writers and those of programs that take it too. Every
// operation runs on the shared worker pool.
class LocalDocumentBackend : public DocumentBackend {
public:
    // 64 MiB: larger files are refused before anything is read.
    static constexpr qint64 maximumSize = 67'108'864;

    // scopeRoot: the granted folder the file is reached through; kept, as there is no access to
    // start on this system.
    explicit LocalDocumentBackend(QUrl url, std::optional<QUrl> scopeRoot = std::nullopt);

    const QUrl& url() const { return url_; }
    const std::optional<QUrl>& scopeRoot() const { return scopeRoot_; }

    DocumentIdentity identity() const override;
    DocumentCapabilities capabilities() const override;
    QFuture<LoadResult> load() const override;
    QFuture<StatResult> stat() const override;
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload& payload, bool overwrite) const override;

    // The save on the caller's thread (save() runs it on a worker): the file's mode as it is now,
    // a file made read-only meanwhile refused, and a file in a folder this user may not write
    // written in place (the receipt says so).
    static SaveResult saveNow(const QString& path, const QByteArray& data, const std::optional<DocumentStamp>& expected,
                              const DocumentPayload& payload, bool overwrite);
    // The stamp of the file the path names (links followed); none when it cannot be read.
    static std::optional<DocumentStamp> currentStamp(const QString& path);
    // The failure for an errno met while reading or writing ("read" or "write").
    static DocumentError documentError(int error, const QString& verb);

private:
    QUrl url_;
    std::optional<QUrl> scopeRoot_;
};
