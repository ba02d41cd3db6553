// Private scratch folders: which base is taken, and the checks every call makes of the folder.

#include "common/SafeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace private_folders_test {

// Sets an environment variable for one scope (unset when the value is null).
class EnvScope {
public:
    // Saves the old state before anything changes, because the members are initialised ahead of
    // the constructor body. Only the pointer to the name is kept, so the name must outlive the
    // scope; string literals do.
    EnvScope(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        // A null value removes the variable, while an empty but non-null one would set it to
        // nothing.
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~EnvScope() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    // Kept apart from the old value so that a variable that was set but empty is put back as
    // empty, not removed.
    bool had_;
    QByteArray old_;
};

// Uses lstat, so a link reports its own bits and not those of its target. The mask drops the file
// type and keeps the permission and special bits. A path that can't be examined gives 0, which
// fails a comparison with 0700 or 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateScratchFolder, TheRuntimeFolderOnlyWhenItIsOursAndPrivate) {
    QTemporaryDir scratch{QDir::homePath() + QStringLiteral("/scratch-XXXXXX")};
    const QString cache = scratch.path() + QStringLiteral("/cache");
    const QString runtime = scratch.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    const EnvScope cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
    const struct {
        const char* what;
        QByteArray runtimeDir;
        // Set on the same runtime folder in each round, so the folder made under it by the first
        // case is still there when the 0755 case expects the cache instead.
        mode_t runtimeMode;
        QString expected;
    } cases[] = {
        {"ours, 0700", QFile::encodeName(runtime), 0700, runtime + QStringLiteral("/orvel/Work")},
        {"0755", QFile::encodeName(runtime), 0755, cache + QStringLiteral("/Orvel/Work")},
        {"unset", QByteArray(), 0700, cache + QStringLiteral("/Orvel/Work")},
        {"relative", QByteArray("run"), 0700, cache + QStringLiteral("/Orvel/Work")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), c.runtimeMode), 0);
        // Lives for one round, so the variable is back to its old state before the next case sets
        // it.
        const EnvScope runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(SafeFile::privateScratchFolder(QStringLiteral("Work")), c.expected);
        EXPECT_EQ(modeOf(c.expected), 0700u);
    }
    // None of these is a plain name for one folder directly under the base, so the result holds no
    // path.
    for (const char* name : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SafeFile::privateScratchFolder(QString::fromLatin1(name)));
    }
}

// A folder made before by someone else, or left open, is refused rather than used.
TEST(PrivateScratchFolder, APreMadeFolderThatFailsTheChecksIsRefused) {
    QTemporaryDir scratch{QDir::homePath() + QStringLiteral("/scratch-XXXXXX")};
    const QString runtime = scratch.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/orvel")));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const EnvScope runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString elsewhere = scratch.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Ours and 0700, so the link case can be refused only for being a link, not for what it points
    // to.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
    const QString folder = runtime + QStringLiteral("/orvel/Work");
    const struct {
        const char* what;
        std::function<bool()> plant;
        bool needsRoot;
    } cases[] = {
        {"a link", [&] { return QFile::link(elsewhere, folder); }, false},
        {"mode 0777", [&] { return QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 0777) == 0; },
         false},
        {"another user's",
         [&] {
             // Mode 0700 is set as well, which leaves the owner as the only thing wrong with this
             // folder.
             return QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a folder to another user needs privileges, so without root this case is skipped
        // and the others still run.
        if (c.needsRoot && ::geteuid() != 0) continue;
        ASSERT_TRUE(c.plant());
        EXPECT_FALSE(SafeFile::isPrivateFolder(folder));
        EXPECT_FALSE(SafeFile::privateScratchFolder(QStringLiteral("Work")));
        // Left as it was found.
        EXPECT_TRUE(QFileInfo(folder).isSymLink() || QFileInfo(folder).isDir());
        // The link test decides, since isDir() follows links and is true for both. A link has to
        // be unlinked, as rmdir fails on it, and the path must be free again before the next case
        // plants its own entry.
        if (QFileInfo(folder).isSymLink()) {
            ASSERT_TRUE(QFile::remove(folder));
        } else {
            ASSERT_TRUE(QDir().rmdir(folder));
        }
    }
    // With nothing planted the same call succeeds, so the refusals above came from the planted
    // entries and not from the base.
    EXPECT_EQ(SafeFile::privateScratchFolder(QStringLiteral("Work")), folder);
}

TEST(PrivateScratchFolder, FilesAreMadeNewAndPrivateNeverThroughALink) {
    QTemporaryDir scratch{QDir::homePath() + QStringLiteral("/scratch-XXXXXX")};
    // With no mask, the 0600 below must come from the call itself; under a mask of 077 even a
    // request for 0666 would end as 0600. The mask belongs to the whole process, so it is restored
    // before an assertion can leave the test.
    const mode_t before = ::umask(0);
    const QString file = scratch.path() + QStringLiteral("/a");
    const int fd = SafeFile::createPrivate(file);
    ::umask(before);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(file), 0600u);
    // Something already there, a link above all, is never opened.
    EXPECT_EQ(SafeFile::createPrivate(file), -1);
    EXPECT_EQ(errno, EEXIST);
    const QString link = scratch.path() + QStringLiteral("/link");
    // The link dangles on purpose: an open that creates files and follows links would make the
    // missing target.
    ASSERT_TRUE(QFile::link(scratch.path() + QStringLiteral("/missing"), link));
    EXPECT_EQ(SafeFile::createPrivate(link), -1);
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + QStringLiteral("/missing")));
}

}  // namespace private_folders_test
