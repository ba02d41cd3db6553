#pragma once

#include <QDateTime>

#include <optional>
#include <sys/types.h>

// Questions to the kernel about processes, answered from /proc and getrusage. Each one answers
// none (or false) when the system does not tell; none of them ever fails loudly. They allocate
// nothing, so a freshly forked child may ask them too. Callable from any thread.
namespace ProcessQueries {

// When the running process started: the boot time plus its start tick over the tick rate.
std::optional<QDateTime> processStartTime(pid_t pid);
// When the machine last booted.
std::optional<QDateTime> systemBootTime();
// User plus system time of this process so far.
qint64 processCPUTimeMilliseconds();
// Whether a tracer is attached to this process.
bool isDebuggerAttached();
// The peak resident size of this process in whole MiB (the stand-in for the peak footprint).
std::optional<qint64> peakFootprintMB();

// Seconds on the clock that stops while the machine sleeps, and on the one that keeps running.
double uptimeSeconds();
double continuousSeconds();

// The number after `name` at the start of the first line that starts with it, in a /proc
// key-value file (/proc/stat, /proc/<pid>/status) of any length; blanks between are skipped.
std::optional<unsigned long long> fieldOfFile(const char* path, const char* name);

// The start tick (field 22) of one /proc/<pid>/stat line; the command name may hold blanks and
// ")", so fields are counted after the last ")".
std::optional<unsigned long long> startTicksFromStat(const char* line);

}  // namespace ProcessQueries
