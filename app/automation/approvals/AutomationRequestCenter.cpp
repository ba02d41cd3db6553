/*
 * Keeps the requests that automation files for the person to decide and mirrors them in a JSON
 * file. A change copies the list, passes the new one to setRequests, which swaps it in and emits
 * the signals, and then calls save, which prunes, encodes and replaces the file. The constructor
 * loads the file; one that cannot be read marks the store as damaged, and the next save moves it
 * aside before writing. Pruning spares pending requests and limits answered ones by age and
 * number.
 */
#include "automation/approvals/AutomationRequestCenter.h"

#include "automation/control/ControlCaller.h"
#include "common/BoundedJson.h"
#include "common/DebugLog.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "library/OrvelStore.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Center = AutomationRequestCenter;
using Kind = Center::Kind;
using Status = Center::Status;

// Both limits apply to answered requests only; a pending one stays however old it is.
constexpr qsizetype kHistoryLimit = 500;
constexpr int kHistoryDays = 30;
// A store larger than this is no store of ours.
constexpr qint64 kMaxStoreBytes = qint64(64) << 20;

// What is fixed for a kind: the text used in the store and in replies, and the word for its
// subject.
struct KindRow {
    Kind kind;
    const char* raw;
    const char* noun;
};

// A new kind needs a row here. Changing a raw text makes stores that contain the old one
// undecodable as a whole, since decode refuses unknown kinds.
const KindRow kindRows[] = {
    {Kind::deleteConnection, "delete.connection", "connection"},
    {Kind::deleteTunnel, "delete.tunnel", "tunnel"},
    {Kind::deleteCredential, "delete.credential", "credential"},
    {Kind::deleteWorkspace, "delete.workspace", "workspace"},
    {Kind::deleteSecret, "delete.secret", "secret"},
    {Kind::deleteNote, "delete.note", "note"},
    {Kind::grantExec, "grant.exec", "connection"},
    {Kind::grantWrite, "grant.write", "connection"},
    {Kind::grantPath, "grant.path", "folder"},
    {Kind::grantSecret, "grant.secret", "secret"},
    {Kind::grantLibrary, "grant.library", "client"},
    {Kind::linkCredential, "link.credential", "connection"},
    {Kind::linkTunnel, "link.tunnel", "connection"},
};

// Indexed by the integer value of Status, and statusFromRaw casts the index back, so the order
// must follow the enum.
const char* const statusRows[] = {"pending", "approved", "declined", "cancelled", "failed"};

const KindRow& rowOf(Kind kind) {
    for (const KindRow& row : kindRows)
        if (row.kind == kind) return row;
    // Reached only by a kind without a row, which would then carry the texts of the first one.
    return kindRows[0];
}

QString quotedSubject(const QString& subject) { return QStringLiteral("\u201C") + subject + QStringLiteral("\u201D"); }

// The whole file, or none. Opens without following a link and without waiting on a FIFO, and
// takes a regular file only. `existed` tells a missing file from one that could not be read.
std::optional<QByteArray> readStore(const QString& path, bool* existed) {
    // lstat looks at the link itself, so even a link that points nowhere counts as existing and is
    // not taken for a missing file.
    struct stat st {};
    *existed = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (!*existed) return std::nullopt;
    const SafeFile::Read read = SafeFile::read(path, kMaxStoreBytes);
    if (!read.ok()) return std::nullopt;
    return read.bytes;
}

// A missing key and a value that is no string both give nullopt: decode refuses the store for that
// in a required field and reads it as empty in the later-added ones.
std::optional<QString> textField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

QList<Kind> AutomationRequestCenter::allKinds() {
    QList<Kind> out;
    for (const KindRow& row : kindRows) out.append(row.kind);
    return out;
}

QString AutomationRequestCenter::rawValue(Kind kind) { return QString::fromLatin1(rowOf(kind).raw); }

std::optional<Kind> AutomationRequestCenter::kindFromRaw(const QString& raw) {
    for (const KindRow& row : kindRows)
        if (raw == QLatin1String(row.raw)) return row.kind;
    return std::nullopt;
}

QString AutomationRequestCenter::rawValue(Status status) { return QString::fromLatin1(statusRows[int(status)]); }

std::optional<Status> AutomationRequestCenter::statusFromRaw(const QString& raw) {
    for (int i = 0; i < int(std::size(statusRows)); ++i)
        if (raw == QLatin1String(statusRows[i])) return Status(i);
    return std::nullopt;
}

QString AutomationRequestCenter::subjectNoun(Kind kind) { return QString::fromLatin1(rowOf(kind).noun); }

// The spans the person can choose from when approving. Write and library grants have no "always",
// and a secret can be allowed once, for an hour or always. The default covers the delete and link
// kinds, which have no span.
QList<GrantSpan> AutomationRequestCenter::allowedSpans(Kind kind) {
    using S = GrantSpan;
    switch (kind) {
    case Kind::grantExec:
    case Kind::grantPath:
        return {S::oneHour, S::oneDay, S::oneWeek, S::untilQuit, S::always};
    case Kind::grantWrite:
    case Kind::grantLibrary:
        return {S::oneHour, S::oneDay, S::oneWeek, S::untilQuit};
    case Kind::grantSecret:
        return {S::once, S::oneHour, S::always};
    default:
        return {};
    }
}

QString AutomationRequestCenter::approveButtonTitle(GrantSpan span, Kind kind) {
    switch (span) {
    case GrantSpan::once:
        return QStringLiteral("Allow Once");
    case GrantSpan::oneHour:
        return QStringLiteral("Allow for 1 Hour");
    case GrantSpan::oneDay:
        return QStringLiteral("Allow for 24 Hours");
    case GrantSpan::oneWeek:
        return QStringLiteral("Allow for 1 Week");
    case GrantSpan::untilQuit:
        return QStringLiteral("Allow Until Orvel Quits");
    case GrantSpan::always:
        return kind == Kind::grantSecret ? QStringLiteral("Mark Readable") : QStringLiteral("Allow Always");
    }
    return QString();
}

QString AutomationRequestCenter::bulletList(const QStringList& names) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList sorted = names;
    // Names that differ only in case compare equal, and as this sort is not stable, their order
    // among themselves is not fixed.
    std::sort(sorted.begin(), sorted.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QStringList lines;
    for (const QString& name : sorted) lines.append(QStringLiteral("\u2022  ") + name);
    return lines.join(QLatin1Char('\n'));
}

// Without a path the center works in memory only: load does nothing, and save reports success
// without writing.
std::optional<QString> AutomationRequestCenter::defaultStorePath() {
    if (OrvelStore::isEphemeralRun()) return std::nullopt;
    const QString folder = OrvelPaths::groupContainer();
    if (folder.isEmpty()) return std::nullopt;
    return QDir(folder).filePath(QStringLiteral("automation-requests.json"));
}

// Converts to UTC and drops fractions of a second, so 12:00:00.750 at +02:00 becomes 10:00:00Z. A
// date read back from the store can thus be up to a second earlier than the one that was held in
// memory.
QString AutomationRequestCenter::isoDate(const QDateTime& at) {
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> AutomationRequestCenter::parseIsoDate(const QString& text) {
    // Whole seconds only: a fraction makes the date, and so the whole store, unreadable.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    // The pattern checks only the shape, so a 30th of February gets this far and is turned down by
    // isValid. An offset is accepted and converted: 12:00:00+02:00 becomes 10:00:00 UTC.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid()) return std::nullopt;
    return at.toUTC();
}

QString AutomationRequestCenter::Request::title() const {
    switch (kind) {
    case Kind::grantExec:
        return QStringLiteral("Let automation run commands on ") + quotedSubject(subject);
    case Kind::grantWrite:
        return QStringLiteral("Let automation change ") + quotedSubject(subject);
    case Kind::grantPath:
        return QStringLiteral("Let automation use the folder ") + quotedSubject(subject);
    case Kind::grantSecret:
        return QStringLiteral("Let automation read the secret ") + quotedSubject(subject);
    case Kind::grantLibrary:
        return QStringLiteral("Let ") + quotedSubject(subject) + QStringLiteral(" add to the library");
    case Kind::linkCredential:
        return QStringLiteral("Let automation give a stored login to ") + quotedSubject(subject);
    case Kind::linkTunnel:
        return QStringLiteral("Let automation route ") + quotedSubject(subject) +
               QStringLiteral(" through a jump host");
    default:
        return QStringLiteral("Delete ") + subjectNoun(kind) + QLatin1Char(' ') + quotedSubject(subject);
    }
}

// An ordered object, so the keys keep the order of these lines. Unlike encode, it leaves out empty
// texts, so a client must expect workspace, reason, resolvedAt and outcome to be absent.
nlohmann::ordered_json AutomationRequestCenter::Request::replyDictionary() const {
    nlohmann::ordered_json reply;
    reply["requestID"] = id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    reply["kind"] = rawValue(kind).toStdString();
    reply["subject"] = subject.toStdString();
    reply["status"] = rawValue(status).toStdString();
    reply["requester"] = requester.toStdString();
    reply["filedAt"] = isoDate(at).toStdString();
    reply["consequences"] = consequences.toStdString();
    if (!workspace.isEmpty()) reply["workspace"] = workspace.toStdString();
    if (!reason.isEmpty()) reply["reason"] = reason.toStdString();
    if (resolvedAt) reply["resolvedAt"] = isoDate(*resolvedAt).toStdString();
    if (!outcome.isEmpty()) reply["outcome"] = outcome.toStdString();
    return reply;
}

// The date of the answer, or of filing while there is none; it decides both the age in
// pruneHistory and the order of the history.
QDateTime AutomationRequestCenter::Request::keyDate() const { return resolvedAt.value_or(at); }

// Once a holder is recorded, only the holder counts and an equal name is not enough. The name
// decides only for requests without one, such as those from a store written before the field
// existed.
bool AutomationRequestCenter::Request::filedBy(const ControlCaller& caller) const {
    return holder.isEmpty() ? requester == caller.name : holder == caller.grantHolder();
}

AutomationRequestCenter& AutomationRequestCenter::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit. The
    // first call reads the store.
    static AutomationRequestCenter* center = new AutomationRequestCenter(defaultStorePath());
    return *center;
}

AutomationRequestCenter::AutomationRequestCenter(std::optional<QString> storePath, Clock clock, QObject* parent)
    : QObject(parent), m_storePath(std::move(storePath)), m_clock(std::move(clock)) {
    // Comes after the path and the clock are set, because loading needs the first and pruning the
    // second. The signals this emits reach nobody, as nothing can be connected yet.
    load();
}

QDateTime AutomationRequestCenter::now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

// Swaps in the whole list and emits only on a real change. pendingChanged follows the number of
// pending requests: exchanging one pending request for another emits requestsChanged alone.
void AutomationRequestCenter::setRequests(const QList<Request>& requests) {
    if (requests == m_requests) return;
    // Must be counted before the assignment, or there would be no old number to compare with.
    const int before = pendingCount();
    m_requests = requests;
    Q_EMIT requestsChanged();
    if (pendingCount() != before) Q_EMIT pendingChanged();
}

// Keeps the order of the list, in which add puts the newest request last.
QList<AutomationRequestCenter::Request> AutomationRequestCenter::pending() const {
    QList<Request> out;
    for (const Request& r : m_requests)
        if (r.status == Status::pending) out.append(r);
    return out;
}

QList<AutomationRequestCenter::Request> AutomationRequestCenter::resolved() const {
    QList<Request> out;
    for (const Request& r : m_requests)
        if (r.status != Status::pending) out.append(r);
    // Latest answer first; requests with equal dates keep their order in the list.
    std::stable_sort(out.begin(), out.end(),
                     [](const Request& a, const Request& b) { return a.keyDate() > b.keyDate(); });
    return out;
}

std::optional<AutomationRequestCenter::Request> AutomationRequestCenter::request(const QUuid& id) const {
    // Hands out a copy, so a caller that needs a later status has to ask again.
    for (const Request& r : m_requests)
        if (r.id == id) return r;
    return std::nullopt;
}

int AutomationRequestCenter::pendingCount() const {
    return int(std::count_if(m_requests.begin(), m_requests.end(),
                             [](const Request& r) { return r.status == Status::pending; }));
}

// Drops by age first and then by number. It changes only the list in memory; writing the file is
// up to the caller.
void AutomationRequestCenter::pruneHistory() {
    const QDateTime cutoff = now().addDays(-kHistoryDays);
    QList<Request> kept;
    // A request answered exactly at the cut-off is still kept.
    for (const Request& r : m_requests)
        if (r.status == Status::pending || r.keyDate() >= cutoff) kept.append(r);
    QList<Request> answered;
    for (const Request& r : kept)
        if (r.status != Status::pending) answered.append(r);
    if (answered.size() > kHistoryLimit) {
        // Only this helper list is sorted. The surplus is removed from kept by id, so the
        // remaining requests keep their order.
        std::stable_sort(answered.begin(), answered.end(),
                         [](const Request& a, const Request& b) { return a.keyDate() > b.keyDate(); });
        QSet<QUuid> dropped;
        // With 503 answered requests the indexes 500 to 502 go, which are the three oldest after
        // the sort.
        for (qsizetype i = kHistoryLimit; i < answered.size(); ++i) dropped.insert(answered[i].id);
        kept.removeIf([&](const Request& r) { return dropped.contains(r.id); });
    }
    setRequests(kept);
}

// Removes the answered requests and leaves the pending ones.
void AutomationRequestCenter::clearHistory() {
    setRequests(pending());
    save();
}

// Returns nullopt both for an unknown id and for a request that is already answered, so an answer
// is not overwritten.
std::optional<AutomationRequestCenter::Request> AutomationRequestCenter::cancel(const QUuid& id) {
    // Edited as a copy: setRequests compares the new list with the old one, and a change made in
    // m_requests itself would look like none and emit nothing.
    QList<Request> list = m_requests;
    for (Request& r : list) {
        if (r.id != id) continue;
        if (r.status != Status::pending) return std::nullopt;
        r.status = Status::cancelled;
        r.resolvedAt = now();
        r.outcome = QStringLiteral("withdrawn by ") + r.requester;
        const Request updated = r;
        setRequests(list);
        // The result is not used: if the write fails, the withdrawal holds in memory and goes out
        // with the next save that succeeds, since each save writes the whole list.
        save();
        return updated;
    }
    return std::nullopt;
}

// The id must not be in the list yet, because request and cancel stop at the first match.
void AutomationRequestCenter::add(const Request& request) {
    QList<Request> list = m_requests;
    list.append(request);
    setRequests(list);
    save();
}

QByteArray AutomationRequestCenter::encode(const QList<Request>& requests) {
    // nlohmann's plain json keeps object keys sorted in byte order.
    nlohmann::json array = nlohmann::json::array();
    for (const Request& r : requests) {
        nlohmann::json o;
        o["at"] = isoDate(r.at).toStdString();
        o["consequences"] = r.consequences.toStdString();
        o["id"] = r.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        o["kind"] = rawValue(r.kind).toStdString();
        // Written even when empty, like the reason and the workspace, because decode refuses an
        // entry that lacks one of these keys.
        o["outcome"] = r.outcome.toStdString();
        o["reason"] = r.reason.toStdString();
        o["requester"] = r.requester.toStdString();
        if (r.resolvedAt) o["resolvedAt"] = isoDate(*r.resolvedAt).toStdString();
        o["sourceRaw"] = r.sourceRaw.toStdString();
        o["status"] = rawValue(r.status).toStdString();
        o["subject"] = r.subject.toStdString();
        if (!r.subjectID.isEmpty()) o["subjectID"] = r.subjectID.toStdString();
        if (!r.holder.isEmpty()) o["holder"] = r.holder.toStdString();
        if (!r.linkedID.isEmpty()) o["linkedID"] = r.linkedID.toStdString();
        o["workspace"] = r.workspace.toStdString();
        array.push_back(std::move(o));
    }
    std::string text;
    try {
        // Invalid UTF-8 is replaced instead of throwing, so one odd text cannot block the saving
        // of all requests. Anything else that throws yields empty bytes, which save takes as
        // failure; an empty list is "[]" and cannot be confused with that.
        text = array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return {};
    }
    // "/" occurs only inside texts here: every one is written escaped, as the file always was.
    QByteArray bytes = QByteArray::fromStdString(text);
    // The text a/b is stored as a\/b. JSON reads both forms alike, so decode needs no reverse
    // step.
    bytes.replace("/", "\\/");
    return bytes;
}

// All or nothing: a single bad entry makes the result nullopt. The store then counts as damaged
// and is kept aside, instead of losing that entry unnoticed at the next save.
std::optional<QList<AutomationRequestCenter::Request>> AutomationRequestCenter::decode(const QByteArray& bytes) {
    const nlohmann::json array = BoundedJson::parse<nlohmann::json>(bytes);
    if (!array.is_array()) return std::nullopt;
    QList<Request> out;
    for (const nlohmann::json& o : array) {
        if (!o.is_object()) return std::nullopt;
        Request r;
        const auto at = textField(o, "at");
        const auto id = textField(o, "id");
        const auto kind = textField(o, "kind");
        const auto status = textField(o, "status");
        const auto consequences = textField(o, "consequences");
        const auto outcome = textField(o, "outcome");
        const auto reason = textField(o, "reason");
        const auto requester = textField(o, "requester");
        const auto sourceRaw = textField(o, "sourceRaw");
        const auto subject = textField(o, "subject");
        const auto workspace = textField(o, "workspace");
        if (!at || !id || !kind || !status || !consequences || !outcome || !reason || !requester || !sourceRaw ||
            !subject || !workspace)
            return std::nullopt;
        const auto atDate = parseIsoDate(*at);
        const auto kindValue = kindFromRaw(*kind);
        const auto statusValue = statusFromRaw(*status);
        // A malformed text gives a null QUuid, so the one isNull test below catches that as well
        // as an id of all zeros.
        const QUuid uuid(*id);
        if (!atDate || !kindValue || !statusValue || uuid.isNull()) return std::nullopt;
        // Tells an absent key, which is allowed, from one that is present but no readable date,
        // which makes the store unreadable. textField alone gives nullopt for both.
        if (o.contains("resolvedAt")) {
            const auto resolvedText = textField(o, "resolvedAt");
            if (!resolvedText) return std::nullopt;
            const auto resolved = parseIsoDate(*resolvedText);
            if (!resolved) return std::nullopt;
            r.resolvedAt = *resolved;
        }
        r.id = uuid;
        r.kind = *kindValue;
        r.status = *statusValue;
        r.at = *atDate;
        r.consequences = *consequences;
        r.outcome = *outcome;
        r.reason = *reason;
        r.requester = *requester;
        r.sourceRaw = *sourceRaw;
        r.subject = *subject;
        r.workspace = *workspace;
        // Added later: a file without it stays readable.
        r.subjectID = textField(o, "subjectID").value_or(QString());
        // Left empty, it makes filedBy fall back to the requester's name.
        r.holder = textField(o, "holder").value_or(QString());
        r.linkedID = textField(o, "linkedID").value_or(QString());
        out.append(r);
    }
    return out;
}

void AutomationRequestCenter::load() {
    if (!m_storePath) return;
    bool existed = false;
    const std::optional<QByteArray> bytes = readStore(*m_storePath, &existed);
    if (!bytes) {
        // A missing file is the normal first start with an empty list; one that exists but cannot
        // be read is damaged and must not be overwritten.
        m_damaged = existed;
        return;
    }
    const std::optional<QList<Request>> decoded = decode(*bytes);
    if (!decoded) {
        // The list stays empty, while the file stays in place until the next save moves it.
        m_damaged = true;
        return;
    }
    setRequests(*decoded);
    // Prunes in memory only; the file keeps the expired requests until the next save.
    pruneHistory();
}

// Needs a store path, which save checks before calling. A file that is already gone (ENOENT)
// counts as moved. On failure the damaged flag stays up, so the next save tries again.
bool AutomationRequestCenter::setDamagedAside(QString* problem) {
    const QString aside = *m_storePath + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // rename() moves a link or a FIFO itself, never what it points to.
    if (::rename(QFile::encodeName(*m_storePath).constData(), QFile::encodeName(aside).constData()) != 0 &&
        errno != ENOENT) {
        *problem = QStringLiteral("the unreadable store could not be set aside: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("automation requests: the unreadable store was set aside as ") + aside;
    });
    m_damaged = false;
    return true;
}

// Returns true when the list was written or there is no path to write to, and false when nothing
// was replaced. The order matters: an unreadable store has to be out of the way before the new
// file takes its name.
bool AutomationRequestCenter::save() {
    // Comes before encoding so that expired requests do not reach the file. It can emit the change
    // signals.
    pruneHistory();
    if (!m_storePath) return true;
    const QByteArray bytes = encode(m_requests);
    if (bytes.isEmpty()) return false;
    QString problem;
    // Reads problem by reference, so each caller sets it before calling.
    const auto fail = [&]() {
        debugLog(LogCategory::app,
                 [&]() -> QString { return QStringLiteral("automation requests could not be saved: ") + problem; });
        return false;
    };
    if (m_damaged && !setDamagedAside(&problem)) return fail();

    const QString folder = QFileInfo(*m_storePath).absolutePath();
    // Also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        problem = QStringLiteral("cannot create ") + folder;
        return fail();
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Whatever sits at the path now that is no regular file (a link planted since) is moved
    // aside, never written through.
    struct stat st {};
    if (::lstat(QFile::encodeName(*m_storePath).constData(), &st) == 0 &&
        SafeFile::kindOf(st) != SafeFile::Kind::regular) {
        // Raised before the move, so that a failed move is tried again by the next save; a
        // successful one clears it.
        m_damaged = true;
        if (!setDamagedAside(&problem)) return fail();
    }
    // Writes to a temporary file that takes the store's name only in commit, so a failure on the
    // way leaves the previous store whole.
    QSaveFile file(*m_storePath);
    // Where no temporary file can be created, open then fails instead of overwriting the store in
    // place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        problem = file.errorString();
        return fail();
    }
    // Set before the content is written, so that other users cannot read it from the temporary
    // file in the meantime.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write skips the commit, so a truncated list does not replace the store.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        problem = file.errorString();
        file.cancelWriting();
        return fail();
    }
    ::chmod(QFile::encodeName(*m_storePath).constData(), 0600);
    return true;
}

#include "moc_AutomationRequestCenter.cpp"
