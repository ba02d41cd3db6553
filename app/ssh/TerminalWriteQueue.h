#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <mutex>

// The keystrokes of one terminal on their way to the shell: sends append under a short lock,
// and one drain at a time takes everything queued and writes it in one call, so a burst of
// typing becomes a few large writes, in order. The shell a drain writes to is named by a
// generation that changes whenever the terminal's shell changes: a drain that finds it changed
// drops what is left instead of writing it (perhaps a password) to a shell it no longer owns.
// Any thread.
class TerminalWriteQueue {
public:
    // Appends the bytes; true when the caller must start a drain (none was running).
    bool enqueue(const QByteArray& bytes);

    // The shell changed (opened, closed or replaced). Returns the new generation.
    quint64 shellChanged();
    quint64 shellGeneration() const;

    // Drops everything queued and ends the drain (no shell to write to).
    void discard();

    // Writes batches with `write` until the queue is empty, while the shell is still that of
    // `generation`; afterwards no drain is running. Blocks on `write`.
    void drain(quint64 generation, const std::function<void(const QByteArray&)>& write);

    // Queued bytes and whether a drain runs, for tests and diagnostics.
    QByteArray pending() const;
    bool isDraining() const;

private:
    mutable std::mutex lock_;
    QByteArray buffer_;
    bool draining_ = false;
    quint64 generation_ = 0;
};
