#pragma once

#include "common/LogCategory.h"
#include "files/backends/RemoteRecords.h"
#include "library/records/ConnectionKind.h"

#include <QList>
#include <QString>

#include <optional>

// Names that come from servers are outside input: a hostile server can list "..", "." or a name
// holding "/", and a caller that joins it to a local folder would write outside that folder.
// Every join of a server's name to a local folder goes through localJoin.

// False for "", ".", "..", a name holding "/" or NUL, and for SMB also one holding "\".
bool isAcceptableEntryName(const QString& name, ConnectionKind kind);

// Drops the entries whose names are not acceptable for the kind, with a debug line for each
// (the core-backed and WebDAV listings).
void dropUnacceptableEntries(QList<RemoteEntry>& entries, ConnectionKind kind, LogCategory category);
// Drops the entries named "." or "..", with a debug line for each (S3 and Azure listings: a key
// may hold such a segment, or an all-slash name, legally, but "." and ".." name no entry of the
// folder shown).
void dropDotEntries(QList<RemoteEntry>& entries, LogCategory category);

// A server's name or path bytes as text that keeps them all: UTF-8 is decoded, and each byte
// outside it becomes the lone surrogate U+DC80 + (byte - 0x80), which no decoded text holds.
// remoteBytes reverses it, so a listed name that is not UTF-8 still reaches its file.
QString remoteText(const QByteArray& bytes);
// The text's UTF-8, with each lone U+DC80-U+DCFF as the byte it stands for (any other lone
// surrogate as U+FFFD).
QByteArray remoteBytes(const QString& text);

// The listed item's name with every byte its path carries (as remoteText gives them), so two
// names that show alike stay two; the shown name where the path is spelled otherwise.
QString rawEntryName(const RemoteEntry& entry);

// The local file name for a listed item, made from the server's own bytes (the last component of
// its path) rather than its shown text, so two names that differ only in bytes outside UTF-8
// stay two names: each such byte, each control character and each bidirectional control is
// written visibly as "%XX" per byte ("r%E9sum%E9", "%1B[31m", "%E2%80%AEfdp.exe"); the rest stays
// as it is. Still to be checked with localJoin.
QString localNameFor(const RemoteEntry& entry);

// folder + "/" + name, for an acceptable name whose target is not a symbolic link; none
// otherwise, with the reason in `why` when given.
std::optional<QString> localJoin(const QString& folder, const QString& name, QString* why = nullptr);
