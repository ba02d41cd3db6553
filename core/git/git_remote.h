// Remotes: QXGitFetch, QXGitPull, QXGitPush, QXGitPushTags and QXGitAheadBehind.
#pragma once

#include "git/git.h"

#include <string>
#include <string_view>

namespace qx::git {

// Whether a URL is plain http:// to a host other than loopback (127.0.0.0/8, ::1, localhost),
// where a password would travel readable by anyone on the path.
bool plainHttpBeyondLoopback(std::string_view url);

}  // namespace qx::git
