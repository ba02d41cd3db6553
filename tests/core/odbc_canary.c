/* A library that leaves a mark beside itself (its path + ".loaded") when something loads it. The
   SQL Server tests hand copies of it to the ODBC driver manager inside connection values: the mark
   must never appear. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void orvel_canary_loaded(void) {
    Dl_info self;
    if (!dladdr((void*)&orvel_canary_loaded, &self) || !self.dli_fname) return;
    char mark[4096];
    if (snprintf(mark, sizeof mark, "%s.loaded", self.dli_fname) >= (int)sizeof mark) return;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}
