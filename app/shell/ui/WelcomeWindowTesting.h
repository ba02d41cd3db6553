#pragma once

#include "automation/endpoints/ExternalAgentAccess.h"

#include <QString>

#include <functional>
#include <optional>

class AnalyticsService;
class OrvelPreferences;
class SoftwareUpdateController;

// Test hooks of the welcome window: what it reads and writes in place of the app's own; none
// restores those.
namespace WelcomeWindow::testing {

struct Services {
    OrvelPreferences* preferences = nullptr;
    SoftwareUpdateController* updates = nullptr;
    AnalyticsService* analytics = nullptr;
    // Test seams: the agents' access level as read and as applied.
    std::function<ExternalAgentAccess::Level()> currentLevel;
    std::function<void(ExternalAgentAccess::Level)> apply;
    QString linkPath;
};

void setServices(std::optional<Services> services);

}  // namespace WelcomeWindow::testing
