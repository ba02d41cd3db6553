#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QWindow;

// What the session monitor asks of the windows and the UI state when it names the surface in
// front. The window-reading answer lives with the widgets (WidgetSessionHost) and is installed
// at start-up; until then the default answers "no window" and no active connection.
// Asked on the main thread only.
class SessionMonitorHost {
public:
    // The window in front, as the monitor tells them apart. A sheet (window-modal dialog)
    // counts as the window it is attached to; an application-modal window as `modal`.
    enum class FrontWindow { none, modal, settings, main, other };

    virtual ~SessionMonitorHost() = default;

    // The active window, else the main window; `none` with neither.
    virtual FrontWindow frontWindow() const { return FrontWindow::none; }
    // The stored kind text of the UI state's active connection; none without a UI state or
    // without an active connection tab.
    virtual std::optional<QString> activeConnectionKind() const { return std::nullopt; }
    // The kind of one given window, for the launch trace's first window: settings, main or
    // other (the default, which knows no windows).
    virtual FrontWindow kindOfWindow(QWindow* window) const { return FrontWindow::other; }

    static std::shared_ptr<SessionMonitorHost> shared() {
        std::lock_guard<std::mutex> hold(registry().mutex);
        if (!registry().current) registry().current = std::make_shared<SessionMonitorHost>();
        return registry().current;
    }
    static void install(std::shared_ptr<SessionMonitorHost> host) {
        std::lock_guard<std::mutex> hold(registry().mutex);
        registry().current = std::move(host);
    }

private:
    struct Registry {
        std::mutex mutex;
        std::shared_ptr<SessionMonitorHost> current;
    };
    static Registry& registry() {
        static Registry r;
        return r;
    }
};
