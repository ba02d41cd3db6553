/*
 * Backs a key-value store with one JSON file held by a DefaultsSuite and reports keys that another
 * instance changed. Reads go straight to the suite, while the typed setters end in setObject,
 * which writes and then records its own key in m_known. File and folder events run synchronize,
 * which compares the file with m_known, makes the file's content the new m_known and emits the
 * keys that differ.
 */
#include "common/prefs/CloudKeyValueStore.h"

#include <QDir>
#include <QFileInfo>

bool CloudKeyValueStore::isAvailable() { return false; }

QString CloudKeyValueStore::unavailableReason() {
    return QStringLiteral(
        "iCloud key-value storage is not available on this system; preferences stay on this computer.");
}

CloudKeyValueStore* CloudKeyValueStore::platformDefault() { return nullptr; }

// m_known is filled before the watcher is connected, so values already in the file at start are
// not reported as changes.
CloudKeyValueStore::CloudKeyValueStore(const QString& filePath, QObject* parent) : QObject(parent), m_file(filePath) {
    m_known = m_file.storedValues();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { synchronize(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { synchronize(); });
    watch();
}

void CloudKeyValueStore::watch() {
    // The file is replaced on every write, so the folder is watched too and the file re-added.
    const QFileInfo info(m_file.filePath());
    // QFileSystemWatcher can only watch a path that exists, so the folder is made first.
    QDir().mkpath(info.absolutePath());
    if (!m_watcher.directories().contains(info.absolutePath())) m_watcher.addPath(info.absolutePath());
    if (info.exists() && !m_watcher.files().contains(info.absoluteFilePath()))
        m_watcher.addPath(info.absoluteFilePath());
}

// The suite checks the file at each read, so a getter may return another instance's value before
// didChangeExternally has named its key.
bool CloudKeyValueStore::contains(const QString& key) const { return m_file.hasStoredValue(key); }
QVariant CloudKeyValueStore::object(const QString& key) const { return m_file.object(key); }
bool CloudKeyValueStore::boolValue(const QString& key) const { return m_file.boolValue(key); }
qint64 CloudKeyValueStore::longLong(const QString& key) const { return m_file.integer(key); }
double CloudKeyValueStore::doubleValue(const QString& key) const { return m_file.doubleValue(key); }

// Stricter than DefaultsSuite::string, which turns numbers and booleans into text: a stored 5
// gives "5" there and nothing here.
std::optional<QString> CloudKeyValueStore::string(const QString& key) const {
    const QVariant v = m_file.object(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

CloudKeyValueStore::Json CloudKeyValueStore::dictionaryRepresentation() const { return m_file.storedValues(); }

void CloudKeyValueStore::noteOwnWrite(const QString& key) {
    // Only our own key is taken as seen; changes of other keys still count as external.
    const Json now = m_file.storedValues();
    const std::string k = key.toStdString();
    QMutexLocker lock(&m_knownMutex);
    // A key just removed is missing from the file and must leave m_known as well, or synchronize
    // would report our own removal as an outside change.
    if (auto it = now.find(k); it != now.end())
        m_known[k] = *it;
    else
        m_known.erase(k);
}

bool CloudKeyValueStore::setObject(const QString& key, const QVariant& value) {
    const bool ok = m_file.setObject(key, value);
    noteOwnWrite(key);
    return ok;
}

bool CloudKeyValueStore::setBool(const QString& key, bool value) { return setObject(key, value); }
bool CloudKeyValueStore::setLongLong(const QString& key, qint64 value) { return setObject(key, qlonglong(value)); }
bool CloudKeyValueStore::setDouble(const QString& key, double value) { return setObject(key, value); }
bool CloudKeyValueStore::setString(const QString& key, const QString& value) { return setObject(key, value); }
// An invalid QVariant makes the suite's setObject erase the key.
bool CloudKeyValueStore::remove(const QString& key) { return setObject(key, QVariant()); }

bool CloudKeyValueStore::synchronize() {
    const Json now = m_file.storedValues();
    QStringList changed;
    {
        QMutexLocker lock(&m_knownMutex);
        // The first pass finds added and changed keys, the second removed ones. With {a:1, b:2}
        // known and {a:1, b:3, c:4} in the file, b and c are reported.
        for (auto it = now.begin(); it != now.end(); ++it) {
            const auto old = m_known.find(it.key());
            if (old == m_known.end() || *old != it.value()) changed.append(QString::fromStdString(it.key()));
        }
        for (auto it = m_known.begin(); it != m_known.end(); ++it)
            if (!now.contains(it.key())) changed.append(QString::fromStdString(it.key()));
        m_known = now;
    }
    watch();
    // Emitted after m_knownMutex is released, because a receiver may call a setter, and
    // noteOwnWrite takes the same mutex.
    if (!changed.isEmpty()) Q_EMIT didChangeExternally(changed);
    return true;
}

#include "moc_CloudKeyValueStore.cpp"
