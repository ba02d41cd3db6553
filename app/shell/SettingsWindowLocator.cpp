#include "shell/SettingsWindowLocator.h"

namespace {
SettingsWindowLocator::Locator& installedSettingsLocator() {
    static SettingsWindowLocator::Locator locator;
    return locator;
}
std::function<void()>& installedSettingsOpener() {
    static std::function<void()> opener;
    return opener;
}
}  // namespace

namespace SettingsWindowLocator {

void installOpener(std::function<void()> opener) { installedSettingsOpener() = std::move(opener); }

bool hasOpener() { return bool(installedSettingsOpener()); }

void openNew() {
    if (const auto& opener = installedSettingsOpener()) opener();
}

void install(Locator locator) { installedSettingsLocator() = std::move(locator); }

QWidget* settingsWindow() {
    const Locator& locator = installedSettingsLocator();
    return locator ? locator() : nullptr;
}

}  // namespace SettingsWindowLocator
