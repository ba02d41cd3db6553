/*
 * Implements a stored jump host record on top of PersistentModel. A static entity description
 * joins the property list, the Qt meta object and a factory, and both constructors pass it to the
 * base before any property is set. The connection list is read and changed through the base's
 * to-many helpers, while address, colour and usage count are computed on each call.
 */
#include "library/records/SSHTunnel.h"

#include "library/records/Connection.h"

const EntityDescription& SSHTunnel::entityDescription() {
    static const EntityDescription description(QStringLiteral("SSHTunnel"), &SSHTunnel::staticMetaObject,
                                               {ORVEL_SSH_TUNNEL_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new SSHTunnel(Restore{}); });
    return description;
}

// Sets no id or creation time, unlike the public constructor; the factory in the entity
// description builds objects this way.
SSHTunnel::SSHTunnel(Restore) : PersistentModel(entityDescription()) {}

SSHTunnel::SSHTunnel(const QString& name, const QString& host, qint64 port, const QString& username, SSHTunnelAuth auth,
                     qint64 colorIndex)
    : PersistentModel(entityDescription()) {
    setId(QUuid::createUuid());
    setName(name);
    setHost(host);
    setPort(port);
    setUsername(username);
    setAuthRaw(storedForm(auth));
    setColorIndex(colorIndex);
    setCreatedAt(QDateTime::currentDateTimeUtc());
}

const QList<QColor>& SSHTunnel::palette() {
    static const QList<QColor> colors{
        QColor::fromRgbF(0.48f, 0.36f, 0.84f), QColor::fromRgbF(0.05f, 0.46f, 0.56f),
        QColor::fromRgbF(0.71f, 0.42f, 0.04f), QColor::fromRgbF(0.33f, 0.38f, 0.44f),
        QColor::fromRgbF(0.62f, 0.36f, 0.55f),
    };
    return colors;
}

QString SSHTunnel::displayAddress() const {
    // Port 22 is left out: user "ops", host "gate" and port 2222 give "ops@gate:2222", port 22
    // gives "ops@gate", and an empty username drops the "@" too.
    const QString hostPart = port() == 22 ? host() : host() + QLatin1Char(':') + QString::number(port());
    return username().isEmpty() ? hostPart : username() + QLatin1Char('@') + hostPart;
}

qint64 SSHTunnel::usageCount() const { return toMany(P_connections).size(); }

QColor SSHTunnel::color() const {
    // The magnitude in unsigned arithmetic, so the most negative index has one too.
    const qint64 index = colorIndex();
    // An index of -7 becomes magnitude 7, and 7 % 5 picks palette entry 2; negating the signed
    // value instead would overflow for the minimum qint64.
    const quint64 magnitude = index < 0 ? quint64(0) - quint64(index) : quint64(index);
    return palette().at(qsizetype(magnitude % quint64(palette().size())));
}

QList<Connection*> SSHTunnel::connections() const { return toManyAs<Connection>(P_connections); }

void SSHTunnel::setConnections(const QList<Connection*>& value) {
    setToMany(P_connections, QList<PersistentModel*>(value.begin(), value.end()));
}

void SSHTunnel::addToConnections(Connection* value) { addToMany(P_connections, value); }

void SSHTunnel::removeFromConnections(Connection* value) { removeFromMany(P_connections, value); }

#include "moc_SSHTunnel.cpp"
