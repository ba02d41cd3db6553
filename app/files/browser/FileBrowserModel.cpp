/*
 * Holds the state of a file browser's remote and local panels and creates the helpers for local
 * folders and transfers. The remote setters and setLocalSelection go through assign, which stores
 * a value and signals only a real change. Context labels, folder changes and shutdown are passed
 * on to the helpers.
 */
#include "files/browser/FileBrowserModel.h"

#include "files/browser/LocalFolderAccess.h"
#include "files/backends/RemoteRecords.h"
#include "files/transfers/TransferCenter.h"
#include <QDir>

size_t qHash(const Crumb& crumb, size_t seed) noexcept { return qHashMulti(seed, crumb.label, crumb.path); }

RemoteRow RemoteRow::from(const RemoteEntry& entry) {
    return RemoteRow{entry.name, entry.path, entry.isDirectory, entry.size, entry.modified};
}

size_t qHash(const RemoteRow& row, size_t seed) noexcept {
    seed = qHashMulti(seed, row.name, row.path, quint8(row.isDirectory), quint64(row.size));
    // The 1 or 0 marks whether a date is present before the date itself is mixed in.
    return row.modified ? qHashMulti(seed, quint8(1), *row.modified) : qHashMulti(seed, quint8(0));
}

namespace {

template <typename T, typename Signal>
void assign(FileBrowserModel* model, T& field, const T& value, Signal signal) {
    // An equal value emits nothing, which also stops a slot that sets the same value back from
    // looping. The field is stored before the signal, so slots that read the model see the new
    // value.
    if (field == value) return;
    field = value;
    Q_EMIT(model->*signal)();
}

}  // namespace

FileBrowserModel::FileBrowserModel(QObject* parent, DefaultsSuite* defaults)
    : FileBrowserTabModel(parent),
      m_local(new LocalFolderAccess(this, defaults)),
      m_transfers(new TransferCenter(this)) {}

FileBrowserModel::~FileBrowserModel() = default;

void FileBrowserModel::setRemoteStack(const QList<Crumb>& stack) {
    assign(this, m_remoteStack, stack, &FileBrowserModel::remoteStackChanged);
}

void FileBrowserModel::setRemoteSelection(const std::optional<QString>& selection) {
    assign(this, m_remoteSelection, selection, &FileBrowserModel::remoteSelectionChanged);
}

void FileBrowserModel::setRemoteSort(const FileSort& sort) {
    assign(this, m_remoteSort, sort, &FileBrowserModel::remoteSortChanged);
}

void FileBrowserModel::setRemoteLoadedPath(const std::optional<QString>& path) {
    assign(this, m_remoteLoadedPath, path, &FileBrowserModel::remoteLoadedPathChanged);
}

void FileBrowserModel::setRemoteDirectory(const QString& directory) {
    assign(this, m_remoteDirectory, directory, &FileBrowserModel::remoteDirectoryChanged);
}

void FileBrowserModel::setLocalSelection(const std::optional<QUrl>& selection) {
    assign(this, m_localSelection, selection, &FileBrowserModel::localSelectionChanged);
}

void FileBrowserModel::shutdown() {
    // Cancelling fires each job's interrupt, so running work aborts its transfer.
    const QList<TransferJob*> jobs = m_transfers->jobs();
    // The loop runs over its own copy of the list, so it stays valid should cancel change the
    // center's jobs. The ticking is dealt with last, as stopping it depends on the center being
    // idle.
    for (TransferJob* job : jobs) m_transfers->cancel(job->id());
    m_transfers->stopTickingIfIdle();
}

void FileBrowserModel::setContextLabel(const QString& label) { m_transfers->setContextLabel(label); }

void FileBrowserModel::setLocalFolder(const QString& path) {
    // Both paths are cleaned so that they can be compared as text: "/srv/data/../x" counts as
    // "/srv/x". Symbolic links are not resolved.
    const QString folder = QDir::cleanPath(path);
    const std::optional<QUrl> root = m_local->rootURL();
    const QString rootPath = root ? QDir::cleanPath(root->toLocalFile()) : QString();
    // The closing slash keeps siblings out: with the root "/srv/data", the folder "/srv/data2"
    // does not start with "/srv/data/". A root of "/" already ends in one and must not become
    // "//".
    const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
    // A folder outside the granted root (a workspace's root elsewhere than the home folder) is
    // the root for this run, unsaved: the path bar and Up then lead only to folders that exist.
    if (!root || (folder != rootPath && !folder.startsWith(prefix))) {
        m_local->setRoot(QUrl::fromLocalFile(folder), false);
        return;
    }
    // The folder is set first so that the reload works on the new one.
    m_local->setCurrentURL(QUrl::fromLocalFile(folder));
    m_local->reload();
}

QList<TransferJobState> FileBrowserModel::transferJobStates() const {
    QList<TransferJobState> states;
    for (const TransferJob* job : m_transfers->jobs()) {
        // There is no default case, so compilers can warn when a new state is not handled. The
        // result has one state per job, in the center's order.
        switch (job->state()) {
        case TransferJob::State::queued:
            states.append(TransferJobState::queued);
            break;
        case TransferJob::State::running:
            states.append(TransferJobState::running);
            break;
        case TransferJob::State::done:
            states.append(TransferJobState::done);
            break;
        case TransferJob::State::failed:
            states.append(TransferJobState::failed);
            break;
        }
    }
    return states;
}

#include "moc_FileBrowserModel.cpp"
