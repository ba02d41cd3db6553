#pragma once

// What a recorder includes: the feed's row with its categories and the one way to add a row,
// ActivityEvent::record, called on the main thread.
#include "telemetry/activity/ActivityCategory.h"
#include "telemetry/activity/ActivityEvent.h"

namespace ActivityFeed {

// The feed keeps this many calendar days ...
constexpr int retentionDays = 30;
// ... and at most this many rows, the newest.
constexpr qsizetype maximumRows = 5000;
// Recording prunes on every this-many-th counted row.
constexpr int pruneInterval = 50;

}  // namespace ActivityFeed
