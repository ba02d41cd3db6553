#pragma once

// The 8 px handle between a list and the pane below it: a drag reports the pane's height when
// the drag began plus the vertical movement. Clamping is the owner's.
#include <QWidget>

#include <optional>

class SplitHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 8;

    explicit SplitHandle(QWidget* parent = nullptr);
    // The height of the pane that the handle resizes, as it is now.
    void setPaneHeight(qreal height) { m_height = height; }
    qreal paneHeight() const { return m_height; }
    QSize sizeHint() const override { return {0, thickness}; }

Q_SIGNALS:
    void dragged(qreal height);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal m_height = 0;
    std::optional<qreal> m_pressY;
    std::optional<qreal> m_start;
};
