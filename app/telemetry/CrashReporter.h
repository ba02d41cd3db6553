#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

// One frame of a stack trace: the image (program or library file) it comes from and what
// backtrace_symbols_fd said of it.
struct CrashFrame {
    QString image;
    QString symbol;
};

// One error report, as it is handed to the before-send callback and then sent.
struct CrashReport {
    struct User {
        std::optional<QString> id;
        std::optional<QString> email;
        std::optional<QString> name;
    };
    struct Error {
        QString errorClass;
        std::optional<QString> message;
        QList<CrashFrame> stacktrace;
    };
    struct Thread {
        QList<CrashFrame> stacktrace;
    };
    std::optional<QString> deviceId;
    User user;
    QList<Error> errors;
    QList<Thread> threads;
    QString releaseStage;
    std::optional<QString> appVersion;
    std::optional<QString> bundleVersion;
    QMap<QString, QMap<QString, QString>> metadata;
    QString breadcrumbTypes;

    // The report file the signal handler wrote; none when it is not one.
    static std::optional<CrashReport> parse(const QByteArray& file);
    // The body that is sent: metadata under a redacted key shows "[REDACTED]".
    QByteArray toJson(const QSet<QString>& redactedKeys) const;
};

// The crash reporter's configuration, made from an API key.
struct CrashReporterConfiguration {
    enum Breadcrumb { error = 1, process = 2, state = 4, log = 8, navigation = 16, request = 32, user = 64 };
    using OnSend = std::function<bool(CrashReport&)>;

    QString apiKey;
    QString releaseStage;
    std::optional<QString> appVersion;
    std::optional<QString> bundleVersion;
    bool persistUser = true;
    QList<OnSend> onSend;
    bool autoTrackSessions = true;
    int enabledBreadcrumbTypes = error | process | state | log | navigation | request | user;
    QSet<QString> redactedKeys;
    QMap<QString, QMap<QString, QString>> metadata;

    // Where the reports go, and what a test trusts beside the system.
    QUrl endpoint;
    QString reportsFolder;
    QList<QSslCertificate> addedCaCertificates;
    // Pending reports are sent on a worker at start; false: only through uploadPending.
    bool uploadAtStart = true;

    static CrashReporterConfiguration fromApiKey(const QString& key);
    void addOnSendError(OnSend callback) { onSend.append(std::move(callback)); }
    void addMetadata(const QString& section, const QString& key, const QString& value) {
        metadata[section][key] = value;
    }
};

// The smallest honest crash reporter: once started, a fatal signal leaves one report file in a
// private folder, written by an async-signal-safe handler on an alternate stack; the next start
// sends each pending report through the before-send callbacks to an https endpoint. It is never
// stopped within a launch.
class CrashReporter {
public:
    static constexpr int maxKept = 10;
    static constexpr qint64 maxReportBytes = 1024 * 1024;
    // All kept reports together.
    static constexpr qint64 maxKeptBytes = 4 * 1024 * 1024;

    struct UploadSummary {
        int sent = 0;     // accepted (2xx) and removed
        int refused = 0;  // 4xx, or a callback said no: removed
        int kept = 0;     // anything else: left for the next launch
    };

    // The process-wide reporter; only it installs signal handlers.
    static CrashReporter& shared();
    // A reporter that never touches the process's signal handlers.
    static CrashReporter* makeWithoutHandlers();

    // Once: false when already started, or without an https endpoint or a private folder.
    bool start(const CrashReporterConfiguration& configuration);
    bool isStarted() const { return started_; }
    // Known only once started: whether a report of the previous run was found.
    std::optional<bool> previousRunCrashed() const;
    // Sends the pending reports now and blocks until each has an answer. Not on the GUI thread.
    // Nothing while reporting is off.
    UploadSummary uploadPending();
    // The person's choice within a launch: off stops a crash from writing a report, keeps
    // anything from being sent and removes the kept reports; on resumes writing.
    void setReporting(bool on);
    bool isReporting() const { return started_ && reporting_; }
    // Removes every report file of the folder (none when it does not exist).
    static void discardReports(const QString& reportsFolder);

private:
    explicit CrashReporter(bool installsHandlers) : installsHandlers_(installsHandlers) {}
    bool installHandlers();

    const bool installsHandlers_;
    std::atomic<bool> started_{false};
    std::atomic<bool> previousRunCrashed_{false};
    std::atomic<bool> reporting_{true};
    CrashReporterConfiguration configuration_;
};
