#include "sidebar/ui/WorkspacePaneBar.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

WorkspacePaneBar::WorkspacePaneBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 8);
    row->setSpacing(0);
    picker_ = new QWidget(this);
    picker_->setAccessibleName(QStringLiteral("Show"));
    picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    row->addWidget(picker_);
    row->addStretch(1);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT paneChosen(WorkspacePane(id)); });
}

void WorkspacePaneBar::setSegments(const QList<PaneSegment>& segments, WorkspacePane effective) {
    if (segments != segments_) {
        segments_ = segments;
        for (QAbstractButton* b : group_->buttons()) {
            group_->removeButton(b);
            b->hide();
            b->deleteLater();
        }
        auto* layout = static_cast<QHBoxLayout*>(picker_->layout());
        while (QLayoutItem* item = layout->takeAt(0)) delete item;
        for (const PaneSegment& s : segments_) {
            auto* button = new QToolButton(picker_);
            button->setText(s.label);
            button->setCheckable(true);
            button->setAutoRaise(false);
            group_->addButton(button, int(s.pane));
            layout->addWidget(button);
        }
    }
    if (QAbstractButton* b = group_->button(int(effective))) b->setChecked(true);
}

QList<QToolButton*> WorkspacePaneBar::buttons() const {
    QList<QToolButton*> out;
    for (const PaneSegment& s : segments_) out.append(static_cast<QToolButton*>(group_->button(int(s.pane))));
    return out;
}

QToolButton* WorkspacePaneBar::checkedButton() const { return static_cast<QToolButton*>(group_->checkedButton()); }

#include "moc_WorkspacePaneBar.cpp"
