#include "compare/ui/diff/DiffContainerView.h"

#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffOverviewRuler.h"
#include "compare/ui/diff/DiffTextView.h"

#include <QHBoxLayout>
#include <QTimer>

DiffContainerView::DiffContainerView(DiffTextView* left, DiffTextView* right, QWidget* parent)
    : QWidget(parent), m_ruler(new DiffOverviewRuler(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(left, 1);
    layout->addWidget(m_ruler);
    layout->addWidget(right, 1);
    m_ruler->drawsSeparatorOnBothSides = true;
    m_leftTabs = new DiffCopyTabs(DiffCopyTabs::Side::left, left);
    m_rightTabs = new DiffCopyTabs(DiffCopyTabs::Side::right, right);
}

DiffContainerView::DiffContainerView(DiffTextView* column, QWidget* parent)
    : QWidget(parent), m_ruler(new DiffOverviewRuler(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(column, 1);
    layout->addWidget(m_ruler);
    // The strips of a single column are never shown and have no action.
    m_leftTabs = new DiffCopyTabs(DiffCopyTabs::Side::left, nullptr, this);
    m_rightTabs = new DiffCopyTabs(DiffCopyTabs::Side::right, nullptr, this);
    m_leftTabs->hide();
    m_rightTabs->hide();
}

void DiffContainerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The marks are fractions of the laid-out text, which follows the new size once the
    // layout has run.
    QTimer::singleShot(0, m_ruler, &DiffOverviewRuler::rebuildMarks);
}

#include "moc_DiffContainerView.cpp"
