// The SFTP reply reader: the input is the byte stream a server sends. Each whole reply is
// framed and its body read by its type, as the client reads it. Besides crashes, a reply must
// lie inside the bytes received, a shorter stream must ask for more rather than frame it, and
// every field read must lie inside its reply's body.
#include "transfer/sftp_wire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace qx::xfer;
using namespace qx::xfer::sftp_wire;

namespace {

void check(bool cond, const char* what) {
    if (cond) return;
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void readBody(const Frame& frame) {
    Fields f(frame.body);
    std::string_view a, b;
    uint32_t n = 0;
    uint64_t big = 0;
    SftpAttrs attrs;
    switch (frame.type) {
    case FXP_VERSION:
        while (f.str(a) && f.str(b))
            check(inside(a, frame.body) && inside(b, frame.body), "an extension outside its reply");
        break;
    case FXP_STATUS:
        if (f.u32(n) && f.str(a)) check(inside(a, frame.body), "a status message outside its reply");
        break;
    case FXP_HANDLE:
    case FXP_DATA:
        if (f.str(a)) check(inside(a, frame.body), "data outside its reply");
        break;
    case FXP_NAME:
        if (!f.u32(n)) break;
        // A count the body cannot hold ends at the first entry that is short.
        for (uint32_t i = 0; i < n && readNameEntry(f, a, attrs); ++i)
            check(inside(a, frame.body), "a name outside its reply");
        break;
    case FXP_ATTRS:
        f.attrs(attrs);
        break;
    case FXP_EXTENDED_REPLY:
        (void)(f.u64(big) && f.u64(big));
        break;
    default:
        break;
    }
    check(inside(f.rest(), frame.body) && f.rest().data() + f.rest().size() == frame.body.data() + frame.body.size(),
          "the reader left its reply's end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (;;) {
        Frame frame;
        size_t used = 0;
        const FrameRead r = readFrame(in, frame, used);
        if (r != FrameRead::ready) break;
        check(used >= 9 && used <= in.size() && used <= kMaxPacket + 4, "a reply longer than the bytes or the bound");
        check(frame.body.data() == in.data() + 9 && frame.body.size() == used - 9, "a body that is not the reply's");
        Frame early;
        size_t earlyUsed = 0;
        check(readFrame(in.substr(0, used - 1), early, earlyUsed) == FrameRead::incomplete,
              "a reply framed before all of it came");
        readBody(frame);
        in.remove_prefix(used);
    }
    return 0;
}
