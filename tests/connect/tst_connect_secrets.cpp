#include "KeyringTools.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHAgentSocket.h"
#include "connect/ui/LoginAlert.h"
#include "qx.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "telemetry/sessions/CallerContext.h"
#include "AlertAnswerer.h"
#include "SshOpen.h"
#include "support/TickWatch.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include "support/QtestEntry.h"

namespace tst_connect_secrets {

namespace {

constexpr int resultWaitMs = 60000;
const QString keyText =
    QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA==\n-----END OPENSSH PRIVATE KEY-----\n");

ConnectorRequest filled(const ConnectorRequest& r) {
    const QFuture<ConnectorRequest> done = r.withSecrets();
    if (!QTest::qWaitFor([&] { return done.isFinished(); }, resultWaitMs)) return {};
    return done.result();
}

bool writeFile(const QString& path, const QString& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

void store(const QUuid& id, const QString& secret, const std::optional<QString>& passphrase) {
    QVERIFY(KeychainStore::save(secret, id, SecretSlot::secret, SecretScope::thisDevice));
    if (passphrase) QVERIFY(KeychainStore::save(*passphrase, id, SecretSlot::passphrase, SecretScope::thisDevice));
}

void forget(const QUuid& id) {
    KeychainStore::deleteItem(id, SecretSlot::secret);
    KeychainStore::deleteItem(id, SecretSlot::passphrase);
}

// Sets or removes an environment variable for the life of the scope.
class EnvScope {
public:
    EnvScope(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvScope() {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

}  // namespace

class ConnectSecretsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        orveltest::useTestKeyring();
        AskedLogin::setPresenter(&LoginAlertPresenter::shared());
        QVERIFY(dir_.isValid());
    }

    void credentialSecretsReplaceWhatTheRequestHeld() {
        const QUuid id = QUuid::createUuid();
        ConnectorRequest r;
        r.credentialID = id;
        r.credentialType = CredentialType::usernamePassword;
        r.secret = QStringLiteral("typed");
        r.keyPassphrase = QStringLiteral("typed too");
        ConnectorRequest got = filled(r);
        QCOMPARE(got.secret, std::nullopt);
        QCOMPARE(got.keyPassphrase, std::nullopt);

        store(id, QStringLiteral("s3cr\u00e9t \"'\n"), QStringLiteral("phrase"));
        got = filled(r);
        QCOMPARE(got.secret, std::optional<QString>(QStringLiteral("s3cr\u00e9t \"'\n")));
        QCOMPARE(got.keyPassphrase, std::optional<QString>(QStringLiteral("phrase")));
        // Deleted again: absent, not the value read before.
        forget(id);
        got = filled(r);
        QCOMPARE(got.secret, std::nullopt);
        QCOMPARE(got.keyPassphrase, std::nullopt);
    }

    void keyFileReferencesBecomeKeyText() {
        const QString readable = dir_.filePath(QStringLiteral("id_test"));
        QVERIFY(writeFile(readable, keyText));
        const QString missing = dir_.filePath(QStringLiteral("absent"));
        const QUuid id = QUuid::createUuid();
        store(id, QStringLiteral("file://") + readable, std::nullopt);

        ConnectorRequest stored;
        stored.credentialID = id;
        stored.credentialType = CredentialType::sshKey;
        QCOMPARE(filled(stored).secret, std::optional<QString>(keyText));

        // A form-built request keeps its own secret, read through the same way.
        ConnectorRequest form;
        form.credentialType = CredentialType::sshKey;
        form.secret = QStringLiteral("file://") + missing;
        const std::optional<QString> failure = filled(form).secret;
        QVERIFY(failure);
        QVERIFY2(failure->startsWith(QStringLiteral("unreadable key file ") + missing + QStringLiteral(": ")),
                 qPrintable(*failure));
        form.secret = keyText;
        QCOMPARE(filled(form).secret, std::optional<QString>(keyText));
        // Only an sshKey credential's secret is a key reference.
        form.credentialType = CredentialType::usernamePassword;
        form.secret = QStringLiteral("file://") + readable;
        QCOMPARE(filled(form).secret, form.secret);
        forget(id);
    }

    void jumpHostSecretsComeFromTheStore() {
        const QString readable = dir_.filePath(QStringLiteral("jump_key"));
        QVERIFY(writeFile(readable, keyText));
        SSHTunnelPool::Config password{QStringLiteral("jump"), 22, QStringLiteral("j"), false, {}, {}, {},
                                       QUuid::createUuid()};
        SSHTunnelPool::Config key = password;
        key.usesKey = true;
        key.secretRef = QUuid::createUuid();
        SSHTunnelPool::Config missing = password;
        missing.secretRef = QUuid::createUuid();
        missing.secret = QStringLiteral("held");
        missing.passphrase = QStringLiteral("held");
        SSHTunnelPool::Config unsaved = missing;
        unsaved.secretRef.reset();
        store(*password.secretRef, QStringLiteral("jump pw"), std::nullopt);
        store(*key.secretRef, QStringLiteral("file://") + readable, QStringLiteral("kp"));

        struct Case {
            SSHTunnelPool::Config config;
            QString secret;
            QString passphrase;
        };
        const QList<Case> cases = {
            {password, QStringLiteral("jump pw"), QString()},
            {key, keyText, QStringLiteral("kp")},
            {missing, QString(), QString()},
            {unsaved, QStringLiteral("held"), QStringLiteral("held")},
        };
        for (const Case& c : cases) {
            ConnectorRequest r;
            r.tunnel = c.config;
            const ConnectorRequest got = filled(r);
            QVERIFY(got.tunnel);
            QCOMPARE(got.tunnel->secret, c.secret);
            QCOMPARE(got.tunnel->passphrase, c.passphrase);
            QCOMPARE(got.tunnel->host, c.config.host);
        }
        forget(*password.secretRef);
        forget(*key.secretRef);
    }

    void askedLoginOnlyWithoutACredential() {
        AlertAnswerer<LoginAlert> answerer([](LoginAlert* alert) {
            alert->userField()->clear();
            QTest::keyClicks(alert->userField(), QStringLiteral("bob"));
            QTest::keyClicks(alert->passwordField(), QStringLiteral("pw"));
            QTest::mouseClick(alert->signInButton(), Qt::LeftButton);
        });
        ConnectorRequest r;
        r.connectionName = QStringLiteral("Prod");
        r.connectionID = QUuid::createUuid();
        r.asksForLogin = true;

        // With a credential the store answers and nobody is asked.
        ConnectorRequest withCredential = r;
        withCredential.credentialID = QUuid::createUuid();
        withCredential.identity = QStringLiteral("svc");
        store(*withCredential.credentialID, QStringLiteral("stored"), std::nullopt);
        ConnectorRequest got = filled(withCredential);
        QCOMPARE(got.secret, std::optional<QString>(QStringLiteral("stored")));
        QCOMPARE(got.identity, std::optional<QString>(QStringLiteral("svc")));
        QCOMPARE(answerer.seen(), 0);
        forget(*withCredential.credentialID);

        got = filled(r);
        QCOMPARE(answerer.seen(), 1);
        QCOMPARE(got.identity, std::optional<QString>(QStringLiteral("bob")));
        QCOMPARE(got.secret, std::optional<QString>(QStringLiteral("pw")));
        QCOMPARE(got.credentialType, std::optional<CredentialType>(CredentialType::usernamePassword));
        QCOMPARE(got.askedLoginProblem, std::nullopt);

        // On the GUI thread: the refusal, and no login.
        ConnectorRequest other = r;
        other.connectionID = QUuid::createUuid();
        got = other.resolveSecrets();
        QCOMPARE(got.askedLoginProblem, std::optional<QString>(QStringLiteral(
                                            "Orvel could not ask for a login here. Open the connection again.")));
        QCOMPARE(got.identity, std::nullopt);
        QCOMPARE(got.secret, std::nullopt);
        QCOMPARE(answerer.seen(), 1);
    }

    // A collection of its own, so locking it never disturbs other tests sharing the keyring.
    void lockedCollectionReadsAsAbsent() {
        const QString password = QStringLiteral("lock-test");
        const QString collection = keyringtools::createCollection(QStringLiteral("Orvel connect lock test"), password);
        QVERIFY(!collection.isEmpty());
        KeychainStore::setBackend(std::make_shared<LibsecretBackend>(collection));
        const QUuid id = QUuid::createUuid();
        store(id, QStringLiteral("locked away"), QStringLiteral("phrase"));
        ConnectorRequest r;
        r.credentialID = id;
        r.secret = QStringLiteral("held");
        QCOMPARE(filled(r).secret, std::optional<QString>(QStringLiteral("locked away")));

        QVERIFY(keyringtools::lockWithDbusSend(collection));
        const ConnectorRequest got = filled(r);
        QVERIFY(keyringtools::unlockCollection(collection, password));
        forget(id);
        KeychainStore::setBackend(nullptr);
        keyringtools::deleteCollection(collection);
        QCOMPARE(got.secret, std::nullopt);
        QCOMPARE(got.keyPassphrase, std::nullopt);
    }

    void withSecretsKeepsTheGuiThreadFreeAndCarriesTheCaller() {
        ConnectorRequest r;
        r.connectionName = QStringLiteral("Prod");
        r.fields.host = QStringLiteral("db");
        r.connectionID = QUuid::createUuid();
        r.asksForLogin = true;
        TickWatch watch;
        int shownAt = -1;
        // The alert stays up for 30 ticks of the watch before it is answered.
        AlertAnswerer<LoginAlert> answerer(
            [](LoginAlert* alert) {
                QTest::keyClicks(alert->userField(), QStringLiteral("bob"));
                QTest::mouseClick(alert->signInButton(), Qt::LeftButton);
            },
            [&] {
                if (shownAt < 0) shownAt = watch.ticks();
                return watch.ticks() - shownAt >= 30;
            });
        const ConnectorRequest got = filled(r);
        QCOMPARE(got.identity, std::optional<QString>(QStringLiteral("bob")));
        QCOMPARE(answerer.seen(), 1);
        QVERIFY2(
            watch.maxStall() <= 100,
            qPrintable(QStringLiteral("stalled %1 ms (largest gap %2 ms)").arg(watch.maxStall()).arg(watch.maxGap())));

        ConnectorRequest tagged = r;
        tagged.connectionID = QUuid::createUuid();
        ConnectorRequest refused;
        {
            ConnectionLog::TaskCallerScope scope(QStringLiteral("agent-1"));
            const QFuture<ConnectorRequest> done = tagged.withSecrets();
            QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }, resultWaitMs));
            refused = done.result();
        }
        QCOMPARE(refused.askedLoginProblem,
                 std::optional<QString>(AskedLogin::automationRefusal(QStringLiteral("Prod"))));
        QCOMPARE(refused.identity, std::nullopt);
        QCOMPARE(answerer.seen(), 1);
    }

    void agentSocketFromSettingsOrEnvironment_data() {
        QTest::addColumn<bool>("useAgent");
        QTest::addColumn<QString>("settingsPath");
        QTest::addColumn<std::optional<QByteArray>>("env");
        QTest::addColumn<bool>("sandbox");
        QTest::addColumn<std::optional<QString>>("want");
        const QString t = dir_.path();
        const QByteArray envSock = (t + QStringLiteral("/env.sock")).toUtf8();
        const std::optional<QByteArray> env(envSock);
        QTest::newRow("settings path trimmed") << true << t + QStringLiteral("/a.sock\n") << env << false
                                               << std::optional<QString>(t + QStringLiteral("/a.sock"));
        QTest::newRow("blank settings: environment untrimmed")
            << true << QStringLiteral("  ") << std::optional<QByteArray>(envSock + " ") << false
            << std::optional<QString>(QString::fromUtf8(envSock + " "));
        QTest::newRow("agent off") << false << t + QStringLiteral("/a.sock") << env << false
                                   << std::optional<QString>();
        QTest::newRow("sandboxed") << true << t + QStringLiteral("/a.sock") << env << true << std::optional<QString>();
        QTest::newRow("nothing anywhere")
            << true << QString() << std::optional<QByteArray>() << false << std::optional<QString>();
        QTest::newRow("empty environment")
            << true << QString() << std::optional<QByteArray>("") << false << std::optional<QString>();
    }
    void agentSocketFromSettingsOrEnvironment() {
        QFETCH(bool, useAgent);
        QFETCH(QString, settingsPath);
        QFETCH(std::optional<QByteArray>, env);
        QFETCH(bool, sandbox);
        QFETCH(std::optional<QString>, want);
        DefaultsSuite suite(
            dir_.filePath(QStringLiteral("agent-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128))));
        OrvelPreferences preferences(suite, nullptr);
        QVERIFY(preferences.setBool(useAgent, QStringLiteral("useSSHAgent"), true));
        QVERIFY(preferences.setString(settingsPath, QStringLiteral("sshAgentSocketPath"), true));
        EnvScope authSock("SSH_AUTH_SOCK", env);
        EnvScope container("APP_SANDBOX_CONTAINER_ID", sandbox ? std::optional<QByteArray>("c") : std::nullopt);
        QCOMPARE(resolvedSSHAgentSocket(preferences), want);
    }

    // What the core got shows in a dial whose only way in is the agent.
    void coreSignsInWithTheAppliedAgentSocket() {
        const orveltest::Peer sshd = orveltest::requirePeer("sshd");
        const QString socket = QString::fromStdString(sshd.get("agent_socket"));
        DefaultsSuite suite(dir_.filePath(QStringLiteral("agent-dial.json")));
        OrvelPreferences preferences(suite, nullptr);
        QVERIFY(preferences.setString(socket + u'\n', QStringLiteral("sshAgentSocketPath"), true));
        EnvScope authSock("SSH_AUTH_SOCK", QByteArray("/nonexistent/env.sock"));
        EnvScope container("APP_SANDBOX_CONTAINER_ID", std::nullopt);

        const QByteArray host = QByteArray::fromStdString(sshd.get("host"));
        const QByteArray user = QByteArray::fromStdString(sshd.get("agent_rsa_user"));
        const QByteArray pin = sshopen::hostKeyPin(QString::fromStdString(sshd.get("host_ed25519")));
        const int port = sshd.port();
        auto dial = [&] {
            const QFuture<QJsonObject> opened = sshopen::openOnExecutor(host, user, pin, port);
            return QTest::qWaitFor([&] { return opened.isFinished(); }, resultWaitMs) ? opened.result() : QJsonObject();
        };

        applySSHAgentSocket(preferences);
        QJsonObject reply = dial();
        QVERIFY2(reply.value(QStringLiteral("ok")).toBool(),
                 qPrintable(reply.value(QStringLiteral("error")).toString()));

        QVERIFY(preferences.setBool(false, QStringLiteral("useSSHAgent"), true));
        applySSHAgentSocket(preferences);
        reply = dial();
        QVERIFY(!reply.isEmpty());
        QVERIFY(!reply.value(QStringLiteral("ok")).toBool());
        QXSetSSHAgentSocket("");
    }

private:
    QTemporaryDir dir_;
};

ORVEL_QTEST_ENTRY(connect_secrets) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    ConnectSecretsTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_connect_secrets

#include "tst_connect_secrets.moc"
