#include "widgets/ui/text/CompletingTextView.h"

#include "common/text/SqlCompletionItem.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QKeyEvent>
#include <QListView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

CompletingTextView::CompletingTextView(QWidget* parent) : QPlainTextEdit(parent) {
    // A document of its own with the layout that repaints only the lines a change touched, so a
    // colour change to one line does not repaint the view.
    auto* text = new QTextDocument(this);
    text->setDocumentLayout(new LineRepaintTextLayout(text));
    setDocument(text);
}

CompletingTextView::~CompletingTextView() { delete panel_; }

CompletingTextView::Range CompletingTextView::rangeForUserCompletion() const {
    const QTextDocument* doc = document();
    const int end = textCursor().position();
    int start = end;
    while (start > 0 && SQLCompletion::isIdentifierCharacter(doc->characterAt(start - 1))) --start;
    return {start, end - start};
}

SQLCompletionsPanel* CompletingTextView::completionsPanel() {
    if (!panel_) {
        panel_ = new SQLCompletionsPanel(this);
        connect(panel_, &SQLCompletionsPanel::accepted, this,
                [this](const SQLCompletion::Item& item) { insertCompletion(item.name); });
    }
    return panel_;
}

void CompletingTextView::dismissCompletions() {
    if (panel_) panel_->dismiss();
}

void CompletingTextView::insertCompletion(const QString& text) {
    if (isReadOnly()) return;
    const Range range = rangeForUserCompletion();
    suppressNextAutoComplete = true;
    QTextCursor cursor(document());
    cursor.setPosition(range.location);
    cursor.setPosition(range.location + range.length, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    QTextCursor caret = textCursor();
    caret.setPosition(range.location + int(text.size()));
    setTextCursor(caret);
    dismissCompletions();
}

QRect CompletingTextView::completionCaretRect() const {
    QTextCursor cursor = textCursor();
    cursor.setPosition(rangeForUserCompletion().location);
    const QRect local = cursorRect(cursor);
    return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

namespace {

bool isPopupKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Escape:
    case Qt::Key_Down:
    case Qt::Key_Up:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool CompletingTextView::event(QEvent* event) {
    // While the popup shows, its keys are ours, not a window shortcut's (an Escape that closes
    // a sheet, say).
    if (event->type() == QEvent::ShortcutOverride && panel_ && panel_->isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (isPopupKey(key->key())) {
                event->accept();
                return true;
            }
        }
    }
    return QPlainTextEdit::event(event);
}

void CompletingTextView::keyPressEvent(QKeyEvent* event) {
    SQLCompletionsPanel* panel = completionsPanel();
    if (panel->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab: {
            const int row = panel->selectedRow();
            if (row >= 0 && row < panel->items().size()) {
                insertCompletion(panel->items().at(row).name);
                event->accept();
                return;
            }
            break;
        }
        case Qt::Key_Escape:
            panel->dismiss();
            event->accept();
            return;
        case Qt::Key_Down:
            panel->moveSelection(1);
            event->accept();
            return;
        case Qt::Key_Up:
            panel->moveSelection(-1);
            event->accept();
            return;
        default:
            break;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CompletingTextView::mousePressEvent(QMouseEvent* event) {
    completionsPanel()->dismiss();
    QPlainTextEdit::mousePressEvent(event);
}

void CompletingTextView::focusOutEvent(QFocusEvent* event) {
    completionsPanel()->dismiss();
    QPlainTextEdit::focusOutEvent(event);
}

void CompletingTextView::hideEvent(QHideEvent* event) {
    dismissCompletions();
    QPlainTextEdit::hideEvent(event);
}

void CompletingTextView::keepShapesInView() {
    auto* layout = document() ? qobject_cast<LineRepaintTextLayout*>(document()->documentLayout()) : nullptr;
    const QTextBlock first = firstVisibleBlock();
    if (!layout || !first.isValid()) return;
    QTextBlock last = first;
    qreal top = blockBoundingGeometry(first).translated(contentOffset()).top();
    const qreal bottom = viewport()->height();
    for (QTextBlock block = first; block.isValid() && top < bottom; block = block.next()) {
        last = block;
        top += blockBoundingRect(block).height();
    }
    layout->keepShapesInView(first.blockNumber(), last.blockNumber());
}

void CompletingTextView::paintEvent(QPaintEvent* event) {
    // A keystroke's paint reaches a pixel into the lines above and below the one typed in, which
    // would shape each of their coloured runs again at every key.
    keepShapesInView();
    QPlainTextEdit::paintEvent(event);
}

#include "moc_CompletingTextView.cpp"
