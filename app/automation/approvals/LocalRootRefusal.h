#pragma once

#include <QString>

// The local-folder policy's refusal of a path for a verb, empty when automation may use it;
// declared apart so the file-browser policy can be built over it (the two share a name).
namespace AutomationFolders {
QString localRootRefusal(const QString& path, const QString& verb);
}  // namespace AutomationFolders
