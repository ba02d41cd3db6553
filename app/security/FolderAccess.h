#pragma once

#include "security/GrantedFoldersStore.h"

#include <QString>

#include <functional>
#include <optional>

// The grants a folder choice goes through: the shared store's in the app, another store (or one
// that refuses) in tests.
struct FolderGrants {
    // True for a granted folder or anything under one.
    std::function<bool(const QString& path)> isGranted;
    // The grant recorded for exactly that folder, or a new one; none when none could be made.
    std::function<std::optional<GrantedFolder>(const QString& path)> addFolder;

    // Over the given store; the store must outlive the value.
    static FolderGrants of(GrantedFoldersStore& store);
    // Over GrantedFoldersStore::shared(), made on first use.
    static FolderGrants shared();
};

namespace FolderAccess {

// Whether the app may use the folder: granted already (or inside a granted folder), else
// granted now, else true outside an app sandbox.
bool hasFolderAccess(const QString& path, const FolderGrants& grants = FolderGrants::shared());

}  // namespace FolderAccess
