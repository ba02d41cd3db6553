#pragma once

#include "sidebar/ConnectionListModel.h"

#include <QList>
#include <QWidget>

class QButtonGroup;
class QToolButton;

// The pane picker of a workspace under the list header: one exclusive, checkable segment per
// pane at its natural width at the leading edge (the picker's label "Show" is for assistive
// technology only). Choosing a segment reports the pane; the checked one is the pane in effect.
class WorkspacePaneBar : public QWidget {
    Q_OBJECT
public:
    explicit WorkspacePaneBar(QWidget* parent = nullptr);

    // Rebuilds the segments when they changed and checks the one of the pane in effect.
    void setSegments(const QList<PaneSegment>& segments, WorkspacePane effective);
    const QList<PaneSegment>& segments() const { return segments_; }

    QList<QToolButton*> buttons() const;
    // The checked segment's button; none when no segment is checked.
    QToolButton* checkedButton() const;
    QWidget* picker() const { return picker_; }

Q_SIGNALS:
    void paneChosen(WorkspacePane pane);

private:
    QWidget* picker_;
    QButtonGroup* group_;
    QList<PaneSegment> segments_;
};
