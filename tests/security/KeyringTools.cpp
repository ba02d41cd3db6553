/*
 * Drives the desktop's Secret Service from outside the app, so tests can prepare keyrings and
 * check what was stored or asked for. Searching and locking run command-line tools, while
 * creating, unlocking, deleting and querying a collection each open a short-lived D-Bus connection
 * through Admin. PromptWatch runs a bus monitor in the background and reports the unlock and
 * prompt calls it saw between construction and stop(). It brackets that span with marker calls of
 * its own, which are filtered from the result. Failures come back as empty or false values, not as
 * exceptions.
 */
#include "KeyringTools.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <cstdlib>

#include <gio/gio.h>

namespace keyringtools {

namespace {

constexpr const char* busName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";

// A private connection with a plain session: enough for the password calls, which only accept
// a secret encoded for a session of the calling connection.
class Admin {
public:
    // Any failure leaves m_session empty, so ok() is false. Callers check that before using call()
    // or secret().
    Admin() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        GError* error = nullptr;
        m_conn =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!m_conn) {
            g_clear_error(&error);
            return;
        }
        // The "plain" algorithm sends secrets unencrypted within the session, which is why
        // secret() can pass the password bytes as they are.
        GVariant* reply = call(servicePath, "org.freedesktop.Secret.Service", "OpenSession",
                               g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (!reply) return;
        GVariant* output = nullptr;
        const char* session = nullptr;
        // The "&o" format lends a pointer into reply, so the session path is copied into m_session
        // before reply is released. The "v" hands over a reference that has to be released
        // separately.
        g_variant_get(reply, "(v&o)", &output, &session);
        m_session = session;
        g_variant_unref(output);
        g_variant_unref(reply);
    }
    ~Admin() {
        if (m_conn) {
            // The connection is private to this object, so it is closed explicitly before the last
            // reference is dropped. The service ends the session when its client disconnects.
            g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
            g_object_unref(m_conn);
        }
    }
    bool ok() const { return m_conn && !m_session.empty(); }

    // Returns a reply that the caller must unref, or null with the reason in m_lastError. A
    // floating params value is consumed by the call, so callers don't release it. The wait is
    // limited to 10 seconds.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* params) {
        GError* error = nullptr;
        // No reply type is given, so GLib doesn't check the shape here. Each caller's
        // g_variant_get format has to match what the method returns.
        GVariant* reply = g_dbus_connection_call_sync(m_conn, busName, path, interface, method, params, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            m_lastError = error ? error->message : "unknown error";
            g_clear_error(&error);
        }
        return reply;
    }

    // Builds the Secret Service structure of session path, parameters, value and content type. The
    // result is floating, and the "@(oayays)" in the callers' formats takes it over, so it is used
    // once and never released by hand. Needs ok(), as the session path must be valid.
    GVariant* secret(const QString& password) const {
        const QByteArray bytes = password.toUtf8();
        return g_variant_new("(o@ay@ays)", m_session.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.constData(), bytes.size(), 1),
                             "text/plain");
    }

    std::string lastError() const { return m_lastError; }

private:
    GDBusConnection* m_conn = nullptr;
    std::string m_session;
    std::string m_lastError;
};

}  // namespace

QList<ItemView> search(const QString& account) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
             QStringLiteral("com.varnholt.orvel.credential"), QStringLiteral("account"), account});
    p.waitForFinished(30000);
    QList<ItemView> items;
    // Attributes go to stderr and the rest to stdout, so the blocks interleave: count items by
    // their header and take each field in turn.
    QStringList labels, secrets, accounts, syncs;
    for (const QString& line : QString::fromUtf8(p.readAll()).split(u'\n')) {
        // Splits at the first separator, so a value may contain one itself: "secret = a = b" gives
        // the key "secret" and the value "a = b". Lines without a separator, such as item headers,
        // are skipped.
        const qsizetype eq = line.indexOf(QStringLiteral(" = "));
        if (eq < 0) continue;
        const QString key = line.left(eq), value = line.mid(eq + 3);
        if (key == QLatin1String("label")) labels << value;
        if (key == QLatin1String("secret")) secrets << value;
        if (key == QLatin1String("attribute.account")) accounts << value;
        if (key == QLatin1String("attribute.synchronizable")) syncs << value;
    }
    // The n-th entry of each list is taken as the n-th item, which relies on every item printing
    // all four fields. value(i) gives an empty string where a list is shorter than labels.
    for (qsizetype i = 0; i < labels.size(); ++i)
        items.append({labels.value(i), secrets.value(i), accounts.value(i), syncs.value(i)});
    return items;
}

// With --print-reply, dbus-send waits for the answer and exits with an error code if the call
// failed. True therefore means the service answered, and isLocked() tells whether the collection
// is now locked.
bool lockWithDbusSend(const QString& collectionPath) {
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service.Lock"), QStringLiteral("array:objpath:") + collectionPath});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Returns the object path of the new collection, which the other functions here take as
// collectionPath, or an empty string on failure.
QString createCollection(const QString& label, const QString& password) {
    Admin admin;
    if (!admin.ok()) return {};
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.toUtf8().constData()));
    // The "a{sv}" format consumes the builder, so props needs no clearing afterwards.
    GVariant* reply =
        admin.call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
                   g_variant_new("(a{sv}@(oayays))", &props, admin.secret(password)));
    if (!reply) return {};
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // Copied before the unref, because path points into reply.
    const QString result = QString::fromUtf8(path);
    g_variant_unref(reply);
    return result;
}

// Passes the password in the call itself, so no prompt has to be answered. The reply's content is
// not needed: getting one at all counts as success.
bool unlockCollection(const QString& collectionPath, const QString& password) {
    Admin admin;
    if (!admin.ok()) return false;
    const QByteArray path = collectionPath.toUtf8();
    GVariant* reply =
        admin.call(servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                   g_variant_new("(o@(oayays))", path.constData(), admin.secret(password)));
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// The call goes to the collection's own path, not to the service path, and takes no arguments.
// True means the service answered it.
bool deleteCollection(const QString& collectionPath) {
    Admin admin;
    if (!admin.ok()) return false;
    const QByteArray path = collectionPath.toUtf8();
    GVariant* reply = admin.call(path.constData(), "org.freedesktop.Secret.Collection", "Delete", nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// False covers both an unlocked collection and a query that got no answer, so a test that needs
// the difference must first know that the collection exists.
bool isLocked(const QString& collectionPath) {
    Admin admin;
    if (!admin.ok()) return false;
    const QByteArray path = collectionPath.toUtf8();
    GVariant* reply = admin.call(path.constData(), "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) return false;
    GVariant* value = nullptr;
    // Properties.Get wraps its result in a variant. This unwraps it to the boolean inside and
    // takes a reference that is released below.
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

namespace {

// A call of our own that the monitor's rules match; once it shows up, the monitor has seen
// every call the bus routed before it.
void knock(const QString& path) {
    // The exit code is ignored on purpose: the path need not exist, since even a call answered
    // with an error has been routed past the monitor.
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"), path, QStringLiteral("org.freedesktop.DBus.Peer.Ping")});
    p.waitForFinished(30000);
}

}  // namespace

PromptWatch::PromptWatch() : m_monitor(new QProcess) {
    m_monitor->setProcessChannelMode(QProcess::MergedChannels);
    // The first two rules catch what the watch is for, Unlock calls and anything sent to a prompt.
    // The third lets the monitor see the knocks.
    m_monitor->start(QStringLiteral("dbus-monitor"),
                     {QStringLiteral("--session"),
                      QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'"),
                      QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt'"),
                      QStringLiteral("type='method_call',path_namespace='/orvel/watch'")});
    if (!m_monitor->waitForStarted(30000)) return;
    // Knock until the monitor shows it is listening, so no early call slips past it. A loaded
    // machine may take a while to start it, hence a deadline rather than a count of tries.
    const QDeadlineTimer deadline(60000);
    while (!m_started && !deadline.hasExpired() && m_monitor->state() == QProcess::Running) {
        knock(QStringLiteral("/orvel/watch/ready"));
        m_monitor->waitForReadyRead(100);
        // Output is accumulated because a marker may arrive split over two reads. Nothing is
        // thrown away, so calls seen this early are still reported by stop().
        m_seen += QString::fromUtf8(m_monitor->readAll());
        m_started = m_seen.contains(QStringLiteral("/orvel/watch/ready"));
    }
}

PromptWatch::~PromptWatch() {
    // After stop() the process has already ended, so this applies to a watch that was dropped
    // without it.
    if (m_monitor->state() != QProcess::NotRunning) {
        m_monitor->kill();
        m_monitor->waitForFinished(5000);
    }
    delete m_monitor;
}

QStringList PromptWatch::stop() {
    // A last knock: when the monitor shows it, every call made before it has reached the
    // monitor too, however slowly the bus delivers.
    knock(QStringLiteral("/orvel/watch/done"));
    const QDeadlineTimer deadline(60000);
    while (!m_seen.contains(QStringLiteral("/orvel/watch/done")) && !deadline.hasExpired() &&
           m_monitor->state() == QProcess::Running) {
        m_monitor->waitForReadyRead(100);
        m_seen += QString::fromUtf8(m_monitor->readAll());
    }
    const bool sawEnd = m_seen.contains(QStringLiteral("/orvel/watch/done"));
    m_monitor->kill();
    m_monitor->waitForFinished(5000);
    // Picks up what the monitor had written but the loop had not yet read.
    m_seen += QString::fromUtf8(m_monitor->readAll());
    QStringList calls;
    // Reported as an entry of its own, so an incomplete watch can't be mistaken for an empty list,
    // meaning that nothing was asked.
    if (!sawEnd) calls << QStringLiteral("the monitor stopped listening before the end of the watch");
    // dbus-monitor prints one header line starting with "method call" per message and its
    // arguments on the lines below. Keeping only the headers gives one entry per call, and the
    // path test drops the knocks.
    for (const QString& line : m_seen.split(u'\n'))
        if (line.startsWith(QLatin1String("method call")) && !line.contains(QLatin1String("/orvel/watch/")))
            calls << line;
    return calls;
}

}  // namespace keyringtools
