/*
 * Forwards to the boundary's overload that uses the app-group suite and real home folder.
 */
#include "automation/approvals/LocalRootRefusal.h"

#include "automation/approvals/LocalFolderPolicy.h"

QString AutomationFolders::localRootRefusal(const QString& path, const QString& verb) {
    return LocalFolderPolicy::localRootRefusal(path, verb);
}
