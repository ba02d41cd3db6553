#pragma once

#include <QCollator>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

// The order both listings of a file browser share: folders first, then the chosen key.
enum class FileSortKey { name, modified, size };

QString fileSortKeyText(FileSortKey key);
std::optional<FileSortKey> fileSortKeyFromText(const QString& text);
size_t qHash(FileSortKey key, size_t seed = 0) noexcept;

struct FileSort {
    FileSortKey key = FileSortKey::name;
    bool ascending = true;

    bool operator==(const FileSort&) const = default;

    // The shared comparison of two entries that both offer a name, isDirectory, size and
    // modified. `collator` is the listing collator, made once per sort call.
    template <typename Entry>
    bool inIncreasingOrder(const Entry& a, const Entry& b, const QCollator& collator) const {
        return ordered(EntryFacts{a.isDirectory, a.size, a.modified}, EntryFacts{b.isDirectory, b.size, b.modified},
                       entryName(a), entryName(b), collator);
    }

private:
    struct EntryFacts {
        bool isDirectory;
        qint64 size;
        const std::optional<QDateTime>& modified;
    };
    template <typename Entry>
    static QString entryName(const Entry& e) {
        return e.sortName();
    }
    bool ordered(const EntryFacts& a, const EntryFacts& b, const QString& nameA, const QString& nameB,
                 const QCollator& collator) const;
};
