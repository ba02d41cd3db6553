#pragma once
// The real program started as a person starts it from a desktop: under a private Xvfb with a
// private session bus, on a fresh private HOME and XDG folders each time, timed from exec to the
// first top-level window the X server maps (its MapNotify), its resident size sampled 2 s later.
// app_start and many_connections both start programs this way.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

struct Xserver {
    pid_t pid = -1;
    std::string display;
};

// A server started for the run, and the one line it wrote once ready (its display, its address).
struct Server {
    pid_t pid = -1;
    std::string line;
};

// Starts a server that writes one line to the descriptor it is told of ("{fd}" in its arguments
// stands for it), and reads that line (10 s at most). Its errors are kept from the output.
inline Server startServer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    Server server;
    server.pid = fork();
    if (server.pid == 0) {
        close(fds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        std::vector<std::string> named = args;
        for (std::string& a : named)
            if (const auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
        std::vector<char*> argv;
        for (std::string& a : named) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[512] = {};
    ssize_t got = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (server.pid > 0 && got < ssize_t(sizeof buffer) - 1 && poll(&p, 1, 10000) > 0) {
        const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - size_t(got));
        if (n <= 0) break;
        got += n;
        if (std::memchr(buffer, '\n', size_t(got))) break;
    }
    close(fds[0]);
    server.line.assign(buffer, size_t(got));
    if (const auto end = server.line.find('\n'); end != std::string::npos) server.line.resize(end);
    return server;
}

// Starts Xvfb on a display it picks itself (-displayfd), so nothing else on the machine collides.
inline Xserver startXvfb() {
    const Server server =
        startServer({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    if (server.line.empty()) return {server.pid, {}};
    return {server.pid, ":" + std::to_string(std::atoi(server.line.c_str()))};
}

struct SessionBus {
    pid_t pid = -1;
    std::string address;
};

// A private session bus beside the private X server, as the desktop the app is started from has
// one: without it, the bus library runs dbus-launch at every start of the app (its autolaunch),
// which no start on a desktop does, and a bus of the caller's own would make the figures depend
// on the shell the benchmark is started from.
inline SessionBus startSessionBus() {
    const Server server = startServer({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"});
    return {server.pid, server.line};
}

inline long residentKiB(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

struct Start {
    double ms = -1;
    double rssMiB = -1;
};

// One start on a fresh private HOME and XDG folders (a copy of `seed`'s files when one is given):
// spawn, wait for the first MapNotify of a top-level window, sample RSS 2 s later.
inline Start startOnce(xcb_connection_t* x, const std::vector<std::string>& argv, const std::string& display,
                       const std::string& bus, const std::string& seed = {}) {
    char home[] = "/tmp/orvel-start.XXXXXX";
    if (!mkdtemp(home)) return {};
    if (!seed.empty() && std::system(("cp -a '" + seed + "/.' '" + home + "/'").c_str()) != 0) {
        std::fprintf(stderr, "could not copy %s\n", seed.c_str());
        return {};
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 ||
            kv.rfind("QT_QPA_PLATFORM=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back(std::string("HOME=") + home);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string dir = std::string(home) + "/" + name;
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0700);
        env.push_back(std::string(name) + "=" + dir);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Drain what an earlier round left before the clock starts.
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) std::free(e);
    Start out;
    const auto began = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return out;
    pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
    const auto giveUp = began + std::chrono::seconds(30);
    while (out.ms < 0 && Clock::now() < giveUp) {
        poll(&p, 1, 100);
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && out.ms < 0)
                out.ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            std::free(e);
        }
    }
    if (out.ms >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        out.rssMiB = double(residentKiB(pid)) / 1024.0;
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string rm = std::string("rm -rf '") + home + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home);
    return out;
}

// The X server, its connection watching for mapped windows, and the session bus of one run.
class Desktop {
public:
    bool open() {
        xvfb_ = startXvfb();
        if (xvfb_.pid <= 0 || xvfb_.display.empty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return false;
        }
        int screenNumber = 0;
        x_ = xcb_connect(xvfb_.display.c_str(), &screenNumber);
        if (xcb_connection_has_error(x_)) {
            std::fprintf(stderr, "cannot reach Xvfb on %s\n", xvfb_.display.c_str());
            return false;
        }
        bus_ = startSessionBus();
        if (bus_.address.empty()) {
            std::fprintf(stderr, "dbus-daemon did not start\n");
            return false;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x_);
        return true;
    }
    Start start(const std::vector<std::string>& argv, const std::string& seed = {}) {
        return startOnce(x_, argv, xvfb_.display, bus_.address, seed);
    }
    ~Desktop() {
        if (x_) xcb_disconnect(x_);
        for (pid_t pid : {bus_.pid, xvfb_.pid})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
    }

private:
    Xserver xvfb_;
    SessionBus bus_;
    xcb_connection_t* x_ = nullptr;
};

}  // namespace bench
