#pragma once

#include "connect/DocumentBackend.h"
#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoValue.h"
#include "library/records/Connection.h"

#include <QByteArray>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The document source of one DynamoDB item or attribute edited as JSON text, as the tab hands it
// to the editor. `config` holds the secret: the source is never logged, drafted or stored (a draft
// names only the connection, table, key and target). A value: copied freely, keeping nothing
// between calls; every request goes through an engine made from `config`.
struct DynamoValueDocumentBackend : public DocumentBackend {
    struct Target {
        enum class Kind { attribute, wholeItem, newItem };
        Kind kind = Kind::wholeItem;
        QString attribute;  // for attribute only

        static Target ofAttribute(const QString& name) { return {Kind::attribute, name}; }
        static Target wholeItem() { return {Kind::wholeItem, QString()}; }
        static Target newItem() { return {Kind::newItem, QString()}; }
        bool operator==(const Target& other) const {
            return kind == other.kind && (kind != Kind::attribute || attribute == other.attribute);
        }
    };

    DynamoDBConfig config;
    QString table;
    DynamoItem key;  // empty for a new item
    QString partitionKey;
    QSet<QString> keyNames;
    Target target;
    DynamoValue original;
    std::optional<QUuid> connectionID;
    QString origin;
    QString path;
    // The connection itself, asked at save time: its access may have changed since the document
    // was opened.
    QPointer<Connection> connection;

    // The sentence that refuses a save now, or none when the connection lets it write. A
    // connection that is gone lets nothing write. GUI thread only.
    std::optional<QString> writeRefusal() const {
        if (!connection) return QStringLiteral("The connection of this item is gone.");
        if (connection->accessMode() != ConnectionAccessMode::readOnly) return std::nullopt;
        return connection->name() +
               QStringLiteral(" is read-only. Change Access in the connection editor to allow writes.");
    }

    // The text of a value as its document shows it, in UTF-8.
    static QByteArray documentData(const DynamoValue& value);
    // Size and lower-case SHA-256 hex of the value's document text; nothing else.
    static DocumentStamp stamp(const DynamoValue& value);
    // What the document holds of an item: the attribute (none when the item lacks it) or the
    // whole item.
    std::optional<DynamoValue> targetValue(const DynamoItem& item) const;
    // A failed request as the editor reports it; `creating`: the request was a create.
    static DocumentError documentError(const DynamoDBError& error, bool creating);

    // GUI thread (capabilities and save ask the connection).
    DocumentIdentity identity() const override;
    DocumentCapabilities capabilities() const override;
    // Never reads the table.
    QFuture<LoadResult> load() const override;
    QFuture<StatResult> stat() const override;
    // Re-reads the item, refuses a change made elsewhere since `expected` (unless `overwrite`),
    // writes it on condition that it still exists (a new item: that it does not yet), reads it
    // back and announces it on the GUI thread.
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload& payload, bool overwrite) const override;

private:
    bool isKeyAttributeDocument() const {
        return target.kind == Target::Kind::attribute && keyNames.contains(target.attribute);
    }
};
