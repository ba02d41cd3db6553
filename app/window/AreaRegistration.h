#pragma once

#include "shell/settings/SettingsPane.h"
#include "shell/ui/SettingsWindow.h"
#include "window/ViewRegistry.h"

// What start-up hands each area's registration: the window's registry of pages, rails and sheets,
// and the settings window's panes.
class AreaRegistrar {
public:
    explicit AreaRegistrar(ViewRegistry& views) : views_(views) {}

    ViewRegistry& views() { return views_; }
    void view(ViewRegistry::View view, ViewRegistry::ViewFactory make) { views_.registerView(view, std::move(make)); }
    void settingsPane(SettingsPane pane, SettingsWindow::PaneMaker make) {
        SettingsWindow::registerPaneView(pane, std::move(make));
    }

private:
    ViewRegistry& views_;
};

// One function per area, each in app/window/areas/, called by OrvelApp::registerAreas() from its
// list. An area's function puts in place the views and settings panes the area owns, its
// connection-test engines, and the slots of its own seams, filled from the areas that answer them.
// A seam of a base library (common, library, telemetry, widgets), which have no registration of
// their own, is filled by the area that answers it. Calling a function again puts the same
// entries in place.
void registerSecurityArea(AreaRegistrar& registrar);
void registerConnectArea(AreaRegistrar& registrar);
void registerSSHArea(AreaRegistrar& registrar);
void registerDatabaseArea(AreaRegistrar& registrar);
void registerFilesArea(AreaRegistrar& registrar);
void registerEditorArea(AreaRegistrar& registrar);
void registerSCMArea(AreaRegistrar& registrar);
void registerDynamoArea(AreaRegistrar& registrar);
void registerSidebarArea(AreaRegistrar& registrar);
void registerShellArea(AreaRegistrar& registrar);
void registerAutomationArea(AreaRegistrar& registrar);
// The window's own: its Shortcuts pane and the menus' and start task's slots.
void registerWindowArea(AreaRegistrar& registrar);
