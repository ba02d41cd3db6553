/*
 * Lends a single, lazily built colour dialog to one presenter at a time. A present() runs
 * target(), which drops the earlier presenter, sets the starting colour and only then listens to
 * the dialog; the receiver is connected next and the panel shown last. From then on a dialog
 * change passes through panelColorChanged() and opaque() to colorChanged. detach() undoes both
 * connections and leaves the dialog on screen.
 */
#include "widgets/ui/pickers/ColorPanelBridge.h"

#include <QColorDialog>

ColorPanelBridge& ColorPanelBridge::shared() {
    // Held by pointer, so no static destructor runs for it at exit, when the application object
    // may already be gone.
    static ColorPanelBridge* bridge = new ColorPanelBridge;
    return *bridge;
}

QColorDialog* ColorPanelBridge::panel() {
    if (!panel_) {
        panel_ = new QColorDialog;
        panel_->setAttribute(Qt::WA_DeleteOnClose, false);
        panel_->setOption(QColorDialog::ShowAlphaChannel, false);
        panel_->setOption(QColorDialog::NoButtons, true);
        panel_->setOption(QColorDialog::DontUseNativeDialog, true);
        panel_->setModal(false);
        panel_->setWindowModality(Qt::NonModal);
        // A floating tool window that does not take the focus: showing it leaves an open popup
        // (the icon picker that presented it) open.
        panel_->setWindowFlags(Qt::Tool);
        panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    return panel_;
}

QColor ColorPanelBridge::opaque(const QColor& color) {
    // An invalid colour becomes Qt::gray instead of black.
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::gray);
    return QColor::fromRgb(rgb.red(), rgb.green(), rgb.blue());
}

void ColorPanelBridge::target(const QColor& color, const QObject* owner) {
    QColorDialog* dialog = panel();
    // Setting the starting colour must reach no earlier presenter.
    detach();
    dialog->setCurrentColor(color);
    owner_ = owner;
    connect(dialog, &QColorDialog::currentColorChanged, this, &ColorPanelBridge::panelColorChanged);
    targeted_ = true;
}

void ColorPanelBridge::show() {
    QColorDialog* dialog = panel();
    dialog->show();
    dialog->raise();
}

void ColorPanelBridge::detach() {
    disconnect(receiver_);
    receiver_ = {};
    owner_ = nullptr;
    if (!targeted_) return;
    targeted_ = false;
    if (panel_) disconnect(panel_, &QColorDialog::currentColorChanged, this, &ColorPanelBridge::panelColorChanged);
}

void ColorPanelBridge::detachIfPresentedBy(const QObject* owner) {
    // A null owner must not match the null owner_ that detach() or a destroyed presenter leaves
    // behind.
    if (owner && owner_ == owner) detach();
}

void ColorPanelBridge::panelColorChanged() {
    if (!targeted_ || !panel_) return;
    Q_EMIT colorChanged(opaque(panel_->currentColor()));
}

#include "moc_ColorPanelBridge.cpp"
