#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class QColorDialog;

// The one colour panel of the process: a floating colour chooser without opacity that reports
// each change of its colour (colorChanged) to whoever made the last present(), until the next
// present or detach. Main thread only.
class ColorPanelBridge : public QObject {
    Q_OBJECT
public:
    static ColorPanelBridge& shared();

    // Shows the panel at color; every later change reaches `slot` of `owner` (who presented), as
    // an opaque sRGB colour. An earlier presenter is dropped first; one that is destroyed hears
    // nothing more.
    template <typename Owner, typename Slot>
    void present(const QColor& color, Owner* owner, Slot slot) {
        target(color, owner);
        receiver_ = connect(this, &ColorPanelBridge::colorChanged, owner, std::move(slot));
        show();
    }
    // Stops sending changes; the panel stays on screen.
    void detach();
    // Detaches only when owner made the last present.
    void detachIfPresentedBy(const QObject* owner);

    bool isTargeted() const { return targeted_; }
    // The panel; made on first use.
    QColorDialog* panel();

    // The colour as the panel hands it on: sRGB, 8 bits a component, opaque.
    static QColor opaque(const QColor& color);

Q_SIGNALS:
    // A change of the panel's colour while it has a presenter, which alone is connected.
    void colorChanged(const QColor& color);

private:
    ColorPanelBridge() = default;
    void target(const QColor& color, const QObject* owner);
    void show();
    void panelColorChanged();

    QPointer<QColorDialog> panel_;
    QMetaObject::Connection receiver_;
    QPointer<const QObject> owner_;
    bool targeted_ = false;
};
