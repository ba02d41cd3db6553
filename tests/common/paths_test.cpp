/*
 * Checks how OrvelPaths turns the XDG variables and HOME into the product's folders. The tests
 * change the real process environment through a scoped guard and expect the next call to see the
 * change, so OrvelPaths must read the variables afresh rather than keep an earlier answer.
 */
#include "common/Paths.h"

#include <gtest/gtest.h>

#include <QDir>

namespace paths_test {

namespace {

// A null value unsets the variable, while "" sets it to empty. The old state is read in the
// initialisers, before the body changes anything, and had keeps apart a variable that was empty
// from one that was not set, so the destructor restores either exactly.
struct EnvGuard {
    QByteArray name, old;
    bool had;
    EnvGuard(const char* n, const QByteArray& v) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        if (v.isNull())
            qunsetenv(n);
        else
            qputenv(n, v);
    }
    ~EnvGuard() {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

}  // namespace

TEST(Paths, MapsProductFoldersOntoXdg) {
    EnvGuard d("XDG_DATA_HOME", "/x/data"), c("XDG_CACHE_HOME", "/x/cache"), s("XDG_STATE_HOME", "/x/state"),
        f("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(OrvelPaths::applicationSupport(), "/x/data/Orvel");
    EXPECT_EQ(OrvelPaths::groupContainer(), "/x/data/Orvel");
    EXPECT_EQ(OrvelPaths::caches(), "/x/cache/Orvel");
    EXPECT_EQ(OrvelPaths::logs(), "/x/state/Orvel/Logs");
    EXPECT_EQ(OrvelPaths::defaultsSuite(), "/x/config/Orvel");
}

TEST(Paths, UnsetEmptyOrRelativeXdgFallsBackUnderHome) {
    EnvGuard h("HOME", "/home/tester");
    struct Case {
        const char* var;
        QByteArray value;
        QString expected;
    };
    // Unset, empty and relative values must all give the same default, as the XDG rules ask.
    const Case cases[] = {
        {"XDG_DATA_HOME", QByteArray(), "/home/tester/.local/share/Orvel"},
        {"XDG_DATA_HOME", "", "/home/tester/.local/share/Orvel"},
        {"XDG_DATA_HOME", "relative/dir", "/home/tester/.local/share/Orvel"},
    };
    for (const auto& cs : cases) {
        // Ends with each pass, so every row starts from the same environment.
        EnvGuard g(cs.var, cs.value);
        EXPECT_EQ(OrvelPaths::applicationSupport(), cs.expected) << cs.value.constData();
    }
    EnvGuard c("XDG_CACHE_HOME", QByteArray()), s("XDG_STATE_HOME", QByteArray()), f("XDG_CONFIG_HOME", QByteArray());
    EXPECT_EQ(OrvelPaths::caches(), "/home/tester/.cache/Orvel");
    EXPECT_EQ(OrvelPaths::logs(), "/home/tester/.local/state/Orvel/Logs");
    EXPECT_EQ(OrvelPaths::defaultsSuite(), "/home/tester/.config/Orvel");
}

TEST(Paths, TestsRunInAnIsolatedHome) {
    // The test main points every base folder into a temporary folder of its own.
    EXPECT_TRUE(OrvelPaths::xdgDataHome().startsWith(QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME")))));
    EXPECT_NE(QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME"))), QDir::homePath() + "/../root");
    EXPECT_TRUE(OrvelPaths::ensureDir(OrvelPaths::logs()));
    EXPECT_TRUE(QDir(OrvelPaths::logs()).exists());
}

}  // namespace paths_test
