#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QToolButton;

// The path bar: the segments from the top folder to the current one. When they do not fit, the
// middle ones (then all but the last) fold into a "…" menu.
class PathBreadcrumb : public QWidget {
    Q_OBJECT
public:
    // An item of a layout: a segment's index, or `fold` for the fold menu.
    static constexpr int fold = -1;

    explicit PathBreadcrumb(QWidget* parent = nullptr);

    // The candidate layouts for n segments, widest first: all; then for k from min(n − 1, 3)
    // down to 1, where k + 1 < n, the first, the fold and the last k; then the fold and the last
    // (the last alone for one segment). None for no segments.
    static QList<QList<int>> candidateLayouts(int count);

    const QStringList& segments() const { return segments_; }
    void setSegments(const QStringList& segments);

    // The layout shown: the first candidate whose ideal width fits, else the last.
    QList<int> shownLayout() const;
    QList<int> candidateWidths() const;
    // The shown layout's buttons: the fold menu's (if any) and the current segment's.
    QToolButton* foldButton() const;
    QToolButton* currentButton() const;

Q_SIGNALS:
    void segmentChosen(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildRow(const QList<int>& layout);
    void choose();

    QStringList segments_;
    QList<QList<int>> layouts_;
    QList<QWidget*> rows_;
    int shown_ = -1;
};
