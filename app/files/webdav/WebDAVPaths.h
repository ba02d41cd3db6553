#pragma once

#include <QString>

// The path text rules of WebDAV, shared by the client, its parser and the file backend.

// "/" + the non-empty pieces joined by "/"; "/" for none. Nothing else changes: "." and ".." stay.
QString normalizedWebDAVPath(const QString& path);
// The last non-empty piece, or "/" when there is none.
QString lastWebDAVPathComponent(const QString& path);
// An href's path: an absolute URL's encoded path, else the href itself; percent-decoded unless an
// escape is malformed (then kept as it is); normalised.
QString webDAVPath(const QString& href);
// A normalised path with every piece percent-encoded (only the unreserved characters stay).
QString percentEncodedWebDAVPath(const QString& path);
