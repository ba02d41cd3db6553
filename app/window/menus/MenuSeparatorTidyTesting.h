#pragma once

namespace MenuSeparatorTidyTesting {
// How many tidies shown menus have queued and run so far in this process.
int tidiesAfterShow();
}  // namespace MenuSeparatorTidyTesting
