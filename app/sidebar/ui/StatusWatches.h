#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

#include <vector>

class Connection;

// Follows the status of each connection of a list, for views that count what they list on
// every change. One watch of the feed of every connection's status serves the whole list: a
// library of thousands would otherwise make thousands of watches, and again on every refresh.
class StatusWatches : public QObject {
    Q_OBJECT
public:
    explicit StatusWatches(QObject* parent = nullptr) : QObject(parent) {}
    ~StatusWatches() override { clear(); }

    // From now on a status change of one of these connections, and of no other, emits changed.
    void watch(const QList<Connection*>& connections);
    void clear();

Q_SIGNALS:
    void changed();

private:
    QList<Connection*> listed_;
    std::vector<const Connection*> sorted_;  // the listed ones, for looking one up
    QMetaObject::Connection feed_;
};
