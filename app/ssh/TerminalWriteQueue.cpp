#include "ssh/TerminalWriteQueue.h"

bool TerminalWriteQueue::enqueue(const QByteArray& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    buffer_.append(bytes);
    const bool wasDraining = draining_;
    draining_ = true;
    return !wasDraining;
}

quint64 TerminalWriteQueue::shellChanged() {
    std::lock_guard<std::mutex> hold(lock_);
    buffer_.clear();
    return ++generation_;
}

quint64 TerminalWriteQueue::shellGeneration() const {
    std::lock_guard<std::mutex> hold(lock_);
    return generation_;
}

void TerminalWriteQueue::discard() {
    std::lock_guard<std::mutex> hold(lock_);
    buffer_.clear();
    draining_ = false;
}

bool TerminalWriteQueue::drain(quint64 generation, const std::function<void(const QByteArray&)>& write) {
    for (;;) {
        QByteArray batch;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Found empty and the drain ended in the same hold, so a send that comes after it
            // starts a new drain.
            if (buffer_.isEmpty()) {
                draining_ = false;
                return false;
            }
            if (generation_ != generation) return true;
            batch.swap(buffer_);
        }
        write(batch);
    }
}

QByteArray TerminalWriteQueue::pending() const {
    std::lock_guard<std::mutex> hold(lock_);
    return buffer_;
}

bool TerminalWriteQueue::isDraining() const {
    std::lock_guard<std::mutex> hold(lock_);
    return draining_;
}
