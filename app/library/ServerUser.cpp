/*
 * Describes a stored record type and builds its instances in two ways. The description's factory
 * uses the Restore constructor, which assigns no field, while the other constructor makes a new
 * user with its own id. Both hand the same static description to the base.
 */
#include "library/ServerUser.h"

const EntityDescription& ServerUser::entityDescription() {
    using P = PropertyDescription;
    // Built once, on the first call; later calls return the same object.
    static const EntityDescription description(
        QStringLiteral("ServerUser"), &ServerUser::staticMetaObject,
        {
            P::uuid(QStringLiteral("id")),
            P::text(QStringLiteral("name")),
            P::boolean(QStringLiteral("isEnabled"), true),
            P::boolean(QStringLiteral("canReadSecrets"), false),
            P::boolean(QStringLiteral("canWriteLibrary"), false),
            P::date(QStringLiteral("createdAt")),
        },
        [] { return new ServerUser(Restore{}); });
    return description;
}

ServerUser::ServerUser(Restore) : PersistentModel(entityDescription()) {}

ServerUser::ServerUser(const QString& name, bool isEnabled, bool canReadSecrets, bool canWriteLibrary)
    : PersistentModel(entityDescription()) {
    setId(QUuid::createUuid());
    setName(name);
    setIsEnabled(isEnabled);
    setCanReadSecrets(canReadSecrets);
    setCanWriteLibrary(canWriteLibrary);
    setCreatedAt(QDateTime::currentDateTimeUtc());
}
