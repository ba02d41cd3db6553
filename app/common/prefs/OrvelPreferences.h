#pragma once

#include "common/prefs/DefaultsSuite.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <optional>

class CloudKeyValueStore;

// What the editor does with a large file; stored as the case name.
enum class EditorLargeFileBehavior { warn, openReduced, refuse };

namespace EditorLargeFileBehaviors {
// In chooser order.
const QList<EditorLargeFileBehavior>& allCases();
QString id(EditorLargeFileBehavior behavior);
// None for a text that is no case name.
std::optional<EditorLargeFileBehavior> fromId(const QString& id);
}  // namespace EditorLargeFileBehaviors

// How a preference is always read: synced (the cloud store's value when it holds the key, else
// the suite's) or local (the suite's only).
enum class PreferenceRead { synced, local };

struct PreferenceKey {
    QString key;
    QVariant defaultValue;  // invalid: no registered default
    PreferenceRead read = PreferenceRead::local;
};

// The one preference store: the app-group defaults suite, and the cloud key-value store for the
// preferences that follow the person between machines. There is no cloud store on this system,
// so the shared instance reads and writes the suite alone.
class OrvelPreferences {
public:
    static constexpr const char* migratedFlagKey = "orvelDefaultsMigratedFromStandardV1";

    // Made once, on first use, and kept for the life of the process.
    static OrvelPreferences& shared();

    // The cloud store is optional; without one nothing is read from or copied out of it.
    OrvelPreferences(DefaultsSuite& defaults, CloudKeyValueStore* cloud);
    ~OrvelPreferences();
    OrvelPreferences(const OrvelPreferences&) = delete;
    OrvelPreferences& operator=(const OrvelPreferences&) = delete;

    DefaultsSuite& defaults() const { return m_defaults; }
    CloudKeyValueStore* cloud() const { return m_cloud; }

    // Reads. With localOnly the suite alone answers; a key registered as local is always read
    // from the suite. Without the flag, a registered key is read the way its registration says.
    // A key that nothing stores and nothing registers reads as false, 0, 0.0 or none.
    bool readBool(const QString& key, bool localOnly) const;
    qint64 readInteger(const QString& key, bool localOnly) const;
    double readDouble(const QString& key, bool localOnly) const;
    std::optional<QString> readString(const QString& key, bool localOnly) const;
    bool readBool(const QString& key) const { return readBool(key, false); }
    qint64 readInteger(const QString& key) const { return readInteger(key, false); }
    double readDouble(const QString& key) const { return readDouble(key, false); }
    std::optional<QString> readString(const QString& key) const { return readString(key, false); }
    qint64 integer(const QString& key, bool localOnly = false) const { return readInteger(key, localOnly); }
    std::optional<QString> string(const QString& key, bool localOnly = false) const {
        return readString(key, localOnly);
    }

    // Stores the text in the suite, and in the cloud store unless localOnly or the key is local.
    // Posts nothing: a caller that wants observers to refresh posts "orvelPreferencesDidChange".
    bool setString(const QString& text, const QString& key, bool localOnly = false);
    // The same for a Boolean and a number.
    bool setBool(bool value, const QString& key, bool localOnly = false);
    bool setDouble(double value, const QString& key, bool localOnly = false);
    bool setInteger(qint64 value, const QString& key, bool localOnly = false);

    // Named readers with the reading rules of their preferences.
    qint64 terminalFontSize() const;      // below 8 gives 13
    QString terminalTheme() const;        // absent gives "system"
    QString terminalCursorStyle() const;  // absent gives "block"
    qint64 sshKeepaliveSeconds() const;   // negative gives 0
    bool useSSHAgent() const;
    QString sshAgentSocketPath() const;                       // absent gives ""
    qint64 dataBrowserPageSize() const;                       // outside 1-5000 gives 1000
    qint64 editorTabWidth() const;                            // outside 1-16 gives 4
    double editorFontSize() const;                            // below 6 gives 12.5
    EditorLargeFileBehavior editorLargeFileBehavior() const;  // missing or unknown gives warn

    // Copies what another machine changed in the cloud store into the suite and posts
    // "orvelPreferencesDidChangeExternally". Only keys registered as synced are copied: local,
    // security and automation switches never come in from the cloud store.
    void cloudStoreDidChange();

    // The registry of preference keys: the 38 built-in ones, then those later owners add.
    static QList<PreferenceKey> registeredKeys();
    static std::optional<PreferenceRead> readMode(const QString& key);
    // Adds a key for a later owner and registers its default in this instance's suite. Refused
    // (false) when the key is already registered with another read mode, or when it asks to be
    // synced but is reserved to this machine (automation, logging, sign-in and the like).
    bool registerKey(const PreferenceKey& key);

    // Copies the preferences of older versions out of the standard domain's file into the suite
    // once; keys of the platform's frameworks and keys the suite already holds are left alone.
    static void migrateStandardDefaults(DefaultsSuite& suite, const QString& standardDomainFile);

private:
    bool isLocal(const QString& key, bool localOnly) const;

    DefaultsSuite& m_defaults;
    CloudKeyValueStore* m_cloud;
    QMetaObject::Connection m_cloudConnection;
};
