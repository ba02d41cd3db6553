// Calls the core through its public C header and shared library only.
#include "qx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Argument orders that are easy to get wrong, fixed here so a change to the header shows.
static_assert(std::is_same_v<decltype(&QXSQLConnect), char* (*)(const char*, const char*, const char*, const char*,
                                                                 const char*, int, const char*)>);
static_assert(std::is_same_v<decltype(&QXSSHShellOpen),
                             char* (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                                       int, int, int, int, int)>);
static_assert(std::is_same_v<decltype(&QXXferFTPOpen), char* (*)(const char*, const char*, const char*, const char*,
                                                                  const char*, int, int)>);
static_assert(std::is_same_v<decltype(&QXGitBranchDelete), char* (*)(const char*, const char*, int)>);
static_assert(std::is_same_v<decltype(&QXSSHClientAlive), int64_t (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&QXXferProgress), int64_t (*)(int64_t)>);
static_assert(std::is_same_v<orvel_interactive_fn, char* (*)(char*)>);

TEST(CoreAbi, DriversIsAMallocedPlainText) {
    char* names = QXSQLDrivers();
    ASSERT_NE(names, nullptr);
    const std::string text(names);
    std::free(names);
    // Plain comma-joined names, sorted, never JSON.
    EXPECT_EQ(text.find('{'), std::string::npos);
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end())) << text;
    EXPECT_EQ(std::count(parts.begin(), parts.end(), std::string()), 0) << text;
}

TEST(CoreAbi, SettingsAcceptNullAndReturn) {
    QXSetSSHAgentSocket(nullptr);
    QXSetSSHAgentSocket("/tmp/agent.sock");
    QXSetSSHKeepalive(0);
    QXSetSSHKeepalive(30);
    QXSetInteractiveHandler(nullptr);
    QXSetEntraHandler(nullptr);
    QXEntraCancelSignIn();
    SUCCEED();
}
