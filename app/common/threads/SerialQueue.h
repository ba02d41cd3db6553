#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class QObject;

// A serial queue: one worker thread with its own event loop, running jobs one at a time in the
// order they were posted. Objects made on the queue with context() as their parent (timers)
// live on that thread and fire there. Needs a QCoreApplication to have been made before the
// queue starts.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label, QThread::Priority priority = QThread::InheritPriority);
    // Stops the queue (see stop). Destroyed on its own thread, it cannot wait for itself: the
    // thread then ends on its own once the queued jobs have run.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString label() const;
    // Queues the job and returns at once. False, and the job dropped, once the queue is stopping.
    bool async(std::function<void()> job);
    // Queues the job and waits until it has run; on the queue's own thread it runs in place.
    // False, without running it, once the queue is stopping.
    bool sync(const std::function<void()>& job);
    bool isCurrent() const;

    // Lives on the queue's thread; the parent of what a job makes there.
    QObject* context() const;

    // Runs what is already queued, deletes the context's children on the queue's thread, then
    // ends the thread. Jobs posted from then on are refused. Waits for all of it, unless called
    // on the queue itself. A second call does nothing.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};
