#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>

class QColorDialog;

// The one colour panel of the process: a floating colour chooser without opacity that reports
// each change of its colour to the handler of the last present(), until the next present or
// detach. Main thread only.
class ColorPanelBridge : public QObject {
    Q_OBJECT
public:
    static ColorPanelBridge& shared();

    // Shows the panel at color; every later change goes to onChange, as an opaque sRGB colour.
    // An earlier handler is dropped first. owner, when given, names who presented.
    void present(const QColor& color, std::function<void(const QColor&)> onChange, const QObject* owner = nullptr);
    // Stops sending changes; the panel stays on screen.
    void detach();
    // Detaches only when owner made the last present.
    void detachIfPresentedBy(const QObject* owner);

    bool isTargeted() const { return targeted_; }
    // The panel; made on first use.
    QColorDialog* panel();

    // The colour as the panel hands it on: sRGB, 8 bits a component, opaque.
    static QColor opaque(const QColor& color);

private:
    ColorPanelBridge() = default;
    void panelColorChanged();

    QPointer<QColorDialog> panel_;
    std::function<void(const QColor&)> onChange_;
    QPointer<const QObject> owner_;
    bool targeted_ = false;
};
