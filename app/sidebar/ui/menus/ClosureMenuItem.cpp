#include "sidebar/ui/menus/ClosureMenuItem.h"

ClosureMenuItem::ClosureMenuItem(const QString& title, std::function<void()> handler, const QKeySequence& keyEquivalent,
                                 QObject* parent)
    : QAction(title, parent) {
    if (!keyEquivalent.isEmpty()) setShortcut(keyEquivalent);
    if (handler) connect(this, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
}

void ClosureMenuItem::fire() { Q_EMIT triggered(isChecked()); }

#include "moc_ClosureMenuItem.cpp"
