#include "transfer/sftp_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace qx::xfer {

namespace sftp_wire {

enum : uint8_t {
    FXP_INIT = 1, FXP_VERSION = 2, FXP_OPEN = 3, FXP_CLOSE = 4, FXP_READ = 5, FXP_WRITE = 6, FXP_LSTAT = 7,
    FXP_SETSTAT = 9, FXP_OPENDIR = 11, FXP_READDIR = 12, FXP_REMOVE = 13, FXP_MKDIR = 14, FXP_RMDIR = 15,
    FXP_STAT = 17, FXP_RENAME = 18, FXP_EXTENDED = 200,
    FXP_STATUS = 101, FXP_HANDLE = 102, FXP_DATA = 103, FXP_NAME = 104, FXP_ATTRS = 105, FXP_EXTENDED_REPLY = 201,
};
enum : uint32_t {
    FX_OK = 0, FX_EOF = 1, FX_NO_SUCH_FILE = 2, FX_PERMISSION_DENIED = 3, FX_FAILURE = 4, FX_BAD_MESSAGE = 5,
    FX_NO_CONNECTION = 6, FX_CONNECTION_LOST = 7, FX_OP_UNSUPPORTED = 8,
};
enum : uint32_t { FXF_READ = 1, FXF_WRITE = 2, FXF_CREAT = 8, FXF_TRUNC = 0x10 };
enum : uint32_t { ATTR_SIZE = 1, ATTR_UIDGID = 2, ATTR_PERMISSIONS = 4, ATTR_ACMODTIME = 8, ATTR_EXTENDED = 0x80000000u };

// A hostile server cannot make us hold more than this for one reply (OpenSSH's own limit is 256 KiB).
constexpr size_t kMaxPacket = 1024 * 1024;
constexpr size_t kReadBuf = 256 * 1024;

void put32(std::string& s, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}
void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v >> 32));
    put32(s, uint32_t(v));
}
void putString(std::string& s, std::string_view v) {
    put32(s, static_cast<uint32_t>(v.size()));
    s.append(v);
}
uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// A packet under construction: length placeholder, type, id.
std::string begin(uint8_t type, uint32_t id, size_t reserve = 64) {
    std::string s;
    s.reserve(reserve + 9);
    put32(s, 0);
    s.push_back(static_cast<char>(type));
    put32(s, id);
    return s;
}
std::string& finish(std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size() - 4);
    const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    s.replace(0, 4, b, 4);
    return s;
}

// Reads fields from a reply body, refusing to run past its end.
class Fields {
public:
    explicit Fields(std::string_view b) : b_(b) {}
    bool u32(uint32_t& v) {
        if (b_.size() < 4) return false;
        v = be32(b_.data());
        b_.remove_prefix(4);
        return true;
    }
    bool u64(uint64_t& v) {
        uint32_t hi = 0, lo = 0;
        if (!u32(hi) || !u32(lo)) return false;
        v = (uint64_t(hi) << 32) | lo;
        return true;
    }
    bool str(std::string_view& v) {
        uint32_t n = 0;
        if (!u32(n) || b_.size() < n) return false;
        v = b_.substr(0, n);
        b_.remove_prefix(n);
        return true;
    }
    bool attrs(SftpAttrs& a) {
        uint32_t flags = 0;
        if (!u32(flags)) return false;
        if (flags & ATTR_SIZE) {
            uint64_t v = 0;
            if (!u64(v)) return false;
            a.size = v;
        }
        if (flags & ATTR_UIDGID) {
            uint32_t u = 0, g = 0;
            if (!u32(u) || !u32(g)) return false;
        }
        if (flags & ATTR_PERMISSIONS) {
            uint32_t v = 0;
            if (!u32(v)) return false;
            a.permissions = v;
        }
        if (flags & ATTR_ACMODTIME) {
            uint32_t at = 0, mt = 0;
            if (!u32(at) || !u32(mt)) return false;
            a.mtime = mt;
        }
        if (flags & ATTR_EXTENDED) {
            uint32_t n = 0;
            if (!u32(n)) return false;
            for (uint32_t i = 0; i < n; ++i) {
                std::string_view k, v;
                if (!str(k) || !str(v)) return false;
            }
        }
        return true;
    }
    std::string_view rest() const { return b_; }

private:
    std::string_view b_;
};

const char* statusName(uint32_t code) {
    switch (code) {
    case FX_EOF: return "SSH_FX_EOF";
    case FX_NO_SUCH_FILE: return "SSH_FX_NO_SUCH_FILE";
    case FX_PERMISSION_DENIED: return "SSH_FX_PERMISSION_DENIED";
    case FX_FAILURE: return "SSH_FX_FAILURE";
    case FX_BAD_MESSAGE: return "SSH_FX_BAD_MESSAGE";
    case FX_NO_CONNECTION: return "SSH_FX_NO_CONNECTION";
    case FX_CONNECTION_LOST: return "SSH_FX_CONNECTION_LOST";
    case FX_OP_UNSUPPORTED: return "SSH_FX_OP_UNSUPPORTED";
    default: return "SSH_FX_UNKNOWN";
    }
}

}  // namespace sftp_wire
using namespace sftp_wire;

Error sftpStatusError(uint32_t code, std::string_view message, std::string_view what) {
    const std::string head = what.empty() ? "sftp: " : "sftp: " + std::string(what) + ": ";
    switch (code) {
    case FX_NO_SUCH_FILE: return Error(head + "file does not exist", ENOENT, Cause::None, "sftp");
    case FX_PERMISSION_DENIED: return Error(head + "permission denied", EACCES, Cause::None, "sftp");
    case FX_CONNECTION_LOST:
    case FX_NO_CONNECTION:
        return Error(head + "connection lost (" + statusName(code) + ")", 0, Cause::ClosedConnection, "sftp");
    default: break;
    }
    std::string text = head;
    if (!message.empty()) text += std::string(message) + " ";
    text += "(" + std::string(statusName(code)) + ")";
    return Error(text, 0, Cause::None, "sftp");
}

Result<std::unique_ptr<SftpClient>> SftpClient::start(std::shared_ptr<ssh::SshClient> ssh,
                                                      std::chrono::milliseconds timeout, std::chrono::milliseconds idle) {
    std::unique_ptr<SftpClient> c(new SftpClient(std::move(ssh)));
    c->idle_ = idle;
    c->readBuf_.resize(kReadBuf);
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
                    const char* t = ssh_get_error(lock.session());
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
        c->channel_ = ssh_channel_new(lock.session());
        if (!c->channel_) return Error("sftp: could not make a channel");
    }
    if (auto e = drive("open channel", [&](ssh_session) { return ssh_channel_open_session(c->channel_); })) return *e;
    if (auto e = drive("start subsystem", [&](ssh_session) { return ssh_channel_request_subsystem(c->channel_, "sftp"); }))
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
        ssh_channel_close(channel_);
        ssh_channel_free(channel_);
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

void SftpClient::send(const std::string& packet) {
    if (outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
    }
    out_.append(packet);
}

std::optional<Error> SftpClient::pump(bool& received) {
    bool moved = false;
    {
        auto lock = ssh_->lock();
        if (!lock || closed_ || !channel_) return lost("connection closed");
        while (outAt_ < out_.size()) {
            const uint32_t window = ssh_channel_window_size(channel_);
            if (window == 0) break;
            const size_t n = std::min<size_t>({out_.size() - outAt_, window, kReadBuf * 4});
            const int w = ssh_channel_write(channel_, out_.data() + outAt_, static_cast<uint32_t>(n));
            if (w == SSH_ERROR) return lost("connection lost");
            if (w <= 0) break;
            outAt_ += static_cast<size_t>(w);
            moved = true;
        }
        if (outAt_ == out_.size()) {
            out_.clear();
            outAt_ = 0;
        }
        for (int round = 0; round < 64; ++round) {
            const int r = ssh_channel_read_nonblocking(channel_, readBuf_.data(), static_cast<uint32_t>(readBuf_.size()), 0);
            if (r > 0) {
                in_.append(readBuf_.data(), static_cast<size_t>(r));
                moved = received = true;
                continue;
            }
            if (r == SSH_EOF || (r == 0 && ssh_channel_is_eof(channel_)))
                return Error(lost("EOF").message(), 0, Cause::EndOfStream, "read");
            if (r < 0) return lost("connection lost");
            break;
        }
        if (ssh_channel_is_closed(channel_)) return Error(lost("EOF").message(), 0, Cause::EndOfStream, "read");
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
    if (inAt_ == in_.size()) {
        in_.clear();
        inAt_ = 0;
    } else if (inAt_ > kMaxPacket) {
        in_.erase(0, inAt_);
        inAt_ = 0;
    }
    // A server that stops answering (while its keepalives still come back) would hold the call,
    // and the handle's lock, for good.
    auto lastByte = std::chrono::steady_clock::now();
    for (;;) {
        const size_t avail = in_.size() - inAt_;
        if (avail >= 4) {
            const uint32_t len = be32(in_.data() + inAt_);
            if (len < 5 || len > kMaxPacket) return desync("a reply of impossible length");
            if (avail >= 4 + size_t(len)) {
                Packet p;
                p.type = static_cast<uint8_t>(in_[inAt_ + 4]);
                p.id = be32(in_.data() + inAt_ + 5);
                p.body = std::string_view(in_.data() + inAt_ + 9, len - 5);
                consume_ = 4 + size_t(len);
                return p;
            }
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
    return statusOf(p.value(), from);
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
    return statusOf(p.value(), from);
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
            std::string_view name, longname;
            SftpName n;
            if (!f.str(name) || !f.str(longname) || !f.attrs(n.attrs)) {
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
    auto deliver = [&](const char* d, size_t n) {
        if (failure) return;
        if (auto e = sink.write(d, n)) failure = e;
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
    std::vector<char> buf(kChunk);
    for (;;) {
        while (!end && !failure && outstanding.size() < size_t(kWindow)) {
            // Fill a whole chunk unless the source ends.
            size_t got = 0;
            while (got < kChunk) {
                auto r = source.read(buf.data() + got, kChunk - got);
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
            std::string s = begin(FXP_WRITE, id, handle.size() + got + 20);
            putString(s, handle);
            put64(s, offset);
            putString(s, std::string_view(buf.data(), got));
            send(finish(s));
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
