/*
 * Implements the connection record: typed access to properties stored as raw text, links to other
 * records, and a status held in members. Raw text is interpreted again on each read. A status
 * change is signalled twice, by the record itself and by a process-wide feed, so a listener can
 * follow all connections through one object.
 */
#include "library/records/Connection.h"

#include "common/DebugLog.h"
#include "library/records/Credential.h"
#include "library/LibraryRules.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"

// Built once, on the first call. Its factory uses the Restore constructor, so making an object for
// an existing record does not run the setters of the public one.
const EntityDescription& Connection::entityDescription() {
    static const EntityDescription description(QStringLiteral("Connection"), &Connection::staticMetaObject,
                                               {ORVEL_CONNECTION_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new Connection(Restore{}); });
    return description;
}

// Sets no property itself, whereas the public constructor stamps a new creation time.
Connection::Connection(Restore) : PersistentModel(entityDescription()) {}

Connection::Connection(const QUuid& id, const QString& name, const QString& detail, ConnectionKind kind,
                       bool isFavorite, const QString& lastUsed, Workspace* workspace, Credential* credential)
    : PersistentModel(entityDescription()) {
    setId(id);
    setName(name);
    setDetail(detail);
    setKindRaw(storedForm(kind));
    setIsFavorite(isFavorite);
    setLastUsed(lastUsed);
    // A default that callers can replace afterwards, as the sample installation does.
    setCreatedAt(QDateTime::currentDateTimeUtc());
    setWorkspace(workspace);
    setCredential(credential);
}

ConnectionKind Connection::kind() const { return readKind(kindRaw()); }

ConnectionAccessMode Connection::accessMode() const {
    const QString raw = accessModeRaw();
    // Only text that is present and matches no known mode is logged; an empty one goes straight to
    // readAccessMode.
    if (!accessModeLogged_ && !raw.isEmpty() && !fromStored<ConnectionAccessMode>(raw)) {
        debugLog(LogCategory::connections, [&]() -> QString {
            // Set inside the closure, so the record counts as logged only when the message is
            // really built. Otherwise a later read tries again.
            accessModeLogged_ = true;
            return QStringLiteral("unknown access mode %1 for %2; treated as readOnly").arg(raw, name());
        });
    }
    return readAccessMode(raw);
}

void Connection::setAccessMode(ConnectionAccessMode mode) { setAccessModeRaw(storedForm(mode)); }

void Connection::setStatusRaw(const QString& value) {
    // Setting the same status again emits nothing. The member changes before the signals go out,
    // so a directly connected slot already reads the new value.
    if (statusRaw_ == value) return;
    statusRaw_ = value;
    Q_EMIT statusChanged();
    Q_EMIT ConnectionStatusFeed::shared().statusChanged(this);
}

void Connection::setStatusDetail(const QString& value) {
    // Shares its signals with the raw status. Changing status and then detail therefore notifies
    // twice, the first time with the old detail.
    if (statusDetail_ == value) return;
    statusDetail_ = value;
    Q_EMIT statusChanged();
    Q_EMIT ConnectionStatusFeed::shared().statusChanged(this);
}

ConnectionStatusFeed& ConnectionStatusFeed::shared() {
    // Made on first use and kept for the process, like the records it tells of.
    static ConnectionStatusFeed* feed = new ConnectionStatusFeed;
    return *feed;
}

ConnectionStatus Connection::status() const { return readStatus(statusRaw_); }

QString Connection::statusText() const { return ::statusText(statusRaw_, statusDetail_); }

QString Connection::displayName() const { return connectionDisplayName(name(), fields(), kindRaw()); }

// Parses the stored JSON on every call, so keep the result when several fields are needed.
ConnectionFields Connection::fields() const { return ConnectionFields::fromJSONText(fieldsJSON()); }

void Connection::setFields(const ConnectionFields& fields) {
    // When the fields cannot be written as text, the JSON stored before stays in place.
    if (const auto text = fields.toJSONText()) setFieldsJSON(*text);
}

QString Connection::iconSymbolName() const { return connectionIconSymbolName(iconSymbol(), kindRaw()); }

QColor Connection::iconColor() const { return connectionIconColor(iconColorHex(), iconColorIndex(), kindRaw()); }

Workspace* Connection::workspace() const { return toOneAs<Workspace>(P_workspace); }

void Connection::setWorkspace(Workspace* value) { setToOne(P_workspace, value); }

Credential* Connection::credential() const { return toOneAs<Credential>(P_credential); }

void Connection::setCredential(Credential* value) { setToOne(P_credential, value); }

SSHTunnel* Connection::tunnel() const { return toOneAs<SSHTunnel>(P_tunnel); }

void Connection::setTunnel(SSHTunnel* value) { setToOne(P_tunnel, value); }

QList<Tag*> Connection::tags() const { return toManyAs<Tag>(P_tags); }

void Connection::setTags(const QList<Tag*>& value) {
    // A list of Tag pointers does not convert to a list of base pointers, so it is rebuilt element
    // by element.
    setToMany(P_tags, QList<PersistentModel*>(value.begin(), value.end()));
}

void Connection::addToTags(Tag* value) { addToMany(P_tags, value); }

void Connection::removeFromTags(Tag* value) { removeFromMany(P_tags, value); }

#include "moc_Connection.cpp"
