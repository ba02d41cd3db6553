#pragma once

#include "database/ui/grid/ShapedCellText.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QStyledItemDelegate>

class GridTableView;

// The results grid's own fonts, sizes and colours, made once and shared by every grid; the
// system colours come from UiStyle.
namespace GridStyle {

// The font of every cell: 13 points.
const QFont& cellFont();
// The height of "8" in the cell font, rounded up; a row is 4 more.
int lineHeight();
int rowHeight();
// The width of "8" in the cell font, rounded up.
int digitWidth();
// Headers are titled and measured at 11 points, semibold.
const QFont& headerFont();

QColor changedCellColor();
QColor primaryKeyTextColor();
// Appearance-dependent colours take their dark value on a dark palette.
bool isDark(const QPalette& palette);
QColor gutterBackground(const QPalette& palette);

}  // namespace GridStyle

// Paints a grid cell itself: padded text in one line, the grid's tints, its selection and
// marks. It reads the look through the model's LookRole (the selection and focus from its grid) and
// never builds a style option per cell.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(GridTableView* table);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    GridTableView* table_;
    QFont italic_;
    QFont struck_;
    QFont struckItalic_;
    QFontMetrics plainMetrics_;
    QFontMetrics italicMetrics_;
    // Painting is const to Qt; the shapes are a cache of what has been drawn.
    mutable ShapedCellText shapes_;
};
