#pragma once

// One comparison of two sides, as plain values that may cross threads freely.
#include "compare/diff/DiffModel.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

// Unreadable: a side could not be read (the item says why); never taken for absent or changed.
enum class CompareStatus { Identical, Changed, OnlyLeft, OnlyRight, Unreadable };

QString compareStatusText(CompareStatus status);
// Exactly the five spellings, letter case included; anything else is no status.
std::optional<CompareStatus> compareStatusFromText(const QString& text);

struct CompareItem {
    QString relativePath;  // "/"-joined below both roots; the item's identity
    // The same path in the file system's own bytes, which need not be UTF-8: relativePath holds
    // each byte outside UTF-8 as U+DC80 + (byte - 0x80), and every action uses these bytes.
    QByteArray rawPath;
    CompareStatus status = CompareStatus::Identical;
    std::optional<qint64> leftSize;
    std::optional<qint64> rightSize;
    std::optional<QDateTime> leftModified;
    std::optional<QDateTime> rightModified;
    // Why an Unreadable item could not be read, as diff says it ("A: Permission denied").
    QString reason = {};

    bool operator==(const CompareItem&) const = default;
    CompareItem swapped() const;
};

size_t qHash(const CompareItem& item, size_t seed = 0) noexcept;

struct CompareCounts {
    int changed = 0;
    int onlyLeft = 0;
    int onlyRight = 0;
    int identical = 0;
    int unreadable = 0;

    CompareCounts() = default;
    explicit CompareCounts(const QList<CompareItem>& items);
    bool operator==(const CompareCounts&) const = default;
};

// The four results of comparing two files; declared outside so that their defaults are usable
// inside FileComparison.
struct FileComparisonText {
    QList<AlignedRow> rows;
    int changedLines = 0;  // rows of kind Delete, Insert or Replace
    bool operator==(const FileComparisonText&) const = default;
};
struct FileComparisonBinary {
    bool identical = false;
    bool operator==(const FileComparisonBinary&) const = default;
};
struct FileComparisonTooLarge {
    bool identical = false;
    bool operator==(const FileComparisonTooLarge&) const = default;
};
struct FileComparisonUnreadable {
    QString message;
    bool operator==(const FileComparisonUnreadable&) const = default;
};

struct FileComparison {
    using Text = FileComparisonText;
    using Binary = FileComparisonBinary;
    using TooLarge = FileComparisonTooLarge;
    using Unreadable = FileComparisonUnreadable;

    std::variant<Text, Binary, TooLarge, Unreadable> value;

    bool operator==(const FileComparison&) const = default;
    // Seen from the other side: row texts exchange and deletions become insertions.
    FileComparison swapped() const;
};

struct FolderComparison {
    QList<CompareItem> items;
    CompareCounts counts;
    bool operator==(const FolderComparison&) const = default;
};

struct CompareSession;
using CompareRescan = std::function<QFuture<std::optional<CompareSession>>()>;

struct CompareSession {
    // Fixed when built.
    QString left;
    QString right;
    std::optional<QString> label;
    std::variant<FileComparison, FolderComparison> mode;

    // Set afterwards by whoever asked for the session.
    std::optional<QString> leftDisplay;
    std::optional<QString> rightDisplay;
    bool leftReadOnly = false;
    bool rightReadOnly = false;
    // Builds a fresh session for the same comparison; safe to start from any thread.
    CompareRescan rescan;
    QStringList temporaryRoots;

    bool isFolder() const { return std::holds_alternative<FolderComparison>(mode); }
    CompareSession swapped() const;
};

struct SyncEntry {
    QString relativePath;
    bool isDirectory = false;
    qint64 size = 0;  // negative: no size (folders are listed with -1)
    std::optional<QDateTime> modified;
    // Set when the item cannot be read (a folder that cannot be listed, a file that cannot be
    // opened): the reason, as strerror gives it.
    QString unreadable = {};

    bool operator==(const SyncEntry&) const = default;
};

size_t qHash(const SyncEntry& entry, size_t seed = 0) noexcept;
