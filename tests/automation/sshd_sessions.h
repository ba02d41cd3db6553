// The sshd peer's sessions as the system sees them: which of this process's sockets reach sshd,
// how often sshd's log accepted a login from a port, and killing sshd's side of one session (a
// server that went away). Other tests sign in to the same sshd, so everything goes by port.
#pragma once

#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>

#include <csignal>
#include <set>
#include <unistd.h>

namespace sshd_sessions {

// TCP connections of /proc/net/tcp as (local port, remote port, socket inode).
struct TcpLine {
    int local = 0, remote = 0;
    QString inode;
};
inline QList<TcpLine> tcpLines() {
    QList<TcpLine> out;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    f.readLine();
    while (!f.atEnd()) {
        const QStringList parts = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
        if (parts.size() < 10) continue;
        out.append({parts[1].section(QLatin1Char(':'), 1).toInt(nullptr, 16),
                    parts[2].section(QLatin1Char(':'), 1).toInt(nullptr, 16), parts[9]});
    }
    return out;
}

inline QSet<QString> socketInodes(const QString& fdFolder) {
    QSet<QString> inodes;
    const QDir fds(fdFolder);
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[128] = {};
        const QByteArray path = fds.filePath(fd).toLocal8Bit();
        if (readlink(path.constData(), target, sizeof target - 1) > 0) {
            const QString t = QString::fromLatin1(target);
            if (t.startsWith(QStringLiteral("socket:["))) inodes.insert(t.mid(8).chopped(1));
        }
    }
    return inodes;
}

inline std::set<int> pidsHolding(const QString& inode) {
    std::set<int> pids;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int n = pid.toInt(&number);
        if (number && socketInodes(QStringLiteral("/proc/") + pid + QStringLiteral("/fd")).contains(inode))
            pids.insert(n);
    }
    return pids;
}

// The local ports of this process's connections to sshd (a relay's, in tests).
inline std::set<int> relayPorts(int sshdPort) {
    const QSet<QString> inodes = socketInodes(QStringLiteral("/proc/self/fd"));
    std::set<int> ours;
    for (const TcpLine& line : tcpLines())
        if (line.remote == sshdPort && inodes.contains(line.inode)) ours.insert(line.local);
    return ours;
}

// Where sshd's log ends now: every test of a run shares the peer, and an earlier test's login
// from the same (reused) client port must not count for this one.
inline qint64 logMark(const orveltest::Peer& sshd) { return QFileInfo(QString::fromStdString(sshd.get("log"))).size(); }

// "Accepted" lines of sshd's log after `since` for logins from `port`; -1 when the log cannot be read.
inline int acceptedFrom(const orveltest::Peer& sshd, int port, qint64 since) {
    QFile log(QString::fromStdString(sshd.get("log")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(since)) return -1;
    int n = 0;
    const QByteArray marker = QByteArray(" port ") + QByteArray::number(port) + QByteArray(" ");
    for (const QByteArray& line : log.readAll().split('\n'))
        if (line.contains("Accepted ") && line.contains(marker)) ++n;
    return n;
}

// Kills sshd's processes of the session that came in from `port`; false when there were none.
inline bool killServerSide(int sshdPort, int port) {
    std::set<int> pids;
    for (const TcpLine& line : tcpLines())
        if (line.local == sshdPort && line.remote == port)
            for (int pid : pidsHolding(line.inode)) pids.insert(pid);
    for (int pid : pids) ::kill(pid, SIGKILL);
    return !pids.empty();
}

}  // namespace sshd_sessions
