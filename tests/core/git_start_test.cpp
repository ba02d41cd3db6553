// libgit2 starts with the first Git call, not with the core's first call of any kind: its start
// reads every system certificate, which the window's start path should not wait for.
#include "qx.h"
#include "support/TestEnv.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace git_start_test {

namespace {

// How many starts libgit2 has, asked without changing it.
int libgit2Starts() {
    const int withThis = git_libgit2_init();
    git_libgit2_shutdown();
    return withThis - 1;
}

TEST(GitStart, LibgitStartsWithTheFirstGitCallOnly) {
    // What the app sets before its window shows.
    QXSetSSHAgentSocket("");
    EXPECT_EQ(libgit2Starts(), 0);

    const std::string folder = orveltest::testHome();
    std::free(QXGitStatus(folder.c_str()));
    EXPECT_EQ(libgit2Starts(), 1);
    // Once only.
    std::free(QXGitStatus(folder.c_str()));
    EXPECT_EQ(libgit2Starts(), 1);
}

}  // namespace

}  // namespace git_start_test
