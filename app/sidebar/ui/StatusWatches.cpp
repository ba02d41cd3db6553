#include "sidebar/ui/StatusWatches.h"

#include "library/records/Connection.h"

#include <algorithm>

StatusWatches::StatusWatches(QObject* receiver, std::function<void()> onChange)
    : receiver_(receiver), onChange_(std::move(onChange)) {}

void StatusWatches::watch(const QList<Connection*>& connections) {
    // A watch ends with its connection, so an object made where a watched one was is never
    // taken for it.
    if (connections == watched_ &&
        std::all_of(watches_.cbegin(), watches_.cend(), [](const QMetaObject::Connection& w) { return bool(w); }))
        return;
    clear();
    watched_ = connections;
    watches_.reserve(connections.size());
    for (Connection* c : connections)
        watches_ << QObject::connect(c, &Connection::statusChanged, receiver_, [this] { onChange_(); });
}

void StatusWatches::clear() {
    for (const QMetaObject::Connection& w : std::as_const(watches_)) QObject::disconnect(w);
    watches_.clear();
    watched_.clear();
}
