// The tilde form of paths: "~" is the user database's home folder, not $HOME (which the test
// main points at a temporary folder).

#include "common/HomePaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace home_paths_test {

namespace {

QString homeFromUserDatabase() {
    const passwd* entry = ::getpwuid(::getuid());
    EXPECT_NE(entry, nullptr);
    QString home = entry ? QFile::decodeName(entry->pw_dir) : QString();
    while (home.size() > 1 && home.endsWith('/')) home.chop(1);
    return home;
}

}  // namespace

TEST(HomePaths, TildeExpandsToTheUserDatabasesHome) {
    const QString home = homeFromUserDatabase();
    ASSERT_FALSE(home.isEmpty());
    // The test main moved HOME elsewhere; the helpers must not follow it.
    ASSERT_NE(QDir::homePath(), home);
    EXPECT_EQ(realHomeFolder(), home);

    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    const QString rootHome = QFile::decodeName(root->pw_dir);
    const struct {
        const char* path;
        QString expected;
    } cases[] = {
        {"~", home},
        {"~/", home},
        {"~/.ssh/id", home + "/.ssh/id"},
        {"~/src/", home + "/src"},
        {"~root/x", rootHome + "/x"},
        {"~root", rootHome},
        // Another user's name that the user database does not know: left as it is.
        {"~no-such-user-orvel/x", "~no-such-user-orvel/x"},
        // Nothing is resolved or standardised: callers that check a folder policy canonicalise.
        {"/a/../b", "/a/../b"},
        {"~/../x", home + "/../x"},
        {"rel", "rel"},
        {"", ""},
        {"a~/b", "a~/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandingTilde(QString::fromUtf8(c.path)), c.expected) << c.path;
    EXPECT_EQ(expandingTilde(QStringLiteral("~ro") + QChar(u'\0') + QStringLiteral("ot/x")),
              QStringLiteral("~ro") + QChar(u'\0') + QStringLiteral("ot/x"));
}

TEST(HomePaths, AbbreviatingComparesPlainText) {
    const QString home = QStringLiteral("/home/someone");
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/someone", "~"},
        {"/home/someone/src", "~/src"},
        {"/home/someoneelse/src", "/home/someoneelse/src"},
        {"/home/someone/", "~/"},
        {"/HOME/someone/src", "/HOME/someone/src"},
        {"/home", "/home"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(abbreviatingHome(QString::fromUtf8(c.path), home), QString::fromUtf8(c.expected)) << c.path;
    // Without a home given, the real one: the two helpers undo each other.
    EXPECT_EQ(abbreviatingHome(expandingTilde(QStringLiteral("~/.ssh/id"))), QStringLiteral("~/.ssh/id"));
}

}  // namespace home_paths_test
