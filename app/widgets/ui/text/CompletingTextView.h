#pragma once

#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QPlainTextEdit>
#include <QPointer>

// A plain text editor with a completion popup. Focus stays here: while the popup shows, the
// arrows, Return, Tab and Escape drive it. The owner decides when to show it (CompletionDriver).
class CompletingTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    struct Range {
        int location = 0;
        int length = 0;
        bool operator==(const Range&) const = default;
    };

    explicit CompletingTextView(QWidget* parent = nullptr);
    ~CompletingTextView() override;

    // Set just before an accepted completion changes the text, so the owner skips that change.
    bool suppressNextAutoComplete = false;

    // The word before the caret (identifier characters), in UTF-16 units of the document.
    Range rangeForUserCompletion() const;
    // The popup, created on first use.
    SQLCompletionsPanel* completionsPanel();
    bool hasCompletionsPanel() const { return panel_ != nullptr; }
    // Replaces the word before the caret with text in one undo step and closes the popup.
    void insertCompletion(const QString& text);
    // Where the popup hangs from: the word's start on the caret line, in global coordinates.
    QRect completionCaretRect() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void dismissCompletions();
    // Tells the layout which lines are in view, so they keep their glyph shapes between paints.
    void keepShapesInView();

    QPointer<SQLCompletionsPanel> panel_;
};
