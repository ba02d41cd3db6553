/*
 * Builds a throwaway home under the temporary directory and points the process's environment at
 * it. The path in g_home is shared by all three functions and is empty until isolateHome() has
 * made the folder.
 */
#include "support/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace orveltest {
namespace {
std::string g_home;
}

std::string isolateHome() {
    // A repeated call returns the same folder and leaves the environment alone.
    if (!g_home.empty()) return g_home;
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl itself.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    g_home = tmpl;
    const struct {
        const char* var;
        const char* sub;
    } dirs[] = {{"HOME", "home"},
                {"XDG_DATA_HOME", "home/.local/share"},
                {"XDG_CACHE_HOME", "home/.cache"},
                {"XDG_STATE_HOME", "home/.local/state"},
                {"XDG_CONFIG_HOME", "home/.config"},
                {"XDG_RUNTIME_DIR", "run"}};
    for (const auto& d : dirs) {
        const auto path = std::filesystem::path(g_home) / d.sub;
        std::filesystem::create_directories(path);
        setenv(d.var, path.c_str(), 1);
    }
    std::filesystem::permissions(std::filesystem::path(g_home) / "run", std::filesystem::perms::owner_all);
    return g_home;
}

const std::string& testHome() { return g_home; }

void cleanupHome() {
    if (g_home.empty() || std::getenv("ORVEL_KEEP_TEST_HOME")) return;
    // With an error code, remove_all reports a failure here instead of throwing at the end of a
    // test run.
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

}  // namespace orveltest
