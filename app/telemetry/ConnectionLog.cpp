#include "telemetry/ConnectionLog.h"

#include "common/Paths.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ConnectionLog {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr int kKeepDays = 30;

// Set on the queue after the first write of the process; read only there.
bool g_pruned = false;

std::string utf8(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The day files carry the extension "jsonl": the text after the last dot of a name that does
// not start with it.
bool hasLogExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && QStringView(name).mid(dot + 1) == QLatin1String("jsonl");
}

QStringList listFolder(const QString& folder) {
    // A folder that cannot be listed counts as empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::NoSort);
}

// mkdir -p with every folder it creates at 0700; existing folders are left as they are.
bool makeFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty()) return false;
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString path = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        path += part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The n-digit number at s[i], or -1.
int digits(QStringView s, qsizetype i, qsizetype n) {
    if (i + n > s.size()) return -1;
    int v = 0;
    for (qsizetype k = i; k < i + n; ++k) {
        const QChar c = s[k];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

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

bool matches(const Entry& e, const Query& q, const QString& needle) {
    if (q.since && e.at < *q.since) return false;
    if (q.event && e.event != eventName(*q.event)) return false;
    if (q.failedOnly && !((e.ok && !*e.ok) || e.event == QLatin1String("heldOff"))) return false;
    if (q.connection && (!e.connection || *e.connection != *q.connection)) return false;
    if (q.server) {
        if (!e.server.contains(needle)) {
            if (!e.address || !e.address->toLower().contains(needle)) return false;
        }
    }
    return true;
}

}  // namespace

// ---- events ----

const QList<Event>& allEvents() {
    static const QList<Event> all{Event::login,          Event::lease,
                                  Event::heldOff,        Event::cooldown,
                                  Event::credentialHold, Event::credentialHoldLifted,
                                  Event::closed};
    return all;
}

QString eventName(Event event) {
    switch (event) {
    case Event::login: return QStringLiteral("login");
    case Event::lease: return QStringLiteral("lease");
    case Event::heldOff: return QStringLiteral("heldOff");
    case Event::cooldown: return QStringLiteral("cooldown");
    case Event::credentialHold: return QStringLiteral("credentialHold");
    case Event::credentialHoldLifted: return QStringLiteral("credentialHoldLifted");
    case Event::closed: return QStringLiteral("closed");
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
    return at == o.at && event == o.event && server == o.server && address == o.address &&
           connection == o.connection && kind == o.kind && origin == o.origin && caller == o.caller &&
           ok == o.ok && durationMS == o.durationMS && waitedMS == o.waitedMS && seconds == o.seconds &&
           error == o.error && detail == o.detail;
}

void setCaller(Entry& entry, const std::optional<QString>& caller) {
    entry.caller = caller;
    entry.origin = caller ? QStringLiteral("automation") : QStringLiteral("app");
}

QString formatDate(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs); }

QDateTime parseDate(const QString& text) {
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|+HH:mm|-HH:mm)
    const QStringView s(text);
    if (s.size() < 20) return {};
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return {};
    if (s[4] != QLatin1Char('-') || s[7] != QLatin1Char('-') || s[10] != QLatin1Char('T') ||
        s[13] != QLatin1Char(':') || s[16] != QLatin1Char(':'))
        return {};
    qsizetype i = 19;
    int ms = 0;
    if (s[i] == QLatin1Char('.')) {
        ++i;
        const qsizetype start = i;
        while (i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')) {
            if (i - start < 3) ms = ms * 10 + (s[i].unicode() - '0');
            ++i;
        }
        if (i == start) return {};
        for (qsizetype k = i - start; k < 3; ++k) ms *= 10;
    }
    int offset = 0;
    if (i < s.size() && s[i] == QLatin1Char('Z')) {
        ++i;
    } else if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        const int sign = s[i] == QLatin1Char('+') ? 1 : -1;
        const int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        if (oh < 0 || om < 0 || s[i + 3] != QLatin1Char(':') || oh > 23 || om > 59) return {};
        offset = sign * (oh * 3600 + om * 60);
        i += 6;
    } else {
        return {};
    }
    if (i != s.size()) return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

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
        const std::string text = j.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Entry> decode(const QByteArray& line, QString* error) {
    const ordered_json j = ordered_json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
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
        if (qEnvironmentVariableIsSet(var))
            return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/orvel-test-connection-log"));
    }
    return OrvelPaths::connectionLogs();
}

QString fileName(const QDateTime& date) {
    return QLocale::c().toString(date.toLocalTime().date(), QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".jsonl");
}

QString serverKey(const QString& host, std::optional<int> port) {
    qsizetype begin = 0, end = host.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(host[begin])) ++begin;
    while (end > begin && blank(host[end - 1])) --end;
    QString h = host.mid(begin, end - begin);
    const qsizetype at = h.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) h = h.mid(at + 1);
    return h.toLower() + QLatin1Char(':') + QString::number(port.value_or(22));
}

// ---- files ----

void append(const Entry& entry) {
    const std::optional<QByteArray> encoded = encode(entry);
    if (!encoded) return;
    const QString folder = directory();
    const QDateTime at = entry.at;
    queue().async([folder, bytes = *encoded, at] {
        write(folder, bytes, at);
        if (!g_pruned) {
            g_pruned = true;
            prune(folder, QDateTime::currentDateTime());
        }
    });
}

void write(const QString& folder, const QByteArray& encoded, const QDateTime& at) {
    if (!makeFolder(folder)) return;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder + QLatin1Char('/') + fileName(at)));
    // Never through a symlink; read access only to look at the last byte.
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        ::close(fd);
        return;
    }
    QByteArray line;
    line.reserve(encoded.size() + 2);
    // A file cut off mid-line (a crash during a write) would glue this entry onto the broken
    // line and lose both: end that line first.
    if (end > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n') line.append('\n');
    }
    line.append(encoded);
    line.append('\n');
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    (void)written;
    ::close(fd);
}

void prune(const QString& folder, const QDateTime& now) {
    const QDateTime cutoff = now.toLocalTime().addDays(-kKeepDays);
    if (!cutoff.isValid()) return;  // the distant past: nothing is older
    const QString cutoffName = fileName(cutoff);
    for (const QString& name : listFolder(folder)) {
        if (!hasLogExtension(name) || !(name < cutoffName)) continue;
        // unlink removes files and symlinks (never what they point to) and leaves folders alone.
        ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

ReadResult read(const QString& folder, const Query& query) {
    QStringList names;
    for (const QString& name : listFolder(folder))
        if (hasLogExtension(name)) names.append(name);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return b < a; });

    const QString startName = query.since ? fileName(*query.since) : QString();
    const QString needle = query.server ? query.server->toLower() : QString();
    ReadResult result;
    for (const QString& name : names) {
        // Older days are never opened.
        if (name < startName) continue;
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        file.close();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        if (decoder.hasError()) continue;
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            std::optional<Entry> entry = decode(it->toUtf8());
            if (!entry || !matches(*entry, query, needle)) continue;
            result.entries.append(std::move(*entry));
            if (result.entries.size() > query.limit) {
                result.entries.resize(std::max(0, query.limit));
                result.truncated = true;
                return result;
            }
        }
    }
    return result;
}

// ---- the queue ----

class SerialQueue::Worker {
public:
    explicit Worker(const QString& name) : label(name) {
        thread = std::thread([this] { loop(); });
    }

    void loop() {
        // Thread names are cut to 15 bytes by the kernel.
        ::pthread_setname_np(::pthread_self(), label.toUtf8().left(15).constData());
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;  // stopping, and everything queued has run
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A failing job must not take the queue down with it.
            }
        }
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    const QString label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
};

SerialQueue::SerialQueue(const QString& label) : worker_(std::make_unique<Worker>(label)) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake.notify_one();
    // Pending writes still reach their files before the thread ends.
    if (worker_->thread.joinable() && !isCurrent()) worker_->thread.join();
    else if (worker_->thread.joinable()) worker_->thread.detach();
}

QString SerialQueue::label() const { return worker_->label; }

void SerialQueue::async(std::function<void()> job) { worker_->post(std::move(job)); }

void SerialQueue::sync(const std::function<void()>& job) {
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    worker_->post([&] {
        struct Signal {
            std::mutex& m;
            std::condition_variable& cv;
            bool& done;
            ~Signal() {
                std::lock_guard lock(m);
                done = true;
                cv.notify_one();
            }
        } signal{m, cv, done};
        job();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_->thread.get_id(); }

SerialQueue& queue() {
    static SerialQueue q(QStringLiteral("orvel.connection-log"));
    return q;
}

}  // namespace ConnectionLog
