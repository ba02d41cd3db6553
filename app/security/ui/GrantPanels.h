#pragma once

#include "security/GrantedFoldersStore.h"

// The open panels of the granted-folders store: a modal folder dialog whose accept button is
// "Grant Access".
class GrantPanels : public FolderChooser {
public:
    std::optional<QString> chooseFolder(const FolderPanelRequest& request) override;

    // Start-up hands the store its panels.
    static void registerWithStore();
};
