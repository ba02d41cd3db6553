// The WebDAV 207 Multi-Status readers on any reply body.
#include "FuzzInput.h"
#include "files/backends/webdav/WebDAVMultiStatusParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    // Both readers get this same body, so one input tries it as entries and as failures.
    const QByteArray body = in.bytes();
    bool readable = false;
    for (const auto& e : WebDAVMultiStatusParser::parseEntries(body, &readable)) {
        FUZZ_CHECK(!e.href.isEmpty());
        // A directory carries exactly -1 as its size, so 0 is left to mean an empty file.
        FUZZ_CHECK(e.isDirectory ? e.size == -1 : e.size >= 0);
    }
    (void)WebDAVMultiStatusParser::parseFailures(body, &readable);
    (void)WebDAVMultiStatusParser::parseDate(in.text(false));
    return 0;
}
