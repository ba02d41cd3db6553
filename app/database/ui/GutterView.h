#pragma once

#include <QPointer>
#include <QWidget>

class GridTableView;

// The row-number column at the left of the results grid. It takes its width from the row
// count and paints its background; the numbers and row selection come later.
class GutterView : public QWidget {
    Q_OBJECT
public:
    explicit GutterView(QWidget* parent = nullptr);

    QPointer<GridTableView> table;

    // Width for a row count: 8 per digit plus 14, at least 30.
    void updateWidth(long long rowCount);

protected:
    void paintEvent(QPaintEvent* event) override;
};
