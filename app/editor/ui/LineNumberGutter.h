#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <vector>

class OrvelTextView;
class QTextDocument;

// The line numbers beside a text view: the lines in view (40 px above and below), numbered by
// the platform line rules (U+2028 and U+0085 start lines inside a block), the caret's line
// emphasised while nothing is selected, and a width just large enough for the largest number.
//
// Lines are counted once per document revision, with the number at each block start, so scrolling
// and moving the caret never walk the text.
class LineNumberGutter : public QWidget {
    Q_OBJECT
public:
    struct Label {
        qsizetype number = 0;
        QRectF rect;  // the line's first visual line, in gutter coordinates
        bool isCurrent = false;
    };

    static constexpr qreal initialThickness = 42;

    explicit LineNumberGutter(OrvelTextView* editor, QWidget* parent = nullptr);

    OrvelTextView* editor() const { return m_editor; }
    qreal thickness() const { return m_thickness; }
    const QList<Label>& labels() const { return m_labels; }
    // The coordinator gives it the editor font.
    const QFont& numberFont() const { return m_font; }
    void setNumberFont(const QFont& font);
    // The fixed font at the numbers' size, semibold.
    QFont currentLineFont() const;
    // The number of lines; a final line break starts no counted line.
    qsizetype lineCount();

    // Recomputes the width and the labels and repaints.
    void refresh();

    QSize sizeHint() const override;

Q_SIGNALS:
    // The width asked for moved by more than half a pixel.
    void thicknessChanged(qreal thickness);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ensureNumbering();
    QList<Label> computeLabels();

    QPointer<OrvelTextView> m_editor;
    qreal m_thickness = initialThickness;
    QFont m_font;
    QList<Label> m_labels;

    QPointer<QTextDocument> m_numberedDocument;
    int m_numberedRevision = -1;
    int m_numberedBlocks = -1;
    int m_numberedCharacters = -1;
    std::vector<qsizetype> m_blockFirstLine;
    qsizetype m_lineCount = 1;
};
