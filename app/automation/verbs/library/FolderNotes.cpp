/*
 * Lists, reads, replaces, extends and creates text files in the notes folders linked to
 * workspaces, and answers with encoded JSON. Real locations are compared with the folder's real
 * root before a note is opened, and writes then go through an open folder descriptor plus a bare
 * name, so a parent path renamed in between can't redirect them. Before a note's bytes change, the
 * notes pane is asked about unsaved edits and the size is checked; afterwards the change is
 * announced and the pane reloads. Refusals come back as failure replies, and open folders close
 * themselves on each early return.
 */
#include "automation/verbs/library/FolderNotes.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/library/NotesPaneLink.h"
#include "common/SafeFile.h"
#include "files/browser/LocalChangeCenter.h"
#include "library/records/Workspace.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FolderJson = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

// Converts to UTC before formatting, because the Z is only a quoted literal: 14:05 at +02:00 comes
// out as 12:05:00Z.
QString isoUtc(const QDateTime& date) { return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// The path with every link resolved; none when it does not exist.
std::optional<QString> resolvedPath(const QString& path) {
    char buffer[PATH_MAX];
    // realpath needs a buffer of PATH_MAX bytes and fails for a link whose target is gone, so a
    // dangling link also gives none.
    if (!::realpath(nativePath(path).constData(), buffer)) return std::nullopt;
    return QFile::decodeName(buffer);
}

QString withSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// Where an open folder really is, as the kernel names it.
std::optional<QString> pathOfDescriptor(int fd) {
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink writes no terminating zero, so the returned count is what sets the length of the
    // string below.
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

// Both arguments must already be resolved, since this compares text only. The slash keeps siblings
// apart: with root /a/notes, /a/notes/x passes but /a/notes-old/x does not. The root itself counts
// as under it, so callers that need a file must rule that out.
bool isUnder(const QString& path, const QString& resolvedRoot) {
    return path == resolvedRoot || path.startsWith(withSlash(resolvedRoot));
}

QString leadsOutside(const QString& name, const QString& workspace) {
    return QStringLiteral("'%1' leads outside %2's notes folder").arg(name, workspace);
}

// Owns one descriptor and closes it on destruction; -1 means none. It can't be copied, because two
// owners would close the same number twice and might hit a descriptor opened since.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    // Swapping hands the old descriptor to other, which closes it when it is destroyed. If the old
    // value was -1 no close runs, so errno from a failed open on the right-hand side is still
    // readable after the assignment.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Loops because write may take fewer bytes than offered, and retries when a signal interrupts it.
// On false, errno still holds the cause for the caller. Empty bytes succeed without a write.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

QString systemText(int error) { return QString::fromLocal8Bit(::strerror(error)); }

// Replaces the regular file name in the open folder with bytes: a new sibling with the file's
// mode, renamed over it. Never follows a link; 0 or errno.
int replaceAt(int folder, const QByteArray& name, const QByteArray& bytes) {
    struct stat info {};
    // Looks at the entry itself and not at a link's target, so a link or folder under this name
    // ends in EINVAL instead of being replaced.
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary =
            "." + name + ".orvel-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(attempt);
        // Starts at 0600 so that nobody else can open the new file before it has been given the
        // mode of the old one.
        const int fd =
            ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        int error = 0;
        // The umask does not apply to fchmod, so the mode carries over exactly; 07777 drops the
        // file-type bits. The fsync comes before the rename so that the name doesn't point at data
        // that has not reached the disk. errno is saved here because the close below may overwrite
        // it.
        if (::fchmod(fd, info.st_mode & 07777) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
        ::close(fd);
        if (!error && ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) error = errno;
        // Until the rename succeeds the old file is untouched, so a failure only has to remove the
        // sibling.
        if (error) ::unlinkat(folder, temporary.constData(), 0);
        return error;
    }
    return EEXIST;
}

// Creates name in the open folder with bytes, never over anything there; 0 or errno.
int createAt(int folder, const QByteArray& name, const QByteArray& bytes) {
    // O_EXCL makes the existence check and the creation one step, and a dangling link counts as
    // existing too. The umask may narrow 0644 further.
    const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = writeAll(fd, bytes) ? 0 : errno;
    // Some filesystems report a failed write only at close, so its result counts, but it must not
    // hide an earlier error.
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

// Strict UTF-8, a byte-order mark kept as a character.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // The error flag separates real UTF-8 from bytes that would otherwise turn into replacement
    // characters and be written back that way by an append.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Where the file of a match is to be written: its folder, open, and its name there, once its real
// place is known to lie inside the folder's real root.
struct FolderTarget {
    Fd folder;
    QByteArray name;
    // Empty when folder and name can be used; otherwise the finished text for the failure reply.
    QString error;
};

// Resolves root and file, opens the file's real parent and then asks the kernel where that
// descriptor lies, since the path may have changed between resolving and opening. Callers must
// check error before they use the descriptor.
FolderTarget targetOf(const FolderNoteMatch& match) {
    FolderTarget target;
    const QString title = match.file.relativePath;
    const std::optional<QString> root = resolvedPath(match.root);
    const std::optional<QString> file = resolvedPath(match.file.id());
    if (!root || !file) {
        target.error = QStringLiteral("could not write '%1': %2").arg(title, systemText(ENOENT));
        return target;
    }
    // isUnder accepts the root itself, which is not a note, hence the second test.
    if (!isUnder(*file, *root) || *file == *root) {
        target.error = leadsOutside(title, match.workspace);
        return target;
    }
    const QString parent = QFileInfo(*file).path();
    target.folder = Fd(::open(nativePath(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::optional<QString> opened = target.folder.fd >= 0 ? pathOfDescriptor(target.folder.fd) : std::nullopt;
    if (!opened || !isUnder(*opened, *root)) {
        target.error = leadsOutside(title, match.workspace);
        return target;
    }
    // The name comes from the resolved file, so writing through a link replaces its target and
    // leaves the link in place. If today.md links to log/may.md, the folder is log and the name is
    // may.md.
    target.name = nativePath(QFileInfo(*file).fileName());
    return target;
}

QByteArray refusedForPane(const QString& title) {
    return ControlReply::failure(
        QStringLiteral("'%1' has unsaved changes in Orvel's Notes pane; the person has to save or "
                       "discard them first. Nothing was changed.")
            .arg(title));
}

// The pane belongs to the GUI thread, so the question hops there and the answer comes back as the
// return value.
bool paneHoldsEdits(const QString& path, const QUuid& workspaceID) {
    return runOnMain([&] { return NotesPaneLink::current()->hasUnsavedEdits(path, workspaceID); });
}

// Call only after the file is in place, because the reload is meant to pick up the new contents.
// The change is noted for the containing folder, while the reload names the file.
void afterWrite(const QString& path, const QUuid& workspaceID) {
    LocalChangeCenter::noteChange(QFileInfo(path).path());
    runOnMain([&] { NotesPaneLink::current()->reload(path, workspaceID); });
}

QByteArray written(bool created, const QString& title, const QString& workspace, const QString& path, qsizetype bytes) {
    FolderJson reply;
    reply["ok"] = true;
    reply["created"] = created;
    reply["title"] = utf8(title);
    reply["workspace"] = utf8(workspace);
    reply["source"] = "folder";
    reply["path"] = utf8(path);
    reply["bytes"] = qint64(bytes);
    return ControlReply::encode(reply);
}

// None means the size is accepted, and exactly 1048576 bytes still is. The size in the text is
// rounded down: 2000000 bytes read as 1953 KB.
std::optional<QByteArray> oversized(const QString& title, qsizetype bytes) {
    if (bytes <= FolderNotes::byteLimit) return std::nullopt;
    return ControlReply::failure(
        QStringLiteral("a notes-folder file is written up to 1024 KB; this would make '%1' %2 KB. Nothing was changed.")
            .arg(title)
            .arg(bytes / 1024));
}

}  // namespace

namespace FolderNotes {

QString encodingName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::utf8BOM:
        return QStringLiteral("UTF-8 with BOM");
    case TextEncoding::utf16LE:
        return QStringLiteral("UTF-16 LE");
    case TextEncoding::utf16BE:
        return QStringLiteral("UTF-16 BE");
    case TextEncoding::windows1252:
        return QStringLiteral("Windows-1252");
    case TextEncoding::isoLatin1:
        return QStringLiteral("ISO-8859-1");
    case TextEncoding::macRoman:
        return QStringLiteral("Mac OS Roman");
    case TextEncoding::ascii:
        return QStringLiteral("ASCII");
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // when a new encoding lacks a case.
    return {};
}

QString problemText(const NotesFolder::Problem& problem) {
    switch (problem.which) {
    case NotesFolder::Problem::Case::missing:
        return QStringLiteral("The notes folder is not on this computer at that path.");
    case NotesFolder::Problem::Case::notADirectory:
        return QStringLiteral("The notes folder path is a file, not a folder.");
    case NotesFolder::Problem::Case::unreadable:
        return QStringLiteral("Orvel can't read the notes folder: ") + problem.reason;
    }
    return {};
}

std::vector<LinkedNoteFolder> linkedNoteFolders(const QList<Workspace*>& workspaces, const QString& filter) {
    const QString wanted = filter.trimmed();
    std::vector<LinkedNoteFolder> out;
    for (Workspace* workspace : workspaces) {
        if (!workspace) continue;
        const std::optional<QString> path = workspace->notesFolderPath();
        // An empty stored path counts as no linked folder.
        if (!path || path->isEmpty()) continue;
        if (!wanted.isEmpty() && workspace->name().compare(wanted, Qt::CaseInsensitive) != 0) continue;
        // A relative path is taken from the process's current directory. cleanPath works on the
        // text alone, so links stay unresolved until a file is read or written.
        out.push_back({workspace->id(), workspace->name(), QDir::cleanPath(QDir::current().absoluteFilePath(*path))});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare equal, and the stable sort keeps those in the order
    // they came in.
    std::stable_sort(out.begin(), out.end(), [&](const LinkedNoteFolder& a, const LinkedNoteFolder& b) {
        return collator.compare(a.workspace, b.workspace) < 0;
    });
    return out;
}

nlohmann::ordered_json folderNoteRow(const NotesFolderFile& file, const LinkedNoteFolder& folder) {
    FolderJson row;
    row["title"] = utf8(file.relativePath);
    row["workspace"] = utf8(folder.workspace);
    row["source"] = "folder";
    row["path"] = utf8(file.id());
    row["bytes"] = file.size;
    // The kind is given only for files that are not text, so a missing key means text.
    if (file.kind != NotesFolderFile::Kind::text) row["kind"] = utf8(kindRawValue(file.kind));
    if (file.modified) row["modified"] = utf8(isoUtc(*file.modified));
    return row;
}

nlohmann::ordered_json folderEntry(const LinkedNoteFolder& folder, std::vector<nlohmann::ordered_json>& rows) {
    FolderJson entry;
    entry["workspace"] = utf8(folder.workspace);
    entry["path"] = utf8(folder.root);
    const auto listed = NotesFolder::list(QUrl::fromLocalFile(folder.root));
    // A folder that can't be listed still gets an entry, with problem in place of files, and adds
    // nothing to rows.
    if (const auto* problem = std::get_if<NotesFolder::Problem>(&listed)) {
        entry["problem"] = utf8(problemText(*problem));
        return entry;
    }
    const auto& listing = std::get<NotesFolder::Listing>(listed);
    entry["files"] = qint64(listing.files.size());
    if (listing.truncated) entry["truncated"] = true;
    if (!listing.skippedFolders.isEmpty()) {
        FolderJson skipped = FolderJson::array();
        for (const QString& s : listing.skippedFolders) skipped.push_back(utf8(s));
        entry["skippedFolders"] = skipped;
    }
    for (const NotesFolderFile& file : listing.files) rows.push_back(folderNoteRow(file, folder));
    return entry;
}

QByteArray readFolderNote(const FolderNoteMatch& match) {
    const QString title = match.file.relativePath;
    const QString couldNotRead = QStringLiteral("could not read '%1' in %2's notes folder").arg(title, match.workspace);
    const std::optional<QString> root = resolvedPath(match.root);
    const std::optional<QString> file = resolvedPath(match.file.id());
    if (!root || !file) return ControlReply::failure(couldNotRead);
    // A link inside the folder may lead anywhere; only what lies in the folder is read.
    if (!isUnder(*file, *root) || *file == *root) return ControlReply::failure(leadsOutside(title, match.workspace));
    SafeFile::Options options;
    // The limit is given at opening, so a file that is too large is refused before its contents
    // are loaded.
    options.maxBytes = byteLimit;
    const SafeFile::Opened opened = SafeFile::open(*file, options);
    const auto tooLarge = [&](qint64 size) {
        return ControlReply::failure(
            QStringLiteral("'%1' is %2 KB; notes are read up to 1024 KB").arg(title).arg(size / 1024));
    };
    if (opened.status().failure == SafeFile::Failure::tooLarge) return tooLarge(opened.info().st_size);
    if (!opened.isOpen()) return ControlReply::failure(couldNotRead);
    // The limit is applied a second time because the file can grow after it was opened. By then
    // the full size is not known, so limit + 1 stands in for it.
    const SafeFile::Read read = SafeFile::readRest(opened, byteLimit);
    if (read.failure == SafeFile::Failure::tooLarge) return tooLarge(byteLimit + 1);
    if (!read.ok()) return ControlReply::failure(couldNotRead);
    const auto decoded = decodeText(read.bytes, TextEncoding::utf8);
    if (const auto* verdict = std::get_if<BinaryVerdict>(&decoded))
        return ControlReply::failure(QStringLiteral("'%1' is not a text file. %2").arg(title, explanation(*verdict)));
    const DecodedText& text = std::get<DecodedText>(decoded);
    FolderJson reply;
    reply["ok"] = true;
    reply["title"] = utf8(title);
    reply["workspace"] = utf8(match.workspace);
    reply["source"] = "folder";
    reply["path"] = utf8(match.file.id());
    reply["body"] = utf8(text.text);
    // Named only when it is not plain UTF-8, which also covers UTF-8 with a byte-order mark.
    if (text.encoding != TextEncoding::utf8) reply["encoding"] = utf8(encodingName(text.encoding));
    // Uses the file information that came with the read, in whole seconds, so the time belongs to
    // the body returned.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(qint64(read.info.st_mtim.tv_sec), Qt::UTC);
    reply["modified"] = utf8(isoUtc(modified));
    return ControlReply::encode(reply);
}

// Append is a read followed by a full replacement, not a write at the end of the file, so both
// modes share the size check and the rename in replaceAt. The pane is asked first, since its
// unsaved edits would conflict with the new contents.
QByteArray writeFolderNote(const FolderNoteMatch& match, const QString& body, bool append) {
    const QString title = match.file.relativePath;
    const QString path = match.file.id();
    if (paneHoldsEdits(path, match.workspaceID)) return refusedForPane(title);
    FolderTarget target = targetOf(match);
    if (!target.error.isEmpty()) return ControlReply::failure(target.error);
    QString content = body;
    if (append) {
        const QString couldNotRead = QStringLiteral("could not read '%1' to add to it").arg(title);
        // Opened through the same folder descriptor that replaceAt uses later, so the text read
        // and the file replaced share one folder.
        const SafeFile::Opened opened = SafeFile::openAt(target.folder.fd, target.name, {});
        if (!opened.isOpen()) return ControlReply::failure(couldNotRead);
        // Whatever lies beyond the limit could not be written back anyway.
        const SafeFile::Read read = SafeFile::readRest(opened, byteLimit);
        if (read.failure == SafeFile::Failure::tooLarge) {
            // Adds the size on disk to the new bytes to tell how large the result would be. If
            // that sum is within the limit, because the file grew only after it was opened, the
            // general read failure below answers instead.
            if (auto refusal = oversized(title, qsizetype(opened.info().st_size) + body.toUtf8().size()))
                return *refusal;
        }
        if (!read.ok()) return ControlReply::failure(couldNotRead);
        const std::optional<QString> existing = strictUtf8(read.bytes);
        if (!existing) {
            // Decoded again only to say why the append is refused. Adding UTF-8 to, say, UTF-16
            // text would leave a file in two encodings.
            const auto decoded = decodeText(read.bytes, TextEncoding::utf8);
            if (const auto* verdict = std::get_if<BinaryVerdict>(&decoded))
                return ControlReply::failure(
                    QStringLiteral("Orvel will not add to '%1': it is not a text file. %2 Nothing was changed.")
                        .arg(title, explanation(*verdict)));
            return ControlReply::failure(
                QStringLiteral("Orvel will not add to '%1': it is %2 text, and Orvel only adds to UTF-8 "
                               "files (note.get still reads it). Nothing was changed.")
                    .arg(title, encodingName(std::get<DecodedText>(decoded).encoding)));
        }
        // Puts the body on a line of its own without doubling a newline: a plus b and a-newline
        // plus b both give a, newline, b. An empty file becomes just the body.
        if (!existing->isEmpty())
            content = *existing + (existing->endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) + body;
    }
    const QByteArray bytes = content.toUtf8();
    if (auto refusal = oversized(title, bytes.size())) return *refusal;
    if (const int error = replaceAt(target.folder.fd, target.name, bytes))
        return ControlReply::failure(QStringLiteral("could not write '%1': %2").arg(title, systemText(error)));
    // Passes the path as listed, not the resolved one, so the pane is told of the same path it was
    // asked about.
    afterWrite(path, match.workspaceID);
    return written(false, title, match.workspace, path, bytes.size());
}

QByteArray createFolderNote(const QString& name, const LinkedNoteFolder& folder, const QString& body) {
    const QString badName =
        QStringLiteral("'%1' is not a file name Orvel will create in a notes folder: no empty parts, no "
                       "names starting with a dot, no ':' or '..'")
            .arg(name);
    // Splitting always yields at least one part, so last() is valid even for an empty name. Four
    // parts are the most allowed: a/b/c/n has three folders and a file, while a/b/c/d/n is
    // refused.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > 4) return ControlReply::failure(badName);
    // The file is created under the name returned here, which need not be the text that was asked
    // for; for folders the check only accepts or refuses.
    const std::optional<QString> fileName = NotesFolder::newFileName(parts.last());
    if (!fileName) return ControlReply::failure(badName);
    const QStringList folders = parts.mid(0, parts.size() - 1);
    for (const QString& part : folders)
        if (!NotesFolder::newFileName(part)) return ControlReply::failure(badName);

    const std::optional<QString> root = resolvedPath(folder.root);
    if (!root || !QFileInfo(*root).isDir())
        return ControlReply::failure(
            QStringLiteral("%1's notes folder is not on this computer at %2").arg(folder.workspace, folder.root));

    // Down from the real root one folder at a time, each opened without following a link and
    // made when missing; a step that leads out of the root stops the walk before anything below
    // it is made.
    // Opened only to work in, not to read: a folder that may be written but not listed still
    // takes a new note.
    Fd current(::open(nativePath(*root).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.fd < 0)
        return ControlReply::failure(
            QStringLiteral("%1's notes folder is not on this computer at %2").arg(folder.workspace, folder.root));
    // Used for messages and for the path in the reply; the files themselves are reached through
    // current.
    const QString targetFolder = folders.isEmpty() ? *root : *root + QLatin1Char('/') + folders.join(QLatin1Char('/'));
    for (const QString& part : folders) {
        const QByteArray step = nativePath(part);
        Fd next(::openat(current.fd, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0 && errno == ENOENT) {
            // EEXIST is fine here: something else made the entry since the open failed, and
            // opening it again decides whether it can be used.
            if (::mkdirat(current.fd, step.constData(), 0777) != 0 && errno != EEXIST)
                return ControlReply::failure(
                    QStringLiteral("could not make %1: %2").arg(targetFolder, systemText(errno)));
            next = Fd(::openat(current.fd, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.fd < 0) {
            // A link (or a file) in the way: refused unless it leads to a folder inside the root.
            const int error = errno;
            if (error != ELOOP && error != ENOTDIR)
                return ControlReply::failure(
                    QStringLiteral("could not make %1: %2").arg(targetFolder, systemText(error)));
            // Follows the link this time and judges it by where the descriptor ended up: a link to
            // another folder inside the root is accepted, one to a place outside is refused.
            next = Fd(::openat(current.fd, step.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const std::optional<QString> where = next.fd >= 0 ? pathOfDescriptor(next.fd) : std::nullopt;
            if (!where || !isUnder(*where, *root)) return ControlReply::failure(leadsOutside(name, folder.workspace));
        }
        // The swap leaves the parent's descriptor in next, which closes it at the end of this
        // pass.
        current = std::move(next);
    }
    // Checked once more on the folder actually open, so a link swapped in meanwhile is caught.
    const std::optional<QString> finalFolder = pathOfDescriptor(current.fd);
    if (!finalFolder || !isUnder(*finalFolder, *root))
        return ControlReply::failure(leadsOutside(name, folder.workspace));

    const QByteArray leaf = nativePath(*fileName);
    struct stat existing {};
    // A link counts as existing even when its target is gone. If the entry appears after this
    // check, createAt still refuses to write over it.
    if (::fstatat(current.fd, leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return ControlReply::failure(
            QStringLiteral("'%1' already exists in %2's notes folder as %3; name it as note.list does")
                .arg(name, folder.workspace, *fileName));
    const QString title =
        (folders.isEmpty() ? QString() : folders.join(QLatin1Char('/')) + QLatin1Char('/')) + *fileName;
    const QString path = targetFolder + QLatin1Char('/') + *fileName;
    // Nothing lies on disk under this name by now, but the pane is still asked, in case it holds
    // edits for that path.
    if (paneHoldsEdits(path, folder.workspaceID)) return refusedForPane(title);
    const QByteArray bytes = body.toUtf8();
    if (auto refusal = oversized(title, bytes.size())) return *refusal;
    if (const int error = createAt(current.fd, leaf, bytes))
        return ControlReply::failure(QStringLiteral("could not write '%1': %2").arg(title, systemText(error)));
    afterWrite(path, folder.workspaceID);
    return written(true, title, folder.workspace, path, bytes.size());
}

}  // namespace FolderNotes
