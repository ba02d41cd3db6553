#pragma once

#include <QString>

#include <optional>

class QUrl;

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
// The name of the member an href of a listing names: none unless the href is on the listed URL's
// origin and its decoded path is exactly one segment below `folder` (a normalised, decoded path).
// A segment is decoded on its own, so an escaped "/" stays inside it, and such a segment, "." and
// ".." name no member.
std::optional<QString> webDAVMemberName(const QString& href, const QUrl& listed, const QString& folder);
