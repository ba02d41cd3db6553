#pragma once

// The highlight over a comparison window while files are dragged over it: the half that a drop
// would replace (or both), its label and a border. It takes no clicks.
#include "compare/CompareRootModel.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class CompareDropOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CompareDropOverlay(QWidget* parent = nullptr);

    const std::optional<CompareDropTarget>& target() const { return m_target; }
    void setTarget(const std::optional<CompareDropTarget>& target);
    bool highlights(CompareSide side) const;
    // The labels drawn, left to right.
    QStringList labels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<CompareDropTarget> m_target;
};
