/*
 * Counts a run as live exactly when the library store is not ephemeral.
 */
#include "automation/BadgePermission.h"

#include "library/OrvelStore.h"

bool BadgePermission::isLiveRun() { return !OrvelStore::isEphemeralRun(); }
