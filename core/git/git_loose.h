// Loose objects read by the core itself, ahead of libgit2's own loose reader, which spins for
// ever inflating an object file that was cut short.
#pragma once

#include "errors.h"

#include <git2.h>

#include <optional>
#include <string>

namespace qx::git {

// Puts the reader in front of the repository's object database: for its own object folder,
// and for each folder its alternates file names plainly, ahead of libgit2's backends there. An
// object with no loose file is left to the other backends; a loose file that is damaged is an
// error naming the object.
std::optional<Error> addLooseReader(git_repository* repo, const std::string& objectsDir);

// A blob's loose file in the repository's own object folder inflated straight into `text`,
// its content not yet checked against the id: false when there is no loose file for it there
// (the other backends have it, if anyone does), an error when the file is damaged or no blob.
Result<bool> readLooseBlob(git_repository* repo, const git_oid* id, std::string& text);

}  // namespace qx::git
