// Shared by the transfer tests: calling the QXXfer* functions and reading their JSON, and small
// file helpers for the folders the loopback servers serve.
#pragma once

#include "qx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace xfertest {

using Json = nlohmann::json;

// The reply of a QX function, freed here.
inline Json reply(char* text) {
    EXPECT_NE(text, nullptr);
    if (!text) return Json::object();
    Json j = Json::parse(text, nullptr, false);
    std::free(text);
    return j;
}

// The reply text itself, freed here.
inline std::string text(char* reply) {
    EXPECT_NE(reply, nullptr);
    if (!reply) return {};
    std::string out(reply);
    std::free(reply);
    return out;
}

inline std::string str(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Gives the path to the owner of `like` (the served folder), so the server's user can change it.
inline void chownLike(const std::string& path, const std::string& like) {
    struct stat st {};
    ASSERT_EQ(::stat(like.c_str(), &st), 0) << like;
    ASSERT_EQ(::lchown(path.c_str(), st.st_uid, st.st_gid), 0) << path;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Names in a folder that look like our temporary siblings (".<name>.orvel-<hex>.tmp").
inline std::vector<std::string> tempSiblingsIn(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 5 && n[0] == '.' && n.find(".orvel-") != std::string::npos && n.substr(n.size() - 4) == ".tmp")
            out.push_back(n);
    }
    ::closedir(d);
    return out;
}

// A fresh folder; removed with its contents at the end of the test.
class TempDir {
public:
    explicit TempDir(const std::string& under = "/tmp") {
        std::string pattern = under + "/orvel-xfer-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = ::mkdtemp(buf.data());
        path_ = made ? made : "";
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The output of a shell command (trusted test text only).
inline std::string run(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The SHA-256 of a PEM certificate's DER form, as `openssl x509 -outform der | sha256sum` gives it.
inline std::string certSha256(const std::string& pemPath) {
    const std::string out = run("openssl x509 -in '" + pemPath + "' -outform der | sha256sum");
    return out.substr(0, 64);
}

// "ab:cd:..." in upper case: how a person may paste a pin.
inline std::string colonUpper(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += char(std::toupper(hex[i]));
        out += char(std::toupper(hex[i + 1]));
    }
    return out;
}

}  // namespace xfertest
