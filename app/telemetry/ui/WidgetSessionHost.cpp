/*
 * Classifies the window in front, or a given native window, for the session monitor. Both lookups
 * test the settings window by identity before the object-name prefix, so a settings window whose
 * name began with "main" would still count as settings.
 */
#include "telemetry/ui/WidgetSessionHost.h"

#include <QApplication>
#include <QWindow>

SessionMonitorHost::FrontWindow WidgetSessionHost::frontWindow() const {
    // The widget calls need a widget application; a lesser one has no widget windows.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (widgets) {
        if (QWidget* modal = QApplication::activeModalWidget();
            modal && modal->windowModality() == Qt::ApplicationModal)
            return FrontWindow::modal;
    }
    // QtGui keeps its own modal window, so this also covers an application without widgets and a
    // modal QWindow that has no widget behind it.
    if (qGuiApp) {
        if (QWindow* modal = QGuiApplication::modalWindow(); modal && modal->modality() == Qt::ApplicationModal)
            return FrontWindow::modal;
    }
    QWidget* window = widgets ? QApplication::activeWindow() : nullptr;
    // m_main is null when no main window was set or it has been destroyed; only then is the answer
    // none.
    if (!window) window = m_main;
    if (!window) return FrontWindow::none;
    // A sheet (window-modal dialog) counts as the window it is attached to.
    if (window->windowModality() == Qt::WindowModal && window->parentWidget())
        window = window->parentWidget()->window();
    if (QWidget* settings = settingsWindow(); settings && settings == window) return FrontWindow::settings;
    if (window->objectName().startsWith(QLatin1String("main"))) return FrontWindow::main;
    return FrontWindow::other;
}

SessionMonitorHost::FrontWindow WidgetSessionHost::kindOfWindow(QWindow* window) const {
    // The null check matters for the loop below: a top-level widget without a native window yet
    // has a null windowHandle() and would match a null window.
    if (!window || !qobject_cast<QApplication*>(QCoreApplication::instance())) return FrontWindow::other;
    QWidget* widget = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) widget = top;
    if (!widget) return FrontWindow::other;
    if (QWidget* settings = settingsWindow(); settings && settings == widget) return FrontWindow::settings;
    if (widget->objectName().startsWith(QLatin1String("main"))) return FrontWindow::main;
    return FrontWindow::other;
}
