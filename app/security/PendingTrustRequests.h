#pragma once

#include <QUuid>

#include <functional>
#include <mutex>

// Lets a lower area drop automation's pending host-trust requests of a connection once the
// person trusted its key in place. The queue lives in the automation area, which installs the
// removal when it makes its queue; until then there is no queue and so nothing to remove.
// GUI thread.
class PendingTrustRequests {
public:
    static void setRemoval(std::function<void(const QUuid& connectionID)> removal) {
        std::lock_guard<std::mutex> hold(mutex());
        removal_() = std::move(removal);
    }
    static void removeRequests(const QUuid& connectionID) {
        std::function<void(const QUuid&)> removal;
        {
            std::lock_guard<std::mutex> hold(mutex());
            removal = removal_();
        }
        if (removal) removal(connectionID);
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::function<void(const QUuid&)>& removal_() {
        static std::function<void(const QUuid&)> f;
        return f;
    }
};
