// The Azure Blob List Blobs reader on any reply body.
#include "FuzzInput.h"
#include "files/backends/azure/AzureBlobListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    bool readable = false;
    const auto page = AzureBlobListParser::parse(in.bytes(), &readable);
    // Folders and blobs are kept exactly as the service names them (a folder's "/" included),
    // so there is nothing to check here beyond the sanitizers.
    (void)page;
    (void)lastComponent(in.text(false), u'/');
    return 0;
}
