#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

#include <sys/stat.h>

// The one way this app opens a file that someone else may have put in place (a key file, a
// preferences file, a log, an upload) and writes its own private files. A read never blocks on
// a planted FIFO or device (opened with O_NONBLOCK, checked with fstat), takes regular files
// only, follows no link unless asked to, and is held to a byte limit. Callable from any thread;
// every call may wait on the disk.
namespace SafeFile {

// What a path holds, as lstat or fstat tells it.
enum class Kind { regular, folder, link, fifo, socket, device, other };
Kind kindOf(const struct stat& info);
// "a FIFO", "a folder", …: for messages and logs.
QString kindText(Kind kind);

// A path the person chose (a key file, an upload) may be a link to the file they meant; the
// app's own files never are.
enum class Links { refuse, follow };

enum class Failure { none, missing, pathHasNul, link, notRegular, tooLarge, system };

struct Status {
    Failure failure = Failure::none;
    int systemError = 0;      // errno, for Failure::system and Failure::missing
    Kind kind = Kind::other;  // what was there instead, for Failure::notRegular

    bool ok() const { return failure == Failure::none; }
    // Refused for what is there (a link, another kind, too large) rather than failed.
    bool passedBy() const {
        return failure == Failure::link || failure == Failure::notRegular || failure == Failure::tooLarge;
    }
    // Why it failed, in words: the system's own text, "not a regular file", or tooLargeText;
    // "" when it did not.
    QString reason(const QString& tooLargeText = QStringLiteral("too large")) const;
};

struct Options {
    Links links = Links::refuse;
    // Files larger than this (when not negative) are refused before anything is read.
    qint64 maxBytes = -1;
    // Opens an existing regular file for writing instead of reading.
    bool forWriting = false;
};

// An open regular file, in blocking mode again; its descriptor is closed when it goes.
class Opened {
public:
    Opened() = default;
    Opened(Opened&& other) noexcept;
    Opened& operator=(Opened&& other) noexcept;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // fstat of the descriptor as it was opened (also of a file refused as notRegular or tooLarge).
    const struct stat& info() const { return info_; }
    const Status& status() const { return status_; }
    // Hands the descriptor over; the caller closes it.
    int release();

private:
    friend Opened openAt(int folderFd, const QByteArray& name, const Options& options);
    friend Opened open(const QString& path, const Options& options);
    int fd_ = -1;
    struct stat info_ {};
    Status status_;
};

Opened open(const QString& path, const Options& options = {});
// The same, handed to `file` for reading, which then closes it; false when it cannot be had.
bool openFile(QFile& file, const QString& path, const Options& options = {});
// The same for a name in the system's own bytes (which need not be UTF-8), relative to an open
// folder (AT_FDCWD: the working folder).
Opened openAt(int folderFd, const QByteArray& name, const Options& options = {});

struct Read : Status {
    QByteArray bytes;     // empty after a failure
    struct stat info {};  // of the file read
};
// The rest of an open file, at most maxBytes of it (no bound when negative): one that grows past
// the bound while it is read fails as tooLarge.
Read readRest(const Opened& file, qint64 maxBytes = -1);
// The whole file.
Read read(const QString& path, qint64 maxBytes = -1, Links links = Links::refuse);
// The whole file as text; none when it cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8(const QString& path, qint64 maxBytes = -1, Links links = Links::refuse);

// Private writing: the app's own files, 0600, never through a link.

// Creates a new file at 0600 for writing, never over anything already there (O_EXCL,
// O_NOFOLLOW). The descriptor, or -1 with errno set; the caller closes it.
int createPrivate(const QString& path);
// Replaces the file as a whole with a new one at 0600, written beside it and renamed over it. A
// link in its place is replaced itself; what it points to is never touched.
bool replacePrivate(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Opens a regular file for appending, created at 0600 when missing, never through a link and
// never a FIFO or device; -1 when it cannot. The caller closes it.
int openPrivateForAppend(const QString& path);
// Writes every byte to the descriptor, going on after interrupted and partial writes; false on
// the first failure (errno set).
bool writeAll(int fd, const QByteArray& bytes);
// Creates an empty file 0600 when nothing is at the path; true too when a regular file is there
// already, false when something else is in the way or the file could not be made.
bool ensurePrivateFile(const QString& path);

// Private folders: the app's own, 0700.

// Creates the folder with its missing parents, each new one 0700. With Links::refuse the folder
// itself must be a real folder, not a link to one, and one of this user's is made exactly 0700;
// with Links::follow a link to a folder will do, and the folder is tightened as by
// tightenPrivate. False (errno set) when the folder cannot be had.
bool makePrivateFolder(const QString& path, Links links = Links::refuse);
// Takes the group's and others' access off an existing regular file or folder of this user; a
// link, a missing path or another user's file is left as it is. Releases none of the record
// locks this process holds on the file and never waits on a FIFO.
void tightenPrivate(const QString& path);
// Whether the path is a folder, not a link, owned by this user, without group or other bits.
bool isPrivateFolder(const QString& path);
// A folder for short-lived private copies (documents on their way to and from a server). The
// shared temporary folder is open to every user, who could plant the folder or a link in it;
// this one is $XDG_RUNTIME_DIR/orvel/<name> when that variable names a folder of ours with mode
// 0700, else $XDG_CACHE_HOME/Orvel/<name>. Made 0700 when missing and checked on every call: it
// must be a folder (not a link) of ours with no group or other bits, or it is refused (none).
// The name is one path component.
std::optional<QString> privateScratchFolder(const QString& name);

// The app's own data files (logs, markers, drafts), where someone may have planted a link or a
// FIFO: read as by `read` (no link followed) or, for readOwnTail, only the last maxBytes of a
// longer file, starting after the first line break inside them (the cut line is left out
// whole). The first refusal of each path in the process (a link, another kind, too large) is
// logged.
Read readOwn(const QString& path, qint64 maxBytes = -1);
Read readOwnTail(const QString& path, qint64 maxBytes);

}  // namespace SafeFile
