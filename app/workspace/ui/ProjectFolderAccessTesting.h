#pragma once

#include "security/GrantedFoldersStore.h"

#include <QString>

#include <functional>
#include <optional>

// For tests: what the project folder actions ask for a folder in place of the modal folder panel;
// an empty panel puts the dialog back. The scoped form puts it back when it goes.
namespace ProjectFolderAccessTesting {
using Panel = std::function<std::optional<QString>(const FolderPanelRequest& request)>;
void setPanel(Panel panel);

struct ScopedPanel {
    explicit ScopedPanel(Panel panel) { setPanel(std::move(panel)); }
    ~ScopedPanel() { setPanel({}); }
    ScopedPanel(const ScopedPanel&) = delete;
    ScopedPanel& operator=(const ScopedPanel&) = delete;
};
}  // namespace ProjectFolderAccessTesting
