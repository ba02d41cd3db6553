/*
 * Runs commands over SSH for the exported QXSSH functions, either on a client kept in a handle
 * table or on a connection dialled for one command. Both ways meet in runOnClient, which opens a
 * channel, sends the exec request and starts a thread to move the bytes while the caller waits on
 * a condition variable with a deadline. The two threads share one CommandRun. Its channel and exit
 * fields belong to the client lock, its finished state to its own mutex. Results come back as an
 * ExecResult, which encodeExec turns into the reply record.
 */
#include "ssh/exec.h"
#include "ssh/ssh_library.h"

#include "guard.h"
#include "handles.h"
#include "qx.h"
#include "ssh/sshkeepalive.h"
#include "text.h"

#include <libssh/callbacks.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <thread>

namespace qx::ssh {

namespace {

// A keyPEM that begins with this text carries an error message in place of a key, and
// describeDialFailure hands it on as the reply's error.
constexpr std::string_view kUnreadableKeyFile = "unreadable key file ";
// The upper bound of one channel read or write, which also keeps the casts to uint32_t below from
// losing bits.
constexpr size_t kExecChunk = 32768;

// The table is built on first use, and C++ makes that initialisation safe when two threads arrive
// together.
HandleTable<SshClient>& execClients() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* table = new HandleTable<SshClient>;
    return *table;
}

// Call it with the client lock held: the text belongs to the session and is copied here, before
// another libssh call can replace it. A null or empty text gives the fallback.
Error execLibraryError(ssh_session s, std::string_view fallback) {
    const char* text = lssh().get_error(s);
    return Error(text && *text ? std::string(text) : std::string(fallback));
}

// One running command: shared by the caller, which waits for the end or the time-out, and the
// thread that moves its bytes.
struct CommandRun {
    // The limit counts for each stream separately, so 262144 lets a run keep up to 524288 bytes.
    explicit CommandRun(int64_t limit) : out(limit), err(limit) {}

    // Shared ownership keeps the client object alive for the run even when its handle is closed
    // meanwhile.
    std::shared_ptr<SshClient> client;
    ssh_channel channel = nullptr;  // used under the client lock only
    // libssh keeps a pointer to this struct, so it must stay in place until release() removes it
    // from the channel.
    ssh_channel_callbacks_struct callbacks{};
    // Written by libssh's callbacks, which run under the client lock, and read under it.
    std::optional<int> exitStatus;
    // Empty means that no signal was reported.
    std::string exitSignal;
    CappedBuffer out;
    CappedBuffer err;
    std::string input;
    // Bytes of input already handed to libssh. A failed write sets it to the full size, which ends
    // the sending.
    size_t sent = 0;       // under the client lock
    bool eofSent = false;  // under the client lock

    // Atomic because the waiting caller sets it without holding either lock.
    std::atomic<bool> stop{false};
    // Guards just the hand-over of the end. It is separate from the client lock, so waiting for
    // the end does not block the thread that moves the bytes.
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;         // under mu
    std::optional<Error> failure;  // under mu
};

// `user` is the CommandRun that runOnClient stored as userdata. An optional tells a reported
// status 0 from no status at all.
void execOnExitStatus(ssh_session, ssh_channel, int status, void* user) {
    static_cast<CommandRun*>(user)->exitStatus = status;
}

// A null signal name is stored as empty and so counts as no signal.
void execOnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
    static_cast<CommandRun*>(user)->exitSignal = signal ? signal : "";
}

// Moves the command's bytes until its channel is closed and drained, the connection is lost,
// or the caller stops it. Any read empties the socket into every channel's buffer, so the own
// channel is looked at under the lock before each short sleep.
std::optional<Error> pumpCommand(CommandRun& run) {
    std::array<char, kExecChunk> buf{};
    for (;;) {
        // A cheap look before queueing for the lock. It is repeated once the lock is held, because
        // the time-out may strike while this thread waits for it.
        if (run.stop) return std::nullopt;
        bool progressed = false;
        {
            auto lock = run.client->lock();
            if (!lock) return run.client->lostConnection("read");
            if (run.stop) return std::nullopt;
            ssh_session s = lock.session();
            ssh_channel ch = run.channel;
            run.client->readPending(lock);
            // As much input as the window takes now; the output is read in between turns, so
            // a command that echoes its input never waits on us.
            for (int turn = 0; turn < 16 && run.sent < run.input.size(); ++turn) {
                // A turn sends at most 32768 bytes, so 16 turns push up to 524288 bytes before the
                // output is read again.
                const size_t n = std::min(run.input.size() - run.sent, kExecChunk);
                const int w = lssh().channel_write(ch, run.input.data() + run.sent, static_cast<uint32_t>(n));
                if (w < 0) run.sent = run.input.size();  // the command is gone or stopped reading
                // Zero means that the window is full. The rest waits for a later pass, after the
                // output has been drained.
                if (w <= 0) break;
                run.sent += static_cast<size_t>(w);
                progressed = true;
            }
            // Empty input gets here on the first pass, so a command that reads its standard input
            // sees the end at once. The flag makes sure that EOF is sent a single time.
            if (run.sent >= run.input.size() && !run.eofSent) {
                run.eofSent = true;
                lssh().channel_send_eof(ch);
            }
            // Stream 0 is standard output and stream 1 standard error. Both are drained on each
            // pass, since unread bytes of either hold back the window they share.
            for (int stream = 0; stream < 2; ++stream) {
                for (;;) {
                    const int n =
                        lssh().channel_read_nonblocking(ch, buf.data(), static_cast<uint32_t>(buf.size()), stream);
                    // Nothing to read, end of stream and error all just end this stream's turn.
                    // Whether the command is over is decided below.
                    if (n <= 0) break;
                    (stream == 0 ? run.out : run.err).write(std::string_view(buf.data(), static_cast<size_t>(n)));
                    progressed = true;
                }
            }
            // Looked at after the reads, so output that arrived before the connection broke is
            // already in the buffers.
            if (sessionDown(s)) return run.client->lostConnection("read", "EOF");
            // A pass that moved bytes is followed by another one, so a closed channel ends the
            // loop only when a whole pass found nothing more.
            if (!progressed && lssh().channel_is_closed(ch)) return std::nullopt;  // ended and drained
        }
        // The lock is released by now, so other commands on the same client can work during the
        // wait.
        if (!progressed) run.client->waitSocket(SshClient::kShortWait);
    }
}

// Empty output stays an empty string without going through the encoder.
std::string execBase64(const std::string& bytes) { return bytes.empty() ? std::string() : base64Encode(bytes); }

// Copies kept bytes and totals together. runOnClient calls it after joining the thread, so the
// numbers are final.
void takeSnapshots(ExecResult& r, const CommandRun& run) {
    const auto out = run.out.snapshot();
    const auto err = run.err.snapshot();
    r.stdoutData = out.kept;
    r.stderrData = err.kept;
    r.stdoutBytes = out.total;
    r.stderrBytes = err.total;
    r.stdoutTruncated = out.truncated();
    r.stderrTruncated = err.truncated();
}

// ok stays false here, so encodeExec reports exit code -1 whatever the other fields say.
ExecResult execFailure(std::string error, std::string hint = {}, bool sessionLost = false) {
    ExecResult r;
    r.error = std::move(error);
    r.hint = std::move(hint);
    r.sessionLost = sessionLost;
    return r;
}

// Names come as SSH sends them, without the SIG prefix. An unknown name gives 0, which exitCodeFor
// turns into plain 128.
int signalNumber(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kSignals[] = {
        {"ABRT", 6}, {"ALRM", 14}, {"FPE", 8},  {"HUP", 1},   {"ILL", 4},   {"INT", 2},
        {"KILL", 9}, {"PIPE", 13}, {"QUIT", 3}, {"SEGV", 11}, {"TERM", 15},
    };
    for (const auto& [n, number] : kSignals)
        if (n == name) return number;
    return 0;
}

}  // namespace

size_t CappedBuffer::write(std::string_view data) {
    std::lock_guard lock(mu_);
    total_ += static_cast<int64_t>(data.size());
    // With limit 10, 8 bytes kept and 5 arriving, total_ grows by 5, room is 2 and two bytes are
    // appended. The call still returns 5.
    const int64_t room = limit_ - static_cast<int64_t>(buf_.size());
    if (room > 0)
        buf_.append(data.substr(0, static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(data.size())))));
    return data.size();
}

// Text and total are copied under one lock, so truncated() compares values of the same moment.
CappedBuffer::Snapshot CappedBuffer::snapshot() const {
    std::lock_guard lock(mu_);
    return Snapshot{buf_, total_};
}

// The order of the add calls is the key order of the reply.
Record encodeExec(const ExecResult& r) {
    Record rec;
    rec.add("ok", r.ok)
        .add("exitCode", r.ok ? r.exitCode : int64_t(-1))
        .addNonEmpty("signal", r.signal)
        .addNonEmpty("stdout", execBase64(r.stdoutData))
        .addNonEmpty("stderr", execBase64(r.stderrData))
        .add("stdoutBytes", r.stdoutBytes)
        .add("stderrBytes", r.stderrBytes)
        .addNonEmpty("stdoutTruncated", r.stdoutTruncated)
        .addNonEmpty("stderrTruncated", r.stderrTruncated)
        .addNonEmpty("timedOut", r.timedOut)
        .addNonEmpty("error", r.error)
        .addKind(r.kind)
        .addNonEmpty("hint", r.hint)
        .addNonEmpty("hostKey", r.hostKey)
        .addNonEmpty("keyType", r.keyType)
        .addNonEmpty("handle", r.handle)
        .addNonEmpty("sessionLost", r.sessionLost)
        .addNonEmpty("remoteAddress", r.remoteAddress);
    return rec;
}

// Reads session state, so the callers hold the client lock. The status bits catch a session that
// was closed or failed while the socket still counts as connected.
bool sessionDown(ssh_session s) {
    return lssh().is_connected(s) == 0 || (lssh().get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// A status wins over a signal. KILL without a status gives 128 + 9 = 137, and a name outside the
// table, such as USR1, gives 128.
int64_t exitCodeFor(std::optional<int> status, std::string_view signal) {
    if (status) return *status;
    if (!signal.empty()) return 128 + signalNumber(signal);
    return -1;
}

// A bad key is sorted out first and returns without host key fields. For the other failures the
// fields are copied before the kind is judged, so they are present whatever the cause.
DialFailure describeDialFailure(const DialResult& dial, std::string_view keyPEM, bool forShell) {
    DialFailure f;
    const Error error = dial.error ? *dial.error : Error("ssh: the dial failed");
    if (error.kind() == ErrorKind::BadKey) {
        f.kind = ErrorKind::BadKey;
        // The application's own reason why it could not read the key file, as it stands.
        if (keyPEM.rfind(kUnreadableKeyFile, 0) == 0) {
            f.error = std::string(keyPEM);
        } else {
            f.error = "The SSH key could not be read";
            f.hint = "Check the private key text on the credential, and its passphrase if it has one.";
        }
        return f;
    }
    const HostKeyOutcome& o = dial.outcome;
    f.hostKey = o.hex;
    f.keyType = o.type;
    f.remoteAddress = o.remote;
    if (o.kind == ErrorKind::UntrustedCertificate) {
        f.kind = o.kind;
        f.error = "Host key not trusted";
        if (forShell) f.hint = "The server's SSH host key has not been trusted yet.";
    } else if (o.kind == ErrorKind::CertificateChanged) {
        f.kind = o.kind;
        f.error = "Host key has changed";
        if (forShell) f.hint = "The server presented a different host key than the one you trusted.";
    } else {
        // Any other failure passes on the dial's own message and leaves kind unset.
        f.error = error.message();
    }
    return f;
}

// On success the caller owns the channel. On failure nothing is left to free, as each path either
// frees it or finds that closing the client did.
Result<ssh_channel> openSessionChannel(SshClient& client, Deadline deadline) {
    ssh_channel ch = nullptr;
    {
        auto lock = client.lock();
        if (!lock) return client.lostConnection("write");
        ch = lssh().channel_new(lock.session());
        if (!ch) return execLibraryError(lock.session(), "ssh: no channel could be made");
    }
    for (;;) {
        {
            auto lock = client.lock();
            if (!lock) return client.lostConnection("write");  // the close freed the channel
            // Called again on each pass: libssh answers SSH_AGAIN while the server's reply is
            // outstanding and then carries on with the same request.
            const int rc = lssh().channel_open_session(ch);
            if (rc == SSH_OK) return ch;
            if (rc == SSH_ERROR || sessionDown(lock.session())) {
                // The error is built before the channel is freed, because freeing it is another
                // call on the session the text comes from.
                Error e = sessionDown(lock.session())
                              ? client.lostConnection("read", "EOF")
                              : execLibraryError(lock.session(), "ssh: the channel was refused");
                lssh().channel_free(ch);
                return e;
            }
            // Checked after the attempt, so even a deadline already past allows one try.
            if (std::chrono::steady_clock::now() >= deadline) {
                lssh().channel_free(ch);
                return Error("ssh: the server did not answer the session request in time", 0, Cause::Timeout);
            }
        }
        client.waitSocket(SshClient::kShortWait);
    }
}

// `request` may be called many times and must repeat the same libssh call with the same arguments.
// The channel stays the caller's on failure too.
std::optional<Error> channelRequest(SshClient& client, ssh_channel channel, Deadline deadline,
                                    const std::function<int(ssh_channel)>& request) {
    for (;;) {
        {
            auto lock = client.lock();
            if (!lock) return client.lostConnection("write");
            const int rc = request(channel);
            if (rc == SSH_OK) return std::nullopt;
            // Tested before SSH_ERROR, so a broken connection is reported as lost and not as a
            // refusal by the server.
            if (sessionDown(lock.session())) return client.lostConnection("read", "EOF");
            if (rc == SSH_ERROR) return execLibraryError(lock.session(), "ssh: the request was refused");
            if (std::chrono::steady_clock::now() >= deadline)
                return Error("ssh: the server did not answer the request in time", 0, Cause::Timeout);
        }
        client.waitSocket(SshClient::kShortWait);
    }
}

void freeChannel(SshClient& client, ssh_channel channel) {
    if (!channel) return;
    auto lock = client.lock();
    if (lock) lssh().channel_free(channel);
}

// Blocks the calling thread until the command has ended, failed or run out of time. The thread it
// starts is joined on both ways out, so none outlives the call.
ExecResult runOnClient(const std::shared_ptr<SshClient>& client, const std::string& command, const std::string& input,
                       std::chrono::seconds timeout, int64_t limit) {
    if (text::trimSpace(command).empty()) return execFailure("No command given");
    if (timeout.count() <= 0) timeout = kDefaultCommandTimeout;
    if (limit <= 0) limit = kDefaultOutputLimit;
    // One deadline covers opening the channel, the exec request and the run. With 60 seconds, an
    // opening that takes 5 leaves 55 for the rest.
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;

    auto opened = openSessionChannel(*client, deadline);
    if (!opened) return execFailure("Could not open a session", opened.error().message(), true);

    auto run = std::make_shared<CommandRun>(limit);
    run->client = client;
    run->channel = opened.value();
    run->input = input;
    // A raw pointer, so the callbacks must leave the channel before the run is destroyed.
    run->callbacks.userdata = run.get();
    run->callbacks.channel_exit_status_function = execOnExitStatus;
    run->callbacks.channel_exit_signal_function = execOnExitSignal;
    // Fills in the struct's size, which libssh checks before it uses a member, so this must come
    // before the struct is registered.
    ssh_callbacks_init(&run->callbacks);
    {
        auto lock = client->lock();
        if (!lock) return execFailure("Could not open a session", client->lostConnection("write").message(), true);
        // Registered before the exec request, so the exit status of a command that ends at once is
        // not missed.
        lssh().set_channel_callbacks(run->channel, &run->callbacks);
    }
    // Only this run's callbacks point at it: they leave the channel before the channel goes.
    auto release = [&run] {
        auto lock = run->client->lock();
        if (!lock) return;  // the close freed the channel with the session's others
        lssh().remove_channel_callbacks(run->channel, &run->callbacks);
        lssh().channel_free(run->channel);
    };

    if (auto refused = channelRequest(*client, run->channel, deadline, [&](ssh_channel ch) {
            return lssh().channel_request_exec(ch, command.c_str());
        })) {
        // Must happen before the return, which drops the last reference to the run while the
        // channel would still point at its callbacks.
        release();
        return execFailure("The server refused to run the command", refused->message());
    }

    // The lambda holds its own reference to the run, next to the caller's.
    std::thread waiter = startThread("ssh-exec " + client->localAddress() + "->" + client->remoteAddress(), [run] {
        struct Finish {
            CommandRun& r;
            std::optional<Error> failure;
            // Runs as the thread's work goes out of scope and publishes failure and finished under
            // one lock, so the woken caller sees both.
            ~Finish() {
                std::lock_guard l(r.mu);
                r.finished = true;
                r.failure = std::move(failure);
                r.cv.notify_all();
            }
        } finish{*run, std::nullopt};
        finish.failure = pumpCommand(*run);
    });

    bool inTime = false;
    {
        std::unique_lock l(run->mu);
        // The predicate covers a command that finished before the wait began, and wake-ups without
        // a cause.
        inTime = run->cv.wait_until(l, deadline, [&] { return run->finished; });
    }
    ExecResult r;
    if (!inTime) {
        // Set before the lock is taken, so the byte thread leaves at its next check and does not
        // touch the channel being closed.
        run->stop = true;
        {
            auto lock = client->lock();
            if (lock) {
                // The signal goes first, while the channel is still open to carry it. Its result
                // is ignored, since the connection is closed below either way.
                lssh().channel_request_send_signal(run->channel, "KILL");
                lssh().channel_close(run->channel);
            }
        }
        // A time-out ends the whole connection: the handle stays, and every later command
        // answers a lost session.
        client->close();
        // Joined after the close: the thread ends on the stop flag or on a lock it no longer gets,
        // without waiting for the command.
        waiter.join();
        // A time-out counts as an answered call: ok is true, and timedOut with exit code -1 tells
        // it from a normal end.
        r.ok = true;
        r.timedOut = true;
        r.exitCode = -1;
        r.sessionLost = true;
        takeSnapshots(r, *run);
        return r;
    }
    waiter.join();
    std::optional<Error> failure;
    {
        std::lock_guard l(run->mu);
        failure = run->failure;
    }
    // Taken before the failure is looked at, so a lost connection still returns the output
    // received so far.
    takeSnapshots(r, *run);
    if (failure) {
        r.error = failure->message();
        r.sessionLost = true;
        return r;
    }
    {
        auto lock = client->lock();
        const std::optional<int> status = run->exitStatus;
        r.signal = run->exitSignal;
        r.ok = true;
        r.exitCode = exitCodeFor(status, r.signal);
        if (!status && r.signal.empty()) r.hint = "the server closed the channel without reporting an exit status";
    }
    release();
    return r;
}

// The handle is set only after a successful dial. The table then holds the client until
// closeExecClient is called.
ExecResult execClientOpen(const DialRequest& request) {
    auto dial = sshDial(request);
    ExecResult r;
    if (!dial.ok()) {
        applyDialFailure(r, describeDialFailure(dial, request.keyPEM, false));
        return r;
    }
    r.ok = true;
    r.hostKey = dial.outcome.hex;
    r.keyType = dial.outcome.type;
    r.remoteAddress = dial.outcome.remote;
    r.handle = execClients().add(dial.client);
    return r;
}

std::shared_ptr<SshClient> execClientFor(int64_t handle) { return execClients().find(handle); }

DialRequest makeDialRequest(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int port, int timeoutSeconds) {
    DialRequest r;
    r.host = argText(host);
    r.user = argText(user);
    r.password = argText(password);
    r.keyPEM = argText(privateKey);
    r.passphrase = argText(passphrase);
    r.pinSpec = argText(pins);
    r.port = port;
    r.timeout = std::chrono::seconds(timeoutSeconds);
    return r;
}

// The input is decoded before the handle is looked up, so bad Base64 is reported as such even for
// a closed handle.
ExecResult execClientRun(int64_t handle, const std::string& command, const std::string& stdinBase64, int timeoutSeconds,
                         int outputLimit) {
    const auto input = base64Decode(stdinBase64);
    if (!input) return execFailure("Bad stdin encoding");
    const auto client = execClientFor(handle);
    if (!client) return execFailure("The SSH connection was closed", {}, true);
    return runOnClient(client, command, *input, std::chrono::seconds(timeoutSeconds), outputLimit);
}

// An unknown or closed handle answers false without asking the server.
bool execClientAlive(int64_t handle) {
    const auto client = execClientFor(handle);
    return client && keepaliveAnswered(*client, std::chrono::seconds(5));
}

// A command still running has its own reference to the client. It finds the lock refused and
// reports a lost connection.
void closeExecClient(int64_t handle) {
    execClients().close(handle, [](SshClient& c) { c.close(); });
}

// Input and command are checked before the dial, so a request that cannot run opens no connection.
ExecResult sshExec(const DialRequest& request, const std::string& command, const std::string& stdinBase64,
                   int commandTimeoutSeconds, int outputLimit) {
    const auto input = base64Decode(stdinBase64);
    if (!input) return execFailure("Bad stdin encoding");
    if (text::trimSpace(command).empty()) return execFailure("No command given");
    auto dial = sshDial(request);
    if (!dial.ok()) {
        ExecResult r;
        applyDialFailure(r, describeDialFailure(dial, request.keyPEM, false));
        return r;
    }
    ExecResult r = runOnClient(dial.client, command, *input, std::chrono::seconds(commandTimeoutSeconds), outputLimit);
    // Added afterwards, because runOnClient knows nothing of the dial. The reply carries the host
    // key whether the command succeeded or not.
    r.hostKey = dial.outcome.hex;
    // After a time-out this is the second close of the same client, so SshClient::close has to
    // allow being called twice.
    dial.client->close();
    return r;
}

}  // namespace qx::ssh

// Arguments are copied and the reply is encoded inside the guarded lambda, so that work is covered
// by guardChar too.
extern "C" QX_API char* QXSSHClientOpen(const char* host, const char* user, const char* password,
                                        const char* privateKey, const char* passphrase, const char* pins, int port,
                                        int timeoutSeconds) {
    return qx::guardChar([&] {
        return qx::ssh::encodeExec(qx::ssh::execClientOpen(
            qx::ssh::makeDialRequest(host, user, password, privateKey, passphrase, pins, port, timeoutSeconds)));
    });
}

extern "C" QX_API char* QXSSHClientExec(int64_t handle, const char* command, const char* stdinBase64,
                                        int timeoutSeconds, int outputLimit) {
    return qx::guardChar([&] {
        return qx::ssh::encodeExec(qx::ssh::execClientRun(handle, qx::argText(command), qx::argText(stdinBase64),
                                                          timeoutSeconds, outputLimit));
    });
}

// Gives 1 when the keepalive was answered and 0 when it was not or the handle is unknown.
extern "C" QX_API int64_t QXSSHClientAlive(int64_t handle) {
    return qx::guardInt([&] { return qx::ssh::execClientAlive(handle) ? 1 : 0; });
}

extern "C" QX_API void QXSSHClientClose(int64_t handle) {
    qx::guardVoid([&] { qx::ssh::closeExecClient(handle); });
}

// The two time-outs run one after the other: the command's starts once the dial is done, so 10 and
// 60 may add up to about 70 seconds.
extern "C" QX_API char* QXSSHExec(const char* host, const char* user, const char* password, const char* privateKey,
                                  const char* passphrase, const char* pins, const char* command,
                                  const char* stdinBase64, int port, int dialTimeoutSeconds, int commandTimeoutSeconds,
                                  int outputLimit) {
    return qx::guardChar([&] {
        return qx::ssh::encodeExec(qx::ssh::sshExec(
            qx::ssh::makeDialRequest(host, user, password, privateKey, passphrase, pins, port, dialTimeoutSeconds),
            qx::argText(command), qx::argText(stdinBase64), commandTimeoutSeconds, outputLimit));
    });
}
