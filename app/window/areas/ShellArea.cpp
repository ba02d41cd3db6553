/*
 * Gives the registrar one factory for each of six settings sections. The factories capture
 * nothing: what belongs to the window, its model and library context, is read from the pane
 * context passed at the call. The terminal, logging and folders panes take shared stores instead
 * and ignore that context. Each call builds a new pane without a parent.
 */
#include "window/AreaRegistration.h"

#include "common/prefs/OrvelPreferences.h"
#include "security/GrantedFoldersStore.h"
#include "shell/ui/FoldersPane.h"
#include "shell/ui/LoggingPane.h"
#include "shell/ui/SettingsGeneralPanes.h"
#include "shell/ui/TerminalPane.h"
#include "shell/ui/TrustedHostsPane.h"
#include "telemetry/LogSettings.h"

// The settings window's own panes. General and Connections share the window's one model.
void registerShellArea(AreaRegistrar& registrar) {
    using Context = SettingsWindow::PaneContext;
    registrar.settingsPane(SettingsPane::general, [](const Context& c) -> QWidget* {
        return new GeneralPane(c.model, PrivacyFacts::ofProcess(), c.context);
    });
    registrar.settingsPane(SettingsPane::connections,
                           [](const Context& c) -> QWidget* { return new ConnectionsPane(c.model); });
    registrar.settingsPane(SettingsPane::terminal,
                           [](const Context&) -> QWidget* { return new TerminalPane(OrvelPreferences::shared()); });
    // Gets the same preferences object as the terminal pane, plus the shared log settings.
    registrar.settingsPane(SettingsPane::logging, [](const Context&) -> QWidget* {
        return new LoggingPane(OrvelPreferences::shared(), LogSettings::shared());
    });
    registrar.settingsPane(SettingsPane::security,
                           [](const Context& c) -> QWidget* { return new TrustedHostsPane(c.context); });
    registrar.settingsPane(SettingsPane::folders,
                           [](const Context&) -> QWidget* { return new FoldersPane(GrantedFoldersStore::shared()); });
}
