// Clients of the control socket for the server and controller tests: socat and friends run as
// children with given input, and raw connections from this process.
#pragma once

#include "support/OpenSockets.h"
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace socket_client_tools {

// Runs the program with `input` on its stdin and answers what it wrote to stdout.
inline QByteArray runWithInput(const QStringList& command, const QByteArray& input) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words;
    for (const QString& w : command) words.push_back(w.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    std::thread writer([fd = in[1], input] {
        qsizetype sent = 0;
        while (sent < input.size()) {
            const ssize_t n = ::write(fd, input.constData() + sent, size_t(input.size() - sent));
            if (n <= 0) break;
            sent += n;
        }
        ::close(fd);
    });
    QByteArray output;
    char buffer[4096];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(out[0]);
    writer.join();
    if (rc == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return output;
}

// A raw connection from this process; -1 when it could not connect.
inline int connectTo(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer writes until it closes, or until `waitMs` passes without an end.
// `closed` tells which.
inline QByteArray readAll(int fd, int waitMs, bool* closed = nullptr) {
    QByteArray out;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) {
            if (closed) *closed = false;
            return out;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return out;
        }
        out.append(buffer, n);
    }
}

inline bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// Threads of this process, and threads with this name.
inline int threadCount(const char* name = nullptr) {
    int n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (name != nullptr) {
            char comm[64] = {0};
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const ssize_t len = ::read(fd, comm, sizeof comm - 1);
            ::close(fd);
            if (len <= 0 || std::string(comm, size_t(len)) != std::string(name) + "\n") continue;
        }
        ++n;
    }
    ::closedir(d);
    return n;
}

}  // namespace socket_client_tools
