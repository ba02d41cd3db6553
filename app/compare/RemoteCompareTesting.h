#pragma once

#include <QtGlobal>

// Test hooks of the remote comparisons.
namespace RemoteCompareTesting {

// Lowers the folder download limit to `bytes`; negative puts the standard limit back.
void setFolderByteLimit(qint64 bytes);

}  // namespace RemoteCompareTesting
