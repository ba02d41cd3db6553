#include "telemetry/CrashReporter.h"

#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/http/HttpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
const QString kFresh = QStringLiteral("new-");
const QString kPending = QStringLiteral("pending-");
const QString kSuffix = QStringLiteral(".report");

// Everything the handler touches exists before any signal can come.
int g_folder = -1;
volatile sig_atomic_t g_handling = 0;
// Cleared when the person turns crash reports off: a crash after that writes nothing.
volatile sig_atomic_t g_writing = 1;
alignas(16) char g_altStack[64 * 1024];

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "SIGNAL";
    }
}

// Async-signal-safe text building: no allocation, no locale, no stdio.
struct Line {
    char text[160];
    size_t size = 0;
    void add(const char* s) {
        while (*s && size < sizeof text) text[size++] = *s++;
    }
    void add(unsigned long long n) {
        char digits[24];
        int count = 0;
        do digits[count++] = char('0' + n % 10);
        while ((n /= 10) && count < 24);
        while (count && size < sizeof text) text[size++] = digits[--count];
    }
};

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

void onFatalSignal(int sig, siginfo_t*, void*) {
    if (!g_handling && g_writing) {
        g_handling = 1;
        const int savedErrno = errno;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        Line name;
        name.add("new-");
        name.add((unsigned long long)now.tv_sec);
        name.add("-");
        name.add((unsigned long long)getpid());
        name.add("-");
        name.add((unsigned long long)sig);
        name.add(".report");
        name.text[std::min(name.size, sizeof name.text - 1)] = '\0';
        const int fd = ::openat(g_folder, name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            Line head;
            head.add("orvel-crash 1\nsignal ");
            head.add((unsigned long long)sig);
            head.add(" ");
            head.add(signalName(sig));
            head.add("\ntime ");
            head.add((unsigned long long)now.tv_sec);
            head.add("\nframes\n");
            writeAll(fd, head.text, head.size);
            void* frames[kMaxFrames];
            const int count = backtrace(frames, kMaxFrames);
            backtrace_symbols_fd(frames, count, fd);
            ::close(fd);
        }
        errno = savedErrno;
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);
    raise(sig);
}

bool isReportName(const QString& name) {
    return (name.startsWith(kFresh) || name.startsWith(kPending)) && name.endsWith(kSuffix);
}

// The folder as this user's own private folder, opened without following a link.
int openFolder(const QString& path) {
    if (path.isEmpty() || !OrvelPaths::ensurePrivateDir(path)) return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The report files of the folder, oldest first, regular files only (a link is never followed).
QStringList reportFiles(int folder, const QString& path) {
    QStringList out;
    const QStringList names =
        QDir(path).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!isReportName(name)) continue;
        struct stat st {};
        if (fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.append(name);
    }
    // By the time in the name, whatever the prefix.
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('-'), 1, 1).toLongLong() < b.section(QLatin1Char('-'), 1, 1).toLongLong();
    });
    return out;
}

// Every report file of the folder, oldest first, with its size; links and FIFOs included, so
// that removing them leaves nothing behind (unlinkat removes a link, never what it names).
QList<std::pair<QString, qint64>> reportEntries(int folder, const QString& path) {
    QList<std::pair<QString, qint64>> out;
    const QStringList names =
        QDir(path).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!isReportName(name)) continue;
        struct stat st {};
        if (fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.append({name, S_ISREG(st.st_mode) ? qint64(st.st_size) : 0});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first.section(QLatin1Char('-'), 1, 1).toLongLong() <
               b.first.section(QLatin1Char('-'), 1, 1).toLongLong();
    });
    return out;
}

// What is kept stays within the bounds: a file too large to send goes, then the oldest beyond
// the count or the bytes.
void pruneReports(int folder, const QString& path) {
    QList<std::pair<QString, qint64>> entries = reportEntries(folder, path);
    const auto remove = [folder](const QString& name) {
        (void)unlinkat(folder, QFile::encodeName(name).constData(), 0);
    };
    qint64 total = 0;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second > CrashReporter::maxReportBytes) {
            remove(it->first);
            it = entries.erase(it);
        } else {
            total += it->second;
            ++it;
        }
    }
    while (!entries.isEmpty() && (entries.size() > CrashReporter::maxKept || total > CrashReporter::maxKeptBytes)) {
        total -= entries.front().second;
        remove(entries.takeFirst().first);
    }
}

// The one safe reading: regular files only, no link followed, no FIFO waited on, a byte limit.
std::optional<QByteArray> readReportFile(int folder, const QString& name) {
    SafeFile::Options options;
    options.maxBytes = CrashReporter::maxReportBytes;
    const SafeFile::Opened file = SafeFile::openAt(folder, QFile::encodeName(name), options);
    if (!file.isOpen()) return std::nullopt;
    SafeFile::Read read = SafeFile::readRest(file, CrashReporter::maxReportBytes);
    if (!read.ok()) return std::nullopt;
    return read.bytes;
}

}  // namespace

std::optional<CrashReport> CrashReport::parse(const QByteArray& file) {
    const QList<QByteArray> lines = file.split('\n');
    if (lines.size() < 4 || lines[0] != "orvel-crash 1" || !lines[1].startsWith("signal ")) return std::nullopt;
    const QList<QByteArray> signal = lines[1].split(' ');
    if (signal.size() < 3) return std::nullopt;
    Error error;
    error.errorClass = QString::fromUtf8(signal[2]);
    error.message = QStringLiteral("%1 (signal %2)").arg(error.errorClass, QString::fromUtf8(signal[1]));
    bool inFrames = false;
    for (const QByteArray& raw : lines.mid(2)) {
        if (raw == "frames") {
            inFrames = true;
            continue;
        }
        if (!inFrames || raw.isEmpty()) continue;
        const QString line = QString::fromUtf8(raw);
        // "image(symbol+offset) [address]" or "image [address]"
        qsizetype end = line.indexOf(QLatin1Char('('));
        if (end < 0) end = line.indexOf(QLatin1String(" ["));
        if (end < 0) end = line.size();
        error.stacktrace.append({line.left(end), line.mid(end)});
    }
    CrashReport report;
    report.errors.append(error);
    report.threads.append({error.stacktrace});
    return report;
}

QByteArray CrashReport::toJson(const QSet<QString>& redactedKeys) const {
    using Json = nlohmann::ordered_json;
    const auto text = [](const QString& s) { return s.toStdString(); };
    const auto optional = [&](const std::optional<QString>& s) { return s ? Json(text(*s)) : Json(nullptr); };
    const auto frames = [&](const QList<CrashFrame>& list) {
        Json out = Json::array();
        for (const CrashFrame& f : list) out.push_back({{"file", text(f.image)}, {"method", text(f.symbol)}});
        return out;
    };
    Json exceptions = Json::array();
    for (const Error& e : errors)
        exceptions.push_back({{"errorClass", text(e.errorClass)},
                              {"message", optional(e.message)},
                              {"stacktrace", frames(e.stacktrace)}});
    Json threadList = Json::array();
    for (const Thread& t : threads) threadList.push_back({{"stacktrace", frames(t.stacktrace)}});
    Json meta = Json::object();
    for (auto section = metadata.cbegin(); section != metadata.cend(); ++section)
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            bool hidden = false;
            for (const QString& key : redactedKeys) hidden = hidden || key.compare(it.key(), Qt::CaseInsensitive) == 0;
            meta[text(section.key())][text(it.key())] = hidden ? std::string("[REDACTED]") : text(it.value());
        }
    Json event = {{"exceptions", exceptions},
                  {"threads", threadList},
                  {"app",
                   {{"releaseStage", text(releaseStage)},
                    {"version", optional(appVersion)},
                    {"bundleVersion", optional(bundleVersion)}}},
                  {"user", {{"id", optional(user.id)}, {"email", optional(user.email)}, {"name", optional(user.name)}}},
                  {"device", {{"id", optional(deviceId)}}},
                  {"breadcrumbTypes", text(breadcrumbTypes)},
                  {"metaData", meta}};
    return QByteArray::fromStdString(Json({{"events", Json::array({event})}}).dump());
}

CrashReporterConfiguration CrashReporterConfiguration::fromApiKey(const QString& key) {
    CrashReporterConfiguration c;
    c.apiKey = key;
    return c;
}

CrashReporter& CrashReporter::shared() {
    static auto* reporter = new CrashReporter(true);
    return *reporter;
}

CrashReporter* CrashReporter::makeWithoutHandlers() { return new CrashReporter(false); }

std::optional<bool> CrashReporter::previousRunCrashed() const {
    if (!started_) return std::nullopt;
    return previousRunCrashed_.load();
}

bool CrashReporter::installHandlers() {
    // The first call loads the unwinder, which the handler must never have to do.
    void* warmUp[1];
    (void)backtrace(warmUp, 1);
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    if (sigaltstack(&stack, nullptr) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : kFatalSignals) sigaction(sig, &action, nullptr);
    return true;
}

bool CrashReporter::start(const CrashReporterConfiguration& configuration) {
    if (started_) return false;
    if (!configuration.endpoint.isValid() || configuration.endpoint.scheme() != QLatin1String("https") ||
        configuration.endpoint.host().isEmpty())
        return false;
    const int folder = openFolder(configuration.reportsFolder);
    if (folder < 0) return false;
    configuration_ = configuration;
    // What a handler wrote belongs to the previous run; from now on it is just pending.
    bool crashed = false;
    for (const QString& name : reportFiles(folder, configuration.reportsFolder)) {
        if (!name.startsWith(kFresh)) continue;
        crashed = true;
        const QByteArray to = QFile::encodeName(kPending + name.mid(kFresh.size()));
        (void)renameat(folder, QFile::encodeName(name).constData(), folder, to.constData());
    }
    previousRunCrashed_ = crashed;
    pruneReports(folder, configuration.reportsFolder);
    if (installsHandlers_) {
        if (g_folder >= 0) ::close(g_folder);
        g_folder = folder;
        if (!installHandlers()) return false;
    } else {
        ::close(folder);
    }
    started_ = true;
    if (configuration.uploadAtStart) QThreadPool::globalInstance()->start([this] { (void)uploadPending(); });
    return true;
}

void CrashReporter::discardReports(const QString& reportsFolder) {
    if (reportsFolder.isEmpty() || !QFileInfo(reportsFolder).isDir()) return;
    const int folder = openFolder(reportsFolder);
    if (folder < 0) return;
    for (const auto& entry : reportEntries(folder, reportsFolder))
        (void)unlinkat(folder, QFile::encodeName(entry.first).constData(), 0);
    ::close(folder);
}

void CrashReporter::setReporting(bool on) {
    reporting_ = on;
    if (installsHandlers_ && started_) g_writing = on ? 1 : 0;
    if (on || !started_) return;
    // Off: what was kept goes now, off the GUI thread (the folder is on a disk of unknown speed).
    const QString folder = configuration_.reportsFolder;
    QThreadPool::globalInstance()->start([folder] { discardReports(folder); });
}

CrashReporter::UploadSummary CrashReporter::uploadPending() {
    UploadSummary summary;
    if (!started_ || !reporting_) return summary;
    const CrashReporterConfiguration& c = configuration_;
    const int folder = openFolder(c.reportsFolder);
    if (folder < 0) return summary;
    const auto remove = [folder](const QString& name) {
        (void)unlinkat(folder, QFile::encodeName(name).constData(), 0);
    };
    QStringList kept;
    for (const QString& name : reportFiles(folder, c.reportsFolder)) {
        const std::optional<QByteArray> bytes = readReportFile(folder, name);
        if (!bytes) continue;
        std::optional<CrashReport> report = CrashReport::parse(*bytes);
        if (!report) {
            remove(name);
            ++summary.refused;
            continue;
        }
        report->releaseStage = c.releaseStage;
        report->appVersion = c.appVersion;
        report->bundleVersion = c.bundleVersion;
        report->metadata = c.metadata;
        QStringList kinds;
        for (const auto& [bit, label] :
             {std::pair{CrashReporterConfiguration::error, "error"},
              std::pair{CrashReporterConfiguration::process, "process"},
              std::pair{CrashReporterConfiguration::state, "state"}, std::pair{CrashReporterConfiguration::log, "log"},
              std::pair{CrashReporterConfiguration::navigation, "navigation"},
              std::pair{CrashReporterConfiguration::request, "request"},
              std::pair{CrashReporterConfiguration::user, "user"}})
            if (c.enabledBreadcrumbTypes & bit) kinds.append(QLatin1String(label));
        report->breadcrumbTypes = kinds.join(QLatin1Char(','));
        bool send = true;
        for (const auto& callback : c.onSend) send = send && callback(*report);
        // The user never travels, whatever a callback did.
        if (!c.persistUser) report->user = {};
        if (!send) {
            remove(name);
            ++summary.refused;
            continue;
        }
        // Turned off while this upload ran: nothing more leaves.
        if (!reporting_) break;
        HttpRequest request;
        request.verb = "POST";
        request.url = c.endpoint;
        request.headers = {{"Content-Type", "application/json"}, {"Crash-Reporter-Api-Key", c.apiKey.toUtf8()}};
        request.body = HttpRequest::Body::data;
        request.data = report->toJson(c.redactedKeys);
        request.timeoutMs = 30000;
        request.deadlineMs = 60000;
        request.maxMemoryBytes = 64 * 1024;
        request.bodyIgnored = true;
        request.cookies = false;
        request.addedCaCertificates = c.addedCaCertificates;
        QFuture<HttpReply> reply = HttpClient::shared().send(request);
        reply.waitForFinished();
        const int status = reply.resultCount() > 0 ? reply.result().status : 0;
        if ((status >= 200 && status < 300) || (status >= 400 && status < 500)) {
            // A 4xx will not be better next time.
            remove(name);
            ++(status < 300 ? summary.sent : summary.refused);
        } else {
            kept.append(name);
            ++summary.kept;
        }
    }
    // The oldest go first beyond the bound.
    while (kept.size() > maxKept) remove(kept.takeFirst());
    summary.kept = int(kept.size());
    ::close(folder);
    return summary;
}
