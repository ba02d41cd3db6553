#pragma once

#include <QString>

// The local destinations of downloads that have picked their name and not yet ended, for the
// whole process: a free-name search counts them as taken, so two downloads queued before either
// writes never share a file. Paths are absolute and cleaned. Safe from any thread.
namespace LocalDestinations {

// False when the path was reserved already.
bool reserve(const QString& path);
void release(const QString& path);
bool isReserved(const QString& path);

}  // namespace LocalDestinations
