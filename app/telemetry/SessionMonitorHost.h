#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QWidget;

// What the session monitor asks of the shell, its UI state and the settings window when it
// names the surface in front. The shell installs its implementation at start-up; until then
// the default answers "no window": no main window, no settings window, no UI state.
// Asked on the main thread only.
class SessionMonitorHost {
public:
    virtual ~SessionMonitorHost() = default;

    // The main window, for when no window is active.
    virtual QWidget* mainWindow() const { return nullptr; }
    // The window the settings command opened and keeps (compared by identity).
    virtual QWidget* settingsWindow() const { return nullptr; }
    // The stored kind text of the UI state's active connection; none without a UI state or
    // without an active connection tab.
    virtual std::optional<QString> activeConnectionKind() const { return std::nullopt; }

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
