#pragma once

#include <functional>

// Test hook of the control socket server: runs on the accept thread between bind and listen,
// where another server's start can meet this one; none removes it.
namespace CLIServerTesting {
void setAfterBind(std::function<void()> hook);
}  // namespace CLIServerTesting
