#include <gtest/gtest.h>
namespace ssh_shell_test {
TEST(SshShellPlaceholder, Nothing) {}
}  // namespace ssh_shell_test
