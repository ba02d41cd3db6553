#pragma once

#include "editor/syntax/TextLines.h"

#include <QList>
#include <QString>

#include <optional>

// The ten operations through which a view bridge drives the text view now showing its document.
// The editor view's coordinator implements them; the bridge holds it weakly (the coordinator
// detaches itself when it goes away).
class EditorTextHost {
public:
    virtual ~EditorTextHost() = default;

    // Reads the editor preferences again and applies them to the view, gutter and highlighter.
    virtual void applyPreferences() = 0;
    // Clears every find highlight, then paints the ranges inside the text (the current one apart).
    // Display only: no edit and no undo step.
    virtual void showFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) = 0;
    // Selects the range clamped to the text; scrolls it into view when asked.
    virtual void select(TextRange range, bool scroll) = 0;
    // One undoable edit through the view's normal editing path.
    virtual void replace(TextRange range, const QString& text) = 0;
    // Ranges last first; one undo step for all of them. Nothing for an empty list.
    virtual void replaceAll(const QList<TextRange>& rangesLastFirst, const QString& text) = 0;
    // The same for the next slice of a long replace all: its edits join the undo step the slice
    // before made, so one undo still takes the whole replace back.
    virtual void joinReplaceAll(const QList<TextRange>& rangesLastFirst, const QString& text) = 0;
    virtual void focusTextView() = 0;
    virtual TextRange selectedRange() const = 0;
    virtual void indentSelection() = 0;
    virtual void outdentSelection() = 0;
};
