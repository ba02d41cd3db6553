#pragma once

#include <QString>

#include <optional>

// Where the `orvel` command-line tool lies: the link on the person's PATH and
// the copy that ships beside the app's own binary. Every area that names the
// tool asks here.
namespace CommandLineToolPath {

inline constexpr const char* defaultLinkPath = "/usr/local/bin/orvel";

// The `orvel` file beside the app's own binary when it is an executable regular
// file; else none. Safe on any thread.
std::optional<QString> besideApp();

}  // namespace CommandLineToolPath
