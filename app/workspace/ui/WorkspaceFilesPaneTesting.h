#pragma once

#include "workspace/ui/ProjectFolderAccess.h"

// For tests: what every project files pane asks for a folder in place of the modal folder panel;
// an empty panel puts the dialog back. The scoped form puts it back when it goes.
namespace WorkspaceFilesPaneTesting {
void setFolderPanel(ProjectFolderAccess::Panel panel);

struct ScopedFolderPanel {
    explicit ScopedFolderPanel(ProjectFolderAccess::Panel panel) { setFolderPanel(std::move(panel)); }
    ~ScopedFolderPanel() { setFolderPanel({}); }
    ScopedFolderPanel(const ScopedFolderPanel&) = delete;
    ScopedFolderPanel& operator=(const ScopedFolderPanel&) = delete;
};
}  // namespace WorkspaceFilesPaneTesting
