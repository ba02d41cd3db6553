#pragma once

#include <QString>

#include <memory>

// Shows a folder or a file in the desktop's file manager: org.freedesktop.FileManager1 over the
// session bus (ShowFolders for a folder, ShowItems to select a file in its folder), and when
// that service is missing or fails, the folder opened with the desktop's default handler.
// Calls return at once; the D-Bus call is answered later on the calling thread's event loop,
// so the GUI thread never waits on the bus. Nothing is reported: the file manager is the
// person's to look at.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;

    virtual void revealFolder(const QString& folderPath);
    virtual void revealFile(const QString& filePath);

    // The process-wide revealer (the desktop one until another is installed, as tests do).
    static std::shared_ptr<FileRevealer> shared();
    static void install(std::shared_ptr<FileRevealer> revealer);
};
