#include "library/CloudSyncEvents.h"

CloudSyncEvents& CloudSyncEvents::shared() {
    static CloudSyncEvents* events = new CloudSyncEvents();  // never destroyed: it outlives every observer
    return *events;
}
