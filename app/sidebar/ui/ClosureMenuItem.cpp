/*
 * Runs the stored closure when the action is triggered, by click or by shortcut; with an empty
 * closure, triggering does nothing.
 */
#include "sidebar/ui/ClosureMenuItem.h"

ClosureMenuItem::ClosureMenuItem(const QString& title, std::function<void()> h, const QKeySequence& keyEquivalent,
                                 QObject* parent)
    : QAction(title, parent), handler(std::move(h)) {
    if (!keyEquivalent.isEmpty()) setShortcut(keyEquivalent);
    connect(this, &QAction::triggered, this, &ClosureMenuItem::fire);
}

void ClosureMenuItem::fire() {
    if (handler) handler();
}

#include "moc_ClosureMenuItem.cpp"
