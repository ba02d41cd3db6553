/*
 * Describes the activity row to the library store through one entity description, built on first
 * use and shared by the constructor and the schema registration.
 */
#include "telemetry/activity/ActivityEvent.h"

const EntityDescription& ActivityEvent::entityDescription() {
    static const EntityDescription description(QStringLiteral("ActivityEvent"), &ActivityEvent::staticMetaObject,
                                               {ORVEL_ACTIVITY_EVENT_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new ActivityEvent(); });
    return description;
}

ActivityEvent::ActivityEvent() : PersistentModel(entityDescription()) {}

void ActivityEvent::registerModel(SchemaRegistry& registry) { registry.add(entityDescription()); }

ActivityCategory ActivityEvent::category() const {
    // Only the returned value falls back; categoryRaw keeps the text it was stored with.
    return fromStored<ActivityCategory>(categoryRaw()).value_or(ActivityCategory::file);
}

#include "moc_ActivityEvent.cpp"
