#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QMimeData;

// One remote row on its way through drag and drop or to the download command: it names the
// item and its connection, never carries the file.
struct RemoteDragItem {
    QString path;
    QString name;
    qint64 size = 0;
    bool isDirectory = false;
    QUuid connectionID;

    bool operator==(const RemoteDragItem&) const = default;

    // One JSON object with exactly the five keys; the id in upper case.
    QByteArray toJson() const;
    // None when a key is missing or has the wrong type; other keys are ignored.
    static std::optional<RemoteDragItem> fromJson(const QByteArray& json);
};

namespace RemoteDragItems {
// The private type that this app's drop targets read.
inline constexpr char mimeType[] = "application/x-orvel-remote-items";

// The items as a JSON array under the private type, and each item's object on its own line as
// plain text for other applications.
QMimeData* mimeData(const QList<RemoteDragItem>& items);
// The items of the private type; none when it is absent or any element does not decode.
std::optional<QList<RemoteDragItem>> fromMimeData(const QMimeData* data);
}  // namespace RemoteDragItems
