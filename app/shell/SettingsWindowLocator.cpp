#include "shell/SettingsWindowLocator.h"

namespace {
SettingsWindowLocator::Locator& installedSettingsLocator() {
    static SettingsWindowLocator::Locator locator;
    return locator;
}
}  // namespace

namespace SettingsWindowLocator {

void install(Locator locator) { installedSettingsLocator() = std::move(locator); }

QWidget* settingsWindow() {
    const Locator& locator = installedSettingsLocator();
    return locator ? locator() : nullptr;
}

}  // namespace SettingsWindowLocator
