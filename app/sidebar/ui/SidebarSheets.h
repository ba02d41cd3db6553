#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;
class Workspace;

// The sheets the sidebar and the workspace editor open that belong to other areas: a
// workspace's secrets and the scan of a new workspace's root folder. The shell registers them at
// start-up; an entry left empty is not offered ("Manage Secrets…" is disabled, the scan is
// skipped).
// Start-up seam: filled by registerSidebarArea (window/areas/SidebarArea.cpp).
struct SidebarSheets {
    // The secrets of the workspace, unopened, parented to parent.
    std::function<QDialog*(Workspace* workspace, QWidget* parent)> secrets;
    // The scan of root for the workspace, unopened; it calls onFinish on every way out, then
    // closes.
    std::function<QDialog*(Workspace* workspace, const QString& root, std::function<void()> onFinish, QWidget* parent)>
        scan;

    static void registerSheets(SidebarSheets sheets);
    static const SidebarSheets& registered();
};
