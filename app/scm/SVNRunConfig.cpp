/*
 * Builds a throwaway svn settings folder: make() creates a uniquely named directory under the
 * private scratch folder, then fills it with the settings files and remembered sign-ins of the
 * user's own svn folder. A failure on the way returns null with a reason, and the half-filled
 * directory is removed with the object that owns it. The caller keeps the returned value alive for
 * as long as svn runs use path().
 */
#include "scm/SVNRunConfig.h"

#include "common/SafeFile.h"

#include <QDir>

#include <unistd.h>

namespace {

// svn's own folder of settings for this user.
QString svnUserFolder() { return QDir::homePath() + QStringLiteral("/.subversion"); }

bool svnCopyFile(const QString& from, const QString& to) {
    const SafeFile::Read read = SafeFile::read(from, SVNRunConfig::kMaxCopiedBytes);
    // What cannot be read (gone, a link, too large) is left out, as svn would go without it.
    if (!read.ok()) return true;
    const int fd = SafeFile::createPrivate(to);
    if (fd < 0) return false;
    const bool written = SafeFile::writeAll(fd, read.bytes);
    // close() stands first so that the descriptor is closed even after a failed write. Its own
    // failure counts as a failed copy too, since it can report a late write error.
    return ::close(fd) == 0 && written;
}

}  // namespace

std::unique_ptr<SVNRunConfig> SVNRunConfig::make(QString* error) {
    const std::optional<QString> scratch = SafeFile::privateScratchFolder(QStringLiteral("svn"));
    if (!scratch) {
        if (error) *error = QStringLiteral("the app's private scratch folder cannot be had");
        return nullptr;
    }
    std::unique_ptr<SVNRunConfig> config(new SVNRunConfig(*scratch + QStringLiteral("/run-XXXXXX")));
    if (!config->dir_.isValid()) {
        if (error) *error = config->dir_.errorString();
        return nullptr;
    }
    const QString own = svnUserFolder();
    const QString to = config->path();
    bool copied = svnCopyFile(own + QStringLiteral("/config"), to + QStringLiteral("/config")) &&
                  svnCopyFile(own + QStringLiteral("/servers"), to + QStringLiteral("/servers"));
    for (const char* kind : {"svn.simple", "svn.ssl.server", "svn.ssl.client-passphrase", "svn.username"}) {
        const QString name = QString::fromLatin1(kind);
        const QString folder = to + QStringLiteral("/auth/") + name;
        copied = copied && SafeFile::makePrivateFolder(folder);
        const QStringList files =
            QDir(own + QStringLiteral("/auth/") + name).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        // Stops at the first failed copy. A file that could not be read still uses up one of the
        // kMaxCopiedFiles places, because svnCopyFile reports it as success.
        for (qsizetype i = 0; copied && i < files.size() && i < kMaxCopiedFiles; ++i)
            copied = svnCopyFile(own + QStringLiteral("/auth/") + name + u'/' + files[i], folder + u'/' + files[i]);
    }
    if (!copied) {
        if (error) *error = QStringLiteral("svn's settings could not be copied into it");
        return nullptr;
    }
    return config;
}
