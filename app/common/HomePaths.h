#pragma once

#include <QString>

// The tilde form of local paths. "~" is the real home folder from the password database, not
// $HOME, so a changed environment never moves where a stored path points.
namespace HomePaths {

// The password database's home folder of the real user, without a trailing slash (except for
// "/"); $HOME only when there is no entry or it has no home field.
QString realHomeFolder();

// "~" and "~/rest" become the real home folder (and rest); "~user[/rest]" that user's home
// folder; any other path (also a "~user" with no such user) comes back unchanged.
QString expandingTilde(const QString& path);

}  // namespace HomePaths
