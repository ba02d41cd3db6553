// Without a Secret Service the keychain store stores nothing anywhere: no plaintext fall-back.
#include "common/prefs/DefaultsSuite.h"
#include "security/KeychainStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace keychain_nobus_test {

namespace {

using Slot = KeychainStore::Slot;
using Scope = KeychainStore::Scope;

// path → size and modification time of everything under the folder.
QMap<QString, QPair<qint64, qint64>> snapshot(const QString& root) {
    QMap<QString, QPair<qint64, qint64>> files;
    // Hidden takes in dot folders such as .config, and System takes in sockets, so the dead bus
    // socket gets an entry too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Folders are recorded as well: a file created and removed again between two snapshots can
        // still show as a changed folder time.
        files.insert(info.filePath(), {info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return files;
}

// A socket file nobody listens on: the bus address exists but refuses every connection.
QString deadSocket() {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/dead-bus");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // The copy brings no terminating zero; the zeroed addr supplies it.
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    // bind creates the socket file, and close leaves it on disk. Without a listen call, connecting
    // is refused. A path that already exists makes bind fail, so a second call under the same home
    // returns a null string.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound ? path : QString();
}

TEST(NoSecretService, SaveAnswersFalseAndWritesNothing) {
    const QString socket = deadSocket();
    ASSERT_FALSE(socket.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.toStdString()).c_str(), 1);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The suite exists before the snapshot: reading the sync preference may create it.
    EXPECT_TRUE(KeychainStore::synchronizingAllowed());

    const QString home = QString::fromStdString(orveltest::testHome());
    // Taken after the socket and the suite exist, so neither counts as a change.
    const auto before = snapshot(home);
    const QString secret = QStringLiteral("never-on-disk-7f3a9c");
    const QUuid id = QUuid::createUuid();
    for (Slot slot : {Slot::secret, Slot::passphrase, Slot::primary}) {
        EXPECT_FALSE(KeychainStore::save(secret, id, slot, Scope::synced));
        EXPECT_FALSE(KeychainStore::save(secret, id, slot, Scope::thisDevice));
        EXPECT_EQ(KeychainStore::read(id, slot), std::nullopt);
        // The outcome is missing, as read's nullopt and the false from exists suggest, though the
        // save before it failed.
        EXPECT_EQ(KeychainStore::readItem(id, slot, true).kind, KeychainStore::ReadOutcomeKind::missing);
        EXPECT_FALSE(KeychainStore::exists(id, slot));
        EXPECT_FALSE(KeychainStore::deleteItem(id, slot));
    }
    EXPECT_EQ(snapshot(home), before);

    // The paths from before are enough here, as the comparison above reports any new one. Reading
    // the contents also covers a write that left size and time alike.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile f(it.key());
        // Folders and the socket are not regular files and are passed over.
        if (!QFileInfo(it.key()).isFile() || !f.open(QIODevice::ReadOnly)) continue;
        EXPECT_FALSE(f.readAll().contains(secret.toUtf8())) << it.key().toStdString();
    }
}

}  // namespace

}  // namespace keychain_nobus_test
