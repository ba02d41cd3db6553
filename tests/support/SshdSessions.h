#pragma once
// Ends this process's SSH sessions with an sshd peer the way a dropped session ends: the sshd
// processes serving them are killed while the sshd that listens keeps running. Found with ss(8)
// from the sockets of this process to the peer's port; needs root, as the peers do.

#include <csignal>
#include <cstdio>
#include <set>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace orveltest {

namespace sshdsessions {

inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

// The "pid=N" of ss -p lines, and the ports after the last ":" of each line's local address.
inline std::set<pid_t> pidsIn(const std::string& line) {
    std::set<pid_t> pids;
    for (size_t at = line.find("pid="); at != std::string::npos; at = line.find("pid=", at + 4))
        pids.insert(pid_t(std::stol(line.substr(at + 4))));
    return pids;
}

}  // namespace sshdsessions

// The number of sshd processes killed (0 when this process has no session with the port).
inline int killSshdSessions(int sshdPort) {
    using namespace sshdsessions;
    const std::string port = std::to_string(sshdPort);
    // "ESTAB 0 0 127.0.0.1:<ours> 127.0.0.1:<sshd> users:((...,pid=N,...))"
    const std::string ours = run("ss -tnpH state established 'dport = :" + port + "'");
    std::set<std::string> localPorts;
    size_t start = 0;
    while (start < ours.size()) {
        size_t end = ours.find('\n', start);
        if (end == std::string::npos) end = ours.size();
        const std::string line = ours.substr(start, end - start);
        start = end + 1;
        if (!pidsIn(line).count(::getpid())) continue;
        // The first address field after the two queue sizes is ours.
        const size_t addr = line.find("127.0.0.1:");
        if (addr == std::string::npos) continue;
        const size_t colon = addr + 9;
        localPorts.insert(line.substr(colon + 1, line.find(' ', colon) - colon - 1));
    }
    int killed = 0;
    for (const std::string& local : localPorts) {
        const std::string served =
            run("ss -tnpH state established '( sport = :" + port + " and dport = :" + local + " )'");
        for (const pid_t pid : pidsIn(served))
            if (pid != ::getpid() && ::kill(pid, SIGKILL) == 0) ++killed;
    }
    return killed;
}

}  // namespace orveltest
