#pragma once

#include "security/GrantedFoldersStore.h"

#include <QString>

#include <functional>
#include <optional>

// For tests: what every notes pane asks for the notes folder in place of the modal folder panel;
// an empty panel puts the dialog back. The scoped form puts it back when it goes.
namespace WorkspaceNotesPaneTesting {
using FolderPanel = std::function<std::optional<QString>(const FolderPanelRequest& request)>;
void setFolderPanel(FolderPanel panel);

struct ScopedFolderPanel {
    explicit ScopedFolderPanel(FolderPanel panel) { setFolderPanel(std::move(panel)); }
    ~ScopedFolderPanel() { setFolderPanel({}); }
    ScopedFolderPanel(const ScopedFolderPanel&) = delete;
    ScopedFolderPanel& operator=(const ScopedFolderPanel&) = delete;
};
}  // namespace WorkspaceNotesPaneTesting
