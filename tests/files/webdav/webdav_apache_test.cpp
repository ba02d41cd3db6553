// The WebDAV client against Apache's mod_dav on loopback.

#include "files/backends/webdav/WebDAVEngine.h"
#include "support/Peers.h"

#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webdav_apache_test {

namespace {

// An empty argument means the peer's own password; a test passes another one to be refused. The
// connection is plain HTTP.
WebDAVConfig peerConfig(const QString& password = {}) {
    const auto p = orveltest::requirePeer("apache-dav");
    WebDAVConfig c;
    c.host = QString::fromStdString(p.get("host"));
    c.port = p.port();
    c.usesTLS = false;
    c.username = QString::fromStdString(p.get("user"));
    c.password = password.isEmpty() ? QString::fromStdString(p.get("password")) : password;
    return c;
}

using orveltest::resultOf;

// An existing file of that name is overwritten. The bytes are flushed when the QFile goes out of
// scope, so the returned path can be uploaded at once. A failed open is recorded but does not stop
// the test.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// An unreadable file reads as empty, which fails any comparison with non-empty text.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Runs one folder through its whole life: create, fill, list, read back, replace, provoke
// refusals, remove. Each call is awaited before the next, because the later checks count on
// exactly the two files uploaded at the start.
TEST(WebDAVApache, ListStatTransferAndRefusals) {
    const WebDAVConfig c = peerConfig();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The process id keeps runs that overlap on one server apart; creating a folder that already
    // exists is refused, as checked further down.
    const QString folder = QStringLiteral("case-") + QString::number(::getpid());
    ASSERT_TRUE(resultOf(WebDAVEngine::makeDirectory(c, folder, 30)).ok());

    QByteArray binary;
    // As 7 is odd, the low byte goes through all 256 values before repeating: 0, 7, 14 and so on
    // to 252 at i = 36, then 259, which wraps to 3. Zero bytes and line ends are thus included,
    // and any text conversion on the way would show.
    for (int i = 0; i < 70000; ++i) binary += char(i * 7);
    const QString one = writeFile(dir, "one", binary);
    // The space in the name has to survive the trip through a URL. No tag is passed, so the upload
    // is unconditional.
    ASSERT_TRUE(resultOf(WebDAVEngine::upload(c, folder + "/a file.bin", one, std::nullopt, 30)).ok());
    ASSERT_TRUE(
        resultOf(WebDAVEngine::upload(c, folder + "/b.txt", writeFile(dir, "b", "bee"), std::nullopt, 30)).ok());

    const auto listed = resultOf(WebDAVEngine::list(c, folder, 30));
    ASSERT_TRUE(listed.ok()) << listed.error.message.toStdString();
    QStringList names;
    for (const WebDAVEntry& e : *listed.value) names << e.name;
    // The order of the server's answer is not relied on.
    names.sort();
    EXPECT_EQ(names, QStringList({"a file.bin", "b.txt"})) << "members only, no temporary file left";

    const auto st = resultOf(WebDAVEngine::stat(c, folder + "/a file.bin", 30));
    // Two levels: the outer value says that the request worked, the inner one whether the path
    // exists. For a missing path the call still succeeds and the inner value is empty.
    ASSERT_TRUE(st.ok() && st.value->has_value());
    const WebDAVEntry& entry = **st.value;
    EXPECT_EQ(entry.size, binary.size());
    ASSERT_TRUE(entry.entityTag);
    EXPECT_TRUE(entry.entityTag->endsWith('"')) << "kept as sent, quotes and weak prefix included";
    EXPECT_TRUE(entry.modified);
    const auto missing = resultOf(WebDAVEngine::stat(c, folder + "/missing", 30));
    ASSERT_TRUE(missing.ok()) << missing.error.message.toStdString();
    EXPECT_FALSE(missing.value->has_value());

    const QString back = dir.filePath("back");
    // The result is the number of bytes received, here 70000.
    EXPECT_EQ(resultOf(WebDAVEngine::download(c, folder + "/a file.bin", back, 30)).value, binary.size());
    EXPECT_EQ(readFile(back), binary);

    // Replaced whole; a stale tag is refused and leaves no temporary file.
    ASSERT_TRUE(
        resultOf(WebDAVEngine::upload(c, folder + "/b.txt", writeFile(dir, "b2", "bumblebee"), entry.entityTag, 30))
            .error.message == "Rename failed (HTTP 412)");
    // The tag refused just above came from the other file, so it could not match b.txt. The same
    // text without a tag goes through, and the result is its length, 9 bytes.
    EXPECT_EQ(
        resultOf(WebDAVEngine::upload(c, folder + "/b.txt", writeFile(dir, "b3", "bumblebee"), std::nullopt, 30)).value,
        9);
    ASSERT_TRUE(resultOf(WebDAVEngine::download(c, folder + "/b.txt", back, 30)).ok());
    EXPECT_EQ(readFile(back), "bumblebee");
    const auto after = resultOf(WebDAVEngine::list(c, folder, 30));
    ASSERT_TRUE(after.ok());
    for (const WebDAVEntry& e : *after.value) EXPECT_FALSE(e.name.contains(".orvel-")) << e.name.toStdString();
    // Still two entries: the replacement added no second file.
    EXPECT_EQ(after.value->size(), 2);

    // The whole error is compared, both texts and the status. A WebDAV server answers 405 to
    // creating a collection where something already exists.
    EXPECT_EQ(
        resultOf(WebDAVEngine::makeDirectory(c, folder, 30)).error,
        (WebDAVError{"Create folder failed (HTTP 405)",
                     "The server refused the request at this path. It may already exist, or the path may not be a "
                     "WebDAV collection.",
                     405,
                     {}}));
    // Removing what is not there counts as success.
    EXPECT_TRUE(resultOf(WebDAVEngine::remove(c, folder + "/never-there", 30)).ok());
    EXPECT_EQ(resultOf(WebDAVEngine::list(peerConfig("wrong"), folder, 30)).error,
              (WebDAVError{"List failed (HTTP 401)", "The server rejected the username or password.", 401, {}}));
    // The folder still holds both files; one request removes it with its content.
    EXPECT_TRUE(resultOf(WebDAVEngine::remove(c, folder, 30)).ok());
}

// A save of a file read before, with a strong tag, is one PUT to the file with If-Match on
// that tag: it replaces the text while the file is unchanged, is refused (412) once it changed,
// and leaves no temporary name. A link on the server is written as the server resolves a PUT
// to it: Apache's mod_dav_fs puts the new file in the link's place.
TEST(WebDAVApache, ASaveWithItsTagIsOneConditionalPutToTheFile) {
    const WebDAVConfig c = peerConfig();
    // The served folder as a local path. The test uses it to make a link, set file times and read
    // results without going through the client.
    const std::string root = orveltest::requirePeer("apache-dav").get("root");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QStringLiteral("save-") + QString::number(::getpid());
    ASSERT_TRUE(resultOf(WebDAVEngine::makeDirectory(c, folder, 30)).ok());
    const std::string onServer = root + "/" + folder.toStdString();
    for (const char* name : {"t.txt", "u.txt"})
        ASSERT_TRUE(
            resultOf(WebDAVEngine::upload(c, folder + "/" + name, writeFile(dir, "a", "first"), std::nullopt, 30))
                .ok());
    // The target is relative, so it resolves next to the link, inside the same folder.
    ASSERT_EQ(::symlink("u.txt", (onServer + "/link.txt").c_str()), 0);
    // Older than a second, so the server's tags are strong ones.
    const auto backdate = [&](const char* name) {
        // Access and modification time are set to the same past moment. The call follows links.
        const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
        ::utimensat(AT_FDCWD, (onServer + "/" + name).c_str(), times, 0);
    };
    // A missing entry or tag is recorded as a failure and gives an empty string, so the test can
    // go on without dereferencing an empty value.
    const auto tagOf = [&](const QString& path) {
        const auto st = resultOf(WebDAVEngine::stat(c, path, 30));
        EXPECT_TRUE(st.ok() && st.value->has_value() && (*st.value)->entityTag) << path.toStdString();
        return st.ok() && st.value->has_value() ? (*st.value)->entityTag.value_or(QString()) : QString();
    };

    // Must come before the tag is read, because Apache derives the tag from the modification time
    // and size.
    backdate("t.txt");
    const QString tag = tagOf(folder + "/t.txt");
    EXPECT_FALSE(tag.startsWith(QLatin1String("W/"))) << tag.toStdString();
    const auto saved = resultOf(WebDAVEngine::upload(c, folder + "/t.txt", writeFile(dir, "b", "second"), tag, 30));
    EXPECT_TRUE(saved.ok()) << saved.error.message.toStdString();
    EXPECT_EQ(readFile(QString::fromStdString(onServer + "/t.txt")), "second");
    // Puts the modification time back to the one the old tag was made from. The tag still differs
    // because the size does: "first" has 5 bytes, "second" has 6.
    backdate("t.txt");
    EXPECT_EQ(resultOf(WebDAVEngine::upload(c, folder + "/t.txt", writeFile(dir, "c", "late"), tag, 30)).error.message,
              "Upload failed (HTTP 412)");
    // The refused save must leave the text of the accepted one.
    EXPECT_EQ(readFile(QString::fromStdString(onServer + "/t.txt")), "second");

    // The link's target is the file to backdate: the server follows the link when it makes the tag
    // for link.txt.
    backdate("u.txt");
    const auto throughLink = resultOf(
        WebDAVEngine::upload(c, folder + "/link.txt", writeFile(dir, "d", "linked"), tagOf(folder + "/link.txt"), 30));
    EXPECT_TRUE(throughLink.ok()) << throughLink.error.message.toStdString();
    const QString back = dir.filePath("back");
    // Read through the link's own path, which must give the new text whether or not it is still a
    // link.
    ASSERT_TRUE(resultOf(WebDAVEngine::download(c, folder + "/link.txt", back, 30)).ok());
    EXPECT_EQ(readFile(back), "linked");

    const auto after = resultOf(WebDAVEngine::list(c, folder, 30));
    ASSERT_TRUE(after.ok());
    for (const WebDAVEntry& e : *after.value) EXPECT_FALSE(e.name.contains(".orvel-")) << e.name.toStdString();
    // t.txt, u.txt and link.txt, with nothing added by the saves.
    EXPECT_EQ(after.value->size(), 3);
    ::unlink((onServer + "/link.txt").c_str());
    EXPECT_TRUE(resultOf(WebDAVEngine::remove(c, folder, 30)).ok());
}

}  // namespace webdav_apache_test
