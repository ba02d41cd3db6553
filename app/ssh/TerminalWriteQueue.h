#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// The keystrokes of one terminal on their way to the shell: sends append under a short lock,
// and one drain at a time takes everything queued and writes it in one call, so a burst of
// typing becomes a few large writes, in order. The shell a drain writes to is named by a
// generation that changes whenever the terminal's shell changes; the change drops what was
// queued for the old shell, and a drain that finds it changed writes nothing more to the shell
// it began with (what is left may be a password typed for another one). Window sizes travel in
// the same queue, so a command typed after a resize reaches a shell that already has the new
// size. Any thread.
class TerminalWriteQueue {
public:
    // Appends the bytes; true when the caller must start a drain (none was running).
    bool enqueue(const QByteArray& bytes);
    // Appends a window size, applied after the bytes queued before it and before those queued
    // after it; sizes in a row keep only the last. True when the caller must start a drain.
    bool enqueueResize(int cols, int rows);

    // The shell changed (opened, closed or replaced): what was queued is dropped. Returns the
    // new generation.
    quint64 shellChanged();
    quint64 shellGeneration() const;

    // Drops everything queued and ends the drain (no shell to write to).
    void discard();

    // Writes batches with `write` while the shell is still that of `generation`, until the queue
    // is empty; then no drain is running and the answer is false. True when the shell changed
    // and bytes for the new one are waiting: the drain still counts as running, and the caller
    // hands over to a drain for the current shell (or discards without one).
    bool drain(quint64 generation, const std::function<void(const QByteArray&)>& write,
               const std::function<void(int cols, int rows)>& resize = {});

    // Queued bytes and whether a drain runs, for tests and diagnostics.
    QByteArray pending() const;
    bool isDraining() const;

private:
    // Bytes, or a window size when `isSize`.
    struct Entry {
        bool isSize = false;
        int cols = 0, rows = 0;
        QByteArray bytes;
    };
    bool startDrain();

    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    bool draining_ = false;
    quint64 generation_ = 0;
};
