#include "sidebar/ui/StatusWatches.h"

#include "library/records/Connection.h"

#include <algorithm>
#include <functional>

StatusWatches::StatusWatches(QObject* receiver, std::function<void()> onChange)
    : receiver_(receiver), onChange_(std::move(onChange)) {}

void StatusWatches::watch(const QList<Connection*>& connections) {
    if (!feed_)
        feed_ = QObject::connect(&ConnectionStatusFeed::shared(), &ConnectionStatusFeed::statusChanged, receiver_,
                                 [this](Connection* changed) {
                                     if (std::binary_search(sorted_.cbegin(), sorted_.cend(), changed, std::less<>()))
                                         onChange_();
                                 });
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
