#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A 10-ms timer on the GUI thread; the largest gap between its ticks shows whether the thread
// ever stalled while it lived.
class TickWatch : public QObject {
public:
    TickWatch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_maxGap = qMax(m_maxGap, now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 maxGap() const { return qMax(m_maxGap, m_clock.elapsed() - m_last); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGap = 0;
    int m_ticks = 0;
};
