#pragma once
// Running another program from a benchmark: its output to a file or thrown away, and where the
// figures must be the program's own, through the small peak_rss process (bench/peak_rss.c), whose
// wait sees only that program.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// The wall time of `work` (a run of a program, or the core's own call), in seconds.
inline double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Starts args[0] (searched on PATH) in `cwd` (this process's folder when empty), its standard
// output written to `out` and its standard error to `err` (each kept as this process's when null),
// and waits for it. Its exit status, or -1 when it could not start or did not exit.
inline int spawnAndWait(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                        const char* out = "/dev/null", const char* err = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err) posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Measured {
    double seconds = -1;  // from fork to exit
    long peakKb = 0;      // the program's own peak resident set
    int status = -1;      // its exit status; -1 when it could not be run or measured
};

// Runs args through peak_rss (at `peakRss`), as spawnAndWait runs a program.
inline Measured measured(const char* peakRss, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd = {}, const char* out = "/dev/null",
                         const char* err = "/dev/null") {
    static const std::string figures =
        std::filesystem::temp_directory_path() / ("orvel-bench." + std::to_string(::getpid()) + ".run");
    std::vector<std::string> full = {peakRss, figures};
    full.insert(full.end(), args.begin(), args.end());
    Measured m;
    if (spawnAndWait(full, cwd, out, err) < 0) return m;
    if (std::FILE* in = std::fopen(figures.c_str(), "r")) {
        if (std::fscanf(in, "%lf %ld %d", &m.seconds, &m.peakKb, &m.status) != 3) m = Measured{};
        std::fclose(in);
    }
    std::remove(figures.c_str());
    return m;
}

}  // namespace bench
