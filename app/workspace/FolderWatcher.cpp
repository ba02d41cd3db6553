/*
 * Turns kernel notices about folder entries into at most one waiting signal per stream.
 * watchFolderChanges() registers a stream with the hub, which maps inotify descriptors to streams;
 * a socket notifier wakes drain(), which passes each event to handle(), and that to deliver(). The
 * signal says only that something changed, so the consumer reads the folder again. It must call
 * take() to empty the slot, or later changes stay silent.
 */
#include "workspace/FolderWatcher.h"

#include "common/threads/QueuedCall.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

// One inotify instance for the whole process: instances per user are few (128 here), watches
// are many. Lives on the GUI thread for the life of the process.
class FolderWatchHub : public QObject {
public:
    static FolderWatchHub& instance() {
        // Never deleted, so a stream destroyed late during shutdown can still unregister itself.
        static FolderWatchHub* hub = new FolderWatchHub;
        return *hub;
    }

    bool add(FolderChangeStream* stream, const QString& path) {
        if (fd_ < 0) return false;
        const QByteArray native = QFile::encodeName(path);
        // An embedded zero byte would end the C string early and watch a different path.
        if (native.isEmpty() || native.contains('\0')) return false;
        // IN_ONLYDIR makes the call fail for anything but a folder. IN_MODIFY is absent, so writes
        // into files cause no signal.
        const int watch = ::inotify_add_watch(fd_, native.constData(),
                                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                                  IN_DELETE_SELF | IN_ONLYDIR);
        if (watch < 0) return false;
        // One inode gives one descriptor however often it is added: streams are counted per
        // descriptor and the watch goes with the last of them.
        streams_[watch].append(stream);
        stream->watch_ = watch;
        return true;
    }

    void remove(FolderChangeStream* stream) {
        const int watch = stream->watch_;
        // Cleared before the lookups so that a second removal does nothing.
        stream->watch_ = -1;
        if (watch < 0) return;
        auto it = streams_.find(watch);
        if (it == streams_.end()) return;
        it->removeAll(stream);
        if (it->isEmpty()) {
            streams_.erase(it);
            ::inotify_rm_watch(fd_, watch);
        }
    }

private:
    FolderWatchHub() {
        // Without IN_NONBLOCK the last read in drain() would wait for the next event and freeze
        // the GUI thread. If this call fails, fd_ stays negative and every add() is refused.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    }

    void drain() {
        // Aligned because the events are read in place, as structures, from the raw bytes.
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Normally the queue is now empty and read reports EAGAIN; other errors also end the
            // round.
            if (n <= 0) return;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: a 16-byte header followed by a 16-byte padded name moves
                // the offset from 0 to 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: every folder may have changed.
            for (const auto& list : std::as_const(streams_))
                for (FolderChangeStream* stream : list) stream->deliver(false);
            return;
        }
        auto it = streams_.find(event.wd);
        // Events queued before a watch was removed can still arrive; they find no stream here.
        if (it == streams_.end()) return;
        if (event.mask & IN_IGNORED) {
            // The kernel dropped the watch (the folder is gone); its descriptor may be reused.
            for (FolderChangeStream* stream : *it) stream->watch_ = -1;
            streams_.erase(it);
            return;
        }
        const QList<FolderChangeStream*> streams = *it;
        for (FolderChangeStream* stream : streams) stream->deliver(event.mask & IN_DELETE_SELF);
    }

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, QList<FolderChangeStream*>> streams_;
};

FolderChangeStream::~FolderChangeStream() { FolderWatchHub::instance().remove(this); }

bool FolderChangeStream::take() {
    const bool was = pending_;
    pending_ = false;
    return was;
}

void FolderChangeStream::deliver(bool folderGone) {
    if (silent_) return;
    // The deletion itself still gets its signal below; only what follows is dropped.
    if (folderGone) silent_ = true;
    // Ten files created before the consumer calls take() fill the slot once and give one
    // lookAgain.
    if (pending_) return;
    pending_ = true;
    queueCall(this, [this] { Q_EMIT lookAgain(); });
}

std::unique_ptr<FolderChangeStream> watchFolderChanges(const QString& path) {
    std::unique_ptr<FolderChangeStream> stream(new FolderChangeStream);
    if (!FolderWatchHub::instance().add(stream.get(), path)) {
        // The flag can be read straight away, while the signal is queued so that the caller has
        // time to connect to it.
        stream->finished_ = true;
        queueCall(stream.get(), [s = stream.get()] { Q_EMIT s->finished(); });
    }
    return stream;
}

#include "moc_FolderWatcher.cpp"
