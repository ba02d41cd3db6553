// The SFTP version 3 wire format: building requests and reading replies, with no channel.
// Every reader refuses to run past the bytes it was given, whatever a server sends.
#pragma once

#include "big_endian.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::xfer {

struct SftpAttrs {
    std::optional<uint64_t> size;
    std::optional<uint32_t> permissions;
    std::optional<uint32_t> mtime;
};

namespace sftp_wire {

enum : uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_SETSTAT = 9,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_EXTENDED = 200,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED_REPLY = 201,
};
enum : uint32_t {
    FX_OK = 0,
    FX_EOF = 1,
    FX_NO_SUCH_FILE = 2,
    FX_PERMISSION_DENIED = 3,
    FX_FAILURE = 4,
    FX_BAD_MESSAGE = 5,
    FX_NO_CONNECTION = 6,
    FX_CONNECTION_LOST = 7,
    FX_OP_UNSUPPORTED = 8,
};
enum : uint32_t { FXF_READ = 1, FXF_WRITE = 2, FXF_CREAT = 8, FXF_TRUNC = 0x10 };
enum : uint32_t {
    ATTR_SIZE = 1,
    ATTR_UIDGID = 2,
    ATTR_PERMISSIONS = 4,
    ATTR_ACMODTIME = 8,
    ATTR_EXTENDED = 0x80000000u
};

// A hostile server cannot make us hold more than this for one reply (OpenSSH's own limit is 256 KiB).
inline constexpr size_t kMaxPacket = 1024 * 1024;
inline constexpr size_t kReadBuf = 256 * 1024;

inline void put32(std::string& s, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}
inline void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v >> 32));
    put32(s, uint32_t(v));
}
inline void putString(std::string& s, std::string_view v) {
    put32(s, static_cast<uint32_t>(v.size()));
    s.append(v);
}
using qx::bytes::be32;

// A packet under construction: length placeholder, type, id.
inline std::string begin(uint8_t type, uint32_t id, size_t reserve = 64) {
    std::string s;
    s.reserve(reserve + 9);
    put32(s, 0);
    s.push_back(static_cast<char>(type));
    put32(s, id);
    return s;
}
inline std::string& finish(std::string& s) {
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

const char* statusName(uint32_t code);

// One reply as it sits in the received bytes.
struct Frame {
    uint8_t type = 0;
    uint32_t id = 0;
    std::string_view body;  // after the id
};
enum class FrameRead { incomplete, ready, impossibleLength };
// The reply at the start of `in`: ready sets `frame` (pointing into `in`) and `used` (its
// bytes with the length field); incomplete asks for more bytes; a length under 5 or over
// kMaxPacket can never be read in step.
FrameRead readFrame(std::string_view in, Frame& frame, size_t& used);
// One entry of a NAME reply: its name, the long form (ignored) and its attributes.
bool readNameEntry(Fields& f, std::string_view& name, SftpAttrs& attrs);

}  // namespace sftp_wire
}  // namespace qx::xfer
