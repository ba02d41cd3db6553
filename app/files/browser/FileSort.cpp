/*
 * Converts sort keys to text and back, and decides which of two entries comes first. The
 * comparison places folders ahead of files, applies the chosen key, and settles ties by name with
 * the caller's collator.
 */
#include "files/browser/FileSort.h"

QString fileSortKeyText(FileSortKey key) {
    switch (key) {
    case FileSortKey::name:
        return QStringLiteral("name");
    case FileSortKey::modified:
        return QStringLiteral("modified");
    case FileSortKey::size:
        return QStringLiteral("size");
    }
    return QStringLiteral("name");
}

std::optional<FileSortKey> fileSortKeyFromText(const QString& text) {
    for (const FileSortKey key : {FileSortKey::name, FileSortKey::modified, FileSortKey::size})
        if (fileSortKeyText(key) == text) return key;
    return std::nullopt;
}

size_t qHash(FileSortKey key, size_t seed) noexcept { return qHash(fileSortKeyText(key), seed); }

bool FileSort::ordered(const EntryFacts& a, const EntryFacts& b, const QString& nameA, const QString& nameB,
                       const QCollator& collator) const {
    // Ignores `ascending`, so folders lead in descending order too.
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    switch (key) {
    case FileSortKey::modified: {
        // A missing date is the earliest one.
        const bool hasA = a.modified.has_value(), hasB = b.modified.has_value();
        if (hasA != hasB) return ascending ? !hasA : hasA;
        if (hasA && *a.modified != *b.modified)
            return ascending ? *a.modified < *b.modified : *a.modified > *b.modified;
        break;
    }
    case FileSortKey::size:
        // Two folders skip the size test and are ordered by name below.
        if (!a.isDirectory && a.size != b.size) return ascending ? a.size < b.size : a.size > b.size;
        break;
    case FileSortKey::name:
        // Swaps the arguments rather than negating the result: equal names must compare as not
        // less both ways, or std::sort gets an invalid order.
        if (!ascending) return collator.compare(nameB, nameA) < 0;
        break;
    }
    return collator.compare(nameA, nameB) < 0;
}
