#pragma once

#include <QList>
#include <QMetaObject>

#include <functional>

class Connection;
class QObject;

// Follows the status of each connection of a list, for views that count what they list on
// every change. Watching the same connections again keeps the watches they have: a library of
// thousands would otherwise drop and make thousands of them on every refresh.
class StatusWatches {
public:
    // onChange runs while receiver lives.
    StatusWatches(QObject* receiver, std::function<void()> onChange);
    StatusWatches(const StatusWatches&) = delete;
    StatusWatches& operator=(const StatusWatches&) = delete;
    ~StatusWatches() { clear(); }

    // From now on a status change of one of these connections, and of no other, runs onChange.
    void watch(const QList<Connection*>& connections);
    void clear();

private:
    QObject* receiver_;
    std::function<void()> onChange_;
    QList<Connection*> watched_;
    QList<QMetaObject::Connection> watches_;
};
