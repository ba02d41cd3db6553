// A process that exits while a core call is still setting up TLS on another thread: the exit
// handlers must leave what that thread still uses alone, so the process ends cleanly. And the
// core's own early set-up of OpenSSL, which keeps the exit handler away, leaves the system's
// OpenSSL configuration in force.
#include "SqlExecSupport.h"
#include "qx.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace exit_midcall_test {

namespace {

using namespace std::chrono_literals;

// Plain values: nothing here is destroyed by the exit handlers the test is about.
std::atomic<bool> connectReturned{false};
char releasePath[4096];

bool waitFor(const auto& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Registered before the core starts, so it runs after every exit handler the core and its
// libraries register: it lets the held handshake go on and gives the connect time to run its
// TLS code after those handlers.
void releaseHeldHandshake() {
    if (FILE* f = std::fopen(releasePath, "w")) std::fclose(f);
    if (!waitFor([] { return connectReturned.load(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the connect never returned\n");
        std::_Exit(4);
    }
}

// Starts a MySQL connect with TLS on a worker, waits until it is in the TLS handshake, and
// exits the process with the connect still under way.
[[noreturn]] void exitDuringHandshake() {
    const std::string cert = sqltest::selfSignedLoopbackCert();
    const std::string key = cert.substr(0, cert.size() - 4) + ".key";
    const char* home = std::getenv("HOME");
    const std::string release = std::string(home ? home : "/tmp") + "/exit-midcall-" + std::to_string(::getpid());
    std::snprintf(releasePath, sizeof releasePath, "%s", release.c_str());
    std::atexit(releaseHeldHandshake);

    auto* server = new sqltest::HostileMySql("hold", release, cert, key);  // ends with the process
    const int port = server->port();
    // An open connection, as an app that quits has: the held connect joins it in the table.
    char* first = QXSQLConnect("mysql", "127.0.0.1", "orvel", "secret", "orvel", port, "disable");
    if (!first || !std::strstr(first, "\"handle\"")) {
        std::fprintf(stderr, "the first connect failed: %s\n", first ? first : "(null)");
        std::_Exit(5);
    }
    std::free(first);
    std::thread([port] {
        char* reply = QXSQLConnect("mysql", "127.0.0.1", "orvel", "secret", "orvel", port, "require");
        std::free(reply);
        connectReturned = true;
    }).detach();
    if (!waitFor([&] { return std::filesystem::exists(release + ".held"); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the connect never reached the TLS handshake\n");
        std::_Exit(3);
    }
    std::exit(0);
}

}  // namespace

// The first crypto use of a process that loaded the core: it exits 0 when SHA-256 was refused.
[[noreturn]] void fetchSha256() {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const bool found = md != nullptr;
    EVP_MD_free(md);
    std::_Exit(found ? 1 : 0);
}

// A configuration that admits FIPS algorithms only, with no FIPS provider here: honoured, it makes
// every fetch fail. The core's set-up at load must not have read the configuration for good (or
// switched it off); the first use reads it.
TEST(OpenSslSetUp, TheSystemConfigurationGovernsTheFirstCryptoUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path canary =
        std::filesystem::temp_directory_path() / ("orvel-openssl-canary-" + std::to_string(::getpid()) + ".cnf");
    std::ofstream(canary) << "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                             "[evp_properties]\ndefault_properties = \"fips=yes\"\n";
    const char* before = std::getenv("OPENSSL_CONF");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("OPENSSL_CONF", canary.c_str(), 1);
    EXPECT_EXIT(fetchSha256(), ::testing::ExitedWithCode(0), "");
    if (saved)
        ::setenv("OPENSSL_CONF", saved->c_str(), 1);
    else
        ::unsetenv("OPENSSL_CONF");
    std::filesystem::remove(canary);
    // Under the machine's own configuration the same use finds the algorithm.
    EXPECT_EXIT(fetchSha256(), ::testing::ExitedWithCode(1), "");
}

TEST(ExitDuringCall, AMySqlTlsConnectOnAWorkerDoesNotCrashTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitDuringHandshake(), ::testing::ExitedWithCode(0), "");
}

}  // namespace exit_midcall_test
