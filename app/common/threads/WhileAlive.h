#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>

#include <type_traits>

// Runs `step` with the future's result on the GUI thread, but only while `receiver` still lives.
// A continuation whose context object dies before the future ends aborts in Qt 6.4's debug
// headers, so the context is the application object and the receiver is held weakly.
template <typename T, typename F>
void thenWhileAlive(QFuture<T> future, QObject* receiver, F step) {
    QPointer<QObject> guard(receiver);
    if constexpr (std::is_void_v<T>) {
        future.then(QCoreApplication::instance(), [guard, step = std::move(step)]() mutable {
            if (guard) step();
        });
    } else {
        future.then(QCoreApplication::instance(), [guard, step = std::move(step)](const T& value) mutable {
            if (guard) step(value);
        });
    }
}
