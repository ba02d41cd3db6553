#pragma once

#include <QString>

// The library's files are private to the person: files 0600, folders 0700. Nothing here
// follows a link: a planted symbolic link is neither created through nor changed.
namespace privatefiles {

// Creates the folder with its missing parents, each new one 0700; an existing last folder is
// tightened. False when the folder is not there afterwards.
bool makeFolder(const QString& path);
// Creates an empty file 0600 when nothing is at the path; false when something is in the way
// that is no regular file, or the file could not be made.
bool createFile(const QString& path);
// Takes the group's and others' access off an existing file or folder of this user; a link,
// a missing path or another user's file is left as it is.
void tighten(const QString& path);

}  // namespace privatefiles
