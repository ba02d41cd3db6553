/*
 * Draws the cells of the results grid and supplies the line editor used to change one. Painting
 * runs from back to front: the selection or change tint, the text in the ink and font its state
 * calls for, then the dotted link line. The sizes in GridStyle are shared with the grid and its
 * header, so row height, text placement and column measuring agree. Shaped texts are cached until
 * the model reports a reload.
 */
#include "database/ui/grid/GridDelegate.h"

#include "database/grid/GridCellFormat.h"
#include "database/grid/GridModel.h"
#include "database/ui/grid/GridTableView.h"
#include "widgets/ui/UiStyle.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace GridStyle {

const QFont& cellFont() {
    static const QFont font = UiStyle::font(13);
    return font;
}

int lineHeight() {
    static const int height = int(std::ceil(QFontMetricsF(cellFont()).height()));
    return height;
}

int rowHeight() { return lineHeight() + 4; }

int digitWidth() {
    static const int width = int(std::ceil(QFontMetricsF(cellFont()).horizontalAdvance(QLatin1Char('8'))));
    return width;
}

const QFont& headerFont() {
    static const QFont font = UiStyle::font(11, QFont::DemiBold);
    return font;
}

QColor changedCellColor() { return UiStyle::withOpacity(UiStyle::yellow(), 0.3); }

QColor primaryKeyTextColor() { return QColor::fromRgbF(0.0f, 125.0f / 255.0f, 195.0f / 255.0f, 1.0f); }

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor gutterBackground(const QPalette& palette) {
    const float grey = isDark(palette) ? 0.133f : 0.973f;
    return QColor::fromRgbF(grey, grey, grey, 1.0f);
}

}  // namespace GridStyle

GridDelegate::GridDelegate(GridTableView* table)
    : QStyledItemDelegate(table),
      table_(table),
      plainMetrics_(GridStyle::cellFont()),
      italicMetrics_(GridStyle::cellFont()) {
    italic_ = GridStyle::cellFont();
    italic_.setItalic(true);
    struck_ = GridStyle::cellFont();
    struck_.setStrikeOut(true);
    struckItalic_ = italic_;
    struckItalic_.setStrikeOut(true);
    // QFontMetrics has no default constructor, so this member starts on the plain font and takes
    // the italic one here, once italic_ is ready.
    italicMetrics_ = QFontMetrics(italic_);
    // The shapes hold their texts: none outlives the rows it came from.
    connect(table->gridModel(), &GridModel::reloaded, this, [this] { shapes_.clear(); });
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.row();
    const int column = index.column();
    const GridCellLook look = index.data(GridModel::LookRole).value<GridCellLook>();
    const QPalette& palette = option.palette;
    const QRect& rect = option.rect;

    const bool selected = table_->selection().contains(row, column);
    const bool focused = selected && table_->isFocused();
    if (selected) {
        QColor fill = palette.color(QPalette::Highlight);
        if (!focused) {
            // The faint selection over the row's own background, mixed here: an opaque fill
            // costs far less than blending every pixel of a large selection.
            const QColor row = palette.color(
                (option.features & QStyleOptionViewItem::Alternate) ? QPalette::AlternateBase : QPalette::Base);
            // With an opaque highlight a is 0.34: a channel of 1.0 in the row and 0.0 in the
            // highlight comes out as 0.66.
            const float a = 0.34f * fill.alphaF();
            fill = QColor::fromRgbF(row.redF() + (fill.redF() - row.redF()) * a,
                                    row.greenF() + (fill.greenF() - row.greenF()) * a,
                                    row.blueF() + (fill.blueF() - row.blueF()) * a, 1.0f);
        }
        painter->fillRect(rect, fill);
    } else if (look.changed) {
        // This tint is translucent and lets the row background painted by the grid show through,
        // so that background must be laid down first.
        painter->fillRect(rect, GridStyle::changedCellColor());
    }
    // A cell without text still gets its background above, so a selected blank cell shows as
    // selected.
    if (look.text.isEmpty()) return;

    QColor ink;
    // The first state that applies decides: discarded, then placeholder, then selected, then the
    // model's own ink. A staged cell that is selected therefore shows the selection's text colour.
    if (look.discarded) {
        ink = UiStyle::red();
    } else if (look.placeholder) {
        ink = UiStyle::tertiary(palette);
    } else if (selected) {
        ink = focused ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    } else {
        switch (look.ink) {
        case GridCellLook::Ink::newRow:
            ink = UiStyle::green();
            break;
        case GridCellLook::Ink::staged:
            ink = UiStyle::orange();
            break;
        case GridCellLook::Ink::absent:
            ink = UiStyle::tertiary(palette);
            break;
        case GridCellLook::Ink::primaryKey:
            ink = GridStyle::primaryKeyTextColor();
            break;
        case GridCellLook::Ink::label:
            ink = palette.color(QPalette::Text);
            break;
        }
    }
    const QFont& font = look.discarded ? (look.placeholder ? struckItalic_ : struck_)
                                       : (look.placeholder ? italic_ : GridStyle::cellFont());

    // One line, padded 6 on each side, centred on the row.
    const int line = GridStyle::lineHeight();
    QRect textRect(rect.x() + 6, rect.y(), rect.width() - 12, rect.height());
    if (textRect.height() > line) {
        // Half the spare height less a half pixel, rounded: a cell 3 higher than the line gives 1,
        // leaving 1 above the text and 2 below.
        textRect.setTop(rect.y() + int(std::lround((rect.height() - line) * 0.5 - 0.5)));
        textRect.setHeight(line);
    }
    // A column of 12 pixels or less is all padding.
    if (textRect.width() <= 0) return;

    painter->setFont(font);
    painter->setPen(ink);
    // Striking through changes no advance: the plain and italic metrics serve all four fonts.
    const QFontMetrics& metrics = look.placeholder ? italicMetrics_ : plainMetrics_;
    QString text = look.text;
    // One line: breaks and tabs of a multi-line value show as blanks.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.unicode() < 0x20; })) {
        text.detach();
        for (QChar& ch : text)
            if (ch.unicode() < 0x20) ch = QLatin1Char(' ');
    }
    // Each text is shaped once and drawn from its glyphs afterwards; a text that does not fit
    // is cut with an ellipsis (the cut text shaped once as well).
    const int fontKey = (look.placeholder ? 1 : 0) | (look.discarded ? 2 : 0);
    const Qt::LayoutDirection direction = painter->layoutDirection();
    ShapedCellText::Shape shape = shapes_.shape(text, font, fontKey, direction, textRect.width());
    // The cut text is measured again, since its own width and not the full text's places a
    // right-aligned value.
    if (shape.width > textRect.width())
        shape =
            shapes_.shape(shapes_.elided(text, font, fontKey, direction, textRect.width()), font, fontKey, direction);
    const int width = shape.width;
    // QRect::right() is the last pixel inside, hence the 1: for a left of 6, a width of 100 and a
    // text 30 wide, x is 105 + 1 - 30 = 76.
    const int x = look.alignRight ? textRect.right() + 1 - width : textRect.left();
    const int baseline = textRect.top() + (textRect.height() - metrics.height()) / 2 + metrics.ascent();
    // Drawn at a point, one line, without the layout pass of a rectangle; clipped to the cell.
    const bool clip = width > textRect.width();
    // Even the cut text can be wider than a very narrow column. Saving the painter just for that
    // case spares the other cells the cost.
    if (clip) {
        painter->save();
        painter->setClipRect(textRect, Qt::IntersectClip);
    }
    ShapedCellText::draw(*painter, QPointF(x, baseline), shape);
    if (clip) painter->restore();

    if (look.foreignKeyLink) {
        // The line ends with the text or the cell, whichever comes first.
        const int y = baseline + 2;
        QPen pen(UiStyle::secondary(palette));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        painter->drawLine(x, y, x + std::min(width, textRect.width()), y);
    }
}

// The width is that of a new column; the grid sets the real widths itself.
QSize GridDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {GridMetrics::newColumnWidth, GridStyle::rowHeight()};
}

// Returns the QLineEdit that setEditorData and setModelData cast to without a check; another
// editor type would have to change all three.
QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setFont(GridStyle::cellFont());
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = static_cast<QLineEdit*>(editor);
    // The full text: neither cut nor shortened as a number.
    line->setText(index.data(Qt::EditRole).toString());
    // The whole text is selected, so typing replaces the old value.
    line->selectAll();
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

#include "moc_GridDelegate.cpp"
