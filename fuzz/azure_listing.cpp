// The Azure Blob List Blobs reader on any reply body.
#include "FuzzInput.h"
#include "files/azure/AzureBlobListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    bool readable = false;
    const auto page = AzureBlobListParser::parse(in.bytes(), &readable);
    for (const auto& prefix : page.prefixes) FUZZ_CHECK(prefix.endsWith(u'/'));
    (void)lastComponent(in.text(false), u'/');
    return 0;
}
