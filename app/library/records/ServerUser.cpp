/*
 * Implements the stored record of a network client: a static entity description with its factory,
 * and a constructor that fills a new record.
 */
#include "library/records/ServerUser.h"

const EntityDescription& ServerUser::entityDescription() {
    static const EntityDescription description(QStringLiteral("ServerUser"), &ServerUser::staticMetaObject,
                                               {ORVEL_SERVER_USER_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new ServerUser(Restore{}); });
    return description;
}

// Leaves id and creation time unset, since only the factory in the entity description uses it.
ServerUser::ServerUser(Restore) : PersistentModel(entityDescription()) {}

// All three flags come from the caller, so the defaults in the property list do not decide them
// here.
ServerUser::ServerUser(const QString& name, bool isEnabled, bool canReadSecrets, bool canWriteLibrary)
    : PersistentModel(entityDescription()) {
    setId(QUuid::createUuid());
    setName(name);
    setIsEnabled(isEnabled);
    setCanReadSecrets(canReadSecrets);
    setCanWriteLibrary(canWriteLibrary);
    setCreatedAt(QDateTime::currentDateTimeUtc());
}

#include "moc_ServerUser.cpp"
