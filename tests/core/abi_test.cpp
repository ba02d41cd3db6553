// Calls the core through its public C header and shared library only.
#include "qx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace abi_test {

// Argument orders that are easy to get wrong, fixed here so a change to the header shows.
static_assert(std::is_same_v<decltype(&QXSQLConnect), char* (*)(const char*, const char*, const char*, const char*,
                                                                const char*, int, const char*)>);
static_assert(std::is_same_v<decltype(&QXSSHShellOpen), char* (*)(const char*, const char*, const char*, const char*,
                                                                  const char*, const char*, int, int, int, int, int)>);
static_assert(std::is_same_v<decltype(&QXXferFTPOpen),
                             char* (*)(const char*, const char*, const char*, const char*, const char*, int, int)>);
static_assert(std::is_same_v<decltype(&QXXferSMBOpen),
                             char* (*)(const char*, const char*, const char*, const char*, const char*, int, int)>);
static_assert(std::is_same_v<decltype(&QXGitBranchDelete), char* (*)(const char*, const char*, int)>);
static_assert(std::is_same_v<decltype(&QXSSHClientAlive), int64_t (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&QXSSHShellReadInto), char* (*)(int64_t, char*, int64_t, int64_t*)>);
static_assert(std::is_same_v<decltype(&QXXferProgress), int64_t (*)(int64_t)>);
static_assert(std::is_same_v<orvel_interactive_fn, char* (*)(char*)>);
static_assert(
    std::is_same_v<decltype(&QXSSHTunnelOpen), char* (*)(const char*, const char*, const char*, const char*,
                                                         const char*, const char*, const char*, int, int, int)>);

// Null texts read as empty: the open fails with a reply, and Close of an unknown handle is harmless.
TEST(CoreAbi, TunnelOpenWithNullTextsAnswersAFailure) {
    char* reply = QXSSHTunnelOpen(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1, 1);
    ASSERT_NE(reply, nullptr);
    const std::string text(reply);
    std::free(reply);
    EXPECT_EQ(text.rfind(R"({"ok":false,"error":")", 0), 0u) << text;
    EXPECT_NE(text.find(R"("sshStage":"ssh")"), std::string::npos) << text;
    QXSSHTunnelClose(0);
    QXSSHTunnelClose(-1);
    QXSSHTunnelClose(424242);
    // The status of a handle that is not open is a failure, never "open".
    for (const int64_t handle : {int64_t(0), int64_t(-1), int64_t(424242)}) {
        char* status = QXSSHTunnelStatus(handle);
        ASSERT_NE(status, nullptr);
        EXPECT_STREQ(status, R"({"ok":false,"error":"unknown tunnel"})");
        std::free(status);
    }
}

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

// The settings take null through the shared library and the core answers as before. What each
// setter keeps is read back in the core's own settings tests: the library exports no getter.
TEST(CoreAbi, SettingsAcceptNullAndReturn) {
    const auto tunnelReply = [] {
        char* reply = QXSSHTunnelOpen(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1, 1);
        std::string text = reply ? reply : "";
        std::free(reply);
        return text;
    };
    const std::string before = tunnelReply();
    QXSetSSHAgentSocket(nullptr);
    QXSetSSHAgentSocket("/tmp/agent.sock");
    QXSetSSHAgentSocket(nullptr);
    QXSetSSHKeepalive(0);
    QXSetSSHKeepalive(30);
    QXSetInteractiveHandler(nullptr);
    QXSetEntraHandler(nullptr);
    QXEntraCancelSignIn();
    EXPECT_EQ(tunnelReply(), before);
    EXPECT_EQ(before.rfind(R"({"ok":false,"error":")", 0), 0u) << before;
}

// Only the QX functions leave the shared library: not the core's own C++, not the signer's, and
// not the standard library's templates it instantiates.
TEST(CoreAbi, OnlyQxFunctionsAreExported) {
    const std::string command = std::string("nm -D --defined-only '") + ORVEL_CORE_LIBRARY + "' 2>&1";
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, nm)) > 0;) out.append(buf, n);
    ASSERT_EQ(::pclose(nm), 0) << out;

    std::vector<std::string> qx, others;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        if (name.empty()) continue;
        (name.rfind("QX", 0) == 0 ? qx : others).push_back(name);
    }
    EXPECT_TRUE(others.empty()) << others.size() << " other symbols, the first: " << others.front();
    for (const char* fn :
         {"QXSQLConnect", "QXSQLConnectAuth", "QXSQLQuery", "QXSQLQueryStreamed", "QXSQLCancel", "QXSQLExecBatch",
          "QXSQLCatalogQueryTagged", "QXSQLCancelCatalog", "QXSQLClose", "QXSQLDrivers", "QXSetEntraHandler",
          "QXSetInteractiveHandler", "QXSetSSHAgentSocket", "QXSetSSHKeepalive", "QXEntraCancelSignIn",
          "QXSSHTunnelOpen", "QXSSHTunnelClose", "QXSSHTunnelStatus"})
        EXPECT_NE(std::find(qx.begin(), qx.end(), fn), qx.end()) << fn << " is not exported";
}

}  // namespace abi_test
