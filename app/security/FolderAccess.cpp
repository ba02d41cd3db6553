/*
 * Decides whether a folder may be used by looking for a grant, then trying to make one, then
 * falling back on the sandbox state.
 */
#include "security/FolderAccess.h"

#include "common/Sandbox.h"

FolderGrants FolderGrants::of(GrantedFoldersStore& store) {
    FolderGrants grants;
    grants.isGranted = [&store](const QString& path) { return store.isGranted(path); };
    grants.addFolder = [&store](const QString& path) { return store.addFolder(path); };
    return grants;
}

FolderGrants FolderGrants::shared() {
    // The store is looked up at each call, so nothing is made before it is needed.
    FolderGrants grants;
    grants.isGranted = [](const QString& path) { return GrantedFoldersStore::shared().isGranted(path); };
    grants.addFolder = [](const QString& path) { return GrantedFoldersStore::shared().addFolder(path); };
    return grants;
}

namespace FolderAccess {

bool hasFolderAccess(const QString& path, const FolderGrants& grants) {
    if (path.isEmpty()) return false;
    // An unset function is skipped, since calling an empty std::function throws.
    if (grants.isGranted && grants.isGranted(path)) return true;
    // Asking can change state: this step may record a new grant.
    if (grants.addFolder && grants.addFolder(path)) return true;
    return Sandbox::isOutsideAppSandbox();
}

}  // namespace FolderAccess
