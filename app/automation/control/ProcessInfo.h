#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// What /proc tells about another process of this user. Each answers none when the process is
// gone or the kernel will not say. Callable from any thread.
namespace ProcessInfo {

// The target of /proc/<pid>/exe as raw bytes (a replaced or removed file ends in " (deleted)").
std::optional<QByteArray> executableBytes(pid_t pid);
// The same decoded as UTF-8, bad bytes repaired; none for a deleted file.
std::optional<QString> executablePath(pid_t pid);
// The one line of /proc/<pid>/stat.
std::optional<QByteArray> statLine(pid_t pid);
// The parent id (field 4) of a stat line, counted after the last ")" since the command name may
// hold blanks and ")".
std::optional<pid_t> parentFromStat(const QByteArray& line);
// The start tick (field 22) of a stat line.
std::optional<unsigned long long> startTicksFromStat(const QByteArray& line);

}  // namespace ProcessInfo
