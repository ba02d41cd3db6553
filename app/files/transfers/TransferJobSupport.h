#pragma once

#include "files/backends/RemoteFileBackend.h"
#include "files/transfers/TransferShared.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// Small routines a transfer job carries: measuring a local folder before it is uploaded, and
// the free name in the remote folder that an upload never replaces.

// The sizes of everything below the folder as lstat sees it (a link is an item of its own and
// is not followed; what cannot be read is skipped), adding the count of items that are not
// folders to the progress's total in one step at the end. Reads the disk: call it on a worker.
// The same routine serves where the count is called countLocalFolderItems.
qint64 localFolderSize(const QString& folder, const std::shared_ptr<TransferItemProgress>& progress);

// Names picked by uploads that have not ended yet, for the whole process: connection, remote
// folder and lower-cased name. availableRemoteName counts them as taken. Safe from any thread.
namespace RemoteDestinations {
bool reserve(const QUuid& connection, const QString& folder, const QString& name);
void release(const QUuid& connection, const QString& folder, const QString& name);
}  // namespace RemoteDestinations

// A picked remote name, reserved until the holder lets go.
class RemoteNameReservation {
public:
    RemoteNameReservation(QUuid connection, QString folder, QString name);
    ~RemoteNameReservation();
    RemoteNameReservation(const RemoteNameReservation&) = delete;
    RemoteNameReservation& operator=(const RemoteNameReservation&) = delete;
    QString name() const { return m_name; }

private:
    QUuid m_connection;
    QString m_folder;
    QString m_name;
};

struct RemoteNameChoice {
    std::shared_ptr<RemoteNameReservation> reservation;  // the name, held
    std::optional<QString> failure;                      // why no name could be chosen
};

// The name under which `wished` goes into the remote folder: the first of wished, "base 2.ext",
// "base 3.ext", … whose lower-cased form no listed entry (first 20 pages) has and no running
// upload holds, confirmed with stat. When stat cannot tell, the job fails with
// "Couldn't check whether “<name>” already exists: <message>", unless a complete listing already
// showed the name free. Runs on a transfer worker and waits there. The same routine serves where
// it is called uniqueRemoteName. After 256 names that stat reports taken it gives up with
// "Couldn't find a free name for “<wished>”: …" rather than ask without end.
RemoteNameChoice availableRemoteName(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                     const QString& folder, const QString& wished, const QUuid& connection,
                                     bool isDirectory);

// "archive.tar.gz" → "archive.tar 2.gz", "Makefile" → "Makefile 2", ".env" → ".env 2".
QString numberedName(const QString& wished, qint64 n);
