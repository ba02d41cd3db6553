#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class DefaultsSuite;

// Which local files and folders automation verbs may touch. Folders holding credentials or
// Orvel's own records are refused whatever the settings say; while the boundary is on, paths
// must lie inside the root folder or a folder the person allowed for good.
// Stateless: the settings are read afresh on every call, from any thread.
namespace LocalFolderPolicy {

inline constexpr auto enabledKey = "automation.localRoot.enabled";
inline constexpr auto pathKey = "automation.localRoot.path";
inline constexpr auto alsoAllowedKey = "automation.localRoot.alsoAllowed";

// The path with "." and ".." removed, made absolute against the current folder; links kept.
QString standardized(const QString& path);
// The standardised path with the links of its longest existing prefix resolved and the missing
// components put back; works for paths that do not exist yet.
QString canonicalPath(const QString& path);
// True when `path` is `folder` or lies below it, comparing whole components.
bool isPathInside(const QString& folder, const QString& path);
// True when the canonical path lies in the process's temporary folder or in /tmp.
bool isInTemporaryFolder(const QString& path);

// Absolute canonical folders and files automation never reads or writes; `home` is the real
// home folder (tests pass their own).
QStringList protectedLocations(const QString& home);

bool localRootEnabled(const DefaultsSuite& suite);
// The trimmed root setting with "~" expanded, or the real home folder when empty or absent.
QString localRootFolder(const DefaultsSuite& suite, const QString& home);
// Appends the folder's canonical path unless the list holds exactly that text already.
bool addLocalRootAlsoAllowed(DefaultsSuite& suite, const QString& folder);
// Stores the list without duplicates (first kept), or removes the key when it is empty.
bool setLocalRootAlsoAllowed(DefaultsSuite& suite, const QStringList& folders);

// No text when automation may use the path (absolute or starting with "~"); otherwise the
// refusal the verb returns as its error.
QString localRootRefusal(const DefaultsSuite& suite, const QString& home, const QString& path, const QString& verb);
// The app-group suite and the real home folder.
QString localRootRefusal(const QString& path, const QString& verb);

// How openForAutomation opens a path.
enum class OpenAccess {
    read,       // an existing regular file, read only
    write,      // an existing regular file, write only
    createNew,  // a file that must not exist yet, made in its checked parent
};

// An opened descriptor or the refusal; the descriptor is closed with the object.
class OpenedFile {
public:
    OpenedFile() = default;
    explicit OpenedFile(QString refusal) : m_refusal(std::move(refusal)) {}
    explicit OpenedFile(int fd) : m_fd(fd) {}
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Hands the descriptor over; the caller closes it.
    int release();
    QString refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    QString m_refusal;
};

// Judges the path, opens it without following a last-component link and without blocking, then
// judges the real path of what was opened again, so a link swapped in after the check does not
// reach a protected folder or leave the root.
OpenedFile openForAutomation(const DefaultsSuite& suite, const QString& home, const QString& path, const QString& verb,
                             OpenAccess access);
OpenedFile openForAutomation(const QString& path, const QString& verb, OpenAccess access);

namespace testing {
// Runs between the check and the open (tests swap a folder for a link there); none in use.
void setBetweenCheckAndOpen(std::function<void()> hook);
}  // namespace testing

}  // namespace LocalFolderPolicy
