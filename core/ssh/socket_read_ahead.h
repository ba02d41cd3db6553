#pragma once

// libssh reads its socket 4 KiB at a time with a poll before each read: about half a million
// system calls for each gigabyte a session receives. A session's socket registered here is read
// kReadAhead bytes at a time instead: libssh's recv, read, poll and close are bound to ours
// (library_binding.h), which answer its reads of a registered socket from what was read before
// and its polls as ready while such bytes wait. Sockets not registered go straight through.

#include <cstddef>
#include <memory>

namespace qx::ssh {

class ReadAhead;

inline constexpr size_t kReadAhead = 64 * 1024;

// Reads ahead on the descriptor from now on. A registration left on that number before (its
// socket closed behind libssh's back) is dropped with whatever it held.
std::shared_ptr<ReadAhead> startReadAhead(int fd);
// Ends it, if it is still the descriptor's; bytes it held go with it. Before the socket closes.
void stopReadAhead(const std::shared_ptr<ReadAhead>& readAhead);
// Whether bytes read from the socket wait for libssh: a waiter must not sleep on the socket then.
bool readAheadPending(const std::shared_ptr<ReadAhead>& readAhead);

// Binds the library's socket calls to ours; answers how many slots lead to ours now.
int bindSocketReads(void* library);
// How many of the library's slots for them lead to ours, changing none.
int socketReadsBound(void* library);

}  // namespace qx::ssh
