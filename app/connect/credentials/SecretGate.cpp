/*
 * Decides whether a stored credential or tunnel may serve a connection, and how strict that
 * connection's access mode has to be. Connections are reduced to a Destination, which is compared
 * in two ways. covers() wants the same destination with TLS no weaker and answers where a secret
 * may go; looselySame() ignores TLS and host spelling and only helps to find the strictest mode
 * among connections to one server with one login. The import gate uses both, and looks up the
 * strictest mode in an index by server that learn() fills in steps.
 */
#include "connect/credentials/SecretGate.h"

#include "connect/forms/ConnectionFieldChecks.h"
#include "library/archive/LibraryImporter.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/KindFacts.h"
#include "library/records/SSHTunnel.h"
#include "library/records/ServerUser.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QDir>
#include <QHash>
#include <QHostAddress>
#include <QPointer>

namespace SecretGate {
namespace {

QString curly(const QString& s) { return QStringLiteral("\u201C") + s + QStringLiteral("\u201D"); }

// A higher number is stricter. The return after the switch makes a value that no case names count
// as read-only, the strictest rank.
int rank(ConnectionAccessMode mode) {
    switch (mode) {
    case ConnectionAccessMode::readWrite:
        return 0;
    case ConnectionAccessMode::agentsReadOnly:
        return 1;
    case ConnectionAccessMode::readOnly:
        return 2;
    }
    return 2;
}

// How a kind's TLS setting protects what is sent; kinds with no such setting always encrypt.
int tlsOf(ConnectionKind kind, const ConnectionFields& fields) {
    // The levels run from 0 for no TLS to 3 for the strongest, and their order matters because
    // covers() compares them as numbers.
    if (kindFacts(kind).serverDatabase) {
        switch (fields.databaseTLSMode()) {
        case DatabaseTLSMode::disable:
            return 0;
        case DatabaseTLSMode::prefer:
            return 1;
        case DatabaseTLSMode::require:
            return 2;
        case DatabaseTLSMode::verifyFull:
            return 3;
        }
        return 3;
    }
    // Any ftp mode other than plain gets 2, the level of a database that requires TLS, not the 3
    // of one that verifies fully.
    if (kind == ConnectionKind::ftp) return fields.ftpSecurityMode() == FTPSecurity::plain ? 0 : 2;
    if (kind == ConnectionKind::webdav) return fields.webdavUsesTLSOn() ? 3 : 0;
    return 3;
}

// Some servers take a login name in any letter case: for strictness, one name is one login.
bool sameLogin(const Login& a, const Login& b) {
    // A shared credential settles it; otherwise the names decide, so "Root" and "root" are one
    // login even under two credentials. With both names empty, only two logins without any
    // credential match: two different nameless credentials stay apart.
    if (a.credential && b.credential && *a.credential == *b.credential) return true;
    if (!a.identity.isEmpty() || !b.identity.isEmpty())
        return QString::compare(a.identity, b.identity, Qt::CaseInsensitive) == 0;
    return !a.credential && !b.credential;
}

// The host as strictness compares it: one name for every spelling of this computer's loopback,
// no brackets around an IPv6 address and no final dot. Only ever widening what counts as the
// same server, it is never used to decide where a secret may go.
QString looseHost(const QString& host) {
    QString h = host;
    // Brackets go before the dots and both before the tests below, so "[::1]" and "localhost." are
    // recognised as loopback as well.
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    while (h.endsWith(QLatin1Char('.'))) h.chop(1);
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")) ||
        h == QLatin1String("localhost.localdomain") || h == QLatin1String("ip6-localhost") || h.isEmpty())
        return QStringLiteral("loopback");
    QHostAddress address;
    if (address.setAddress(h)) {
        // The wildcard addresses count as this computer too, as does the empty host above.
        if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) ||
            address == QHostAddress(QHostAddress::AnyIPv6))
            return QStringLiteral("loopback");
        // Writing the parsed address back gives one text per address: "0:0:0:0:0:0:0:2" and "::2"
        // come out the same.
        return address.toString();
    }
    return h;
}

// The same server reached the same way, whatever its TLS.
bool looselySame(Destination a, Destination b) {
    a.host = looseHost(a.host);
    b.host = looseHost(b.host);
    // The parameters are copies, so levelling TLS here changes neither caller's value and leaves
    // == no difference to find in it.
    a.tls = b.tls;
    return a == b;
}

}  // namespace

Destination destinationOf(ConnectionKind kind, const QString& kindRaw, const ConnectionFields& fields,
                          const SSHTunnel* tunnel) {
    Destination d;
    d.kind = kindRaw;
    // Only the fields that count for the kind's reach are filled. A file path left over in a host
    // kind's fields therefore can't make two equal servers look different.
    switch (kindFacts(kind).reach) {
    case KindReach::host:
        d.host = fields.host.value_or(QString()).trimmed().toLower();
        // An unset port becomes the kind's default, so leaving it out and typing the default give
        // the same destination. The cloud case below keeps an unset port unset.
        d.port = fields.portOrDefault(kind);
        break;
    case KindReach::localFiles: {
        // The database field is used only when no path is set at all; a path that is set but blank
        // gives an empty file.
        const QString file = fields.path.value_or(fields.database.value_or(QString())).trimmed();
        // "/data/./a.db" and "/data/x/../a.db" both become "/data/a.db". Letter case is kept,
        // unlike for hosts.
        d.file = file.isEmpty() ? QString() : QDir::cleanPath(file);
        break;
    }
    case KindReach::cloudService:
        d.host = fields.host.value_or(QString()).trimmed().toLower();
        d.port = fields.port;
        d.endpoint = fields.endpoint.value_or(QString()).trimmed().toLower();
        d.region = fields.region.value_or(QString()).trimmed().toLower();
        break;
    }
    d.tls = tlsOf(kind, fields);
    // The same host name can lead to another machine when seen from a jump host, so the tunnel is
    // part of the destination.
    if (tunnel) d.tunnel = tunnel->id();
    return d;
}

Destination destinationOf(const Connection& connection) {
    return destinationOf(connection.kind(), connection.kindRaw(), connection.fields(), connection.tunnel());
}

bool covers(const Destination& known, const Destination& wanted) {
    Destination same = wanted;
    same.tls = known.tls;
    // Not symmetric: a known use at level 1 covers a wanted level 3, but one at level 3 does not
    // cover level 1. A use over strong TLS thus never vouches for a weaker one.
    return same == known && wanted.tls >= known.tls;
}

QString serverText(const Connection& connection) { return serverText(connection, connection.tunnel()); }

QString serverText(const Connection& connection, const SSHTunnel* through) {
    const Destination d = destinationOf(connection.kind(), connection.kindRaw(), connection.fields(), through);
    QString text = d.kind;
    // Names the first part that is present: file, endpoint, host, then region. Host db1 with port
    // 2222 and level 0 gives the kind followed by "server db1:2222 without TLS".
    if (!d.file.isEmpty()) {
        text += QStringLiteral(" file ") + d.file;
    } else if (!d.endpoint.isEmpty()) {
        text += QStringLiteral(" endpoint ") + d.endpoint;
    } else if (!d.host.isEmpty()) {
        text += QStringLiteral(" server ") + d.host;
        if (d.port) text += QLatin1Char(':') + QString::number(*d.port);
    } else {
        text += QStringLiteral(" service");
        if (!d.region.isEmpty()) text += QStringLiteral(" in ") + d.region;
    }
    if (d.tls == 0) text += QStringLiteral(" without TLS");
    if (through) text += QStringLiteral(" through the jump host ") + curly(through->name());
    return text;
}

bool usedAt(ModelContext* context, const Credential& credential, const Destination& destination,
            const Connection* except) {
    if (context == nullptr) return false;
    for (const Connection* c : credential.connections())
        if (c != except && covers(destinationOf(*c), destination)) return true;
    return false;
}

bool routedAt(const SSHTunnel& tunnel, const Destination& destination, const Connection* except) {
    for (const Connection* c : tunnel.connections())
        if (c != except && covers(destinationOf(*c), destination)) return true;
    return false;
}

Login loginOf(const Credential* credential) {
    // An empty Login stands for signing in without a credential and matches only another empty one
    // in sameLogin().
    if (credential == nullptr) return {};
    return {credential->id(), credential->identity()};
}

// On equal rank the first argument wins; tighten() relies on this to see that nothing has to
// change.
ConnectionAccessMode stricter(ConnectionAccessMode a, ConnectionAccessMode b) { return rank(a) >= rank(b) ? a : b; }

std::optional<ConnectionAccessMode> strictestFor(ModelContext* context, const Destination& destination,
                                                 const Login& login, const Connection* except) {
    if (context == nullptr) return std::nullopt;
    std::optional<ConnectionAccessMode> strictest;
    // Goes through all connections, not just those of one credential, because two credentials with
    // the same name count as one login. No match gives no value, which differs from finding
    // read-write.
    for (const Connection* c : context->fetch<Connection>()) {
        if (c == except || !sameLogin(loginOf(c->credential()), login) || !looselySame(destinationOf(*c), destination))
            continue;
        strictest = strictest ? stricter(*strictest, c->accessMode()) : c->accessMode();
    }
    return strictest;
}

std::optional<ConnectionAccessMode> tighten(ModelContext* context, Connection& connection) {
    const std::optional<ConnectionAccessMode> peers =
        strictestFor(context, destinationOf(connection), loginOf(connection.credential()), &connection);
    const ConnectionAccessMode old = connection.accessMode();
    // Only ever moves towards stricter: read-only among agents-read-only peers stays as it is.
    // Read-write with a read-only peer becomes read-only, and the old mode is returned so the
    // caller can tell that it changed.
    if (!peers || stricter(old, *peers) == old) return std::nullopt;
    connection.setAccessMode(*peers);
    return old;
}

namespace {

template <typename T>
bool heldBy(const ModelContext& context, const PersistentModel& record, const QUuid& id) {
    // The record's own type is not searched, since the record itself would turn up there under
    // this id.
    if (dynamic_cast<const T*>(&record)) return false;
    return context.count<T>([&id](const T* other) { return other->id() == id; }) > 0;
}

}  // namespace

// Keychain items are looked up by id and slot without a record type, so records of two types with
// one id would share them. True means no record of another type listed here has the id; a record
// outside a context counts as the owner.
bool ownsItems(const PersistentModel& record, const QUuid& id) {
    const ModelContext* context = record.modelContext();
    if (context == nullptr) return true;
    return !(heldBy<Credential>(*context, record, id) || heldBy<SSHTunnel>(*context, record, id) ||
             heldBy<WorkspaceSecret>(*context, record, id) || heldBy<ServerUser>(*context, record, id) ||
             heldBy<Connection>(*context, record, id) || heldBy<Workspace>(*context, record, id) ||
             heldBy<Tag>(*context, record, id) || heldBy<WorkspaceNote>(*context, record, id));
}

namespace {

// Asked once per imported connection: the person's connections are learnt by server once, in
// the import's steps, so that a large file costs one pass over the library, not one per record.
class Gate final : public LibraryImporter::ImportGate {
public:
    std::optional<QString> credentialRefusal(const Connection& imported, const Credential& existing) const override {
        // No value means the credential may be used, a text is the reason why not. The imported
        // connection is excluded so that it can't serve as its own proof.
        if (usedAt(imported.modelContext(), existing, destinationOf(imported), &imported)) return std::nullopt;
        return QStringLiteral("none of your connections uses it with ") + serverText(imported);
    }
    std::optional<QString> tunnelRefusal(const Connection& imported, const SSHTunnel& existing) const override {
        if (routedAt(existing, destinationOf(imported), &imported)) return std::nullopt;
        // Passes no tunnel, because "goes through it" already speaks of the jump host.
        return QStringLiteral("none of your connections goes through it to ") + serverText(imported, nullptr);
    }
    // Each connection costs one from the budget, and a negative budget has no limit. With 5
    // connections and a budget of 2 per call, the first two calls return false and the third
    // returns true with 1 left over.
    bool learn(ModelContext* context, qsizetype* budget) const override {
        if (context == nullptr) return true;
        // Another context starts the index afresh; the same one goes on at learned_, or is done at
        // once when the list was already worked off.
        if (learning_ != context) {
            learning_ = context;
            toLearn_.clear();
            for (Connection* c : context->fetch<Connection>()) toLearn_.append(c);
            learned_ = 0;
            byServer_.clear();
        }
        while (learned_ < toLearn_.size()) {
            if (*budget == 0) return false;
            // A connection can be deleted between two steps; its pointer is then null and it is
            // passed over, though it still uses up budget.
            if (Connection* c = toLearn_.at(learned_).data()) byServer_[serverKey(destinationOf(*c))].append(c);
            ++learned_;
            if (*budget > 0) --*budget;
        }
        toLearn_.clear();
        learned_ = 0;
        return true;
    }
    std::optional<ConnectionAccessMode> strictestFor(const Connection& imported,
                                                     const Credential* login) const override {
        ModelContext* context = imported.modelContext();
        if (context == nullptr) return std::nullopt;
        if (learning_ != context) {
            // If no steps were run for this context, the index is built here in one go, without a
            // limit.
            qsizetype all = -1;
            learn(context, &all);
        }
        const Destination wanted = destinationOf(imported);
        const Login signIn = loginOf(login);
        std::optional<ConnectionAccessMode> strictest;
        // The key only narrows the candidates. looselySame() still decides, since the key writes
        // an unset port as 0, and connections deleted since then are skipped.
        for (const QPointer<Connection>& c : byServer_.value(serverKey(wanted))) {
            if (!c || c == &imported || !sameLogin(loginOf(c->credential()), signIn) ||
                !looselySame(destinationOf(*c), wanted))
                continue;
            strictest = strictest ? stricter(*strictest, c->accessMode()) : c->accessMode();
        }
        return strictest;
    }
    QStringList refusedFields(ConnectionKind kind, const ConnectionFields& fields) const override {
        return ConnectionFieldChecks::refusedFields(kind, fields);
    }
    bool refusesTunnelHost(const QString& host) const override {
        // A tunnel's host is held to the rules for ssh hosts; any problem text means refusal.
        return !ConnectionFieldChecks::hostProblem(ConnectionKind::ssh, host, ConnectionFieldChecks::Reader::verb)
                    .isEmpty();
    }
    bool refusesIdentity(const QString& identity) const override {
        return !ConnectionFieldChecks::identityProblem(identity).isEmpty();
    }

private:
    static QString serverKey(const Destination& d) {
        // Leaves out TLS and loosens the host just as looselySame() does, or matching connections
        // would land under different keys. The line breaks keep neighbouring parts from running
        // together.
        return d.kind + QLatin1Char('\n') + looseHost(d.host) + QLatin1Char('\n') +
               QString::number(d.port.value_or(0)) + QLatin1Char('\n') + d.file + QLatin1Char('\n') + d.endpoint +
               QLatin1Char('\n') + d.region + QLatin1Char('\n') + d.tunnel.toString();
    }

    // The person's connections by server, learnt before the import adds any.
    mutable const ModelContext* learning_ = nullptr;
    mutable QList<QPointer<Connection>> toLearn_;
    mutable qsizetype learned_ = 0;
    mutable QHash<QString, QList<QPointer<Connection>>> byServer_;
};

}  // namespace

// Each call makes a gate with an empty index, so nothing learnt in one import carries over to the
// next.
std::shared_ptr<const LibraryImporter::ImportGate> importGate() { return std::make_shared<const Gate>(); }

}  // namespace SecretGate
