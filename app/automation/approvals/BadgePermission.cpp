/*
 * Counts a run as live unless OrvelStore reports it ephemeral.
 */
#include "automation/approvals/BadgePermission.h"

#include "library/OrvelStore.h"

bool BadgePermission::isLiveRun() { return !OrvelStore::isEphemeralRun(); }
