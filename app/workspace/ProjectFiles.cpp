/*
 * Reads project folders through POSIX directory calls, either one level for display or the whole
 * tree for a name search. Both routes open a directory, pass over dot names and names that do not
 * decode, stat each entry without following links and turn it into a node. A listing is sorted
 * afterwards, while a search keeps walk order and recurses with one shared state that carries the
 * matches and the stop flag. Names are compared through a folded key, computed once for the needle
 * and again for each entry.
 */
#include "workspace/ProjectFiles.h"

#include "common/text/FileNameOrder.h"
#include "workspace/NotesFolder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace {

// The conversion runs on assignment to QString, so hasError() has an answer only after that. A
// name with a stray 0xFF byte gives none: with a replacement character in it, the path would no
// longer lead back to the entry.
std::optional<QString> projectEntryName(const char* raw) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder(QByteArrayView(raw, static_cast<qsizetype>(std::strlen(raw))));
    if (decoder.hasError()) return std::nullopt;
    return name;
}

// Only the file-system root keeps its slash after cleanPath: "/" and "etc" must give "/etc", not
// "//etc", since paths are compared as text.
QString joinPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Expects st from a call that does not follow links, so a link to a folder becomes a file entry
// with the link's own size.
ProjectFileNode nodeFor(const QString& path, const struct stat& st) {
    ProjectFileNode node;
    node.url = QUrl::fromLocalFile(path);
    node.isFolder = S_ISDIR(st.st_mode);
    node.size = node.isFolder ? -1 : qint64(st.st_size);
    // Nanoseconds are cut to milliseconds: 5 s and 250000000 ns become 5250.
    node.modified =
        QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    return node;
}

// A file whose values cannot be read stays, as a file of unknown size and date.
ProjectFileNode unknownNode(const QString& path) {
    ProjectFileNode node;
    node.url = QUrl::fromLocalFile(path);
    return node;
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// One instance serves the whole recursion. Once done is set, the loop at each level ends and its
// directory is still closed on the way out.
struct SearchWalk {
    QString needleKey;
    const std::atomic<bool>* cancelled = nullptr;
    ProjectFiles::SearchResult result;
    bool done = false;

    // Owns and closes dirFd.
    void folder(int dirFd, const QString& path) {
        DIR* dir = ::fdopendir(dirFd);
        // A failed fdopendir leaves the descriptor with the caller; after success closedir closes
        // it too.
        if (!dir) {
            ::close(dirFd);
            return;
        }
        while (!done) {
            if (cancelled && cancelled->load()) {
                done = true;
                break;
            }
            const dirent* entry = ::readdir(dir);
            if (!entry) break;
            const char* raw = entry->d_name;
            if (raw[0] == '.') continue;  // hidden, "." and ".." included
            const std::optional<QString> name = projectEntryName(raw);
            if (!name) continue;
            const QString childPath = joinPath(path, *name);
            struct stat st {};
            const bool known = ::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) == 0;
            const bool isFolder = known && S_ISDIR(st.st_mode);
            // Tested before the match, so a skipped folder neither appears as a result nor gets
            // entered.
            if (isFolder && ProjectFiles::skippedFolderNames().contains(name->toLower())) continue;
            if (ProjectFiles::matchKey(*name).contains(needleKey)) {
                // The limit is tested before adding: 500 matches leave truncated false, and the
                // 501st sets it and stops the walk.
                if (static_cast<int>(result.matches.size()) >= ProjectFiles::maximumSearchMatches) {
                    result.truncated = true;
                    done = true;
                    break;
                }
                result.matches.push_back(known ? nodeFor(childPath, st) : unknownNode(childPath));
            }
            if (isFolder) {
                // Opening relative to the directory being read, with O_NOFOLLOW, refuses an entry
                // that became a link after fstatat saw a folder.
                const int sub = ::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) folder(sub, childPath);
            }
        }
        ::closedir(dir);
    }
};

}  // namespace

// Equal nodes must hash alike, so this uses the same fields as the comparison, with the smallest
// qint64 in place of a missing date.
size_t qHash(const ProjectFileNode& node, size_t seed) {
    return qHashMulti(seed, node.url, node.isFolder, node.size,
                      node.modified ? node.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
}

namespace ProjectFiles {

std::variant<std::vector<ProjectFileNode>, ListError> list(const QUrl& folder, bool followLink) {
    const QString path = QDir::cleanPath(folder.toLocalFile());
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // This covers just the last path component. cleanPath has removed a trailing slash, which
    // would make the system follow the link anyway.
    if (!followLink) flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) return ListError{systemText(errno)};
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return ListError{systemText(error)};
    }
    std::vector<ProjectFileNode> nodes;
    QStringList names;
    while (true) {
        // readdir returns null both at the end and on failure; only an errno set after this reset
        // tells them apart. A failure discards the entries read so far.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno) {
                const int error = errno;
                ::closedir(dir);
                return ListError{systemText(error)};
            }
            break;
        }
        const char* raw = entry->d_name;
        if (raw[0] == '.') continue;
        const std::optional<QString> name = projectEntryName(raw);
        if (!name) continue;
        struct stat st {};
        const QString childPath = joinPath(path, *name);
        if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) == 0)
            nodes.push_back(nodeFor(childPath, st));
        else
            nodes.push_back(unknownNode(childPath));
        // Grows in step with nodes, so one index serves both in the sort.
        names.append(*name);
    }
    ::closedir(dir);

    const FileNameOrder nameOrder;
    // Sorts indices, then moves each node once: an order of 2, 0, 1 puts nodes[2] first.
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return nameOrder(names[qsizetype(a)], names[qsizetype(b)]); });
    std::vector<ProjectFileNode> sorted;
    sorted.reserve(nodes.size());
    for (size_t i : order) sorted.push_back(std::move(nodes[i]));
    return sorted;
}

const QSet<QString>& skippedFolderNames() {
    static const QSet<QString> names = NotesFolder::generatedFolderNames();
    return names;
}

// Folds case, decomposes, then drops nonspacing marks: "É" folds to "é", splits into "e" and an
// accent, and ends as "e". An ICU failure falls back to plain lower case.
QString matchKey(const QString& text) {
    if (text.isEmpty()) return text;
    UErrorCode status = U_ZERO_ERROR;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const int32_t length = static_cast<int32_t>(text.size());
    // The call without a buffer only measures, and reports overflow as its normal outcome. Folding
    // can lengthen text: "Straße" has 6 units, "strasse" 7.
    const int32_t foldedLength = u_strFoldCase(nullptr, 0, source, length, U_FOLD_CASE_DEFAULT, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text.toLower();
    std::u16string folded(size_t(foldedLength), u'\0');
    status = U_ZERO_ERROR;
    u_strFoldCase(folded.data(), foldedLength, source, length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return text.toLower();

    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return text.toLower();
    const int32_t decomposedLength = unorm2_normalize(nfd, folded.data(), foldedLength, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text.toLower();
    std::u16string decomposed(size_t(decomposedLength), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(nfd, folded.data(), foldedLength, decomposed.data(), decomposedLength, &status);
    if (U_FAILURE(status)) return text.toLower();

    QString key;
    key.reserve(decomposedLength);
    for (int32_t i = 0; i < decomposedLength;) {
        UChar32 c;
        const int32_t start = i;
        // Advances i by one or two units, so a surrogate pair is judged and copied whole.
        U16_NEXT(decomposed.data(), i, decomposedLength, c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        key.append(QStringView(reinterpret_cast<const QChar*>(decomposed.data() + start), i - start));
    }
    return key;
}

SearchResult search(const QUrl& root, const QString& needle, const std::atomic<bool>* cancelled) {
    SearchWalk walk;
    walk.needleKey = matchKey(needle);
    walk.cancelled = cancelled;
    const QString path = QDir::cleanPath(root.toLocalFile());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A root that cannot be opened looks the same as a search without matches.
    if (fd < 0) return {};
    walk.folder(fd, path);
    return walk.result;
}

}  // namespace ProjectFiles
