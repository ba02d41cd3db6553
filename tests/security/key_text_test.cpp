#include "PrintQString.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "security/SSHKeyField.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace key_text_test {

using orveltest::JournalSink;

namespace {

const QString kKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                                    "-----END OPENSSH PRIVATE KEY-----");
const QString kCert =
    QStringLiteral("ssh-ed25519-cert-v01@openssh.com AAAAIHNzaC1lZDI1NTE5LWNlcnQtdjAxQG9wZW5zc2guY29t me@host");

QString keyDir() {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/keys");
    QDir().mkpath(dir);
    return dir;
}

QString writeKeyFile(const QString& name, const QByteArray& bytes) {
    const QString path = keyDir() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

std::optional<QString> resolve(const QString& path) {
    return SSHKeyField::resolveKeyText(QStringLiteral("file://") + path);
}

// The debug switches of the connections category, on for one test.
class KeyTextLog : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
        ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::connections), true));
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
    }
    void TearDown() override {
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        suite.remove(QStringLiteral("debugLogging"));
        suite.remove(LogCategories::switchKey(LogCategory::connections));
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
    }
};

}  // namespace

TEST(KeyText, PastedKeysAndNothingPassThrough) {
    EXPECT_EQ(SSHKeyField::resolveKeyText(std::nullopt), std::nullopt);
    EXPECT_EQ(SSHKeyField::resolveKeyText(QString()), QString());
    EXPECT_EQ(SSHKeyField::resolveKeyText(kKey + "\n" + kCert), kKey + "\n" + kCert);
    EXPECT_EQ(SSHKeyField::resolveKeyText(QStringLiteral("FILE:///not/a/reference")),
              QStringLiteral("FILE:///not/a/reference"));
}

TEST(KeyText, KeyFileWithAndWithoutItsCertificate) {
    // No certificate beside it: the text exactly, no line feed added.
    const QString bare = writeKeyFile("id_bare", kKey.toUtf8());
    EXPECT_EQ(resolve(bare), kKey);

    struct Case {
        const char* name;
        QString key;
        QByteArray cert;
        QString expected;
    };
    const Case cases[] = {
        {"id_cert", kKey, "  \n" + kCert.toUtf8() + "\r\n\n", kKey + "\n" + kCert + "\n"},
        {"id_cert_nl", kKey + "\n", kCert.toUtf8(), kKey + "\n" + kCert + "\n"},
        {"id_blank_cert", kKey + "\n", " \t\r\n\n ", kKey + "\n"},
        {"id_empty_cert", kKey, "", kKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeKeyFile(c.name, c.key.toUtf8());
        writeKeyFile(QString::fromLatin1(c.name) + "-cert.pub", c.cert);
        EXPECT_EQ(resolve(path), c.expected);
    }

    // A certificate that cannot be read is no failure: the key goes alone.
    const QString lonely = writeKeyFile("id_cert_dir", kKey.toUtf8());
    QDir().mkpath(lonely + "-cert.pub");
    EXPECT_EQ(resolve(lonely), kKey);
    const QString huge = writeKeyFile("id_cert_huge", kKey.toUtf8());
    writeKeyFile("id_cert_huge-cert.pub", QByteArray(2 * 1024 * 1024, 'A'));
    EXPECT_EQ(resolve(huge), kKey);

    // Links are followed to the key.
    const QString link = keyDir() + "/id_link";
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(bare, link));
    EXPECT_EQ(resolve(link), kKey);

    // A pasted key that begins with "file://" is a reference.
    EXPECT_EQ(SSHKeyField::resolveKeyText("file://" + bare), kKey);
}

TEST_F(KeyTextLog, UnreadableFilesGiveTheFailureTextAndOneLogLineWithoutKeyText) {
    JournalSink sink;
    sink.drain();
    const QString missing = keyDir() + "/id_missing";
    EXPECT_EQ(resolve(missing), "unreadable key file " + missing + ": No such file or directory");
    QList<QPair<QString, QString>> lines = sink.drain();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].first, "key file " + missing + " could not be read: No such file or directory");
    EXPECT_EQ(lines[0].second, "connections");

    // Files that are there but refused: none of their text reaches the log or the answer.
    const QString secretLine = QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ");
    const QString big = writeKeyFile("id_big", (kKey + "\n").toUtf8().repeated(2 * 1024 * 1024 / kKey.size() + 1));
    const QString latin1 = writeKeyFile("id_latin1", kKey.toUtf8() + "\n# caf\xe9\n");
    const QString folder = keyDir() + "/id_folder";
    QDir().mkpath(folder);
    struct Case {
        QString path;
        QString reason;
    };
    for (const Case& c :
         {Case{big, "larger than 1 MiB"}, Case{latin1, "not valid UTF-8 text"}, Case{folder, "not a regular file"}}) {
        SCOPED_TRACE(c.path.toStdString());
        const auto text = resolve(c.path);
        EXPECT_EQ(text, "unreadable key file " + c.path + ": " + c.reason);
        lines = sink.drain();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].first, "key file " + c.path + " could not be read: " + c.reason);
        EXPECT_FALSE(lines[0].first.contains(secretLine));
    }

    // In the sandbox the failure says how to grant the folder.
    qputenv("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(resolve(missing), "unreadable key file " + missing +
                                    ": No such file or directory. Grant its folder in Settings > Folders (Grant .ssh "
                                    "Folder), or choose the file again in the credential.");
    EXPECT_EQ(sink.drain().size(), 1);
}

TEST(KeyText, AFifoADeviceOrAHugeFileFailAtOnce) {
    const QString fifo = keyDir() + "/id_fifo";
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = keyDir() + "/id_device";
    QFile::remove(device);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString huge = writeKeyFile("id_huge", QByteArray(2 * 1024 * 1024, 'k'));
    const QString justFits = writeKeyFile("id_fits", QByteArray(1024 * 1024, 'k'));

    struct Case {
        QString path;
        QString reason;
    };
    for (const Case& c :
         {Case{fifo, "not a regular file"}, Case{device, "not a regular file"}, Case{huge, "larger than 1 MiB"}}) {
        SCOPED_TRACE(c.path.toStdString());
        auto pending = std::async(std::launch::async, [&] { return resolve(c.path); });
        if (pending.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not come back within a second";
            // Let a reader stuck on the FIFO go: a writer opens it and closes it at once.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        const auto text = pending.get();
        // What a wrong read brought back would be megabytes: show its start only.
        EXPECT_TRUE(text == "unreadable key file " + c.path + ": " + c.reason)
            << text.value_or("(none)").left(200).toStdString();
    }
    EXPECT_EQ(resolve(justFits)->size(), 1024 * 1024);
}

TEST(KeyText, APathWithANulNeverOpensTheShorterPath) {
    const QString decoy = writeKeyFile("id_decoy", kKey.toUtf8());
    const QString path = decoy + QChar(0) + QStringLiteral("/rest");
    const auto text = resolve(path);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith("unreadable key file ")) << text->toStdString();
    EXPECT_FALSE(text->contains(kKey));
}

}  // namespace key_text_test
