// Real client programs for the identity, gate and socket tests: copies of system binaries in a
// temporary folder, started as children and always killed and reaped.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dirent.h>

extern char** environ;

namespace client_processes {

// Copies a binary, executable, to `to`; false when it could not.
inline bool copyProgram(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) return false;
    return QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QByteArray exeOf(pid_t pid) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// One child started with posix_spawn; killed and reaped when the object goes.
class Child {
public:
    Child() = default;
    Child(const QString& program, const QStringList& arguments) {
        std::vector<std::string> words{program.toStdString()};
        for (const QString& a : arguments) words.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // A group of its own, so its grandchildren go with it.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, words[0].c_str(), nullptr, &attributes, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawnattr_destroy(&attributes);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    // Waits until the child runs `exe` (its exec has happened); false after 10 s.
    bool waitForExe(const QByteArray& exe) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (exeOf(pid_) != exe) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The first process whose parent is `parent` and whose executable is `exe`, waited for 10 s.
inline std::optional<pid_t> childRunning(pid_t parent, const QByteArray& exe) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        DIR* d = ::opendir("/proc");
        if (d == nullptr) return std::nullopt;
        std::optional<pid_t> found;
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = pid_t(std::atoi(e->d_name));
            if (pid <= 0) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
            if (fields.size() > 1 && fields[1].toInt() == parent && exeOf(pid) == exe) {
                found = pid;
                break;
            }
        }
        ::closedir(d);
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

}  // namespace client_processes
