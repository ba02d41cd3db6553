#pragma once
// Every benchmark runs on a private HOME and XDG folders, as the tests do: the app's code under
// measurement writes its history, defaults, logs and caches there, never into the person's home,
// and a person's own settings cannot change what is timed. Made first thing in main; removed
// again when main returns.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace bench {

class PrivateHome {
public:
    PrivateHome() {
        char tmpl[] = "/tmp/orvel-bench-home-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::perror("bench: private home");
            std::exit(2);
        }
        dir_ = tmpl;
        ::setenv("HOME", dir_.c_str(), 1);
        for (const char* name :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::filesystem::path sub = dir_ / name;
            std::filesystem::create_directories(sub);
            ::chmod(sub.c_str(), 0700);
            ::setenv(name, sub.c_str(), 1);
        }
    }
    ~PrivateHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace bench
