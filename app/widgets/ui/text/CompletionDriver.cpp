#include "widgets/ui/text/CompletionDriver.h"

#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QTextDocument>

CompletionDriver::CompletionDriver(CompletingTextView* view, Candidates candidates, bool dotTriggers, QObject* parent)
    : QObject(parent), view_(view), candidates_(std::move(candidates)), dotTriggers_(dotTriggers) {}

void CompletionDriver::followDocument() {
    if (!view_) return;
    connect(view_->document(), &QTextDocument::contentsChange, this, &CompletionDriver::contentsChanged);
}

void CompletionDriver::contentsChanged(int, int, int charsAdded) {
    if (!view_) return;
    CompletingTextView* view = view_;
    if (view->suppressNextAutoComplete) {
        view->suppressNextAutoComplete = false;
        return;
    }
    SQLCompletionsPanel* panel = view->completionsPanel();
    const QTextDocument* doc = view->document();
    const QTextCursor cursor = view->textCursor();
    const int position = cursor.position();
    const int length = doc->characterCount() - 1;
    if (cursor.hasSelection() || position < 1 || position > length) {
        panel->dismiss();
        return;
    }
    const QChar before = doc->characterAt(position - 1);
    const bool trigger = (dotTriggers_ && before == u'.') || SQLCompletion::isIdentifierCharacter(before);
    if (charsAdded <= 0 || !trigger) {
        if (!panel->isVisible()) return;
        if (!trigger) {
            panel->dismiss();
            return;
        }
    }
    const auto range = view->rangeForUserCompletion();
    const auto items =
        candidates_ ? candidates_(view->toPlainText(), range.location, range.length) : QList<SQLCompletion::Item>{};
    if (items.isEmpty() || !view->isVisible()) {
        panel->dismiss();
        return;
    }
    panel->present(items, view->window(), view->completionCaretRect());
}

#include "moc_CompletionDriver.cpp"
