/*
 * Answers questions about processes and the system from /proc, getrusage and the system clocks.
 * Single named numbers come from fieldOfFile, which scans a file of any length; a process start
 * time combines the tick count in its stat line with the boot time. Failures come back as nullopt,
 * zero or false, depending on the return type.
 */
#include "telemetry/sessions/ProcessQueries.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ProcessQueries {
namespace {

// Reads a small /proc file into buf (NUL-terminated); false when it cannot be read.
bool readSmallFile(const char* path, char* buf, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    // One byte is held back for the terminating NUL, and longer content is cut off there.
    while (used + 1 < size) {
        const ssize_t n = ::read(fd, buf + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += size_t(n);
    }
    ::close(fd);
    buf[used] = '\0';
    // An empty file counts as unreadable. A read error after some bytes still returns what was
    // read.
    return used > 0;
}

std::optional<unsigned long long> bootSeconds() { return fieldOfFile("/proc/stat", "btime"); }

double clockSeconds(clockid_t id) {
    timespec ts{};
    if (::clock_gettime(id, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

std::optional<unsigned long long> fieldOfFile(const char* path, const char* name) {
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // One pass over the whole file through a fixed buffer, a character at a time: the line of
    // the field may come after any amount of text (a /proc/stat of many CPUs runs to hundreds
    // of kilobytes), and nothing is allocated.
    enum { matching, skipping, blanks, number } state = matching;
    const size_t nameLength = std::strlen(name);
    size_t matched = 0;
    char digits[32];
    size_t used = 0;
    bool found = false, complete = false;
    char buf[4096];
    while (!complete) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !complete; ++i) {
            const char c = buf[i];
            switch (state) {
            case matching:
                // The name must start its line. The state outlives each read, so a name split
                // across two buffers still matches.
                if (matched < nameLength && c == name[matched]) {
                    if (++matched == nameLength) state = blanks;
                } else {
                    // A newline that breaks a partial match already starts the next line; going to
                    // skipping would lose that whole line.
                    state = c == '\n' ? matching : skipping;
                    matched = 0;
                }
                break;
            case skipping:
                if (c == '\n') state = matching;
                break;
            case blanks:
                if (c == ' ' || c == '\t') break;
                // Any other character ends the blanks and is judged at once as a digit. A newline
                // here thus means no value, and the number is not taken from the next line.
                state = number;
                [[fallthrough]];
            case number:
                // At most 31 digits fit beside the NUL. A 32nd drops through with c still a digit,
                // so found stays false instead of a cut-off number being returned.
                if (c >= '0' && c <= '9' && used + 1 < sizeof digits) {
                    digits[used++] = c;
                    break;
                }
                // The first line of the name decides, as a reader of the whole text would.
                found = used > 0 && (c < '0' || c > '9');
                complete = true;
                break;
            }
        }
    }
    ::close(fd);
    if (!complete && state == number && used > 0) found = true;  // the number ends the file
    if (!found) return std::nullopt;
    digits[used] = '\0';
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(digits, &end, 10);
    // 31 digits can exceed the 20 of the largest 64-bit value; strtoull then sets errno to ERANGE.
    if (errno != 0 || end == digits) return std::nullopt;
    return v;
}

std::optional<unsigned long long> startTicksFromStat(const char* line) {
    // The command name may itself hold spaces and parentheses, as in "42 (a) b) S 1", so only the
    // last ')' marks its end.
    const char* close = std::strrchr(line, ')');
    if (!close) return std::nullopt;
    // Fields after the command name start with the state (field 3); the start tick is field 22.
    const char* p = close + 1;
    // Nineteen rounds skip fields 3 to 21 and leave p just before field 22. A line that ends
    // sooner gives nullopt.
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        if (!*p) return std::nullopt;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    // strtoull would accept a sign and wrap "-5" to a huge value, so the first character must be a
    // digit.
    if (*p < '0' || *p > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (errno != 0 || end == p || (*end != ' ' && *end != '\n' && *end != '\0')) return std::nullopt;
    return v;
}

std::optional<QDateTime> processStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    char buf[4096];
    if (!readSmallFile(path, buf, sizeof buf)) return std::nullopt;
    const auto ticks = startTicksFromStat(buf);
    const auto boot = bootSeconds();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || hz <= 0) return std::nullopt;
    // With a boot time of 1700000000 s, 12345 ticks and 100 ticks per second this is 1700000000000
    // + 123450 = 1700000123450. Multiplying before dividing keeps the fraction of a second.
    const qint64 ms = qint64(*boot) * 1000 + qint64((*ticks * 1000ULL) / (unsigned long long)hz);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<QDateTime> systemBootTime() {
    const auto boot = bootSeconds();
    if (!boot) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(*boot), Qt::UTC);
}

qint64 processCPUTimeMilliseconds() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // User and system time are each cut to whole milliseconds before they are added, so the sum
    // can be 1 ms low.
    const auto ms = [](const timeval& tv) { return qint64(tv.tv_sec) * 1000 + qint64(tv.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool isDebuggerAttached() {
    const auto tracer = fieldOfFile("/proc/self/status", "TracerPid:");
    // TracerPid is 0 when nothing traces the process; an unreadable field also counts as no
    // debugger.
    return tracer && *tracer != 0;
}

std::optional<qint64> peakFootprintMB() {
    const auto kb = fieldOfFile("/proc/self/status", "VmHWM:");
    if (!kb) return std::nullopt;
    // The field is in units of 1024 bytes, so the shift rounds down to whole megabytes: 204800
    // gives 200, 1023 gives 0.
    return qint64(*kb >> 10);
}

// CLOCK_MONOTONIC stands still during suspend and CLOCK_BOOTTIME runs on, so the two drift apart
// by the time spent asleep. Either gives 0 when its clock cannot be read.
double uptimeSeconds() { return clockSeconds(CLOCK_MONOTONIC); }
double continuousSeconds() { return clockSeconds(CLOCK_BOOTTIME); }

}  // namespace ProcessQueries
