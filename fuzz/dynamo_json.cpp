// The DynamoDB strict reader of edited JSON on any bytes, and the check of an edited grid cell. A
// value read writes out as a document that reads back as the same value; an error's line lies in
// the text.
#include "FuzzInput.h"
#include "dynamo/DynamoJSONReader.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t choice = in.choice();
    const QByteArray bytes = in.bytes();
    const DynamoValue::ParseResult r = DynamoJSONReader::read(bytes);
    if (r.ok()) {
        const DynamoValue::ParseResult again = DynamoValue::fromJsonText(r.value->jsonText());
        if (!again.ok() || !(*again.value == *r.value)) std::abort();
        (void)r.value->displayText();
        (void)r.value->summary();
    } else {
        const int lines = 1 + int(std::count(bytes.begin(), bytes.end(), '\n'));
        if (r.error.line < 1 || r.error.line > lines || r.error.message.isEmpty()) std::abort();
    }
    static const DynamoValue originals[] = {
        DynamoValue::string("s"), DynamoValue::number("1"), DynamoValue::boolean(true), DynamoValue::binary("AA=="),
        DynamoValue::list({}),    DynamoValue::map({}),     DynamoValue::stringSet({}), DynamoValue::null(),
    };
    const QString text = QString::fromUtf8(bytes);
    const std::optional<DynamoValue> original =
        choice % 9 == 8 ? std::nullopt : std::optional<DynamoValue>(originals[choice % 9]);
    const auto checked = DynamoValue::validated(text, original);
    if (const DynamoValue* v = std::get_if<DynamoValue>(&checked); v && v->kind() == DynamoValue::Kind::number) {
        // A number stored from a cell is one the reader reads back as itself.
        const DynamoValue::ParseResult n = DynamoValue::fromJsonText(v->text());
        if (!n.ok() || !(*n.value == *v)) std::abort();
    }
    return 0;
}
