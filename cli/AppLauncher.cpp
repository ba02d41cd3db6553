/*
 * Reads a small file holding an access word, words the message for an app that is not running, and
 * starts the app and waits for its control socket. readAccess and notRunningMessage form one path,
 * where the result of the first picks the wording of the second. startAndWait stands apart and
 * does not look at the access, so its caller has to decide first whether a start is allowed. No
 * state is kept between calls.
 */
#include "AppLauncher.h"

#include "SocketClient.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace AppLauncher {
namespace {

constexpr std::size_t maxAccessBytes = 16;

// The folder of the running program, through /proc/self/exe.
std::string ownFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string path(buffer, std::size_t(n));
    const std::size_t slash = path.rfind('/');
    // A program at /usr/bin/x gives /usr/bin; one at /x has its slash at 0 and gives / rather than
    // an empty string, which stands for failure.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Printable ASCII only, so a planted file cannot write control characters to the terminal.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    return out;
}

}  // namespace

Access readAccess(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. fstat then looks at the
    // opened descriptor, so the file checked is the one read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return {Access::Kind::unreadable, std::strerror(errno)};
    }
    struct stat info {};
    Access result{Access::Kind::unreadable, "not a regular file"};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // The extra byte tells a full file from one that is too large: 16 bytes end with got at
        // 16, while a 17th fills the buffer and stops the loop.
        char buffer[maxAccessBytes + 1];
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
            if (got == sizeof buffer) break;
        }
        if (got > maxAccessBytes)
            result = {Access::Kind::unreadable, "larger than 16 bytes"};
        else
            result = {Access::Kind::level, std::string(buffer, got)};
    }
    ::close(fd);
    return result;
}

std::string notRunningMessage(const Access& access) {
    switch (access.kind) {
    case Access::Kind::missing:
        return "Orvel is not running.";
    case Access::Kind::level:
        return "Orvel is not running (external agent access: " + shown(access.level) + ").";
    case Access::Kind::unreadable:
        break;
    }
    return "Orvel is not running (external agent access unreadable: " + access.level + ").";
}

Started startAndWait(const std::string& socketPath, std::chrono::milliseconds limit) {
    const std::string folder = ownFolder();
    if (folder.empty()) return {false, "cannot find the tool's own folder to start Orvel from"};
    const std::string app = (folder == "/" ? std::string() : folder) + "/orvel-app";

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Without its own session the app would share the tool's terminal and get its Ctrl-C and
    // hangup.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char arg0[] = "orvel-app";
    char arg1[] = "--background";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, app.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno.
    if (error != 0) return {false, "cannot start " + app + ": " + std::strerror(error)};

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (SocketClient::listening(socketPath)) return {true, {}};
        int status = 0;
        // WNOHANG gives 0 while the child runs, so this matches once it has ended, and also reaps
        // it.
        if (::waitpid(child, &status, WNOHANG) == child) {
            // An app that hands over to a running copy exits at once; its socket may still come.
            if (SocketClient::listening(socketPath)) return {true, {}};
            return {false, "Orvel exited before opening its control socket (" +
                               (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status))) +
                               ")."};
        }
        // Tested after the socket, so even a zero limit looks once. The app is left running when
        // time is up.
        if (std::chrono::steady_clock::now() >= deadline)
            return {false, "Orvel did not open its control socket within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s."};
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace AppLauncher
