#pragma once

#include <QAction>
#include <QKeySequence>
#include <QString>

#include <functional>

// A menu item that runs its own handler when chosen, so a menu built in code needs no target
// object of its own. The handler is connected to the item's triggered signal.
class ClosureMenuItem : public QAction {
    Q_OBJECT
public:
    ClosureMenuItem(const QString& title, std::function<void()> handler, const QKeySequence& keyEquivalent = {},
                    QObject* parent = nullptr);

    // Runs the handler (what choosing the item does).
    void fire();
};
