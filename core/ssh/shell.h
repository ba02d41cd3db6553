// Interactive shells: one SSH connection with one channel holding a pseudo-terminal and the
// login shell. A reader thread collects the output into one buffer; the application polls it,
// writes keystrokes, resizes and closes.
#pragma once

#include "errors.h"
#include "reply.h"
#include "ssh/sshdial.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::ssh {

// Unread output is capped: while the buffer is full the reader leaves the channel alone, so the
// SSH window holds the server back until the application reads again. Nothing is dropped.
inline constexpr size_t kShellBufferCap = size_t(64) << 20;

// The reply of every shell function, in its key order; every key but ok is left out when empty.
struct ShellResult {
    bool ok = false;
    int64_t handle = 0;
    std::string data;  // raw bytes; Base64 in the reply
    bool closed = false;
    std::string error;
    std::optional<ErrorKind> kind;
    std::string hint;
    std::string hostKey;
    std::string keyType;
    std::string remoteAddress;
};
Record encodeShell(const ShellResult& r);

// The exported functions' bodies.
// The locale variables a shell is asked to run with, from the environment `env` (environ's
// shape): LANG first, the person's when it names UTF-8 and C.UTF-8 otherwise, then every LC_*
// with a value, except an LC_ALL or LC_CTYPE that names no UTF-8 character set.
std::vector<std::pair<std::string, std::string>> shellLocale(char* const* env);

ShellResult shellOpen(const DialRequest& request, int cols, int rows);
// At most maxBytes of the unread output, oldest first; `closed` only once nothing is left.
ShellResult shellRead(int64_t handle, size_t maxBytes = SIZE_MAX);
// The same into `out` (room for `capacity` bytes) instead of `data`; `length` is what was copied.
ShellResult shellReadInto(int64_t handle, char* out, size_t capacity, size_t& length);
ShellResult shellWrite(int64_t handle, const std::string& dataBase64);
void shellResize(int64_t handle, int cols, int rows);
void shellClose(int64_t handle);

// Output bytes waiting for the application; none for an unknown handle.
std::optional<size_t> shellBufferedBytes(int64_t handle);

}  // namespace qx::ssh
