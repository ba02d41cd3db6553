// Our SFTP version 3 client on a "sftp" subsystem channel of the dialer's SshClient.
//
// libssh's own SFTP session owns its channel and sends one write at a time; this client keeps
// WRITE requests for kWriteAhead bytes outstanding and READ requests for kReadAhead bytes (each
// as large as the server says it takes, up to kMaxWriteChunk and kMaxReadChunk), and matches
// replies by id.
// Every libssh call is made under the SshClient's lock; waits for the server happen without it.
// One call at a time per client (the transfer handle's `mu` sees to that).
#pragma once

#include "errors.h"
#include "ssh/sshclient.h"
#include "transfer/sftp_wire.h"
#include "transfer/transfer.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::xfer {

struct SftpName {
    std::string name;
    SftpAttrs attrs;
};

class SftpClient {
public:
    static constexpr size_t kChunk = 32 * 1024;
    static constexpr int kWindow = 64;
    // Downloads read up to this much per request when the server says it takes it
    // ("limits@openssh.com"), and keep about kReadAhead bytes asked for ahead.
    static constexpr size_t kMaxReadChunk = 256 * 1024;
    static constexpr size_t kReadAhead = 8 * 1024 * 1024;
    // A download keeps the channel's window this wide: libssh's own (about 1.2 MB, adjusted at
    // half) had the server wait for adjusts between bursts.
    static constexpr size_t kChannelWindow = 4 * 1024 * 1024;
    static constexpr size_t kMaxWriteChunk = 256 * 1024;
    static constexpr size_t kWriteAhead = size_t(kWindow) * kChunk;
    // Replies are read into one buffer of this size: room for the largest reply and a read.
    static constexpr size_t kInBuf = sftp_wire::kMaxPacket + 2 * sftp_wire::kReadBuf;
    // Data that came before the bytes ahead of it is held up to this much (each block also
    // costing kEarlyEntryCost); past it no more reads go out until the gap is filled.
    static constexpr size_t kEarlyLimit = 4 * 1024 * 1024;
    static constexpr size_t kEarlyEntryCost = 128;

    // Opens the channel, starts the subsystem and exchanges versions. A request whose reply
    // has not begun to arrive after `idle` (no byte for that long) ends the session.
    static Result<std::unique_ptr<SftpClient>> start(std::shared_ptr<ssh::SshClient> ssh,
                                                     std::chrono::milliseconds timeout, std::chrono::milliseconds idle);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Closes the channel (not the SSH connection); later calls fail as a lost connection.
    void close();

    Result<SftpAttrs> stat(const std::string& path);
    Result<SftpAttrs> lstat(const std::string& path);
    // The server's canonical form of the path (OpenSSH resolves every link on the way).
    Result<std::string> realpath(const std::string& path);
    std::optional<Error> setPermissions(const std::string& path, uint32_t mode);
    // At most `limit` entries and kMaxListingBytes of names; "." and ".." are passed on as the
    // server sends them.
    Result<std::vector<SftpName>> readDir(const std::string& path, size_t limit);
    std::optional<Error> remove(const std::string& path);
    std::optional<Error> mkdir(const std::string& path);
    std::optional<Error> rmdir(const std::string& path);
    std::optional<Error> rename(const std::string& from, const std::string& to);
    // "posix-rename@openssh.com" (replaces the target); unsupported when the server lacks it.
    std::optional<Error> posixRename(const std::string& from, const std::string& to);
    bool hasPosixRename() const { return posixRename_; }

    // Pipelined copies. Past its first MiB a download calls the sink from a thread of its own,
    // joined before it returns, with at most 8 MiB waiting for it.
    std::optional<Error> download(const std::string& path, Sink& sink, bool& opened);
    std::optional<Error> upload(const std::string& path, Source& source);

private:
    explicit SftpClient(std::shared_ptr<ssh::SshClient> ssh) : ssh_(std::move(ssh)) {}

    // Its body is valid until the next packet is asked for.
    using Packet = sftp_wire::Frame;

    uint32_t nextId() { return ++lastId_; }
    // The channel's data callback: takes what fits at dataTo_ while pump reads.
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* user);
    // Room for n more bytes at the end of the send buffer (outEnd_ moves past what is written).
    char* outSpace(size_t n);
    void send(const std::string& packet);
    // One round of moving bytes; waits on the socket when nothing moved. `received` turns true
    // when bytes came in.
    std::optional<Error> pump(bool& received);
    Result<Packet> nextPacket();
    Result<Packet> request(const std::string& packet, uint32_t id);
    std::optional<Error> statusOf(const Packet& p, std::string_view what);
    std::optional<Error> simple(uint8_t type, const std::string& path, std::string_view what);
    Result<SftpAttrs> attrsOf(uint8_t type, const std::string& path);
    Result<std::string> handleFor(const std::string& packet, uint32_t id, const std::string& path);
    Result<std::string> openHandle(const std::string& path, uint32_t flags);
    Result<std::string> openDir(const std::string& path);
    // Asks the server's limits and takes its read and write sizes (up to kMaxReadChunk and
    // kMaxWriteChunk).
    std::optional<Error> askLimits();
    std::optional<Error> closeHandle(const std::string& handle);
    Error lost(std::string_view cause) const;
    Error protocolError(std::string_view what) const;
    // The reply stream can no longer be read in step (a reply to no request, a length past any
    // reply): the stream ends, the connection closes, and this and every later call fail as a
    // lost session.
    Error desync(std::string_view what);

    std::shared_ptr<ssh::SshClient> ssh_;
    std::chrono::milliseconds idle_{60000};
    ssh_channel channel_ = nullptr;  // under the SshClient lock
    ssh_channel_callbacks_struct callbacks_{};
    // Where the data callback puts the channel's bytes, set by pump while it holds the lock.
    char* dataTo_ = nullptr;
    size_t dataRoom_ = 0;
    size_t dataGot_ = 0;
    bool closed_ = false;
    // Once the stream has ended, what is still buffered answers requests of the operation that
    // failed: every later request gets the end instead of a stale reply.
    std::optional<Error> ended_;
    bool posixRename_ = false;
    size_t readChunk_ = kChunk;
    size_t writeChunk_ = kChunk;
    uint32_t lastId_ = 0;
    std::vector<char> out_;  // [outAt_, outEnd_) is still to go
    size_t outAt_ = 0;
    size_t outEnd_ = 0;
    std::vector<char> in_;  // kInBuf bytes; [inAt_, inEnd_) is read and not yet handed out
    size_t inAt_ = 0;
    size_t inEnd_ = 0;
    size_t consume_ = 0;                  // bytes of the last packet handed out, dropped on the next call
    bool wideWindow_ = false;             // during a download
    size_t sinceWindow_ = 0;              // channel bytes read since the window was last widened
    std::unique_ptr<char[]> windowRoom_;  // kChannelWindow bytes, never written in practice
};

// A status code's failure: NO_SUCH_FILE -> "file does not exist" (ENOENT), PERMISSION_DENIED
// -> "permission denied" (EACCES), FAILURE -> "... (SSH_FX_FAILURE)", CONNECTION_LOST -> lost.
Error sftpStatusError(uint32_t code, std::string_view message, std::string_view what);

}  // namespace qx::xfer
