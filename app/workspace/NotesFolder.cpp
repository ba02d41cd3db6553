/*
 * Lists the files of a notes folder a few levels deep and creates, renames and moves them. list()
 * opens the root and hands it to Walk, which recurses through directory descriptors, classifies
 * each regular file by its first bytes and collects folders it passes over; the result is then
 * sorted. The file actions check the typed name first, then rely on system calls that refuse an
 * existing target. Each reports through ActionResult: a new URL, a refusal with a reason people
 * can act on, or a system error number.
 */
#include "workspace/NotesFolder.h"

#include "common/text/BinaryVerdict.h"
#include "common/text/FileNameOrder.h"
#include "common/text/ImageFormat.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString cleanPath(const QString& path) { return QDir::cleanPath(path); }

QByteArray nativeName(const QString& path) { return QFile::encodeName(path); }

// A name read from disk, or none when it is not UTF-8: such a file could not be named back to
// the file system through QString.
std::optional<QString> decodedName(const char* raw) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder(QByteArrayView(raw, static_cast<qsizetype>(std::strlen(raw))));
    if (decoder.hasError()) return std::nullopt;
    return name;
}

NotesFolderFile::Kind sniffAt(int dirFd, const char* name, qint64 size) {
    // An empty file has nothing to sniff, so it isn't even opened.
    if (size == 0) return NotesFolderFile::Kind::text;
    // Non-blocking and checked with fstat: a FIFO or device put in the file's place between the
    // walk and this open must not hold the reader.
    const SafeFile::Opened file = SafeFile::openAt(dirFd, QByteArray(name));
    QByteArray bytes;
    if (file.isOpen()) {
        bytes.resize(NotesFolder::sniffBytes);
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(file.fd(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A failed read discards what came before it, so the verdict never rests on part
                // of a broken read. The file then counts as text, as does one that can't be
                // opened.
                filled = 0;
                break;
            }
            if (n == 0) break;
            // A read may return fewer bytes than asked for, so the loop goes on until the buffer
            // is full or the file ends.
            filled += n;
        }
        bytes.truncate(filled);
    }
    if (bytes.isEmpty()) return NotesFolderFile::Kind::text;
    // Images are tested first, since their bytes would otherwise be open to the binary verdict.
    if (ImageFormat::sniff(bytes)) return NotesFolderFile::Kind::image;
    return binaryVerdict(bytes) ? NotesFolderFile::Kind::binary : NotesFolderFile::Kind::text;
}

struct Walk {
    QString rootPath;  // clean, no trailing "/" unless it is "/"
    NotesFolder::Listing listing;
    // Only the first failure is kept, and it doesn't end the walk. list() looks at it only when no
    // file was found.
    int firstError = 0;
    // Ends the loops at every level once the file limit is hit; each level still closes its own
    // directory on the way out.
    bool stopped = false;

    QString join(const QString& relative) const {
        // The root "/" already ends in a slash, so a second one is not added.
        if (rootPath.endsWith(QLatin1Char('/'))) return rootPath + relative;
        return rootPath + QLatin1Char('/') + relative;
    }

    // Takes the entries of an open folder at the given level; owns and closes dirFd.
    void folder(int dirFd, int level, const QString& prefix) {
        // On success the descriptor belongs to dir and is closed with it. On failure it is still
        // ours, and errno is noted before close can change it.
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            if (!firstError) firstError = errno;
            ::close(dirFd);
            return;
        }
        while (!stopped) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is reset on every pass because the calls made for the previous entry may
            // have set it.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno && !firstError) firstError = errno;
                break;
            }
            const char* raw = entry->d_name;
            if (raw[0] == '.') continue;  // hidden, "." and ".." included
            if (level > NotesFolder::maximumLevel) continue;
            const std::optional<QString> name = decodedName(raw);
            if (!name) continue;
            struct stat st {};
            // Links are looked at as themselves, so a link to a folder is not entered and can't
            // lead the walk out of the root or into a loop. An entry that vanished since readdir
            // is skipped.
            if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const QString relative = prefix.isEmpty() ? *name : prefix + QLatin1Char('/') + *name;
            if (S_ISDIR(st.st_mode)) {
                // The names in the set are lower case, so "Pods" and "DerivedData" match too. The
                // folder is reported in the listing but not opened.
                if (NotesFolder::generatedFolderNames().contains(name->toLower())) {
                    listing.skippedFolders.append(relative);
                    continue;
                }
                // The entries of a level-4 folder would all be level 5 and passed over.
                if (level >= NotesFolder::maximumLevel) continue;
                // Opened relative to its parent, so a rename higher up doesn't matter. O_NOFOLLOW
                // makes the open fail if a link has taken the folder's place since the check
                // above.
                const int sub = ::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    if (!firstError) firstError = errno;
                    continue;
                }
                // With a limit of 4, "a/b/c/note.md" is listed: the root's entries are level 1,
                // and those of c are level 4.
                folder(sub, level + 1, relative);
            } else if (SafeFile::kindOf(st) == SafeFile::Kind::regular) {
                // Truncation is set on meeting one file beyond the limit, so a folder holding
                // exactly the maximum isn't reported as cut short.
                if (static_cast<int>(listing.files.size()) >= NotesFolder::maximumFiles) {
                    listing.truncated = true;
                    stopped = true;
                    break;
                }
                NotesFolderFile file;
                file.url = QUrl::fromLocalFile(join(relative));
                file.relativePath = relative;
                // Whole seconds and nanoseconds are joined to milliseconds: 10 s and 250999999 ns
                // give 10250, the rest being cut off.
                file.modified = QDateTime::fromMSecsSinceEpoch(
                    qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
                file.size = st.st_size;
                file.kind = sniffAt(::dirfd(dir), raw, file.size);
                listing.files.push_back(std::move(file));
            }
        }
        ::closedir(dir);
    }
};

// A file name's extension: the text after its last ".", when that dot neither begins nor ends
// the name.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz"; ".env", "draft." and "Makefile" give an empty string.
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot + 1);
}

QString fileNameOf(const QString& path) {
    const QString clean = cleanPath(path);
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& path) {
    const QString clean = cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    // For "/a.md" the only slash is at 0, and cutting there would leave an empty path, so the root
    // is returned.
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

// The path with links resolved as far as it exists; the missing rest is appended as written.
QString resolvedPath(const QString& path) {
    QString existing = cleanPath(path);
    QStringList rest;
    while (true) {
        char buffer[PATH_MAX];
        // Suppose "/notes" links to "/data/notes" and "/notes/new/x.md" doesn't exist yet. "x.md"
        // and then "new" are set aside, "/notes" resolves, and the two are put back in reverse
        // order, giving "/data/notes/new/x.md".
        if (::realpath(nativeName(existing).constData(), buffer)) {
            QString resolved = QFile::decodeName(buffer);
            for (auto it = rest.crbegin(); it != rest.crend(); ++it) {
                if (!resolved.endsWith(QLatin1Char('/'))) resolved += QLatin1Char('/');
                resolved += *it;
            }
            return resolved;
        }
        // The root is its own parent, so going on from there would never end; a relative path has
        // no root to climb to. Both return the cleaned input unresolved.
        if (existing == QLatin1String("/") || existing.isEmpty() || !existing.startsWith(QLatin1Char('/')))
            return cleanPath(path);
        rest.append(fileNameOf(existing));
        existing = folderOf(existing);
    }
}

std::optional<QString> allowedName(const QString& typed) {
    // Surrounding blanks are dropped before the checks, and the trimmed name is what callers get
    // back.
    const QString name = typed.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char(':')) ||
        name.startsWith(QLatin1Char('.')) || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

// Moves from to to, never replacing what lies at to: EEXIST means the name is taken. Where the
// file system refuses the flag, a hard link (which refuses an existing target as well) and an
// unlink of the old name do the same.
int renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = nativeName(from);
    const QByteArray target = nativeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two codes mean the flag isn't supported. Any other error, EEXIST included, is the
    // real answer and must not start the fallback.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(source.constData(), target.constData()) != 0) return errno;
    if (::unlink(source.constData()) != 0) {
        // Saved first because the clean-up may overwrite errno. Taking the new link away again
        // leaves the file under its old name alone.
        const int error = errno;
        ::unlink(target.constData());
        return error;
    }
    return 0;
}

bool sameFile(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    // Device and inode together identify a file. lstat compares links themselves rather than what
    // they point to.
    return ::lstat(nativeName(a).constData(), &sa) == 0 && ::lstat(nativeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

NotesFolder::ActionResult refused(NotesFolder::FileActionError::Case which, const QString& name = {}) {
    NotesFolder::ActionResult result;
    result.refusal = NotesFolder::FileActionError{which, name};
    return result;
}

NotesFolder::ActionResult failedWith(int error) {
    NotesFolder::ActionResult result;
    // Zero would read as no error at all, so a failure without a code becomes a general I/O error.
    result.systemError = error ? error : EIO;
    return result;
}

NotesFolder::ActionResult movedTo(const QString& path) {
    NotesFolder::ActionResult result;
    result.url = QUrl::fromLocalFile(cleanPath(path));
    return result;
}

}  // namespace

std::optional<QString> NotesFolderFile::parentFolder() const {
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    // "work/plans/a.md" gives "work/plans"; a file directly in the notes folder has no parent to
    // name.
    if (slash <= 0) return std::nullopt;
    return relativePath.left(slash);
}

QString kindRawValue(NotesFolderFile::Kind kind) {
    switch (kind) {
    case NotesFolderFile::Kind::text:
        return QStringLiteral("text");
    case NotesFolderFile::Kind::image:
        return QStringLiteral("image");
    case NotesFolderFile::Kind::binary:
        return QStringLiteral("binary");
    }
    return QStringLiteral("text");
}

std::optional<NotesFolderFile::Kind> kindFromRawValue(const QString& raw) {
    // Matches against kindRawValue(), so the two directions can't drift apart. A new kind has to
    // be added to this list as well.
    for (auto kind : {NotesFolderFile::Kind::text, NotesFolderFile::Kind::image, NotesFolderFile::Kind::binary})
        if (kindRawValue(kind) == raw) return kind;
    return std::nullopt;
}

namespace NotesFolder {

// Entries must be lower case, because the walk lowers a folder's name before looking it up.
const QSet<QString>& generatedFolderNames() {
    static const QSet<QString> names{QStringLiteral("node_modules"), QStringLiteral("bower_components"),
                                     QStringLiteral("pods"),         QStringLiteral("carthage"),
                                     QStringLiteral("deriveddata"),  QStringLiteral("__pycache__"),
                                     QStringLiteral("venv"),         QStringLiteral("build"),
                                     QStringLiteral("dist"),         QStringLiteral("target")};
    return names;
}

void sortLikeFileManager(QStringList& names) { std::stable_sort(names.begin(), names.end(), FileNameOrder()); }

std::variant<Listing, Problem> list(const QUrl& folder) {
    const QString rootPath = cleanPath(folder.toLocalFile());
    const QByteArray native = nativeName(rootPath);
    struct stat st {};
    // stat follows links, so the notes folder itself may be one, unlike the folders below it. The
    // empty path is caught first.
    if (rootPath.isEmpty() || ::stat(native.constData(), &st) != 0) return Problem{Problem::Case::missing, {}};
    if (!S_ISDIR(st.st_mode)) return Problem{Problem::Case::notADirectory, {}};
    const int rootFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return Problem{Problem::Case::unreadable, QStringLiteral("the folder could not be opened")};

    Walk walk;
    walk.rootPath = rootPath;
    walk.folder(rootFd, 1, {});

    // An error matters only when it may explain an empty result. With at least one file found, a
    // subfolder that couldn't be read is passed over silently.
    if (walk.listing.files.empty() && walk.firstError) {
        // Readable after all when the folder's own entries can be read: it simply holds no file.
        const int again = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = again >= 0 ? ::fdopendir(again) : nullptr;
        if (!dir) {
            if (again >= 0) ::close(again);
            // The message comes from the error met during the walk, not from this second attempt.
            return Problem{Problem::Case::unreadable, QString::fromLocal8Bit(::strerror(walk.firstError))};
        }
        ::closedir(dir);
    }

    const FileNameOrder order;
    // Sorted by the whole relative path rather than by file name alone; entries the order treats
    // as equal keep the sequence they were found in.
    std::stable_sort(
        walk.listing.files.begin(), walk.listing.files.end(),
        [&](const NotesFolderFile& a, const NotesFolderFile& b) { return order(a.relativePath, b.relativePath); });
    sortLikeFileManager(walk.listing.skippedFolders);
    return walk.listing;
}

NotesFolderFile::Kind sniffKind(const QUrl& file, qint64 size) {
    // For an absolute path the *at call ignores the directory argument, so AT_FDCWD is only a
    // placeholder.
    return sniffAt(AT_FDCWD, nativeName(file.toLocalFile()).constData(), size);
}

QString FileActionError::description() const {
    switch (which) {
    case Case::invalidName:
        return QStringLiteral(
                   "\u201C%1\u201D isn\u2019t a file name Orvel can use here. Leave out slashes, colons and a "
                   "leading dot.")
            .arg(name);
    case Case::nameTaken:
        return QStringLiteral("There is already a file called \u201C%1\u201D there. Nothing was changed.").arg(name);
    case Case::unsavedChanges:
        return QStringLiteral("\u201C%1\u201D has unsaved changes. Save or revert them first.").arg(name);
    case Case::outsideFolder:
        return QStringLiteral("Files can only be moved within the notes folder.");
    }
    return {};
}

QString ActionResult::errorText() const {
    // A refusal comes before a system error; a result with neither gives an empty text.
    if (refusal) return refusal->description();
    if (systemError) return QString::fromLocal8Bit(::strerror(systemError));
    return {};
}

std::optional<QString> newFileName(const QString& typed) {
    const std::optional<QString> name = allowedName(typed);
    if (!name) return std::nullopt;
    // "ideas" becomes "ideas.md". "v1.2" stays as typed, since "2" counts as its extension.
    if (extensionOf(*name).isEmpty()) return *name + QStringLiteral(".md");
    return name;
}

std::optional<QString> nameForRename(const QString& typed, const QUrl& file) {
    const std::optional<QString> name = allowedName(typed);
    if (!name) return std::nullopt;
    const QString current = extensionOf(fileNameOf(file.toLocalFile()));
    if (extensionOf(*name).isEmpty() && !current.isEmpty()) return *name + QLatin1Char('.') + current;
    return name;
}

bool isInside(const QUrl& url, const QUrl& root) {
    // Both sides are resolved, so a link inside the root that leads elsewhere counts as outside,
    // and a root reached through a link still matches.
    const QString path = resolvedPath(url.toLocalFile());
    const QString rootPath = resolvedPath(root.toLocalFile());
    if (path == rootPath) return true;
    // The closing slash keeps "/notes-old/a.md" from passing as part of "/notes". The root itself
    // counts as inside.
    const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
    return path.startsWith(prefix);
}

ActionResult createFile(const QString& name, const QUrl& folder) {
    // Callers pass names through newFileName; one that would climb out or name a hidden file is
    // still refused here, where it becomes a path.
    if (!allowedName(name) || name != name.trimmed())
        return refused(FileActionError::Case::invalidName, name.trimmed());
    const QString folderPath = cleanPath(folder.toLocalFile());
    const QString extension = extensionOf(name);
    // For "notes.md" the base is the first 8 - 2 - 1 = 5 characters. With that name taken, the
    // loop tries "notes 2.md", then "notes 3.md".
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    QString candidate = folderPath + QLatin1Char('/') + name;
    struct stat st {};
    // lstat: a dangling link counts as taken, so nothing is ever created through one.
    for (int counter = 2; ::lstat(nativeName(candidate).constData(), &st) == 0; ++counter) {
        QString next = base + QLatin1Char(' ') + QString::number(counter);
        if (!extension.isEmpty()) next += QLatin1Char('.') + extension;
        candidate = folderPath + QLatin1Char('/') + next;
    }
    const int fd =
        ::open(nativeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failedWith(errno);
    ::close(fd);
    return movedTo(candidate);
}

ActionResult rename(const QUrl& file, const QString& typed) {
    const std::optional<QString> newName = nameForRename(typed, file);
    if (!newName) return refused(FileActionError::Case::invalidName, typed.trimmed());
    const QString source = cleanPath(file.toLocalFile());
    const QString target = folderOf(source) + QLatin1Char('/') + *newName;
    // Renaming to the same name is a success without touching the disk.
    if (target == source) return movedTo(source);
    // A case-only rename on a volume that ignores case finds the file itself at the target;
    // anywhere else a file at the target is another file and is never replaced.
    if (target.compare(source, Qt::CaseInsensitive) == 0 && sameFile(source, target)) {
        // renameNoReplace() would find the file itself at the target and report the name as taken,
        // so plain rename is used for this one case.
        if (::rename(nativeName(source).constData(), nativeName(target).constData()) != 0) return failedWith(errno);
        return movedTo(target);
    }
    const int error = renameNoReplace(source, target);
    // Something already sits at the target. This becomes a refusal naming the file, which reads
    // better than the system's text.
    if (error == EEXIST || error == ENOTEMPTY) return refused(FileActionError::Case::nameTaken, *newName);
    if (error) return failedWith(error);
    return movedTo(target);
}

ActionResult move(const QUrl& file, const QUrl& destination, const QUrl& root) {
    // Both ends are checked, so files can be neither taken out of the notes folder nor brought
    // into it.
    if (!isInside(destination, root) || !isInside(file, root)) return refused(FileActionError::Case::outsideFolder);
    const QString source = cleanPath(file.toLocalFile());
    const QString name = fileNameOf(source);
    const QString target = cleanPath(destination.toLocalFile()) + QLatin1Char('/') + name;
    // The paths can differ although the file is already there, for instance when the destination
    // is spelled through a link; moving it would only be refused as a taken name.
    if (target == source || sameFile(source, target)) return movedTo(source);
    const int error = renameNoReplace(source, target);
    if (error == EEXIST || error == ENOTEMPTY) return refused(FileActionError::Case::nameTaken, name);
    if (error) return failedWith(error);
    return movedTo(target);
}

}  // namespace NotesFolder
