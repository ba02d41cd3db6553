/*
 * Draws a scaled-down map of a document: coloured marks for changed bands and a box for the
 * visible part. rebuildMarks turns the public sources into fractions of each document's height,
 * and markRects scales these to the widget at paint time, so a resize needs no rebuild. The box
 * and jumpTo work from the scroll view instead, which is set separately. After changing the
 * sources, call rebuildMarks; setScrollView only repaints.
 */
#include "compare/ui/diff/DiffOverviewRuler.h"

#include "compare/ui/diff/DiffTextView.h"
#include "widgets/ui/UiStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace {

QColor markColour(LineRole role) {
    switch (role) {
    case LineRole::insertedLine:
        return UiStyle::green();
    case LineRole::deletedLine:
        return UiStyle::red();
    default:
        return UiStyle::orange();
    }
}

}  // namespace

DiffOverviewRuler::DiffOverviewRuler(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Change overview"));
    setFixedWidth(14);
}

void DiffOverviewRuler::setScrollView(DiffTextView* view) {
    m_scrollView = view;
    if (view) {
        // Earlier columns stay connected, as they only ask for a repaint.
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
        // The range matters as well as the value: when the text grows, the box shrinks even though
        // nothing scrolled.
        connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
    }
    update();
}

void DiffOverviewRuler::rebuildMarks() {
    QList<Mark> marks;
    for (const Source& source : sources) {
        DiffTextView* view = source.textView;
        if (!view) continue;
        // Finding a band's place would lay out all the text before it: a text still being laid
        // out gets its marks once it is.
        if (!view->laidOutWhole()) {
            // A unique connection keeps repeated rebuilds from stacking up calls. It needs a
            // member function as its slot, since Qt cannot compare lambdas.
            connect(view, &DiffTextView::wholeLayoutDone, this, &DiffOverviewRuler::rebuildMarks, Qt::UniqueConnection);
            continue;
        }
        QTextDocument* doc = view->document();
        // At least 1, as the marks are divided by it.
        const qreal height = std::max<qreal>(doc->size().height(), 1);
        for (const LineBackground& band : source.backgrounds) {
            if (!isChangedLine(band.role)) continue;
            const QTextBlock first = doc->findBlock(int(band.start));
            // The band's last character, not the position after it, which may lie in the next
            // block: start 120 and length 30 give 149. An empty band counts as one character, so
            // it still marks its line.
            const QTextBlock last = doc->findBlock(int(band.start + std::max<qsizetype>(band.length, 1) - 1));
            if (!first.isValid()) continue;
            const QRectF top = doc->documentLayout()->blockBoundingRect(first);
            const QRectF bottom = last.isValid() ? doc->documentLayout()->blockBoundingRect(last) : top;
            marks.append({top.top() / height, bottom.bottom() / height, band.role});
        }
    }
    // Merging below looks only at the last mark kept, so it relies on this order.
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.start < b.start; });
    QList<Mark> merged;
    // Marks of one role that overlap or nearly touch become one; the slack of 0.0005 is 5 px in a
    // document 10000 px high. So 0.1000 to 0.1200 and 0.1203 to 0.1300 join as 0.1000 to 0.1300,
    // unless a mark of another role was kept between them.
    for (const Mark& mark : marks) {
        if (!merged.isEmpty() && merged.last().role == mark.role && mark.start <= merged.last().end + 0.0005)
            merged.last().end = std::max(merged.last().end, mark.end);
        else
            merged.append(mark);
    }
    m_marks = merged;
    const qsizetype n = m_marks.size();
    setAccessibleDescription(n == 0 ? QStringLiteral("No changes")
                                    : QString::number(n) + QStringLiteral(" changed region") +
                                          (n == 1 ? QString() : QStringLiteral("s")));
    update();
}

// One rectangle per mark in the same order, since paintEvent looks up the role by index. A mark is
// at least 2 px high: 20 px of a 20000 px text on a 500 px strip would be only 0.5.
QList<QRectF> DiffOverviewRuler::markRects() const {
    QList<QRectF> rects;
    const qreal h = height();
    for (const Mark& mark : m_marks)
        rects.append(QRectF(3, h * mark.start, width() - 6, std::max<qreal>(h * (mark.end - mark.start), 2)));
    return rects;
}

std::optional<QRectF> DiffOverviewRuler::viewportBox() const {
    if (!m_scrollView) return std::nullopt;
    const qreal document = m_scrollView->shownHeight();
    if (document <= 0) return std::nullopt;
    const qreal h = height();
    const qreal y = h * (m_scrollView->scrollTop() / document);
    qreal boxHeight = h * (m_scrollView->viewport()->height() / document);
    // At least 6 px, so the box stays visible in a long text, and at most the strip's height when
    // the text is shorter than the viewport.
    boxHeight = std::min(std::max<qreal>(boxHeight, 6), h);
    return QRectF(2, y, width() - 3, boxHeight);
}

void DiffOverviewRuler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    painter.fillRect(rect(), UiStyle::textBackground(pal));
    painter.fillRect(QRectF(0, 0, 1, height()), UiStyle::separator(pal));
    if (drawsSeparatorOnBothSides) painter.fillRect(QRectF(width() - 1, 0, 1, height()), UiStyle::separator(pal));
    const QList<QRectF> rects = markRects();
    for (qsizetype k = 0; k < rects.size(); ++k) {
        QColor colour = markColour(m_marks[k].role);
        colour.setAlphaF(0.85f);
        QPainterPath path;
        path.addRoundedRect(rects[k], 1, 1);
        painter.fillPath(path, colour);
    }
    // Drawn after the marks and almost transparent, so they show through it.
    if (const auto box = viewportBox()) {
        const QColor label = pal.color(QPalette::Text);
        QPainterPath fill;
        fill.addRoundedRect(*box, 2, 2);
        painter.fillPath(fill, UiStyle::withOpacity(label, 0.08));
        // The half-pixel inset keeps the 1 px outline within the box.
        QPainterPath outline;
        outline.addRoundedRect(box->adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter.strokePath(outline, QPen(UiStyle::withOpacity(label, 0.25), 1));
    }
}

// Centres the viewport on the clicked place. On a 500 px strip, y 250 in a 10000 px text with a
// 400 px viewport gives 5000 - 200 = 4800. The result stays between 0 and the last full viewport,
// here 9600. A drag may leave the strip, hence the clamped fraction.
void DiffOverviewRuler::jumpTo(qreal y) {
    if (!m_scrollView) return;
    const qreal h = height();
    const qreal fraction = std::clamp<qreal>(h <= 1 ? y : y / h, 0, 1);
    const qreal document = m_scrollView->shownHeight();
    const qreal viewportHeight = m_scrollView->viewport()->height();
    const qreal limit = std::max<qreal>(document - viewportHeight, 0);
    const qreal top = std::min(std::max<qreal>(fraction * document - 0.5 * viewportHeight, 0), limit);
    m_scrollView->verticalScrollBar()->setValue(int(std::lround(top)));
}

void DiffOverviewRuler::mousePressEvent(QMouseEvent* event) { jumpTo(event->position().y()); }

void DiffOverviewRuler::mouseMoveEvent(QMouseEvent* event) {
    // Move events report no button of their own; the held ones are in buttons().
    if (event->buttons() & Qt::LeftButton) jumpTo(event->position().y());
}

#include "moc_DiffOverviewRuler.cpp"
