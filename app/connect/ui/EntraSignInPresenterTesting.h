#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// For tests: what every sign-in presenter opens pages, writes the clipboard and cancels the
// sign-in with, in place of the desktop, the system clipboard and the core; none restores those.
namespace EntraSignInPresenterTesting {

// Test seams: each stands in for one of the desktop's services.
struct Services {
    std::function<void(const QUrl&)> opener;
    std::function<void(const QString&)> clipboard;
    std::function<void()> cancel;
};
void setServices(std::optional<Services> services);

}  // namespace EntraSignInPresenterTesting
