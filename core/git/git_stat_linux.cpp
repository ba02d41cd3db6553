/*
 * Copies the inode and change time out of a stat record; a null one leaves zeros and have false.
 */
#include "git/git_stat_linux.h"

#include <sys/stat.h>

namespace qx::git {

RawStat rawStatOf(const struct stat* st) {
    RawStat out;
    if (!st) return out;
    out.ino = static_cast<uint64_t>(st->st_ino);
    out.ctimeSec = static_cast<int64_t>(st->st_ctim.tv_sec);
    out.ctimeNsec = static_cast<int64_t>(st->st_ctim.tv_nsec);
    out.have = true;
    return out;
}

}  // namespace qx::git
