#pragma once

#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoValue.h"
#include "library/records/Connection.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The document source of one DynamoDB item or attribute edited as JSON text, as the tab hands it
// to the editor. `config` holds the secret: the source is never logged, drafted or stored (a draft
// names only the connection, table, key and target).
struct DynamoValueDocumentBackend {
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
    // connection that is gone lets nothing write.
    std::optional<QString> writeRefusal() const {
        if (!connection) return QStringLiteral("The connection of this item is gone.");
        if (connection->accessMode() != ConnectionAccessMode::readOnly) return std::nullopt;
        return connection->name() +
               QStringLiteral(" is read-only. Change Access in the connection editor to allow writes.");
    }
};
