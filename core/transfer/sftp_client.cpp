#include "transfer/sftp_client.h"
#include "copies.h"
#include "ssh/ssh_library.h"
#include "transfer/sftp_wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qx::xfer {

using namespace sftp_wire;

namespace {

// The last component of a path, trailing slashes aside.
std::string_view lastName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return path;
}

// What a rename's failure names: the new name when it is past the limit (the server's complaint
// is about it), else the old one.
std::string_view renameSubject(const std::string& from, const std::string& to) {
    return lastName(to).size() > kNameMax ? std::string_view(to) : std::string_view(from);
}

// Hands a download's bytes to its sink on a thread of its own, so the next replies are read while
// the disk takes the last ones. Small files never start the thread: the first kDirectBytes go
// straight to the sink. At most kQueued bytes wait; past it `put` waits for the writer. The
// first failure of the sink stops the writer and is answered by every later call.
class QueuedSink {
public:
    static constexpr size_t kDirectBytes = 1024 * 1024;
    static constexpr size_t kQueued = 8 * 1024 * 1024;

    explicit QueuedSink(Sink& sink) : sink_(sink) {}
    ~QueuedSink() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    QueuedSink(const QueuedSink&) = delete;
    QueuedSink& operator=(const QueuedSink&) = delete;

    std::optional<Error> put(const char* d, size_t n) {
        if (!thread_.joinable()) {
            if (direct_ + n <= kDirectBytes) {
                direct_ += n;
                return sink_.write(d, n);
            }
            thread_ = std::thread([this] { run(); });
        }
        std::unique_lock lock(mu_);
        room_.wait(lock, [&] { return failure_ || queuedBytes_ + n <= kQueued || queuedBytes_ == 0; });
        if (failure_) return failure_;
        std::string block;
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
            spareBytes_ -= block.capacity();
        }
        block.resize(n);  // a block kept from before is as large already: nothing to fill
        copyBytes(block.data(), d, n);
        queuedBytes_ += n;
        queue_.push_back(std::move(block));
        lock.unlock();
        wake_.notify_one();
        return std::nullopt;
    }

    // Waits until everything put is written; the sink's failure if there was one.
    std::optional<Error> finish() {
        std::unique_lock lock(mu_);
        room_.wait(lock, [&] { return failure_ || (queue_.empty() && !writing_); });
        return failure_;
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_ || failure_) return;
            std::string block = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            auto e = sink_.write(block.data(), block.size());
            lock.lock();
            writing_ = false;
            queuedBytes_ -= block.size();
            // Kept up to what the queue holds, so a long download allocates its blocks once.
            if (spareBytes_ + block.capacity() <= kQueued) {
                spareBytes_ += block.capacity();
                spare_.push_back(std::move(block));
            }
            if (e) failure_ = e;
            room_.notify_all();
        }
    }

    Sink& sink_;
    size_t direct_ = 0;
    std::mutex mu_;
    std::condition_variable wake_;  // for the writer: a block or the stop
    std::condition_variable room_;  // for the reader: room, the end of the queue or a failure
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;  // written blocks kept for their storage
    size_t queuedBytes_ = 0;
    size_t spareBytes_ = 0;
    bool writing_ = false;
    bool stop_ = false;
    std::optional<Error> failure_;
    std::thread thread_;  // last: started after the rest is made, joined before it goes
};

}  // namespace

Error sftpStatusError(uint32_t code, std::string_view message, std::string_view what) {
    // OpenSSH answers a name longer than the folder takes with BAD_MESSAGE (or FAILURE): said as
    // what it is, and without the whole long path.
    if (code == FX_BAD_MESSAGE || code == FX_FAILURE) {
        const std::string_view name = lastName(what);
        if (name.size() > kNameMax)
            return Error("sftp: file name too long (" + std::to_string(name.size()) + " bytes)", ENAMETOOLONG,
                         Cause::None, "sftp");
    }
    const std::string head = what.empty() ? "sftp: " : "sftp: " + std::string(what) + ": ";
    switch (code) {
    case FX_NO_SUCH_FILE:
        return Error(head + "file does not exist", ENOENT, Cause::None, "sftp");
    case FX_PERMISSION_DENIED:
        return Error(head + "permission denied", EACCES, Cause::None, "sftp");
    case FX_CONNECTION_LOST:
    case FX_NO_CONNECTION:
        return Error(head + "connection lost (" + statusName(code) + ")", 0, Cause::ClosedConnection, "sftp");
    default:
        break;
    }
    std::string text = head;
    if (!message.empty()) text += std::string(message) + " ";
    text += "(" + std::string(statusName(code)) + ")";
    return Error(text, 0, Cause::None, "sftp");
}

Result<std::unique_ptr<SftpClient>> SftpClient::start(std::shared_ptr<ssh::SshClient> ssh,
                                                      std::chrono::milliseconds timeout,
                                                      std::chrono::milliseconds idle) {
    std::unique_ptr<SftpClient> c(new SftpClient(std::move(ssh)));
    c->idle_ = idle;
    c->in_.resize(kInBuf);
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(5000));
    // Runs one libssh step until it stops answering "again".
    auto drive = [&](const char* what, auto&& step) -> std::optional<Error> {
        for (;;) {
            {
                auto lock = c->ssh_->lock();
                if (!lock) return c->lost("connection closed");
                const int rc = step(lock.session());
                if (rc == SSH_OK) return std::nullopt;
                if (rc != SSH_AGAIN) {
                    const char* t = lssh().get_error(lock.session());
                    return Error(std::string("sftp: ") + what + ": " + (t && *t ? t : "refused"));
                }
            }
            if (std::chrono::steady_clock::now() > deadline)
                return Error(std::string("sftp: ") + what + ": i/o timeout", ETIMEDOUT, Cause::Timeout, "read");
            c->ssh_->waitSocket(ssh::SshClient::kShortWait);
        }
    };
    {
        auto lock = c->ssh_->lock();
        if (!lock) return c->lost("connection closed");
        c->channel_ = lssh().channel_new(lock.session());
        if (!c->channel_) return Error("sftp: could not make a channel");
        c->callbacks_.userdata = c.get();
        c->callbacks_.channel_data_function = onData;
        ssh_callbacks_init(&c->callbacks_);
        lssh().set_channel_callbacks(c->channel_, &c->callbacks_);
    }
    if (auto e = drive("open channel", [&](ssh_session) { return lssh().channel_open_session(c->channel_); }))
        return *e;
    if (auto e = drive("start subsystem",
                       [&](ssh_session) { return lssh().channel_request_subsystem(c->channel_, "sftp"); }))
        return *e;
    std::string init;
    put32(init, 5);
    init.push_back(static_cast<char>(FXP_INIT));
    put32(init, 3);
    c->send(init);
    auto reply = c->nextPacket();
    if (!reply) return reply.error();
    if (reply.value().type != FXP_VERSION) return c->protocolError("the server did not answer the version");
    // The id field holds the version; extension name/data pairs follow.
    Fields f(reply.value().body);
    std::string_view name, data;
    bool limits = false;
    while (f.str(name) && f.str(data)) {
        if (name == "posix-rename@openssh.com" && data == "1") c->posixRename_ = true;
        if (name == "limits@openssh.com" && data == "1") limits = true;
    }
    if (limits) {
        if (auto e = c->askLimits()) return *e;
    }
    return c;
}

std::optional<Error> SftpClient::askLimits() {
    const uint32_t id = nextId();
    std::string s = begin(FXP_EXTENDED, id);
    putString(s, "limits@openssh.com");
    auto p = request(finish(s), id);
    if (!p) return p.error();
    // A server that cannot say keeps the small reads every server takes.
    if (p.value().type != FXP_EXTENDED_REPLY) return std::nullopt;
    Fields f(p.value().body);
    uint64_t maxPacket = 0, maxRead = 0;
    if (!f.u64(maxPacket) || !f.u64(maxRead)) return std::nullopt;
    if (maxRead > kChunk) readChunk_ = static_cast<size_t>(std::min<uint64_t>(maxRead, kMaxReadChunk));
    uint64_t maxWrite = 0;
    if (f.u64(maxWrite) && maxWrite > kChunk)
        writeChunk_ = static_cast<size_t>(std::min<uint64_t>(maxWrite, kMaxWriteChunk));
    return std::nullopt;
}

SftpClient::~SftpClient() { close(); }

void SftpClient::close() {
    if (closed_) return;
    closed_ = true;
    auto lock = ssh_->lock();
    if (!lock) {
        // The session frees its channels when the client goes.
        channel_ = nullptr;
        return;
    }
    if (channel_) {
        lssh().remove_channel_callbacks(channel_, &callbacks_);
        lssh().channel_close(channel_);
        lssh().channel_free(channel_);
        channel_ = nullptr;
    }
}

Error SftpClient::lost(std::string_view cause) const { return ssh_->lostConnection("read", cause); }

Error SftpClient::protocolError(std::string_view what) const {
    return Error("sftp: " + std::string(what) + " (SSH_FX_BAD_MESSAGE)");
}

Error SftpClient::desync(std::string_view what) {
    ended_ = Error("sftp: " + std::string(what) + " (SSH_FX_BAD_MESSAGE)", 0, Cause::ClosedConnection, "sftp");
    ssh_->close();
    return *ended_;
}

char* SftpClient::outSpace(size_t n) {
    if (outAt_ == outEnd_) {
        outAt_ = outEnd_ = 0;
    } else if (outAt_ >= outEnd_ - outAt_) {
        // What was sent goes once it is at least what is left: each byte moves at most once.
        std::memmove(out_.data(), out_.data() + outAt_, outEnd_ - outAt_);
        outEnd_ -= outAt_;
        outAt_ = 0;
    }
    if (out_.size() < outEnd_ + n) out_.resize(std::max(outEnd_ + n, out_.size() * 2));
    return out_.data() + outEnd_;
}

int SftpClient::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* user) {
    auto* c = static_cast<SftpClient*>(user);
    // The subsystem's error stream carries no replies: dropped, so it never holds the window.
    if (isStderr) return static_cast<int>(len);
    // Outside pump (another thread's call read the socket) the bytes wait in the channel.
    if (!c->dataTo_) return 0;
    const size_t n = std::min<size_t>(len, c->dataRoom_ - c->dataGot_);
    copyBytes(c->dataTo_ + c->dataGot_, static_cast<const char*>(data), n);
    c->dataGot_ += n;
    return static_cast<int>(n);
}

void SftpClient::send(const std::string& packet) {
    std::memcpy(outSpace(packet.size()), packet.data(), packet.size());
    outEnd_ += packet.size();
}

std::optional<Error> SftpClient::pump(bool& received) {
    bool moved = false;
    {
        auto lock = ssh_->lock();
        if (!lock || closed_ || !channel_) return lost("connection closed");
        while (outAt_ < outEnd_) {
            const uint32_t window = lssh().channel_window_size(channel_);
            if (window == 0) break;
            const size_t n = std::min<size_t>({outEnd_ - outAt_, window, kReadBuf * 4});
            const int w = lssh().channel_write(channel_, out_.data() + outAt_, static_cast<uint32_t>(n));
            if (w == SSH_ERROR) return lost("connection lost");
            if (w <= 0) break;
            outAt_ += static_cast<size_t>(w);
            moved = true;
        }
        if (outAt_ == outEnd_) outAt_ = outEnd_ = 0;
        // Straight into the reply buffer. What is left of a reply (under kMaxPacket + 4 bytes,
        // or it would have been read) moves to the front when the room behind it runs short, so
        // the buffer never grows and always has room for the rest of the reply.
        if (inAt_ == inEnd_) {
            inAt_ = inEnd_ = 0;
        } else if (in_.size() - inEnd_ < kReadBuf) {
            copyBytes(in_.data(), in_.data() + inAt_, inEnd_ - inAt_);
            inEnd_ -= inAt_;
            inAt_ = 0;
        }
        // libssh takes the socket 4 KiB at a time and answers 0 until a whole packet is in: its
        // socket counter tells such a step from an empty socket, so a large packet is read on
        // without a wait between its pieces. Set only while the lock is held (no one else's).
        ssh_counter_struct counter{};
        lssh().set_counters(lock.session(), &counter, nullptr);
        // The channel's data callback copies what each packet brings straight in while dataTo_
        // is set (only here, under the lock); what came before, while another call read the
        // socket, waits in the channel and is read out first.
        dataTo_ = in_.data() + inEnd_;
        dataRoom_ = in_.size() - inEnd_;
        dataGot_ = 0;
        const auto read = [&]() -> std::optional<Error> {
            for (int round = 0; round < 256 && dataGot_ < dataRoom_; ++round) {
                const uint64_t before = counter.in_bytes;
                const size_t got = dataGot_;
                if (wideWindow_ && sinceWindow_ >= kChannelWindow / 2) {
                    // Asking the error stream for kChannelWindow bytes raises the window to that
                    // size; the callback drops that stream, so nothing lands in the room given.
                    if (!windowRoom_) windowRoom_ = std::make_unique_for_overwrite<char[]>(kChannelWindow);
                    if (lssh().channel_read_timeout(channel_, windowRoom_.get(), uint32_t(kChannelWindow), 1, 0) ==
                        SSH_ERROR)
                        return lost("connection lost");
                    sinceWindow_ = 0;
                }
                int r = lssh().channel_poll(channel_, 0);
                if (r > 0) {
                    r = lssh().channel_read_nonblocking(channel_, dataTo_ + dataGot_,
                                                        static_cast<uint32_t>(dataRoom_ - dataGot_), 0);
                    if (r > 0) dataGot_ += static_cast<size_t>(r);
                }
                sinceWindow_ += dataGot_ - got;
                if (dataGot_ > got) {
                    moved = received = true;
                    continue;
                }
                if (r == SSH_EOF || (r == 0 && lssh().channel_is_eof(channel_)))
                    return Error(lost("EOF").message(), 0, Cause::EndOfStream, "read");
                if (r < 0) return lost("connection lost");
                // Socket bytes that are not yet channel data (keepalive answers among them) do
                // not count as a reply arriving.
                if (counter.in_bytes == before) break;
                moved = true;
            }
            return std::nullopt;
        };
        auto failed = read();
        inEnd_ += dataGot_;
        dataTo_ = nullptr;
        lssh().set_counters(lock.session(), nullptr, nullptr);
        if (failed) return failed;
        if (lssh().channel_is_closed(channel_)) return Error(lost("EOF").message(), 0, Cause::EndOfStream, "read");
    }
    if (!moved) ssh_->waitSocket(ssh::SshClient::kShortWait);
    return std::nullopt;
}

Result<SftpClient::Packet> SftpClient::nextPacket() {
    if (ended_) return *ended_;
    if (consume_) {
        inAt_ += consume_;
        consume_ = 0;
    }
    // A server that stops answering (while its keepalives still come back) would hold the call,
    // and the handle's lock, for good.
    auto lastByte = std::chrono::steady_clock::now();
    for (;;) {
        Frame frame;
        size_t used = 0;
        switch (readFrame(std::string_view(in_.data() + inAt_, inEnd_ - inAt_), frame, used)) {
        case FrameRead::impossibleLength:
            return desync("a reply of impossible length");
        case FrameRead::ready:
            consume_ = used;
            return frame;
        case FrameRead::incomplete:
            break;
        }
        bool received = false;
        if (auto e = pump(received)) {
            ended_ = e;
            return *e;
        }
        const auto now = std::chrono::steady_clock::now();
        if (received) {
            lastByte = now;
        } else if (now - lastByte >= idle_) {
            ended_ = lost("i/o timeout");
            ssh_->close();
            return *ended_;
        }
    }
}

Result<SftpClient::Packet> SftpClient::request(const std::string& packet, uint32_t id) {
    send(packet);
    auto p = nextPacket();
    if (!p) return p.error();
    if (p.value().id != id) return desync("a reply to a request never sent");
    return p;
}

std::optional<Error> SftpClient::statusOf(const Packet& p, std::string_view what) {
    if (p.type != FXP_STATUS) return protocolError("an unexpected reply");
    Fields f(p.body);
    uint32_t code = 0;
    std::string_view msg;
    if (!f.u32(code)) return protocolError("a short status");
    f.str(msg);
    if (code == FX_OK) return std::nullopt;
    return sftpStatusError(code, msg, what);
}

std::optional<Error> SftpClient::simple(uint8_t type, const std::string& path, std::string_view what) {
    const uint32_t id = nextId();
    std::string s = begin(type, id, path.size() + 8);
    putString(s, path);
    if (type == FXP_MKDIR) put32(s, 0);  // no attributes: the server's default mode
    auto p = request(finish(s), id);
    if (!p) return p.error();
    return statusOf(p.value(), what.empty() ? std::string_view(path) : what);
}

Result<SftpAttrs> SftpClient::attrsOf(uint8_t type, const std::string& path) {
    const uint32_t id = nextId();
    std::string s = begin(type, id);
    putString(s, path);
    auto p = request(finish(s), id);
    if (!p) return p.error();
    if (p.value().type == FXP_STATUS) {
        auto e = statusOf(p.value(), path);
        return e ? *e : protocolError("a status without failure");
    }
    if (p.value().type != FXP_ATTRS) return protocolError("an unexpected reply");
    SftpAttrs a;
    Fields f(p.value().body);
    if (!f.attrs(a)) return protocolError("short attributes");
    return a;
}

Result<SftpAttrs> SftpClient::stat(const std::string& path) { return attrsOf(FXP_STAT, path); }
Result<SftpAttrs> SftpClient::lstat(const std::string& path) { return attrsOf(FXP_LSTAT, path); }

Result<std::string> SftpClient::realpath(const std::string& path) {
    const uint32_t id = nextId();
    std::string s = begin(FXP_REALPATH, id);
    putString(s, path);
    auto p = request(finish(s), id);
    if (!p) return p.error();
    if (p.value().type == FXP_STATUS) {
        auto e = statusOf(p.value(), path);
        return e ? *e : protocolError("a status without a name");
    }
    if (p.value().type != FXP_NAME) return protocolError("an unexpected reply");
    Fields f(p.value().body);
    uint32_t count = 0;
    std::string_view name;
    SftpAttrs ignored;
    if (!f.u32(count) || count != 1 || !readNameEntry(f, name, ignored) || name.empty())
        return protocolError("a realpath reply without one name");
    return std::string(name);
}

std::optional<Error> SftpClient::setPermissions(const std::string& path, uint32_t mode) {
    const uint32_t id = nextId();
    std::string s = begin(FXP_SETSTAT, id);
    putString(s, path);
    put32(s, ATTR_PERMISSIONS);
    put32(s, mode);
    auto p = request(finish(s), id);
    if (!p) return p.error();
    return statusOf(p.value(), path);
}

std::optional<Error> SftpClient::remove(const std::string& path) { return simple(FXP_REMOVE, path, {}); }
std::optional<Error> SftpClient::mkdir(const std::string& path) { return simple(FXP_MKDIR, path, {}); }
std::optional<Error> SftpClient::rmdir(const std::string& path) { return simple(FXP_RMDIR, path, {}); }

std::optional<Error> SftpClient::rename(const std::string& from, const std::string& to) {
    const uint32_t id = nextId();
    std::string s = begin(FXP_RENAME, id, from.size() + to.size() + 8);
    putString(s, from);
    putString(s, to);
    auto p = request(finish(s), id);
    if (!p) return p.error();
    return statusOf(p.value(), renameSubject(from, to));
}

std::optional<Error> SftpClient::posixRename(const std::string& from, const std::string& to) {
    if (!posixRename_) return unsupportedError();
    const uint32_t id = nextId();
    std::string s = begin(FXP_EXTENDED, id, from.size() + to.size() + 40);
    putString(s, "posix-rename@openssh.com");
    putString(s, from);
    putString(s, to);
    auto p = request(finish(s), id);
    if (!p) return p.error();
    return statusOf(p.value(), renameSubject(from, to));
}

Result<std::string> SftpClient::handleFor(const std::string& packet, uint32_t id, const std::string& path) {
    auto p = request(packet, id);
    if (!p) return p.error();
    if (p.value().type == FXP_STATUS) {
        auto e = statusOf(p.value(), path);
        return e ? *e : protocolError("a status without a handle");
    }
    Fields f(p.value().body);
    std::string_view h;
    if (p.value().type != FXP_HANDLE || !f.str(h)) return protocolError("an unexpected reply");
    return std::string(h);
}

Result<std::string> SftpClient::openHandle(const std::string& path, uint32_t flags) {
    const uint32_t id = nextId();
    std::string s = begin(FXP_OPEN, id, path.size() + 16);
    putString(s, path);
    put32(s, flags);
    put32(s, 0);  // no attributes: a new file gets the server's default mode
    return handleFor(finish(s), id, path);
}

Result<std::string> SftpClient::openDir(const std::string& path) {
    const uint32_t id = nextId();
    std::string s = begin(FXP_OPENDIR, id);
    putString(s, path);
    return handleFor(finish(s), id, path);
}

std::optional<Error> SftpClient::closeHandle(const std::string& handle) {
    const uint32_t id = nextId();
    std::string s = begin(FXP_CLOSE, id);
    putString(s, handle);
    auto p = request(finish(s), id);
    if (!p) return p.error();
    return statusOf(p.value(), "close");
}

Result<std::vector<SftpName>> SftpClient::readDir(const std::string& path, size_t limit) {
    auto h = openDir(path);
    if (!h) return h.error();
    std::vector<SftpName> out;
    size_t held = 0;  // bytes of names and their records, as FTP and SMB count
    std::optional<Error> failure;
    for (;;) {
        const uint32_t id = nextId();
        std::string s = begin(FXP_READDIR, id);
        putString(s, h.value());
        auto p = request(finish(s), id);
        if (!p) return p.error();  // the connection is gone: no close to send
        if (p.value().type == FXP_STATUS) {
            Fields f(p.value().body);
            uint32_t code = 0;
            std::string_view msg;
            f.u32(code);
            f.str(msg);
            if (code != FX_EOF) failure = sftpStatusError(code, msg, path);
            break;
        }
        if (p.value().type != FXP_NAME) {
            failure = protocolError("an unexpected reply");
            break;
        }
        Fields f(p.value().body);
        uint32_t count = 0;
        if (!f.u32(count)) {
            failure = protocolError("a short listing");
            break;
        }
        // No names is the end: asking again could go on for ever without a byte to count.
        if (count == 0) break;
        for (uint32_t i = 0; i < count && !failure; ++i) {
            std::string_view name;
            SftpName n;
            if (!readNameEntry(f, name, n.attrs)) {
                failure = protocolError("a short listing");
                break;
            }
            if (out.size() >= limit) {
                failure = Error("sftp: " + path + ": the folder has more entries than can be listed");
                break;
            }
            held += name.size() + sizeof(SftpName);
            if (held > kMaxListingBytes) {
                failure = listingTooLargeError("sftp: " + path);
                break;
            }
            n.name = std::string(name);
            out.push_back(std::move(n));
        }
        if (failure) break;
    }
    auto closed = closeHandle(h.value());
    if (failure) return *failure;
    if (closed && isConnectionLost(closed)) return *closed;
    return out;
}

std::optional<Error> SftpClient::download(const std::string& path, Sink& sink, bool& opened) {
    auto h = openHandle(path, FXF_READ);
    if (!h) return h.error();
    opened = true;
    const std::string& handle = h.value();
    struct Want {
        uint64_t offset;
        uint32_t length;
    };
    std::map<uint32_t, Want> outstanding;
    std::map<uint64_t, std::string> early;  // data that came before the bytes ahead of it
    // What early holds, bookkeeping included. Past kEarlyLimit no more reads go out until the
    // missing block arrives (or the reply deadline ends the session); the rest of a short reply
    // waits in `later` then, so a server answering in crumbs cannot grow it either.
    size_t earlyCost = 0;
    std::vector<Want> later;
    const auto held = [&] { return earlyCost > kEarlyLimit; };
    uint64_t next = 0, written = 0;
    bool eof = false;
    std::optional<Error> failure;
    auto ask = [&](uint64_t offset, uint32_t length) {
        const uint32_t id = nextId();
        std::string s = begin(FXP_READ, id, handle.size() + 16);
        putString(s, handle);
        put64(s, offset);
        put32(s, length);
        send(finish(s));
        outstanding[id] = {offset, length};
    };
    QueuedSink queued(sink);
    wideWindow_ = true;
    sinceWindow_ = kChannelWindow;
    struct Narrow {
        bool& wide;
        ~Narrow() { wide = false; }
    } narrow{wideWindow_};
    auto deliver = [&](const char* d, size_t n) {
        if (failure) return;
        if (auto e = queued.put(d, n)) failure = e;
        written += n;
    };
    for (;;) {
        // The same bytes in flight whatever the read size: larger reads, fewer of them.
        const size_t window = std::clamp<size_t>(kReadAhead / readChunk_, 1, size_t(kWindow));
        for (auto l = later.begin(); l != later.end() && !failure;) {
            if (held() && l->offset != written) {
                ++l;
                continue;
            }
            ask(l->offset, l->length);
            l = later.erase(l);
        }
        while (!eof && !failure && !held() && outstanding.size() < window) {
            ask(next, uint32_t(readChunk_));
            next += readChunk_;
        }
        if (outstanding.empty()) break;
        auto p = nextPacket();
        if (!p) return p.error();  // the connection is gone
        const auto it = outstanding.find(p.value().id);
        if (it == outstanding.end()) return desync("a reply to a request never sent");
        const Want want = it->second;
        outstanding.erase(it);
        if (p.value().type == FXP_DATA) {
            Fields f(p.value().body);
            std::string_view data;
            // An empty reply would have us ask for the same bytes for ever.
            if (!f.str(data) || data.size() > want.length || data.empty()) {
                if (!failure) failure = protocolError("a malformed data reply");
                continue;
            }
            if (failure) continue;
            if (want.offset == written) {
                deliver(data.data(), data.size());
                for (auto e = early.begin(); e != early.end() && e->first == written; e = early.erase(e)) {
                    deliver(e->second.data(), e->second.size());
                    earlyCost -= e->second.size() + kEarlyEntryCost;
                }
            } else {
                earlyCost += data.size() + kEarlyEntryCost;
                early.emplace(want.offset, std::string(data));
            }
            if (data.size() < want.length && !eof) {
                const Want rest{want.offset + data.size(), uint32_t(want.length - data.size())};
                if (held() && rest.offset != written) {
                    later.push_back(rest);
                } else {
                    ask(rest.offset, rest.length);
                }
            }
        } else if (p.value().type == FXP_STATUS) {
            Fields f(p.value().body);
            uint32_t code = 0;
            std::string_view msg;
            f.u32(code);
            f.str(msg);
            if (code == FX_EOF) {
                eof = true;
            } else if (!failure) {
                failure = sftpStatusError(code, msg, path);
            }
        } else if (!failure) {
            failure = protocolError("an unexpected reply");
        }
    }
    if (!failure && (!early.empty() || !later.empty())) failure = protocolError("the file's data had a gap");
    if (!failure) failure = queued.finish();
    auto closed = closeHandle(handle);
    if (failure) return failure;
    return closed;
}

std::optional<Error> SftpClient::upload(const std::string& path, Source& source) {
    auto h = openHandle(path, FXF_WRITE | FXF_CREAT | FXF_TRUNC);
    if (!h) return h.error();
    const std::string& handle = h.value();
    std::map<uint32_t, uint64_t> outstanding;
    uint64_t offset = 0;
    bool end = false;
    std::optional<Error> failure;
    const size_t chunk = writeChunk_;
    // The same bytes in flight whatever the write size: larger writes, fewer of them.
    const size_t window = std::clamp<size_t>(kWriteAhead / chunk, 1, size_t(kWindow));
    // Each WRITE is built in the send buffer and the file read straight into its data field.
    const size_t head = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
    for (;;) {
        while (!end && !failure && outstanding.size() < window) {
            char* packet = outSpace(head + chunk);
            char* data = packet + head;
            // Fill a whole chunk unless the source ends.
            size_t got = 0;
            while (got < chunk) {
                auto r = source.read(data + got, chunk - got);
                if (!r) {
                    failure = r.error();
                    break;
                }
                if (r.value() == 0) {
                    end = true;
                    break;
                }
                got += r.value();
            }
            if (failure || got == 0) break;
            const uint32_t id = nextId();
            std::string s = begin(FXP_WRITE, id, handle.size() + 16);
            putString(s, handle);
            put64(s, offset);
            put32(s, static_cast<uint32_t>(got));
            const uint32_t length = static_cast<uint32_t>(s.size() - 4 + got);
            const char b[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
            std::memcpy(packet, s.data(), s.size());
            std::memcpy(packet, b, 4);
            outEnd_ += head + got;
            outstanding[id] = offset;
            offset += got;
        }
        if (outstanding.empty()) break;
        auto p = nextPacket();
        if (!p) return p.error();
        const auto it = outstanding.find(p.value().id);
        if (it == outstanding.end()) return desync("a reply to a request never sent");
        outstanding.erase(it);
        if (auto e = statusOf(p.value(), path); e && !failure) failure = e;
    }
    auto closed = closeHandle(handle);
    if (failure) return failure;
    return closed;
}

}  // namespace qx::xfer
