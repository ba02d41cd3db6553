// The about window's RTF reader on any bytes: it ends, stays within its nesting bound, and what
// it gives back is well-formed text.
#include "FuzzInput.h"
#include "shell/RtfText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto text = RtfText::plainText(bytes)) {
        // Never more characters than bytes read, and no lone surrogate.
        FUZZ_CHECK(text->size() <= bytes.size());
        FUZZ_CHECK(text->isValidUtf16());
    }
    return 0;
}
