#pragma once

#include "library/records/ConnectionKind.h"

#include <QString>

#include <optional>

// An address pasted into a connection's host row (scheme://user:password@host:port/path), read
// apart so that each piece can go to its own field and the password to the keychain.
struct HostAddress {
    QString scheme;  // lower case
    QString user;
    QString password;
    QString host;
    std::optional<int> port;
    QString path;  // decoded, with its leading "/"
};

// None when the text holds no "://"; a HostAddress with an empty host when it does but cannot
// be read as an address.
std::optional<HostAddress> readHostAddress(const QString& text);

// The kind whose URL scheme this is, if any kind's.
std::optional<ConnectionKind> kindOfScheme(const QString& scheme);
