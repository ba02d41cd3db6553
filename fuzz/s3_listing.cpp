// The S3 ListObjectsV2 reader on any reply body.
#include "FuzzInput.h"
#include "files/backends/s3/S3ListingParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const auto r = S3ListingParser::parse(in.text(false));
    (void)r;
    (void)S3ListingParser::parseDate(in.text(false));
    return 0;
}
