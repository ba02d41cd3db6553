#pragma once

// The middle of the merge window: yours, the result and theirs side by side, scrolled together
// vertically (each keeps its own horizontal position). Copy tabs over the inner edges take one
// side for a conflict, a double click on a conflict in the result asks to edit it, and a new
// scroll token brings the current conflict into sight.
#include "compare/diff/LineBuilder.h"

#include <QList>
#include <QWidget>

#include <array>
#include <utility>

class DiffCopyTabs;
class DiffTextView;
class QFrame;

// Lays the three panes out by hand, a 1-pixel divider between neighbours, each strip of tabs
// over its outer pane.
class MergePanesView : public QWidget {
    Q_OBJECT
public:
    MergePanesView(const std::array<DiffTextView*, 3>& panes, DiffCopyTabs* leftTabs, DiffCopyTabs* rightTabs,
                   QWidget* parent = nullptr);

    const std::array<DiffTextView*, 3>& panes() const { return m_panes; }
    DiffCopyTabs* leftTabs() const { return m_leftTabs; }
    DiffCopyTabs* rightTabs() const { return m_rightTabs; }
    const std::array<QFrame*, 2>& dividers() const { return m_dividers; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<DiffTextView*, 3> m_panes;
    DiffCopyTabs* m_leftTabs;
    DiffCopyTabs* m_rightTabs;
    std::array<QFrame*, 2> m_dividers{};
};

class ThreeWayMergeView : public QWidget {
    Q_OBJECT
public:
    explicit ThreeWayMergeView(QWidget* parent = nullptr);

    // The first call shows the texts from their tops; later ones keep the panes' position.
    // Texts equal to those shown are kept as they are (selection and scroll position included);
    // the backgrounds are set every time. A scroll token other than the last one seen scrolls
    // to `current` once the texts are laid out.
    void setContent(const RenderedColumn& left, const RenderedColumn& middle, const RenderedColumn& right,
                    const QList<std::pair<int, int>>& conflictRows, int current, int scrollToken);

    QSize sizeHint() const override { return {900, 400}; }

    MergePanesView* panesView() const { return m_panesView; }
    const std::array<DiffTextView*, 3>& panes() const { return m_panes; }
    DiffCopyTabs* leftTabs() const { return m_leftTabs; }
    DiffCopyTabs* rightTabs() const { return m_rightTabs; }
    int current() const { return m_current; }
    int scrollToken() const { return m_scrollToken; }

    // Brings the conflict's first line into sight in the left pane (the others follow): nothing
    // when it lies 20 px below the top to 60 px above the bottom, else 40 px below the top as
    // far as the document allows.
    void scrollToConflict(int index, const QList<std::pair<int, int>>& conflictRows);

    using QWidget::update;

Q_SIGNALS:
    // A tab on the left, a tab on the right, a double click on a conflict in the result.
    void useOursRequested(int conflict);
    void useTheirsRequested(int conflict);
    void editRequested(int conflict);

private:
    void update(const RenderedColumn& left, const RenderedColumn& middle, const RenderedColumn& right,
                const QList<std::pair<int, int>>& conflictRows, int current, int scrollToken, bool keepScroll);
    void sync(DiffTextView* moved);
    void doubleClicked(int line);

    std::array<DiffTextView*, 3> m_panes{};
    DiffCopyTabs* m_leftTabs = nullptr;
    DiffCopyTabs* m_rightTabs = nullptr;
    MergePanesView* m_panesView = nullptr;
    QList<std::pair<int, int>> m_conflictRows;
    int m_current = 0;
    int m_scrollToken = -1;
    bool m_syncing = false;
    bool m_shown = false;
};
