#pragma once

#include "connect/DocumentBackend.h"

#include <QString>
#include <QUrl>

#include <optional>

// The private folder through which remote documents pass on this computer: a download lands
// there before it is read, an edit is written there before it is uploaded. The folder is
// checked on every call; one that fails the checks gives none, so the operation fails rather
// than reading or writing through a folder someone else controls.

enum class StagedFileLabel { download, upload };

// The staging folder, made when missing.
std::optional<QUrl> remoteDocumentStagingFolder();
// A new name in the staging folder for the document: the first 16 characters of its draft key,
// "-", the label, "-", the first 8 characters of a new upper-case UUID. Nothing is made there;
// the writer makes the file with SafeFile::createPrivate.
std::optional<QUrl> stagedFileURL(const DocumentIdentity& identity, StagedFileLabel label);
// Removes one staged file (a link itself, never what it points to); failures are ignored.
void removeStagedFile(const QUrl& url);
// Removes every entry of the staging folder without following links; failures are ignored, and
// a folder that fails its checks is left alone.
void purgeRemoteDocumentStaging();
