#pragma once

#include <QObject>
#include <QString>

#include <memory>

// One folder's stream of "look again" signals. A burst of entry changes while the consumer is
// busy leaves one pending signal: lookAgain fires when the slot fills, and the consumer empties
// it with take(). Lives and delivers on the GUI thread; destroying it removes the watch.
class FolderChangeStream : public QObject {
    Q_OBJECT
public:
    ~FolderChangeStream() override;

    // True when nothing is or will be watched (the folder could not be watched).
    bool isFinished() const { return finished_; }
    // Whether a signal waits in the slot; take() empties it and says whether one was there.
    bool hasPending() const { return pending_; }
    bool take();

Q_SIGNALS:
    void lookAgain();
    // Queued once for a stream that was finished at once.
    void finished();

private:
    friend class FolderWatchHub;
    friend std::unique_ptr<FolderChangeStream> watchFolderChanges(const QString& path);
    FolderChangeStream() = default;
    void deliver(bool folderGone);

    int watch_ = -1;
    bool finished_ = false;
    bool pending_ = false;
    bool silent_ = false;  // the folder was deleted: open, but nothing more to say
};

// Watches one folder's entries (not its subfolders, not writes into its files), following the
// folder through renames. Call on the GUI thread. A folder that cannot be watched gives a
// stream that is finished at once.
std::unique_ptr<FolderChangeStream> watchFolderChanges(const QString& path);
