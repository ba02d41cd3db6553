/*
 * Edits single items of the selected table and prepares the documents in which an item or
 * attribute is opened as JSON. updateCell and deleteItem check their input, send a request and
 * touch items_ only once the answer has come; saved documents come back through itemDidChange and
 * itemWasCreated. Rows are found again by the values of their key attributes, not by row number,
 * since the listing may have been read anew in between. The key names come from tableInfo_, so
 * without a table description nothing can be edited or opened.
 */
#include "dynamo/DynamoDBTabModel.h"
#include "common/threads/FutureDelivery.h"

#include "connect/CoreCallExecutor.h"

#include <variant>

namespace {

constexpr qsizetype kPathPieceLength = 60;

}  // namespace

QStringList DynamoDBTabModel::keyNames() const {
    QStringList names;
    if (tableInfo_)
        for (const DynamoKey& k : tableInfo_->keys) names.append(k.name);
    return names;
}

// A partial key is never returned: with keys pk and sk, a row that holds only pk gives none, and
// the callers then send nothing.
std::optional<DynamoItem> DynamoDBTabModel::itemKey(const DynamoItem& row) const {
    if (!tableInfo_) return std::nullopt;
    DynamoItem key;
    for (const DynamoKey& k : tableInfo_->keys) {
        const auto it = row.find(k.name);
        if (it == row.end()) return std::nullopt;
        key.insert_or_assign(k.name, it->second);
    }
    return key;
}

bool DynamoDBTabModel::canEditCell(int row, const QString& column) const {
    if (row < 0 || std::size_t(row) >= items_.size() || !tableInfo_) return false;
    // DynamoDB can't change the key attributes of an existing item, so their cells stay closed.
    if (keyNames().contains(column)) return false;
    const DynamoItem& item = items_[std::size_t(row)];
    const auto it = item.find(column);
    // A row without this attribute can still be edited: the update adds it, and validated picks
    // the type from the text.
    if (it == item.end()) return true;
    switch (it->second.kind()) {
    case DynamoValue::Kind::string:
    case DynamoValue::Kind::number:
    case DynamoValue::Kind::boolean:
    case DynamoValue::Kind::binary:
    case DynamoValue::Kind::null:
        return true;
    default:
        return false;
    }
}

// Writes one attribute, then reads the item back into its row. No text stores a DynamoDB null,
// while empty text goes through validated like other input: for an attribute holding the number 5,
// "abc" or "" ends with a message in queryError and no request.
QFuture<void> DynamoDBTabModel::updateCell(int row, const QString& column, const std::optional<QString>& text) {
    if (refusesWrites()) return finishedFuture();
    if (closed_ || !engine_ || !selectedTable_ || !tableInfo_ || !tableInfo_->partitionKey() || row < 0 ||
        std::size_t(row) >= items_.size())
        return finishedFuture();
    const DynamoItem& item = items_[std::size_t(row)];
    const std::optional<DynamoItem> key = itemKey(item);
    if (!key) return finishedFuture();
    DynamoValue value = DynamoValue::null();
    if (text) {
        const auto it = item.find(column);
        const std::optional<DynamoValue> current =
            it == item.end() ? std::nullopt : std::optional<DynamoValue>(it->second);
        auto checked = DynamoValue::validated(*text, current);
        if (const QString* refusal = std::get_if<QString>(&checked)) {
            setQueryError(*refusal);
            return finishedFuture();
        }
        value = std::get<DynamoValue>(checked);
    }
    // The callbacks run after this call has returned, when the selection, the engine and items_
    // may have been replaced. They therefore hold their own copies; `item` refers into items_ and
    // must not be captured.
    const QString table = *selectedTable_;
    const DynamoDBEngine engine = *engine_;
    auto done = startedPromise();
    CoreCallExecutor::deliver(engine.updateAttribute(table, *key, *tableInfo_->partitionKey(), column, value), this,
                              [this, done, engine, table, key](const DynamoDone& written) {
                                  // After shutdown nothing is assigned any more, but the promise
                                  // still has to finish or a waiting caller would hang.
                                  if (closed_) return done->finish();
                                  if (!written.ok()) {
                                      setQueryError(errorText(written.error));
                                      return done->finish();
                                  }
                                  CoreCallExecutor::deliver(
                                      engine.getItem(table, *key), this,
                                      [this, done, table](const DynamoOutcome<std::optional<DynamoItem>>& read) {
                                          if (closed_) return done->finish();
                                          // An error here comes after a successful write: the
                                          // table has the new value and the row still shows the
                                          // old one.
                                          if (!read.ok()) {
                                              setQueryError(errorText(read.error));
                                          } else {
                                              // An item that is gone by now leaves the row as it
                                              // was.
                                              if (*read.value) itemDidChange(**read.value, table);
                                              setQueryError(std::nullopt);
                                          }
                                          done->finish();
                                      });
                              });
    return done->future();
}

QFuture<void> DynamoDBTabModel::deleteItem(int row) {
    if (refusesWrites()) return finishedFuture();
    if (closed_ || !engine_ || !selectedTable_ || !tableInfo_ || row < 0 || std::size_t(row) >= items_.size())
        return finishedFuture();
    // A copy, not a reference: the callback compares it with the inspected item after items_ may
    // have changed.
    const DynamoItem item = items_[std::size_t(row)];
    const std::optional<DynamoItem> key = itemKey(item);
    if (!key) return finishedFuture();
    const QString table = *selectedTable_;
    auto done = startedPromise();
    CoreCallExecutor::deliver(
        engine_->deleteItem(table, *key), this, [this, done, table, key, item](const DynamoDone& deleted) {
            if (closed_) return done->finish();
            if (!deleted.ok()) {
                setQueryError(errorText(deleted.error));
                return done->finish();
            }
            // The rows may have been read again meanwhile: the deleted
            // key's row goes, wherever it stands now.
            if (selectedTable_ == table && tableInfo_) {
                const QStringList names = keyNames();
                const auto wanted = values(names, *key);
                std::vector<DynamoItem> rows = items_;
                const auto it = std::find_if(rows.begin(), rows.end(),
                                             [&](const DynamoItem& r) { return values(names, r) == wanted; });
                if (it != rows.end()) {
                    rows.erase(it);
                    setItems(rows);
                    recomputeColumns();
                }
                // Compares the whole item rather than its key, so the inspected item is cleared
                // only if it still equals the row as it stood when the deletion began.
                if (inspecting_ && *inspecting_ == item) setInspecting(std::nullopt);
            }
            setQueryError(std::nullopt);
            done->finish();
        });
    return done->future();
}

// Makes one path segment of a text. The slash has to go, or a key such as "a/b" would add a level
// to the path; here it becomes "a-b".
QString DynamoDBTabModel::pathPiece(const QString& text) const {
    QString piece = text;
    piece.replace(u'/', u'-');
    if (piece.isEmpty()) return QStringLiteral("value");
    return piece.left(kPathPieceLength);
}

// Joins the summaries of the key attributes in key order, so "a" and "b" give "a-b". Keys missing
// from the item are skipped.
QString DynamoDBTabModel::itemLabel(const DynamoItem& item) const {
    QStringList parts;
    if (tableInfo_)
        for (const DynamoKey& k : tableInfo_->keys) {
            const auto it = item.find(k.name);
            if (it != item.end()) parts.append(it->second.summary());
        }
    return parts.isEmpty() ? QStringLiteral("item") : parts.join(u'-');
}

QString DynamoDBTabModel::documentOrigin() const {
    const QString name = connection_ ? connection_->name() : QString();
    return selectedTable_ ? name + QStringLiteral(" · ") + *selectedTable_ : name;
}

// Fills in what all document kinds share and leaves target, original and path to the caller. The
// engine, the selected table and the partition key are dereferenced unchecked, so callers must
// have tested them first.
DynamoValueDocumentBackend DynamoDBTabModel::backendBase() const {
    DynamoValueDocumentBackend b;
    b.config = engine_->config();
    b.table = *selectedTable_;
    b.partitionKey = *tableInfo_->partitionKey();
    for (const QString& name : keyNames()) b.keyNames.insert(name);
    if (connection_) b.connectionID = connection_->id();
    b.origin = documentOrigin();
    b.connection = connection_;
    return b;
}

// Without an attribute the document is the whole item, at a path like "orders/a-b.json"; with
// "notes" it is that value alone, at "orders/a-b/notes.json". Lists and maps, which canEditCell
// refuses, can be opened this way.
std::optional<DynamoValueDocumentBackend>
DynamoDBTabModel::documentBackend(int row, const std::optional<QString>& attribute) const {
    if (row < 0 || std::size_t(row) >= items_.size() || !selectedTable_ || !tableInfo_ || !tableInfo_->partitionKey() ||
        !engine_)
        return std::nullopt;
    const DynamoItem& item = items_[std::size_t(row)];
    const std::optional<DynamoItem> key = itemKey(item);
    if (!key) return std::nullopt;
    DynamoValueDocumentBackend b = backendBase();
    b.key = *key;
    const QString label = pathPiece(itemLabel(item));
    if (!attribute) {
        b.target = DynamoValueDocumentBackend::Target::wholeItem();
        b.original = DynamoValue::map(item);
        b.path = b.table + u'/' + label + QStringLiteral(".json");
        return b;
    }
    const auto it = item.find(*attribute);
    if (it == item.end()) return std::nullopt;
    b.target = DynamoValueDocumentBackend::Target::ofAttribute(*attribute);
    b.original = it->second;
    b.path = b.table + u'/' + label + u'/' + pathPiece(*attribute) + QStringLiteral(".json");
    return b;
}

std::optional<DynamoValueDocumentBackend> DynamoDBTabModel::newItemBackend() const {
    if (!selectedTable_ || !tableInfo_ || !tableInfo_->partitionKey() || !engine_) return std::nullopt;
    DynamoValueDocumentBackend b = backendBase();
    DynamoItem blank;
    // Starts the document with the key attributes alone: a number key "id" and a string key "name"
    // give id 0 and an empty name. A key of another or unknown type also starts as an empty
    // string.
    for (const DynamoKey& k : tableInfo_->keys)
        blank.insert_or_assign(k.name, k.type && *k.type == QLatin1String("N")
                                           ? DynamoValue::number(QStringLiteral("0"))
                                           : DynamoValue::string(QString()));
    b.target = DynamoValueDocumentBackend::Target::newItem();
    b.original = DynamoValue::map(blank);
    b.path = b.table + QStringLiteral("/new item.json");
    return b;
}

// Replaces the row with the same key and leaves the others alone. An item of another table, or one
// whose key is not among the rows, is ignored rather than added.
void DynamoDBTabModel::itemDidChange(const DynamoItem& item, const QString& table) {
    if (selectedTable_ != table || !tableInfo_) return;
    const QStringList names = keyNames();
    const auto wanted = values(names, item);
    std::vector<DynamoItem> rows = items_;
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const DynamoItem& r) { return values(names, r) == wanted; });
    if (it == rows.end()) return;
    *it = item;
    setItems(rows);
    recomputeColumns();
    // Matched by key, since the inspected copy still has the old attributes and would not equal
    // the new item.
    if (inspecting_ && values(names, *inspecting_) == wanted) setInspecting(item);
}

// Appends the item at the end, whatever the order of the listing, and inspects it. No key is
// compared, so no table description is needed.
void DynamoDBTabModel::itemWasCreated(const DynamoItem& item, const QString& table) {
    if (selectedTable_ != table) return;
    std::vector<DynamoItem> rows = items_;
    rows.push_back(item);
    setItems(rows);
    recomputeColumns();
    setInspecting(item);
}
