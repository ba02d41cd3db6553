// The library export file as imported from anywhere: any bytes are read without a crash (deep
// nesting and repeated keys included), a document nested beyond the bound is never taken, and an
// export that reads is written back the same way.
#include "FuzzInput.h"
#include "common/BoundedJson.h"
#include "library/archive/LibraryArchive.h"

namespace {
std::optional<QByteArray> encodeArchive(const LibraryArchive& archive) {
    auto bytes = LibraryArchive::encoded(archive);
    if (auto* written = std::get_if<QByteArray>(&bytes)) return *written;
    return std::nullopt;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const auto decoded = LibraryArchive::decode(in.bytes());
    const auto* archive = std::get_if<LibraryArchive>(&decoded);
    if (!archive) return 0;
    // Nothing nested beyond the bound is ever taken: such a value is never built.
    FUZZ_CHECK(BoundedJson::nestingWithin(in.bytes()));
    const auto written = encodeArchive(*archive);
    FUZZ_CHECK(written.has_value());
    const auto again = LibraryArchive::decode(*written);
    const auto* reread = std::get_if<LibraryArchive>(&again);
    FUZZ_CHECK(reread != nullptr);
    FUZZ_CHECK(encodeArchive(*reread) == written);
    return 0;
}
