// Runs a program and writes its wall time and its own peak resident set to a file:
//
//   peak_rss OUT PROGRAM ARGS...   writes "<seconds> <peak kB> <exit status>" to OUT
//
// A child's peak as wait4 reports it is at least the high-water mark of the process it was
// forked or spawned from (the memory it shared until exec): measured from a large benchmark
// process, a 3 MiB program shows that process's 47 MiB. This process is small (the C library
// only), so the figure is the program's own; both sides of a comparison run through it.
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss OUT PROGRAM ARGS...\n");
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 2;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    FILE* out = fopen(argv[1], "w");
    if (!out) return 2;
    const double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    fprintf(out, "%.6f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return fclose(out) == 0 ? 0 : 2;
}
