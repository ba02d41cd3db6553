#pragma once

#include <QSet>

// Which automation endpoints are serving. There is no app nap or idle termination to hold off
// on this system, so this only keeps the set, for the controllers and the pane. GUI thread only.
class AutomationKeepAwake {
public:
    enum class Listener { controlSocket, mcp };

    static AutomationKeepAwake& shared();

    void setActive(Listener listener, bool active);
    // True while at least one endpoint serves.
    bool isActive() const { return !active_.isEmpty(); }
    bool isActive(Listener listener) const { return active_.contains(listener); }

private:
    QSet<Listener> active_;
};
