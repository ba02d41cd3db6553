#pragma once

// A keyring of a test's own (its bus and its daemon's pid), for tests that stop or lock it
// without stalling the other tests that share the keyring fixture; and a stopped process that
// surely runs again.

#include "support/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace orveltest {

namespace privatekeyringdetail {

inline QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline QString valueIn(const QString& text, const QString& key) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1).trimmed();
    return {};
}

}  // namespace privatekeyringdetail

// A keyring of our own: its bus, its daemon's pid, and the stop at the end.
class PrivateKeyring {
public:
    PrivateKeyring() : m_state(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/keyring-state")) {
        m_script = qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/peers/keyring.sh");
        if (QProcess::execute(m_script, {QStringLiteral("start"), m_state}) != 0) return;
        address = privatekeyringdetail::valueIn(privatekeyringdetail::readText(m_state + QStringLiteral("/env")),
                                                QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // The process that owns the Secret Service's name on that bus.
        QProcess ask;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        ask.setProcessEnvironment(env);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        if (!ask.waitForFinished(30000)) return;
        const QString reply = QString::fromUtf8(ask.readAllStandardOutput());
        const qsizetype at = reply.indexOf(QLatin1String("uint32"));
        if (at >= 0) pid = reply.mid(at + 6).trimmed().section(QLatin1Char('\n'), 0, 0).toInt();
    }
    ~PrivateKeyring() { QProcess::execute(m_script, {QStringLiteral("stop"), m_state}); }
    QString address;
    pid_t pid = 0;

private:
    QString m_state, m_script;
};

// Stops a process and makes sure it runs again: at release, or at the latest after the bound,
// so a regression that blocks the test thread cannot leave the keyring stopped for good.
class StoppedProcess {
public:
    StoppedProcess(pid_t pid, std::chrono::seconds bound) : m_pid(pid) {
        ::kill(m_pid, SIGSTOP);
        m_watchdog = std::thread([this, bound] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, bound, [this] { return m_released; });
            ::kill(m_pid, SIGCONT);
        });
    }
    ~StoppedProcess() { release(); }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable()) m_watchdog.join();
    }

private:
    pid_t m_pid;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_watchdog;
};

}  // namespace orveltest
