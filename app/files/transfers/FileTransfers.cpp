/*
 * Turns the files a person picks in a browser into queued transfer jobs, and does the work of
 * those jobs on background workers. Queueing begins on the GUI thread, moves to a worker for
 * whatever reads the disk, and returns to the GUI thread to build the jobs and hand them to the
 * model's transfer queue. A job's work then opens a session, installs the abort hook, moves the
 * data and closes the session, answering no text on success and a failure text otherwise. Job
 * copies share their interrupt, failure and progress objects through shared pointers, which is how
 * the queue follows and stops running work.
 */
#include "files/transfers/FileTransfers.h"

#include "common/DebugLog.h"
#include "common/threads/MainThread.h"
#include "common/SafeFile.h"
#include "files/browser/FileBrowserModel.h"
#include "files/transfers/FolderWalks.h"
#include "files/transfers/LocalDestinations.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/backends/RemoteNames.h"
#include "files/transfers/TransferJobSupport.h"
#include "files/transfers/TransferWorkers.h"
#include "library/records/Connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

using TransferWorkers::await;

// A destination held for one job; released when the last holder (the queued work, the running
// task) lets go.
class Reservation {
public:
    // Takes over a path that LocalDestinations::reserve has already granted. It claims nothing
    // itself, so constructing one for an unclaimed path would end in a release that matches no
    // reservation.
    explicit Reservation(QString path) : m_path(std::move(path)) {}
    ~Reservation() { LocalDestinations::release(m_path); }
    // A copy would release the same path a second time, so holders share one object through
    // shared_ptr instead.
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    QString m_path;
};

// The free name for `name` in the folder, reserved at once: a name picked meanwhile by another
// queueing is skipped.
QString reserveFree(const QUrl& folder, const QString& name) {
    for (;;) {
        // Finding a free name and claiming it are two steps, and another worker can claim the name
        // in between. The claim decides: when reserve answers false, the loop asks for a name
        // again.
        const QString candidate = LocalFolderAccess::uniqueDestination(folder, name).toLocalFile();
        if (LocalDestinations::reserve(candidate)) return candidate;
    }
}

// Connects with the request's secrets filled in; a trust challenge or a failure gives its text.
struct Opened {
    // Null exactly when opening failed. Callers test this pointer, not the text beside it.
    std::shared_ptr<RemoteSession> session;
    QString failure;
};

// Must run on a worker, since it waits for two asynchronous steps in turn. An await that yields no
// value becomes the general failure text. On success the caller has to close the session.
Opened openSession(RemoteFileBackend& backend, const ConnectorRequest& request) {
    // The filled-in secrets exist only in this local copy; the job's own request stays without
    // them for as long as it sits in the queue.
    const std::optional<ConnectorRequest> resolved = await(request.withSecrets());
    if (!resolved) return {nullptr, operationFailedMessage()};
    const std::optional<RemoteConnectOutcome> outcome = await(backend.connect(*resolved));
    if (!outcome) return {nullptr, operationFailedMessage()};
    switch (outcome->kind) {
    case RemoteConnectOutcome::Kind::connected:
        // A connected outcome without a session counts as a failure, which lets callers use a
        // non-null session as the sign of success.
        if (outcome->session) return {outcome->session, {}};
        return {nullptr, operationFailedMessage()};
    case RemoteConnectOutcome::Kind::needsTrust:
        // The text about a changed identity needs a challenge that says so; a needsTrust outcome
        // without a challenge falls back to the untrusted text.
        return {nullptr, outcome->challenge && outcome->challenge->isChanged() ? FileTransfers::changedIdentityText()
                                                                               : FileTransfers::untrustedText()};
    case RemoteConnectOutcome::Kind::failure:
        return {nullptr, outcome->message};
    }
    // Reached only for a kind that none of the cases names.
    return {nullptr, operationFailedMessage()};
}

// Creates the folder that a folder download fills; no value means it is there and usable. The
// parent must exist already, as mkdir makes one level only.
std::optional<QString> makeTopFolder(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0777) == 0) return std::nullopt;
    // Saved at once, because the lstat below may overwrite errno and the message would then
    // describe the wrong call.
    const int error = errno;
    struct stat st {};
    // A folder already in place is accepted. lstat does not follow links, so a symbolic link at
    // this path is refused even when it points to a folder, and the download is not led elsewhere
    // through it.
    if (error == EEXIST && ::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return QStringLiteral("Couldn't create folder: ") + QString::fromLocal8Bit(std::strerror(error));
}

// Once the session is open, no branch returns early: each sets failure and falls through to the
// close at the end. A new step should do the same, or the session stays open.
std::optional<QString> runDownload(const FileTransfers::DownloadJob& job) {
    const Opened opened = openSession(*job.backend, job.request);
    if (!opened.session) return opened.failure;
    const std::shared_ptr<RemoteSession> session = opened.session;
    // Fires at once when the job was cancelled before the session opened.
    job.interrupt->install([backend = job.backend, session] { backend->abort(session); });
    std::optional<QString> failure;
    if (!job.isDirectory) {
        if (job.bytes)
            job.bytes->setInFlight([backend = job.backend, session] { return backend->transferredBytes(session); });
        // Blocks this worker until the transfer ends. A future without a result is turned into an
        // ordinary failed result, so it is recorded like the others.
        const RemoteOpResult result = await(job.backend->download(session, job.remotePath, job.destination))
                                          .value_or(RemoteOpResult::failure(operationFailedMessage(), false));
        // The installed closure asks the backend about this session, so it has to go before the
        // session is closed below.
        if (job.bytes) job.bytes->clearInFlight();
        if (result.succeeded) {
            job.failures->addSucceeded();
        } else {
            // The message goes both to the collector, which the TransferJob shares, and to the
            // return value, which is the work's answer.
            job.failures->record(job.name, result.message);
            failure = result.message;
        }
    } else if (const auto problem = makeTopFolder(job.destination)) {
        failure = problem;
    } else {
        failure = FolderWalks::downloadRemoteFolderNow(*job.backend, session, job.remotePath, job.destination,
                                                       *job.failures, job.progress, FolderWalks::LocalNames::visible);
        // The walk can end without a failure of its own although single items inside the folder
        // failed; the summary of those then becomes the job's answer.
        if (!failure) failure = job.failures->summary();
    }
    TransferWorkers::awaitDone(job.backend->close(session));
    return failure;
}

std::optional<QString> runUpload(const FileTransfers::UploadJob& job) {
    // The item the person chose is taken as it is (a link as what it names), but only a file or
    // a folder is read.
    struct stat st {};
    // Checked before connecting, so a pipe or a device costs no session. When stat itself fails
    // the condition is false and the job goes on, leaving an unreadable path to the upload step.
    if (::stat(QFile::encodeName(job.localPath).constData(), &st) == 0 &&
        SafeFile::kindOf(st) != SafeFile::Kind::regular && SafeFile::kindOf(st) != SafeFile::Kind::folder)
        return job.name + QStringLiteral(": not a regular file");
    const Opened opened = openSession(*job.backend, job.request);
    if (!opened.session) return opened.failure;
    const std::shared_ptr<RemoteSession> session = opened.session;
    // Installed before the remote name is looked up, so a cancellation can also abort that lookup
    // and not just the transfer.
    job.interrupt->install([backend = job.backend, session] { backend->abort(session); });
    // Set and cleared here, under the tracker's lock: cleared before close, so no read asks
    // the backend about a closed session.
    job.tracker->setInFlight([backend = job.backend, session] { return backend->transferredBytes(session); });
    std::optional<QString> failure;
    // Holds the remote name's reservation. As a local of the whole function it outlives the upload
    // and the close, so the name stays claimed until the job is done. A request without a
    // connection ID passes the null QUuid.
    const RemoteNameChoice chosen = availableRemoteName(*job.backend, session, job.remoteFolder, job.name,
                                                        job.request.connectionID.value_or(QUuid()), job.isDirectory);
    if (chosen.failure) {
        failure = chosen.failure;
    } else {
        // Uploads under the reserved name, which can differ from job.name when that one is not
        // available.
        failure =
            FolderWalks::uploadLocalItemNow(*job.backend, session, job.localPath, job.isDirectory, job.remoteFolder,
                                            chosen.reservation->name(), job.tracker.get(), *job.failures, job.progress);
        if (!failure) failure = job.failures->summary();
    }
    job.tracker->clearInFlight();
    TransferWorkers::awaitDone(job.backend->close(session));
    return failure;
}

struct LocalItem {
    QString path;
    QString name;
    bool isDirectory = false;
    qint64 size = 0;
};

// Type and size of what the person chose, following a link; a path that cannot be read is a
// file unless it ends in "/".
LocalItem readLocalItem(const QUrl& url) {
    LocalItem item;
    const QString raw = url.toLocalFile();
    // cleanPath drops a trailing slash, without which fileName would be empty: "/home/a/docs/"
    // becomes "/home/a/docs" and gives "docs". The raw text is kept because the fallback below
    // still needs that slash.
    item.path = QDir::cleanPath(raw);
    item.name = QFileInfo(item.path).fileName();
    struct stat st {};
    if (::stat(QFile::encodeName(item.path).constData(), &st) == 0) {
        item.isDirectory = S_ISDIR(st.st_mode);
        // Only a regular file has a size here; a folder's total is counted separately, and other
        // kinds are refused when the job runs.
        item.size = SafeFile::kindOf(st) == SafeFile::Kind::regular ? qint64(st.st_size) : 0;
    } else {
        item.isDirectory = raw.endsWith(QLatin1Char('/'));
    }
    return item;
}

}  // namespace

namespace FileTransfers {

QString untrustedText() {
    return QStringLiteral("The server identity is not trusted yet; open the connection to trust it.");
}

QString changedIdentityText() {
    return QStringLiteral("The server identity has changed; open the connection to review it.");
}

// Nothing runs until the returned closure is called. Each call copies the job into the worker's
// task, so the task does not depend on the closure staying alive.
TransferCenter::Work downloadWork(DownloadJob job) {
    return [job = std::move(job)] {
        return TransferWorkers::run<std::optional<QString>>(TransferWorkers::pool(),
                                                            [job] { return runDownload(job); });
    };
}

// Counting has its own workers, counting() rather than pool(), so measuring a large remote folder
// takes no place from the transfers themselves.
TransferCenter::TotalCounter downloadCounter(DownloadJob job) {
    return [job = std::move(job)] {
        return TransferWorkers::run<qint64>(TransferWorkers::counting(), [job]() -> qint64 {
            const Opened opened = openSession(*job.backend, job.request);
            if (!opened.session) return 0;
            const qint64 bytes =
                FolderWalks::measureRemoteFolderNow(*job.backend, opened.session, job.remotePath, job.progress);
            TransferWorkers::awaitDone(job.backend->close(opened.session));
            return bytes;
        });
    };
}

void download(FileBrowserModel& model, ConnectionKind kind, const ConnectorRequest& request,
              const QList<RemoteDragItem>& items, const QUrl& folder) {
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(kind);
    // Without a backend or with a folder that is not local, the call ends silently: no job appears
    // and no error is shown.
    if (!backend || !folder.isLocalFile()) return;
    QList<RemoteDragItem> usable;
    for (const RemoteDragItem& item : items) {
        // Refusal is per item: a bad name is logged and dropped while the remaining items still
        // download.
        if (isAcceptableEntryName(item.name, kind)) {
            usable.append(item);
            continue;
        }
        debugLog(LogCategory::transfers,
                 [&]() -> QString { return QStringLiteral("download: refused the item name of ") + item.path; });
    }
    if (usable.isEmpty()) return;
    // Turns null when the model is destroyed. It is dereferenced only in the closure posted to the
    // main thread, after a null check; the worker merely carries it along.
    QPointer<FileBrowserModel> target(&model);
    // Free names read the disk: a worker picks and reserves them, the GUI thread queues.
    TransferWorkers::pool().start([target, backend, request, usable, folder] {
        // held and destinations run parallel to usable, so index i means the same item in all
        // three. An item skipped in the loop below would shift the later ones onto wrong
        // destinations.
        QList<std::shared_ptr<Reservation>> held;
        QStringList destinations;
        for (const RemoteDragItem& item : usable) {
            // Named from the server's own bytes, as each item of a folder is: a control or
            // direction character in the name never reaches the local file's name.
            const QString destination =
                reserveFree(folder, localNameFor(RemoteEntry{item.name, item.path, item.isDirectory, item.size, {}}));
            destinations.append(destination);
            held.append(std::make_shared<Reservation>(destination));
        }
        MainThread::post([target, backend, request, usable, destinations, held] {
            // A browser closed meanwhile: the reservations go with this closure.
            if (!target) return;
            for (qsizetype i = 0; i < usable.size(); ++i) {
                const RemoteDragItem& item = usable.at(i);
                DownloadJob job;
                job.backend = backend;
                job.request = request;
                job.remotePath = item.path;
                job.destination = destinations.at(i);
                // Taken from the reserved path rather than from the server's name, so the row
                // shows what will really be on disk.
                job.name = QUrl::fromLocalFile(job.destination).fileName();
                job.isDirectory = item.isDirectory;
                job.interrupt = std::make_shared<TransferInterrupt>();
                job.failures = std::make_shared<TransferFailures>();
                // Escaped, or numbered because the name was taken: the row says under which name.
                if (job.name != item.name) job.failures->recordRenamed(item.name, job.name);
                // A job has either progress or bytes, never both. runDownload tests bytes before
                // using it, and the progress source further down is set only when bytes exists.
                if (item.isDirectory)
                    job.progress = std::make_shared<TransferItemProgress>();
                else
                    job.bytes = std::make_shared<UploadProgressTracker>();

                TransferJob::Setup setup;
                setup.name = job.name;
                setup.isDirectory = item.isDirectory;
                setup.direction = TransferDirection::download;
                // A negative size is raised to 0, so -1 becomes 0 while 2048 stays 2048. For a
                // folder, downloadCounter does the measuring.
                setup.total = std::max<qint64>(item.size, 0);
                setup.destinationUrl = QUrl::fromLocalFile(job.destination);
                setup.failureCollector = job.failures;
                setup.itemProgress = job.progress;

                TransferCenter::Work work = downloadWork(job);
                // The queued work holds the reservation; the running task keeps it to its end.
                TransferCenter::Work holding = [work, reservation = held.at(i)] {
                    // The continuation hands the result on unchanged and exists to own the
                    // reservation: the name stays claimed while the download runs, even if the
                    // queue has already dropped this closure.
                    QFuture<std::optional<QString>> running = work();
                    return running.then([reservation](std::optional<QString> result) { return result; });
                };
                TransferCenter::ProgressSource source;
                if (job.bytes) source = [bytes = job.bytes] { return bytes->bytes(); };
                target->transfers()->queue(new TransferJob(setup), holding, job.interrupt, source,
                                           item.isDirectory ? downloadCounter(job) : TransferCenter::TotalCounter{});
            }
        });
    });
}

// Unlike a download, an upload reserves nothing when queued: a free remote name can be found only
// with an open session, so runUpload chooses it.
TransferCenter::Work uploadWork(UploadJob job) {
    return [job = std::move(job)] {
        return TransferWorkers::run<std::optional<QString>>(TransferWorkers::pool(), [job] { return runUpload(job); });
    };
}

void upload(FileBrowserModel& model, ConnectionKind kind, const ConnectorRequest& request, bool readOnly,
            const QList<QUrl>& items, const QString& remoteFolder) {
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(kind);
    if (readOnly || !backend || !backend->supportsUpload()) return;
    QList<QUrl> local;
    // Addresses that are not local files are dropped without a message; the rest keep their order.
    for (const QUrl& url : items)
        if (url.isLocalFile()) local.append(url);
    if (local.isEmpty()) return;
    QPointer<FileBrowserModel> target(&model);
    // Types and sizes read the disk: a worker reads them, the GUI thread queues in order.
    TransferWorkers::pool().start([target, backend, request, local, remoteFolder] {
        QList<LocalItem> read;
        for (const QUrl& url : local) read.append(readLocalItem(url));
        MainThread::post([target, backend, request, read, remoteFolder] {
            // With the browser closed there is nothing to undo, as only types and sizes have been
            // read so far.
            if (!target) return;
            for (const LocalItem& item : read) {
                UploadJob job;
                job.backend = backend;
                job.request = request;
                job.localPath = item.path;
                job.name = item.name;
                job.isDirectory = item.isDirectory;
                job.remoteFolder = remoteFolder;
                job.interrupt = std::make_shared<TransferInterrupt>();
                job.failures = std::make_shared<TransferFailures>();
                // Made for folders as well as files, unlike the byte tracker of a download,
                // because one tracker follows the whole upload and feeds the progress source
                // below.
                job.tracker = std::make_shared<UploadProgressTracker>();
                if (item.isDirectory) job.progress = std::make_shared<TransferItemProgress>();

                TransferJob::Setup setup;
                setup.name = item.name;
                setup.isDirectory = item.isDirectory;
                setup.direction = TransferDirection::upload;
                // A folder starts at 0 and leaves its total to the counter, while a file's size is
                // known already.
                setup.total = item.isDirectory ? 0 : item.size;
                // For an upload this holds the local item being sent, not the place it goes to on
                // the server.
                setup.destinationUrl = QUrl::fromLocalFile(item.path);
                setup.failureCollector = job.failures;
                setup.itemProgress = job.progress;

                // Stays empty for a file. For a folder it adds up local sizes, which needs no
                // session, so it captures just the path and the shared progress and runs on the
                // transfer pool.
                TransferCenter::TotalCounter counter;
                if (item.isDirectory) {
                    counter = [path = item.path, progress = job.progress] {
                        return TransferWorkers::run<qint64>(
                            TransferWorkers::pool(), [path, progress] { return localFolderSize(path, progress); });
                    };
                }
                target->transfers()->queue(
                    new TransferJob(setup), uploadWork(job), job.interrupt,
                    [tracker = job.tracker] { return tracker->bytes(); }, counter);
            }
        });
    });
}

void upload(FileBrowserModel& model, const Connection& connection, const QList<QUrl>& items,
            const QString& remoteFolder) {
    // The access mode is read here, at queueing; the jobs themselves do not check it again.
    upload(model, connection.kind(), ConnectorRequest::fromConnection(connection),
           connection.accessMode() == ConnectionAccessMode::readOnly, items, remoteFolder);
}

void uploadToRemoteDirectory(FileBrowserModel& model, const Connection& connection, const QList<QUrl>& items) {
    // The remote folder is read once, now. Moving to another folder afterwards does not redirect
    // uploads already requested.
    upload(model, connection, items, model.remoteDirectory());
}

void download(FileBrowserModel& model, const Connection& connection, const QList<RemoteDragItem>& items,
              const QUrl& folder) {
    download(model, connection.kind(), ConnectorRequest::fromConnection(connection), items, folder);
}

void downloadToCurrentFolder(FileBrowserModel& model, const Connection& connection,
                             const QList<RemoteDragItem>& items) {
    // No value means the local side has no current folder, and then nothing is queued. Otherwise
    // the folder is fixed at this moment, whatever the panel shows later.
    const std::optional<QUrl> current = model.local()->currentURL();
    if (!current) return;
    download(model, connection, items, *current);
}

}  // namespace FileTransfers
