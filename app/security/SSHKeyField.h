#pragma once

#include <QString>

#include <optional>

// An SSH key secret is either the pasted key text (optionally followed by its OpenSSH
// certificate line) or "file://" and the absolute path of the key file, which is read afresh at
// every connect. The editor widget is SSHKeyFieldView.
namespace SSHKeyField {

// The marker that makes a secret a key file reference.
inline constexpr char16_t fileReferencePrefix[] = u"file://";
// A key file or its certificate longer than this is refused instead of read.
inline constexpr qint64 maxKeyFileBytes = 1024 * 1024;

// True when the secret is a key file reference.
bool isFileReference(const QString& secret);
// The reference of a chosen file: "file://" and its cleaned absolute path.
QString fileReference(const QString& path);

// The key text the core receives. None in, none out; a pasted key comes back unchanged; a
// reference is replaced by the file's text, followed by the trimmed text of "<path>-cert.pub"
// and a line feed when that file is there and not blank. A file that cannot be read (missing,
// not a regular file, over 1 MiB, not UTF-8) gives "unreadable key file <path>: <reason>"
// instead, which the core reports as it is, and one debug line under connections naming only
// the path and the reason. Reads the files synchronously and never blocks on a FIFO or device:
// call it on a worker.
std::optional<QString> resolveKeyText(const std::optional<QString>& secret);

}  // namespace SSHKeyField
