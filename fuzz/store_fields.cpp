// The JSON kept in the library store's fields: a connection's per-kind settings and a sidebar
// item. Each reads any text without failing, and what it reads is written back the same way.
#include "FuzzInput.h"
#include "RoundTrip.h"
#include "library/records/ConnectionFields.h"
#include "library/records/SidebarItem.h"

namespace {
QByteArray encodeItem(const SidebarItem& item) { return item.toJsonText(); }
std::optional<SidebarItem> decodeItem(const QByteArray& text) { return SidebarItem::fromJsonText(text); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t c = in.choice();
    if (c & 1) {
        const auto item = decodeItem(in.bytes());
        FUZZ_ROUND_TRIP(item, encodeItem, decodeItem);
        return 0;
    }
    const QString text = in.text(false);
    const auto fields = ConnectionFields::fromJSONText(text);
    const auto written = fields.toJSONText();
    if (written) FUZZ_CHECK(ConnectionFields::fromJSONText(*written).toJSONText() == written);
    (void)fields.toJSONTextKeepingUnknown(text);
    return 0;
}
