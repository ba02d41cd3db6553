#include "ssh/shell.h"
#include "ssh/ssh_library.h"

#include "guard.h"
#include "handles.h"
#include "qx.h"
#include "ssh/exec.h"
#include "ssh/sshclient.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

extern char** environ;

namespace qx::ssh {

namespace {

constexpr size_t kShellChunk = 32768;
// Reads in a row before the reader lets a writer have the client's lock.
constexpr int kShellReadsPerTurn = 16;
constexpr std::chrono::seconds kShellDefaultOpenWait{30};

struct SshShell {
    std::shared_ptr<SshClient> client;
    ssh_channel channel = nullptr;  // under the client lock; null once Close freed it
    std::mutex writeMu;             // one write's bytes go out together
    std::mutex mu;                  // guards buf and closed
    std::condition_variable room;   // a read made room, or the shell was closed
    std::string buf;
    size_t head = 0;  // bytes at the front of buf already read; dropped once they are half of it
    bool closed = false;

    size_t unread() const { return buf.size() - head; }
};

HandleTable<SshShell>& shellTable() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* table = new HandleTable<SshShell>;
    return *table;
}

ShellResult shellFailure(std::string error, std::string hint = {}, bool closed = false) {
    ShellResult r;
    r.error = std::move(error);
    r.hint = std::move(hint);
    r.closed = closed;
    return r;
}

ShellResult notConnected() { return shellFailure("Not connected", {}, true); }

void markClosed(SshShell& sh) {
    std::lock_guard l(sh.mu);
    sh.closed = true;
}

// One reader drains standard output and standard error in turn into the one buffer, never past
// the cap; it ends when the channel has ended or the connection is gone.
void readShell(const std::shared_ptr<SshShell>& sh) {
    std::array<char, kShellChunk> chunk{};
    for (;;) {
        size_t room = 0;
        {
            std::unique_lock l(sh->mu);
            sh->room.wait_for(l, SshClient::kShortWait,
                              [&] { return sh->unread() < kShellBufferCap || sh->client->closed(); });
            room = sh->unread() < kShellBufferCap ? kShellBufferCap - sh->unread() : 0;
        }
        if (sh->client->closed()) return markClosed(*sh);
        if (room == 0) continue;  // full: the server waits on the SSH window until a read
        bool progressed = false;
        bool ended = false;
        {
            auto lock = sh->client->lock();
            if (!lock || !sh->channel) return markClosed(*sh);
            bool streamEnded[2] = {false, false};
            for (int stream = 0; stream < 2 && room > 0; ++stream) {
                for (int turn = 0; turn < kShellReadsPerTurn && room > 0; ++turn) {
                    const uint32_t want = static_cast<uint32_t>(std::min(room, chunk.size()));
                    const int n = lssh().channel_read_nonblocking(sh->channel, chunk.data(), want, stream);
                    if (n > 0) {
                        std::lock_guard l(sh->mu);
                        sh->buf.append(chunk.data(), static_cast<size_t>(n));
                        room -= static_cast<size_t>(n);
                        progressed = true;
                        continue;
                    }
                    if (n < 0) streamEnded[stream] = true;  // SSH_EOF once drained, or SSH_ERROR
                    break;
                }
            }
            ended = (streamEnded[0] && streamEnded[1]) || sessionDown(lock.session());
        }
        if (ended) return markClosed(*sh);
        if (!progressed) sh->client->waitSocket(SshClient::kShortWait);
    }
}

}  // namespace

Record encodeShell(const ShellResult& r) {
    Record rec;
    rec.add("ok", r.ok)
        .addNonEmpty("handle", r.handle)
        .addNonEmpty("data", r.data.empty() ? std::string() : base64Encode(r.data))
        .addNonEmpty("closed", r.closed)
        .addNonEmpty("error", r.error)
        .addKind(r.kind)
        .addNonEmpty("hint", r.hint)
        .addNonEmpty("hostKey", r.hostKey)
        .addNonEmpty("keyType", r.keyType)
        .addNonEmpty("remoteAddress", r.remoteAddress);
    return rec;
}

namespace {

bool namesUtf8(std::string_view value) {
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> shellLocale(char* const* env) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string lang;
    for (char* const* e = env; e && *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq + 1 == entry.size()) continue;
        const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
        if (name == "LANG") {
            lang = value;
            continue;
        }
        if (name.size() <= 3 || name.substr(0, 3) != "LC_") continue;
        if (!std::all_of(name.begin() + 3, name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }))
            continue;
        // The terminal speaks UTF-8: a character type that is not would turn typed text into Meta keys.
        if ((name == "LC_ALL" || name == "LC_CTYPE") && !namesUtf8(value)) continue;
        out.emplace_back(std::string(name), std::string(value));
    }
    out.insert(out.begin(), {"LANG", namesUtf8(lang) ? lang : std::string("C.UTF-8")});
    return out;
}

ShellResult shellOpen(const DialRequest& request, int cols, int rows) {
    auto dial = sshDial(request);
    if (!dial.ok()) {
        ShellResult r;
        applyDialFailure(r, describeDialFailure(dial, request.keyPEM, true));
        return r;
    }
    const auto client = dial.client;
    const auto wait = request.timeout.count() > 0
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout)
                          : std::chrono::milliseconds(kShellDefaultOpenWait);
    const Deadline deadline = std::chrono::steady_clock::now() + wait;
    // Every failure after the dial closes what it opened.
    auto opened = openSessionChannel(*client, deadline);
    if (!opened) {
        client->close();
        return shellFailure("Could not open session", opened.error().message());
    }
    ssh_channel channel = opened.value();
    auto fail = [&](std::string error, const Error& why) {
        freeChannel(*client, channel);
        client->close();
        return shellFailure(std::move(error), why.message());
    };
    // libssh 0.10 sends an empty mode list with the request, so the server's defaults apply.
    if (auto e = channelRequest(*client, channel, deadline, [&](ssh_channel ch) {
            return lssh().channel_request_pty_size(ch, "xterm-256color", cols, rows);
        }))
        return fail("Could not request PTY", *e);
    // The locale, as OpenSSH's client sends it (SendEnv LANG LC_*). A server that does not accept
    // the variables refuses each request; the shell opens all the same.
    for (const auto& [name, value] : shellLocale(environ))
        channelRequest(*client, channel, deadline, [&, &name = name, &value = value](ssh_channel ch) {
            return lssh().channel_request_env(ch, name.c_str(), value.c_str());
        });
    if (auto e =
            channelRequest(*client, channel, deadline, [](ssh_channel ch) { return lssh().channel_request_shell(ch); }))
        return fail("Could not start shell", *e);

    auto sh = std::make_shared<SshShell>();
    sh->client = client;
    sh->channel = channel;
    startThread("ssh-shell " + client->localAddress() + "->" + client->remoteAddress(), [sh] {
        readShell(sh);
    }).detach();
    ShellResult r;
    r.ok = true;
    r.handle = shellTable().add(sh);
    r.hostKey = dial.outcome.hex;
    r.remoteAddress = dial.outcome.remote;
    return r;
}

namespace {

// Hands at most maxBytes of the unread output, oldest first, to take(buf, head, n) under the
// buffer's lock, then drops them; `closed` only once nothing is left.
template <class Take>
ShellResult takeOutput(int64_t handle, size_t maxBytes, Take&& take) {
    const auto sh = shellTable().find(handle);
    if (!sh) return notConnected();
    ShellResult r;
    {
        std::lock_guard l(sh->mu);
        const size_t n = std::min(maxBytes, sh->unread());
        if (n > 0) take(sh->buf, sh->head, n);
        sh->head += n;
        // Read bytes are dropped in one move once they are half the buffer: each byte is moved
        // at most about once, however small the reads.
        if (sh->head >= sh->buf.size()) {
            sh->buf.clear();
            sh->head = 0;
        } else if (sh->head >= sh->buf.size() / 2) {
            sh->buf.erase(0, sh->head);
            sh->head = 0;
        }
        // The end is told with the last of the output, never before it.
        r.closed = sh->closed && sh->unread() == 0;
    }
    sh->room.notify_all();
    r.ok = true;
    return r;
}

}  // namespace

ShellResult shellRead(int64_t handle, size_t maxBytes) {
    std::string data;
    ShellResult r = takeOutput(handle, maxBytes, [&](std::string& buf, size_t head, size_t n) {
        // All of it: the buffer itself is handed over (and the reader starts a new one).
        if (head == 0 && n == buf.size())
            data.swap(buf);
        else
            data.assign(buf, head, n);
    });
    r.data = std::move(data);
    return r;
}

ShellResult shellReadInto(int64_t handle, char* out, size_t capacity, size_t& length) {
    length = 0;
    return takeOutput(handle, capacity, [&](const std::string& buf, size_t head, size_t n) {
        std::memcpy(out, buf.data() + head, n);
        length = n;
    });
}

ShellResult shellWrite(int64_t handle, const std::string& dataBase64) {
    const auto sh = shellTable().find(handle);
    if (!sh) return notConnected();
    const auto bytes = base64Decode(dataBase64);
    if (!bytes) return shellFailure("Bad input encoding");
    std::lock_guard writing(sh->writeMu);
    size_t sent = 0;
    while (sent < bytes->size()) {
        int written = 0;
        {
            auto lock = sh->client->lock();
            if (!lock || !sh->channel) return shellFailure(sh->client->lostConnection("write").message(), {}, true);
            if (sessionDown(lock.session()))
                return shellFailure(sh->client->lostConnection("write", "EOF").message(), {}, true);
            // The remote side has ended the shell: what is sent now would be thrown away.
            if (lssh().channel_is_closed(sh->channel) || lssh().channel_is_eof(sh->channel))
                return shellFailure("the shell has ended (EOF)", {}, true);
            const size_t n = std::min(bytes->size() - sent, kShellChunk);
            written = lssh().channel_write(sh->channel, bytes->data() + sent, static_cast<uint32_t>(n));
            if (written < 0) {
                const char* why = lssh().get_error(lock.session());
                return shellFailure(why && *why ? why : "the shell has ended (EOF)", {}, true);
            }
        }
        sent += static_cast<size_t>(written);
        // No window left: wait for the server to take more.
        if (written == 0) sh->client->waitSocket(SshClient::kShortWait);
    }
    ShellResult r;
    r.ok = true;
    return r;
}

void shellResize(int64_t handle, int cols, int rows) {
    const auto sh = shellTable().find(handle);
    if (!sh) return;
    auto lock = sh->client->lock();
    if (lock && sh->channel) lssh().channel_change_pty_size(sh->channel, cols, rows);
}

void shellClose(int64_t handle) {
    shellTable().close(handle, [](SshShell& sh) {
        {
            auto lock = sh.client->lock();
            if (lock && sh.channel) lssh().channel_free(sh.channel);
            sh.channel = nullptr;
        }
        sh.client->close();
        sh.room.notify_all();
    });
}

std::optional<size_t> shellBufferedBytes(int64_t handle) {
    const auto sh = shellTable().find(handle);
    if (!sh) return std::nullopt;
    std::lock_guard l(sh->mu);
    return sh->unread();
}

}  // namespace qx::ssh

extern "C" QX_API char* QXSSHShellOpen(const char* host, const char* user, const char* password, const char* privateKey,
                                       const char* passphrase, const char* pins, int port, int cols, int rows,
                                       int timeoutSeconds, int unused) {
    (void)unused;  // accepted and never read
    return qx::guardChar([&] {
        return qx::ssh::encodeShell(qx::ssh::shellOpen(
            qx::ssh::makeDialRequest(host, user, password, privateKey, passphrase, pins, port, timeoutSeconds), cols,
            rows));
    });
}

extern "C" QX_API char* QXSSHShellRead(int64_t handle) {
    return qx::guardChar([&] { return qx::ssh::encodeShell(qx::ssh::shellRead(handle)); });
}

extern "C" QX_API char* QXSSHShellReadUpTo(int64_t handle, int64_t maxBytes) {
    return qx::guardChar([&] {
        return qx::ssh::encodeShell(
            qx::ssh::shellRead(handle, maxBytes > 0 ? static_cast<size_t>(maxBytes) : SIZE_MAX));
    });
}

extern "C" QX_API char* QXSSHShellReadInto(int64_t handle, char* buffer, int64_t capacity, int64_t* length) {
    if (length) *length = 0;
    return qx::guardChar([&] {
        if (capacity > 0 && (!buffer || !length))
            return qx::ssh::encodeShell(qx::ssh::shellFailure("Bad output buffer"));
        size_t taken = 0;
        const auto r = qx::ssh::shellReadInto(handle, buffer, capacity > 0 ? static_cast<size_t>(capacity) : 0, taken);
        if (length) *length = static_cast<int64_t>(taken);
        return qx::ssh::encodeShell(r);
    });
}

extern "C" QX_API char* QXSSHShellWrite(int64_t handle, const char* dataBase64) {
    return qx::guardChar([&] { return qx::ssh::encodeShell(qx::ssh::shellWrite(handle, qx::argText(dataBase64))); });
}

extern "C" QX_API void QXSSHShellResize(int64_t handle, int cols, int rows) {
    qx::guardVoid([&] { qx::ssh::shellResize(handle, cols, rows); });
}

extern "C" QX_API void QXSSHShellClose(int64_t handle) {
    qx::guardVoid([&] { qx::ssh::shellClose(handle); });
}
