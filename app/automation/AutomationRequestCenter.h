#pragma once

#include <QObject>

// The approval requests automation waits on the person for. Only the pending count is known
// here so far: it stays 0 until the requests themselves are built.
class AutomationRequestCenter : public QObject {
    Q_OBJECT
public:
    // Made on first use, on the GUI thread.
    static AutomationRequestCenter& shared();
    using QObject::QObject;

    int pendingCount() const { return 0; }

Q_SIGNALS:
    void pendingChanged();
};
