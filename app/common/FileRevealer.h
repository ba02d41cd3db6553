#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Shows a folder or a file in the desktop's file manager: org.freedesktop.FileManager1 over the
// session bus (ShowFolders for a folder, ShowItems to select a file in its folder), and when
// that service is missing or fails, the folder opened with the desktop's handler (xdg-open
// found on PATH). Calls return at once; the D-Bus call and the handler are answered later on
// the calling thread's event loop, so the GUI thread never waits on either.
class FileRevealer {
public:
    using Failed = std::function<void()>;

    virtual ~FileRevealer() = default;

    // Nothing is reported: the file manager is the person's to look at.
    virtual void revealFolder(const QString& folderPath);
    virtual void revealFile(const QString& filePath);
    // As revealFile, for a path given by its own bytes, which need not be UTF-8: the item is
    // reached by those bytes, not by a shown text that stands for them.
    virtual void revealFileBytes(const QByteArray& filePath);
    // As revealFolder, and `failed` runs once on the calling thread when nothing could show the
    // folder: no service, and no handler that could be started or that ended well.
    virtual void revealFolderOrReport(const QString& folderPath, Failed failed);

    // The process-wide revealer (the desktop one until another is installed, as tests do).
    static std::shared_ptr<FileRevealer> shared();
    static void install(std::shared_ptr<FileRevealer> revealer);
};
