#pragma once

// How to make a destination tree mirror a source tree, computed from two listings alone.
#include "compare/CompareModel.h"

#include <QList>
#include <QString>
#include <QStringList>

struct SyncPlan {
    struct Transfer {
        QString relativePath;
        qint64 size = 0;
        QString reason;  // "new", "size" or "newer"
        bool operator==(const Transfer&) const = default;
    };

    QStringList directories;  // parents before children
    QList<Transfer> transfers;
    QStringList deletions;  // files first, then folders deepest first
    int unchanged = 0;

    bool operator==(const SyncPlan&) const = default;

    static SyncPlan make(const QList<SyncEntry>& source, const QList<SyncEntry>& destination, bool deleteExtra,
                         const QStringList& exclude);
    // A pattern with "/" against the whole path, one without against each component.
    static bool isExcluded(const QString& relativePath, const QStringList& patterns);
};
