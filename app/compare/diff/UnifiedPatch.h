#pragma once

// Unified patch text: written from two versions of a file, and read back into display rows.
// Functions over values, any thread; `make` reads files on the calling thread.
#include "compare/CompareModel.h"
#include "compare/diff/DiffModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace UnifiedPatch {

// One side of a patch: the path written into the headers (without "a/" or "b/"), the text
// (absent when the file does not exist on that side) and whether the file is executable.
struct Side {
    QString label;
    std::optional<QString> text;
    bool executable = false;
};

// Sides larger than this are written as binary, as git does for big files.
inline constexpr qint64 kMaxTextSideBytes = 64 * 1024 * 1024;

// The section for two texts, or "" when nothing changed (or both are absent). `git` asks for
// the "diff --git" and mode header lines.
QString makeForTexts(const Side& oldSide, const Side& newSide, bool git);

// Reads both files and returns their text or binary section, or "". A side that is missing or
// not a regular file counts as absent. A side that opens but cannot be read gives "" and, in
// `error` when given, what failed: it is never taken for an empty file. `newLabel` defaults to
// `oldLabel`. The texts keep the files' own bytes (see decodeBytes), and lines are compared
// exactly, so a patch written with encodeBytes reproduces the new side byte for byte.
QString make(const QString& oldLabel, const std::optional<QString>& newLabel, const std::optional<QString>& oldPath,
             const std::optional<QString>& newPath, bool git, QString* error = nullptr);

// A file's bytes as patch text: UTF-8 as it stands (a byte-order mark kept as a character), and
// each byte that is not part of valid UTF-8 as one character of its own (U+DC80 to U+DCFF),
// which encodeBytes turns back into that byte. A Latin-1 file thus keeps every byte.
QString decodeBytes(const QByteArray& bytes);
QByteArray encodeBytes(const QString& text);

// The git sections of every item that is not identical, in the items' order, each side read
// below its root where the item has a size there; "" when nothing differs.
QString makeForItems(const QList<CompareItem>& items, const QString& leftRoot, const QString& rightRoot,
                     QString* error = nullptr);

// Lets tests make every read of the file at this path fail once it is open, as a damaged disk
// does; an empty path turns it off.
void setReadFailureForTesting(const QString& path);

// Rows of kinds Meta, Hunk, Equal, Delete, Insert and Replace for any text.
QList<AlignedRow> parse(const QString& text);

}  // namespace UnifiedPatch
