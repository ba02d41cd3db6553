#pragma once

#include "common/prefs/DefaultsSuite.h"

#include <QFileSystemWatcher>
#include <QObject>

// The cloud key-value store that preferences mirror between machines.
//
// There is no iCloud key-value store on this system: platformDefault() gives none, and the
// application runs without a cloud store (every preference read is local, writes stay in the
// suite). This class keeps the store's interface over one JSON file: two instances on the same
// file behave like two machines on one account, which is how the mirroring is exercised.
class CloudKeyValueStore : public QObject {
    Q_OBJECT
public:
    using Json = PreferenceValues::Json;

    // Always false here.
    static bool isAvailable();
    // Why there is no cloud store, for anything that wants to tell the person.
    static QString unavailableReason();
    // The platform's default store: none on this system.
    static CloudKeyValueStore* platformDefault();

    explicit CloudKeyValueStore(const QString& filePath, QObject* parent = nullptr);

    QString filePath() const { return m_file.filePath(); }

    // Whether the store holds any value under the key.
    bool contains(const QString& key) const;
    QVariant object(const QString& key) const;
    bool boolValue(const QString& key) const;
    qint64 longLong(const QString& key) const;
    double doubleValue(const QString& key) const;
    // Only a stored text is a text here; any other value gives none.
    std::optional<QString> string(const QString& key) const;
    // Every key the store holds, with its stored value.
    Json dictionaryRepresentation() const;

    bool setObject(const QString& key, const QVariant& value);
    bool setBool(const QString& key, bool value);
    bool setLongLong(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool remove(const QString& key);

    // Reads the file again; raises didChangeExternally when another instance changed keys.
    bool synchronize();

Q_SIGNALS:
    // Keys that another instance added, changed or removed. Raised on this object's thread.
    void didChangeExternally(const QStringList& changedKeys);

private:
    void watch();
    void noteOwnWrite(const QString& key);

    DefaultsSuite m_file;
    QFileSystemWatcher m_watcher;
    mutable QMutex m_knownMutex;
    Json m_known = Json::object();  // the content as this instance last saw or wrote it
};
