// A DynamoDB reply body as a hostile server might send it: read as the reply object, its members
// as typed-JSON items, each value written back as typed JSON reads as the same value, and the
// conversions the tab runs on items run on them.
#include "FuzzInput.h"
#include "dynamo/DynamoJSONReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const nlohmann::ordered_json reply = DynamoJSONReader::replyObject(in.bytes());
    if (!reply.is_object()) std::abort();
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
