#pragma once

#include "workspace/ProjectFiles.h"

#include <QIcon>
#include <QLabel>
#include <QString>

// The desktop theme's icon of a project file or folder, chosen by the type its name gives (never
// by reading it, so a FIFO or a slow mount costs nothing), fetched once per path for the whole
// process and then served from a cache.
namespace FileIcon {

// Looks an icon up in the theme: by the file's type, "folder" for folders.
QIcon themeIcon(const QUrl& url, bool isFolder);
// The icon for the path, from the process-wide cache (keyed by path) or the theme once.
QIcon cachedIcon(const QUrl& url, bool isFolder);

}  // namespace FileIcon

// A square icon of a file at a size, drawn from FileIcon::cachedIcon; hidden from accessibility.
class FileIconView : public QLabel {
    Q_OBJECT
public:
    FileIconView(const ProjectFileNode& node, int size, QWidget* parent = nullptr);
    int iconSize() const { return size_; }

private:
    int size_;
};

// A file name as shown: control characters (line breaks, tabs, NUL) become U+FFFD and
// bidirectional controls are dropped, so a name cannot pose as another one. Actions keep the
// node's own path.
QString shownFileName(const QString& text);
