// The External Agent Access pane's folder limit, hidden web page, network access and network
// clients, offscreen over the real controllers: the MCP server with its TLS listener on free
// ports, a keyring of the test's own (locked with secret-tool), a persistent web page over the
// webpages peer, and curl and openssl as the other devices.

#include "../library/store_support.h"
#include "../security/KeyringTools.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/approvals/ClientGate.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/endpoints/mcp/ServerTLSIdentity.h"
#include "automation/endpoints/mcp/ServerTLSIdentityTesting.h"
#include "automation/ui/FolderLimitSection.h"
#include "automation/ui/FolderLimitSectionTesting.h"
#include "automation/ui/NetworkAccessSection.h"
#include "automation/ui/ServerPane.h"
#include "automation/ui/ServerUserEditor.h"
#include "automation/ui/WebPageSection.h"
#include "automation/ui/WebSession.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "library/records/ServerUser.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/SecretBackend.h"
#include "support/LoopbackPort.h"
#include "support/Peers.h"
#include "support/PrivateKeyring.h"
#include "support/StoreLocks.h"
#include "support/TestEnv.h"
#include "tls_client_tools.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>
#include "support/QtestEntry.h"

namespace server_pane2_test {

namespace server_pane2_test {

namespace {

using namespace std::chrono_literals;
using namespace tls_client_tools;
using Section = ServerPane::Section;
using Slot = KeychainStore::Slot;

// Opens the private keyring again after a test has locked it.
const QString keyringPassword = QStringLiteral("orvel-test-keyring");

// The pane shows and stores resolved paths, so the expected path is resolved too. Otherwise a
// symlink in the temporary path would make equal folders compare as different.
QString home() { return QFileInfo(QString::fromStdString(orveltest::testHome())).canonicalFilePath(); }
// The same preferences object serves the pane, the settings and the checks, which is why init()
// empties it before each test.
DefaultsSuite& suite() { return appGroupDefaults(); }

// Asks the Secret Service on the given bus which collection the alias "default" stands for. The
// address goes into the child's environment, so the query reaches the private keyring whatever bus
// this process uses.
QString defaultCollection(const QString& address) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    const Outcome r =
        run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), QStringLiteral("string:default")},
            {}, env);
    // dbus-send prints the answer as text, and the expression takes what stands between the
    // quotes: object path "/a/b" gives /a/b. Without a match the result is empty, which
    // initTestCase() treats as a failed setup.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("object path \"([^\"]+)\"")).match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Finds a button by its exact text. isVisibleTo() leaves out buttons hidden inside root but does
// not need root itself to be on the screen.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

QStringList listed(const QString& key) { return suite().object(key).toStringList(); }

// The smallest request that passes the token check, used by status() to see whether a token is
// accepted.
const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// The Secret Service, counting the calls that came from the GUI thread.
class ThreadWatchingStore final : public SecretBackend {
public:
    // Wraps a backend that is already in use, so the real keyring still answers while the calls
    // are counted.
    explicit ThreadWatchingStore(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    // The comma operator runs note() first and returns the answer of the inner backend unchanged.
    Lookup lookup(const QString& account) override { return note(), inner_->lookup(account); }
    Status exists(const QString& account) override { return note(), inner_->exists(account); }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        return note(), inner_->store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        return note(), inner_->remove(account, synchronizable);
    }
    int onGUIThread() const { return gui_; }
    int calls() const { return calls_; }

private:
    // Runs on the calling thread, which is what makes the comparison meaningful. The counters are
    // atomic because workers arrive here while the test reads them.
    void note() {
        ++calls_;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++gui_;
    }
    std::shared_ptr<SecretBackend> inner_;
    std::atomic_int gui_{0};
    std::atomic_int calls_{0};
};

}  // namespace

// init() builds settings, gate, socket, MCP server and web session anew for each test, a test then
// opens the pane over them, and cleanup() takes them down from the pane inwards. The keyring is
// the exception: it serves the whole run, so items stored in it have to be deleted one by one.
class ServerPane2Test : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<orveltest::PrivateKeyring> keyring_;
    QString collection_;
    // Lets cleanup() unlock the keyring when a test stopped between lock() and unlock().
    bool locked_ = false;
    // Kept so that a test can open the same store file a second time or lock it from another
    // process.
    QString storePath_;
    std::unique_ptr<ModelContainer> container_;
    std::unique_ptr<MCPSettings> settings_;
    AutomationKeepAwake keepAwake_;
    std::unique_ptr<ClientGate> gate_;
    std::unique_ptr<CLISocketController> socket_;
    std::unique_ptr<MCPController> mcp_;
    std::unique_ptr<WebSession> web_;
    std::unique_ptr<ServerPane> pane_;
    // The answer of the replaced folder chooser. No value stands for a cancelled dialog.
    std::optional<QString> nextFolder_;
    // What the chooser was asked, each entry as the button text and the message joined by a bar.
    QStringList prompts_;
    int port_ = 0;
    int networkPort_ = 0;
    // Counts up for each test and becomes part of the store and web storage names, so that no test
    // sees the data of an earlier one.
    int serial_ = 0;
    QString webBase_;

    ModelContext* context() const { return container_->mainContext(); }
    NetworkAccessSection& network() const { return *pane_->networkAccess(); }
    FolderLimitSection& folders() const { return *pane_->folderLimit(); }
    WebPageSection& webSection() const { return *pane_->webPageSection(); }
    // Visibility is asked relative to the pane, so the answer does not depend on the state of the
    // window.
    bool shows(Section which) const { return pane_->section(which)->isVisibleTo(pane_.get()); }

    void showPane() {
        pane_ = std::make_unique<ServerPane>(ServerPane::Services{&suite(), settings_.get(), socket_.get(), mcp_.get(),
                                                                  gate_.get(), QString(), web_.get(), home()});
        // The spy has to exist before show(), or an early loadsFinished could be missed and the
        // wait would run into its timeout.
        QSignalSpy loaded(pane_.get(), &ServerPane::loadsFinished);
        pane_->resize(800, 1800);
        pane_->show();
        QVERIFY(loaded.wait(60000));
    }
    void lock() {
        // This secret-tool takes the collection's name and may crash once the lock is done.
        run(QStringLiteral("secret-tool"),
            {QStringLiteral("lock"), QStringLiteral("--collection=") + collection_.section(QLatin1Char('/'), -1)});
        // The exit status of the tool says little if it crashes after doing its work, so the
        // keyring itself is asked. The tool was given only the last part of the object path, for
        // example login for a path ending in /collection/login.
        QVERIFY(keyringtools::isLocked(collection_));
        locked_ = true;
    }
    void unlock() {
        QVERIFY(keyringtools::unlockCollection(collection_, keyringPassword));
        locked_ = false;
    }
    QString mcpListeningOn(int networkPort) const {
        return QStringLiteral("Listening at http://127.0.0.1:%1/mcp and on port %2 (TLS)").arg(port_).arg(networkPort);
    }
    // Built anew for each use, so it follows networkPort_ when a test moves the server to another
    // port.
    TLSClient tls() const { return TLSClient{networkPort_}; }
    // Sends a ping over TLS and returns the HTTP status: 200 for an accepted token, 401 for a
    // refused one.
    int status(const QString& token) { return tls().post(token, ping, QString()).status; }
    // The editor that "Add Client…" opened, once it is open.
    ServerUserEditor* addClient() {
        // The editor opens some time after the click because the new token is stored on a worker
        // first. A null result means that it did not open in time.
        QSignalSpy opened(&network(), &NetworkAccessSection::editorOpened);
        network().addClientButton()->click();
        if (!opened.wait(20000)) return nullptr;
        return network().editor();
    }
    // Looks a row up by client id. Tests call this again after a change instead of keeping the
    // pointer, since the rows can be rebuilt.
    QWidget* row(const QUuid& id) const {
        for (QWidget* r : network().rows())
            if (r->property("clientID").toUuid() == id) return r;
        return nullptr;
    }
    // The placeholder lets a retrying comparison go on while the row is missing, and it names the
    // cause when the comparison finally fails.
    QString rowText(const QUuid& id, const QString& name) const {
        QWidget* r = row(id);
        QLabel* label = r ? r->findChild<QLabel*>(name) : nullptr;
        return label ? label->text() : QStringLiteral("<no row>");
    }
    // The switch can only be clicked while MCP is enabled, hence the first check. The listener and
    // the fingerprint become ready separately, so each gets its own wait.
    void networkOn() {
        QVERIFY(settings_->isEnabled());
        network().networkSwitch()->click();
        QTRY_COMPARE_WITH_TIMEOUT(mcp_->status(), mcpListeningOn(networkPort_), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(network().fingerprint().has_value(), 30000);
    }

private Q_SLOTS:
    void initTestCase() {
        keyring_ = std::make_unique<orveltest::PrivateKeyring>();
        QVERIFY2(!keyring_->address.isEmpty(), "the private keyring did not start");
        // The address must be set before the keychain is first used, so that clients and tokens go
        // into the private keyring and not into that of the person running the tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring_->address.toUtf8());
        KeychainStore::setBackend(nullptr);
        collection_ = defaultCollection(keyring_->address);
        QVERIFY(!collection_.isEmpty());
        // The web pages come from a local peer, whose loopback address is why init() lets the web
        // session visit private hosts.
        webBase_ = QStringLiteral("http://127.0.0.1:%1/").arg(orveltest::requirePeer("webpages").port());
        // Replaces the modal folder dialog, which would wait for a person. The function captures
        // this test object and is therefore removed in cleanupTestCase().
        FolderLimitSectionTesting::setChooser(
            [this](QWidget*, const QString& prompt, const QString& message, const QString&) {
                prompts_ << prompt + QLatin1Char('|') + message;
                return nextFolder_;
            });
    }

    void cleanupTestCase() {
        FolderLimitSectionTesting::setChooser({});
        KeychainStore::setBackend(nullptr);
        keyring_.reset();
    }

    void init() {
        // Keys left by an earlier test, such as a folder limit or a client list, would change what
        // the next pane shows.
        for (const QString& key : suite().storedKeys()) suite().remove(key);
        storePath_ = storetest::tempStorePath(QStringLiteral("server-pane2-%1").arg(++serial_));
        container_ = storetest::open(storePath_, 200);
        QVERIFY(container_);
        settings_ = std::make_unique<MCPSettings>(&suite());
        // Both ports are chosen and stored before MCP is enabled and started, so the server does
        // not come up on its default ports.
        port_ = orveltest::quietLoopbackPort();
        networkPort_ = orveltest::quietLoopbackPort();
        settings_->setPort(port_);
        settings_->setNetworkPort(networkPort_);
        settings_->setEnabled(true);
        gate_ = std::make_unique<ClientGate>(suite());
        // The factory keeps a plain pointer to the gate. This holds because cleanup() destroys the
        // socket controller before the gate.
        ClientGate* gate = gate_.get();
        socket_ = std::make_unique<CLISocketController>(
            [gate](ModelContainer* container) {
                CLIServer::Options options;
                options.gate = gate;
                return CLIServer::make(container, options);
            },
            &suite(), &keepAwake_);
        mcp_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_);
        mcp_->setContainer(container_.get());
        mcp_->start();
        // Tests begin with the server already listening, so a later change of its status comes
        // from the test itself.
        QTRY_VERIFY_WITH_TIMEOUT(mcp_->status().startsWith(QLatin1String("Listening")), 20000);
        WebSession::Options o;
        // Persistent, so that cookies are really stored and can be counted, but under a name of
        // its own for each test.
        o.persistent = true;
        o.storageName = QStringLiteral("pane-web-%1").arg(serial_);
        o.allowsPrivateHostsSetting = [] { return true; };
        web_ = std::make_unique<WebSession>(o);
        nextFolder_.reset();
        prompts_.clear();
    }

    void cleanup() {
        // Must come first: the keyring items of the clients are deleted below, and that needs an
        // open keyring.
        if (locked_) unlock();
        // Puts the normal backend back, so the deletions below are not counted by a watching
        // store.
        KeychainStore::setBackend(nullptr);
        // The pane holds plain pointers to the services and goes before them.
        pane_.reset();
        mcp_->stop();
        // Workers may still be running and may have queued results for this thread. Waiting first
        // and then processing events delivers them while the controllers still exist.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        web_.reset();
        mcp_.reset();
        socket_.reset();
        gate_.reset();
        settings_.reset();
        // The store is the only list of client ids, so the keyring items are removed while the
        // container is still open.
        for (ServerUser* user : context()->fetch<ServerUser>()) {
            KeychainStore::deleteItem(user->id(), Slot::secret);
            KeychainStore::deleteItem(user->id(), Slot::passphrase);
        }
        container_.reset();
    }

    void theFolderLimitIsEditedAndAskedBeforeAFolderIsAllowed() {
        // One folder lies inside the home folder and one outside it, and the third holds keys. All
        // are created first, because the canonical path of a missing folder is empty.
        const QString elsewhere = home() + QStringLiteral("/work");
        const QString outside = QDir::tempPath() + QStringLiteral("/pane2-outside");
        QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(outside) &&
                QDir().mkpath(home() + QStringLiteral("/.ssh/keys")));
        QVERIFY(suite().setBool(QString::fromLatin1(LocalFolderPolicy::enabledKey), true));
        showPane();
        QVERIFY(shows(Section::files));
        QCOMPARE(folders().folderLabel()->fullText(), home());
        QVERIFY(!folders().resetButton()->isVisibleTo(pane_.get()));

        nextFolder_ = elsewhere;
        folders().chooseButton()->click();
        QCOMPARE(prompts_.last(), QStringLiteral("Use Folder|Automation may read and write only inside this folder."));
        // The choice is written to the preferences at once, without a separate step to apply it.
        QCOMPARE(suite().object(QString::fromLatin1(LocalFolderPolicy::pathKey)).toString(), elsewhere);
        QCOMPARE(folders().folderLabel()->fullText(), elsewhere);
        QVERIFY(folders().resetButton()->isVisibleTo(pane_.get()));
        // Cancelling changes nothing.
        nextFolder_.reset();
        folders().chooseButton()->click();
        QCOMPARE(suite().object(QString::fromLatin1(LocalFolderPolicy::pathKey)).toString(), elsewhere);
        folders().resetButton()->click();
        // Resetting writes the home folder as the limit rather than removing the key, and the
        // button then hides because there is nothing left to reset.
        QCOMPARE(suite().object(QString::fromLatin1(LocalFolderPolicy::pathKey)).toString(), home());
        QVERIFY(!folders().resetButton()->isVisibleTo(pane_.get()));

        // A folder that holds keys: the policy's refusal, nothing added.
        nextFolder_ = home() + QStringLiteral("/.ssh/keys");
        folders().addButton()->click();
        QCOMPARE(prompts_.last(), QStringLiteral("Allow Folder|Automation may also read and write inside this folder, "
                                                 "until you remove it here."));
        // The expected text comes from the policy itself, so the test checks that the pane passes
        // the refusal on without repeating its wording here.
        const QString refusal =
            LocalFolderPolicy::localRootRefusal(suite(), home(), *nextFolder_, QStringLiteral("Allow"));
        QVERIFY(!refusal.isEmpty());
        QCOMPARE(folders().alsoAllowedMessage(), std::optional<QString>(refusal));
        QVERIFY(folders().messageLabel()->isVisibleTo(pane_.get()));
        QCOMPARE(folders().messageLabel()->text(), refusal);
        // A refusal leaves no key behind, not even one with an empty list.
        QVERIFY(!suite().storedKeys().contains(QString::fromLatin1(LocalFolderPolicy::alsoAllowedKey)));
        // Outside the limit: the reason to allow it. Twice: listed once.
        nextFolder_ = outside;
        folders().addButton()->click();
        QVERIFY(!folders().alsoAllowedMessage());
        // The list holds resolved paths, which is also how the second, identical choice can be
        // recognised as a duplicate.
        const QString canonicalOutside = QFileInfo(outside).canonicalFilePath();
        QCOMPARE(pane_->alsoAllowed(), QStringList{canonicalOutside});
        folders().addButton()->click();
        QCOMPARE(listed(QString::fromLatin1(LocalFolderPolicy::alsoAllowedKey)), QStringList{canonicalOutside});
        QCOMPARE(folders().allowedRows().size(), 1);

        // Switched off: disabled, still showing their values; the footer stays.
        folders().limitSwitch()->click();
        QCOMPARE(suite().boolValue(QString::fromLatin1(LocalFolderPolicy::enabledKey)), false);
        QVERIFY(!folders().chooseButton()->isEnabled() && !folders().addButton()->isEnabled());
        QVERIFY(!folders().allowedRows().first()->isEnabled());
        QCOMPARE(folders().folderLabel()->fullText(), home());
        QVERIFY(folders().allowedRows().first()->isVisibleTo(pane_.get()));
        // The footer label is found by its text among all labels of the pane.
        const QLabel* footer = nullptr;
        for (QLabel* label : pane_->findChildren<QLabel*>())
            if (label->text() == FolderLimitSection::footer) footer = label;
        QVERIFY(footer && footer->isVisibleTo(pane_.get()));
        // The limit goes on again because the rows, and with them the "Remove" button, are
        // disabled while it is off.
        folders().limitSwitch()->click();

        button(folders().allowedRows().first(), QStringLiteral("Remove"))->click();
        // Removing the last folder removes the key as well.
        QVERIFY(!suite().storedKeys().contains(QString::fromLatin1(LocalFolderPolicy::alsoAllowedKey)));
        QVERIFY(folders().allowedRows().isEmpty());
    }

    void theWebPagesDataIsCountedAndCleared() {
        // The pane is built here and not through showPane(), which returns only after loading,
        // when the "checking…" state is already gone.
        pane_ = std::make_unique<ServerPane>(ServerPane::Services{&suite(), settings_.get(), socket_.get(), mcp_.get(),
                                                                  gate_.get(), QString(), web_.get(), home()});
        QSignalSpy loaded(pane_.get(), &ServerPane::loadsFinished);
        pane_->show();
        // No events have been processed since show(), so the count cannot have arrived yet.
        QCOMPARE(webSection().statusLabel()->text(), QStringLiteral("checking…"));
        QVERIFY(!webSection().clearButton()->isEnabled());
        QVERIFY(loaded.wait(60000));
        QCOMPARE(webSection().statusLabel()->text(), QStringLiteral("nothing stored"));
        QVERIFY(!webSection().clearButton()->isEnabled());

        std::optional<WebPage::Outcome> done;
        // Visiting this address makes the peer set the cookie kept=1. The callback runs later, so
        // the outcome is collected in a variable and awaited.
        web_->navigate(webBase_ + QStringLiteral("cookies?set=kept=1"), false,
                       [&](const WebPage::Outcome& o) { done = o; });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 60000);
        QVERIFY(done->page);
        // Showing the pane again makes it count anew. The same spy serves, since wait() waits for
        // a further signal.
        pane_->hide();
        pane_->show();
        QVERIFY(loaded.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(webSection().statusLabel()->text(), QStringLiteral("1 site"), 10000);
        QVERIFY(webSection().clearButton()->isEnabled());

        // "Cancel" clears nothing.
        webSection().clearButton()->click();
        QVERIFY(webSection().confirmation());
        // The button is clicked from code, which works because the confirmation does not block the
        // test in its own event loop.
        webSection().confirmation()->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!webSection().confirmation());
        QCOMPARE(webSection().statusLabel()->text(), QStringLiteral("1 site"));

        webSection().clearButton()->click();
        QMessageBox* confirm = webSection().confirmation();
        QVERIFY(confirm);
        QCOMPARE(confirm->windowTitle(), QStringLiteral("Clear the hidden web page's stored data?"));
        QCOMPARE(confirm->text(),
                 QStringLiteral("Cookies, logins, local storage and caches for 1 site are removed. The "
                                "next orvel_web_navigate starts signed out of everything."));
        QSignalSpy counted(&webSection(), &WebPageSection::countChanged);
        button(confirm, QStringLiteral("Clear Web Data"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(webSection().statusLabel()->text(), QStringLiteral("cleared"), 20000);
        // Clearing also leaves the session without a current page, so an open page cannot go on
        // with its old login.
        QCOMPARE(web_->currentUrl(), QString());
        QVERIFY(!webSection().clearButton()->isEnabled());
        // Emptied first, or the wait below would succeed at once with the outcome of the earlier
        // visit.
        done.reset();
        web_->navigate(webBase_ + QStringLiteral("cookies"), false, [&](const WebPage::Outcome& o) { done = o; });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 60000);
        QVERIFY(done->page);
        // The page lists the cookies it received, so a missing kept=1 shows that the data is
        // really gone and not just the label changed.
        QVERIFY2(!done->page->snapshot.contains(QStringLiteral("kept=1")), qPrintable(done->page->snapshot));
        // Shown anew, an empty store reads as nothing stored.
        pane_->hide();
        pane_->show();
        QVERIFY(loaded.wait(60000));
        QCOMPARE(webSection().statusLabel()->text(), QStringLiteral("nothing stored"));

        // The plural form and the cleared text are checked on the function directly, which saves
        // visiting a second site.
        QCOMPARE(WebPageSection::statusText(2, false), QStringLiteral("2 sites"));
        QCOMPARE(WebPageSection::statusText(0, true), QStringLiteral("cleared"));
    }

    void withMCPOffItsSwitchesShowTheirStoredValues() {
        settings_->setAllowsPrivateHosts(true);
        settings_->setAllowsNetworkAccess(true);
        // Switched off before the pane exists, so this checks how the switches look when first
        // built: disabled but still showing the stored values.
        settings_->setEnabled(false);
        showPane();
        QVERIFY(!webSection().privateHostsSwitch()->isEnabled() && webSection().privateHostsSwitch()->isChecked());
        QVERIFY(!network().networkSwitch()->isEnabled() && network().networkSwitch()->isChecked());
        // The open pane follows the setting without being shown again.
        settings_->setEnabled(true);
        QVERIFY(webSection().privateHostsSwitch()->isEnabled() && network().networkSwitch()->isEnabled());
        // The stored value was true, so a single click has to write false.
        webSection().privateHostsSwitch()->click();
        QCOMPARE(suite().boolValue(MCPSettings::allowsPrivateHostsKey), false);
    }

    void networkAccessServesTLSWithTheFingerprintShown() {
        // An identity cached by an earlier test would give the pane a fingerprint at once, and the
        // check below expects none before the network is on.
        ServerTLSIdentityTesting::forgetCachedIdentity();
        showPane();
        QVERIFY(!shows(Section::clients));
        QVERIFY(!network().fingerprint());
        networkOn();
        QVERIFY(suite().boolValue(MCPSettings::allowsNetworkAccessKey));
        QVERIFY(shows(Section::clients));
        QVERIFY(network().addressLabel()->isVisibleTo(pane_.get()));
        QCOMPARE(network().addressLabel()->fullText(), QStringLiteral("https://") + QSysInfo::machineHostName() +
                                                           QStringLiteral(":%1/mcp").arg(networkPort_));
        QVERIFY(network().fingerprintLabel()->isVisibleTo(pane_.get()));
        QVERIFY(network().networkFooter()->isVisibleTo(pane_.get()));
        // openssl fetches the certificate from the running server, so the expected value does not
        // come from the code that fills the label.
        const Outcome served = run(QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-connect"),
                                                               QStringLiteral("127.0.0.1:%1").arg(networkPort_)});
        const qsizetype begin = served.out.indexOf("-----BEGIN CERTIFICATE-----");
        const qsizetype end = served.out.indexOf("-----END CERTIFICATE-----");
        QVERIFY(begin >= 0 && end > begin);
        // Cuts the certificate out of the s_client output and hashes it. The 25 is the length of
        // the end marker, which has to be included for the block to be valid.
        const Outcome x509 = run(QStringLiteral("openssl"),
                                 {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                  QStringLiteral("-sha256")},
                                 served.out.mid(begin, end - begin + 25) + "\n");
        // The tool prints a label, an equals sign and the digest, and the part after the sign is
        // kept. A SHA-256 digest has 32 bytes, so 64 hex digits and 31 colons make 95 characters.
        const QString expected = QString::fromLatin1(x509.out).trimmed().section(QLatin1Char('='), 1);
        QCOMPARE(expected.size(), 95);
        QCOMPARE(network().fingerprintLabel()->fullText(), expected);
        network().copyFingerprintButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);

        // The same port: no restart. A new one: the server moves there.
        QSignalSpy restarts(mcp_.get(), &MCPController::statusChanged);
        network().portField()->setText(QString::number(networkPort_));
        // setText() does not emit editingFinished, so the test sends the signal that leaving the
        // field would send.
        QMetaObject::invokeMethod(network().portField(), "editingFinished");
        // Gives a queued restart the chance to happen before the count is checked to be zero.
        QCoreApplication::processEvents();
        QCOMPARE(restarts.count(), 0);
        // The member is changed first, because the status text and the TLS client used below are
        // built from it.
        networkPort_ = orveltest::quietLoopbackPort();
        network().portField()->setText(QString::number(networkPort_));
        QMetaObject::invokeMethod(network().portField(), "editingFinished");
        QTRY_COMPARE_WITH_TIMEOUT(mcp_->status(), mcpListeningOn(networkPort_), 30000);
        QCOMPARE(settings_->networkPort(), networkPort_);
        // A refusal with 401 is enough to show that the TLS listener answers on the new port. It
        // is retried while the server settles.
        QTRY_COMPARE_WITH_TIMEOUT(status(QStringLiteral("no-such-token")), 401, 30000);

        // Off: the rows and the clients go, the fingerprint is dropped.
        network().networkSwitch()->click();
        QVERIFY(!shows(Section::clients));
        QVERIFY(!network().fingerprintLabel()->isVisibleTo(pane_.get()));
        QTRY_VERIFY(!network().fingerprint());
    }

    void aClientIsAddedEditedAndItsTokenWorksOverTLS() {
        showPane();
        networkOn();
        QVERIFY(network().emptyText()->isVisibleTo(pane_.get()));
        // An older client stays first.
        auto* older = new ServerUser(QStringLiteral("older"), true, false, false);
        // Dated a day back so that it sorts before the client added next, which the checks of
        // first() and last() depend on.
        older->setCreatedAt(QDateTime::currentDateTimeUtc().addDays(-1));
        context()->insert(older);
        QVERIFY(!context()->save());
        QTRY_COMPARE(network().rows().size(), 1);
        // The record was inserted without a keyring item, and the row finds this out through a
        // lookup that finishes later.
        QTRY_COMPARE(rowText(older->id(), QStringLiteral("clientToken")), QStringLiteral("No token"));

        ServerUserEditor* editor = addClient();
        QVERIFY(editor && editor->isVisible());
        ServerUser* user = editor->user();
        QCOMPARE(user->name(), QStringLiteral("New Client"));
        QCOMPARE(network().users().last(), user);
        QCOMPARE(network().users().first(), older);
        const QString first = KeychainStore::read(user->id(), Slot::secret).value_or(QString());
        // A token is 48 lowercase hex digits, the text form of 24 bytes.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(first).hasMatch());
        // Asks the keyring with separate tools, so a mistake in KeychainStore cannot hide a
        // missing or doubled item.
        QCOMPARE(keyringtools::search(KeychainStore::account(user->id(), Slot::secret)).size(), 1);
        QTRY_COMPARE(rowText(user->id(), QStringLiteral("clientToken")), QStringLiteral("Token set"));
        QVERIFY(!network().emptyText()->isVisibleTo(pane_.get()));

        // Name and upload right; the list is written at the toggle, before "Done".
        editor->nameField()->setText(QStringLiteral("CI"));
        // Setting the text from code does not count as typing, so the signal that the editor
        // listens to is sent by hand.
        Q_EMIT editor->nameField()->textEdited(QStringLiteral("CI"));
        editor->uploadSwitch()->click();
        // The rights for uploads and for the web are lists of client ids in the preferences and
        // not fields of the record, so they take effect without saving the store.
        QCOMPARE(listed(NetworkClientAuth::uploadClientsKey), QStringList{uuidText(user->id())});
        editor->webSwitch()->click();
        QCOMPARE(listed(NetworkClientAuth::webClientsKey), QStringList{uuidText(user->id())});
        editor->webSwitch()->click();
        // Taking the only client off the list removes the key, so an absent key and an empty list
        // do not both occur.
        QVERIFY(!suite().storedKeys().contains(NetworkClientAuth::webClientsKey));

        // "Copy Token" is marked secret; curl with it reaches orvel_ping as a client that may upload.
        QSignalSpy copied(editor, &ServerUserEditor::copied);
        // The token is read from the keyring on a worker, so the clipboard is filled only when the
        // copied signal arrives.
        editor->copyButton()->click();
        QVERIFY(copied.wait(10000));
        QCOMPARE(QGuiApplication::clipboard()->text(), first);
        // Clipboard managers that know this type keep the text out of their history.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
                 QByteArray("secret"));
        QCOMPARE(tls().initialize(first, "ci-agent"), 200);
        int code = 0;
        const Json pinged = tls().tool(first, "orvel_ping", Json::object(), &code);
        QCOMPARE(code, 200);
        QVERIFY2(pinged.is_object() && QString::fromStdString(pinged["limits"]["files"].get<std::string>())
                                           .startsWith(QStringLiteral("you are on another machine")),
                 pinged.dump().c_str());
        editor->doneButton()->click();
        QVERIFY(!editor->isVisible() || !network().editor());
        {
            // A second container on the same file sees only what was written to it, which shows
            // that "Done" saved the name and did not just change it in memory.
            auto fresh = storetest::open(storePath_, 200);
            QCOMPARE(fresh->mainContext()
                         ->fetch<ServerUser>({[](const ServerUser* u) { return u->name() == QStringLiteral("CI"); }})
                         .size(),
                     1);
        }
        QTRY_COMPARE(rowText(user->id(), QStringLiteral("clientName")), QStringLiteral("CI"));

        // Reopened: the toggle reads the list. Regenerate: shown, the old token refused, the new one taken.
        network().editClient(user);
        // The pointer is fetched again because the editor of the previous session is done with.
        editor = network().editor();
        QVERIFY(editor->uploadSwitch()->isChecked() && !editor->webSwitch()->isChecked());
        QSignalSpy token(editor, &ServerUserEditor::tokenChanged);
        editor->regenerateButton()->click();
        // The new token arrives from a worker. The test waits until there is a token to show and
        // not just for the revealed state, since the value is taken out of the optional next.
        QTRY_VERIFY_WITH_TIMEOUT(editor->revealed() && editor->revealedToken() != std::optional<QString>(), 10000);
        const QString second = *editor->revealedToken();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(second).hasMatch());
        QVERIFY(second != first);
        QCOMPARE(editor->tokenLabel()->text(), second);
        QCOMPARE(editor->revealButton()->text(), QStringLiteral("Hide"));
        // No retry here: by the time the new token is shown, the old one must already be refused.
        QCOMPARE(status(first), 401);
        QCOMPARE(status(second), 200);
        editor->revealButton()->click();
        // The hidden form has 24 dots whatever the token, which has 48 characters, so it does not
        // give away the length.
        QCOMPARE(editor->tokenLabel()->text(), QString(24, QChar(0x2022)));
        // The only listed client loses the right: no key at all.
        editor->uploadSwitch()->click();
        QVERIFY(!suite().storedKeys().contains(NetworkClientAuth::uploadClientsKey));
        editor->doneButton()->click();

        // The row switch: secondary icon, the token refused, the item kept.
        QWidget* r = row(user->id());
        QCheckBox* enabled = r->findChild<QCheckBox*>(QStringLiteral("clientEnabled"));
        QCOMPARE(r->findChild<QLabel*>(QStringLiteral("clientIcon"))->palette().color(QPalette::WindowText),
                 UiStyle::green());
        enabled->click();
        // No pending changes means that the switch saved the record itself.
        QVERIFY(!user->isEnabled() && !context()->hasChanges());
        r = row(user->id());
        QVERIFY(r->findChild<QLabel*>(QStringLiteral("clientIcon"))->palette().color(QPalette::WindowText) !=
                UiStyle::green());
        // The token is still the right one, so the refusal comes from the switched-off client. Its
        // item stays in the keyring and can serve again.
        QCOMPARE(status(second), 401);
        QVERIFY(KeychainStore::exists(user->id(), Slot::secret));

        // Reveal on a client without a token: the dash, "Hide"; its copy is the empty text.
        network().editClient(older);
        editor = network().editor();
        editor->revealButton()->click();
        QTRY_VERIFY(editor->revealed());
        // A missing token counts as revealed too and shows a dash, which keeps it apart from one
        // that is still hidden.
        QCOMPARE(editor->tokenLabel()->text(), QString(QChar(0x2014)));
        QCOMPARE(editor->revealButton()->text(), QStringLiteral("Hide"));
        QSignalSpy copiedEmpty(editor, &ServerUserEditor::copied);
        // Copying waits for the signal here as well, and the clipboard must lose the text of the
        // earlier copy.
        editor->copyButton()->click();
        QVERIFY(copiedEmpty.wait(10000));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        editor->doneButton()->click();

        // Network access off keeps the clients stored.
        network().networkSwitch()->click();
        QVERIFY(!shows(Section::clients));
        // Both the older and the added client remain: hiding the section does not touch the
        // records.
        QCOMPARE(context()->fetch<ServerUser>().size(), 2);
    }

    void aClientIsDeletedOnlyOnceItsRemovalIsSaved() {
        // Access is switched on through the settings before the pane opens, so the clients section
        // is there from the start.
        settings_->setAllowsNetworkAccess(true);
        mcp_->start();
        showPane();
        ServerUserEditor* editor = addClient();
        QVERIFY(editor);
        ServerUser* user = editor->user();
        const QUuid id = user->id();
        editor->nameField()->setText(QStringLiteral("CI"));
        Q_EMIT editor->nameField()->textEdited(QStringLiteral("CI"));
        editor->uploadSwitch()->click();
        editor->webSwitch()->click();
        editor->doneButton()->click();
        // Fills the second slot too, so the deletion below has to remove both keyring items.
        QVERIFY(KeychainStore::save(QStringLiteral("phrase"), id, Slot::passphrase, KeychainStore::Scope::thisDevice));
        QTRY_COMPARE(network().rows().size(), 1);

        // "Done" while the store cannot be written: the error, the edits taken back, the sheet open.
        network().editClient(user);
        editor = network().editor();
        editor->nameField()->setText(QStringLiteral("renamed"));
        Q_EMIT editor->nameField()->textEdited(QStringLiteral("renamed"));
        editor->readSecretsSwitch()->click();
        {
            // Another process holds the write lock on the store file, so saving fails. The lock
            // ends with this block, and the steps after it can write again.
            orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
            QVERIFY(cli.held);
            editor->doneButton()->click();
        }
        QVERIFY(editor->isVisible());
        QVERIFY2(editor->errorLabel()->text().startsWith(QStringLiteral("The client could not be saved: ")),
                 qPrintable(editor->errorLabel()->text()));
        // The failed save is undone in the record and in the fields of the form, so both show what
        // is really stored and no change waits for a later save.
        QCOMPARE(user->name(), QStringLiteral("CI"));
        QVERIFY(!user->canReadSecrets() && !context()->hasChanges());
        QCOMPARE(editor->nameField()->text(), QStringLiteral("CI"));
        QVERIFY(!editor->readSecretsSwitch()->isChecked());
        editor->doneButton()->click();
        QVERIFY(!editor->isVisible());

        // The title names the current name; "Cancel" changes nothing.
        button(row(id), QStringLiteral("Delete"))->click();
        QMessageBox* dialog = network().dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete client “CI”?"));
        QCOMPARE(dialog->text(), QStringLiteral("Its token is removed and it can no longer connect."));
        dialog->button(QMessageBox::Cancel)->click();
        QCOMPARE(context()->fetch<ServerUser>().size(), 1);
        QVERIFY(KeychainStore::exists(id, Slot::secret));

        // The store cannot be written: the error, and the client stays whole.
        {
            orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
            QVERIFY(cli.held);
            button(row(id), QStringLiteral("Delete"))->click();
            button(network().dialog(), QStringLiteral("Delete Client"))->click();
            // The error appears in a dialog that takes the place of the confirmation, so its text
            // is awaited and not just any dialog.
            QTRY_VERIFY(network().dialog() &&
                        network().dialog()->text().startsWith(QStringLiteral("The client could not be deleted: ")));
            network().dialog()->close();
        }
        // A keyring deletion might still be running on a worker. It has to finish before the
        // checks, or it could remove an item after they have passed.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(context()->fetch<ServerUser>().size(), 1);
        QVERIFY(!user->isDeleted());
        // The record, both keyring items and both rights survive together. Removing the token
        // before the record is saved would leave a client that can no longer connect.
        QVERIFY(KeychainStore::exists(id, Slot::secret) && KeychainStore::exists(id, Slot::passphrase));
        QCOMPARE(listed(NetworkClientAuth::uploadClientsKey), QStringList{uuidText(id)});
        QCOMPARE(listed(NetworkClientAuth::webClientsKey), QStringList{uuidText(id)});
        QVERIFY(row(id));

        button(row(id), QStringLiteral("Delete"))->click();
        button(network().dialog(), QStringLiteral("Delete Client"))->click();
        // With the store writable again the items go, but on a worker after the save, so the check
        // is repeated until they are gone.
        QTRY_VERIFY(!KeychainStore::exists(id, Slot::secret) && !KeychainStore::exists(id, Slot::passphrase));
        QVERIFY(!suite().storedKeys().contains(NetworkClientAuth::uploadClientsKey));
        QVERIFY(!suite().storedKeys().contains(NetworkClientAuth::webClientsKey));
        QTRY_VERIFY(!row(id));
        QVERIFY(network().emptyText()->isVisibleTo(pane_.get()));
        QCOMPARE(context()->fetch<ServerUser>().size(), 0);
    }

    // Every keychain call of the pane and the editor runs on a worker; the rows' token state is a
    // cached answer, so redrawing asks nothing.
    void theKeychainIsNeverAskedOnTheGUIThread() {
        settings_->setAllowsNetworkAccess(true);
        // Installed before the pane is made, so its first lookups are counted too. From here on
        // the test itself must not call KeychainStore, because it runs on the GUI thread and would
        // be counted.
        auto watch = std::make_shared<ThreadWatchingStore>(KeychainStore::backend());
        KeychainStore::setBackend(watch);
        showPane();
        ServerUserEditor* editor = addClient();
        QVERIFY(editor);
        ServerUser* user = editor->user();
        QTRY_COMPARE(rowText(user->id(), QStringLiteral("clientToken")), QStringLiteral("Token set"));
        editor->revealButton()->click();
        QTRY_VERIFY(editor->revealed());
        QSignalSpy copied(editor, &ServerUserEditor::copied);
        editor->copyButton()->click();
        QVERIFY(copied.wait(10000));
        QSignalSpy token(editor, &ServerUserEditor::tokenChanged);
        editor->regenerateButton()->click();
        QVERIFY(token.wait(10000));
        editor->doneButton()->click();
        QTRY_COMPARE(rowText(user->id(), QStringLiteral("clientToken")), QStringLiteral("Token set"));
        // All lookups started so far have to end before the number is taken, or a late one would
        // look as if redrawing had caused it.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        const int before = watch->calls();
        // Several repaints, each followed by its events, so that a lookup started while drawing
        // would show in the count.
        for (int i = 0; i < 5; ++i) {
            pane_->repaint();
            QCoreApplication::processEvents();
        }
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(watch->calls(), before);
        button(row(user->id()), QStringLiteral("Delete"))->click();
        button(network().dialog(), QStringLiteral("Delete Client"))->click();
        QTRY_VERIFY(!row(user->id()));
        QThreadPool::globalInstance()->waitForDone();
        // The number grows again with the deletion, which shows that the watching store is still
        // the one in use.
        QVERIFY(watch->calls() > before);
        QCOMPARE(watch->onGUIThread(), 0);
    }

    void aLockedKeyringAddsNoClientAndRefusesTheOldToken() {
        settings_->setAllowsNetworkAccess(true);
        mcp_->start();
        QTRY_COMPARE_WITH_TIMEOUT(mcp_->status(), mcpListeningOn(networkPort_), 30000);
        showPane();
        ServerUserEditor* editor = addClient();
        QVERIFY(editor);
        ServerUser* user = editor->user();
        const QString old = KeychainStore::read(user->id(), Slot::secret).value_or(QString());
        // The token is seen to work first, so the 401 at the end means that it was withdrawn and
        // not that it never worked.
        QTRY_COMPARE_WITH_TIMEOUT(status(old), 200, 30000);
        editor->doneButton()->click();

        lock();
        // A failed check inside lock() ends only that helper, so the flag tells the test whether
        // the keyring is really locked.
        QVERIFY(locked_);
        network().addClientButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(network().dialog(), 20000);
        QCOMPARE(network().dialog()->windowTitle(), QStringLiteral("Couldn't Add Client"));
        QCOMPARE(network().dialog()->text(), NetworkAccessSection::addFailedText);
        QCOMPARE(network().addUserError(), std::optional<QString>(NetworkAccessSection::addFailedText));
        // The client made before the lock is still the only one: without a stored token no record
        // is added.
        QCOMPARE(context()->fetch<ServerUser>().size(), 1);
        network().dialog()->close();

        network().editClient(user);
        editor = network().editor();
        // The keyring is still locked, so the new token cannot be stored. The editor shows the
        // failure text where the token would stand.
        editor->regenerateButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor->revealed(), 20000);
        QCOMPARE(editor->tokenLabel()->text(), ServerUserEditor::failedTokenText);
        // Opened before the next checks, because reading the old item and testing the token both
        // need the keyring.
        unlock();
        // Either the old item went or the client was switched off: the old token opens nothing.
        QVERIFY(!user->isEnabled() || KeychainStore::read(user->id(), Slot::secret) != std::optional<QString>(old));
        QVERIFY(!context()->hasChanges());
        QCOMPARE(status(old), 401);
        QCOMPARE(context()->fetch<ServerUser>().size(), 1);
    }
};

}  // namespace server_pane2_test

// Runs the test class with its own home folder and application object.
ORVEL_QTEST_ENTRY(automation_server_pane2) {
    // Has to come before anything reads the home folder, so that preferences and stores end up in
    // the temporary one.
    orveltest::isolateHome();
    // A platform chosen from outside is kept, which allows the pane to be watched on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Read when the web engine starts, so it is set before the application and the first web
    // session exist.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // Qt requires this attribute to be set before the application object is created, and the web
    // engine needs shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    server_pane2_test::ServerPane2Test t;
    const int rc = QTest::qExec(&t, argc, argv);
    // Workers may still be using files in the test home, so they finish before it is cleaned up.
    QThreadPool::globalInstance()->waitForDone();
    orveltest::cleanupHome();
    return rc;
}

}  // namespace server_pane2_test

#include "server_pane2_test.moc"
