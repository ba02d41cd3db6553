#include "database/ui/grid/ShapedCellText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

void ShapedCellText::layOut(Entry& e, const QString& text, const QFont& font, Qt::LayoutDirection direction, int fits) {
    if (font.strikeOut() || font.underline() || font.overline()) {
        e.shape.decoratedText = text;
        e.shape.width = QFontMetrics(font).horizontalAdvance(text);
        e.glyphsKept = true;
        return;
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
    e.shape = Shape();
    e.glyphsKept = true;
    if (!line.isValid()) return;
    e.shape.width = int(std::lround(line.horizontalAdvance()));
    // A text that is cut is never drawn whole: its runs are not built until a wider cell asks.
    if (e.shape.width > fits) {
        e.glyphsKept = false;
        return;
    }
    // The runs keep the layout's positions, the baseline at the line's ascent: drawing them
    // that far up puts them where drawText at the pen puts them (both in 1/64 pixels, exact).
    e.shape.ascent = line.ascent();
    e.shape.runs = line.glyphRuns();
}

ShapedCellText::Entry& ShapedCellText::entry(const QString& text, const QFont& font, int fontKey,
                                             Qt::LayoutDirection direction, int fits) {
    Key key{text, fontKey, direction};
    Entry* found = nullptr;
    if (auto it = shapes_.find(key); it != shapes_.end())
        found = &it->second;
    else if (text.size() > longestHeld && unheldKey_ == key)
        found = &unheld_;
    if (found) {
        if (!found->glyphsKept && found->shape.width <= fits) layOut(*found, text, font, direction, fits);
        return *found;
    }
    if (text.size() > longestHeld) {
        unheld_ = Entry();
        layOut(unheld_, text, font, direction, fits);
        unheldKey_ = std::move(key);
        return unheld_;
    }
    if (shapes_.size() >= capacity || characters_ + text.size() > heldCharacters) clear();
    Entry made;
    layOut(made, text, font, direction, fits);
    characters_ += text.size();
    return shapes_.emplace(std::move(key), std::move(made)).first->second;
}

ShapedCellText::Shape ShapedCellText::shape(const QString& text, const QFont& font, int fontKey,
                                            Qt::LayoutDirection direction, int fits) {
    return entry(text, font, fontKey, direction, fits).shape;
}

QString ShapedCellText::elided(const QString& text, const QFont& font, int fontKey, Qt::LayoutDirection direction,
                               int width) {
    Entry& e = entry(text, font, fontKey, direction, 0);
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
