/*
 * Keeps the process-wide document view callbacks and builds a tab's strip from them. tabStrip()
 * still returns a widget, an empty one, when there is no session, no strip callback or the
 * callback gives null.
 */
#include "widgets/ui/DocumentViewSlots.h"

#include "common/threads/GuardedSlot.h"

#include <QWidget>

namespace {

GuardedSlot<DocumentViewSlots>& documentViewSlot() {
    static GuardedSlot<DocumentViewSlots> slot;
    return slot;
}

}  // namespace

void DocumentViewSlots::install(const DocumentViewSlots& slots) { documentViewSlot().set(slots); }

DocumentViewSlots DocumentViewSlots::installed() { return documentViewSlot().get(); }

QWidget* DocumentViewSlots::tabStrip(EditorSession* session, QWidget* host, const QString& browserTitle,
                                     const QString& browserSymbol, std::function<void()> closeTab) {
    // One copy serves the whole call, so both callbacks come from the same install().
    const DocumentViewSlots slots = installed();
    QWidget* strip =
        session && slots.documentStrip ? slots.documentStrip(*session, browserTitle, browserSymbol) : nullptr;
    if (!strip) strip = new QWidget;
    strip->setObjectName(QStringLiteral("documentStrip"));
    // Without a session or this callback, closeTab is dropped uncalled.
    if (session && slots.sessionPrompts) slots.sessionPrompts(*session, host, std::move(closeTab));
    return strip;
}
