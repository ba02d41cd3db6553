#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

// A 10-ms timer on the GUI thread; the largest gap between its ticks shows whether the thread
// ever stalled while it lived. On a loaded machine the kernel can keep the runnable thread off
// every CPU for a while; that wait is the kernel's, not ours, so maxStall() takes the thread's
// run-queue delay (schedstat) out of each gap. A thread that is busy or blocked in a call
// gathers no run-queue delay, so such a stall counts in full.
class TickWatch : public QObject {
public:
    TickWatch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 waited = runQueueDelayNs();
            m_maxGap = qMax(m_maxGap, now - m_last);
            m_maxStall = qMax(m_maxStall, (now - m_last) - (waited - m_lastWaited));
            m_last = now;
            m_lastWaited = waited;
            ++m_ticks;
        });
        m_clock.start();
        m_lastWaited = runQueueDelayNs();
        m_timer.start();
    }
    // In milliseconds, up to now. Call them on the thread the watch lives in (the GUI thread).
    qint64 maxGap() const { return qMax(m_maxGap, m_clock.nsecsElapsed() - m_last) / 1000000; }
    qint64 maxStall() const {
        const qint64 open = (m_clock.nsecsElapsed() - m_last) - (runQueueDelayNs() - m_lastWaited);
        return qMax(m_maxStall, open) / 1000000;
    }
    // Safe from any thread.
    int ticks() const { return m_ticks.load(); }

private:
    // Nanoseconds the calling thread has spent runnable but waiting for a CPU; 0 where the
    // kernel does not say (then every gap counts in full).
    static qint64 runQueueDelayNs() {
        const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char buf[128] = {};
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) return 0;
        // "<on-cpu ns> <run-queue ns> <time slices>"
        const QList<QByteArray> fields = QByteArray(buf, n).simplified().split(' ');
        return fields.size() >= 2 ? fields[1].toLongLong() : 0;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastWaited = 0;
    qint64 m_maxGap = 0;
    qint64 m_maxStall = 0;
    std::atomic<int> m_ticks{0};
};
