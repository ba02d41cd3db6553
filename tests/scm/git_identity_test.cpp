/*
 * Checks how a git user name and email are found in config files and which file is named as their
 * source. The fixture lays out a home and a repository folder in a temporary directory; its tests
 * write config text there and load the identity through those paths, without running git. Parsing
 * is checked apart from that, on plain strings. Within a fixture test the files stay from step to
 * step, so each expectation depends on what was written or removed before it.
 */
#include "scm/GitIdentity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace git_identity_test {

class GitIdentityFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.filePath(QStringLiteral("home"));
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/.git")));
        ASSERT_TRUE(QDir().mkpath(home_ + QStringLiteral("/.config/git")));
    }
    // The path is relative to the temporary directory, not to home_. Truncating means a second
    // write replaces the whole file, and the QFile closes on return, so the text is on disk before
    // the next load.
    void write(const QString& relative, const QByteArray& text) {
        const QString path = dir_.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // nullopt passes no XDG folder at all, which is a different argument from an empty string; the
    // tests use both.
    std::optional<GitIdentity> load(const std::optional<QString>& xdg = std::nullopt) {
        return GitIdentity::load(repo_, home_, xdg);
    }
    QTemporaryDir dir_;
    QString home_;
    QString repo_;
};

TEST_F(GitIdentityFiles, SearchOrderAndSources) {
    EXPECT_EQ(load(), std::nullopt);

    write(QStringLiteral("home/.gitconfig"), "[user]\n\tname = Global Name\n\temail = global@example.org\n");
    EXPECT_EQ(load(), (GitIdentity{QStringLiteral("Global Name"), QStringLiteral("global@example.org"),
                                   QStringLiteral("~/.gitconfig")}));

    write(QStringLiteral("repo/.git/config"), "[core]\n\tbare = false\n[user]\n\tname = Repo Name\n");
    // Name and email are looked up separately: the repository file has only a name, so the email
    // still comes from ~/.gitconfig. The source shown is the file that gave the name.
    EXPECT_EQ(load(), (GitIdentity{QStringLiteral("Repo Name"), QStringLiteral("global@example.org"),
                                   QStringLiteral("this repository")}));

    // The XDG file is the last one asked, and always named by its usual place.
    ASSERT_TRUE(QFile::remove(dir_.filePath(QStringLiteral("home/.gitconfig"))));
    write(QStringLiteral("home/.config/git/config"), "[user]\nemail = home-xdg@example.org\n");
    write(QStringLiteral("xdg/git/config"), "[user]\nemail = set-xdg@example.org\n");
    const QString viaXdg = QStringLiteral("~/.config/git/config");
    // Both XDG files exist now, and the one in the folder passed in wins over the one under home.
    EXPECT_EQ(load(dir_.filePath(QStringLiteral("xdg"))),
              (GitIdentity{QStringLiteral("Repo Name"), QStringLiteral("set-xdg@example.org"),
                           QStringLiteral("this repository")}));
    // An empty XDG folder counts as not set, so the file under home/.config is read.
    EXPECT_EQ(load(QString()), (GitIdentity{QStringLiteral("Repo Name"), QStringLiteral("home-xdg@example.org"),
                                            QStringLiteral("this repository")}));
    ASSERT_TRUE(QFile::remove(repo_ + QStringLiteral("/.git/config")));
    write(QStringLiteral("home/.config/git/config"), "[user]\nname = X\nemail = home-xdg@example.org\n");
    EXPECT_EQ(load(QString()), (GitIdentity{QStringLiteral("X"), QStringLiteral("home-xdg@example.org"), viaXdg}));

    // A key with an empty value still counts as found. The search does not go on to the name X in
    // the XDG file, and the result is an identity that exists but is not complete.
    write(QStringLiteral("home/.gitconfig"), "[user]\nname =\nemail = e@example.org\n");
    const auto emptyName = load();
    ASSERT_TRUE(emptyName);
    EXPECT_EQ(emptyName->name, QString());
    EXPECT_FALSE(emptyName->isComplete());
}

TEST(GitIdentityParse, UserSection) {
    using Pair = std::pair<std::optional<QString>, std::optional<QString>>;
    const auto some = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    // Each pair is name, then email. In the first row " # work address" is cut off as a comment,
    // while the quotes keep the semicolon in "A; B". A repeated key takes its last value, so a
    // then b gives b. A bare "email" without an equals sign gives nothing, but "email = ;" gives
    // an empty string.
    const struct {
        const char* text;
        Pair expected;
    } cases[] = {
        {"[user]\nemail = someone # work address\nname = \"A; B\"\n", {some("A; B"), some("someone")}},
        {"[USER]\n  Name = x\n", {some("x"), std::nullopt}},
        {"[ user ]\r\nname=y\r\n", {some("y"), std::nullopt}},
        {"[user \"sub\"]\nname = x\n[core]\nname = z\n", {std::nullopt, std::nullopt}},
        {"name = before\nemail = any\n[user]\n", {std::nullopt, std::nullopt}},
        {"[user]\nname = a\nname = b\n; name = c\n# email = d\nemail\n", {some("b"), std::nullopt}},
        {"[user]\nemail = ;\nname = \"\"\n", {some(""), some("")}},
    };
    for (const auto& c : cases) EXPECT_EQ(GitIdentity::parseUser(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST_F(GitIdentityFiles, OnlySmallRegularUtf8FilesAreRead) {
    // This is the file to fall back on. Each unsuitable ~/.gitconfig below must be passed over as
    // a whole, which shows as this identity with this source.
    write(QStringLiteral("home/.config/git/config"), "[user]\nname = Xdg\nemail = xdg@example.org\n");
    const GitIdentity fromXdg{QStringLiteral("Xdg"), QStringLiteral("xdg@example.org"),
                              QStringLiteral("~/.config/git/config")};
    const QString global = home_ + QStringLiteral("/.gitconfig");

    // A FIFO would block a plain read for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(global).constData(), 0600), 0);
    // Runs on its own thread so that a blocked read shows up as a timeout after 5 seconds instead
    // of hanging the test.
    auto loading = std::async(std::launch::async, [this] { return load(); });
    if (loading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the read waits on the FIFO";
        // A writer that goes away again ends the blocked read.
        ::close(::open(QFile::encodeName(global).constData(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(loading.get(), fromXdg);
    // The FIFO has to go before the next write, which would otherwise open it for writing and
    // block with no reader.
    ASSERT_TRUE(QFile::remove(global));

    QByteArray huge = "[user]\nname = Huge\nemail = huge@example.org\n";
    // The user section comes first and is valid, and the 2 MiB after it are just a comment, so
    // size is the only reason to refuse the file.
    huge.append(QByteArray(2 * 1024 * 1024, '#'));
    write(QStringLiteral("home/.gitconfig"), huge);
    EXPECT_EQ(load(), fromXdg);

    // The byte f6 followed by a plain r is not valid UTF-8. The email is plain ASCII, yet it is
    // not taken either.
    write(QStringLiteral("home/.gitconfig"), "[user]\nname = J\xf6rg\nemail = latin@example.org\n");
    EXPECT_EQ(load(), fromXdg);

    // The same letter as the two bytes c3 b6 is valid, so ~/.gitconfig comes before the XDG file
    // again.
    write(QStringLiteral("home/.gitconfig"), "[user]\nname = J\xc3\xb6rg\nemail = utf8@example.org\n");
    EXPECT_EQ(load()->name, QStringLiteral("J\u00f6rg"));
}

}  // namespace git_identity_test
