#include "shell/SettingsWindowLocator.h"

#include <QObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace {
SettingsWindowLocator::Locator& installedSettingsLocator() {
    static SettingsWindowLocator::Locator locator;
    return locator;
}
std::function<void()>& installedSettingsOpener() {
    static std::function<void()> opener;
    return opener;
}
std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& settingsOpenerWatchers() {
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;
    return watchers;
}
}  // namespace

namespace SettingsWindowLocator {

void installOpener(std::function<void()> opener) {
    installedSettingsOpener() = std::move(opener);
    auto& watchers = settingsOpenerWatchers();
    std::erase_if(watchers, [](const auto& watcher) { return watcher.first.isNull(); });
    // A copy: a watcher may add another one.
    const auto current = watchers;
    for (const auto& [owner, changed] : current)
        if (owner) changed();
}

void onOpenerChanged(QObject* owner, std::function<void()> changed) {
    settingsOpenerWatchers().emplace_back(owner, std::move(changed));
}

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
