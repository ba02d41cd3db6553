#pragma once

#include <QString>

#include <optional>

// The `orvel` command-line tool that ships beside the app.
namespace CommandLineTool {

// The tool's path, the `orvel` file beside the app's own binary, when that file is an
// executable regular file; else none. Safe on any thread.
std::optional<QString> toolURL();

}  // namespace CommandLineTool
