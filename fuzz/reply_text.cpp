// The core's streaming reply writer: whatever strings, Base64 data, numbers and padding are
// written in whatever order, the text is JSON that reads back as exactly what was written
// (invalid UTF-8 as U+FFFD), and never holds a raw <, > or &.
#include "reply.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The check runs in release builds too, where assert may be compiled out. Its abort is what the
// fuzzer reports as a crash, with the input that led to it.
void check(bool cond, const char* what) {
    if (cond) return;
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
}

// One value the finished array must hold, kept in the order written. The integer counts only for
// number, whose value stays empty; text and bytes keep the raw input, before any escaping or
// encoding.
struct Expected {
    enum { text, bytes, number } kind;
    std::string value;
    int64_t integer = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    std::size_t at = 0;
    // Past the end of the input this gives 0, so an operation cut short still gets its operands.
    const auto next = [&]() -> unsigned { return at < size ? static_cast<unsigned char>(p[at++]) : 0u; };
    const auto piece = [&](std::size_t n) {
        // The clamp keeps at from passing size, so size - at never wraps round.
        n = std::min(n, size - at);
        std::string_view s(p + at, n);
        at += n;
        return s;
    };

    qx::ReplyText t;
    std::vector<Expected> expected;
    t.raw('[');
    bool cut = false;
    while (at < size && !cut) {
        const unsigned op = next() % 6;
        // Operations 0 and 5 write only padding, so they take no comma; a comma there would leave
        // an empty place in the array.
        if (!expected.empty() && op >= 1 && op <= 4) t.raw(',');
        switch (op) {
        case 0:
            t.raw(std::string(next() * 2, ' '));
            break;  // padding moves where a value ends
        case 1: {
            const auto s = piece(next());
            t.string(s);
            expected.push_back({Expected::text, std::string(s)});
            break;
        }
        case 2: {
            const auto s = piece(next() * 3 + next() % 3);
            t.raw('"').base64(s).raw('"');
            expected.push_back({Expected::bytes, std::string(s)});
            break;
        }
        case 3: {
            int64_t v = 0;
            // Most significant byte first: 0, 0, 0, 0, 0, 0, 1, 2 gives 258. The shift is done
            // unsigned, so a set top bit does no harm.
            for (int i = 0; i < 8; ++i) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | next());
            t.integer(v);
            expected.push_back({Expected::number, {}, v});
            break;
        }
        case 4: {
            const auto s = piece(next());
            // The cap counts from the present size: at 10 bytes, an operand of 3 allows 22 in all.
            const std::size_t cap = t.size() + next() * 4;
            if (t.stringWithin(s, cap)) {
                expected.push_back({Expected::text, std::string(s)});
            } else {
                cut = true;  // the text may end inside the string: nothing more to read back
            }
            break;
        }
        case 5:
            t.prepend(std::string(next() % 8, ' '));
            break;
        }
    }
    if (cut) return 0;
    t.raw(']');

    const std::string out(t.view());  // release() may move the text
    check(out.find_first_of("<>&") == std::string_view::npos, "a raw <, > or & in the reply");
    // With exceptions turned off, unreadable text comes back as a discarded value, which the next
    // check refuses.
    const auto json = nlohmann::json::parse(out.begin(), out.end(), nullptr, false);
    check(!json.is_discarded() && json.is_array(), "the reply is not a JSON array");
    check(json.size() == expected.size(), "the reply holds another number of values");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        switch (e.kind) {
        case Expected::text:
            check(json[i].is_string(), "a string came back as another type");
            // Invalid UTF-8 comes back changed, so there only the type is compared.
            if (qx::validUtf8(e.value)) check(json[i].get<std::string>() == e.value, "a string changed");
            break;
        case Expected::bytes: {
            check(json[i].is_string(), "Base64 came back as another type");
            const auto decoded = qx::base64Decode(json[i].get<std::string>());
            check(decoded && *decoded == e.value, "Base64 did not read back as its bytes");
            break;
        }
        case Expected::number:
            check(json[i].is_number_integer() && json[i].get<int64_t>() == e.integer, "a number changed");
            break;
        }
    }
    char* released = t.release();
    // The view ends at the first NUL, so this also needs the released text to be terminated
    // exactly at its end.
    check(released && std::string_view(released) == out, "the released text differs");
    std::free(released);
    return 0;
}
