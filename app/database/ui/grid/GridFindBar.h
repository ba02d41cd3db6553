#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class GridTableView;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
struct GridCell;

// The find bar above the results grid: a field, previous and next buttons, a counter and
// Done. It walks the cells whose text holds the field's text, ignoring case; NULL never
// matches. It is 32 high while open and 0 while closed, and keeps its text when closed.
class GridFindBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int openHeight = 32;

    explicit GridFindBar(QWidget* parent = nullptr);

    QPointer<GridTableView> table;

    QLineEdit* field() const { return field_; }
    QLabel* counter() const { return counter_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QPushButton* doneButton() const { return done_; }

    struct Match {
        int row = 0;
        int column = 0;
        bool operator==(const Match&) const = default;
    };
    const std::vector<Match>& matches() const { return matches_; }
    int index() const { return index_; }
    bool isOpen() const { return !isHidden(); }

    bool matchesStale() const { return matchesStale_; }
    void markMatchesStale() { matchesStale_ = true; }
    // Recomputes the matches for the field's text and selects the first.
    void search();
    // -1 previous, +1 next; wraps at both ends.
    void step(int by);
    void showCurrentMatch();
    // Opened by the grid: shown, the field focused, searched with the text it holds.
    void open();
    // Hidden, 0 high; the grid takes the focus back.
    void close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void textChanged();
    void advanceFromField();
    void updateCounter();

    QLineEdit* field_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* counter_;
    QPushButton* done_;
    std::vector<Match> matches_;
    int index_ = 0;
    bool matchesStale_ = true;
};
