#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

// How stored values read as another type, the same way in the defaults suite and in the
// cloud key-value store: a text read as a Boolean or a number, a number read as a Boolean.
namespace PreferenceValues {

using Json = nlohmann::ordered_json;

// True when the first non-blank character after an optional sign and leading zeros is
// Y, y, T, t or 1-9 ("Yes", "true", "+007" are true; "no", "0", "" are false).
bool boolFromText(const QString& text);
// The leading decimal integer after blanks and an optional sign ("12abc" → 12, "x" → 0),
// clamped to the 64-bit range.
qint64 integerFromText(const QString& text);
// The leading decimal number after blanks ("2.5e1px" → 25, "x" → 0).
double doubleFromText(const QString& text);

// Reads of one stored value; an absent or null value reads as false, 0 or 0.0.
bool toBool(const Json& value);
qint64 toInteger(const Json& value);
double toDouble(const Json& value);

// The stored form of a Qt value: bool, the integer types, double, text, bytes, lists and maps.
// Bytes are kept as {"$data":"<Base64>"}, which reads back as a QByteArray. No value for an
// invalid QVariant or a type the file cannot keep.
std::optional<Json> fromVariant(const QVariant& value);
QVariant toVariant(const Json& value);

// The bytes of a stored data value; none for any other value (a text included).
std::optional<QByteArray> dataFromJson(const Json& value);
Json dataToJson(const QByteArray& bytes);
// A date is kept as {"$date":"<ISO 8601 UTC>"}, which reads back as a QDateTime; any other value
// is no date (a text included).
std::optional<QDateTime> dateFromJson(const Json& value);
Json dateToJson(const QDateTime& at);

}  // namespace PreferenceValues

// A typed key-value file (bool, 64-bit integer, double, text, data, array, dictionary), shared
// between processes: reads come from an in-process cache that is reloaded when the file was
// replaced; a write takes an exclusive lock on a lock file beside it, re-reads the file,
// applies the change and replaces the file atomically, so no process loses another's keys.
// Registered defaults live in memory only and answer while nothing is stored under a key.
// Safe to use from any thread.
class DefaultsSuite {
public:
    using Json = PreferenceValues::Json;

    explicit DefaultsSuite(const QString& filePath);
    DefaultsSuite(const DefaultsSuite&) = delete;
    DefaultsSuite& operator=(const DefaultsSuite&) = delete;

    QString filePath() const { return m_path; }

    // The registration domain: values read while nothing is stored. Never written to disk.
    void registerDefaults(const QVariantMap& defaults);
    QVariant registeredDefault(const QString& key) const;

    // Stored value, else registered default; invalid when neither exists.
    QVariant object(const QString& key) const;
    // Whether a value is stored under the key (registered defaults do not count).
    bool hasStoredValue(const QString& key) const;
    bool boolValue(const QString& key) const;
    qint64 integer(const QString& key) const;
    double doubleValue(const QString& key) const;
    // Text for a stored text, the decimal text for a number or Boolean; absent otherwise.
    std::optional<QString> string(const QString& key) const;
    // The bytes of a data value (stored, else registered); none when the key holds no data
    // value, also when it holds a text.
    std::optional<QByteArray> data(const QString& key) const;
    // The date under the key (stored, else registered); none for any other value.
    std::optional<QDateTime> date(const QString& key) const;
    // The stored values only, in file order.
    Json storedValues() const;
    QStringList storedKeys() const;

    // Writes answer false (and leave the file as it was) when the file could not be written,
    // also when another process held the file's lock for lockWaitMs without the file changing
    // (a busy writer elsewhere that keeps saving is waited for); lastError says
    // why. Reads never wait on that lock: they answer from the values last loaded.
    // An invalid QVariant removes the key.
    bool setObject(const QString& key, const QVariant& value);
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setData(const QString& key, const QByteArray& value);
    bool setDate(const QString& key, const QDateTime& value);
    bool remove(const QString& key);
    // Atomic read-modify-write of one key across processes: fn gets the stored value
    // (invalid when none) and returns the new one (invalid removes the key).
    bool update(const QString& key, const std::function<QVariant(const QVariant& stored)>& fn);
    // Atomic change of any number of keys: fn edits the stored object in place.
    bool edit(const std::function<void(Json& values)>& fn);

    // How long a write waits for another process's lock while the file does not change.
    static constexpr int lockWaitMs = 3000;

    // Text of the last failed write ("" after a successful one).
    QString lastError() const;

    // What tells whether the file changed: which file is there, its size and change time.
    struct Stamp {
        quint64 dev = 0, ino = 0;
        qint64 size = -1, mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // The file's stamp now; none when it is not there.
    static std::optional<Stamp> stampAt(const QString& path);

private:
    struct FileRead {
        bool ok = false;          // read, or absent
        bool unreadable = false;  // there, but not a dictionary
        Json values = Json::object();
        std::optional<Stamp> stamp;  // none when absent
    };
    static FileRead readFile(const QString& path);
    // Needs m_mutex held.
    void refreshLocked() const;
    std::optional<Json> lookup(const QString& key) const;

    QString m_path;
    // Guards the cache, the stamp and the last error; never held while waiting on the file lock.
    mutable QMutex m_mutex;
    // Writers of this process take turns.
    QMutex m_writeMutex;
    mutable Json m_cache = Json::object();
    mutable std::optional<Stamp> m_stamp;
    Json m_registered = Json::object();
    QString m_lastError;
};

// The app-group defaults suite ($XDG_CONFIG_HOME/Orvel/defaults.json), made once per process on
// first use, with the one-time migration from the standard domain; when its folder cannot be
// made, the standard domain's file stands in and the migration is skipped.
DefaultsSuite& appGroupDefaults();

namespace DefaultsFiles {
// $XDG_CONFIG_HOME/Orvel/defaults.json
QString appGroupSuite();
// $XDG_CONFIG_HOME/com.varnholt.orvel.json: where older versions kept their preferences.
QString standardDomain();
}  // namespace DefaultsFiles
