// The remote panel's file operations (delete, rename, new folder, new file) and its comparison
// with the local side. Each runs on the panel's own session as continuations on the panel, and
// ends in one closing step: an activity row, the error or none, no selection, the folder listed
// again.

#include "files/browser/RemotePanelModel.h"

#include "common/SafeFile.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteCompareService.h"
#include "files/backends/RemoteNames.h"
#include "library/records/Connection.h"
#include "library/records/LibraryEnums.h"
#include "telemetry/activity/ActivityEvent.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

namespace {

// These are free functions, so the translation context is spelled out. It is the class name, which
// puts the texts in the same context as the class's own tr() strings.
QString operationText(const char* text) { return QCoreApplication::translate("RemotePanelModel", text); }

QString quotedName(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

}  // namespace

// The connection is a QPointer that turns null when the connection is destroyed, and the answer is
// then false. The access mode is read on each call, so a change of mode takes effect at once.
bool RemotePanelModel::canManageFiles() const {
    return m_backend && m_backend->supportsFileManagement() && m_connection &&
           m_connection->accessMode() != ConnectionAccessMode::readOnly;
}

// Kept apart from canManageFiles() because a new file is made by uploading an empty one, so a
// backend that uploads but does not manage files can still offer it.
bool RemotePanelModel::canUpload() const {
    return m_backend && m_backend->supportsUpload() && m_connection &&
           m_connection->accessMode() != ConnectionAccessMode::readOnly;
}

// A read-only connection changes nothing through the panel, whatever the view offers.
bool RemotePanelModel::refusesWrites() {
    // True means stop. With the connection gone there is no name to put in the explanation, so the
    // refusal is silent. Code that runs after a false result may dereference m_connection, as
    // checkedName() does.
    if (!m_connection) return true;
    if (m_connection->accessMode() != ConnectionAccessMode::readOnly) return false;
    setOperationError(accessModeExplanation(m_connection->name(), ConnectionAccessMode::readOnly, false));
    return true;
}

void RemotePanelModel::setPendingDelete(const QList<RemoteRow>& rows) {
    // The setters from here to setIsComparing() return early on an equal value, so a change signal
    // means a real change and a view that writes back what it was just told does not loop.
    if (rows == m_pendingDelete) return;
    m_pendingDelete = rows;
    Q_EMIT pendingDeleteChanged();
}

void RemotePanelModel::setRenaming(const std::optional<RemoteRow>& row) {
    if (row == m_renaming) return;
    m_renaming = row;
    Q_EMIT renamingChanged();
}

void RemotePanelModel::setRenameText(const QString& text) {
    if (text == m_renameText) return;
    m_renameText = text;
    Q_EMIT renameTextChanged();
}

void RemotePanelModel::setCreatingFolder(bool creating) {
    if (creating == m_isCreatingFolder) return;
    m_isCreatingFolder = creating;
    Q_EMIT isCreatingFolderChanged();
}

void RemotePanelModel::setNewFolderName(const QString& name) {
    if (name == m_newFolderName) return;
    m_newFolderName = name;
    Q_EMIT newFolderNameChanged();
}

void RemotePanelModel::setCreatingFile(bool creating) {
    if (creating == m_isCreatingFile) return;
    m_isCreatingFile = creating;
    Q_EMIT isCreatingFileChanged();
}

void RemotePanelModel::setNewFileName(const QString& name) {
    if (name == m_newFileName) return;
    m_newFileName = name;
    Q_EMIT newFileNameChanged();
}

void RemotePanelModel::setIsWorking(bool working) {
    if (working == m_isWorking) return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

void RemotePanelModel::setIsComparing(bool comparing) {
    if (comparing == m_isComparing) return;
    m_isComparing = comparing;
    Q_EMIT isComparingChanged();
}

void RemotePanelModel::askDelete(const QList<RemoteRow>& rows) {
    if (refusesWrites()) return;
    setPendingDelete(rows);
}

void RemotePanelModel::askRename(const RemoteRow& row) {
    if (refusesWrites()) return;
    // The text goes in before the row, so whoever reacts to renamingChanged by opening the prompt
    // already finds the current name in the field.
    setRenameText(row.name);
    setRenaming(row);
}

void RemotePanelModel::askNewFolder() {
    if (refusesWrites()) return;
    // Cleared before the prompt opens, so a name left over from a dismissed prompt does not come
    // back.
    setNewFolderName(QString());
    setCreatingFolder(true);
}

void RemotePanelModel::askNewFile() {
    if (refusesWrites()) return;
    setNewFileName(QString());
    setCreatingFile(true);
}

// Returns the trimmed name when it may go on to whenFree(), otherwise nothing. An empty or
// unchanged name ends silently; the other refusals set operationError. It must run after
// refusesWrites() has returned false, because it uses m_connection unchecked.
std::optional<QString> RemotePanelModel::checkedName(NameUse use, const QString& typed,
                                                     const std::optional<RemoteRow>& row) {
    // This copy must come before the fields are cleared: `typed` is a reference, and the commit
    // methods pass m_newFolderName or m_newFileName itself, which the next two lines empty.
    const QString name = typed.trimmed();
    if (use == NameUse::folder) setNewFolderName(QString());
    if (use == NameUse::file) setNewFileName(QString());
    if (name.isEmpty()) return std::nullopt;
    // Without this, an unchanged name would meet its own row in the loop below and be reported as
    // already existing. With the row "a.txt", typing " a.txt " trims to the same name and nothing
    // happens.
    if (use == NameUse::rename && row && name == row->name) return std::nullopt;
    // Tested ahead of the general name rule so that a slash gets a text fitting the prompt in use,
    // and the branches below need not cover it.
    if (name.contains(QLatin1Char('/'))) {
        switch (use) {
        case NameUse::rename:
            setOperationError(operationText("A name cannot contain “/”. To move an item, drag it instead."));
            break;
        case NameUse::folder:
            setOperationError(operationText("A folder name cannot contain “/”."));
            break;
        case NameUse::file:
            setOperationError(operationText("A file name cannot contain “/”."));
            break;
        }
        return std::nullopt;
    }
    // Names a store cannot hold as one entry: the rule every server name meets too.
    if (!isAcceptableEntryName(name, m_connection->kind())) {
        // These branches work out which rule refused the name, and the last one takes whatever is
        // left. A new rule in isAcceptableEntryName() needs its own branch here, or its refusals
        // would show the SMB text.
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            setOperationError(operationText("“.” and “..” cannot be used as names."));
        else if (name.contains(QChar(0)))
            setOperationError(operationText("A name cannot contain a NUL character."));
        else
            setOperationError(operationText("A name on an SMB share cannot contain “\\”."));
        return std::nullopt;
    }
    // Hidden rows count; the texts are compared as they are.
    for (const RemoteRow& listed : m_listedRows) {
        // The match is exact: with "notes" listed, "Notes" passes here and the server decides in
        // whenFree().
        if (listed.name != name) continue;
        setOperationError(quotedName(name) + operationText(" already exists here."));
        return std::nullopt;
    }
    return name;
}

// Marks the panel as working and keeps it so when the path is free, so `proceed` takes over that
// state: it has to end in finishOperation() or call setIsWorking(false) itself. The other two
// outcomes clear it here.
void RemotePanelModel::whenFree(const QString& name, const QString& path, std::function<void()> proceed) {
    // The rows loaded so far are not the whole folder (later pages, items made meanwhile), and
    // several stores replace what a rename or an upload lands on: only the server can tell.
    setIsWorking(true);
    // The request is made on m_session during the call itself, so it uses the same session that
    // the commit methods copied just before calling.
    CoreCallExecutor::deliver(m_backend->stat(m_session, path), this,
                              [this, name, proceed = std::move(proceed)](const RemoteStatOutcome& outcome) {
                                  switch (outcome.kind) {
                                  case RemoteStatOutcome::Kind::notFound:
                                      proceed();
                                      return;
                                  case RemoteStatOutcome::Kind::found:
                                      setIsWorking(false);
                                      setOperationError(quotedName(name) + operationText(" already exists here."));
                                      return;
                                  // Not knowing is treated like a taken name: `proceed` does not
                                  // run, because going on could replace an existing item.
                                  case RemoteStatOutcome::Kind::failure:
                                      setIsWorking(false);
                                      setOperationError(operationText("Couldn't check whether ") + quotedName(name) +
                                                        operationText(" already exists: ") + outcome.message);
                                      return;
                                  }
                              });
}

void RemotePanelModel::commitRename(const RemoteRow& row) {
    if (!m_backend || !m_session) return;
    // The prompt closes before any check, so a refused name leaves only the error on screen.
    // m_renameText is kept, and askRename() overwrites it next time.
    setRenaming(std::nullopt);
    if (refusesWrites()) return;
    const std::optional<QString> name = checkedName(NameUse::rename, m_renameText, row);
    if (!name) return;
    const QString path = m_backend->childPath(currentPath(), *name, row.isDirectory);
    // Held by the closure, so the rename runs on the session that was checked even if m_session is
    // replaced or closed while the server answers.
    std::shared_ptr<RemoteSession> session = m_session;
    whenFree(*name, path, [this, row, name = *name, path, session] {
        CoreCallExecutor::deliver(
            m_backend->rename(session, row.path, path), this, [this, row, name](const RemoteOpResult& r) {
                std::optional<QString> failure;
                if (!r.succeeded)
                    failure =
                        operationText("Couldn't rename ") + quotedName(row.name) + QStringLiteral(": ") + r.message;
                // The activity detail reads like "a.txt to b.txt". The count is 0 here and for new
                // items; only deletion passes a number of rows.
                finishOperation(operationText("Renamed"), row.name + operationText(" to ") + name, 0, failure);
            });
    });
}

void RemotePanelModel::commitNewFolder() {
    if (!m_backend || !m_session) return;
    if (refusesWrites()) return;
    // checkedName() empties the field, so a second commit without new typing finds an empty name
    // and stops without a request.
    const std::optional<QString> name = checkedName(NameUse::folder, m_newFolderName, std::nullopt);
    if (!name) return;
    const QString path = m_backend->childPath(currentPath(), *name, true);
    std::shared_ptr<RemoteSession> session = m_session;
    whenFree(*name, path, [this, name = *name, path, session] {
        CoreCallExecutor::deliver(m_backend->makeDirectory(session, path), this, [this, name](const RemoteOpResult& r) {
            std::optional<QString> failure;
            if (!r.succeeded)
                failure = operationText("Couldn't create ") + quotedName(name) + QStringLiteral(": ") + r.message;
            // Success and failure both end here, so the folder is listed again even when the
            // server reported an error.
            finishOperation(operationText("Created folder"), name, 0, failure);
        });
    });
}

void RemotePanelModel::commitNewFile() {
    if (!m_backend || !m_session) return;
    if (refusesWrites()) return;
    const std::optional<QString> name = checkedName(NameUse::file, m_newFileName, std::nullopt);
    if (!name) return;
    const QString path = m_backend->childPath(currentPath(), *name, false);
    std::shared_ptr<RemoteSession> session = m_session;
    whenFree(*name, path, [this, name = *name, path, session] {
        // The empty file is staged in the user's own scratch folder, never the shared temporary
        // folder where another user could plant a link or a FIFO under the name.
        const std::optional<QString> folder = SafeFile::privateScratchFolder(QStringLiteral("NewFiles"));
        // The random part keeps staged files apart when several are created, whatever name the
        // user typed. The typed name is used only for the remote path.
        const QString staged = folder ? *folder + QStringLiteral("/orvel-new-") +
                                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                      : QString();
        const int fd = folder ? SafeFile::createPrivate(staged) : -1;
        // Nothing has been sent yet, so this exit skips finishOperation(): no activity row and no
        // new listing. It therefore has to end the working state that whenFree() left on.
        if (fd < 0) {
            setIsWorking(false);
            setOperationError(operationText("Couldn’t stage the new file locally."));
            return;
        }
        ::close(fd);
        // The staged file goes when the upload ends, also when the panel is gone by then.
        QFuture<RemoteOpResult> uploaded =
            m_backend->upload(session, staged, path).then([staged](const RemoteOpResult& r) {
                // This continuation has no context object, so it does not depend on the panel and
                // may run on another thread. It must touch only the captured path, never members.
                QFile::remove(staged);
                return r;
            });
        // Waits on the chained future, not the upload itself, so the local file has been removed
        // before the result is handled.
        CoreCallExecutor::deliver(uploaded, this, [this, name](const RemoteOpResult& r) {
            std::optional<QString> failure;
            if (!r.succeeded)
                failure = operationText("Couldn't create ") + quotedName(name) + QStringLiteral(": ") + r.message;
            finishOperation(operationText("Created file"), name, 0, failure);
        });
    });
}

void RemotePanelModel::confirmDelete(const QList<RemoteRow>& rows) {
    setPendingDelete({});
    if (!m_backend || !m_session || rows.isEmpty()) return;
    if (refusesWrites()) return;
    // Stays on across all rows; finishOperation() turns it off once, after the last row or the
    // first failure.
    setIsWorking(true);
    deleteFrom(m_session, rows, 0);
}

// Deletes one row per call and calls itself with the next index when the server has answered, so
// requests run one after another. For two rows, index 0 and 1 delete and index 2 finishes. The
// list must not be empty; confirmDelete() sees to that.
void RemotePanelModel::deleteFrom(std::shared_ptr<RemoteSession> session, QList<RemoteRow> rows, qsizetype index) {
    const qint64 count = rows.size();
    // Taken from the whole list, not from the index, so each step gets the same text: one row
    // gives its name, three give "3 items".
    const QString detail = count == 1 ? rows.first().name : QString::number(count) + operationText(" items");
    if (index >= count) {
        finishOperation(operationText("Deleted"), detail, count, std::nullopt);
        return;
    }
    // A copy for the closure, which needs the name for the error text after this call has
    // returned.
    const RemoteRow row = rows.at(index);
    CoreCallExecutor::deliver(removeRecursively(m_backend, session, row.path, row.isDirectory), this,
                              [this, session, rows, index, row, detail, count](const RemoteOpResult& r) {
                                  if (!r.succeeded) {
                                      // The first failure ends the run; what was deleted before it stays deleted.
                                      finishOperation(operationText("Deleted"), detail, count,
                                                      operationText("Couldn't delete ") + quotedName(row.name) +
                                                          QStringLiteral(": ") + r.message);
                                      return;
                                  }
                                  deleteFrom(session, rows, index + 1);
                              });
}

void RemotePanelModel::finishOperation(const QString& action, const QString& detail, qint64 count,
                                       const std::optional<QString>& failure) {
    // Recorded for failures too, with the error as the last argument. The connection may be gone
    // by now, and its name is then empty.
    ActivityEvent::record(ActivityCategory::file, action, detail, m_connection ? m_connection->name() : QString(),
                          count, 0, !failure.has_value(), failure.value_or(QString()));
    setIsWorking(false);
    // On success this passes no value, which also clears an error left by an earlier operation.
    setOperationError(failure);
    // The selected path may have just been renamed or deleted, so the selection is dropped before
    // the new listing is requested.
    if (m_model) m_model->setRemoteSelection(std::nullopt);
    loadCurrentDirectory();
}

void RemotePanelModel::compareCurrentFolder() {
    if (!m_model || !m_model->local()) return;
    const std::optional<QUrl> local = m_model->local()->currentURL();
    if (!local) return;
    // The last crumb's label is what the user sees for this folder; without crumbs the path stands
    // in. It is used only in the error text.
    const QString label = m_model->remoteStack().isEmpty() ? currentPath() : m_model->remoteStack().last().label;
    startComparison(*local, currentPath(), label, true);
}

void RemotePanelModel::compareRow(const RemoteRow& row, const LocalEntry& local) {
    startComparison(local.url, row.path, row.name, row.isDirectory);
}

void RemotePanelModel::startComparison(const QUrl& localURL, const QString& remotePath, const QString& remoteLabel,
                                       bool isFolder) {
    // One comparison at a time: both ways to start one are unavailable while it runs.
    if (!m_backend || !m_connection || m_isComparing) return;
    // The request carries the backend and the connection's details but not m_session, so the
    // comparison does not depend on the panel's session staying open.
    RemoteCompareRequest request;
    request.localURL = localURL;
    request.backend = m_backend;
    request.request = ConnectorRequest::fromConnection(*m_connection);
    request.remotePath = remotePath;
    // An empty remote path is shown as the root: a connection named "Web" gives "Web: /", and the
    // path "/srv" gives "Web: /srv".
    request.displayLabel =
        m_connection->name() + QStringLiteral(": ") + (remotePath.isEmpty() ? QStringLiteral("/") : remotePath);
    request.isFolder = isFolder;
    setIsComparing(true);
    CoreCallExecutor::deliver(RemoteCompareService::shared()->compare(request), this,
                              [this, remoteLabel](const std::optional<QString>& failure) {
                                  // Cleared on both outcomes, or no further comparison could
                                  // start. A value is the failure text; on success operationError
                                  // stays as it was. Nothing remote has changed, so there is no
                                  // new listing.
                                  setIsComparing(false);
                                  if (failure)
                                      setOperationError(operationText("Couldn't compare ") + remoteLabel +
                                                        QStringLiteral(": ") + *failure);
                              });
}
