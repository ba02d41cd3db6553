#pragma once

// Stateless comparisons on the local file system: two paths become a session, folder trees are
// listed and paired, single items are copied across and edited text is written back. Every
// function blocks and may be called from any thread.
#include "common/text/TextCodec.h"
#include "compare/CompareModel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace CompareEngine {

// No session: the item at this path does not exist.
struct Failure {
    QString path;
    bool operator==(const Failure&) const = default;
};

using SessionResult = std::variant<CompareSession, Failure>;

// Sides up to this size are aligned line by line; larger ones are compared byte for byte.
inline constexpr qint64 kMaxAlignedBytes = 2'097'152;
// Only this many leading bytes decide whether a side is binary.
inline constexpr qint64 kBinaryProbeBytes = 8'192;

// A local path as text that keeps every byte of its names (each byte outside UTF-8 as U+DC80 +
// (byte - 0x80)), and back: the compare area reaches every file it lists through these.
QString pathText(const QByteArray& bytes);
QByteArray pathBytes(const QString& text);
// The path for the person: each byte outside UTF-8 as U+FFFD.
QString shownPath(const QString& text);

SessionResult session(const QString& left, const QString& right, const std::optional<QString>& label = std::nullopt);

FileComparison compareFiles(const QByteArray& left, const QByteArray& right, const DiffOptions& options = {});
// Two files on disk, bounded as a session compares them: regular files only (a FIFO is
// unreadable), whole reads only up to the aligned limit, larger ones by their first bytes and a
// streamed identity. A side without a path counts as empty.
FileComparison compareFilePair(const std::optional<QString>& left, const std::optional<QString>& right);

// Folders (size -1) and regular files below the folder; links and other kinds are left out
// and never followed.
QList<SyncEntry> listing(const QString& folder);

using ContentsEqual = std::function<bool(const QString& relativePath)>;
// Files only, nothing below ".git" and no ".DS_Store"; sorted as a file browser sorts names.
QList<CompareItem> matchListings(const QList<SyncEntry>& left, const QList<SyncEntry>& right,
                                 const ContentsEqual& contentsEqual);
bool contentsEqual(const QString& relativePath, const QString& leftRoot, const QString& rightRoot);

// Comma-separated patterns, trimmed of spaces and tabs, empty ones dropped.
QStringList excludePatterns(const QString& text);
// Every pattern against the whole path and against each component.
bool isExcluded(const QString& relativePath, const QStringList& patterns);

// Copies one file from below one root to the same place below the other; the destination is
// replaced whole or not at all. The error's text, or none.
std::optional<QString> copyItem(const QString& relativePath, const QString& sourceRoot, const QString& destinationRoot);

// Replaces the file (the target of a link) with the text in the encoding (utf8 or isoLatin1, as
// the text was read), keeping its permissions. The error's text, or none.
// `byteOrderMark` writes a UTF-8 mark first (the file had one when it was read).
std::optional<QString> writeText(const QString& text, TextEncoding encoding, const QString& path,
                                 bool byteOrderMark = false);
// The bytes writeText writes for the text; none when the encoding cannot hold it.
std::optional<QByteArray> textBytes(const QString& text, TextEncoding encoding, bool byteOrderMark = false);

// Lets tests make a copy fail once this many bytes are written; negative turns it off.
void setCopyFailureAfterBytesForTesting(qint64 bytes);

}  // namespace CompareEngine
