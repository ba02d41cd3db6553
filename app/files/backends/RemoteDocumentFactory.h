#pragma once

#include "connect/DocumentBackend.h"

#include <QString>

#include <memory>

class Connection;

// The document backend of a file (or object key) on a library connection, and with it the
// document's identity, so its draft key and location text: the file-store backend for SFTP, FTP,
// WebDAV, SMB and Azure Blob, the object backend for S3; none for every other kind and for a
// stored kind text that names none. Synchronous, on the GUI thread; it opens no connection and
// fills in no secret (each operation of the backend does).
std::shared_ptr<DocumentBackend> makeRemoteDocumentBackend(const Connection& connection, const QString& path);
