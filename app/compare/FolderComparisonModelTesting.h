#pragma once

// For tests: each load of the selected file calls the gate on its worker first, with the item's
// relative path, so a test can hold one back.
#include <QString>

#include <functional>

void setFolderComparisonLoadGateForTesting(std::function<void(const QString&)> gate);
