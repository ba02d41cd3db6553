// Remote commands: persistent exec clients (one dial, any number of commands, each in its own
// channel) and one-shot commands (dial, run one command, disconnect). Also the pieces the
// interactive shells share with them: the dial failure's reply fields and the channel steps.
#pragma once

#include "errors.h"
#include "reply.h"
#include "ssh/sshclient.h"
#include "ssh/sshdial.h"

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qx::ssh {

// Bytes kept per stream when the caller gives no limit (0 or less).
inline constexpr int64_t kDefaultOutputLimit = 262144;
// How long a command may run when the caller gives no time-out (0 or less).
inline constexpr std::chrono::seconds kDefaultCommandTimeout{60};

// One output stream of a command: keeps what fits under the limit and counts everything, so a
// chatty command is never blocked or failed by the limit.
class CappedBuffer {
public:
    explicit CappedBuffer(int64_t limit) : limit_(limit < 0 ? 0 : limit) {}
    // Always takes the whole length.
    size_t write(std::string_view data);
    struct Snapshot {
        std::string kept;
        int64_t total = 0;
        bool truncated() const { return total > static_cast<int64_t>(kept.size()); }
    };
    Snapshot snapshot() const;

private:
    mutable std::mutex mu_;
    std::string buf_;
    int64_t limit_;
    int64_t total_ = 0;
};

// The reply of every exec function, in its key order.
struct ExecResult {
    bool ok = false;
    int64_t exitCode = 0;
    std::string signal;
    std::string stdoutData;  // raw bytes; Base64 in the reply
    std::string stderrData;
    int64_t stdoutBytes = 0;
    int64_t stderrBytes = 0;
    bool stdoutTruncated = false;
    bool stderrTruncated = false;
    bool timedOut = false;
    std::string error;
    std::optional<ErrorKind> kind;
    std::string hint;
    std::string hostKey;
    std::string keyType;
    int64_t handle = 0;
    bool sessionLost = false;
    std::string remoteAddress;
};

// exitCode, stdoutBytes and stderrBytes are always written; a failure's exitCode is -1, so a
// caller reading only the exit code never takes a failure for success.
Record encodeExec(const ExecResult& r);

// The exit code of a finished command: the status when there is one; for a signal alone
// 128 + its number (ABRT, ALRM, FPE, HUP, ILL, INT, KILL, PIPE, QUIT, SEGV, TERM; 128 for any
// other name); -1 with neither.
int64_t exitCodeFor(std::optional<int> status, std::string_view signal);

// A failed dial in the words of a family's reply.
struct DialFailure {
    std::string error;
    std::optional<ErrorKind> kind;
    std::string hint;
    std::string hostKey;
    std::string keyType;
    std::string remoteAddress;
};
// Shells add hints to the host-key failures; exec replies carry none.
DialFailure describeDialFailure(const DialResult& dial, std::string_view keyPEM, bool forShell);
// Writes a failed dial into a family's reply (ExecResult, ShellResult).
template <class Reply>
void applyDialFailure(Reply& r, const DialFailure& f) {
    r.error = f.error;
    r.kind = f.kind;
    r.hint = f.hint;
    r.hostKey = f.hostKey;
    r.keyType = f.keyType;
    r.remoteAddress = f.remoteAddress;
}

// The connection under the session has ended (or failed).
bool sessionDown(ssh_session s);

// The channel steps shared by commands and shells. Each takes the client's lock for one libssh
// call at a time and waits on the socket without it, until `deadline`.
using Deadline = std::chrono::steady_clock::time_point;
// A new session channel, opened; null with the failure.
Result<ssh_channel> openSessionChannel(SshClient& client, Deadline deadline);
// Runs a channel request (exec, pty, shell) until the server answered it.
std::optional<Error> channelRequest(SshClient& client, ssh_channel channel, Deadline deadline,
                                    const std::function<int(ssh_channel)>& request);
// Frees the channel when the client is still open (a closed client has freed it already).
void freeChannel(SshClient& client, ssh_channel channel);

// Runs one command on the client (runOnClient). `timeout` and `limit` 0 or less take the defaults.
ExecResult runOnClient(const std::shared_ptr<SshClient>& client, const std::string& command, const std::string& input,
                       std::chrono::seconds timeout, int64_t limit);

// The dial inputs of an exported open, copied from its C arguments.
DialRequest makeDialRequest(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int port, int timeoutSeconds);

// The exported functions' bodies.
ExecResult execClientOpen(const DialRequest& request);
ExecResult execClientRun(int64_t handle, const std::string& command, const std::string& stdinBase64, int timeoutSeconds,
                         int outputLimit);
bool execClientAlive(int64_t handle);
void closeExecClient(int64_t handle);
ExecResult sshExec(const DialRequest& request, const std::string& command, const std::string& stdinBase64,
                   int commandTimeoutSeconds, int outputLimit);

// The exec-client table (lookup only; tests use it to reach a client).
std::shared_ptr<SshClient> execClientFor(int64_t handle);

}  // namespace qx::ssh
