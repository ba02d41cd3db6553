#pragma once

// The bar across the top of a comparison window: each side's letter and name, a lock on a
// downloaded side, a menu per side to compare something else there, swap and compare again.
#include "compare/CompareRootModel.h"

#include <QWidget>

class MiddleElidedLabel;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

class CompareSidesBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* lockHelp =
        "A copy downloaded for this comparison. Changes can be copied out of it, not into it.";

    explicit CompareSidesBar(QWidget* parent = nullptr);

    void setSides(const QString& left, const QString& right, bool leftReadOnly, bool rightReadOnly);
    void setWorking(bool working);

    MiddleElidedLabel* nameLabel(CompareSide side) const { return side == CompareSide::left ? m_a.name : m_b.name; }
    QLabel* lock(CompareSide side) const { return side == CompareSide::left ? m_a.lock : m_b.lock; }
    QToolButton* changeButton(CompareSide side) const { return side == CompareSide::left ? m_a.change : m_b.change; }
    QMenu* changeMenu(CompareSide side) const { return side == CompareSide::left ? m_a.menu : m_b.menu; }
    QWidget* header(CompareSide side) const { return side == CompareSide::left ? m_a.header : m_b.header; }
    QProgressBar* progress() const { return m_progress; }
    QToolButton* swapButton() const { return m_swap; }
    QToolButton* rescanButton() const { return m_rescan; }

Q_SIGNALS:
    void swapRequested();
    void rescanRequested();
    // A side's menu: "Choose File or Folder…" and "Use Clipboard Text".
    void chooseRequested(CompareSide side);
    void clipboardRequested(CompareSide side);

private:
    struct Side {
        QWidget* header = nullptr;
        MiddleElidedLabel* name = nullptr;
        QLabel* lock = nullptr;
        QToolButton* change = nullptr;
        QMenu* menu = nullptr;
    };
    Side makeSide(CompareSide side);

    Side m_a;
    Side m_b;
    QProgressBar* m_progress;
    QToolButton* m_swap;
    QToolButton* m_rescan;
};

// A letter badge on the accent colour, as the bar and the text entry show it.
QLabel* makeCompareLetterBadge(const QString& letter, QWidget* parent);
