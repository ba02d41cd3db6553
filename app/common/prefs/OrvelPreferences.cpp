/*
 * Reads and writes application preferences over two stores: the defaults suite on this machine and
 * an optional cloud key-value store. A process-wide registry records for a key whether it is
 * synced or local, and that mode decides whether a read or write touches the cloud at all. Reads
 * of a synced key prefer the cloud value and fall back to the suite, while writes go to the suite
 * first and then to the cloud. When the cloud store reports an outside change, its registered
 * synced values are copied into the suite and the preferences hub is told. A separate migration
 * step copies older preferences into a suite once, guarded by a flag stored in that same suite.
 */
#include "common/prefs/OrvelPreferences.h"

#include "common/prefs/CloudKeyValueStore.h"
#include "common/JournalWriter.h"
#include "common/prefs/PreferencesHub.h"

#include <QFile>
#include <QHash>
#include <QReadWriteLock>

#include <cmath>

namespace EditorLargeFileBehaviors {

const QList<EditorLargeFileBehavior>& allCases() {
    static const QList<EditorLargeFileBehavior> all{EditorLargeFileBehavior::warn, EditorLargeFileBehavior::openReduced,
                                                    EditorLargeFileBehavior::refuse};
    return all;
}

QString id(EditorLargeFileBehavior behavior) {
    switch (behavior) {
    case EditorLargeFileBehavior::warn:
        return QStringLiteral("warn");
    case EditorLargeFileBehavior::openReduced:
        return QStringLiteral("openReduced");
    case EditorLargeFileBehavior::refuse:
        return QStringLiteral("refuse");
    }
    // Reached only when the argument holds a number outside the three enumerators, for instance
    // after a cast; such a value is named as the mildest case.
    return QStringLiteral("warn");
}

// Compares against id(), so the two directions cannot drift apart. The match is exact and
// case-sensitive: "refuse" is found, "Refuse" gives nullopt, and the caller picks the fallback.
std::optional<EditorLargeFileBehavior> fromId(const QString& text) {
    for (const auto b : allCases())
        if (id(b) == text) return b;
    return std::nullopt;
}

}  // namespace EditorLargeFileBehaviors

namespace {

using Json = PreferenceValues::Json;
constexpr auto synced = PreferenceRead::synced;
constexpr auto local = PreferenceRead::local;

// The built-in preferences, in registration order.
QList<PreferenceKey> builtInKeys() {
    const QString empty;
    // The C++ type of each default matters, because it becomes the type of the registered
    // QVariant: whole numbers are written as qlonglong and fractional ones as double. An entry
    // with an invalid QVariant() declares the mode only and has no default.
    return {
        {QStringLiteral("restoreSessionOnLaunch"), true, local},
        {QStringLiteral("confirmBeforeDeleting"), true, synced},
        {QStringLiteral("analyticsEnabled"), true, local},
        {QStringLiteral("syncSecretsWithICloud"), true, local},
        {QStringLiteral("crashReportingEnabled"), true, local},
        {QStringLiteral("cliSocketEnabled"), false, local},
        {QStringLiteral("hasSeenWelcome"), false, synced},
        {QStringLiteral("hasInstalledSamples"), false, synced},
        {QStringLiteral("newConnectionsUseSelectedWorkspace"), true, synced},
        {QStringLiteral("testConnectionTimeout"), qlonglong(10), synced},
        {QStringLiteral("dataBrowserPageSize"), qlonglong(1000), synced},
        {QStringLiteral("showTagDots"), true, synced},
        {QStringLiteral("showLastUsed"), true, synced},
        {QStringLiteral("debugLogging"), false, local},
        {QStringLiteral("terminalFontSize"), qlonglong(13), synced},
        {QStringLiteral("terminalTheme"), QStringLiteral("system"), synced},
        {QStringLiteral("terminalCursorStyle"), QStringLiteral("block"), synced},
        {QStringLiteral("sshKeepaliveSeconds"), qlonglong(30), local},
        {QStringLiteral("useSSHAgent"), true, local},
        {QStringLiteral("sshAgentSocketPath"), empty, local},
        {QStringLiteral("editorFontName"), empty, synced},
        {QStringLiteral("editorFontSize"), 12.5, synced},
        {QStringLiteral("editorTabWidth"), qlonglong(4), synced},
        {QStringLiteral("editorInsertsSpaces"), true, synced},
        {QStringLiteral("editorShowLineNumbers"), true, synced},
        {QStringLiteral("editorWrapLines"), false, synced},
        {QStringLiteral("editorHighlightCurrentLine"), true, synced},
        {QStringLiteral("editorShowInvisibles"), false, synced},
        {QStringLiteral("editorSyntaxHighlighting"), true, synced},
        {QStringLiteral("editorAutoIndent"), true, synced},
        {QStringLiteral("editorAutoPairBrackets"), true, synced},
        {QStringLiteral("editorHighlightMatchingBrackets"), true, synced},
        {QStringLiteral("editorTrimTrailingWhitespaceOnSave"), false, synced},
        {QStringLiteral("editorEnsureFinalNewlineOnSave"), false, synced},
        {QStringLiteral("editorDefaultEncoding"), QStringLiteral("utf8"), synced},
        {QStringLiteral("editorKeepRecoveryDrafts"), true, local},
        {QStringLiteral("editorLargeFileBehavior"), QStringLiteral("warn"), synced},
        // Analytics' own values on this machine.
        {QStringLiteral("AnalyticsService_UserId"), QVariant(), local},
        {QStringLiteral("analytics.adminDevice"), false, local},
        // The project files pane's tree column on this machine.
        {QStringLiteral("workspaceFiles.treeWidth"), 320.0, local},
    };
}

// Keys that belong to this machine whatever anyone registers: switches of automation, of
// logging and of sign-in must never arrive through the cloud store.
bool reservedToThisMachine(const QString& key) {
    // Matched as case-sensitive prefixes, so a key such as "mcp.port" is caught without being
    // listed. The trailing dots keep a key like "automationLevel" out.
    static const char* const prefixes[] = {"automation.", "log.enabled.", "mcp.", "askedLogin."};
    for (const char* p : prefixes)
        if (key.startsWith(QLatin1String(p))) return true;
    return key == QLatin1String(OrvelPreferences::migratedFlagKey);
}

// The list keeps registration order for enumeration and the hash answers mode lookups. Both
// describe the same keys, so a change must update them together under the write lock.
struct Registry {
    QReadWriteLock lock;
    QList<PreferenceKey> keys = builtInKeys();
    // Built from keys, which works because members are initialised in declaration order; moving
    // this field above keys would read a list that does not exist yet.
    QHash<QString, PreferenceRead> modes = [this] {
        QHash<QString, PreferenceRead> m;
        for (const auto& k : keys) m.insert(k.key, k.read);
        return m;
    }();
};

// Shared by all OrvelPreferences instances in the process, so a key registered through one is
// known to the others. The first call builds it, and C++ makes that initialisation thread-safe.
Registry& registry() {
    static Registry r;
    return r;
}

// Keys that the platform and its frameworks keep in the standard domain.
bool belongsToPlatform(const std::string& key) {
    static const char* const prefixes[] = {"SU", "NS", "Apple", "com.apple.", "WebKit", "AK", "MSApp"};
    // With a start position of 0, rfind can match only at the beginning of the key, which makes
    // this a starts-with test that doesn't scan the rest.
    for (const char* p : prefixes)
        if (key.rfind(p, 0) == 0) return true;
    return false;
}

}  // namespace

// The instance is allocated once and not deleted, so its destructor does not run at process exit
// and references to it stay valid during static destruction.
OrvelPreferences& OrvelPreferences::shared() {
    static OrvelPreferences* const prefs =
        new OrvelPreferences(appGroupDefaults(), CloudKeyValueStore::platformDefault());
    return *prefs;
}

// The suite is held by reference and the cloud store by plain pointer, so both must outlive this
// object. A null cloud pointer is allowed and turns all access into suite-only access.
OrvelPreferences::OrvelPreferences(DefaultsSuite& defaults, CloudKeyValueStore* cloud)
    : m_defaults(defaults), m_cloud(cloud) {
    QVariantMap registered;
    for (const auto& k : registeredKeys())
        if (k.defaultValue.isValid()) registered.insert(k.key, k.defaultValue);
    m_defaults.registerDefaults(registered);
    if (m_cloud) {
        // Connected before synchronize(), so a change signalled during that call is already
        // handled. The direct connection runs the handler in whichever thread emits the signal.
        m_cloudConnection = QObject::connect(
            m_cloud, &CloudKeyValueStore::didChangeExternally, m_cloud, [this] { cloudStoreDidChange(); },
            Qt::DirectConnection);
        m_cloud->synchronize();
    }
}

// The connection's context object is the cloud store, not this one, so Qt would not drop it when
// this object dies. Without the disconnect, a later signal would call the lambda with a dangling
// this.
OrvelPreferences::~OrvelPreferences() { QObject::disconnect(m_cloudConnection); }

QList<PreferenceKey> OrvelPreferences::registeredKeys() {
    Registry& r = registry();
    QReadLocker lock(&r.lock);
    return r.keys;
}

std::optional<PreferenceRead> OrvelPreferences::readMode(const QString& key) {
    Registry& r = registry();
    QReadLocker lock(&r.lock);
    const auto it = r.modes.constFind(key);
    if (it == r.modes.cend()) return std::nullopt;
    return *it;
}

// Returns false for an empty key, for a reserved key asked to be synced, and for a known key whose
// mode differs from the one given. Repeating a registration in the same mode succeeds and adds no
// second list entry, but a valid default is still passed on to this object's suite.
bool OrvelPreferences::registerKey(const PreferenceKey& key) {
    if (key.key.isEmpty()) return false;
    if (key.read == PreferenceRead::synced && reservedToThisMachine(key.key)) return false;
    {
        Registry& r = registry();
        QWriteLocker lock(&r.lock);
        const auto it = r.modes.constFind(key.key);
        if (it != r.modes.cend()) {
            if (*it != key.read) return false;
        } else {
            r.keys.append(key);
            r.modes.insert(key.key, key.read);
        }
    }
    if (key.defaultValue.isValid()) m_defaults.registerDefaults({{key.key, key.defaultValue}});
    return true;
}

// A false result guarantees that m_cloud is not null, which the read and write methods rely on
// when they dereference it. An unregistered key has no mode, so it compares unequal to local and
// takes the cloud path if there is a store.
bool OrvelPreferences::isLocal(const QString& key, bool localOnly) const {
    return localOnly || !m_cloud || readMode(key) == PreferenceRead::local;
}

bool OrvelPreferences::readBool(const QString& key, bool localOnly) const {
    // Presence is tested first because a missing value and a stored false or 0 would otherwise
    // look alike; a false kept in the cloud must win over a true in the suite.
    if (!isLocal(key, localOnly) && m_cloud->contains(key)) return m_cloud->boolValue(key);
    return m_defaults.boolValue(key);
}

qint64 OrvelPreferences::readInteger(const QString& key, bool localOnly) const {
    if (!isLocal(key, localOnly) && m_cloud->contains(key)) return m_cloud->longLong(key);
    return m_defaults.integer(key);
}

double OrvelPreferences::readDouble(const QString& key, bool localOnly) const {
    if (!isLocal(key, localOnly) && m_cloud->contains(key)) return m_cloud->doubleValue(key);
    return m_defaults.doubleValue(key);
}

std::optional<QString> OrvelPreferences::readString(const QString& key, bool localOnly) const {
    if (!isLocal(key, localOnly)) {
        // The optional itself tells absence here, so no contains() test is needed: if the cloud
        // yields no text for the key, the suite answers.
        if (auto text = m_cloud->string(key)) return text;
    }
    return m_defaults.string(key);
}

bool OrvelPreferences::setString(const QString& text, const QString& key, bool localOnly) {
    bool ok = m_defaults.setString(key, text);
    // The cloud call stands to the left of &&, so it runs even when the suite write failed. The
    // result is true only if both writes succeeded; the other setters follow the same pattern.
    if (!isLocal(key, localOnly)) ok = m_cloud->setString(key, text) && ok;
    return ok;
}

bool OrvelPreferences::setBool(bool value, const QString& key, bool localOnly) {
    bool ok = m_defaults.setBool(key, value);
    if (!isLocal(key, localOnly)) ok = m_cloud->setBool(key, value) && ok;
    return ok;
}

bool OrvelPreferences::setDouble(double value, const QString& key, bool localOnly) {
    bool ok = m_defaults.setDouble(key, value);
    if (!isLocal(key, localOnly)) ok = m_cloud->setDouble(key, value) && ok;
    return ok;
}

bool OrvelPreferences::setInteger(qint64 value, const QString& key, bool localOnly) {
    bool ok = m_defaults.setInteger(key, value);
    if (!isLocal(key, localOnly)) ok = m_cloud->setLongLong(key, value) && ok;
    return ok;
}

qint64 OrvelPreferences::terminalFontSize() const {
    const qint64 v = readInteger(QStringLiteral("terminalFontSize"), false);
    // Only a lower bound applies: 7 gives 13, 8 stays 8. Text that doesn't start with a number
    // reads as 0 and so also ends at 13.
    return v < 8 ? 13 : v;
}

QString OrvelPreferences::terminalTheme() const {
    return readString(QStringLiteral("terminalTheme"), false).value_or(QStringLiteral("system"));
}

QString OrvelPreferences::terminalCursorStyle() const {
    return readString(QStringLiteral("terminalCursorStyle"), false).value_or(QStringLiteral("block"));
}

qint64 OrvelPreferences::sshKeepaliveSeconds() const {
    // Read straight from the suite, since this key is registered as local. A negative value
    // becomes 0 rather than the registered 30.
    const qint64 v = m_defaults.integer(QStringLiteral("sshKeepaliveSeconds"));
    return v < 0 ? 0 : v;
}

bool OrvelPreferences::useSSHAgent() const { return m_defaults.boolValue(QStringLiteral("useSSHAgent")); }

QString OrvelPreferences::sshAgentSocketPath() const {
    return readString(QStringLiteral("sshAgentSocketPath"), true).value_or(QString());
}

qint64 OrvelPreferences::dataBrowserPageSize() const {
    const qint64 v = readInteger(QStringLiteral("dataBrowserPageSize"), false);
    // An out-of-range value falls back to the default instead of the nearest bound: 5000 is kept,
    // while 5001 and 0 both give 1000.
    return v < 1 || v > 5000 ? 1000 : v;
}

qint64 OrvelPreferences::editorTabWidth() const {
    const qint64 v = readInteger(QStringLiteral("editorTabWidth"), false);
    return v < 1 || v > 16 ? 4 : v;
}

double OrvelPreferences::editorFontSize() const {
    const double v = readDouble(QStringLiteral("editorFontSize"), false);
    // The finite test is needed because NaN < 6 is false, so a NaN would otherwise be returned as
    // a size; infinity is caught the same way.
    return !std::isfinite(v) || v < 6 ? 12.5 : v;
}

EditorLargeFileBehavior OrvelPreferences::editorLargeFileBehavior() const {
    const auto text = readString(QStringLiteral("editorLargeFileBehavior"), false);
    return EditorLargeFileBehaviors::fromId(text.value_or(QString())).value_or(EditorLargeFileBehavior::warn);
}

// Merges and never removes: a key missing from the cloud keeps its value in the suite. The hub is
// notified after the edit, so listeners that read in response find the merged values.
void OrvelPreferences::cloudStoreDidChange() {
    if (!m_cloud) return;
    const Json all = m_cloud->dictionaryRepresentation();
    m_defaults.edit([&](Json& values) {
        for (auto it = all.begin(); it != all.end(); ++it) {
            // Only keys registered as synced pass. Local and unregistered ones are skipped, so the
            // cloud cannot overwrite a setting that belongs to this machine.
            if (readMode(QString::fromStdString(it.key())) == PreferenceRead::synced) values[it.key()] = it.value();
        }
    });
    PreferencesHub::instance().postDidChangeExternally();
}

void OrvelPreferences::migrateStandardDefaults(DefaultsSuite& suite, const QString& standardDomainFile) {
    // A cheap early exit that avoids reading the old file and taking the suite's write lock on
    // later starts.
    if (suite.boolValue(QLatin1String(migratedFlagKey))) return;
    Json domain = Json::object();
    QFile file(standardDomainFile);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            // With exceptions switched off, malformed text yields a discarded value, which is not
            // an object and so lands in the same branch as valid JSON of another kind, such as an
            // array.
            Json parsed = Json::parse(file.readAll().toStdString(), nullptr, false);
            if (parsed.is_object())
                domain = std::move(parsed);
            else
                systemLog(QStringLiteral("preferences: %1 is not readable; nothing migrated").arg(standardDomainFile));
        } else {
            systemLog(QStringLiteral("preferences: cannot open %1: %2").arg(standardDomainFile, file.errorString()));
        }
    }
    const std::string flag = migratedFlagKey;
    // One locked edit, so two processes starting together migrate once.
    suite.edit([&](Json& values) {
        // Checked again on the values re-read under the lock, because another process may have
        // finished migrating after the first check. Its result is then left untouched.
        if (const auto it = values.find(flag); it != values.end() && PreferenceValues::toBool(*it)) return;
        for (auto it = domain.begin(); it != domain.end(); ++it) {
            if (belongsToPlatform(it.key()) || it.value().is_null()) continue;
            // A value already in the suite wins over the old one, while a stored null counts as
            // absent and is replaced.
            if (const auto have = values.find(it.key()); have != values.end() && !have->is_null()) continue;
            values[it.key()] = it.value();
        }
        // Set in the same edit as the copied values, so flag and values reach the file together.
        // It is also set when the old file doesn't exist, so a fresh installation is not examined
        // again.
        values[flag] = true;
    });
}
