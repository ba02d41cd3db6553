#pragma once

#include <QString>

// The person's home folder and the tilde form of paths under it.
//
// "~" means the home folder of the user database's entry for the real user id, not $HOME:
// a process started with another HOME (a sandbox, a test) still finds the person's files.

// The home folder without a trailing slash ("/" stays "/"): the user database's entry for
// getuid(), else QDir::homePath() when there is no entry or it names no folder.
QString realHomeFolder();

// "~" and "~/rest" under realHomeFolder() (no trailing slash), "~user[/rest]" under that user's
// home folder from the user database (unchanged when there is no such user); any other path,
// the empty one included, unchanged.
//
// Nothing is resolved: "~/../x" and "/a/../b" keep their "..". A caller that enforces a folder
// policy (granted folders, a workspace root) must canonicalise after expanding
// (QFileInfo::canonicalFilePath) before it compares.
QString expandingTilde(const QString& path);

// The tilde form of a path for display: home itself gives "~", a path below it "~/rest"
// (home written with a trailing slash gives "~/"); anything else unchanged. Plain text
// comparison: no case folding, no symlinks resolved. The second form takes the home folder
// to compare with, for callers that already hold it.
QString abbreviatingHome(const QString& path);
QString abbreviatingHome(const QString& path, const QString& home);

// Where a file dialog opens: preferred when it names an existing folder, else $HOME
// (QDir::homePath()). Never the working directory, which for a launched app is any folder
// (often the user database's home of whoever started the session).
QString dialogStartFolder(const QString& preferred = {});
