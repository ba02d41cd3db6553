#pragma once

#include "common/threads/SerialQueue.h"
#include "telemetry/sessions/CallerContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The append-only record of connection events on this device: one JSON line per event in one
// file per local day. Writers build an Entry and hand it to append(); nothing here ever reports
// a failure to its caller, a line that cannot be written is simply lost.
namespace ConnectionLog {

// What happened. The entry's `event` is plain text, so lines with other names still decode.
enum class Event { login, lease, heldOff, cooldown, credentialHold, credentialHoldLifted, closed };

// The seven events in the order they are listed to users.
const QList<Event>& allEvents();
QString eventName(Event event);
// Exact, case-sensitive; nothing for any other text.
std::optional<Event> eventFromName(const QString& name);

// One line of a day file. Optional fields without a value are left out of the line.
struct Entry {
    QDateTime at;
    QString event;
    QString server;
    std::optional<QString> address;
    std::optional<QString> connection;
    std::optional<QString> kind;
    QString origin;
    std::optional<QString> caller;
    std::optional<bool> ok;
    std::optional<qint64> durationMS;
    std::optional<qint64> waitedMS;
    std::optional<qint64> seconds;
    std::optional<QString> error;
    std::optional<QString> detail;

    bool operator==(const Entry& other) const;
    bool operator!=(const Entry& other) const { return !(*this == other); }
};

// Sets `caller` to the given tag and `origin` to "automation" when there is one, else "app".
void setCaller(Entry& entry, const std::optional<QString>& caller);

// The filter of read().
struct Query {
    std::optional<QDateTime> since = std::nullopt;
    std::optional<QString> server = std::nullopt;
    std::optional<QString> connection = std::nullopt;
    std::optional<Event> event = std::nullopt;
    bool failedOnly = false;
    int limit = 200;
};

struct ReadResult {
    QList<Entry> entries;  // newest first
    bool truncated = false;
    qint64 skipped = 0;  // lines read that are not an entry (damaged, cut off, not UTF-8)
};

// One compact JSON object, keys in sorted order, "/" unescaped, `at` in UTC with milliseconds.
// Safe to call from any thread. Nothing when the entry cannot be encoded.
std::optional<QByteArray> encode(const Entry& entry);
// Parses one line; nothing (and the reason in *error) when it is not a complete entry.
std::optional<Entry> decode(const QByteArray& line, QString* error = nullptr);

// "2026-09-11T14:00:00.250Z" for any moment.
QString formatDate(const QDateTime& at);
// Accepts internet date-times with or without fractional seconds; an invalid QDateTime otherwise.
QDateTime parseDate(const QString& text);

// The folder of the day files (a temporary folder of its own while a test runner is present).
QString directory();
// "yyyy-MM-dd.jsonl" of the local day of the given moment.
QString fileName(const QDateTime& date);
// "host:port" in lower case, without any user part and surrounding blanks; port 22 when none.
QString serverKey(const QString& host, std::optional<int> port);

// Encodes on the caller's thread and queues the file work; returns at once. The first write of a
// process is followed by one prune of the folder.
void append(const Entry& entry);

// Appends one encoded line to the day file of `at` inside `folder`. Runs on the log queue.
void write(const QString& folder, const QByteArray& encoded, const QDateTime& at);
// Removes the day files older than 30 calendar days before `now`. Runs on the log queue.
void prune(const QString& folder, const QDateTime& now);
// Of a day file larger than this, only its newest lines (this many bytes) are read.
inline constexpr qint64 maxDayFileBytes = qint64(16) << 20;

// The matching entries, newest first. Reads the files directly: callers run it on the log queue
// (queue().sync) so that it sees every entry appended before.
ReadResult read(const QString& folder, const Query& query);

// The log's queue "orvel.connection-log", made on first use.
SerialQueue& queue();

}  // namespace ConnectionLog
