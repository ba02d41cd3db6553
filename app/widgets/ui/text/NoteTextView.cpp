#include "widgets/ui/text/NoteTextView.h"

#include "common/MonospaceFont.h"

#include <QTextDocument>

#include <utility>

NoteTextView::NoteTextView(const QString& text, const QString& label, QWidget* parent) : QPlainTextEdit(parent) {
    setUndoRedoEnabled(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Input methods may otherwise complete, capitalise or correct words as they are typed.
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
    setFont(noteFont());
    document()->setDefaultFont(noteFont());
    // 8 across and 10 down, as the text's own inset; the margin shows the text's background.
    document()->setDocumentMargin(0);
    setViewportMargins(8, 10, 8, 10);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setAccessibleName(label);
    setPlainText(text);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText) Q_EMIT textEdited(toPlainText());
    });
}

QFont NoteTextView::noteFont() {
    QFont font = monospaceFont();
    font.setPointSizeF(12.5 * 0.75);
    font.setWeight(QFont::Normal);
    return font;
}

void NoteTextView::setText(const QString& text) {
    if (text == toPlainText()) return;
    const bool was = std::exchange(m_settingText, true);
    setPlainText(text);
    m_settingText = was;
}

#include "moc_NoteTextView.cpp"
