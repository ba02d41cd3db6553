/*
 * Carries out the keychain operations as D-Bus work on object paths. Each of the four operations
 * takes the mutex, opens the service proxy through openService, which also brings in the library's
 * functions, and holds the proxy until it returns. Lookup, exists and remove then search, which
 * sorts matches into unlocked and locked paths; store instead settles on a collection and reads
 * its Locked property before writing. GLib errors become a Status in statusOf, and small holder
 * structs release the proxy, errors, path lists and hash tables on early returns.
 */
#include "security/LibsecretBackend.h"

#include "security/KeychainStore.h"

#include "common/LoadedLibrary.h"

#include <QDebug>

#include <cstring>
#include <memory>
#include <vector>

// The D-Bus path calls are the only way to search and write without libsecret unlocking
// anything on our behalf.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace {

using Status = SecretBackend::Status;

// The interface names go out as the first argument of a Properties.Get call, which needs to know
// whose property is meant.
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
// In milliseconds, so 25 seconds. It bounds the property reads made through callSync; the
// libsecret calls take no timeout argument.
constexpr int callTimeoutMs = 25000;

// libsecret and the GIO calls it brings, opened with the first keychain call so that the window
// starts without them; GLib's own calls come with Qt. Without the library every call answers
// unavailable, as without a Secret Service.
struct SecretCalls {
    // decltype only takes the function's type from the header and never refers to the symbol
    // itself, so these members do not make the program link against the library.
    decltype(&secret_service_get_sync) serviceGet = nullptr;
    decltype(&secret_service_search_for_dbus_paths_sync) searchForPaths = nullptr;
    decltype(&secret_service_get_secret_for_dbus_path_sync) secretForPath = nullptr;
    decltype(&secret_service_read_alias_dbus_path_sync) readAliasPath = nullptr;
    decltype(&secret_service_create_item_dbus_path_sync) createItemPath = nullptr;
    decltype(&secret_service_delete_item_dbus_path_sync) deleteItemPath = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&secret_error_get_quark) secretErrorQuark = nullptr;
    decltype(&g_dbus_error_quark) dbusErrorQuark = nullptr;
    decltype(&g_io_error_quark) ioErrorQuark = nullptr;
    decltype(&g_dbus_error_get_remote_error) remoteError = nullptr;
    decltype(&g_dbus_proxy_get_connection) proxyConnection = nullptr;
    decltype(&g_dbus_proxy_get_name) proxyName = nullptr;
    decltype(&g_dbus_connection_set_exit_on_close) setExitOnClose = nullptr;
    decltype(&g_dbus_connection_call_sync) callSync = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
};

// Gives the table of resolved functions, or null when the library could not be used. openService
// tests for null; code that already holds a service may dereference the result without a test.
const SecretCalls* secretCalls() {
    const LoadedLibrary<SecretCalls>& loaded =
        loadLibraryOnce<SecretCalls>("libsecret-1.so.0", [](LibraryCalls& library, SecretCalls& c) {
            // Each string has to name the same function as its member's declaration: the compiler
            // knows the member's type but cannot check it against the text.
            library.resolve(c.serviceGet, "secret_service_get_sync");
            library.resolve(c.searchForPaths, "secret_service_search_for_dbus_paths_sync");
            library.resolve(c.secretForPath, "secret_service_get_secret_for_dbus_path_sync");
            library.resolve(c.readAliasPath, "secret_service_read_alias_dbus_path_sync");
            library.resolve(c.createItemPath, "secret_service_create_item_dbus_path_sync");
            library.resolve(c.deleteItemPath, "secret_service_delete_item_dbus_path_sync");
            library.resolve(c.valueNew, "secret_value_new");
            library.resolve(c.valueGet, "secret_value_get");
            library.resolve(c.valueUnref, "secret_value_unref");
            library.resolve(c.secretErrorQuark, "secret_error_get_quark");
            library.resolve(c.dbusErrorQuark, "g_dbus_error_quark");
            library.resolve(c.ioErrorQuark, "g_io_error_quark");
            library.resolve(c.remoteError, "g_dbus_error_get_remote_error");
            library.resolve(c.proxyConnection, "g_dbus_proxy_get_connection");
            library.resolve(c.proxyName, "g_dbus_proxy_get_name");
            library.resolve(c.setExitOnClose, "g_dbus_connection_set_exit_on_close");
            library.resolve(c.callSync, "g_dbus_connection_call_sync");
            library.resolve(c.objectUnref, "g_object_unref");
            // Said once: every keychain call answers unavailable from here on.
            if (!library.complete()) qWarning("Orvel: %s", qPrintable(library.problem()));
        });
    return loaded.calls;
}

// The service proxy is a GDBusProxy; its GObject cast would need GObject's type calls.
GDBusProxy* proxyOf(SecretService* service) { return reinterpret_cast<GDBusProxy*>(service); }

// Builds the schema once and hands out the same address each time, so callers may keep the pointer
// and must not free it.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v;
        // The zeroing also ends the attribute list: slots 0 to 2 are filled below, and the null
        // name in slot 3 tells libsecret to stop there.
        std::memset(&v, 0, sizeof v);
        v.name = "com.varnholt.orvel.Credential";
        // Match service and account only, so an item written by another tool is found too.
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // Declared because a search with a given synchronizable value passes this attribute along
        // with the schema; a search without one leaves it out.
        v.attributes[2] = {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Owns one GError and frees it at the end of the scope. Statuses must therefore be worked out from
// the error before the holder goes away.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() {
        // GLib expects the error pointer to be null when a call starts, so an error left from an
        // earlier call is freed and reset first.
        if (error) g_clear_error(&error);
        return &error;
    }
};

// Owns one GObject reference. A non-null object came from openService, which means the function
// table was loaded, so the destructor can use it unchecked.
struct ObjectRef {
    gpointer object = nullptr;
    ~ObjectRef() {
        if (object) secretCalls()->objectUnref(object);
    }
};

// Owns a null-terminated string array. The destructor needs no test because g_strfreev accepts
// null.
struct Strv {
    gchar** v = nullptr;
    ~Strv() { g_strfreev(v); }
    // No array at all and an array holding just its terminator both count as empty.
    bool empty() const { return !v || !v[0]; }
};

// Takes over the caller's reference to a hash table, which must not be null.
struct Table {
    GHashTable* t;
    explicit Table(GHashTable* table) : t(table) {}
    ~Table() { g_hash_table_unref(t); }
};

// Sorts a GLib error by its domain first, since the same code number means different things in
// different domains. What no branch recognises ends as failed.
Status statusOf(const SecretCalls& c, const GError* e) {
    // A call can report failure without setting an error; that is still a failure, not a success.
    if (!e) return Status::failed;
    if (e->domain == c.secretErrorQuark()) {
        if (e->code == SECRET_ERROR_IS_LOCKED) return Status::locked;
        if (e->code == SECRET_ERROR_NO_SUCH_OBJECT) return Status::notFound;
        return Status::failed;
    }
    if (e->domain == c.dbusErrorQuark()) {
        switch (e->code) {
        // These codes mean there is no bus, or nobody on it owns the service's name and starting
        // one did not work, so the keychain as a whole is out of reach.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return Status::unavailable;
        // An item can vanish between the search that found its path and the call that uses it.
        // Reading that as notFound lets remove count it as done.
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
            return Status::notFound;
        default:
            break;
        }
        // The Secret Service's own names, when libsecret did not map them.
        gchar* remote = c.remoteError(e);
        const bool locked = remote && std::strcmp(remote, "org.freedesktop.Secret.Error.IsLocked") == 0;
        const bool missing = remote && std::strcmp(remote, "org.freedesktop.Secret.Error.NoSuchObject") == 0;
        g_free(remote);
        if (locked) return Status::locked;
        if (missing) return Status::notFound;
        return Status::failed;
    }
    // The I/O domain covers the connection beneath D-Bus: a closed, refused or absent one reads as
    // unavailable, while other codes fall through to failed.
    if (e->domain == c.ioErrorQuark()) {
        switch (e->code) {
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_PERMISSION_DENIED:
        case G_IO_ERROR_NOT_CONNECTED:
            return Status::unavailable;
        default:
            break;
        }
    }
    return Status::failed;
}

// The shared service proxy without a session or loaded collections; none when there is no bus
// or no libsecret.
SecretService* openService() {
    const SecretCalls* c = secretCalls();
    if (!c) return nullptr;
    ErrorHolder err;
    SecretService* service = c->serviceGet(SECRET_SERVICE_NONE, nullptr, err.out());
    // GLib ends the process when the shared session bus goes away; a lost keyring must only
    // make our calls fail.
    if (service) c->setExitOnClose(c->proxyConnection(proxyOf(service)), FALSE);
    return service;
}

// The connection is borrowed from the proxy: it must not be released here and is good only while
// the service is held.
GDBusConnection* connectionOf(const SecretCalls& c, SecretService* service) {
    return c.proxyConnection(proxyOf(service));
}

// A property read straight from the bus, never from a proxy's cache: a collection locked by
// someone else a moment ago must read as locked.
GVariant* propertyOf(const SecretCalls& c, SecretService* service, const char* path, const char* interface,
                     const char* name, GError** error) {
    // NO_AUTO_START keeps a mere property read from launching the service when it is not running.
    GVariant* reply = c.callSync(connectionOf(c, service), c.proxyName(proxyOf(service)), path,
                                 "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, error);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // The reply is a tuple around a variant, so this unwraps both layers. The value gets a
    // reference of its own, which is why the reply can be released before it is returned.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// Builds the search terms. Without a synchronizable value that attribute is left out, so items
// stored with either value match.
GHashTable* attributesFor(const QString& account, std::optional<bool> synchronizable) {
    // The table frees keys and values with g_free, so whatever is inserted must be a heap copy.
    // The UTF-8 form of the account also lives only until the end of its statement.
    GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attrs, g_strdup("service"), g_strdup(KeychainStore::service));
    g_hash_table_insert(attrs, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    if (synchronizable)
        g_hash_table_insert(attrs, g_strdup("synchronizable"), g_strdup(*synchronizable ? "true" : "false"));
    return attrs;
}

// The result of one search. Locked matches are kept apart because they can be seen but not read or
// deleted here.
struct Found {
    Status status = Status::ok;
    Strv unlocked;
    Strv locked;
};

// Fills the caller's Found in place. The status changes only on failure, so it has to start as ok,
// and callers test it before they look at the paths.
void search(const SecretCalls& c, SecretService* service, const QString& account, std::optional<bool> synchronizable,
            Found& found) {
    Table attrs(attributesFor(account, synchronizable));
    ErrorHolder err;
    if (!c.searchForPaths(service, schema(), attrs.t, nullptr, &found.unlocked.v, &found.locked.v, err.out()))
        found.status = statusOf(c, err.error);
}

// The item's modification time, or 0 when it cannot be read or has another type. An unreadable
// item then loses to one with a real time instead of failing the whole lookup.
guint64 modifiedOf(const SecretCalls& c, SecretService* service, const char* path) {
    ErrorHolder err;
    GVariant* value = propertyOf(c, service, path, itemInterface, "Modified", err.out());
    if (!value) return 0;
    const guint64 modified = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(value) : 0;
    g_variant_unref(value);
    return modified;
}

}  // namespace

LibsecretBackend::LibsecretBackend(QString collectionPath) : m_collectionPath(std::move(collectionPath)) {}

SecretBackend::Lookup LibsecretBackend::lookup(const QString& account) {
    // Declared before the service reference, so the proxy is released first and the mutex last.
    QMutexLocker lock(&m_mutex);
    ObjectRef service{openService()};
    if (!service.object) return {Status::unavailable, {}};
    auto* svc = static_cast<SecretService*>(service.object);
    const SecretCalls& c = *secretCalls();

    Found found;
    search(c, svc, account, std::nullopt, found);
    if (found.status != Status::ok) return {found.status, {}};
    // An unlocked match is enough to go on, even if another match is locked. With no unlocked one,
    // the answer tells a locked item from a missing one.
    if (found.unlocked.empty()) return {found.locked.empty() ? Status::notFound : Status::locked, {}};

    // Normally one item; after a save whose clean-up failed, the one changed last is current.
    const char* path = found.unlocked.v[0];
    // A second entry means several matches. The property reads cost a bus round trip each, so a
    // single match skips them.
    if (found.unlocked.v[1]) {
        guint64 newest = modifiedOf(c, svc, path);
        for (gchar** p = found.unlocked.v + 1; *p; ++p) {
            const guint64 modified = modifiedOf(c, svc, *p);
            // With times 100, 250 and 180 the path moves to the second item and stays there. On a
            // tie the earlier one is kept, so if no time can be read the first path is used.
            if (modified > newest) {
                newest = modified;
                path = *p;
            }
        }
    }
    ErrorHolder err;
    SecretValue* value = c.secretForPath(svc, path, nullptr, err.out());
    // No value and no error means that the item is no longer there.
    if (!value) return {err.error ? statusOf(c, err.error) : Status::notFound, {}};
    gsize length = 0;
    const gchar* bytes = c.valueGet(value, &length);
    // Copies the bytes with their explicit length, so embedded NULs survive, and does so before
    // the unref below can free the buffer.
    QByteArray data(bytes, qsizetype(length));
    c.valueUnref(value);
    return {Status::ok, data};
}

SecretBackend::Status LibsecretBackend::exists(const QString& account) {
    QMutexLocker lock(&m_mutex);
    ObjectRef service{openService()};
    if (!service.object) return Status::unavailable;
    Found found;
    search(*secretCalls(), static_cast<SecretService*>(service.object), account, std::nullopt, found);
    if (found.status != Status::ok) return found.status;
    // A locked item counts as existing, since the search alone answers the question; lookup would
    // answer locked for the same item.
    return found.unlocked.empty() && found.locked.empty() ? Status::notFound : Status::ok;
}

SecretBackend::Status LibsecretBackend::store(const QString& account, bool synchronizable, const QByteArray& data) {
    QMutexLocker lock(&m_mutex);
    ObjectRef service{openService()};
    if (!service.object) return Status::unavailable;
    auto* svc = static_cast<SecretService*>(service.object);
    const SecretCalls& c = *secretCalls();

    QByteArray collection = m_collectionPath.toUtf8();
    // A path given to the constructor wins. Otherwise the alias is resolved on each store, so a
    // changed default collection is picked up by the next one.
    if (collection.isEmpty()) {
        ErrorHolder err;
        gchar* path = c.readAliasPath(svc, "default", nullptr, err.out());
        if (!path) return err.error ? statusOf(c, err.error) : Status::failed;  // no default collection to write into
        collection = QByteArray(path);
        g_free(path);
    }

    // Writing into a locked collection would ask the person to unlock it; refuse instead.
    {
        ErrorHolder err;
        GVariant* locked = propertyOf(c, svc, collection.constData(), collectionInterface, "Locked", err.out());
        // If the lock state cannot be read, nothing is written.
        if (!locked) return statusOf(c, err.error);
        const bool isLocked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
        g_variant_unref(locked);
        if (isLocked) return Status::locked;
    }

    // Started only after the early returns above, because an unfinished builder would have to be
    // cleared on each of them.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    // The create call takes bare properties and no schema, so the schema's name is added to the
    // attributes by hand.
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema()->name);
    g_variant_builder_add(&attributes, "{ss}", "service", KeychainStore::service);
    g_variant_builder_add(&attributes, "{ss}", "account", account.toUtf8().constData());
    // Being an attribute, this takes part in the replace match below: storing an account with
    // false and then with true leaves two items, and lookup then goes by modification time.
    g_variant_builder_add(&attributes, "{ss}", "synchronizable", synchronizable ? "true" : "false");

    // The keys are string literals and get no destroy function; the values are variants that the
    // table unrefs.
    Table properties(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    // A new variant starts with a floating reference. Sinking it gives the table a real one, which
    // its unref later drops.
    g_hash_table_insert(properties.t, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(KeychainStore::label)));
    g_hash_table_insert(properties.t, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&attributes)));

    SecretValue* value = c.valueNew(data.constData(), data.size(), "text/plain");
    ErrorHolder err;
    // Replace: an item with the same attributes in the collection is updated in place.
    gchar* item = c.createItemPath(svc, collection.constData(), properties.t, value, SECRET_ITEM_CREATE_REPLACE,
                                   nullptr, err.out());
    // Released whether or not the item was created; the returned path serves only as the sign of
    // success and is freed too.
    c.valueUnref(value);
    if (!item) return err.error ? statusOf(c, err.error) : Status::failed;
    g_free(item);
    return Status::ok;
}

// Deletes the matching unlocked items, of both synchronizable values when none is given. Finding
// nothing is a success, so removing twice is fine.
SecretBackend::Status LibsecretBackend::remove(const QString& account, std::optional<bool> synchronizable) {
    QMutexLocker lock(&m_mutex);
    ObjectRef service{openService()};
    if (!service.object) return Status::unavailable;
    auto* svc = static_cast<SecretService*>(service.object);
    const SecretCalls& c = *secretCalls();

    Found found;
    search(c, svc, account, synchronizable, found);
    if (found.status != Status::ok) return found.status;
    Status result = Status::ok;
    if (found.unlocked.v) {
        for (gchar** p = found.unlocked.v; *p; ++p) {
            ErrorHolder err;
            // A failed delete does not stop the loop, so the remaining items still get their turn.
            // If several fail, the last failure other than notFound is reported.
            if (!c.deleteItemPath(svc, *p, nullptr, err.out())) {
                const Status s = statusOf(c, err.error);
                if (s != Status::notFound) result = s;  // gone already is what we wanted
            }
        }
    }
    // A locked item stays: removing it would need an unlock.
    if (!found.locked.empty() && result == Status::ok) result = Status::locked;
    return result;
}
