/*
 * Every operation copies the folder and the file path it needs, hands a job to run or runVoid, and
 * returns a future that finishes when the job does. Jobs work through a few helpers: listEntries
 * walks the folder, readDraft loads one file, and encodeDraft and decodeDraft turn a draft into
 * bytes and back. Since the jobs share one serial queue, a load asked for after a save sees that
 * save's result. An empty folder path turns the store off: nothing is queued and futures finish at
 * once with their fallback.
 */
#include "editor/document/EditorDraftStore.h"

#include "common/DebugLog.h"
#include "common/text/IsoDate.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/threads/SerialQueue.h"
#include "connect/DocumentStaging.h"
#include "editor/document/DraftSettlement.h"
#include "editor/document/InterruptedSaves.h"
#include "editor/StoredStandIns.h"

#include <QDir>
#include <QFile>
#include <QPromise>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// The Z in the pattern is literal text, so the date must be turned to UTC first. Fractions are
// dropped: 10:00:00.750 at +02:00 is written as 08:00:00Z.
Json writeDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

// Strict counterpart of writeDate, also handed to stampFromJson so that a baseline's dates follow
// the same rule as savedAt.
std::optional<QDateTime> readDate(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return IsoDate::parse(QString::fromStdString(json.get<std::string>()), IsoDate::Fraction::refused);
}

// A missing key and a value of another type give the same answer, so decodeDraft can refuse both
// with one test.
std::optional<QString> textAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The name stays as the raw bytes the folder gave, so removeEntry can unlink an entry even when
// its name does not survive decoding to a QString.
struct Entry {
    QByteArray name;
    qint64 size = 0;
    std::optional<qint64> modifiedNs;
};

// The folder's entries in listing order, links and folders included, each measured without
// following it. Entries that cannot be measured are left out; none when the folder cannot be
// listed.
std::optional<QList<Entry>> listEntries(const QString& directory) {
    // O_NOFOLLOW makes the open fail when the folder itself was replaced by a link, so neither
    // listing nor trimming wanders into another folder.
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds. It is closed by hand here, and by
    // closedir on the normal path; closing it in both would be a double close.
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    QList<Entry> entries;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        struct stat st {};
        // Measured relative to the open descriptor, so the answer belongs to the folder being
        // listed even if its path changes meanwhile. An entry that vanished since readdir fails
        // here and is skipped.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        Entry e;
        e.name = QByteArray(d->d_name);
        e.size = qMax<qint64>(0, st.st_size);
        // Seconds and nanoseconds become one comparable number: 2 s and 5 ns give 2000000005.
        // Trimming needs the fine part to order drafts written within the same second.
        e.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        entries << e;
    }
    ::closedir(dir);
    return entries;
}

QString entryPath(const QString& directory, const QByteArray& name) {
    return directory + QLatin1Char('/') + QFile::decodeName(name);
}

// Removes a file or a link itself; a folder is left (it holds no draft).
void removeEntry(const QString& directory, const QByteArray& name) {
    ::unlink(QFile::encodeName(directory).append('/').append(name).constData());
}

// byteCount receives the size of the file as read, before decoding, so it can be set even when the
// result is none. Callers must look at the draft first.
std::optional<EditorDraft> readDraft(const QString& path, qint64* byteCount = nullptr) {
    // Regular files only, never through a link, and none larger than the ceiling.
    const SafeFile::Read read = SafeFile::readOwn(path, EditorDraftStore::ceiling);
    if (!read.ok()) return std::nullopt;
    if (byteCount) *byteCount = read.bytes.size();
    return decodeDraft(read.bytes);
}

// A kill after a save's rename but before the save removed its draft leaves a draft whose file
// already holds its text, which would be offered as unsaved edits. Only files on this computer
// can be asked here; a file that cannot be read, or reads as other text, keeps its draft.
void removeDraftsTheirFilesHold(const QString& directory) {
    const auto entries = listEntries(directory);
    if (!entries) return;
    for (const Entry& e : *entries) {
        // The suffix is five bytes long, so a file named just ".json" has no key and is skipped,
        // while "a.json" with six bytes passes.
        if (!e.name.endsWith(".json") || e.name.size() <= 5) continue;
        const auto draft = readDraft(entryPath(directory, e.name));
        // A relative path would be resolved against the process's working directory and could
        // compare the draft with an unrelated file.
        if (!draft || draft->identity.provider != DocumentProvider::local ||
            !QDir::isAbsolutePath(draft->identity.path))
            continue;
        const SafeFile::Read read = SafeFile::readOwn(draft->identity.path, EditorDraftStore::largestCheckedFile);
        if (!read.ok()) continue;
        // The file is decoded with the draft's own encoding, so text is compared with text rather
        // than bytes. A decoding failure holds no DecodedText and leaves the draft alone.
        const auto decoded = decodeText(read.bytes, draft->encoding);
        const auto* text = std::get_if<DecodedText>(&decoded);
        if (text && text->text == draft->text) removeEntry(directory, e.name);
    }
}

void logWriteFailure() {
    debugLog(LogCategory::app, []() -> QString { return QStringLiteral("editor: could not write recovery draft"); });
}

}  // namespace

// Empty bytes mean failure, either an invalid savedAt or an exception along the way. The save jobs
// check for that before touching the disk, so a draft that cannot be encoded leaves the earlier
// file in place.
QByteArray encodeDraft(const EditorDraft& draft) {
    if (!draft.savedAt.isValid()) return {};
    try {
        Json json = Json::object();
        json["identity"] = toJson(draft.identity);
        json["text"] = draft.text.toStdString();
        json["encoding"] = rawValue(draft.encoding).toStdString();
        json["lineEnding"] = rawValue(draft.lineEnding).toStdString();
        // Optional values are left out rather than written as null; decodeDraft reads an absent
        // key as none.
        if (draft.language) json["language"] = draft.language->rawValue().toStdString();
        if (draft.baseline) json["baseline"] = toJson(*draft.baseline, writeDate);
        json["savedAt"] = writeDate(draft.savedAt);
        return QByteArray::fromStdString(json.dump());
    } catch (...) {
        return {};
    }
}

// All or nothing: one bad field refuses the whole draft, so a caller never gets edits paired with
// a guessed encoding or line ending.
std::optional<EditorDraft> decodeDraft(const QByteArray& bytes) {
    // The last argument turns parse exceptions off; malformed input comes back as a discarded
    // value, tested next.
    const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    EditorDraft draft;
    const auto identity = json.find("identity");
    if (identity == json.end()) return std::nullopt;
    const auto id = identityFromJson(*identity);
    if (!id) return std::nullopt;
    draft.identity = *id;
    const auto text = textAt(json, "text");
    const auto encodingName = textAt(json, "encoding");
    const auto lineEndingName = textAt(json, "lineEnding");
    if (!text || !encodingName || !lineEndingName) return std::nullopt;
    draft.text = *text;
    const auto encoding = textEncodingFromRaw(*encodingName);
    const auto lineEnding = lineEndingStyleFromRaw(*lineEndingName);
    if (!encoding || !lineEnding) return std::nullopt;
    draft.encoding = *encoding;
    draft.lineEnding = *lineEnding;
    // Absent and null both mean the language was detected. A name that is present but unknown
    // refuses the draft instead of quietly dropping the choice.
    if (const auto language = json.find("language"); language != json.end() && !language->is_null()) {
        if (!language->is_string()) return std::nullopt;
        draft.language = SyntaxLanguage::fromRawValue(QString::fromStdString(language->get<std::string>()));
        if (!draft.language) return std::nullopt;
    }
    // The same rule as for the language: none is fine, but a baseline that does not read is not
    // treated as a missing one.
    if (const auto baseline = json.find("baseline"); baseline != json.end() && !baseline->is_null()) {
        draft.baseline = stampFromJson(*baseline, readDate);
        if (!draft.baseline) return std::nullopt;
    }
    const auto savedAt = json.find("savedAt");
    if (savedAt == json.end()) return std::nullopt;
    const auto date = readDate(*savedAt);
    if (!date) return std::nullopt;
    draft.savedAt = *date;
    return draft;
}

namespace {
// Never destroyed: its queue may still run when static destructors do.
std::atomic<EditorDraftStore*> sharedStore{nullptr};
}  // namespace

// The pointer is atomic because remove reads it outside call_once. Until the first call here it is
// null, so a store made on its own folder never takes itself for the shared one.
EditorDraftStore& EditorDraftStore::shared() {
    static std::once_flag once;
    std::call_once(once, [] { sharedStore = new EditorDraftStore(defaultDirectory()); });
    return *sharedStore;
}

// A relative XDG_DATA_HOME does not count as a data home, but a non-empty HOME still does. If the
// scratch folder cannot be had either, the result is empty and the store stays off.
QString EditorDraftStore::defaultDirectory() {
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    const bool hasDataHome = (!data.isEmpty() && QDir::isAbsolutePath(data)) || !qgetenv("HOME").isEmpty();
    if (hasDataHome) return OrvelPaths::applicationSupport() + QStringLiteral("/EditorDrafts");
    return SafeFile::privateScratchFolder(QStringLiteral("EditorDrafts")).value_or(QString());
}

// The folder is made on the calling thread, before any job can run. Its result is not kept,
// because each save makes the folder again.
EditorDraftStore::EditorDraftStore(const QString& directory)
    : directory_(directory.isEmpty() ? QString() : QDir::cleanPath(directory)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("Editor drafts"))) {
    if (!directory_.isEmpty()) SafeFile::makePrivateFolder(directory_);
}

// Jobs capture copies and never this, so the store's own members are not touched from the queue.
EditorDraftStore::~EditorDraftStore() { queue_->stop(); }

// The promise is shared because QPromise cannot be copied and both the job and the path for a
// refused job need it. The fallback is copied into the job for the same reason: it is still needed
// here when queueing fails.
template <typename T, typename F>
QFuture<T> EditorDraftStore::run(T fallback, F job) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    // Without a folder every answer is the empty one.
    const bool usable = !directory_.isEmpty();
    const bool queued = usable && queue_->async([promise, job = std::move(job), fallback]() mutable {
        // Starts as the fallback, so a job that throws still finishes the future: totalSize then
        // answers 0 instead of leaving its caller waiting.
        T value = fallback;
        try {
            value = job();
        } catch (...) {
        }
        promise->addResult(std::move(value));
        promise->finish();
    });
    if (!queued) {
        promise->addResult(std::move(fallback));
        promise->finish();
    }
    return future;
}

// The future only says that the job has ended. Success, an exception and a job that was never
// queued all look the same to the caller.
template <typename F>
QFuture<void> EditorDraftStore::runVoid(F job) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    const bool usable = !directory_.isEmpty();
    const bool queued = usable && queue_->async([promise, job = std::move(job)]() mutable {
        try {
            job();
        } catch (...) {
        }
        promise->finish();
    });
    if (!queued) promise->finish();
    return future;
}

// With an empty directory this yields a path under the root. It is never used, because run and
// runVoid queue nothing in that case.
QString EditorDraftStore::pathOf(const DocumentIdentity& identity) const {
    return directory_ + QLatin1Char('/') + identity.draftKey() + QStringLiteral(".json");
}

QFuture<void> EditorDraftStore::save(const EditorDraft& draft) {
    const QString directory = directory_;
    const QString path = pathOf(draft.identity);
    // Logged here because runVoid drops the job when there is no folder, and the job's own logging
    // would never run.
    if (directory.isEmpty()) logWriteFailure();
    return runVoid([directory, path, draft] {
        const QByteArray bytes = encodeDraft(draft);
        // Made again when someone removed it; a link in its place is refused.
        if (bytes.isEmpty() || !SafeFile::makePrivateFolder(directory)) return logWriteFailure();
        // A new file at 0600 renamed over the old one: a reader sees one or the other, and a
        // link planted at the name is replaced, never written through.
        if (!SafeFile::replacePrivate(path, bytes)) logWriteFailure();
    });
}

QFuture<void> EditorDraftStore::saveStored(EditorDraft draft, QString storedText, QString standIns) {
    const QString directory = directory_;
    const QString path = pathOf(draft.identity);
    if (directory.isEmpty()) logWriteFailure();
    return runVoid([directory, path, draft = std::move(draft), stored = std::move(storedText),
                    standIns = std::move(standIns)]() mutable {
        stored.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        draft.text = StoredStandIns::restored(standIns, std::move(stored));
        const QByteArray bytes = encodeDraft(draft);
        if (bytes.isEmpty() || !SafeFile::makePrivateFolder(directory)) return logWriteFailure();
        if (!SafeFile::replacePrivate(path, bytes)) logWriteFailure();
    });
}

QFuture<std::optional<EditorDraft>> EditorDraftStore::load(const DocumentIdentity& identity) {
    const QString path = pathOf(identity);
    return run<std::optional<EditorDraft>>(std::nullopt, [path, identity]() -> std::optional<EditorDraft> {
        auto draft = readDraft(path);
        // A file holding another document's edits is no draft of this one.
        if (!draft || draft->identity != identity) return std::nullopt;
        return draft;
    });
}

// The announcement is made on the calling thread, before the file is gone; the unlink waits its
// turn behind saves already queued, so an earlier save cannot bring the draft back. A missing file
// is no error.
QFuture<void> EditorDraftStore::remove(const DocumentIdentity& identity) {
    const QString path = pathOf(identity);
    // The shared store's drafts are the ones the banner offers.
    if (this == sharedStore.load()) DraftSettlement::announce(identity.draftKey());
    return runVoid([path] { ::unlink(QFile::encodeName(path).constData()); });
}

QFuture<QList<EditorDraftSummary>> EditorDraftStore::drafts(const std::optional<QUuid>& connectionID) {
    const QString directory = directory_;
    return run<QList<EditorDraftSummary>>({}, [directory, connectionID]() -> QList<EditorDraftSummary> {
        QList<EditorDraftSummary> out;
        const auto entries = listEntries(directory);
        if (!entries) return out;
        for (const Entry& e : *entries) {
            if (!e.name.endsWith(".json") || e.name.size() <= 5) continue;
            qint64 byteCount = 0;
            // The whole file is read and decoded just to make a summary, so an unreadable draft is
            // never listed, and the cost grows with the drafts' total size.
            const auto draft = readDraft(entryPath(directory, e.name), &byteCount);
            if (!draft) continue;
            if (connectionID && draft->identity.connectionID != connectionID) continue;
            out << EditorDraftSummary{draft->identity, draft->savedAt, byteCount};
        }
        std::stable_sort(out.begin(), out.end(), [](const EditorDraftSummary& a, const EditorDraftSummary& b) {
            return a.savedAt > b.savedAt;
        });
        return out;
    });
}

// Drafts their files already hold go before the sizes are added up, so they neither count towards
// the ceiling nor push out a draft that is still needed.
QFuture<void> EditorDraftStore::enforceCeiling() {
    const QString directory = directory_;
    return runVoid([directory] {
        InterruptedSaves::sweep();
        removeDraftsTheirFilesHold(directory);
        purgeRemoteDocumentStaging();
        auto entries = listEntries(directory);
        if (!entries) return;
        qint64 total = 0;
        for (const Entry& e : *entries) total += e.size;
        if (total <= ceiling) return;
        // Oldest first; an entry without a date counts as the oldest.
        std::stable_sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
            return a.modifiedNs.value_or(std::numeric_limits<qint64>::min()) <
                   b.modifiedNs.value_or(std::numeric_limits<qint64>::min());
        });
        // For files of 200,000,000, 60,000,000 and 50,000,000 bytes, oldest first, the total of
        // 310,000,000 is over the ceiling. Removing the first leaves 110,000,000 and the loop
        // stops.
        for (const Entry& e : *entries) {
            if (total <= ceiling) break;
            removeEntry(directory, e.name);
            total -= e.size;
            debugLog(LogCategory::app, []() -> QString {
                return QStringLiteral("editor: trimmed a recovery draft to stay under the cache ceiling");
            });
        }
    });
}

// Takes files of any name, not just drafts. Saves queued earlier are written and then removed;
// those queued later survive.
QFuture<void> EditorDraftStore::removeAll() {
    const QString directory = directory_;
    return runVoid([directory] {
        const auto entries = listEntries(directory);
        if (!entries) return;
        for (const Entry& e : *entries) removeEntry(directory, e.name);
    });
}

// Adds up the same sizes that enforceCeiling compares with the ceiling, without opening any file.
QFuture<qint64> EditorDraftStore::totalSize() {
    const QString directory = directory_;
    return run<qint64>(0, [directory]() -> qint64 {
        const auto entries = listEntries(directory);
        if (!entries) return 0;
        qint64 total = 0;
        for (const Entry& e : *entries) total += e.size;
        return total;
    });
}
