// The jump-host editor's Test against OpenSSH sshd on loopback: trust decisions, the pin the
// form keeps, failures, key files, and that no test leaves a tunnel open.
#include "connect/CoreCallExecutor.h"
#include "security/KnownHosts.h"
#include "security/SSHKeyField.h"
#include "support/Peers.h"
#include "tunnel_sheet_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace tunnel_test_peer_test {

using namespace tunnelsheet;

// The core's own tunnel functions, with every handle they open and close written down.
class TunnelTable {
public:
    TunnelTable() {
        const SSHTunnelPool::CoreFunctions real = SSHTunnelPool::coreFunctions();
        SSHTunnelPool::CoreFunctions recording;
        recording.open = [this, real](auto... args) -> char* {
            char* reply = real.open(args...);
            const auto j = nlohmann::json::parse(reply ? reply : "{}", nullptr, false);
            if (j.is_object() && j.value("handle", int64_t(0)) != 0) {
                std::lock_guard<std::mutex> hold(mutex_);
                open_.insert(j.value("handle", int64_t(0)));
                ++opened_;
            }
            return reply;
        };
        recording.close = [this, real](int64_t handle) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                open_.erase(handle);
            }
            real.close(handle);
        };
        SSHTunnelPool::setCoreFunctions(recording);
    }
    ~TunnelTable() { SSHTunnelPool::setCoreFunctions(std::nullopt); }
    size_t stillOpen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return open_.size();
    }
    int opened() {
        std::lock_guard<std::mutex> hold(mutex_);
        return opened_;
    }

private:
    std::mutex mutex_;
    std::set<int64_t> open_;
    int opened_ = 0;
};

QByteArray hostKeyPin(const QString& pubPath) {
    QFile f(pubPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 2) return {};
    return QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256).toHex();
}

class TunnelTestPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        knownHosts_ = dir_.filePath(QStringLiteral("known_hosts"));
        writeKnownHosts(false);
        KnownHosts::setPathOverride(knownHosts_);
        host_ = QString::fromStdString(sshd_.get("host"));
        port_ = QString::number(sshd_.port());
        user_ = QString::fromStdString(sshd_.get("user"));
        password_ = QString::fromStdString(sshd_.get("password"));
        pin_ = QString::fromLatin1(hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        ASSERT_EQ(pin_.size(), 64);
    }
    void TearDown() override { KnownHosts::setPathOverride(std::nullopt); }

    // known_hosts empty, or listing the server's ed25519 key.
    void writeKnownHosts(bool listsServer) {
        QFile f(knownHosts_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (!listsServer) return;
        QFile pub(QString::fromStdString(sshd_.get("host_ed25519")));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        f.write(QStringLiteral("[127.0.0.1]:%1 ").arg(port_).toUtf8() + pub.readAll());
    }

    void fillServer(TunnelEditorSheet& sheet, const QString& password) {
        fill(sheet, QStringLiteral("peer"), host_, user_, password, port_);
    }

    // Presses Test and waits for the result alert (closing it) or the trust sheet.
    QString runTest(TunnelEditorSheet& sheet, QString* text = nullptr) {
        const QPointer<QMessageBox> before = sheet.alert();
        if (before) before->close();
        if (!QTest::qWaitFor([&] { return sheet.testButton()->isEnabled(); }, waitMs))
            return QStringLiteral("never ready");
        QTest::mouseClick(sheet.testButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet.isTesting());
        EXPECT_FALSE(sheet.testButton()->isEnabled());
        if (!QTest::qWaitFor([&] { return !sheet.isTesting(); }, waitMs)) return QStringLiteral("still testing");
        if (sheet.trustSheet() && sheet.trustSheet()->isVisible()) return QStringLiteral("trust");
        QMessageBox* alert = waitForAlert(sheet);
        if (!alert) return QStringLiteral("no alert");
        if (text) *text = alert->text();
        const QString title = alert->windowTitle();
        alert->close();
        return title;
    }

    // Answers the trust sheet with one of its buttons and waits for the retest's alert.
    QString answerTrust(TunnelEditorSheet& sheet, QPushButton* button, QString* text = nullptr) {
        QTest::mouseClick(button, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return sheet.alert() || (sheet.trustSheet() && sheet.trustSheet()->isVisible()); },
                             waitMs))
            return QStringLiteral("nothing");
        if (!QTest::qWaitFor([&] { return !sheet.isTesting() && sheet.alert(); }, waitMs))
            return QStringLiteral("trust");
        if (text) *text = sheet.alert()->text();
        const QString title = sheet.alert()->windowTitle();
        sheet.alert()->close();
        return title;
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    QTemporaryDir dir_;
    QString knownHosts_, host_, port_, user_, password_, pin_;
};

const QString succeeded = QStringLiteral("Tunnel Test Succeeded");
const QString successText = QStringLiteral(
    "Signed in, host key trusted. Each connection's own Test checks the jump host can reach its server.");

// An unknown key asks; Trust Once serves one test and pins nothing; Trust Always pins in the
// form only, and the store changes on Save alone.
TEST_F(TunnelTestPeer, TrustDecisionsOnAnUnknownKey) {
    MemoryKeychain keychain;
    TunnelTable table;
    widgettest::Library lib;
    SSHTunnel* tunnel = savedTunnel(lib, QStringLiteral("peer"), host_, port_.toLongLong(), user_);
    ASSERT_TRUE(KeychainStore::save(password_, tunnel->id(), SecretSlot::secret, SecretScope::synced));

    TunnelEditorSheet sheet(lib.context, tunnel);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs));
    ASSERT_EQ(sheet.passwordField()->text(), password_);

    ASSERT_EQ(runTest(sheet), QStringLiteral("trust"));
    TrustSheet* trust = sheet.trustSheet();
    ASSERT_NE(trust->trustOnceButton(), nullptr);
    EXPECT_TRUE(trust->requesterText().isEmpty());
    EXPECT_EQ(sheet.alert(), nullptr);

    QString text;
    EXPECT_EQ(answerTrust(sheet, trust->trustOnceButton(), &text), succeeded);
    EXPECT_EQ(text, successText);
    EXPECT_TRUE(sheet.pinnedHostKey().isEmpty());
    EXPECT_FALSE(sheet.trustOncePin().has_value());

    // The once-trusted key served that one test: the next one asks again.
    ASSERT_EQ(runTest(sheet), QStringLiteral("trust"));
    EXPECT_EQ(answerTrust(sheet, sheet.trustSheet()->trustButton()), succeeded);
    EXPECT_EQ(sheet.pinnedHostKey(), pin_);
    EXPECT_TRUE(tunnel->pinnedHostKeySHA256().isEmpty());
    EXPECT_FALSE(lib.context->hasChanges());

    // With the pin in the form the next test needs no decision.
    EXPECT_EQ(runTest(sheet), succeeded);
    EXPECT_EQ(table.opened(), 3);
    EXPECT_EQ(table.stillOpen(), 0u);

    // Cancel leaves the stored pin alone; Save writes it.
    {
        TunnelEditorSheet cancelled(lib.context, tunnel);
        cancelled.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.secretsLoaded(); }, waitMs));
        ASSERT_EQ(runTest(cancelled), QStringLiteral("trust"));
        EXPECT_EQ(answerTrust(cancelled, cancelled.trustSheet()->trustButton()), succeeded);
        QTest::mouseClick(cancelled.cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(tunnel->pinnedHostKeySHA256().isEmpty());
    }
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
    EXPECT_EQ(tunnel->pinnedHostKeySHA256(), pin_);
    EXPECT_EQ(table.stillOpen(), 0u);
}

// Cancel on the trust sheet ends the test with nothing shown and nothing pinned.
TEST_F(TunnelTestPeer, CancellingTheTrustSheetPinsNothing) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    TunnelEditorSheet sheet(lib.context, nullptr);
    sheet.show();
    fillServer(sheet, password_);
    ASSERT_EQ(runTest(sheet), QStringLiteral("trust"));
    QTest::mouseClick(sheet.trustSheet()->cancelButton(), Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_FALSE(sheet.isTesting());
    EXPECT_EQ(sheet.alert(), nullptr);
    EXPECT_TRUE(sheet.pinnedHostKey().isEmpty());
    EXPECT_TRUE(sheet.testButton()->isEnabled());
}

// known_hosts vouches for the key: the first success pins the key the server presented, and a
// wrong password fails with the core's message alone.
TEST_F(TunnelTestPeer, SuccessPinsThePresentedKeyAndAWrongPasswordFails) {
    MemoryKeychain keychain;
    TunnelTable table;
    writeKnownHosts(true);
    widgettest::Library lib;
    TunnelEditorSheet sheet(lib.context, nullptr);
    sheet.show();
    fillServer(sheet, password_);
    QString text;
    EXPECT_EQ(runTest(sheet, &text), succeeded);
    EXPECT_EQ(text, successText);
    EXPECT_EQ(sheet.pinnedHostKey(), pin_);
    EXPECT_EQ(table.stillOpen(), 0u);

    sheet.passwordField()->setText(QStringLiteral("not the password"));
    SSHTunnelPool::Config config;
    config.host = host_;
    config.port = port_.toInt();
    config.username = user_;
    config.secret = QStringLiteral("not the password");
    config.pinnedHostKey = pin_;
    auto direct = CoreCallExecutor::shared().submit([config] { return SSHTunnelPool::open(config, QString(), 0, 10); },
                                                    CoreCallPriority::userInitiated);
    direct.waitForFinished();
    const SSHTunnelPool::Result directResult = direct.result();
    const auto* failure = std::get_if<SSHTunnelPool::Failure>(&directResult);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(runTest(sheet, &text), QStringLiteral("Tunnel Test Failed"));
    EXPECT_EQ(text, failure->message);
    EXPECT_FALSE(text.isEmpty());
    if (failure->hint) {
        EXPECT_FALSE(text.contains(*failure->hint));
    }
    EXPECT_EQ(lib.context->count<SSHTunnel>(), 0);  // a test never changes the library
    EXPECT_EQ(table.stillOpen(), 0u);
}

// A key given as a file reference signs in with the file's key; the tunnel keeps the reference.
TEST_F(TunnelTestPeer, KeyFileReferenceSignsInAndIsStoredAsTheReference) {
    MemoryKeychain keychain;
    TunnelTable table;
    writeKnownHosts(true);
    widgettest::Library lib;
    TunnelEditorSheet sheet(lib.context, nullptr);
    sheet.show();
    fillServer(sheet, QString());
    sheet.authPicker()->setCurrentIndex(1);
    const QString reference = SSHKeyField::fileReference(QString::fromStdString(sshd_.get("key")));
    sheet.keyField()->setSecret(reference);
    sheet.passphraseField()->setText(QString::fromStdString(sshd_.get("passphrase")));
    EXPECT_EQ(runTest(sheet), succeeded);
    EXPECT_EQ(table.stillOpen(), 0u);

    // Without the passphrase the same key cannot sign in.
    sheet.passphraseField()->setText(QString());
    EXPECT_EQ(runTest(sheet), QStringLiteral("Tunnel Test Failed"));

    sheet.passphraseField()->setText(QString::fromStdString(sshd_.get("passphrase")));
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
    const QList<SSHTunnel*> tunnels = lib.context->fetch<SSHTunnel>();
    ASSERT_EQ(tunnels.size(), 1);
    EXPECT_EQ(tunnels[0]->authRaw(), QStringLiteral("privateKey"));
    EXPECT_EQ(KeychainStore::read(tunnels[0]->id(), SecretSlot::secret), reference);
}

// A result that arrives after the sheet is gone still closes its tunnel.
TEST_F(TunnelTestPeer, ATestOutlivingItsSheetClosesItsTunnel) {
    MemoryKeychain keychain;
    TunnelTable table;
    writeKnownHosts(true);
    widgettest::Library lib;
    {
        TunnelEditorSheet sheet(lib.context, nullptr);
        sheet.show();
        fillServer(sheet, password_);
        QTest::mouseClick(sheet.testButton(), Qt::LeftButton);
        ASSERT_TRUE(sheet.isTesting());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.opened() == 1; }, waitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.stillOpen() == 0; }, waitMs));
}

}  // namespace tunnel_test_peer_test
