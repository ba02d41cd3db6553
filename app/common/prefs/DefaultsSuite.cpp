/*
 * Keeps typed preferences in one JSON file shared by threads and processes, and converts between
 * JSON, QVariant and text. A read takes m_mutex, parses the file again only if its stamp differs
 * from the cached one, and lookup then falls back to registered defaults. Writes go through edit,
 * which takes m_writeMutex, then a flock on a neighbouring lock file, re-reads the file, applies
 * the caller's function and replaces the file whole. The cache, its stamp, the defaults and the
 * last error are guarded by m_mutex, which edit holds only for short moments.
 */
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/SuiteChanges.h"

#include "common/text/IsoDate.h"
#include "common/JournalWriter.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/SafeFile.h"
#include "common/Paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PreferenceValues {
namespace {

// Returns t.size() when nothing but blanks is left, so callers check the index before they read a
// character.
int skipBlanks(const QString& t, int i) {
    while (i < t.size() && t.at(i).isSpace()) ++i;
    return i;
}

// Casting a double outside the target's range is undefined in C++, so both ends are caught first.
// The upper literal rounds to 2^63, the first value that does not fit, hence >=. In range the
// fraction is dropped: -2.9 gives -2.
qint64 clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

}  // namespace

// Skips blanks, one sign and leading zeros, then lets a single character decide. " -007" and "yes"
// are true; "", "000" and "0.5" are false, the last because the point follows the zero.
bool boolFromText(const QString& text) {
    int i = skipBlanks(text, 0);
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
    while (i < text.size() && text.at(i) == u'0') ++i;
    if (i >= text.size()) return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// Reads the leading digits and ignores whatever follows: "12abc" gives 12, and text without a
// leading number gives 0.
qint64 integerFromText(const QString& text) {
    int i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) negative = text.at(i++) == u'-';
    // Accumulate negatively so the minimum fits, then clamp on overflow.
    qint64 value = 0;
    bool overflow = false;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        // Tests whether value * 10 - digit would pass the minimum before computing it. At
        // -922337203685477580 a digit 8 still fits and gives the minimum exactly; for a digit 9
        // the bound is -922337203685477579, so it counts as overflow. Later digits are still
        // consumed, but the flag alone then decides the result.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    if (negative) return value;
    // The text "9223372036854775808" ends exactly on the minimum without setting the flag, and its
    // negation does not fit, so it is clamped here.
    return value == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -value;
}

// Marks out the longest leading number by hand and hands only that slice to from_chars. "+1.5e3kg"
// becomes "1.5e3" and gives 1500. Words such as "inf", which from_chars would accept, give 0
// because a digit is required.
double doubleFromText(const QString& text) {
    int i = skipBlanks(text, 0);
    const int start = i;
    // Moves i past a run of digits and returns its length, so the caller can tell an empty run.
    auto digits = [&] {
        const int from = i;
        while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') ++i;
        return i - from;
    };
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
    int mantissa = digits();
    if (i < text.size() && text.at(i) == u'.') {
        ++i;
        mantissa += digits();
    }
    // Counts digits on both sides of the point, so "5." and ".5" are numbers and a lone "." is
    // not.
    if (mantissa == 0) return 0.0;
    if (i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        const int mark = i++;
        if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
        // A mark with no digits after it is not an exponent, so the slice ends before it: "2em"
        // reads as 2.
        if (digits() == 0) i = mark;
    }
    QByteArray number = text.mid(start, i - start).toLatin1();
    // from_chars accepts a leading minus but no plus.
    if (number.startsWith('+')) number.remove(0, 1);
    double value = 0.0;
    const auto res = std::from_chars(number.constData(), number.constData() + number.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like the platform's scanner.
        const bool neg = number.startsWith('-');
        const int e = std::max(number.indexOf('e'), number.indexOf('E'));
        const bool tiny = e >= 0 && number.mid(e + 1).startsWith('-');
        if (tiny) return neg ? -0.0 : 0.0;
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return value;
}

// Any number other than zero is true and text follows boolFromText. Null, arrays and objects are
// false. Signed and unsigned integers need separate cases because the JSON library parses 5 as
// unsigned, while fromVariant makes it signed.
bool toBool(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<qint64>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<quint64>() != 0;
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string:
        return boolFromText(QString::fromStdString(v.get<std::string>()));
    default:
        return false;
    }
}

// Gives the nearest value a qint64 can hold: larger unsigned numbers and floats are clamped,
// fractions are cut off and text is read by integerFromText. Null, arrays and objects give 0.
qint64 toInteger(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
        return v.get<qint64>();
    case Json::value_t::number_unsigned: {
        const quint64 u = v.get<quint64>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case Json::value_t::number_float:
        return clampToInt64(v.get<double>());
    case Json::value_t::string:
        return integerFromText(QString::fromStdString(v.get<std::string>()));
    default:
        return 0;
    }
}

// Integers beyond 2^53 may be rounded, since a double cannot represent each of them.
double toDouble(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
        return double(v.get<qint64>());
    case Json::value_t::number_unsigned:
        return double(v.get<quint64>());
    case Json::value_t::number_float:
        return v.get<double>();
    case Json::value_t::string:
        return doubleFromText(QString::fromStdString(v.get<std::string>()));
    default:
        return 0.0;
    }
}

// Gives nothing for a type or value that JSON cannot keep. Lists and maps are converted
// recursively, and one refused element refuses the whole container, so a caller never stores part
// of it.
std::optional<Json> fromVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Json(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Json(qint64(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 u = value.toULongLong();
        // Values that fit are kept signed, as in the cases above; only those past the qint64
        // maximum stay unsigned.
        if (u <= quint64(std::numeric_limits<qint64>::max())) return Json(qint64(u));
        return Json(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;  // JSON cannot keep it
        return Json(d);
    }
    case QMetaType::QString:
        return Json(value.toString().toStdString());
    case QMetaType::QByteArray:
        return dataToJson(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime at = value.toDateTime();
        if (!at.isValid()) return std::nullopt;
        return dateToJson(at);
    }
    case QMetaType::QStringList: {
        Json a = Json::array();
        for (const QString& s : value.toStringList()) a.push_back(s.toStdString());
        return a;
    }
    case QMetaType::QVariantList: {
        Json a = Json::array();
        for (const QVariant& item : value.toList()) {
            auto j = fromVariant(item);
            if (!j) return std::nullopt;
            a.push_back(std::move(*j));
        }
        return a;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = value.toMap();  // sorted keys, also for a hash
        Json o = Json::object();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto j = fromVariant(it.value());
            if (!j) return std::nullopt;
            o[it.key().toStdString()] = std::move(*j);
        }
        return o;
    }
    default:
        return std::nullopt;
    }
}

// Turns stored JSON back into the types fromVariant accepts. Null gives an invalid QVariant, which
// callers read as no value.
QVariant toVariant(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return qlonglong(v.get<qint64>());
    case Json::value_t::number_unsigned: {
        const quint64 u = v.get<quint64>();
        // A parsed 5 is unsigned, yet comes back as qlonglong, so the variant's type does not
        // depend on whether the value has been through the file.
        if (u <= quint64(std::numeric_limits<qint64>::max())) return qlonglong(u);
        return qulonglong(u);
    }
    case Json::value_t::number_float:
        return v.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        for (const auto& item : v) list.append(toVariant(item));
        return list;
    }
    case Json::value_t::object: {
        // The marked forms are tried before the plain map. An object with a second key, or whose
        // marked text does not decode, falls through and is returned as a map.
        if (auto bytes = dataFromJson(v)) return *bytes;
        if (auto at = dateFromJson(v)) return *at;
        QVariantMap map;
        for (auto it = v.begin(); it != v.end(); ++it)
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        return map;
    }
    default:
        return {};
    }
}

namespace {
// JSON has no type for bytes or dates, so each is stored as an object with exactly one of these
// keys. The names are part of the file format: with a different name, values already saved would
// read as maps.
constexpr const char* kDataKey = "$data";
constexpr const char* kDateKey = "$date";
}  // namespace

std::optional<QDateTime> dateFromJson(const Json& v) {
    // Exactly one key is required, so a person's map that merely contains the mark beside other
    // keys stays a map.
    if (!v.is_object() || v.size() != 1) return std::nullopt;
    const auto it = v.find(kDateKey);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return IsoDate::parse(QString::fromStdString(it->get<std::string>()));
}

Json dateToJson(const QDateTime& at) {
    Json o = Json::object();
    o[kDateKey] = IsoDate::formatMillis(at).toStdString();
    return o;
}

std::optional<QByteArray> dataFromJson(const Json& v) {
    if (!v.is_object() || v.size() != 1) return std::nullopt;
    const auto it = v.find(kDataKey);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    // The abort option makes one stray character fail the whole text; by default Qt skips such
    // characters and would return altered bytes.
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

Json dataToJson(const QByteArray& bytes) {
    Json o = Json::object();
    o[kDataKey] = bytes.toBase64().toStdString();
    return o;
}

}  // namespace PreferenceValues

namespace {

using Json = PreferenceValues::Json;

// How long a writer waits: lockWaitMs without progress by anyone else. Another writer that
// keeps committing changes the file, so it is alive and the wait goes on (under load one save can
// queue behind many); a stopped or stuck holder changes nothing and the bound holds. A holder that
// keeps writing without ever letting go is cut off after an overall limit.
class WriteWait {
public:
    // The quiet bound is lockWaitMs and the overall bound twenty times that: 1000 ms would allow
    // 20 seconds in all. The cast comes first so the product is computed in 64 bits.
    explicit WriteWait(const QString& path)
        : m_path(path), m_quiet(DefaultsSuite::lockWaitMs), m_overall(qint64(DefaultsSuite::lockWaitMs) * 20) {
        m_stamp = DefaultsSuite::stampAt(path);
    }
    // True once the wait is over; restarts the quiet bound when the file changed since last asked.
    bool expired() {
        // A missing file has no stamp, so its creation or removal counts as progress too.
        const auto now = DefaultsSuite::stampAt(m_path);
        if (now != m_stamp) {
            m_stamp = now;
            m_quiet.setRemainingTime(DefaultsSuite::lockWaitMs);
        }
        return m_quiet.hasExpired() || m_overall.hasExpired();
    }
    // The next slice to block for before asking again.
    std::chrono::milliseconds slice() const {
        // At most 100 ms, so a change of the file is noticed soon, and never past the nearer
        // bound: with 30 ms left the slice is 30, and once a bound has passed it is 0.
        return std::chrono::milliseconds(
            std::clamp<qint64>(std::min(m_quiet.remainingTime(), m_overall.remainingTime()), 0, 100));
    }

private:
    QString m_path;
    QDeadlineTimer m_quiet, m_overall;
    std::optional<DefaultsSuite::Stamp> m_stamp;
};

// Holds an exclusive flock on a lock file for as long as it lives, waiting as WriteWait says: a
// stopped process holding the lock must not stop this one.
class FileLock {
public:
    // Either ends holding the lock, or leaves m_fd at -1 with the reason in m_error, so callers
    // check ok() before going on.
    FileLock(const QString& path, WriteWait& waiting) {
        // O_CLOEXEC keeps a started program from inheriting the descriptor, and with it the lock.
        // O_NOFOLLOW makes the open fail when the path is a symbolic link.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // The free lock is the usual case and is taken without starting a thread. Only a lock held
        // elsewhere or an interrupted call goes on to the wait below.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The kernel's blocking wait is what keeps a busy writer elsewhere from starving this one,
        // and it has no time limit: a helper thread waits in it. When the wait ends first, the
        // helper keeps the descriptor and closes it once the lock comes (or the process ends).
        struct Wait {
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false, abandoned = false;
            int error = 0;
            int fd = -1;
        };
        // Shared ownership lets the constructor and the detached helper finish in either order
        // without one using freed state.
        auto wait = std::make_shared<Wait>();
        wait->fd = m_fd;
        std::thread([wait] {
            int rc;
            do rc = ::flock(wait->fd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            const int error = rc == 0 ? 0 : errno;
            std::lock_guard lock(wait->mutex);
            wait->done = true;
            wait->error = error;
            // done and abandoned change under the same mutex, so exactly one side closes the
            // descriptor: the helper if the constructor had given up, otherwise the FileLock.
            if (wait->abandoned) ::close(wait->fd);
            wait->changed.notify_all();
        }).detach();
        std::unique_lock lock(wait->mutex);
        bool answered = false;
        // wait_for releases the mutex while it waits, so the helper can report, and returns the
        // predicate's value, so a lock gained right at the end of a slice still counts.
        while (!(answered = wait->changed.wait_for(lock, waiting.slice(), [&] { return wait->done; }))) {
            if (waiting.expired()) break;
        }
        if (answered && wait->error == 0) return;
        if (!answered) {
            wait->abandoned = true;
            m_error = QStringLiteral("another process has held the file's lock for too long");
        } else {
            m_error = QString::fromLocal8Bit(std::strerror(wait->error));
            ::close(m_fd);
        }
        // After giving up, the descriptor belongs to the helper, and after an error it is already
        // closed; -1 keeps the destructor from closing it again.
        m_fd = -1;
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool ok() const { return m_fd >= 0; }
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

std::string keyOf(const QString& key) { return key.toStdString(); }

}  // namespace

// Only the text of the path is tidied, "a//b/../c.json" becoming "a/c.json"; symbolic links are
// not resolved.
DefaultsSuite::DefaultsSuite(const QString& filePath) : m_path(QDir::cleanPath(filePath)) {}

// Merges into the defaults already registered, a later value replacing an earlier one under the
// same key. Values that JSON cannot keep are skipped. Nothing is written to the file, so
// storedValues does not show them.
void DefaultsSuite::registerDefaults(const QVariantMap& defaults) {
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (auto j = PreferenceValues::fromVariant(it.value())) m_registered[keyOf(it.key())] = std::move(*j);
    }
}

QVariant DefaultsSuite::registeredDefault(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    const auto it = m_registered.find(keyOf(key));
    return it == m_registered.end() ? QVariant() : PreferenceValues::toVariant(*it);
}

namespace {

// Identifies one state of the file by device, inode, size and modification time in nanoseconds. A
// replaced file normally has a new inode, which tells it apart even when size and time agree.
DefaultsSuite::Stamp stampOf(const struct stat& st) {
    return DefaultsSuite::Stamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                                qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

// Any failure of stat gives nothing, not only a missing file.
std::optional<DefaultsSuite::Stamp> DefaultsSuite::stampAt(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

// Tells four cases apart: a missing file is ok without a stamp, an empty one is ok with a stamp,
// one whose text is not a JSON object is ok but unreadable, and any other failure is not ok. edit
// relies on this to decide whether it may write.
DefaultsSuite::FileRead DefaultsSuite::readFile(const QString& path) {
    FileRead out;
    // Only a regular file is read: a FIFO planted in its place must not block the reader.
    const SafeFile::Read read = SafeFile::read(path, -1, SafeFile::Links::follow);
    if (!read.ok()) {
        out.ok = read.failure == SafeFile::Failure::missing;
        return out;
    }
    const struct stat& st = read.info;
    const std::string data = read.bytes.toStdString();
    out.ok = true;
    // Taken from the information that came with the read; a new stat could already describe a
    // later file.
    out.stamp = stampOf(st);
    // The last argument turns exceptions off, so bad text gives a discarded value instead of a
    // throw.
    Json parsed = Json::parse(data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        out.unreadable = !data.empty();
    } else {
        out.values = std::move(parsed);
    }
    return out;
}

// The caller holds m_mutex. A missing file empties the cache, and an unchanged stamp avoids
// parsing, so a repeated read costs one stat.
void DefaultsSuite::refreshLocked() const {
    const std::optional<Stamp> now = stampAt(m_path);
    if (!now) {
        m_cache = Json::object();
        m_stamp.reset();
        return;
    }
    if (m_stamp && *m_stamp == *now) return;
    FileRead read = readFile(m_path);
    m_cache = std::move(read.values);
    // The stamp of the read is kept rather than the one asked for above, since the file may have
    // been replaced in between. A failed read leaves no stamp, so the next call tries again. An
    // unreadable file does leave one, so it is logged once per state and not at every read.
    m_stamp = read.stamp;
    if (read.unreadable)
        systemLog(
            QStringLiteral("preferences: %1 is not a readable preferences file; reading it as empty").arg(m_path));
}

// The file's value wins over a registered default, and a stored null counts as absent. A copy is
// returned, so callers convert it without the lock.
std::optional<Json> DefaultsSuite::lookup(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    const std::string k = keyOf(key);
    if (auto it = m_cache.find(k); it != m_cache.end() && !it->is_null()) return *it;
    if (auto it = m_registered.find(k); it != m_registered.end()) return *it;
    return std::nullopt;
}

QVariant DefaultsSuite::object(const QString& key) const {
    const auto v = lookup(key);
    return v ? PreferenceValues::toVariant(*v) : QVariant();
}

// Registered defaults do not count here, unlike in object and the typed getters.
bool DefaultsSuite::hasStoredValue(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    const auto it = m_cache.find(keyOf(key));
    return it != m_cache.end() && !it->is_null();
}

bool DefaultsSuite::boolValue(const QString& key) const {
    const auto v = lookup(key);
    return v && PreferenceValues::toBool(*v);
}

qint64 DefaultsSuite::integer(const QString& key) const {
    const auto v = lookup(key);
    return v ? PreferenceValues::toInteger(*v) : 0;
}

double DefaultsSuite::doubleValue(const QString& key) const {
    const auto v = lookup(key);
    return v ? PreferenceValues::toDouble(*v) : 0.0;
}

// Scalars are turned into text, true becoming "1"; null, lists, maps, bytes and dates give
// nothing.
std::optional<QString> DefaultsSuite::string(const QString& key) const {
    const auto v = lookup(key);
    if (!v) return std::nullopt;
    switch (v->type()) {
    case Json::value_t::string:
        return QString::fromStdString(v->get<std::string>());
    case Json::value_t::boolean:
        return v->get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    case Json::value_t::number_integer:
        return QString::number(v->get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(v->get<quint64>());
    case Json::value_t::number_float:
        // The shortest text that reads back as the same double, so 0.1 gives "0.1" and not a long
        // tail of digits.
        return QString::number(v->get<double>(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

// Only the marked form counts: a plain text under the key gives nothing, even if it is valid
// base64.
std::optional<QByteArray> DefaultsSuite::data(const QString& key) const {
    const auto v = lookup(key);
    return v ? PreferenceValues::dataFromJson(*v) : std::nullopt;
}

std::optional<QDateTime> DefaultsSuite::date(const QString& key) const {
    const auto v = lookup(key);
    return v ? PreferenceValues::dateFromJson(*v) : std::nullopt;
}

bool DefaultsSuite::setDate(const QString& key, const QDateTime& value) { return setObject(key, value); }

// Returns a copy of the file's content alone, without registered defaults, which is what
// CloudKeyValueStore compares.
DefaultsSuite::Json DefaultsSuite::storedValues() const {
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    return m_cache;
}

QStringList DefaultsSuite::storedKeys() const {
    QStringList keys;
    const Json values = storedValues();
    for (auto it = values.begin(); it != values.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

// fn changes the current values in place; true means the file holds the result, false leaves a
// reason in m_lastError. fn runs with m_writeMutex and the file lock held but without m_mutex, so
// it may read this suite but must not write to it: a nested edit would wait for m_writeMutex until
// its time ran out, then fail.
bool DefaultsSuite::edit(const std::function<void(Json& values)>& fn) {
    // An announced suite's write runs as an inner edit that keeps the values before and after,
    // and the changed keys are told once its write lock is let go, so a receiver may write again.
    thread_local bool inner = false;
    // The flag is per thread, so the nested call below takes the plain path while other threads
    // still announce their own writes.
    if (!inner && SuiteChanges::announces(this)) {
        Json before, after;
        inner = true;
        const bool ok = edit([&](Json& values) {
            before = values;
            fn(values);
            after = values;
        });
        inner = false;
        // A failed save announces nothing, even when fn had already changed its copy of the
        // values.
        if (!ok || !after.is_object()) return ok;
        for (const QString& key : SuiteChanges::changedKeys(before, after))
            Q_EMIT SuiteChanges::shared().keyChanged(key);
        return ok;
    }
    // Readers never wait here: the file lock is waited for without m_mutex, which is held only
    // to swap in the values once they are written. Writers of this process take turns.
    WriteWait waiting(m_path);
    // Records the reason under m_mutex, logs it after letting go, and returns false so that each
    // failure can be a single return.
    auto fail = [&](const QString& why) {
        {
            QMutexLocker lock(&m_mutex);
            m_lastError = why;
        }
        systemLog(QStringLiteral("preferences: could not save %1: %2").arg(m_path, why));
        return false;
    };
    std::unique_lock<QMutex> writing(m_writeMutex, std::defer_lock);
    // The empty body is intended: each attempt blocks for one slice and expired() decides whether
    // to go on. The same WriteWait then serves the file lock, so one overall bound covers both
    // waits.
    while (!writing.try_lock_for(waiting.slice()) && !waiting.expired()) {
    }
    if (!writing.owns_lock()) return fail(QStringLiteral("another change of this file took too long"));
    const QFileInfo info(m_path);
    if (!QFileInfo(info.absolutePath()).isDir() && !OrvelPaths::ensurePrivateDir(info.absolutePath()))
        return fail(QStringLiteral("cannot create the folder"));
    // The lock sits on a file of its own because saving replaces the data file, and a flock on
    // that would stay with the old one. Declared after writing, it is released before the next
    // writer of this process gets its turn.
    FileLock fileLock(m_path + QStringLiteral(".lock"), waiting);
    if (!fileLock.ok()) return fail(QStringLiteral("cannot lock the file: %1").arg(fileLock.error()));

    // Under the lock the file is re-read, so another process's keys are kept.
    FileRead current = readFile(m_path);
    // Treating a failed read as empty would write the new key over all the others.
    if (!current.ok) return fail(QStringLiteral("cannot read the file"));
    // Swaps the values and their stamp in together, so refreshLocked never compares a stamp with
    // other content.
    auto install = [&](FileRead read) {
        QMutexLocker lock(&m_mutex);
        m_cache = std::move(read.values);
        m_stamp = read.stamp;
        m_lastError.clear();
    };
    Json values = current.values;
    fn(values);
    if (!values.is_object()) return fail(QStringLiteral("the values are not a dictionary"));
    // An edit that changes nothing leaves the file untouched and wakes no watcher. An unreadable
    // file goes on regardless, to be set aside and replaced.
    if (values == current.values && !current.unreadable) {
        install(std::move(current));
        return true;
    }
    if (current.unreadable) {
        // Keep what could not be read instead of writing over it.
        const QString aside = m_path + QStringLiteral(".unreadable");
        // QFile::copy does not overwrite, so an earlier copy is removed first and only the latest
        // is kept.
        QFile::remove(aside);
        if (!QFile::copy(m_path, aside)) return fail(QStringLiteral("cannot keep a copy of the unreadable file"));
        systemLog(QStringLiteral("preferences: kept the unreadable %1 as %2").arg(m_path, aside));
    }

    // The stamp is absent only when the file was missing. A new file is limited to its owner,
    // while QSaveFile carries over the permissions of an existing one.
    const bool existed = current.stamp.has_value();
    QSaveFile file(m_path);
    // Without the fallback, open fails if no temporary file can be made in the folder, instead of
    // writing into the live file. Readers, who take no file lock, thus see the old content or the
    // new, never half of it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    if (!existed) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Invalid UTF-8 in a value is replaced by a substitute character; the default handler would
    // throw.
    const std::string text = values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit()) return fail(file.errorString());
    // Take the new file's stamp with its content, so the next read does not parse it again.
    FileRead written = readFile(m_path);
    // The save has already succeeded, so a failed read back is no error. The values are installed
    // without a stamp, which makes the next read parse the file.
    if (!written.ok) written = FileRead{true, false, std::move(values), std::nullopt};
    install(std::move(written));
    return true;
}

// An invalid value removes the key. A type that cannot be stored is refused before edit is
// entered, so the file and its lock are not touched.
bool DefaultsSuite::setObject(const QString& key, const QVariant& value) {
    if (!value.isValid()) return remove(key);
    auto j = PreferenceValues::fromVariant(value);
    if (!j) {
        QMutexLocker lock(&m_mutex);
        m_lastError = QStringLiteral("a value of type %1 cannot be stored").arg(QString::fromLatin1(value.typeName()));
        return false;
    }
    return edit([&](Json& values) { values[keyOf(key)] = *j; });
}

bool DefaultsSuite::setBool(const QString& key, bool value) {
    return edit([&](Json& values) { values[keyOf(key)] = value; });
}

bool DefaultsSuite::setInteger(const QString& key, qint64 value) {
    return edit([&](Json& values) { values[keyOf(key)] = value; });
}

bool DefaultsSuite::setDouble(const QString& key, double value) {
    if (!std::isfinite(value)) return setObject(key, QVariant(value));  // refused with a reason
    return edit([&](Json& values) { values[keyOf(key)] = value; });
}

bool DefaultsSuite::setString(const QString& key, const QString& value) {
    return edit([&](Json& values) { values[keyOf(key)] = value.toStdString(); });
}

bool DefaultsSuite::setData(const QString& key, const QByteArray& value) {
    return edit([&](Json& values) { values[keyOf(key)] = PreferenceValues::dataToJson(value); });
}

// Removing an absent key from a readable file succeeds without a write, as edit finds nothing
// changed.
bool DefaultsSuite::remove(const QString& key) {
    return edit([&](Json& values) { values.erase(keyOf(key)); });
}

// Reads and writes under one lock, so two processes that each add 1 to a stored 5 end at 7 and not
// 6. fn is given the stored value only, never a registered default, and an invalid result removes
// the key.
bool DefaultsSuite::update(const QString& key, const std::function<QVariant(const QVariant& stored)>& fn) {
    bool refused = false;
    QString refusedType;
    const bool ok = edit([&](Json& values) {
        const std::string k = keyOf(key);
        const auto it = values.find(k);
        const QVariant current = it == values.end() ? QVariant() : PreferenceValues::toVariant(*it);
        const QVariant next = fn(current);
        if (!next.isValid()) {
            values.erase(k);
            return;
        }
        if (auto j = PreferenceValues::fromVariant(next)) {
            values[k] = std::move(*j);
        } else {
            // The values stay as they were, so edit may well report success; the flag carries the
            // refusal out of the lambda.
            refused = true;
            refusedType = QString::fromLatin1(next.typeName());
        }
    });
    if (refused) {
        QMutexLocker lock(&m_mutex);
        // Set only after edit has returned, because a successful edit clears m_lastError.
        m_lastError = QStringLiteral("a value of type %1 cannot be stored").arg(refusedType);
        return false;
    }
    return ok;
}

// Holds the latest failure and becomes empty again after a successful edit.
QString DefaultsSuite::lastError() const {
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

namespace DefaultsFiles {
QString appGroupSuite() { return OrvelPaths::defaultsSuite() + QStringLiteral("/defaults.json"); }
QString standardDomain() { return OrvelPaths::xdgConfigHome() + QStringLiteral("/com.varnholt.orvel.json"); }
}  // namespace DefaultsFiles

DefaultsSuite& appGroupDefaults() {
    // Made once, also when first used from several threads at the same time.
    static DefaultsSuite* const suite = [] {
        const QString folder = OrvelPaths::defaultsSuite();
        // It holds the last asked login user and the granted folders: the person's own.
        if (OrvelPaths::ensurePrivateDir(folder) && QFileInfo(folder).isWritable()) {
            // Never deleted, so the returned reference stays valid while the process is shutting
            // down.
            auto* s = new DefaultsSuite(DefaultsFiles::appGroupSuite());
            // Runs before the suite is announced, so migrated keys are not reported as changes.
            OrvelPreferences::migrateStandardDefaults(*s, DefaultsFiles::standardDomain());
            SuiteChanges::announce(s);
            return s;
        }
        // Without a private, writable folder, the file named as the migration's source above is
        // used directly, so there is nothing to migrate.
        auto* s = new DefaultsSuite(DefaultsFiles::standardDomain());
        SuiteChanges::announce(s);
        return s;
    }();
    return *suite;
}
