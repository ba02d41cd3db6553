#pragma once

#include "shell/settings/SettingsPane.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ModelContext;
class QListWidget;
class QStackedLayout;
class SettingsModel;

// The settings window's content: the list of panes on the left, the selected pane on the right.
// General and Connections share the window's one model; every pane is made anew when selected,
// through the maker its area registered, so it starts from the stored values of that moment.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(ModelContext* context, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsPane selection() const { return m_selection; }
    void select(SettingsPane pane);
    QListWidget* sidebar() const { return m_sidebar; }
    // The view of the selected pane.
    QWidget* currentPane() const { return m_pane; }
    SettingsModel& model() const { return *m_model; }

private:
    void showSelection();

    ModelContext* m_context;
    std::unique_ptr<SettingsModel> m_model;
    SettingsPane m_selection = SettingsPane::general;
    QListWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QWidget* m_pane = nullptr;
};

namespace SettingsWindow {
// The window of the last opening, also after it was closed; none before the first or once deleted.
QWidget* settingsWindow();
// The title of the pane last selected; the next new window's title.
QString settingsWindowTitle();
// The pane the next new window starts on, set only while openSettingsPane runs.
std::optional<SettingsPane> pendingSettingsPane();

// Brings a visible window forward, else opens a new one.
void openSettingsWindow(ModelContext* context);
// Opens a new window on `pane`, closing an open one first.
void openSettingsPane(ModelContext* context, SettingsPane pane);

// What a pane's view is made with: the window's one settings model and the library the window
// was opened on (none when it was opened without one).
struct PaneContext {
    SettingsModel& model;
    ModelContext* context = nullptr;
};
using PaneMaker = std::function<QWidget*(const PaneContext&)>;
// Every pane's view is registered at start-up by the area that owns it; a pane without a maker
// shows only its title. Registering a pane again replaces its maker.
// Start-up seam: filled through AreaRegistrar::settingsPane by each area's register…Area.
void registerPaneView(SettingsPane pane, PaneMaker make);
bool hasPaneView(SettingsPane pane);

// Fills the menus' seam: the locator answers the visible settings window, and the opener makes
// a new one on the pane `menuPending` names (the Help menu's "Keyboard Shortcuts…").
// Start-up seam: called by OrvelApp's start-up (window/OrvelApp.cpp).
void install(ModelContext* context, std::function<std::optional<QString>()> menuPending);
}  // namespace SettingsWindow
