#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>

class DefaultsSuite;

// The strip between the rail and the detail area: an 8-pixel hit area over a 1-pixel divider.
// Dragging it sets the rail's width from the width at the drag's start plus the pointer's
// horizontal travel in global coordinates, kept within the range; every step is stored under the
// width's key at once, so the rail follows the pointer and the width survives a restart.
class RailResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripWidth = 8;

    // The main window's rail: 280 until a drag stores a width, dragged within 200…520.
    static constexpr double railDefaultWidth = 280;
    static constexpr double railMinimumWidth = 200;
    static constexpr double railMaximumWidth = 520;

    RailResizeHandle(DefaultsSuite& suite, const QString& widthKey, QWidget* parent = nullptr,
                     double defaultWidth = railDefaultWidth);

    // The stored width, as stored (one outside the range holds until the next drag); the default
    // while none is stored or what is stored is no width.
    double railWidth() const;
    static double storedWidth(DefaultsSuite& suite, const QString& key, double defaultWidth);
    QString widthKey() const { return key_; }
    void setRange(double minimum, double maximum);

Q_SIGNALS:
    void railWidthChanged(double width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DefaultsSuite& suite_;
    QString key_;
    double defaultWidth_;
    double minimum_;
    double maximum_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
    // The width when the drag started; none while idle.
    std::optional<double> startWidth_;
};
