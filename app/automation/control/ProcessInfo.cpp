/*
 * Reads a process's executable link and stat line from /proc and picks numbers out of the line.
 * The two parsers take a line already read, so a caller can get the parent and the start tick from
 * one reading instead of two that might see different processes.
 */
#include "automation/control/ProcessInfo.h"

#include "telemetry/sessions/ProcessQueries.h"

#include <QStringDecoder>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace ProcessInfo {

namespace {

QByteArray procPath(pid_t pid, const char* leaf) {
    return QByteArray("/proc/") + QByteArray::number(qint64(pid)) + '/' + leaf;
}

}  // namespace

std::optional<QByteArray> executableBytes(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::readlink(procPath(pid, "exe").constData(), buffer, sizeof buffer);
    // A full buffer may be a cut path.
    if (n <= 0 || size_t(n) >= sizeof buffer) return std::nullopt;
    // readlink writes no terminating NUL, so the length must come from n.
    return QByteArray(buffer, n);
}

std::optional<QString> executablePath(pid_t pid) {
    const std::optional<QByteArray> bytes = executableBytes(pid);
    if (!bytes || bytes->endsWith(" (deleted)")) return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8);
    return QString(decode(*bytes));
}

std::optional<QByteArray> statLine(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const int fd = ::open(procPath(pid, "stat").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray line;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || line.size() > 16384) {
            ::close(fd);
            // A read error drops what was gathered, so a caller never gets a line cut short by a
            // failure.
            if (n < 0 || line.isEmpty()) return std::nullopt;
            return line;
        }
        line.append(buffer, n);
    }
}

std::optional<pid_t> parentFromStat(const QByteArray& line) {
    // For "42 (a) b) S 7 1" the last ")" leaves " S 7 1"; simplified drops the leading blank, so
    // the fields are "S", "7", "1" and the parent is 7.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // After the name: " <state> <ppid> ".
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2) return std::nullopt;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    if (!ok || parent < 0 || parent > INT_MAX) return std::nullopt;
    return pid_t(parent);
}

std::optional<unsigned long long> startTicksFromStat(const QByteArray& line) {
    return ProcessQueries::startTicksFromStat(line.constData());
}

}  // namespace ProcessInfo
