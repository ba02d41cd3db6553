#pragma once

#include <QIcon>
#include <QUrl>

#include <functional>

// For tests: what looks a project file's icon up in place of the theme, so a test can count the
// lookups; an empty one restores the theme's. The icon cache is emptied either way.
namespace FileIconTesting {
using Provider = std::function<QIcon(const QUrl& url, bool isFolder)>;
void setProvider(Provider provider);
}  // namespace FileIconTesting
