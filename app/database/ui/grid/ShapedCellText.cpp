#include "database/ui/grid/ShapedCellText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

ShapedCellText::Entry& ShapedCellText::entry(const QString& text, const QFont& font, int fontKey,
                                             Qt::LayoutDirection direction) {
    Key key{text, fontKey, direction};
    if (auto it = shapes_.find(key); it != shapes_.end()) return it->second;
    if (shapes_.size() >= capacity) shapes_.clear();

    Entry made;
    if (font.strikeOut() || font.underline() || font.overline()) {
        made.shape.decoratedText = text;
        made.shape.width = QFontMetrics(font).horizontalAdvance(text);
        return shapes_.emplace(std::move(key), std::move(made)).first->second;
    }
    // One line from the pen, in the painter's direction, as drawText at a point lays it out.
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    // Kept through endLayout, which would otherwise drop the glyphs and shape again for the runs.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();

    if (line.isValid()) {
        made.shape.width = int(std::lround(line.horizontalAdvance()));
        // The runs keep the layout's positions, the baseline at the line's ascent: drawing them
        // that far up puts them where drawText at the pen puts them (both in 1/64 pixels, exact).
        made.shape.ascent = line.ascent();
        made.shape.runs = line.glyphRuns();
    }
    return shapes_.emplace(std::move(key), std::move(made)).first->second;
}

ShapedCellText::Shape ShapedCellText::shape(const QString& text, const QFont& font, int fontKey,
                                            Qt::LayoutDirection direction) {
    return entry(text, font, fontKey, direction).shape;
}

QString ShapedCellText::elided(const QString& text, const QFont& font, int fontKey, Qt::LayoutDirection direction,
                               int width) {
    Entry& e = entry(text, font, fontKey, direction);
    if (e.elideWidth != width) {
        e.elidedText = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
        e.elideWidth = width;
    }
    return e.elidedText;
}

void ShapedCellText::draw(QPainter& painter, const QPointF& pen, const Shape& shape) {
    if (!shape.decoratedText.isEmpty()) {
        painter.drawText(pen, shape.decoratedText);
        return;
    }
    const QPointF origin(pen.x(), pen.y() - shape.ascent);
    for (const QGlyphRun& run : shape.runs) painter.drawGlyphRun(origin, run);
}
