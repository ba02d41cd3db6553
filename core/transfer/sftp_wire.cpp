/*
 * Splits received bytes into replies and name entries without copying; the views handed out point
 * into the caller's buffer.
 */
#include "transfer/sftp_wire.h"

namespace qx::xfer::sftp_wire {

// FX_OK has no case, so 0 gives SSH_FX_UNKNOWN just as codes above 8 do.
const char* statusName(uint32_t code) {
    switch (code) {
    case FX_EOF:
        return "SSH_FX_EOF";
    case FX_NO_SUCH_FILE:
        return "SSH_FX_NO_SUCH_FILE";
    case FX_PERMISSION_DENIED:
        return "SSH_FX_PERMISSION_DENIED";
    case FX_FAILURE:
        return "SSH_FX_FAILURE";
    case FX_BAD_MESSAGE:
        return "SSH_FX_BAD_MESSAGE";
    case FX_NO_CONNECTION:
        return "SSH_FX_NO_CONNECTION";
    case FX_CONNECTION_LOST:
        return "SSH_FX_CONNECTION_LOST";
    case FX_OP_UNSUPPORTED:
        return "SSH_FX_OP_UNSUPPORTED";
    default:
        return "SSH_FX_UNKNOWN";
    }
}

FrameRead readFrame(std::string_view in, Frame& frame, size_t& used) {
    if (in.size() < 4) return FrameRead::incomplete;
    const uint32_t len = be32(in.data());
    // Tested before completeness, so a bad length is refused from its four bytes alone, not waited
    // for.
    if (len < 5 || len > kMaxPacket) return FrameRead::impossibleLength;
    if (in.size() < 4 + size_t(len)) return FrameRead::incomplete;
    frame.type = static_cast<uint8_t>(in[4]);
    frame.id = be32(in.data() + 5);
    // The length leaves itself out: len 9 gives a 4-byte body and used 13.
    frame.body = in.substr(9, len - 5);
    used = 4 + size_t(len);
    return FrameRead::ready;
}

bool readNameEntry(Fields& f, std::string_view& name, SftpAttrs& attrs) {
    std::string_view longname;
    // Wire order matters; on false, name may already be set and f partly consumed.
    return f.str(name) && f.str(longname) && f.attrs(attrs);
}

}  // namespace qx::xfer::sftp_wire
