#pragma once

#include <QString>

// The one place that maps the folders the product names (Application Support, Caches,
// Logs, the app-group suite and container) onto the XDG base folders.
namespace OrvelPaths {

// $XDG_DATA_HOME/Orvel: "Application Support" of the user domain.
QString applicationSupport();
// $XDG_CACHE_HOME/Orvel: "Caches".
QString caches();
// $XDG_STATE_HOME/Orvel/Logs: "Library/Logs/Orvel".
QString logs();
// $XDG_STATE_HOME/Orvel/Logs/Connections: the day files of the connection log.
QString connectionLogs();
// $XDG_CONFIG_HOME/Orvel: where the app-group defaults suite keeps its values.
QString defaultsSuite();
// $XDG_DATA_HOME/Orvel: the app-group container's "Library/Application Support".
QString groupContainer();
// $XDG_DATA_HOME/Orvel/Sessions: the session markers. The bundle identifier's folder under
// Application Support is that folder itself here. "" when no data home can be made out (neither XDG_DATA_HOME nor HOME).
QString sessions();

// The XDG base folders themselves, with the standard fall-backs under $HOME.
QString xdgDataHome();
QString xdgCacheHome();
QString xdgStateHome();
QString xdgConfigHome();

// Creates the folder with its parents; false when it could not.
bool ensureDir(const QString& path);
// The same for a folder of the app's own data: every folder it makes is 0700, and the folder
// itself is made 0700 also when it was there already (parents that existed keep their modes).
bool ensurePrivateDir(const QString& path);

}  // namespace OrvelPaths
