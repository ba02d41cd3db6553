/*
 * Connects to the shared status feed once, on the first watch(), and passes a change on only when
 * a binary search finds its connection in the sorted copy.
 */
#include "sidebar/ui/StatusWatches.h"

#include "library/records/Connection.h"

#include <algorithm>
#include <functional>

void StatusWatches::watch(const QList<Connection*>& connections) {
    if (!feed_)
        feed_ = QObject::connect(&ConnectionStatusFeed::shared(), &ConnectionStatusFeed::statusChanged, this,
                                 [this](Connection* status) {
                                     if (std::binary_search(sorted_.cbegin(), sorted_.cend(), status, std::less<>()))
                                         Q_EMIT changed();
                                 });
    // The same list in the same order needs no new sort; only pointers are compared here.
    if (connections == listed_) return;
    listed_ = connections;
    sorted_.assign(connections.cbegin(), connections.cend());
    std::sort(sorted_.begin(), sorted_.end(), std::less<>());
}

void StatusWatches::clear() {
    QObject::disconnect(feed_);
    feed_ = {};
    listed_.clear();
    sorted_.clear();
}

#include "moc_StatusWatches.cpp"
