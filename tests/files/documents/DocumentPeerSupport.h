/*
 * Sets up a document backend whose traffic can be inspected, and looks at the results from outside
 * it. Document stacks a PosixRemoteDocumentBackend on a RecordingFileStore on a real store, so
 * load and save reach the server while the store's log shows what they asked. The result helpers
 * unpack an answer that is either a value or an error; on the wrong one they record a test failure
 * and return an empty value, so the test runs on. Planting files and reading back contents, modes
 * and temporaries goes straight to the disk, bypassing the backend under test.
 */
#pragma once

// What the remote document tests share: a document backend over a recorded real store, files
// planted on a peer's disk with their owner, mode and time, and the staging folder's contents.

#include "RecordingFileStore.h"

#include "common/SafeFile.h"
#include "files/backends/PosixRemoteDocumentBackend.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace remotedocs {

using orveltest::resultOf;

// Each call makes a new connection id, so two identities for the same path are still different
// documents. A test that needs the same one twice must keep it.
inline DocumentIdentity identityFor(DocumentProvider provider, const QString& path) {
    DocumentIdentity identity;
    identity.provider = provider;
    identity.connectionID = QUuid::createUuid();
    identity.authority = QStringLiteral("server1");
    identity.path = path;
    return identity;
}

// The document backend and the recording store under it.
struct Document {
    // Must stay declared before backend: members are initialised in this order, and the backend is
    // built from store. Both share the one object, so overrides set here take effect in the
    // backend's calls.
    std::shared_ptr<RecordingFileStore> store;
    std::shared_ptr<PosixRemoteDocumentBackend> backend;

    Document(std::shared_ptr<RemoteFileBackend> real, const ConnectorRequest& request, DocumentProvider provider,
             const QString& path)
        : store(std::make_shared<RecordingFileStore>(std::move(real))),
          backend(std::make_shared<PosixRemoteDocumentBackend>(identityFor(provider, path), store, request)) {}

    DocumentBackend::LoadResult load() const { return resultOf(backend->load()); }
    DocumentBackend::SaveResult save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                                     const DocumentPayload& payload, bool overwrite = false) const {
        return resultOf(backend->save(data, expected, payload, overwrite));
    }
    // The calls that move or change something, without connect, stat and close.
    QStringList writes() const {
        // Also drops the "resolve" lines. A log of connect, stat a, resolve a, upload b, rename b
        // a, close leaves "upload b" and "rename b a". Listings and downloads are kept.
        QStringList found;
        for (const QString& call : store->calls())
            if (call != QLatin1String("connect") && call != QLatin1String("close") &&
                !call.startsWith(QLatin1String("stat ")) && !call.startsWith(QLatin1String("resolve ")))
                found << call;
        return found;
    }
};

inline LoadedDocument loadedOrFail(const DocumentBackend::LoadResult& result) {
    if (const auto* error = std::get_if<DocumentError>(&result)) {
        // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The
        // caller goes on with an empty document.
        ADD_FAILURE() << "load failed: " << error->message.toStdString();
        return {};
    }
    return std::get<LoadedDocument>(result);
}

inline SaveReceipt savedOrFail(const DocumentBackend::SaveResult& result) {
    if (const auto* error = std::get_if<DocumentError>(&result)) {
        ADD_FAILURE() << "save failed: " << error->message.toStdString() << " / "
                      << error->hint.value_or("").toStdString();
        return {};
    }
    return std::get<SaveReceipt>(result);
}

inline DocumentError errorOf(const DocumentBackend::SaveResult& result) {
    if (const auto* error = std::get_if<DocumentError>(&result)) return *error;
    ADD_FAILURE() << "expected the save to fail";
    return {};
}

inline DocumentError errorOf(const DocumentBackend::LoadResult& result) {
    if (const auto* error = std::get_if<DocumentError>(&result)) return *error;
    ADD_FAILURE() << "expected the load to fail";
    return {};
}

// A file on the peer's disk, owned like its folder (the server's user writes it), with its
// mode and, when given, its modification time in whole seconds.
inline void plant(const QString& path, const QByteArray& bytes, mode_t mode = 0644,
                  std::optional<qint64> mtime = std::nullopt) {
    // Collects the file and each missing folder above it, and has to run before mkpath, after
    // which they all exist. With just /srv present, /srv/a/b/f.txt gives /srv/a, /srv/a/b and the
    // file, and existing ends as /srv.
    QStringList made{path};
    QString existing = QFileInfo(path).path();
    while (!QFileInfo::exists(existing)) {
        made.prepend(existing);
        existing = QFileInfo(existing).path();
    }
    // A failed ASSERT returns from plant alone; the calling test continues with the failure
    // recorded.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    // Closed before the time is set, since a later flush would move the modification time again.
    f.close();
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(existing).constData(), &folder), 0);
    // Created folders are handed over too, or the server's user could not write beside the file.
    // Giving files to another user needs the privilege to do so.
    for (const QString& item : made)
        ASSERT_EQ(::chown(QFile::encodeName(item).constData(), folder.st_uid, folder.st_gid), 0) << item.toStdString();
    // Follows the chown, which may clear the setuid and setgid bits. Setting the mode explicitly
    // also overrides whatever the umask left at creation.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    if (mtime) {
        const struct timeval times[2] = {{time_t(*mtime), 0}, {time_t(*mtime), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
}

inline QByteArray contentOf(const QString& path) {
    QFile f(path);
    // The marker tells a missing or unreadable file from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline mode_t modeOf(const QString& path) {
    struct stat st {};
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644. A failed stat gives 0.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Names in a folder that look like the save's hidden temporaries.
inline QStringList temporariesIn(const QString& folder) {
    // The temporaries start with a dot, so without the Hidden filter the list would come back
    // empty even when some were left behind.
    return QDir(folder).entryList({QStringLiteral("*.orvel-*.tmp")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

inline QStringList stagedFiles() {
    const auto folder = SafeFile::privateScratchFolder(QStringLiteral("OrvelEditor"));
    // A missing folder yields one made-up entry, so a check that nothing is staged fails here and
    // does not pass by accident.
    if (!folder) return {QStringLiteral("<no staging folder>")};
    return QDir(*folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The temporary's pattern beside a path written with its folder: "notes/.plan.txt.orvel-XXXXXXXX.tmp".
inline QRegularExpression temporaryPattern(const QString& folderPrefix, const QString& name) {
    // Escaping keeps the dots of the name literal, and the anchors rule out longer paths. With
    // "notes/" and "plan.txt", "notes/.plan.txt.orvel-0A1B2C3D.tmp" matches; the same name with
    // lowercase hex digits does not.
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(folderPrefix + u'.' + name) +
                              QStringLiteral("\\.orvel-[0-9A-F]{8}\\.tmp$"));
}

inline RemoteStatOutcome failedStat(const QString& message, bool lost = false) {
    return RemoteStatOutcome::failure(message, lost);
}

}  // namespace remotedocs
