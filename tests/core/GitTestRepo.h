// A git repository made with the git command-line tool in a temporary folder, and helpers to
// call the core's git functions and read their replies.
#pragma once

#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

namespace gittest {

namespace fs = std::filesystem;

inline std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

inline nlohmann::json parsed(const std::string& reply) {
    auto j = nlohmann::json::parse(reply, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << reply;
    return j;
}

// Runs a shell command; the output (stdout and stderr) and whether it exited 0.
inline std::pair<bool, std::string> shell(const std::string& command) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return {false, ""};
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return {::pclose(p) == 0, out};
}

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The git tool's own settings stay out of the way: no system file, a fixed identity.
inline void quietGitEnvironment() {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
}

class TempRepo {
public:
    explicit TempRepo(bool init = true) {
        quietGitEnvironment();
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvel-git-XXXXXX";
        if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
        base_ = tmpl;
        dir_ = base_ / "repo";
        fs::create_directories(dir_);
        if (init) git("init -q -b main");
    }
    ~TempRepo() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    TempRepo(const TempRepo&) = delete;
    TempRepo& operator=(const TempRepo&) = delete;

    // The working tree's top folder, and a folder beside it (outside the tree).
    const fs::path& dir() const { return dir_; }
    std::string path() const { return dir_.string(); }
    fs::path outside() const { return base_ / "outside"; }

    std::string git(const std::string& args) const {
        auto [ok, out] = shell("cd '" + path() + "' && git " + args);
        EXPECT_TRUE(ok) << "git " << args << ": " << out;
        return out;
    }
    void write(const std::string& rel, const std::string& text) const { writeText(dir_ / rel, text); }
    std::string read(const std::string& rel) const { return readText(dir_ / rel); }
    void commitAll(const std::string& message = "c") const {
        git("add -A");
        git("commit -q --allow-empty -m '" + message + "'");
    }
    // Sets a file's modification time well in the past, so libgit2 trusts matching stat data.
    void backdate(const std::string& rel) const {
        const fs::path file = dir_ / rel;
        struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

private:
    fs::path base_;
    fs::path dir_;
};

// Stages everything and commits it (or nothing) with author and committer date `date`, in any
// form git reads ("2025-03-07T14:05:00+09:00"); the new commit's id.
inline std::string commitDated(const TempRepo& repo, const std::string& message, const std::string& date) {
    auto [ok, out] =
        shell("cd '" + repo.path() + "' && git add -A && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
              "' git commit -q --allow-empty -m '" + message + "' && git rev-parse HEAD");
    EXPECT_TRUE(ok) << out;
    return out.substr(0, 40);
}

// git's status rows as "XY path" with the path's own bytes (porcelain, NUL-terminated, so never
// quoted), and rows shown one a line for a failure's message.
inline std::multiset<std::string> gitStatusRows(const std::string& path) {
    const std::string raw = shell("cd '" + path + "' && git status --porcelain -z --no-renames").second;
    std::multiset<std::string> out;
    size_t from = 0;
    for (size_t nul = raw.find('\0'); nul != std::string::npos; nul = raw.find('\0', from)) {
        out.insert(raw.substr(from, nul - from));
        from = nul + 1;
    }
    return out;
}

inline std::string shownRows(const std::multiset<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += "  [" + r + "]\n";
    return out;
}

// Numbered lines "line 1\n" ... "line n\n".
inline std::string numberedLines(int n, int from = 1) {
    std::string out;
    for (int k = from; k < from + n; ++k) out += "line " + std::to_string(k) + "\n";
    return out;
}

}  // namespace gittest
