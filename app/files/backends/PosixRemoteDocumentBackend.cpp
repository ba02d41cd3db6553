/*
 * Loads, checks and saves one remote document for the editor, through whichever file store it is
 * given. Each public operation copies the backend into a worker job, which opens a session of its
 * own, does its steps in order while waiting on each future, and closes the session. A save
 * compares the server's stamp with the expected one, stages the bytes locally, and then picks a
 * write route from the store's features. While it runs, the session is published in a record
 * shared by the copies, so saveProgress can ask for a byte count from outside the job.
 */
#include "files/backends/PosixRemoteDocumentBackend.h"

#include "common/text/ByteCount.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/SafeFile.h"
#include "common/text/UuidText.h"
#include "connect/DocumentStaging.h"
#include "files/transfers/TransferWorkers.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using TransferWorkers::await;

DocumentError posixDocumentError(DocumentError::Kind kind, const QString& message,
                                 const std::optional<QString>& hint = std::nullopt) {
    return PosixRemoteDocumentBackend::error(kind, message, hint);
}

QString posixQuoted(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

// The stamp is what a later save compares against, so load, stat and save all build it here from
// the same fields.
DocumentStamp posixStampOf(const RemoteStat& stat) {
    DocumentStamp stamp;
    stamp.size = stat.size;
    stamp.modified = stat.modified;
    stamp.entityTag = stat.entityTag;
    stamp.versionID = stat.versionID;
    stamp.mode = stat.mode;
    return stamp;
}

// Blocks the calling worker. A future that ends without a value becomes an ordinary failure, so
// callers have one error path to handle.
RemoteOpResult posixAwaitOp(const QFuture<RemoteOpResult>& future) {
    return await(future).value_or(RemoteOpResult::failure(operationFailedMessage(), false));
}

RemoteStatOutcome posixAwaitStat(const QFuture<RemoteStatOutcome>& future) {
    return await(future).value_or(RemoteStatOutcome::failure(operationFailedMessage(), false));
}

// Removes the staged file however the operation ends.
struct PosixStagedFile {
    // Declare the guard before the file is written or downloaded: a transfer that stops halfway
    // then still has its partial file removed on return. An empty path removes nothing.
    QString path;
    ~PosixStagedFile() {
        if (!path.isEmpty()) removeStagedFile(QUrl::fromLocalFile(path));
    }
};

}  // namespace

// Exactly one of the two is set. Callers test session first and dereference error only when it is
// null, so a new return in openSession must keep to this.
struct PosixRemoteDocumentBackend::Opened {
    std::shared_ptr<RemoteSession> session;
    std::optional<DocumentError> error;
};

PosixRemoteDocumentBackend::PosixRemoteDocumentBackend(DocumentIdentity identity,
                                                       std::shared_ptr<RemoteFileBackend> backend,
                                                       ConnectorRequest request)
    : identity_(std::move(identity)),
      backend_(std::move(backend)),
      request_(std::move(request)),
      activeSave_(std::make_shared<ActiveSaveSession>()) {}

// What the editor may offer, worked out from the store's features and the connection's access mode
// without any traffic. saveNow tests upload support and access mode again itself, so it does not
// depend on the caller having looked here.
DocumentCapabilities PosixRemoteDocumentBackend::capabilities() const {
    const RemoteFeatures features = backend_->features();
    const bool readOnly = request_.accessMode == ConnectionAccessMode::readOnly;
    DocumentCapabilities c;
    // Both conditions must hold: a store that can upload still reports no writing on a read-only
    // connection, and Save As follows the same answer.
    c.canWrite = backend_->supportsUpload() && !readOnly;
    c.conflictDetection = features.serverSideConditionalWrite ? DocumentConflictDetection::entityTag
                                                              : DocumentConflictDetection::modificationDate;
    c.atomicReplacement = features.atomicReplacement;
    c.serverSideConditionalWrite = features.serverSideConditionalWrite;
    c.preservesPermissions = features.preservesPermissions;
    c.preservesMetadata = false;
    c.supportsSaveAs = c.canWrite;
    if (readOnly) c.readOnlyReason = PosixRemoteDocumentBackend::readOnlyConnectionText();
    return c;
}

// Returns nothing on success and the system's error text on failure. A partly written file is left
// for the caller's PosixStagedFile to remove.
std::optional<QString> PosixRemoteDocumentBackend::writeStaged(const QString& path, const QByteArray& data) {
    const int fd = SafeFile::createPrivate(path);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    qint64 done = 0;
    while (done < data.size()) {
        // write() may take fewer bytes than offered. With 10 bytes and a first call that takes 4,
        // done becomes 4 and the next call offers the remaining 6 from offset 4. Empty data skips
        // the loop and leaves an empty file.
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            // Kept before close(), which may set errno itself.
            const int error = errno;
            ::close(fd);
            return QString::fromLocal8Bit(std::strerror(error));
        }
        done += n;
    }
    // Some file systems report a failed write only at close, so success is not claimed before this
    // returns 0.
    if (::close(fd) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

// "/srv/a.txt" gives "a.txt". Without a slash lastIndexOf is -1, so mid(0) keeps the whole text. A
// path ending in a slash has nothing after it and comes back whole, so a message still has
// something to show.
QString PosixRemoteDocumentBackend::fileName(const QString& path) {
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? path : last;
}

DocumentError PosixRemoteDocumentBackend::error(DocumentError::Kind kind, const QString& message,
                                                const std::optional<QString>& hint) {
    DocumentError error;
    error.kind = kind;
    error.message = message;
    error.hint = hint;
    return error;
}

const QString& PosixRemoteDocumentBackend::readOnlyConnectionText() {
    static const QString text =
        QStringLiteral("This connection is read-only. Change Access in the connection editor to allow writes.");
    return text;
}

// Used for the size the server announces and again for the bytes that arrived, so both cases read
// alike.
DocumentError PosixRemoteDocumentBackend::tooLargeError(const QString& name) {
    return posixDocumentError(DocumentError::Kind::tooLarge,
                              posixQuoted(name) + QStringLiteral(" is larger than ") +
                                  formatByteCount(maximumLoadSize) +
                                  QStringLiteral(", which is too large to edit here."),
                              QStringLiteral("Download it instead, or open it in another app."));
}

// Puts the temporary name in the same folder as the target, so the final rename does not have to
// move the file between folders. For "/srv/a.txt" the slash is at 4 and the folder is "/srv"; for
// "/a.txt" it is at 0 and the folder is "/"; for "a.txt" there is none and the folder becomes ".".
QString PosixRemoteDocumentBackend::temporaryPath(const QString& path, const QString& hex8) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (folder.isEmpty()) folder = QStringLiteral(".");
    const QString name = QLatin1Char('.') + fileName(path) + QStringLiteral(".orvel-") + hex8 + QStringLiteral(".tmp");
    // A bare name stays bare, relative to the same place as the original path.
    if (folder == QLatin1String(".")) return name;
    // The root folder already ends in a slash, so adding another would give "//".
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Tells a refused precondition from other write failures by the message text alone, compared in
// lower case. HTTP status 412 means Precondition Failed. A match becomes a conflict; other
// messages are classified with server as the fallback kind.
DocumentError PosixRemoteDocumentBackend::conditionalWriteError(const QString& message) {
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("412")) || lower.contains(QLatin1String("precondition")) ||
        lower.contains(QLatin1String("conditionnotmet")))
        return posixDocumentError(
            DocumentError::Kind::conflict, QStringLiteral("This file changed on the server since it was opened."),
            QStringLiteral("The server refused the write rather than overwriting the newer version."));
    return DocumentError::classified(message, std::nullopt, DocumentError::Kind::server);
}

// Fills in the secrets, connects, and turns every outcome into either a session or an error. It
// blocks on both steps, so it belongs on a transfer worker. The caller owns the session it gets
// and must pass it to closeSession.
PosixRemoteDocumentBackend::Opened PosixRemoteDocumentBackend::openSession() const {
    // The secrets are filled in on the core-call executor; this worker only waits for them.
    const std::optional<ConnectorRequest> resolved = await(request_.withSecrets());
    if (!resolved)
        return {nullptr,
                DocumentError::classified(operationFailedMessage(), std::nullopt, DocumentError::Kind::connectivity)};
    const std::optional<RemoteConnectOutcome> outcome = await(backend_->connect(*resolved));
    if (!outcome)
        return {nullptr,
                DocumentError::classified(operationFailedMessage(), std::nullopt, DocumentError::Kind::connectivity)};
    switch (outcome->kind) {
    case RemoteConnectOutcome::Kind::connected:
        if (outcome->session) return {outcome->session, std::nullopt};
        // Connected without a session is treated as a connectivity failure by the return after the
        // switch.
        break;
    case RemoteConnectOutcome::Kind::needsTrust:
        // Trust is granted in the file browser, never from the editor.
        if (outcome->challenge && outcome->challenge->isChanged())
            return {
                nullptr,
                posixDocumentError(
                    DocumentError::Kind::untrustedHost,
                    QStringLiteral("The server's identity has changed since it was trusted."),
                    QStringLiteral("Review the new host key in the file browser for this connection before editing."))};
        return {nullptr,
                posixDocumentError(
                    DocumentError::Kind::untrustedHost, QStringLiteral("The server's identity isn't trusted yet."),
                    QStringLiteral("Trust its host key in the file browser for this connection (Trust Once or "
                                   "Always Trust), then try again."))};
    case RemoteConnectOutcome::Kind::failure:
        return {nullptr, DocumentError::classified(outcome->message, outcome->hint, DocumentError::Kind::connectivity)};
    }
    return {nullptr,
            DocumentError::classified(operationFailedMessage(), std::nullopt, DocumentError::Kind::connectivity)};
}

// Waits until the close is done, so an operation's result is not delivered while its session is
// still closing.
void PosixRemoteDocumentBackend::closeSession(const std::shared_ptr<RemoteSession>& session) const {
    TransferWorkers::awaitDone(backend_->close(session));
}

QFuture<DocumentBackend::LoadResult> PosixRemoteDocumentBackend::load() const {
    // The job holds a copy of the backend, so it can outlive the object it was started from. The
    // copy shares the store and the active-save record through their pointers.
    return TransferWorkers::run<LoadResult>(TransferWorkers::pool(), [self = *this] { return self.loadNow(); });
}

QFuture<DocumentBackend::StatResult> PosixRemoteDocumentBackend::stat() const {
    return TransferWorkers::run<StatResult>(TransferWorkers::pool(), [self = *this] { return self.statNow(); });
}

QFuture<DocumentBackend::SaveResult> PosixRemoteDocumentBackend::save(const QByteArray& data,
                                                                      const std::optional<DocumentStamp>& expected,
                                                                      const DocumentPayload& payload,
                                                                      bool overwrite) const {
    // The arguments arrive as references that may be gone before the worker starts, so each is
    // captured by value. The copied backend still points to the same activeSave_, which is how
    // saveProgress on the original sees this save.
    return TransferWorkers::run<SaveResult>(TransferWorkers::pool(),
                                            [self = *this, data, expected, payload, overwrite] {
                                                return self.saveNow(data, expected, payload, overwrite);
                                            });
}

// Stats, downloads to a private staged file and reads that back. The body is a lambda so that each
// early return still passes through the one closeSession below.
DocumentBackend::LoadResult PosixRemoteDocumentBackend::loadNow() const {
    const Opened opened = openSession();
    if (!opened.session) return *opened.error;
    const std::shared_ptr<RemoteSession>& session = opened.session;
    const QString name = fileName(identity_.path);
    const LoadResult result = [&]() -> LoadResult {
        DocumentStamp stamp;
        const RemoteStatOutcome before = posixAwaitStat(backend_->stat(session, identity_.path));
        switch (before.kind) {
        case RemoteStatOutcome::Kind::found:
            stamp = posixStampOf(before.stat);
            break;
        // A failed stat does not stop the load. The stamp keeps its defaults, and the download
        // decides whether the file can be had.
        case RemoteStatOutcome::Kind::failure:
            debugLog(LogCategory::transfers,
                     []() -> QString { return QStringLiteral("editor: stat unavailable before load"); });
            break;
        case RemoteStatOutcome::Kind::notFound:
            return posixDocumentError(DocumentError::Kind::notFound,
                                      posixQuoted(name) + QStringLiteral(" is no longer on the server."));
        }
        // Checked before the download so that a file announced as too large costs no transfer.
        if (stamp.size > maximumLoadSize) return tooLargeError(name);
        const std::optional<QUrl> url = stagedFileURL(identity_, StagedFileLabel::download);
        if (!url)
            return posixDocumentError(DocumentError::Kind::localCache,
                                      QStringLiteral("The downloaded copy couldn't be read."));
        // The guard lives inside the lambda, so the staged copy is gone before the session is
        // closed.
        const PosixStagedFile staged{url->toLocalFile()};
        const RemoteOpResult got = posixAwaitOp(backend_->download(session, identity_.path, staged.path));
        if (!got.succeeded) return DocumentError::classified(got.message, std::nullopt, DocumentError::Kind::server);
        // A server that sent more than it announced is held to the same ceiling.
        const SafeFile::Read read = SafeFile::read(staged.path, maximumLoadSize);
        if (read.failure == SafeFile::Failure::tooLarge) return tooLargeError(name);
        if (!read.ok())
            return posixDocumentError(DocumentError::Kind::localCache,
                                      QStringLiteral("The downloaded copy couldn't be read."));
        // A negative size means none was learnt from the server, so the count of bytes read takes
        // its place.
        if (stamp.size < 0) stamp.size = read.bytes.size();
        LoadedDocument loaded;
        loaded.data = read.bytes;
        loaded.stamp = stamp;
        loaded.payload = DocumentPayload::posix(stamp.mode);
        return loaded;
    }();
    closeSession(session);
    return result;
}

// The three outcomes stay apart: a stamp for a file that exists, an empty optional for one that is
// gone, and an error when the server could not tell. Callers must not take the empty optional for
// a failure.
DocumentBackend::StatResult PosixRemoteDocumentBackend::statNow() const {
    const Opened opened = openSession();
    if (!opened.session) return *opened.error;
    const RemoteStatOutcome outcome = posixAwaitStat(backend_->stat(opened.session, identity_.path));
    closeSession(opened.session);
    switch (outcome.kind) {
    case RemoteStatOutcome::Kind::found:
        return std::optional<DocumentStamp>(posixStampOf(outcome.stat));
    case RemoteStatOutcome::Kind::notFound:
        return std::optional<DocumentStamp>();
    case RemoteStatOutcome::Kind::failure:
        break;
    }
    return DocumentError::classified(outcome.message, std::nullopt, DocumentError::Kind::server);
}

// Refuses read-only cases, then wraps saveWith between opening and closing a session. The order at
// the end matters: markSaveEnded must come before closeSession, because it waits for a progress
// question still using that session.
DocumentBackend::SaveResult PosixRemoteDocumentBackend::saveNow(const QByteArray& data,
                                                                const std::optional<DocumentStamp>& expected,
                                                                const DocumentPayload& payload, bool overwrite) const {
    // Refused before any traffic.
    if (!backend_->supportsUpload())
        return posixDocumentError(DocumentError::Kind::readOnly,
                                  backend_->displayName() + QStringLiteral(" here is read-only."));
    if (request_.accessMode == ConnectionAccessMode::readOnly)
        return posixDocumentError(DocumentError::Kind::readOnly, readOnlyConnectionText());
    const Opened opened = openSession();
    if (!opened.session) return *opened.error;
    markSaveRunning(opened.session);
    const SaveResult result = saveWith(opened.session, data, expected, payload, overwrite);
    markSaveEnded();
    closeSession(opened.session);
    return result;
}

// Checks the server's version, stages the bytes, writes by one of three routes, and reads the new
// stamp back. Errors return early up to the write; once the content is on the server, later
// trouble becomes a warning or a guessed stamp instead of a failed save.
DocumentBackend::SaveResult PosixRemoteDocumentBackend::saveWith(const std::shared_ptr<RemoteSession>& session,
                                                                 const QByteArray& data,
                                                                 const std::optional<DocumentStamp>& expected,
                                                                 const DocumentPayload& payload, bool overwrite) const {
    const QString& path = identity_.path;
    const QString name = fileName(path);
    const RemoteFeatures features = backend_->features();

    // The server must still hold the version that was opened.
    std::optional<qint32> serverMode;
    if (overwrite) {
        // An overwrite skips the conflict check and wants only the current mode, so a failed or
        // empty stat is ignored. With neither overwrite nor an expected stamp there is no stat at
        // all and serverMode stays unset.
        const RemoteStatOutcome now = posixAwaitStat(backend_->stat(session, path));
        if (now.kind == RemoteStatOutcome::Kind::found) serverMode = now.stat.mode;
    } else if (expected) {
        const RemoteStatOutcome now = posixAwaitStat(backend_->stat(session, path));
        switch (now.kind) {
        case RemoteStatOutcome::Kind::failure:
            if (now.sessionLost)
                return DocumentError::classified(now.message, std::nullopt, DocumentError::Kind::connectivity);
            // On the rename route nothing else would protect a newer version on the server.
            return posixDocumentError(DocumentError::Kind::server,
                                      QStringLiteral("Couldn't check ") + posixQuoted(name) +
                                          QStringLiteral(" on the server before saving: ") + now.message,
                                      QStringLiteral("Try again, or use overwrite to replace it anyway."));
        case RemoteStatOutcome::Kind::notFound:
            return posixDocumentError(DocumentError::Kind::notFound,
                                      posixQuoted(name) + QStringLiteral(" has been deleted on the server."),
                                      QStringLiteral("Save it under a new name to keep your edits."));
        case RemoteStatOutcome::Kind::found: {
            const DocumentStamp current = posixStampOf(now.stat);
            // By date on every store; where the store checks tags, it does so as well.
            if (!expected->matches(current, DocumentConflictDetection::modificationDate)) {
                DocumentError conflict = posixDocumentError(
                    DocumentError::Kind::conflict,
                    posixQuoted(name) + QStringLiteral(" changed on the server since it was opened."),
                    QStringLiteral("Someone else may have edited it."));
                // The server's stamp goes along with the conflict, so the caller has the version
                // that got in the way.
                conflict.remoteStamp = current;
                return conflict;
            }
            serverMode = now.stat.mode;
            break;
        }
        }
    }

    // Stage the edit.
    const std::optional<QUrl> url = stagedFileURL(identity_, StagedFileLabel::upload);
    if (!url)
        return posixDocumentError(DocumentError::Kind::localCache,
                                  QStringLiteral("The edit couldn't be staged for upload."),
                                  QStringLiteral("The private staging folder couldn't be used."));
    // The guard exists before writeStaged runs, so a half-written copy is removed too.
    const PosixStagedFile staged{url->toLocalFile()};
    if (const std::optional<QString> failed = writeStaged(staged.path, data))
        return posixDocumentError(DocumentError::Kind::localCache,
                                  QStringLiteral("The edit couldn't be staged for upload."), *failed);

    // The mode remembered in the payload wins over the server's. With 0644 in the payload and 0600
    // found just now, 0644 is applied; without one in the payload, 0600 is kept.
    const std::optional<qint32> mode =
        payload.kind == DocumentPayload::Kind::posix && payload.mode ? payload.mode : serverMode;
    QStringList warnings;
    bool wasAtomic = false;
    QString writtenPath = path;
    if (features.serverSideConditionalWrite) {
        // No tag is sent for an overwrite, for a save without an expected stamp, or when that
        // stamp has no tag. Otherwise the server compares the tag itself, which covers a change
        // made after the stat above.
        const std::optional<QString> ifMatch = overwrite || !expected ? std::nullopt : expected->entityTag;
        const RemoteOpResult written = posixAwaitOp(backend_->uploadIfMatch(session, staged.path, path, ifMatch));
        if (!written.succeeded) return conditionalWriteError(written.message);
        wasAtomic = features.atomicReplacement;
    } else if (features.atomicReplacement) {
        // A link on the server stays a link: the save writes the file it names, through a
        // temporary beside that file; a link the server cannot resolve is written in place.
        const RemoteWriteTarget target = await(backend_->writeTarget(session, path))
                                             .value_or(RemoteWriteTarget::failure(operationFailedMessage(), false));
        switch (target.kind) {
        case RemoteWriteTarget::Kind::failure:
            if (target.sessionLost)
                return DocumentError::classified(target.message, std::nullopt, DocumentError::Kind::connectivity);
            return posixDocumentError(DocumentError::Kind::server,
                                      QStringLiteral("Couldn't check ") + posixQuoted(name) +
                                          QStringLiteral(" on the server before saving: ") + target.message,
                                      QStringLiteral("The file on the server was left unchanged."));
        case RemoteWriteTarget::Kind::notFound:
        case RemoteWriteTarget::Kind::replace: {
            // For a link this is the file it resolves to, so the rename replaces that file and not
            // the link. A path not found has nothing to resolve and is created under its own name.
            writtenPath = target.kind == RemoteWriteTarget::Kind::replace ? target.path : path;
            auto replaced = replaceViaTemporary(session, staged.path, mode, writtenPath);
            // The variant holds either the error or the warnings, so the error must be ruled out
            // before std::get reads the list.
            if (auto* error = std::get_if<DocumentError>(&replaced)) return *error;
            warnings += std::get<QStringList>(replaced);
            wasAtomic = true;
            break;
        }
        case RemoteWriteTarget::Kind::inPlace: {
            // wasAtomic stays false on this route, which also skips the permission step below.
            const RemoteOpResult written = posixAwaitOp(backend_->uploadInPlace(session, staged.path, path));
            if (!written.succeeded)
                return DocumentError::classified(written.message, std::nullopt, DocumentError::Kind::server);
            warnings << QStringLiteral("The server couldn't resolve this link, so the edit was written directly "
                                       "over the file it names.");
            break;
        }
        }
    } else {
        const RemoteOpResult written = posixAwaitOp(backend_->upload(session, staged.path, path));
        if (!written.succeeded)
            return DocumentError::classified(written.message, std::nullopt, DocumentError::Kind::server);
        warnings << QStringLiteral(
            "This server can't replace a file atomically, so the edit was written directly over it.");
    }

    // Applied to writtenPath, which differs from path when a link was resolved. On the
    // temporary-file route this repeats the mode set before the rename, and here a failure is
    // reported. The content is already saved, so it adds a warning and not an error.
    if (mode && features.preservesPermissions && wasAtomic) {
        if (!posixAwaitOp(backend_->setPermissions(session, writtenPath, *mode)).succeeded)
            warnings << QStringLiteral("The file's permissions couldn't be restored.");
    }

    SaveReceipt receipt;
    // Asks about the path the document was opened by, as load and the next check do, so that the
    // stamps compare like with like.
    const RemoteStatOutcome after = posixAwaitStat(backend_->stat(session, path));
    if (after.kind == RemoteStatOutcome::Kind::found) {
        receipt.stamp = posixStampOf(after.stat);
        // When the server gives no mode, the one this save meant to apply is remembered for the
        // next save.
        receipt.payload = DocumentPayload::posix(after.stat.mode ? after.stat.mode : mode);
    } else {
        // Written, but the stamp cannot be read back: without a date of the server's, the next
        // check must not compare one.
        receipt.stamp.size = data.size();
        receipt.stamp.mode = mode;
        receipt.stamp.modifiedIsGuess = true;
        receipt.payload = DocumentPayload::posix(mode);
    }
    receipt.wasAtomic = wasAtomic;
    receipt.warnings = warnings;
    return receipt;
}

// Uploads beside the target, sets the mode, then renames over it. The target is not touched before
// the rename, so a failure up to there leaves the old content in place. Success gives an empty
// list of warnings.
std::variant<QStringList, DocumentError>
PosixRemoteDocumentBackend::replaceViaTemporary(const std::shared_ptr<RemoteSession>& session, const QString& localFile,
                                                const std::optional<qint32>& mode, const QString& path) const {
    // The first eight characters of a new UUID keep repeated or parallel saves of one file from
    // sharing a temporary name.
    const QString temporary = temporaryPath(path, uuidText(QUuid::createUuid()).left(8));
    const RemoteOpResult uploaded = posixAwaitOp(backend_->upload(session, localFile, temporary));
    if (!uploaded.succeeded) {
        // The upload may have left part of a file. The result of the removal is ignored so that
        // the upload's own error is the one reported.
        posixAwaitOp(backend_->remove(session, temporary));
        return DocumentError::classified(uploaded.message, std::nullopt, DocumentError::Kind::server);
    }
    // Done before the rename so that the file already has its mode when it appears under the real
    // name. The result is not checked here; saveWith sets the mode again and warns if that fails.
    if (mode && backend_->features().preservesPermissions)
        posixAwaitOp(backend_->setPermissions(session, temporary, *mode));
    const RemoteOpResult renamed = posixAwaitOp(backend_->rename(session, temporary, path));
    if (!renamed.succeeded) {
        posixAwaitOp(backend_->remove(session, temporary));
        return DocumentError::classified(renamed.message, QStringLiteral("The original file was left unchanged."),
                                         DocumentError::Kind::server);
    }
    return QStringList();
}

// Publishes the session for saveProgress, which may run on another thread, so every field changes
// under the lock. The old question and count are cleared so that this save starts from 0.
void PosixRemoteDocumentBackend::markSaveRunning(const std::shared_ptr<RemoteSession>& session) const {
    std::lock_guard hold(activeSave_->lock);
    activeSave_->handle = session->handle();
    // A handle of 0 leaves the session empty, and saveProgress then reports no progress for this
    // save.
    activeSave_->session = session->handle() != 0 ? session : nullptr;
    activeSave_->asking.reset();
    activeSave_->lastCount = 0;
}

// Withdraws the session first, so that no new question can start, and then waits for the one
// already asked.
void PosixRemoteDocumentBackend::markSaveEnded() const {
    std::optional<QFuture<qint64>> asking;
    {
        std::lock_guard hold(activeSave_->lock);
        activeSave_->handle = 0;
        activeSave_->session.reset();
        // The future is taken out under the lock but awaited after its release; waiting inside
        // would block saveProgress callers until the answer came.
        asking = std::exchange(activeSave_->asking, std::nullopt);
        activeSave_->lastCount = 0;
    }
    // No question about this session may still be on its way once it is closed.
    if (asking) TransferWorkers::await(*asking);
}

// Returns the last known count without waiting and keeps at most one question under way. The first
// poll asks and returns 0; once 4096 has come back, the next poll returns 4096 and asks again.
// Nothing is returned when no save is running.
std::optional<qint64> PosixRemoteDocumentBackend::saveProgress() const {
    std::lock_guard hold(activeSave_->lock);
    ActiveSaveSession& active = *activeSave_;
    if (active.handle == 0 || !active.session) return std::nullopt;
    if (active.asking && active.asking->isFinished()) {
        // A cancelled or empty future has no result to read; the last count then stands.
        if (!active.asking->isCanceled() && active.asking->resultCount() > 0) {
            try {
                // Taking the larger value keeps progress from running backwards: after 4096, an
                // answer of 0 still shows 4096. result() rethrows an exception stored in the
                // future, and the catch drops it so that a failed question does not disturb the
                // caller.
                active.lastCount = std::max(active.lastCount, active.asking->result());
            } catch (...) {
            }
        }
        active.asking.reset();
    }
    // Asked while the lock is held, so markSaveEnded either finds this future and waits for it, or
    // has already cleared the handle and no question is asked.
    if (!active.asking) active.asking = backend_->transferredBytes(active.session);
    return active.lastCount;
}
