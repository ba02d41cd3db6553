#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

// What the two change centers share: one object on the application's thread, and one restartable
// wait per key.
namespace ChangeCenterWait {

// One object for the life of the process, on the application's thread whoever asks first.
template <typename Center>
Center* madeOnGuiThread(Center* center) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (center->thread() != app->thread()) center->moveToThread(app->thread());
    }
    return center;
}

// Starts or restarts a key's single wait; `fire` runs when it ends.
template <typename Key, typename Fire>
void restart(QObject* owner, QHash<Key, QTimer*>& timers, const Key& key, int ms, Fire fire) {
    QTimer* timer = timers.value(key);
    if (!timer) {
        timer = new QTimer(owner);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, owner, fire);
        timers.insert(key, timer);
    }
    timer->start();
}

}  // namespace ChangeCenterWait
