/*
 * Keeps bytes and window sizes in one ordered queue that a single drain empties. An enqueue that
 * returns true obliges its caller to run drain; after false, the drain already under way takes the
 * entry. The lock covers the queue, the flag and the generation but is released around the
 * callbacks, so sends can queue while a write blocks.
 */
#include "ssh/TerminalWriteQueue.h"

// Call with lock_ held: two sends in a row must get true, then false.
bool TerminalWriteQueue::startDrain() {
    const bool wasDraining = draining_;
    draining_ = true;
    return !wasDraining;
}

bool TerminalWriteQueue::enqueue(const QByteArray& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    // Bytes never merge across a size: "a", "b", 100x30, "c" become the three entries "ab",
    // 100x30, "c".
    if (!entries_.empty() && !entries_.back().isSize)
        entries_.back().bytes.append(bytes);
    else
        entries_.push_back(Entry{false, 0, 0, bytes});
    return startDrain();
}

bool TerminalWriteQueue::enqueueResize(int cols, int rows) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!entries_.empty() && entries_.back().isSize)
        entries_.back() = Entry{true, cols, rows, {}};
    else
        entries_.push_back(Entry{true, cols, rows, {}});
    return startDrain();
}

quint64 TerminalWriteQueue::shellChanged() {
    std::lock_guard<std::mutex> hold(lock_);
    // draining_ is left alone, since a running drain still has to end or hand over by itself.
    entries_.clear();
    return ++generation_;
}

quint64 TerminalWriteQueue::shellGeneration() const {
    std::lock_guard<std::mutex> hold(lock_);
    return generation_;
}

void TerminalWriteQueue::discard() {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
    draining_ = false;
}

bool TerminalWriteQueue::drain(quint64 generation, const std::function<void(const QByteArray&)>& write,
                               const std::function<void(int, int)>& resize) {
    for (;;) {
        Entry next;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Found empty and the drain ended in the same hold, so a send that comes after it
            // starts a new drain.
            if (entries_.empty()) {
                draining_ = false;
                return false;
            }
            // The entry stays queued and draining_ stays true, so no send starts a second drain
            // before the caller hands over.
            if (generation_ != generation) return true;
            next = std::move(entries_.front());
            entries_.pop_front();
        }
        if (!next.isSize)
            write(next.bytes);
        else if (resize)
            resize(next.cols, next.rows);
    }
}

QByteArray TerminalWriteQueue::pending() const {
    std::lock_guard<std::mutex> hold(lock_);
    QByteArray all;
    for (const Entry& entry : entries_) all.append(entry.bytes);
    return all;
}

bool TerminalWriteQueue::isDraining() const {
    std::lock_guard<std::mutex> hold(lock_);
    return draining_;
}
