/*
 * Keeps a log of server connection events, one JSON object per line and one file per local day.
 * append() encodes the entry on the calling thread and hands the bytes to a serial queue, where
 * write() adds the line and the first write of the process is followed by prune(). read() goes
 * through the day files from newest to oldest, decodes each line from the end and filters it.
 * Pruning and reading both rely on file names that sort as text in date order. Logging is best
 * effort: an entry that cannot be encoded or written is dropped without a report.
 */
#include "telemetry/ConnectionLog.h"

#include "common/BoundedJson.h"
#include "common/text/IsoDate.h"
#include "common/Paths.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <unistd.h>

namespace ConnectionLog {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr int kKeepDays = 30;

// Set on the queue after the first write of the process; read only there.
bool g_pruned = false;

std::string utf8(const QString& s) {
    // The size is passed along, so a NUL character inside the text does not cut it short.
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The day files carry the extension "jsonl": the text after the last dot of a name that does
// not start with it.
bool hasLogExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Position 0 is a name such as ".jsonl" and -1 a name without a dot; both are refused.
    // "a.jsonl" passes, while "a.jsonl.bak" fails because only the last dot counts.
    return dot > 0 && QStringView(name).mid(dot + 1) == QLatin1String("jsonl");
}

QStringList listFolder(const QString& folder) {
    // A folder that cannot be listed counts as empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
}

// For keys each line must have: absent, null and non-text values all fail. The caller may pass no
// error target.
bool getString(const ordered_json& j, const char* key, QString& out, QString* error) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        if (error) *error = QStringLiteral("missing or non-text key: ") + QLatin1String(key);
        return false;
    }
    out = qstr(it->get_ref<const std::string&>());
    return true;
}

// Absent and null both mean no value; any other type is a broken line.
bool getOptString(const ordered_json& j, const char* key, std::optional<QString>& out, QString* error) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) {
        if (error) *error = QStringLiteral("not a text: ") + QLatin1String(key);
        return false;
    }
    out = qstr(it->get_ref<const std::string&>());
    return true;
}

bool getOptInt(const ordered_json& j, const char* key, std::optional<qint64>& out, QString* error) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    // The parser stores integers without a minus sign as unsigned, so these come first. One too
    // large for qint64 skips the other branch and ends in the error below, and so does a number
    // with a fraction.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= std::uint64_t(std::numeric_limits<qint64>::max())) {
            out = qint64(v);
            return true;
        }
    } else if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    if (error) *error = QStringLiteral("not an integer: ") + QLatin1String(key);
    return false;
}

bool getOptBool(const ordered_json& j, const char* key, std::optional<bool>& out, QString* error) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) {
        if (error) *error = QStringLiteral("not a Boolean: ") + QLatin1String(key);
        return false;
    }
    out = it->get<bool>();
    return true;
}

// Every condition set in the query must hold, and unset ones are ignored. The needle must already
// be lower case, which read() does once for all lines.
bool matches(const Entry& e, const Query& q, const QString& needle) {
    // The start is inclusive and exact to the moment; read() has only ruled out whole days by file
    // name.
    if (q.since && e.at < *q.since) return false;
    if (q.event && e.event != eventName(*q.event)) return false;
    // A failure is an entry whose ok is present and false, or any heldOff event whatever its ok
    // says. Other entries without ok do not count as failed.
    if (q.failedOnly && !((e.ok && !*e.ok) || e.event == QLatin1String("heldOff"))) return false;
    if (q.connection && (!e.connection || *e.connection != *q.connection)) return false;
    if (q.server) {
        // A part of the name is enough, so "db" finds "db1:22". The address is tried only when the
        // server does not match.
        if (!e.server.toLower().contains(needle)) {
            if (!e.address || !e.address->toLower().contains(needle)) return false;
        }
    }
    return true;
}

}  // namespace

// ---- events ----

const QList<Event>& allEvents() {
    // A new event must be added here too: eventFromName() searches this list, so a missing one
    // could be written but not looked up by name.
    static const QList<Event> all{Event::login,    Event::lease,          Event::heldOff,
                                  Event::cooldown, Event::credentialHold, Event::credentialHoldLifted,
                                  Event::closed};
    return all;
}

// These names are written to the log and compared by queries, so changing one would stop it
// matching lines already on disk.
QString eventName(Event event) {
    switch (event) {
    case Event::login:
        return QStringLiteral("login");
    case Event::lease:
        return QStringLiteral("lease");
    case Event::heldOff:
        return QStringLiteral("heldOff");
    case Event::cooldown:
        return QStringLiteral("cooldown");
    case Event::credentialHold:
        return QStringLiteral("credentialHold");
    case Event::credentialHoldLifted:
        return QStringLiteral("credentialHoldLifted");
    case Event::closed:
        return QStringLiteral("closed");
    }
    return QString();
}

std::optional<Event> eventFromName(const QString& name) {
    for (Event e : allEvents())
        if (eventName(e) == name) return e;
    return std::nullopt;
}

// ---- entries ----

bool Entry::operator==(const Entry& o) const {
    return at == o.at && event == o.event && server == o.server && address == o.address && connection == o.connection &&
           kind == o.kind && origin == o.origin && caller == o.caller && ok == o.ok && durationMS == o.durationMS &&
           waitedMS == o.waitedMS && seconds == o.seconds && error == o.error && detail == o.detail;
}

// Sets origin along with caller so the two cannot disagree. Any caller that is present counts as
// automation, and none means the app itself.
void setCaller(Entry& entry, const std::optional<QString>& caller) {
    entry.caller = caller;
    entry.origin = caller ? QStringLiteral("automation") : QStringLiteral("app");
}

QString formatDate(const QDateTime& at) { return IsoDate::formatMillis(at); }

// Unreadable text gives an invalid date instead of an error, so callers must check isValid().
QDateTime parseDate(const QString& text) { return IsoDate::parse(text).value_or(QDateTime()); }

// Gives nothing for an invalid time, which could not be read back. Optional fields without a value
// are left out of the object, and decode() reads an absent key as no value.
std::optional<QByteArray> encode(const Entry& e) {
    if (!e.at.isValid()) return std::nullopt;
    try {
        // Inserted in sorted key order: the order is part of the line format.
        ordered_json j = ordered_json::object();
        if (e.address) j["address"] = utf8(*e.address);
        j["at"] = utf8(formatDate(e.at));
        if (e.caller) j["caller"] = utf8(*e.caller);
        if (e.connection) j["connection"] = utf8(*e.connection);
        if (e.detail) j["detail"] = utf8(*e.detail);
        if (e.durationMS) j["durationMS"] = *e.durationMS;
        if (e.error) j["error"] = utf8(*e.error);
        j["event"] = utf8(e.event);
        if (e.kind) j["kind"] = utf8(*e.kind);
        if (e.ok) j["ok"] = *e.ok;
        j["origin"] = utf8(e.origin);
        if (e.seconds) j["seconds"] = *e.seconds;
        j["server"] = utf8(e.server);
        if (e.waitedMS) j["waitedMS"] = *e.waitedMS;
        // Without indentation the dump is a single line, and a line break inside a value is
        // escaped. That is what lets a bare newline separate the entries.
        const std::string text = j.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Refuses the whole line at the first bad field and reports that one. Unknown keys are ignored,
// and the event is kept as text, so a line with an event name this code does not know still
// decodes.
std::optional<Entry> decode(const QByteArray& line, QString* error) {
    const ordered_json j = BoundedJson::parse<ordered_json>(line);
    if (j.is_discarded() || !j.is_object()) {
        if (error) *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    Entry e;
    QString at;
    if (!getString(j, "at", at, error) || !getString(j, "event", e.event, error) ||
        !getString(j, "server", e.server, error) || !getString(j, "origin", e.origin, error))
        return std::nullopt;
    e.at = parseDate(at);
    if (!e.at.isValid()) {
        if (error) *error = QStringLiteral("not an ISO-8601 date: ") + at;
        return std::nullopt;
    }
    if (!getOptString(j, "address", e.address, error) || !getOptString(j, "connection", e.connection, error) ||
        !getOptString(j, "kind", e.kind, error) || !getOptString(j, "caller", e.caller, error) ||
        !getOptBool(j, "ok", e.ok, error) || !getOptInt(j, "durationMS", e.durationMS, error) ||
        !getOptInt(j, "waitedMS", e.waitedMS, error) || !getOptInt(j, "seconds", e.seconds, error) ||
        !getOptString(j, "error", e.error, error) || !getOptString(j, "detail", e.detail, error))
        return std::nullopt;
    return e;
}

// ---- names and places ----

QString directory() {
    // Under a test runner the log stays out of the user's folders.
    for (const char* var : {"XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"}) {
        // Being set is enough, even without a value, and one of the three suffices.
        if (qEnvironmentVariableIsSet(var))
            return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/orvel-test-connection-log"));
    }
    return OrvelPaths::connectionLogs();
}

QString fileName(const QDateTime& date) {
    // The day is the local one. The C locale keeps the digits plain and the zero-padded
    // year-month-day order makes text order equal date order, which pruning and reading depend on.
    return QLocale::c().toString(date.toLocalTime().date(), QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".jsonl");
}

QString serverKey(const QString& host, std::optional<int> port) {
    qsizetype begin = 0, end = host.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(host[begin])) ++begin;
    while (end > begin && blank(host[end - 1])) --end;
    QString h = host.mid(begin, end - begin);
    // Cuts at the last "@", so a user name that contains one is removed whole: "a@b@host" leaves
    // "host".
    const qsizetype at = h.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) h = h.mid(at + 1);
    return h.toLower() + QLatin1Char(':') + QString::number(port.value_or(22));
}

// ---- files ----

void append(const Entry& entry) {
    // Encoding happens before queueing, so the line holds the entry as it was at the time of the
    // call.
    const std::optional<QByteArray> encoded = encode(entry);
    if (!encoded) return;
    const QString folder = directory();
    const QDateTime at = entry.at;
    // Captures copies only, since the caller's entry may be gone by the time this runs.
    queue().async([folder, bytes = *encoded, at] {
        write(folder, bytes, at);
        // Old files are cleared once per process, after the first write, whether or not that write
        // succeeded. A long-running process does not prune again.
        if (!g_pruned) {
            g_pruned = true;
            prune(folder, QDateTime::currentDateTime());
        }
    });
}

// Blocks on file access and takes no lock, so append() runs it on the queue. The file is chosen by
// the entry's own time, so an entry that waits past midnight still lands in its day.
void write(const QString& folder, const QByteArray& encoded, const QDateTime& at) {
    if (!SafeFile::makePrivateFolder(folder)) return;
    // Never through a link, never into a FIFO; read access only to look at the last byte.
    const int fd = SafeFile::openPrivateForAppend(QDir::cleanPath(folder + QLatin1Char('/') + fileName(at)));
    if (fd < 0) return;
    // The end position is also the length: 0 means a new file with no last byte to look at.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        ::close(fd);
        return;
    }
    QByteArray line;
    // Two bytes of room beyond the entry: a possible newline in front and the one at the end.
    line.reserve(encoded.size() + 2);
    // A file cut off mid-line (a crash during a write) would glue this entry onto the broken
    // line and lose both: end that line first.
    if (end > 0) {
        char last = '\n';
        // If the byte cannot be read, no extra newline is added.
        if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n') line.append('\n');
    }
    line.append(encoded);
    line.append('\n');
    // The repair newline, the entry and its end go out in one call, not piece by piece. A short
    // write is not retried: the next write ends the partial line, and read() counts it as skipped.
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    (void)written;
    ::close(fd);
}

void prune(const QString& folder, const QDateTime& now) {
    // From 31 March, 30 days back is 1 March: that day's file is kept, since its name is not less
    // than itself, and the last file of February goes.
    const QDateTime cutoff = now.toLocalTime().addDays(-kKeepDays);
    if (!cutoff.isValid()) return;  // the distant past: nothing is older
    const QString cutoffName = fileName(cutoff);
    for (const QString& name : listFolder(folder)) {
        // The comparison is on text alone, without parsing a date, so any other name with this
        // extension that sorts before the cutoff goes too.
        if (!hasLogExtension(name) || !(name < cutoffName)) continue;
        // unlink removes files and symlinks (never what they point to) and leaves folders alone.
        ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

// Returns matching entries newest first, in reverse order of writing and without sorting by time.
// The skipped count covers only undecodable lines met before the read ended.
ReadResult read(const QString& folder, const Query& query) {
    QStringList names;
    for (const QString& name : listFolder(folder))
        if (hasLogExtension(name)) names.append(name);
    // The swapped comparison sorts descending, which puts the newest day first.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return b < a; });

    // Without a start this is empty, and no name sorts before an empty string, so every day file
    // is read.
    const QString startName = query.since ? fileName(*query.since) : QString();
    const QString needle = query.server ? query.server->toLower() : QString();
    ReadResult result;
    for (const QString& name : names) {
        // Older days are never opened.
        if (name < startName) continue;
        // A planted FIFO or link is skipped instead of blocking the log's queue, and of a huge
        // file only the newest lines are read.
        const SafeFile::Read day = SafeFile::readOwnTail(folder + QLatin1Char('/') + name, maxDayFileBytes);
        // A file that cannot be read is passed over and does not add to the skipped count.
        if (!day.ok()) continue;
        const QByteArray& bytes = day.bytes;
        // Line by line: one damaged line (a partial write on a full disk, a stray byte) is
        // skipped and counted, the day's other lines still read. The decoder refuses text that
        // is not UTF-8.
        const QList<QByteArray> lines = bytes.split('\n');
        // Lines are appended, so the newest stands last and the walk goes backwards.
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            // The newline that ends the file yields an empty last piece, which is not a damaged
            // line.
            if (it->isEmpty()) continue;
            std::optional<Entry> entry = decode(*it);
            if (!entry) {
                ++result.skipped;
                continue;
            }
            if (!matches(*entry, query, needle)) continue;
            result.entries.append(std::move(*entry));
            // One match beyond the limit proves there is more. With a limit of 2, the third match
            // cuts the list back to 2 and sets truncated; exactly two matches leave it unset.
            if (result.entries.size() > query.limit) {
                // The lower bound of 0 keeps a negative limit from reaching resize(); such a query
                // returns no entries.
                result.entries.resize(std::max(0, query.limit));
                result.truncated = true;
                return result;
            }
        }
    }
    return result;
}

// ---- the queue ----

SerialQueue& queue() {
    // Created on first use and shared by all callers, so work handed to it runs one piece at a
    // time and in order.
    static SerialQueue q(QStringLiteral("orvel.connection-log"));
    return q;
}

}  // namespace ConnectionLog
