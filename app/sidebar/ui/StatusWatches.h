#pragma once

#include <QList>
#include <QMetaObject>

#include <functional>
#include <vector>

class Connection;
class QObject;

// Follows the status of each connection of a list, for views that count what they list on
// every change. One watch of the feed of every connection's status serves the whole list: a
// library of thousands would otherwise make thousands of watches, and again on every refresh.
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
    QList<Connection*> listed_;
    std::vector<const Connection*> sorted_;  // the listed ones, for looking one up
    QMetaObject::Connection feed_;
};
