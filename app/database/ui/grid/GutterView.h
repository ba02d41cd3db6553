#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class GridTableView;

// The row-number column at the left of the results grid. It paints the numbers of the visible
// rows, following the grid's vertical scroll, marks rows that are selected whole, and selects
// whole rows by click (Ctrl adds) and drag.
class GutterView : public QWidget {
    Q_OBJECT
public:
    // The header strip's height when the grid has no header.
    static constexpr int defaultHeaderHeight = 28;

    explicit GutterView(QWidget* parent = nullptr);

    QPointer<GridTableView> table;

    // Width for a row count (8 per digit plus 14, at least 30), and painted again: all of it, or
    // with `rowsBottom` (in the grid's viewport) what lies above it, where the changed rows stand.
    void updateWidth(long long rowCount, std::optional<int> rowsBottom = std::nullopt);
    // The height of the strip beside the grid's header, where no number draws.
    int headerHeight() const;
    // The grid row beside a point of the gutter; -1 above or below the rows.
    int rowAt(int y) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int dragStart_ = 0;
    bool dragging_ = false;
};
