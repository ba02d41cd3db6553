#pragma once

#include <QString>
#include <QUuid>

// A snapshot of both sides of a save conflict: the person's text beside the one now at the
// source. Neither side follows later edits.
struct ConflictComparison {
    QUuid id = QUuid::createUuid();
    QString mine;
    // Empty when the source could not be read.
    QString theirs;
    bool couldRead = false;
};
