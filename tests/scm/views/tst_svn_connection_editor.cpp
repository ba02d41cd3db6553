// The connection editor's Test Connection on a Subversion working-copy connection, offscreen, with
// the test start-up registers: a real working copy of trunk, and a plain folder.

#include "../../connect/EditorTestSupport.h"
#include "../SVNTestTools.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "scm/SVNConnectorEngine.h"
#include "scm/SVNEngine.h"
#include "window/OrvelApp.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include "support/QtestEntry.h"

namespace tst_svn_connection_editor {

using namespace editortest;

// Both cases share the store opened in initTestCase, while each one builds its own sheet through
// testFolder.
class SVNConnectionEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    // Borrowed from container_. The sheet is given this pointer, and because sheet_ is declared
    // after container_ it is destroyed first.
    ModelContext* context_ = nullptr;
    std::unique_ptr<ConnectionEditorSheet> sheet_;
    QTemporaryDir dir_;
    QString base_;

    // Returns nullopt if the button stays disabled for the folder, so the caller's QVERIFY(shown)
    // fails at once instead of a click being sent to a button that ignores it.
    std::optional<ShownAlert> testFolder(const QString& folder) {
        sheet_ = std::make_unique<ConnectionEditorSheet>(context_, nullptr, ConnectionKind::svnWorkingCopy,
                                                         ConnectionForm::HandOver{});
        sheet_->show();
        // Only a warning, because QVERIFY contains a plain return and cannot be used in a function
        // that returns a value.
        if (!QTest::qWaitForWindowExposed(sheet_.get(), waitMs)) qWarning("sheet not exposed");
        sheet_->form()->setPath(folder);
        if (!sheet_->footer()->testButton()->isEnabled()) return std::nullopt;
        QTest::mouseClick(sheet_->footer()->testButton(), Qt::LeftButton);
        return answerAlert(sheet_.get());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Symbolic links in the temporary path are resolved once here, so the repository URL and
        // the folders built from base_ all share one spelling.
        base_ = QDir(dir_.path()).canonicalPath();
        OrvelApp::registerAreas();
        // Checked before CountingEngine::wrap touches the same kind, so this sees the engine that
        // registerAreas put in place.
        QVERIFY(dynamic_cast<SVNConnectorEngine*>(connectorEngine(ConnectionKind::svnWorkingCopy).get()));
        CountingEngine::wrap(ConnectionKind::svnWorkingCopy);
        container_ =
            storetest::open(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/svn-editor.store"));
        context_ = container_->mainContext();
        QVERIFY(!OrvelStore::ensureDefaultWorkspace(context_));
    }

    // Qt Test runs this after each case, failed ones included, so no sheet is left open when the
    // next case builds its own.
    void cleanup() { sheet_.reset(); }

    void workingCopyOfTrunk() {
        QCOMPARE(svn_test_tools::runTool(QStringLiteral("svnadmin"),
                                         {QStringLiteral("create"), base_ + QStringLiteral("/repo")}),
                 0);
        SVNEngine e;
        e.tool = SVNEngine::findTool().value_or(QString());
        e.root = base_;
        const QString url = QUrl::fromLocalFile(base_ + QStringLiteral("/repo")).toString();
        // A mkdir on a URL commits straight to the repository. In the fresh repository that commit
        // is r1, and the checkout below then sits at r1, which is where "^/trunk at r1" comes
        // from.
        QCOMPARE(e.run({QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("t")},
                       {url + QStringLiteral("/trunk")})
                     .status,
                 0);
        QCOMPARE(
            e.run({QStringLiteral("checkout")}, {url + QStringLiteral("/trunk"), base_ + QStringLiteral("/wc")}).status,
            0);

        const auto shown = testFolder(base_ + QStringLiteral("/wc"));
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Succeeded"));
        QCOMPARE(shown->text, QStringLiteral("Working copy of ^/trunk at r1"));
        // The engine must have received the folder exactly as typed into the form, and no secret
        // with it.
        QCOMPARE(CountingEngine::last().fields.path, std::optional<QString>(base_ + QStringLiteral("/wc")));
        QVERIFY(!CountingEngine::last().secret);
    }

    void plainFolder() {
        QVERIFY(QDir().mkpath(base_ + QStringLiteral("/plain")));
        const auto shown = testFolder(base_ + QStringLiteral("/plain"));
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        QCOMPARE(shown->text,
                 QStringLiteral("That folder isn\u2019t a Subversion working copy.\n\nPick the folder you checked out "
                                "(the one containing .svn), or check one out with svn checkout first."));
    }
};

ORVEL_QTEST_ENTRY(scm_svn_connection_editor) { return orveltest::runQtestInHome<SVNConnectionEditorTest>(argc, argv); }

}  // namespace tst_svn_connection_editor

#include "tst_svn_connection_editor.moc"
