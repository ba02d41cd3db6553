#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The person's ~/.ssh/known_hosts, read afresh on every call and never written: the keys it
// lists for a host and port, the pin list every SSH open hands to the core, and the two
// fingerprint forms (64 lower-case hex digits; "SHA256:" and unpadded Base64 for display).
// Stateless apart from the test override of the file's path; every call is safe on any thread.
namespace KnownHosts {

// One key line that matched the host and port.
struct Entry {
    QString keyType;    // as written ("ssh-ed25519"), not case-folded
    QString sha256Hex;  // SHA-256 of the decoded key blob, 64 lower-case hex digits
    bool revoked = false;

    bool operator==(const Entry&) const = default;
};

enum class PinOrigin { none, connection, knownHosts };

// A pin list and where it came from.
struct Pins {
    // Entries joined by "," ("ssh-ed25519:<hex>,..."), or the connection's pin as stored;
    // empty when there is nothing to pin.
    QString spec;
    // What a changed-key challenge reports as trusted before; empty when nothing was.
    QString previousPin;
    PinOrigin origin = PinOrigin::none;

    bool operator==(const Pins&) const = default;

    // "~/.ssh/known_hosts" for pins of known_hosts; none otherwise.
    std::optional<QString> previousPinSource() const;
};

// <home>/.ssh/known_hosts, or the override.
QString filePath();
// Tests point the file elsewhere (none restores the real one); the real file is never touched.
void setPathOverride(const std::optional<QString>& path);
// The file's bytes; empty when it is missing, unreadable or not a regular file. Nothing is
// decoded here: each line is read on its own, as OpenSSH reads it.
QByteArray readFile();

// Every key line of the known_hosts bytes whose host field matches host and port, in file
// order, revoked lines included. Malformed lines and lines whose host field, key type or key is
// not UTF-8 are skipped; the comment after the key is never decoded.
QList<Entry> entries(const QByteArray& bytes, const QString& host, int port);
// The same for text already decoded (its UTF-8 bytes).
QList<Entry> entries(const QString& text, const QString& host, int port);
// True when a @revoked line that could name the host cannot be read (not UTF-8, too few fields,
// a key that is not Base64): no key of the host is then trusted, as the line might revoke any.
bool revokesEveryKey(const QByteArray& bytes, const QString& host, int port);

// The pin list for an SSH open. A stored connectionPin is used as stored, unless known_hosts
// revokes it for the host: then it is left out (and reported as previousPin) and the unrevoked
// keys of known_hosts serve. Otherwise the unrevoked keys, best key type first. Nothing is pinned
// for a host that an unreadable @revoked line could name.
Pins pinSpec(const std::optional<QString>& connectionPin, const QString& host, int port);

// The normalised pin when known_hosts lists it, unrevoked, for the host and port; else none.
std::optional<QString> listedFingerprint(const QString& pin, const QString& host, int port);
// True when a @revoked line of the host lists the pin's key (or, for a pin list, any of its keys),
// or when an unreadable @revoked line could name the host.
bool isRevoked(const QString& pin, const QString& host, int port);

// 64 lower-case hex digits from hex (any case, blanks or colons between) or "SHA256:" and
// Base64 (with or without padding); none for anything else.
std::optional<QString> normalizedFingerprintHex(const QString& text);
// The 32 digest bytes of any accepted fingerprint form; none otherwise.
std::optional<QByteArray> bytes(const QString& fromHex);
// The text in upper case, cut into groups of four characters from the start (the last may be
// shorter), joined by single spaces.
QString groupedFingerprint(const QString& text);
// "SHA256:" and the unpadded Base64 of the digest, as OpenSSH prints it; "" when the text is
// not a fingerprint.
QString displayFingerprint(const QString& text);

}  // namespace KnownHosts
