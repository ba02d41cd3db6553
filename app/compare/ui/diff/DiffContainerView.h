#pragma once

// One or two diff columns with the overview ruler: two columns of equal width with the ruler
// between them and a copy-tab strip over each, or one column with the ruler on its right.
#include <QWidget>

class DiffCopyTabs;
class DiffOverviewRuler;
class DiffTextView;

class DiffContainerView : public QWidget {
    Q_OBJECT
public:
    DiffContainerView(DiffTextView* left, DiffTextView* right, QWidget* parent = nullptr);
    explicit DiffContainerView(DiffTextView* column, QWidget* parent = nullptr);

    DiffOverviewRuler* ruler() const { return m_ruler; }
    DiffCopyTabs* leftTabs() const { return m_leftTabs; }
    DiffCopyTabs* rightTabs() const { return m_rightTabs; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DiffOverviewRuler* m_ruler;
    DiffCopyTabs* m_leftTabs;
    DiffCopyTabs* m_rightTabs;
};
