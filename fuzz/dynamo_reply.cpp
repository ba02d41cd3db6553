// A DynamoDB reply body as a hostile server might send it: read as the reply object (or refused),
// as a ListTables page, its members as typed-JSON items, each value written back as typed JSON reads as the same value, and the
// conversions the tab runs on items run on them.
#include "FuzzInput.h"
#include "dynamo/DynamoJSONReader.h"
#include "dynamo/DynamoListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::optional<nlohmann::ordered_json> read = DynamoJSONReader::replyObject(in.bytes());
    if (!read) return 0;
    const nlohmann::ordered_json& reply = *read;
    if (!reply.is_object()) std::abort();
    // As a ListTables page: the same reply twice never leads the listing on, and the names kept
    // are the page's string names, in order.
    DynamoTableListing listing;
    const DynamoTableListing::Step first = listing.take(reply);
    if (first.next && first.failure) std::abort();
    if (!first.failure) {
        qsizetype names = 0;
        if (const auto found = reply.find("TableNames"); found != reply.end() && found->is_array())
            for (const auto& name : *found) names += name.is_string() ? 1 : 0;
        if (listing.names().size() != names) std::abort();
    }
    if (first.next) {
        const DynamoTableListing::Step again = listing.take(reply);
        if (again.next || !again.failure) std::abort();
    }
    for (const auto& [name, member] : reply.items()) {
        const DynamoItem item = DynamoValue::itemFromDynamoJSON(member);
        for (const auto& [attribute, value] : item) {
            const std::optional<DynamoValue> back = DynamoValue::fromDynamoJSON(value.dynamoJSON());
            if (!back || !(*back == value)) std::abort();
            (void)value.summary();
            (void)value.displayText();
            (void)value.jsonText();
            (void)value.emptySetPath();
            (void)value.shaped(value);
        }
        if (member.is_array())
            for (const auto& element : member) (void)DynamoValue::itemFromDynamoJSON(element);
    }
    return 0;
}
