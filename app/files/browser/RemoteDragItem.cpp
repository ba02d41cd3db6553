/*
 * Turns remote rows into JSON and back for drag and drop. Writing goes through itemObject for the
 * single object and the array alike, and reading goes through parsed and then itemFrom, so both
 * forms share one set of keys and checks.
 */
#include "files/browser/RemoteDragItem.h"

#include "common/text/UuidText.h"

#include <QMimeData>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

Json itemObject(const RemoteDragItem& item) {
    Json o = Json::object();
    o["path"] = item.path.toStdString();
    o["name"] = item.name.toStdString();
    o["size"] = item.size;
    o["isDirectory"] = item.isDirectory;
    o["connectionID"] = uuidText(item.connectionID).toStdString();
    return o;
}

// Checks presence and type of the five keys before any value is read, because get on a wrong type
// throws. An id that does not parse as a UUID refuses the item too.
std::optional<RemoteDragItem> itemFrom(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> const Json* {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? &*it : nullptr;
    };
    const Json* path = text("path");
    const Json* name = text("name");
    const Json* id = text("connectionID");
    const auto size = o.find("size");
    const auto folder = o.find("isDirectory");
    if (!path || !name || !id || size == o.end() || folder == o.end()) return std::nullopt;
    if (!size->is_number_integer() || !folder->is_boolean()) return std::nullopt;
    // The parser stores non-negative numbers as unsigned 64-bit, so 9223372036854775808 counts as
    // an integer but would turn negative in a qint64; it is refused.
    if (size->is_number_unsigned() && size->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    const auto uuid = uuidFromText(QString::fromStdString(id->get<std::string>()));
    if (!uuid) return std::nullopt;
    RemoteDragItem item;
    item.path = QString::fromStdString(path->get<std::string>());
    item.name = QString::fromStdString(name->get<std::string>());
    item.size = size->get<qint64>();
    item.isDirectory = folder->get<bool>();
    item.connectionID = *uuid;
    return item;
}

std::optional<Json> parsed(const QByteArray& bytes) {
    // With exceptions off, malformed text comes back as a discarded value instead of a throw.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

QByteArray RemoteDragItem::toJson() const {
    // A name that is not valid UTF-8 would make dump throw; the replace handler writes a
    // substitution character instead.
    return QByteArray::fromStdString(itemObject(*this).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<RemoteDragItem> RemoteDragItem::fromJson(const QByteArray& json) {
    const auto value = parsed(json);
    return value ? itemFrom(*value) : std::nullopt;
}

namespace RemoteDragItems {

QMimeData* mimeData(const QList<RemoteDragItem>& items) {
    Json array = Json::array();
    QByteArray lines;
    for (const RemoteDragItem& item : items) {
        array.push_back(itemObject(item));
        if (!lines.isEmpty()) lines += '\n';
        lines += item.toJson();
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(mimeType),
                  QByteArray::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace)));
    data->setText(QString::fromUtf8(lines));
    return data;
}

std::optional<QList<RemoteDragItem>> fromMimeData(const QMimeData* data) {
    if (!data || !data->hasFormat(QString::fromLatin1(mimeType))) return std::nullopt;
    const auto value = parsed(data->data(QString::fromLatin1(mimeType)));
    if (!value || !value->is_array()) return std::nullopt;
    QList<RemoteDragItem> items;
    for (const Json& element : *value) {
        auto item = itemFrom(element);
        // One bad element refuses the whole drop, so a partial list is not taken for the full one.
        // An empty array gives an empty list, which differs from none.
        if (!item) return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

}  // namespace RemoteDragItems
