#pragma once

#include <functional>

class QObject;
class QWidget;

// Which window is the settings window, for the commands that treat it apart (Ctrl+W closes it
// like a panel). The settings area installs its answer at start-up, which the start-up also hands
// to the session monitor's host; until then there is none.
namespace SettingsWindowLocator {
using Locator = std::function<QWidget*()>;
void install(Locator locator);
// None while nothing is installed or no settings window exists.
QWidget* settingsWindow();

// Makes a new settings window (on HelpCommands::pendingSettingsPane() when one is pending). The
// settings area installs it; until then there is none and opening does nothing.
void installOpener(std::function<void()> opener);
bool hasOpener();
// Runs `changed` after every installOpener while `owner` lives, so commands that open settings
// can offer themselves only while an opener exists.
void onOpenerChanged(QObject* owner, std::function<void()> changed);
void openNew();
}  // namespace SettingsWindowLocator
