#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// The latest read asked for each cell, under a key its askers agree on. Reads of one cell run
// side by side on a session's pool and may end in any order: only the latest may be handed on,
// or an earlier one ending last would bring back what the later one replaced.
class CellReads : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A new read of `key`: every read of it asked before is overtaken.
    quint64 begin(const QString& key);
    // True for the latest read of `key` as it ends (once); false for an overtaken one.
    bool end(const QString& key, quint64 ticket);

private:
    QHash<QString, quint64> latest_;
    quint64 serial_ = 0;
};
