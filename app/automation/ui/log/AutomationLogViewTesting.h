#pragma once

// How many log rows the automation log views built since the process started (tests).
namespace AutomationLogViewTesting {
int rowsBuilt();
}  // namespace AutomationLogViewTesting
