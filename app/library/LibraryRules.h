#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"

#include <QColor>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

// Trims tabs and space separators at both ends; line breaks are kept.
QString trimHorizontalWhitespace(const QString& text);

// A workspace or connection name as it is saved: bidirectional controls (with which a name can
// read as another file name than it is), line breaks and NUL removed, then cut to
// maxNameLength characters (never inside a surrogate pair). Trimming is the caller's.
constexpr qsizetype maxNameLength = 200;
QString cleanedName(const QString& name);

// The name to show for a connection: its own name when not blank, else the first non-blank
// of host, bucket, container and path (as stored, untrimmed), else the kind's name.
QString connectionDisplayName(const QString& name, const ConnectionFields& fields, const QString& kindRaw);

// Icon fall-backs.
QString workspaceIconSymbolName(const QString& iconSymbol, bool isDefault);
QString connectionIconSymbolName(const QString& iconSymbol, const QString& kindRaw);
QColor workspaceIconColor(const QString& colorHex, qint64 colorIndex);
QColor connectionIconColor(const QString& iconColorHex, qint64 iconColorIndex, const QString& kindRaw);

// Whether a connection cannot sign in without a credential.
bool requiresCredential(const QString& kindRaw, const ConnectionFields& fields);
bool requiresCredential(ConnectionKind kind, const ConnectionFields& fields);
QString missingCredentialMessage(const QString& displayName, ConnectionKind kind);

// Whether a host names this machine, the local network or a private address. Only used to
// propose an editor default, never to grant anything.
bool isLocalOrPrivateHost(const QString& host);

// A new access token: 48 lower-case hexadecimal digits from the system's secure random
// source. None (with the reason) when the source fails; never a predictable token.
using RandomFill = std::function<bool(void* buffer, std::size_t size, QString* error)>;
std::optional<QString> makeAccessToken(QString* error = nullptr);
std::optional<QString> makeAccessToken(const RandomFill& fill, QString* error = nullptr);
