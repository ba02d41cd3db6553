#pragma once

#include "shell/HelpLinks.h"

#include <QObject>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

// The Help menu's content: the support site's pages (only with a usable base address), the
// shortcuts pane of the settings, the welcome window, and the support mail and issue forms.
// Every link goes to the system's default handler; nothing is fetched here.
class HelpCommands : public QObject {
    Q_OBJECT
public:
    // What the menu reaches outside itself; tests put stand-ins here.
    // Start-up seam: filled by OrvelApp's start-up (window/OrvelApp.cpp).
    struct Services {
        std::function<void(const QUrl&)> openURL;  // default: the shared UrlOpener
        std::function<QWidget*()> settingsWindow;  // default: the installed locator
        std::function<void()> openSettingsWindow;  // opens on pendingSettingsPane(); default: the installed opener
        std::function<void()> presentWelcome;
        std::function<QString()> configuredBaseURL;  // default: the build's value
    };

    explicit HelpCommands(Services services = {}, QObject* parent = nullptr);

    // Fills menu afresh; the base address is read each time.
    void populate(QMenu* menu);

    // The pane the next settings window opens on: "shortcuts" while item 2 opens it, else none.
    static std::optional<QString> pendingSettingsPane();

    void openHelp();
    void openShortcutsSettings();
    void emailSupport();
    void reportIssue(HelpLinks::Form form);

private:
    void openBelow(const QString& component);
    Services services_;
};
