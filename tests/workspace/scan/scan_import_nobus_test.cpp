// The import with no Secret Service answering on the bus: the objects are saved and the result
// names the owners whose values could not be written.
#include "ScanImportFixture.h"
#include "security/KeychainStore.h"
#include "support/TestEnv.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace scan_import_nobus_test {

using namespace scan_import_fixture;

// A socket file nobody listens on: the bus address exists but refuses every connection.
QString stoppedBus() {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/scan-stopped-bus");
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (size_t(p.size()) >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound ? path : QString();
}

TEST(ScanImportNoKeyring, ObjectsAreSavedAndTheUnstoredSecretsNamed) {
    const QString socket = stoppedBus();
    ASSERT_FALSE(socket.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.toStdString()).c_str(), 1);
    KeychainStore::setBackend(nullptr);
    Library lib("scan-import-nobus.store");
    const QList<ScanFinding> findings{login("app", ConnectionKind::mysql, "admin", "pw"),
                                      login("crm", ConnectionKind::postgres, "sales", "pw2"),
                                      login("nopw", ConnectionKind::postgres, "u", std::nullopt)};
    bool turned = false;
    const ScanImport::Outcome outcome = importAll(lib, findings, idsOf(findings), &turned);
    EXPECT_FALSE(outcome.saveError);
    EXPECT_EQ(outcome.unstoredSecrets, (QStringList{"app (admin)", "crm (sales)"}));
    EXPECT_TRUE(turned);
    auto reopened = storetest::open(lib.path);
    EXPECT_EQ(reopened->mainContext()->count<Connection>(), 3);
    EXPECT_EQ(reopened->mainContext()->count<Credential>(), 3);
}

}  // namespace scan_import_nobus_test
