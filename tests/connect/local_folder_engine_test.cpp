/*
 * Runs the local folder engine against real files and folders and compares its message, hint and
 * success flag. Unusable paths, entry counts and permissions each have a test. Requests come from
 * one helper, and go either through test(), whose future is waited for, or straight to the static
 * run(). The permission cases need a user whom the system can refuse, so under root they run on a
 * thread that has taken another user's ids, on folders placed where that user can reach them.
 */
#include "common/HomePaths.h"
#include "connect/engines/LocalFolderConnectorEngine.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace local_folder_engine_test {

// The path goes in exactly as given, with its blanks, line breaks and "~", so that trimming and
// expanding are left to the engine under test.
ConnectorRequest folderRequest(const QString& path) {
    ConnectorRequest r;
    r.kind = ConnectionKind::localFolder;
    r.fields.path = path;
    return r;
}

// The engine's answer worked out by the set-up script's unprivileged user: root may read and
// write everything, so the permission cases need someone who may not. The ids change on one
// thread of its own only (the raw system calls, unlike their library wrappers, leave the other
// threads alone), and that thread ends with the check. Not root: the caller's own ids serve.
ConnectionTestResult answerAsPeer(const QString& path) {
    if (::geteuid() != 0) return LocalFolderConnectorEngine::run(folderRequest(path));
    const passwd* peer = ::getpwnam("orvel-peer");
    if (!peer) {
        ADD_FAILURE() << "the set-up script's user orvel-peer is missing";
        return {};
    }
    // The ids are copied because getpwnam() returns a pointer to storage that a later lookup may
    // overwrite.
    const uid_t uid = peer->pw_uid;
    const gid_t gid = peer->pw_gid;
    ConnectionTestResult result;
    bool switched = false;
    std::thread worker([&] {
        // The order counts: groups, then group id, then user id. Once the user id is no longer
        // root's, the thread has lost the right to change the other two. Real, effective and saved
        // ids are all set, so no root id stays behind.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            return;
        // Stays false if a call above failed and the worker returned early, which the check after
        // the join reports; the result is then still the empty one.
        switched = ::getuid() == uid && ::geteuid() == uid;
        result = LocalFolderConnectorEngine::run(folderRequest(path));
    });
    // Both results are plain variables written by the worker; the join makes reading them here
    // free of a race.
    worker.join();
    EXPECT_TRUE(switched) << "could not take orvel-peer's ids";
    EXPECT_EQ(::getuid(), 0u) << "the test's own thread must stay root";
    return result;
}

// A folder the peer user can reach: outside the test's private home, under a 0755 parent.
class PeerFolder {
public:
    // A QTemporaryDir is open to its owner alone. Without 0755 the peer could not pass through it,
    // and every folder below would look unreachable whatever its own mode.
    PeerFolder() : dir_(QStringLiteral("/tmp/orvel-local-folder-XXXXXX")) {
        if (dir_.isValid()) ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    }
    // This body runs before the members are destroyed, so the bits are back by the time dir_
    // removes its tree.
    ~PeerFolder() {
        // Give every folder back its bits so the temporary folder can be removed.
        for (const QString& sub : made_) ::chmod(QFile::encodeName(sub).constData(), 0755);
    }
    bool isValid() const { return dir_.isValid(); }
    // Entries are created first and the mode is set last: in a 0555 folder an ordinary user could
    // no longer create them. chmod also gives the exact bits, which mkpath leaves to the umask.
    QString folder(const QString& name, int entries, mode_t mode) {
        const QString path = dir_.filePath(name);
        QDir().mkpath(path);
        for (int i = 0; i < entries; ++i) {
            QFile f(path + QStringLiteral("/entry%1").arg(i));
            f.open(QIODevice::WriteOnly);
        }
        ::chmod(QFile::encodeName(path).constData(), mode);
        made_.append(path);
        return path;
    }

private:
    QTemporaryDir dir_;
    QStringList made_;
};

TEST(LocalFolderEngine, PathsThatAreNoUsableFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("plain.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    // The link itself exists, but its target "gone" was never created; the engine has to answer
    // for the target.
    QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling")));
    // Folded as text, "/a", NUL, "/.." would lead back to the temporary folder, which exists. The
    // expected answer is still "Nothing exists", with the whole path quoted.
    const QString withNul = dir.path() + QStringLiteral("/a") + QChar(0) + QStringLiteral("/..");
    const QString missing = QStringLiteral("orvel-missing-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The home folder is the user database's, not $HOME (which the test main moved elsewhere).
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const QString home = QFile::decodeName(me->pw_dir);
    // If both were the same folder, the "~/" cases could not show which of the two the engine
    // expands to.
    ASSERT_NE(qEnvironmentVariable("HOME"), home);

    const struct {
        QString path;
        QString message;
    } cases[] = {
        {QString(), QStringLiteral("No folder set.")},
        {QStringLiteral("   "), QStringLiteral("No folder set.")},
        {QStringLiteral(" \t\n"), QStringLiteral("No folder set.")},
        {QStringLiteral("~/") + missing, QStringLiteral("Nothing exists at ") + home + u'/' + missing + u'.'},
        {QStringLiteral("  ~/") + missing + QStringLiteral("\n"),
         QStringLiteral("Nothing exists at ") + home + u'/' + missing + u'.'},
        {dir.filePath(QStringLiteral("dangling")),
         QStringLiteral("Nothing exists at ") + dir.filePath(QStringLiteral("dangling")) + u'.'},
        {withNul, QStringLiteral("Nothing exists at ") + withNul + u'.'},
        {file, QStringLiteral("That path is a file, not a folder.")},
    };
    for (const auto& c : cases) {
        const ConnectionTestResult r = orveltest::resultOf(LocalFolderConnectorEngine().test(folderRequest(c.path)));
        EXPECT_FALSE(r.success) << c.path.toStdString();
        EXPECT_EQ(r.message, c.message) << c.path.toStdString();
        // These failures explain themselves; a hint is expected only for the unreadable folder
        // further down.
        EXPECT_EQ(r.hint, std::nullopt) << c.path.toStdString();
        EXPECT_EQ(r.trustChallenge, std::nullopt);
    }
}

TEST(LocalFolderEngine, CountsEveryEntryHiddenOnesIncluded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.txt", "b.txt", ".hidden", ".config"})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    QDir(dir.path()).mkdir(QStringLiteral(".git"));
    QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("broken-link")));
    QFile(dir.filePath(QStringLiteral("sub/deeper.txt"))).open(QIODevice::WriteOnly);

    // Blanks and line breaks around the path are not part of it.
    const ConnectionTestResult r =
        orveltest::resultOf(LocalFolderConnectorEngine().test(folderRequest(QStringLiteral("  ") + dir.path() + "\n")));
    EXPECT_EQ(r, ConnectionTestResult::succeeded(QStringLiteral("7 items")));

    QTemporaryDir empty;
    EXPECT_EQ(LocalFolderConnectorEngine::run(folderRequest(empty.path())).message, QStringLiteral("0 items"));
}

TEST(LocalFolderEngine, ReadOnlyAndUnreadableFoldersForAnUnprivilegedUser) {
    PeerFolder folders;
    ASSERT_TRUE(folders.isValid());
    const QString readOnly = folders.folder(QStringLiteral("read-only"), 1, 0555);
    // Under root the folder is root's, so 0700 already shuts the peer out. Otherwise the test's
    // own user owns it and would get in, hence the 0000 on the next line.
    const QString unreadable = folders.folder(QStringLiteral("unreadable"), 3, 0700);
    if (::geteuid() != 0) ::chmod(QFile::encodeName(unreadable).constData(), 0000);

    EXPECT_EQ(answerAsPeer(readOnly), ConnectionTestResult::succeeded(QStringLiteral("1 item \u00B7 read-only")));
    EXPECT_EQ(answerAsPeer(unreadable),
              ConnectionTestResult::failed(QStringLiteral("The folder exists but can\u2019t be read."),
                                           QStringLiteral("Check the folder's permissions in your file manager.")));

    // The variable changes only the hint, so it is set for a single call and removed at once; left
    // in place it would reach later tests in this process.
    qputenv("APP_SANDBOX_CONTAINER_ID", "org.example.test");
    const ConnectionTestResult sandboxed = answerAsPeer(unreadable);
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_EQ(sandboxed.hint, QStringLiteral("Grant access to it in Settings > Folders, then test again."));
}

}  // namespace local_folder_engine_test
