#pragma once

#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QWidget;
class Workspace;

// The sheets the sidebar and the workspace editor open that belong to other areas: a
// workspace's secrets and the scan of a new workspace's root folder. The views ask, the window
// answers; until it registers its answers neither is offered ("Manage Secrets…" is disabled,
// the scan is skipped).
// Start-up seam: implemented by registerSidebarArea (window/areas/SidebarArea.cpp).
class SidebarSheets {
public:
    virtual ~SidebarSheets() = default;
    // Whether there is a secrets sheet to offer at all.
    virtual bool offersSecrets() const = 0;
    // The secrets of the workspace, unopened, parented to parent; none opens nothing.
    virtual QDialog* secrets(Workspace* workspace, QWidget* parent) = 0;
    // The scan of root for the workspace, unopened; it calls onFinish (a completion callback) on
    // every way out, then closes. None: the scan is skipped.
    virtual QDialog* scan(Workspace* workspace, const QString& root, std::function<void()> onFinish,
                          QWidget* parent) = 0;

    static void registerSheets(std::shared_ptr<SidebarSheets> sheets);
    // None until registered.
    static SidebarSheets* registered();
};
