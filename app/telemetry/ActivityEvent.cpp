/*
 * Describes the activity entity to the library store through one shared description, used both to
 * construct a record and to register the model.
 */
#include "telemetry/ActivityEvent.h"

const EntityDescription& ActivityEvent::entityDescription() {
    using P = PropertyDescription;
    // Built on the first call and kept for the life of the process. The properties stand in the
    // same order as the Property enum in the header, so the two must change together.
    static const EntityDescription description(
        QStringLiteral("ActivityEvent"), &ActivityEvent::staticMetaObject,
        {
            P::uuid(QStringLiteral("id")),
            P::date(QStringLiteral("at")),
            P::text(QStringLiteral("categoryRaw"), QStringLiteral("file")),
            P::text(QStringLiteral("action")),
            P::text(QStringLiteral("detail")),
            P::text(QStringLiteral("connectionName")),
            P::integer(QStringLiteral("count"), 0),
            P::integer(QStringLiteral("bytes"), 0),
            P::boolean(QStringLiteral("succeeded"), true),
            P::text(QStringLiteral("failureReason")),
        },
        [] { return new ActivityEvent(); });
    return description;
}

ActivityEvent::ActivityEvent() : PersistentModel(entityDescription()) {}

void ActivityEvent::registerModel(SchemaRegistry& registry) {
    registry.add(entityDescription());
}

ActivityCategory ActivityEvent::category() const {
    // Stored text that names no known category reads as file, which is also the default of a new
    // record.
    return fromStored<ActivityCategory>(categoryRaw()).value_or(ActivityCategory::file);
}
