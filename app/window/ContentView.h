#pragma once

#include "window/FocusTracker.h"
#include "widgets/ui/RailResizeHandle.h"
#include "window/ViewRegistry.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class ConnectionTabBar;
class DefaultsSuite;
class DetailArea;
class ModelContext;
class SheetPresenter;
class SoftwareUpdateController;
class UIState;

// The main window: the tab bar, the optional rail with its resize handle, and the detail area.
// It presents the window's sheets and alert, publishes its active tab to the menus, and runs its
// start task each time it appears. It keeps no state beyond the two rail widths, which live in
// the suite.
class ContentView : public QMainWindow, public TabFocusSource {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{900, 540};
    // A terminal tab may be narrower: down to what this screen takes in the default font.
    static constexpr QSize terminalMinimumGrid{80, 24};
    static constexpr QSize defaultWindowSize{1180, 760};
    // Comparison scratch copies older than this go at each appearance.
    static constexpr int scratchPurgeAgeSeconds = 43200;

    // The start task's steps owned by other areas: the window asks, start-up answers.
    // Start-up seam: implemented by registerWindowArea (window/areas/WindowArea.cpp).
    class StartSteps {
    public:
        virtual ~StartSteps() = default;
        // Runs on a worker, not awaited; errors are its own to ignore.
        virtual void purgeScratch(int maxAgeSeconds) = 0;
        // Main thread: the welcome window until it has been seen, else the updater's start.
        virtual void presentWelcomeIfNeeded() = 0;
    };
    // Process-wide. None puts the defaults back: a purge that does nothing, and
    // presentWelcomeIfNeeded over the shared preferences and updater.
    static void registerStartSteps(std::shared_ptr<StartSteps> steps);
    static std::shared_ptr<StartSteps> startSteps();
    // The welcome window while "hasSeenWelcome" is false (presentWelcome may be empty while
    // there is none), else the updater's start, once per controller.
    static void presentWelcomeIfNeeded(bool hasSeenWelcome, SoftwareUpdateController& updates,
                                       const std::function<void()>& presentWelcome);

    ContentView(UIState& ui, ModelContext* context, DefaultsSuite& suite,
                const ViewRegistry& registry = ViewRegistry::shared(), QWidget* parent = nullptr);
    ~ContentView() override;

    UIState* tabFocusState() const override;
    ModelContext* modelContext() const { return context_; }

    ConnectionTabBar* tabBar() const { return tabBar_; }
    DetailArea* detailArea() const { return detail_; }
    // None while the rail is not shown.
    QWidget* railView() const { return railView_.data(); }
    RailResizeHandle* railHandle() const { return handle_.data(); }
    QWidget* railHolder() const { return railHolder_; }
    SheetPresenter* sheets() const { return sheets_; }
    // Which rail is shown.
    std::optional<ViewRegistry::View> railKind() const { return railKind_; }

public Q_SLOTS:
    // Shows, hides or swaps the rail for the state as it stands.
    void refreshRail();
    // The window's minimum for the view in front: the usual one, or a terminal's smaller one.
    void fitMinimumToView();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runStartTask();

    UIState& ui_;
    ModelContext* context_;
    DefaultsSuite& suite_;
    const ViewRegistry& registry_;
    ConnectionTabBar* tabBar_ = nullptr;
    QWidget* railHolder_ = nullptr;
    QPointer<QWidget> railView_;
    // The viewport of the terminal in front, watched for its size.
    QPointer<QWidget> terminalViewport_;
    QPointer<RailResizeHandle> handle_;
    DetailArea* detail_ = nullptr;
    SheetPresenter* sheets_ = nullptr;
    std::optional<ViewRegistry::View> railKind_;
    std::optional<QUuid> railConnection_;
    QString railKey_;
    bool shown_ = false;
};
