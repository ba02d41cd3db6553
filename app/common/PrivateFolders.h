#pragma once

#include <QString>

#include <optional>

// Folders for short-lived private copies (documents on their way to and from a server). The
// shared temporary folder is open to every user, who could plant the folder or a link in it;
// these live under the user's own runtime or cache folder instead. Callable from any thread.
namespace PrivateFolders {

// $XDG_RUNTIME_DIR/orvel/<name> when that variable names a folder of ours with mode 0700, else
// $XDG_CACHE_HOME/Orvel/<name>. Made 0700 when missing and checked on every call: it must be a
// folder (not a link) of ours with no group or other bits, or it is refused (none). The name is
// one path component.
std::optional<QString> privateScratchFolder(const QString& name);

// Whether the path is a folder, not a link, owned by this user, without group or other bits.
bool isPrivateFolder(const QString& path);

// Creates a new file at 0600 for writing: never through a link, never over anything already
// there. The descriptor, or -1 with errno set; the caller closes it.
int createFile(const QString& path);

}  // namespace PrivateFolders
