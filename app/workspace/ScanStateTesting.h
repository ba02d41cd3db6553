#pragma once

#include "workspace/scan/WorkspaceScanEngine.h"

#include <functional>
#include <optional>

// Puts a test's own scan in place of the real walk, so a test can drive the sheet through
// results the walk only gives by timing (a stop that lands after the file cap). Only test code
// calls it.
namespace ScanStateTesting {

// Runs on the scan's worker with the root, the cancellation test and the progress handler.
using Scanner =
    std::function<WorkspaceScanEngine::Result(const QString& root, const WorkspaceScanEngine::CancelTest& cancelled,
                                              const WorkspaceScanEngine::ProgressHandler& progress)>;

// Read when a scan starts, on the GUI thread. None goes back to the real walk.
void setScanner(std::optional<Scanner> scanner);

}  // namespace ScanStateTesting
