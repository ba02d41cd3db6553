#pragma once

#include "editor/ui/OrvelTextView.h"

#include <QFont>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class OrvelTextView;
class QTextDocument;
class TextLineIndex;

// The line numbers beside a text view: the lines in view (40 px above and below), numbered by
// the platform line rules (U+2028 and U+0085 start lines inside a block), the caret's line
// emphasised while nothing is selected, and a width just large enough for the largest number.
//
// Lines are numbered by the document's line index, which follows each edit, so typing, scrolling
// and moving the caret never walk the text.
class LineNumberGutter : public QWidget {
    Q_OBJECT
public:
    struct Label {
        qsizetype number = 0;
        QRectF rect;  // the line's first visual line, in gutter coordinates
        bool isCurrent = false;

        bool operator==(const Label&) const = default;
    };

    static constexpr qreal initialThickness = 42;

    explicit LineNumberGutter(OrvelTextView* editor, QWidget* parent = nullptr);

    OrvelTextView* editor() const { return m_editor; }
    qreal thickness() const { return m_thickness; }
    const QList<Label>& labels() const;
    // The coordinator gives it the editor font.
    const QFont& numberFont() const { return m_font; }
    void setNumberFont(const QFont& font);
    // The fixed font at the numbers' size, semibold.
    QFont currentLineFont() const;
    // The number of lines; a final line break starts no counted line.
    qsizetype lineCount();

    // Recomputes the width now, and the labels once the current event is handled (or when they are
    // asked for); repaints only when they changed.
    void refresh();

    QSize sizeHint() const override;

Q_SIGNALS:
    // The width asked for moved by more than half a pixel.
    void thicknessChanged(qreal thickness);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the labels depend on; typing within a line changes none of them.
    struct LabelInputs {
        OrvelTextView::ViewShape shape;
        quint64 numbering = 0;
        qreal dy = 0;
        int width = 0;
        qsizetype caretLineStart = 0;
        bool noSelection = false;
        bool operator==(const LabelInputs&) const = default;
    };
    std::optional<LabelInputs> labelInputs() const;
    TextLineIndex* lineIndex() const;
    QList<Label> computeLabels() const;
    // Brings the labels up to date; true when they changed.
    bool ensureLabels() const;
    void checkLabels();

    QPointer<OrvelTextView> m_editor;
    qreal m_thickness = initialThickness;
    QFont m_font;
    mutable QList<Label> m_labels;
    mutable bool m_labelsStale = false;
    // Those of the labels now held.
    mutable std::optional<LabelInputs> m_labelInputs;
    mutable bool m_labelsChangedUnpainted = false;
    bool m_labelCheckQueued = false;
};
