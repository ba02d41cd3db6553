#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers modal alerts the way a person meets them: the alert runs its own loop on the GUI
// thread, so the test cannot wait for it and then act; a 10-ms timer that runs inside that loop
// finds the active modal widget of type D and hands each new one to `answer` once, when `ready`
// says so (its default: at once).
template <typename D>
class AlertAnswerer : public QObject {
public:
    using Answer = std::function<void(D*)>;

    explicit AlertAnswerer(Answer answer, std::function<bool()> ready = {})
        : m_answer(std::move(answer)), m_ready(std::move(ready)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            D* alert = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!alert || alert == m_last || !alert->isVisible()) return;
            if (m_ready && !m_ready()) return;
            m_last = alert;
            ++m_seen;
            if (m_answer) m_answer(alert);
        });
        m_timer.start();
    }
    // How many alerts were answered (or, without an answer, seen).
    int seen() const { return m_seen; }

private:
    Answer m_answer;
    std::function<bool()> m_ready;
    QTimer m_timer;
    QPointer<D> m_last;
    int m_seen = 0;
};
