/*
 * Compares two listings without touching the disk and yields the folders to create, the files to
 * transfer and the entries to delete. Both listings are first filtered by the exclude patterns, so
 * an excluded entry is itself neither transferred nor deleted. Source entries are then looked up
 * by path in an index of the destination, and deletions come from a second pass, over the
 * destination, against the set of source paths.
 */
#include "compare/SyncPlan.h"

#include <QHash>
#include <QSet>

#include <fnmatch.h>

#include <algorithm>

namespace {

bool globMatches(const QString& pattern, const QString& text) {
    return ::fnmatch(pattern.toUtf8().constData(), text.toUtf8().constData(), 0) == 0;
}

QList<SyncEntry> keptEntries(const QList<SyncEntry>& entries, const QStringList& exclude) {
    QList<SyncEntry> kept;
    for (const SyncEntry& entry : entries) {
        if (!SyncPlan::isExcluded(entry.relativePath, exclude)) kept.append(entry);
    }
    return kept;
}

// The source must be later by more than this: 2000 ms counts as unchanged, 2001 ms as newer.
constexpr qint64 kNewerSlackMs = 2000;

}  // namespace

bool SyncPlan::isExcluded(const QString& relativePath, const QStringList& patterns) {
    if (patterns.isEmpty()) return false;
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        // "build" has no slash, so it excludes "src/build/x.o" through the middle component.
        if (pattern.contains(QLatin1Char('/'))) {
            if (globMatches(pattern, relativePath)) return true;
            continue;
        }
        for (const QString& component : components) {
            if (globMatches(pattern, component)) return true;
        }
    }
    return false;
}

SyncPlan SyncPlan::make(const QList<SyncEntry>& source, const QList<SyncEntry>& destination, bool deleteExtra,
                        const QStringList& exclude) {
    const QList<SyncEntry> sourceKept = keptEntries(source, exclude);
    const QList<SyncEntry> destinationKept = keptEntries(destination, exclude);

    QHash<QString, SyncEntry> destinationIndex;
    for (const SyncEntry& entry : destinationKept) destinationIndex.insert(entry.relativePath, entry);
    QSet<QString> sourcePaths;
    for (const SyncEntry& entry : sourceKept) sourcePaths.insert(entry.relativePath);

    SyncPlan plan;
    for (const SyncEntry& entry : sourceKept) {
        const auto found = destinationIndex.constFind(entry.relativePath);
        if (entry.isDirectory) {
            if (found == destinationIndex.cend()) plan.directories.append(entry.relativePath);
            continue;
        }
        if (found == destinationIndex.cend() || found->isDirectory) {
            plan.transfers.append({entry.relativePath, entry.size, QStringLiteral("new")});
        } else if (entry.size >= 0 && found->size >= 0 && entry.size != found->size) {
            plan.transfers.append({entry.relativePath, entry.size, QStringLiteral("size")});
        } else if (entry.modified && found->modified && found->modified->msecsTo(*entry.modified) > kNewerSlackMs) {
            plan.transfers.append({entry.relativePath, entry.size, QStringLiteral("newer")});
        } else {
            // Also reached when the source is older but equal in size, or when negative sizes or
            // absent times leave nothing to compare.
            ++plan.unchanged;
        }
    }
    // A parent's path is shorter than its child's, so ordering by length puts "a" before "a/b".
    std::stable_sort(plan.directories.begin(), plan.directories.end(),
                     [](const QString& a, const QString& b) { return a.size() < b.size(); });

    if (deleteExtra) {
        QStringList files;
        QStringList folders;
        for (const SyncEntry& entry : destinationKept) {
            if (sourcePaths.contains(entry.relativePath)) continue;
            (entry.isDirectory ? folders : files).append(entry.relativePath);
        }
        // Composed and decomposed spellings of a name sort alike, by code point.
        std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            return a.normalized(QString::NormalizationForm_C).toUcs4() <
                   b.normalized(QString::NormalizationForm_C).toUcs4();
        });
        // Longest first puts "a/b" before "a", so a folder follows the folders inside it.
        std::stable_sort(folders.begin(), folders.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        plan.deletions = files + folders;
    }
    return plan;
}
