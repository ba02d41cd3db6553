#pragma once

// A plain-text editor for notes and hand-typed texts: monospaced, with undo, and nothing that
// changes what was typed (no quote, dash or text substitution, no spell checking). It is bound
// both ways: every edit reports the whole text, and a text set from outside replaces the shown
// one only when it differs, so the cursor stays where it was otherwise.
#include <QPlainTextEdit>

class NoteTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit NoteTextView(const QString& text = QString(), const QString& label = QString(), QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // The outside value of the binding.
    void setText(const QString& text);

    QString label() const { return accessibleName(); }
    void setLabel(const QString& label) { setAccessibleName(label); }

    // 12.5-point monospaced font.
    static QFont noteFont();

Q_SIGNALS:
    // After every edit by the person, with the whole text; not for a text set from outside.
    void textEdited(const QString& text);

private:
    bool m_settingText = false;
};
