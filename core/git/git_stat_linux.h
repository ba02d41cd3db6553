// The parts of a stat record that git's index keeps besides size, times and mode: the inode and
// the status-change time, under their Linux names.
#pragma once

#include <cstdint>

struct stat;

namespace qx::git {

struct RawStat {
    uint64_t ino = 0;
    int64_t ctimeSec = 0;
    int64_t ctimeNsec = 0;
    bool have = false;  // false when the file information carries no stat record
};

RawStat rawStatOf(const struct stat* st);

}  // namespace qx::git
