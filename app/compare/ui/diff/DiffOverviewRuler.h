#pragma once

// The narrow strip beside the diff columns: where the changed lines of the whole document lie,
// and a box for the visible part. A click or drag scrolls the tracked column there.
#include "compare/diff/LineBuilder.h"
#include "compare/ui/diff/DiffTextView.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class DiffOverviewRuler : public QWidget {
    Q_OBJECT
public:
    struct Source {
        QPointer<DiffTextView> textView;
        QList<LineBackground> backgrounds;
    };
    struct Mark {
        qreal start = 0;  // fractions of the source view's document height
        qreal end = 0;
        LineRole role = LineRole::insertedLine;
    };

    explicit DiffOverviewRuler(QWidget* parent = nullptr);

    bool drawsSeparatorOnBothSides = false;
    QList<Source> sources;

    // The column whose viewport is drawn and which clicks scroll.
    void setScrollView(DiffTextView* view);
    DiffTextView* scrollView() const { return m_scrollView; }

    void rebuildMarks();
    const QList<Mark>& marks() const { return m_marks; }

    // The mark rectangles and the viewport box as drawn, for the current size.
    QList<QRectF> markRects() const;
    std::optional<QRectF> viewportBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void jumpTo(qreal y);

    QPointer<DiffTextView> m_scrollView;
    QList<Mark> m_marks;
};
