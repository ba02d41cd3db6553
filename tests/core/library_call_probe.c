/* A library whose copies and socket calls go through its own slots, as libssh's do: the binding
   tests rebind them and call through. Built like libssh (read-only slots, bound at load). */
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

void* probe_memcpy(void* d, const void* s, size_t n) { return memcpy(d, s, n); }
void* probe_memmove(void* d, const void* s, size_t n) { return memmove(d, s, n); }
void* probe_checked_copy(void* d, const void* s, size_t n, size_t room) {
    return __builtin___memcpy_chk(d, s, n, room);
}
ssize_t probe_recv(int fd, void* b, size_t n, int flags) { return recv(fd, b, n, flags); }
ssize_t probe_read(int fd, void* b, size_t n) { return read(fd, b, n); }
int probe_poll(struct pollfd* p, nfds_t n, int timeout) { return poll(p, n, timeout); }
int probe_close(int fd) { return close(fd); }
