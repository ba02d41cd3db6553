/*
 * Keeps the statement history of each connection in its own JSON file, newest entry first, behind
 * a cache in memory. The public calls post jobs to one queue and hand results back through the
 * caller's context. The methods ending in Now do the work inside those jobs; cache_ and unsaved_
 * have no lock and rely on the jobs running one at a time. Recording changes the cache and marks
 * the connection as unsaved, and the last record job waiting writes the marked files. Other calls
 * posted in between see the cache, not the older file.
 */
#include "database/QueryHistoryStore.h"

#include "common/DebugLog.h"
#include "common/threads/FutureDelivery.h"
#include "common/text/IsoDate.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/text/UuidText.h"
#include "library/archive/LibraryMerge.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using HistoryJson = nlohmann::ordered_json;

// Reads a regular file only: a planted FIFO or device must not block the queue. None when there
// is no history file; empty bytes for one that is there but cannot be read as one, which the
// caller sets aside rather than writes over.
std::optional<QByteArray> readRegularFile(const QString& path) {
    // A path that is not a regular file, or a failed read, gives empty bytes; these fail to
    // decode, so entriesNow moves the file aside. Any other failure to open counts as no history.
    const SafeFile::Opened file = SafeFile::open(path);
    if (!file.isOpen())
        return file.status().failure == SafeFile::Failure::notRegular ? std::optional<QByteArray>(QByteArray())
                                                                      : std::nullopt;
    const SafeFile::Read read = SafeFile::readRest(file);
    return read.ok() ? read.bytes : QByteArray();
}

// Fractions of a second are lost: 12:00:00.900 is stored as 12:00:00Z. Entries read back from the
// same second therefore compare as equal in time.
QString wholeSecondsUtc(const QDateTime& at) {
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Runs the job on the queue; its result reaches `done` on the context's thread, unless the
// context is gone by then or the queue refused the job. Without a context nothing answers.
template <typename T, typename Job, typename Handler>
void runAnswered(SerialQueue& queue, QObject* context, Job job, Handler done) {
    // The job still runs for its effect; only its result is thrown away.
    if (!context) {
        queue.async([job = std::move(job)] { (void)job(); });
        return;
    }
    auto promise = startedPromise<T>();
    deliverFuture(promise->future(), context, [done = std::move(done)](std::optional<T> value) {
        if (value) done(*value);
    });
    queue.async([promise, job = std::move(job)] {
        promise->addResult(job());
        promise->finish();
    });
}

}  // namespace

// The form in which recordNow compares statements: "select 1 ; ;" becomes "select 1". Letter case
// and inner blanks are kept, so "SELECT 1" counts as a different statement.
QString QueryHistoryEntry::normalizedSQL() const {
    QString text = sql.trimmed();
    while (text.endsWith(QLatin1Char(';'))) text = text.chopped(1).trimmed();
    return text;
}

// Each run of white space becomes one blank, inside string literals too. A longer line is cut to
// 200 UTF-16 units plus the ellipsis, 201 in all.
QString QueryHistoryEntry::preview() const {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString line = sql.split(spaces, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (line.size() > 200) line = line.left(200) + QChar(0x2026);
    return line;
}

QByteArray encodeQueryHistory(const QList<QueryHistoryEntry>& list) {
    HistoryJson array = HistoryJson::array();
    for (const QueryHistoryEntry& e : list) {
        HistoryJson o = HistoryJson::object();
        o["id"] = uuidText(e.id).toStdString();
        o["sql"] = e.sql.toStdString();
        o["startedAt"] = wholeSecondsUtc(e.startedAt).toStdString();
        o["elapsed"] = e.elapsed;
        // The row count and the error are left out when unset, and the decoder reads a missing key
        // as unset. A null in their place would make it reject the file.
        if (e.rowCount) o["rowCount"] = *e.rowCount;
        if (e.error) o["error"] = e.error->toStdString();
        o["engine"] = e.engine.toStdString();
        o["runCount"] = e.runCount;
        array.push_back(std::move(o));
    }
    // Invalid UTF-8 in a statement is replaced rather than failing the whole save.
    return QByteArray::fromStdString(array.dump(-1, ' ', false, HistoryJson::error_handler_t::replace));
}

// All or nothing: one malformed entry rejects the whole list, so the caller never takes a partial
// history for the full one and saves it over the file. Unknown keys are ignored.
std::optional<QList<QueryHistoryEntry>> decodeQueryHistory(const QByteArray& data) {
    // The last argument turns parse exceptions off; bad input, empty data included, comes back as
    // a discarded value instead.
    const HistoryJson doc = HistoryJson::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
    QList<QueryHistoryEntry> out;
    for (const HistoryJson& o : doc) {
        if (!o.is_object()) return std::nullopt;
        // Gives null both for a missing key and for a value that is not a string. The pointer
        // leads into doc and is valid only while doc lives.
        const auto text = [&](const char* key) -> const HistoryJson* {
            const auto it = o.find(key);
            return it != o.end() && it->is_string() ? &*it : nullptr;
        };
        const HistoryJson* id = text("id");
        const HistoryJson* sql = text("sql");
        const HistoryJson* started = text("startedAt");
        const HistoryJson* engine = text("engine");
        const auto elapsed = o.find("elapsed");
        const auto runCount = o.find("runCount");
        // The elapsed time may be whole or fractional, but the run count must be written as an
        // integer: 2 is accepted, 2.0 is not.
        if (!id || !sql || !started || !engine || elapsed == o.end() || !elapsed->is_number() || runCount == o.end() ||
            !runCount->is_number_integer())
            return std::nullopt;
        QueryHistoryEntry e;
        const auto uuid = uuidFromText(QString::fromStdString(id->get<std::string>()));
        const auto at = IsoDate::parse(QString::fromStdString(started->get<std::string>()));
        if (!uuid || !at) return std::nullopt;
        e.id = *uuid;
        e.sql = QString::fromStdString(sql->get<std::string>());
        e.startedAt = *at;
        e.elapsed = elapsed->get<double>();
        e.engine = QString::fromStdString(engine->get<std::string>());
        e.runCount = runCount->get<qint64>();
        if (const auto rc = o.find("rowCount"); rc != o.end()) {
            if (!rc->is_number_integer()) return std::nullopt;
            e.rowCount = rc->get<qint64>();
        }
        if (const auto err = o.find("error"); err != o.end()) {
            if (!err->is_string()) return std::nullopt;
            e.error = QString::fromStdString(err->get<std::string>());
        }
        out.append(std::move(e));
    }
    return out;
}

QueryHistoryStore::QueryHistoryStore() : QueryHistoryStore(defaultDirectory()) {}

QueryHistoryStore::QueryHistoryStore(const QString& directory)
    : directory_(directory), queue_(QStringLiteral("orvel.query-history")) {
    // Done in the constructor, before any job can be posted that needs the directory.
    prepareDirectory();
}

// Jobs hold a bare this, so the queue is stopped while the cache and the other members still
// exist.
QueryHistoryStore::~QueryHistoryStore() { queue_.stop(); }

QueryHistoryStore& QueryHistoryStore::shared() {
    static QueryHistoryStore* store = new QueryHistoryStore();  // lives as long as the process
    return *store;
}

void QueryHistoryStore::registerWithLibraryMerge() {
    // shared() is called inside the handler, so registering alone creates neither the store nor
    // its directory.
    LibraryMerge::registerHistoryHandover(
        [](const QUuid& from, const QUuid& into) { QueryHistoryStore::shared().moveHistory(from, into); });
}

QString QueryHistoryStore::defaultDirectory() {
    const QString support = OrvelPaths::applicationSupport();
    const QString base = support.isEmpty() ? QDir::tempPath() + QStringLiteral("/Orvel") : support;
    return base + QStringLiteral("/QueryHistory");
}

void QueryHistoryStore::prepareDirectory() {
    // Failures are ignored here: a later save then logs that it could not write.
    // Backup exclusion has no equivalent on this system.
    if (OrvelPaths::ensureDir(directory_)) ::chmod(QFile::encodeName(directory_).constData(), 0700);
}

QString QueryHistoryStore::filePath(const QUuid& connectionId) const {
    return directory_ + QLatin1Char('/') + uuidText(connectionId) + QStringLiteral(".json");
}

QList<QueryHistoryEntry> QueryHistoryStore::entriesNow(const QUuid& id) {
    // A cached empty list counts as known, so a connection without history reads the disk once.
    // Changes made to the file by others are not noticed while the entry is cached.
    if (const auto it = cache_.constFind(id); it != cache_.constEnd()) return *it;
    QList<QueryHistoryEntry> list;
    const QString path = filePath(id);
    if (const auto data = readRegularFile(path)) {
        if (const auto decoded = decodeQueryHistory(*data)) {
            list = *decoded;
        } else {
            // Set aside rather than let the next save overwrite what could still be recovered.
            const QString aside = path + QStringLiteral(".corrupt");
            // QFile::rename does not replace an existing file, so an earlier set-aside copy has to
            // go first; only the latest one is kept.
            QFile::remove(aside);
            QFile::rename(path, aside);
            debugLog(LogCategory::app,
                     []() -> QString { return QStringLiteral("query history: unreadable history file set aside"); });
        }
    }
    cache_.insert(id, list);
    return list;
}

// fetch_sub returns the count before the subtraction, so 1 means no other record is waiting. With
// three queued the jobs see 3, 2 and 1, and only the third writes. The count must drop even when
// there are no new entries, or no later job would see 1.
void QueryHistoryStore::recordNow(const QList<QueryHistoryEntry>& newEntries, const QUuid& id) {
    // Statements run in quick succession write their file once, when the last record queued has
    // been folded in, not once each.
    const bool lastQueued = recordsQueued_.fetch_sub(1) == 1;
    if (!newEntries.isEmpty()) {
        QList<QueryHistoryEntry> list = entriesNow(id);
        for (const QueryHistoryEntry& entry : newEntries) {
            // Only the newest entry is compared, so running A, B, A leaves three entries. Each new
            // entry goes to the front, so newEntries must come oldest first.
            if (list.isEmpty() || list.first().normalizedSQL() != entry.normalizedSQL()) {
                list.prepend(entry);
            } else {
                // The repeated run supplies the time, duration, row count and error, while the
                // identity stays that of the listed entry. The count goes up by one whatever the
                // new entry carries: 2 becomes 3.
                QueryHistoryEntry folded = entry;
                folded.id = list.first().id;
                folded.runCount = list.first().runCount + 1;
                list.first() = folded;
            }
        }
        // The oldest entries are at the end, so the cut drops those.
        if (list.size() > maxEntries) list.resize(maxEntries);
        cache_.insert(id, list);
        unsaved_.insert(id);
    }
    // Stands outside the check for new entries: an empty record that happens to be last must still
    // write what earlier jobs left unsaved.
    if (lastQueued) saveUnsaved();
}

void QueryHistoryStore::saveUnsaved() {
    // The result of the save is not used. After a failed write the entries remain in the cache,
    // and the next record for that connection writes the whole list again.
    for (const QUuid& id : std::as_const(unsaved_)) save(id, cache_.value(id));
    unsaved_.clear();
}

void QueryHistoryStore::clearNow(const QUuid& id) {
    // Were the mark left, the next write of unsaved lists would create the deleted file again with
    // an empty list.
    unsaved_.remove(id);
    cache_.insert(id, {});
    QFile::remove(filePath(id));
}

void QueryHistoryStore::moveNow(const QUuid& source, const QUuid& target) {
    // Moving a history onto itself would double its entries and then delete the file just written.
    if (source == target) return;
    const QList<QueryHistoryEntry> moved = entriesNow(source);
    if (moved.isEmpty()) return;
    QList<QueryHistoryEntry> list = entriesNow(target);
    list.append(moved);
    // Brings both lists back to newest first. Being stable, it puts the target's entries before
    // moved ones of the same time. Equal statements are not folded together here.
    std::stable_sort(list.begin(), list.end(),
                     [](const QueryHistoryEntry& a, const QueryHistoryEntry& b) { return a.startedAt > b.startedAt; });
    if (list.size() > maxEntries) list.resize(maxEntries);
    // The source goes only once the target's file holds its entries; otherwise both stay as
    // they were and nothing is lost.
    if (!save(target, list)) return;
    // The saved list already holds the target's unsaved entries. A mark left on the source would
    // bring its file back, because its cached list is gone.
    unsaved_.remove(target);
    unsaved_.remove(source);
    cache_.insert(target, list);
    cache_.remove(source);
    QFile::remove(filePath(source));
}

// QSaveFile writes to a temporary file and replaces the real one on commit, so a failed save
// leaves the previous history in place.
bool QueryHistoryStore::save(const QUuid& id, const QList<QueryHistoryEntry>& list) {
    const QString path = filePath(id);
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        // Set before any content is written, so that the statements are readable by the owner only
        // from the start.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(encodeQueryHistory(list)) >= 0 && file.commit();
    }
    if (!ok) {
        debugLog(LogCategory::app,
                 []() -> QString { return QStringLiteral("query history: could not write history file"); });
    }
    return ok;
}

void QueryHistoryStore::entries(const QUuid& connectionId, QObject* context, ListHandler done) {
    // Dropping the context sends runAnswered down its path without an answer, so an empty handler
    // is never called. The other public calls do the same.
    if (!done) context = nullptr;
    runAnswered<QList<QueryHistoryEntry>>(
        queue_, context, [this, connectionId] { return entriesNow(connectionId); }, std::move(done));
}

void QueryHistoryStore::record(const QList<QueryHistoryEntry>& newEntries, const QUuid& connectionId, QObject* context,
                               ListHandler done) {
    if (!done) context = nullptr;
    // Counted on the caller's side before the job is posted, so a job already running can tell
    // that another record follows and leave the writing to it.
    ++recordsQueued_;
    runAnswered<QList<QueryHistoryEntry>>(
        queue_, context,
        [this, newEntries, connectionId, answered = context != nullptr] {
            recordNow(newEntries, connectionId);
            // The list is fetched only when somebody receives it. It comes from the cache, so the
            // answer includes entries not yet written to disk.
            return answered ? entriesNow(connectionId) : QList<QueryHistoryEntry>();
        },
        std::move(done));
}

// Takes its turn in the queue: records posted earlier are wiped, while those posted later start a
// new history.
void QueryHistoryStore::clear(const QUuid& connectionId, QObject* context, std::function<void()> done) {
    if (!done) context = nullptr;
    runAnswered<bool>(
        queue_, context,
        [this, connectionId] {
            clearNow(connectionId);
            // A placeholder, since runAnswered needs a value to deliver; the handler ignores it.
            return true;
        },
        [done = std::move(done)](bool) { done(); });
}

void QueryHistoryStore::moveHistory(const QUuid& source, const QUuid& target, QObject* context,
                                    std::function<void()> done) {
    if (!done) context = nullptr;
    runAnswered<bool>(
        queue_, context,
        [this, source, target] {
            moveNow(source, target);
            // Returned whether or not anything was moved, so done means that the attempt is over,
            // not that the entries are in the target.
            return true;
        },
        [done = std::move(done)](bool) { done(); });
}
