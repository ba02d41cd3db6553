#pragma once

#include <QPointer>
#include <QWidget>

class GridTableView;

// The find bar above the results grid. For now it stays closed, 0 high; the grid already
// marks its matches stale on new data and asks it to search again while it is open.
class GridFindBar : public QWidget {
    Q_OBJECT
public:
    explicit GridFindBar(QWidget* parent = nullptr);

    QPointer<GridTableView> table;

    bool matchesStale() const { return matchesStale_; }
    void markMatchesStale() { matchesStale_ = true; }
    // Recomputes the matches for the field's text; there is no field yet, so none match.
    void search();

private:
    bool matchesStale_ = true;
};
