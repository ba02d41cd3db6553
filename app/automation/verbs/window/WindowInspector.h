#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What the window verbs need of the widgets, which the automation models cannot see: pictures
// of the app window and of a sheet on it, and the window's widget tree. The window area
// registers the implementation at start-up; until then there is no window to show. GUI thread.
class WindowInspector {
public:
    virtual ~WindowInspector() = default;

    struct Capture {
        // The window's picture; none with `failure` set.
        std::optional<QImage> window;
        QString failure;
        // A window-modal sheet on that window, when one is up and could be drawn.
        std::optional<QImage> sheet;
    };
    virtual Capture capture() = 0;

    struct Tree {
        double width = 0;
        double height = 0;
        QStringList lines;
    };
    // None when no window is up.
    virtual std::optional<Tree> viewTree() = 0;

    // The registered inspector, or null.
    static WindowInspector* registered() { return slot().get(); }
    static void registerInspector(std::shared_ptr<WindowInspector> inspector) { slot() = std::move(inspector); }

private:
    static std::shared_ptr<WindowInspector>& slot() {
        static std::shared_ptr<WindowInspector> inspector;
        return inspector;
    }
};
