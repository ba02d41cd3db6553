#pragma once

#include "telemetry/sessions/SessionMonitorHost.h"

#include <QPointer>
#include <QWidget>

// The session monitor's window-in-front question answered from the application's widgets.
// Start-up installs one (SessionMonitorHost::install) and tells it the main window; the settings
// window and the UI state's active connection join it when they exist. Main thread only.
class WidgetSessionHost : public SessionMonitorHost {
public:
    void setMainWindow(QWidget* window) { m_main = window; }
    void setSettingsWindow(QWidget* window) { m_settings = window; }

    QWidget* mainWindow() const { return m_main; }
    // The window set; start-up's host asks its locator each time instead, for a settings window
    // that comes and goes.
    virtual QWidget* settingsWindow() const { return m_settings.data(); }

    // An application-modal window: modal. Else the active window, else the main window; a
    // sheet counts as the window it is attached to. The settings window by identity; a window
    // whose object name begins with "main" is a main window.
    FrontWindow frontWindow() const override;
    // The widget whose native window it is: settings by identity, main by object name, else other.
    FrontWindow kindOfWindow(QWindow* window) const override;
    // None here; start-up's host answers with the kind of the tab in front.
    std::optional<QString> activeConnectionKind() const override { return std::nullopt; }

private:
    QPointer<QWidget> m_main;
    QPointer<QWidget> m_settings;
};
