// Terminal sessions give their sockets back: sessions opened and ended, and attempts that stop
// at the trust question.
#include "../connect/SshOpen.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/MemorySecretBackend.h"
#include "ssh/SSHTerminalModel.h"
#include "support/OpenSockets.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include "support/QtestEntry.h"

namespace tst_ssh_descriptors {

namespace {

using Model = SSHTerminalModel;
using PhaseKind = SSHTerminalModel::PhaseKind;
// Twenty rounds turn a leak of even one socket per session into a count twenty above the baseline,
// which a single stray socket could not be mistaken for.
constexpr int kCycles = 20;
constexpr int kWaitMs = 60000;

}  // namespace

class TstSSHDescriptors : public QObject {
    Q_OBJECT

private:
    std::optional<orveltest::Peer> sshd_;
    QTemporaryDir dir_;
    QString pin_;
    // The records connection() makes, kept until cleanupTestCase() deletes them, because the
    // models work on them through plain pointers.
    QList<QObject*> owned_;

    // An SSH connection to the peer with a password login; `pin` empty asks the trust question.
    Connection* connection(const QString& pin) {
        auto* login = new Credential(QStringLiteral("login"), CredentialType::usernamePassword,
                                     QString::fromStdString(sshd_->get("user")), QString(), 0);
        owned_.append(login);
        // The password is filed under the credential's id, so each call to connection() adds an
        // entry of its own to the in-memory store.
        KeychainStore::save(QString::fromStdString(sshd_->get("password")), login->id(), SecretSlot::secret,
                            SecretScope::thisDevice);
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("term-sockets"), QString(), ConnectionKind::ssh,
                                 false, QString(), nullptr, login);
        owned_.append(c);
        ConnectionFields f = c->fields();
        f.host = QStringLiteral("127.0.0.1");
        f.port = sshd_->port();
        f.pinnedCertSHA256 = pin;
        c->setFields(f);
        return c;
    }

    // Opens a session on the connection until it is ready (or ends), then closes it; answers
    // the phase it reached.
    static PhaseKind session(Connection* c) {
        // The model is a local, so its destructor has run too by the time the caller counts
        // sockets.
        Model m(c);
        m.startIfNeeded();
        (void)QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready || m.phase().kind == PhaseKind::ended; },
                              kWaitMs);
        // Read before disconnect(), so the answer is the phase the attempt came to by itself. A
        // wait that ran out needs no check here: the phase is then neither ready nor ended, and
        // the caller's comparison fails.
        const PhaseKind reached = m.phase().kind;
        m.disconnect();
        return reached;
    }

private Q_SLOTS:
    void initTestCase() {
        sshd_ = orveltest::peer("sshd");
        QVERIFY2(sshd_, "the sshd peer is not running");
        QVERIFY(dir_.isValid());
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        // Opening for writing creates an empty known_hosts. With no key listed there, the pin on
        // the connection decides whether the trust question comes up.
        QFile f(dir_.filePath(QStringLiteral("known_hosts")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        KnownHosts::setPathOverride(f.fileName());
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_->get("host_ed25519"))));
        // A SHA-256 in hex has 64 digits; any other length means there is no usable pin for the
        // pinned row.
        QCOMPARE(pin_.size(), 64);
    }
    void cleanupTestCase() {
        qDeleteAll(owned_);
        KnownHosts::setPathOverride(std::nullopt);
    }

    void sessionsLeaveNoSocket_data() {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<PhaseKind>("reaches");
        QTest::newRow("opened and closed") << true << PhaseKind::ready;
        // Without a pin the peer's key is unknown, so the attempt ends before there is a shell;
        // the socket it dialled has to go back all the same.
        QTest::newRow("stopped at the trust question") << false << PhaseKind::ended;
    }
    void sessionsLeaveNoSocket() {
        QFETCH(bool, pinned);
        QFETCH(PhaseKind, reaches);
        Connection* c = connection(pinned ? pin_ : QString());
        QCOMPARE(session(c), reaches);  // the first also sets up what lives for the whole process
        const int before = orveltest::openSockets();
        for (int i = 0; i < kCycles; ++i) QCOMPARE(session(c), reaches);
        // A count under the baseline passes as well, since what matters is that the cycles add
        // nothing.
        QVERIFY2(orveltest::socketsSettleAt(before) <= before, qPrintable(QString::number(orveltest::openSockets())));
    }
};

ORVEL_QTEST_ENTRY(ssh_descriptors) { return orveltest::runQtestInHome<TstSSHDescriptors>(argc, argv); }

}  // namespace tst_ssh_descriptors

#include "tst_ssh_descriptors.moc"
