#pragma once

#include <QStringList>
#include <QUuid>

class QMimeData;

// The text a connection is dragged as: its id in the canonical upper-case spelling, the same
// from a connection-list row and from a favourite row. A drop reads one text per line.
namespace ConnectionIdDrag {

QMimeData* mimeData(const QUuid& id);
// The dropped texts, one per line, empty lines left out; none when the drag carries no text.
QStringList texts(const QMimeData* data);

}  // namespace ConnectionIdDrag
