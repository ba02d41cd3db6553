#pragma once

#include "telemetry/sessions/SessionMonitorHost.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// The session monitor's window-in-front question answered from the application's widgets.
// Start-up installs one (SessionMonitorHost::install) and tells it the main window; the settings
// window and the UI state's active connection join it when they exist. Main thread only.
class WidgetSessionHost : public SessionMonitorHost {
public:
    void setMainWindow(QWidget* window) { m_main = window; }
    void setSettingsWindow(QWidget* window) { m_settings = window; }
    // Asked each time instead, for a settings window that comes and goes.
    // Start-up seam: both set by OrvelApp's start-up (window/OrvelApp.cpp).
    void setSettingsWindowLocator(std::function<QWidget*()> locate) { m_locate = std::move(locate); }
    void setActiveConnectionKind(std::function<std::optional<QString>()> kind) { m_kind = std::move(kind); }

    QWidget* mainWindow() const { return m_main; }
    QWidget* settingsWindow() const { return m_locate ? m_locate() : m_settings.data(); }

    // An application-modal window: modal. Else the active window, else the main window; a
    // sheet counts as the window it is attached to. The settings window by identity; a window
    // whose object name begins with "main" is a main window.
    FrontWindow frontWindow() const override;
    // The widget whose native window it is: settings by identity, main by object name, else other.
    FrontWindow kindOfWindow(QWindow* window) const override;
    std::optional<QString> activeConnectionKind() const override { return m_kind ? m_kind() : std::nullopt; }

private:
    QPointer<QWidget> m_main;
    QPointer<QWidget> m_settings;
    std::function<std::optional<QString>()> m_kind;
    std::function<QWidget*()> m_locate;
};
