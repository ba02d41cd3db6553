#pragma once

// Shared pieces of the session monitor tests: an analytics stand-in that keeps what it was
// sent, a host with a settable answer, and a datagram socket standing in for the journal.

#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/ui/WidgetSessionHost.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sessiontest {

struct SentEvent {
    QString name;
    AnalyticsParameters parameters;
};

class RecordingAnalytics : public AnalyticsSeam {
public:
    std::atomic<bool> active{true};
    std::atomic<bool> crashReporting{false};
    // Read without a lock, so it has to be set before another thread can ask for it.
    std::optional<bool> crashedAnswer;
    std::optional<QDateTime> firstWindow;
    std::atomic<int> terminations{0};
    std::atomic<int> flushes{0};
    bool client = true;
    bool offersTerminate = true;

    bool isActive() const override { return active; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        // An event sent while inactive is dropped, not queued; switching active back on does not
        // bring it back.
        if (!active) return;
        QMutexLocker hold(&mutex);
        events.append({name, parameters});
    }
    bool hasClient() const override { return client; }
    bool offersAppWillTerminate() const override { return offersTerminate; }
    void appWillTerminate() override { ++terminations; }
    void flushNow() override { ++flushes; }
    bool crashReportingStarted() const override { return crashReporting; }
    std::optional<bool> previousRunCrashed() const override { return crashedAnswer; }
    std::optional<QDateTime> firstWindowTime() const override {
        QMutexLocker hold(&mutex);
        return firstWindow;
    }
    void setTimeSinceLastLaunch(std::optional<double> seconds) override {
        QMutexLocker hold(&mutex);
        sinceLastLaunch = seconds;
        // Tells a call that passed nullopt from no call at all.
        sinceLastLaunchGiven = true;
    }

    // An empty name matches all events. The result is a copy, so a test can walk it while other
    // threads go on sending.
    QList<SentEvent> sent(const QString& name = {}) const {
        QMutexLocker hold(&mutex);
        QList<SentEvent> out;
        for (const auto& e : events)
            if (name.isEmpty() || e.name == name) out.append(e);
        return out;
    }

    // Public so that a test can change firstWindow under it. It is not recursive: calling sent()
    // while holding it deadlocks.
    mutable QMutex mutex;
    QList<SentEvent> events;
    std::optional<double> sinceLastLaunch;
    bool sinceLastLaunchGiven = false;
};

// The widgets' host, with the UI state's active connection kind set by the test.
class TestHost : public WidgetSessionHost {
public:
    std::optional<QString> activeConnectionKind() const override { return kind; }
    std::optional<QString> kind;
};

// A datagram socket standing in for the journal; reads the MESSAGE of each entry.
class JournalSink {
public:
    explicit JournalSink(const QString& socketPath) : path(socketPath) {
        // A socket file left at this path would make bind fail.
        QFile::remove(path);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~JournalSink() {
        ::close(fd);
        QFile::remove(path);
    }
    // Takes what is queued without waiting, since poll has a zero timeout. Lines pile up in
    // received, so a later call returns the earlier ones too. An entry "PRIORITY=6\nMESSAGE=hi"
    // adds "hi".
    QStringList messages() {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            QByteArray buf(1 << 16, '\0');
            const ssize_t n = ::recv(fd, buf.data(), size_t(buf.size()), 0);
            if (n <= 0) break;
            buf.truncate(n);
            for (const QByteArray& line : buf.split('\n'))
                if (line.startsWith("MESSAGE=")) received.append(QString::fromUtf8(line.mid(8)));
        }
        return received;
    }
    QString path;
    int fd = -1;
    bool bound = false;
    QStringList received;
};

}  // namespace sessiontest
