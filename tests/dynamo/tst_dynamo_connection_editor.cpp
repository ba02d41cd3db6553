// Test Connection of a DynamoDB connection as a person runs it in the connection editor,
// offscreen: region and endpoint set, an access-key credential with its secret in the test
// keyring, the button clicked and the alert read, against dynalite and a closed port.

#include "connect/EditorTestSupport.h"
#include "dynamo/DynamoDBConnectorEngine.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <QTcpServer>

#include "support/QtestEntry.h"

namespace tst_dynamo_connection_editor {

using namespace editortest;

// Every test gets its own store and opens its own sheet through runTest(). The helpers that return
// a value report trouble with qWarning, because QVERIFY leaves the function with a plain return
// and so fits only void functions.
class DynamoConnectionEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    // Borrowed from container_ and set again in init(); it must not be used once the container is
    // reset.
    ModelContext* context_ = nullptr;
    std::unique_ptr<ConnectionEditorSheet> sheet_;

    // The sheet stays in sheet_ after this returns, so a test can still read the form once the
    // alert has been answered.
    ConnectionEditorSheet* open() {
        sheet_ = std::make_unique<ConnectionEditorSheet>(context_, nullptr, ConnectionKind::dynamodb,
                                                         ConnectionForm::HandOver{});
        sheet_->show();
        if (!QTest::qWaitForWindowExposed(sheet_.get(), waitMs)) qWarning("sheet not exposed");
        return sheet_.get();
    }

    Credential* accessKey(const QString& keyId, const QString& secret) {
        auto* c = new Credential(QStringLiteral("Dynamo key"), CredentialType::accessKeySecret, keyId, QString(), -1);
        context_->insert(c);
        // The two saves report in opposite senses: a true result here means an error, while a true
        // result from the keychain means success.
        if (context_->save()) qWarning("credential not saved");
        // The secret is filed under the credential's id and is not part of the record, which
        // carries just the key id.
        if (!KeychainStore::save(secret, c->id(), SecretSlot::secret, SecretScope::thisDevice))
            qWarning("secret not stored");
        return c;
    }

    // Returns the alert that was shown, or nullopt when the test button is still disabled with all
    // fields filled in. A click on a disabled button would do nothing, so there would be no alert
    // to read.
    std::optional<ShownAlert> runTest(const QString& endpoint) {
        ConnectionEditorSheet* sheet = open();
        sheet->form()->setRegion(QStringLiteral("us-east-1"));
        sheet->form()->setEndpoint(endpoint);
        sheet->form()->setCredentialID(accessKey(QStringLiteral("AKIDEDITOR"), QStringLiteral("editor-secret"))->id());
        if (!sheet->footer()->testButton()->isEnabled()) return std::nullopt;
        QTest::mouseClick(sheet->footer()->testButton(), Qt::LeftButton);
        return answerAlert(sheet);
    }

private Q_SLOTS:
    void initTestCase() {
        // Comes before any test, so accessKey() never writes to the user's own keyring.
        orveltest::useTestKeyring();
        DynamoDBConnectorEngine::registerEngine();
    }

    void init() {
        // Static, so it counts on across tests: the first store is dynamo-editor-1, the next
        // dynamo-editor-2, and no test meets a credential saved by another.
        static int counter = 0;
        const QString path =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/dynamo-editor-%1.store").arg(++counter);
        container_ = storetest::open(path);
        context_ = container_->mainContext();
        // A true result is an error here too, hence the negation.
        QVERIFY(!OrvelStore::ensureDefaultWorkspace(context_));
    }

    void cleanup() {
        // The sheet works on a context taken from the container, so it has to go first. Qt Test
        // calls cleanup() after a failed test as well.
        sheet_.reset();
        container_.reset();
    }

    void listsTheTablesOfDynalite() {
        const QString endpoint = QString::fromStdString(orveltest::requirePeer("dynalite").get("endpoint"));
        const std::optional<ShownAlert> shown = runTest(endpoint);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
        // The peer is shared: how many tables it holds is the other tests' doing.
        QVERIFY2(shown->text.startsWith(QStringLiteral("Connected. ")), qPrintable(shown->text));
        // Together with the start checked above, this leaves just the middle of the message open,
        // where the table count may vary.
        QVERIFY2(shown->text.endsWith(QStringLiteral(" at ") + endpoint + u'.'), qPrintable(shown->text));
        // The form keeps its own result, which must agree with the alert word for word.
        const std::optional<ConnectionTestResult> result = sheet_->form()->testResult();
        QVERIFY(result && result->success);
        QCOMPARE(result->message, shown->text);
    }

    void aClosedPortSaysWhatToCheck() {
        int port = 0;
        {
            // Listening without a port number lets the system pick a free one. The server closes
            // at the end of this block, leaving a port that was just free and now has no listener;
            // the number outlives it in the outer variable.
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const std::optional<ShownAlert> shown = runTest(endpoint);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        // Only the advice at the end is compared, so the wording of the error before it may
        // differ.
        QVERIFY2(shown->text.endsWith(QStringLiteral("\n\nCheck that ") + endpoint + QStringLiteral(" is reachable.")),
                 qPrintable(shown->text));
    }
};

ORVEL_QTEST_ENTRY(dynamo_connection_editor) {
    return orveltest::runQtestInHome<DynamoConnectionEditorTest>(argc, argv);
}

}  // namespace tst_dynamo_connection_editor

#include "tst_dynamo_connection_editor.moc"
