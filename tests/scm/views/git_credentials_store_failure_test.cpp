// The remote credentials sheet of a git tab, opened from the header's
// more-actions menu of the view start-up registers, against the git-http peer
// (smart HTTP with basic authentication, logging the user of each request) and
// the keyring peer holding the token.

#include "../GitTestRepo.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/GitTabModelTesting.h"
#include "scm/ui/GitCredentialsSheet.h"
#include "scm/ui/GitHeaderBar.h"
#include "scm/ui/GitRepositoryView.h"
#include "security/KeychainStore.h"
#include "shell/UIState.h"
#include "support/PrivateKeyring.h"
#include "widgets/ui/RevealableSecureField.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace git_credentials_store_failure_test {

using namespace gittest;
using Sheet = GitRepositoryView::Sheet;

// Fixture for a secret store that fails. It sets up no remote, since the test never contacts one,
// and no keyring, because the test must start and stop its own at chosen moments.
class GitCredentialsSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    static void TearDownTestSuite() { ViewRegistry::shared().reset(); }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.filePath(QStringLiteral("home")), std::nullopt});
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "one\n"));
        ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("first")));
        ConnectionFields fields;
        fields.path = repo_;
        connection_->setFields(fields);
    }
    // Only the remembered user is cleaned up here. The token needs no removal, as it was stored in
    // the private keyring, which is gone by the end of the test.
    void TearDown() override {
        views_.clear();
        if (connection_) appGroupDefaults().remove(userKey());
        GitIdentityTesting::setHome(std::nullopt);
    }

    QString userKey() const { return QStringLiteral("gitRemoteUser.") + uuidText(connection_->id()); }

    GitRepositoryView* show() {
        ViewRegistry::ViewContext c;
        c.ui = &ui_;
        c.connection = connection_.get();
        // ui_ supplies the model, so the context's pointers stay valid for as long as the fixture
        // does, and views_, declared last, is destroyed before them.
        c.model = ui_.gitModel(*connection_);
        auto* view =
            qobject_cast<GitRepositoryView*>(ViewRegistry::shared().makeView(ViewRegistry::View::gitRepository, c));
        EXPECT_TRUE(view);
        if (!view) return nullptr;
        views_.emplace_back(view);
        view->resize(1200, 800);
        view->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->loaded() && !view->model()->loading(); }, 60000));
        return view;
    }
    // "Remote Credentials…" as a person chooses it.
    static void chooseRemoteCredentials(GitRepositoryView* view) {
        QTest::mouseClick(view->moreActionsButton(), Qt::LeftButton);
        QMenu* menu = view->moreActionsMenu();
        ASSERT_TRUE(menu);
        QAction* entry = menu->findChild<QAction*>(QStringLiteral("gitRemoteCredentials"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->text(), QStringLiteral("Remote Credentials…"));
        entry->trigger();
        menu->close();
    }
    // Null both when no sheet is open and when the open one holds no form. The test's wait after
    // Save uses this to notice a sheet that has closed.
    static GitCredentialsSheet* form(GitRepositoryView* view) {
        QDialog* d = view->sheet(Sheet::credentials);
        return d ? d->findChild<GitCredentialsSheet*>() : nullptr;
    }
    static bool waitForForm(GitRepositoryView* view) {
        return QTest::qWaitFor([&] { return form(view) != nullptr; }, 60000) &&
               QTest::qWaitForWindowExposed(view->sheet(Sheet::credentials));
    }
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        if (!text.isEmpty()) QTest::keyClicks(field, text);
    }
    static bool closed(GitRepositoryView* view) {
        return QTest::qWaitFor([&] { return !view->sheet(Sheet::credentials); }, 60000);
    }

    QTemporaryDir dir_;
    QString repo_;
    std::unique_ptr<Connection> connection_;
    UIState ui_;
    std::vector<std::unique_ptr<GitRepositoryView>> views_;
};

// A keyring of its own, stopped (its daemon and bus gone) before Save writes: the sheet stays
// open and says so, and the user name is kept all the same.
TEST_F(GitCredentialsSheetTest, AFailedStoreKeepsTheSheetOpen) {
    // Held by pointer so that reset can stop the daemon in the middle of the test.
    auto keyring = std::make_unique<orveltest::PrivateKeyring>();
    ASSERT_FALSE(keyring->address.isEmpty()) << "the private keyring did not start";
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The address has to be switched before the backend is set and the first item saved, so that
    // the old token lands in the private keyring and not in the session's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring->address.toUtf8());
    KeychainStore::setBackend(nullptr);
    const QUuid id = connection_->id();
    // Opening the sheet reads this item, and the pass with the empty token needs it as something
    // to remove.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("old"), id, SecretSlot::secret, SecretScope::synced));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();
    chooseRemoteCredentials(view);
    ASSERT_TRUE(waitForForm(view));
    EXPECT_EQ(form(view)->tokenField()->text(), QStringLiteral("old"));
    type(form(view)->userField(), QStringLiteral("dave"));
    EXPECT_FALSE(form(view)->failureText()->isVisible());
    // Stopped only now: the sheet had to read the old token from a working keyring first, while
    // both saves below must meet a dead one.
    keyring.reset();

    // A token to store, and an empty one whose item cannot be removed.
    for (const QString& token : {QStringLiteral("new"), QString()}) {
        SCOPED_TRACE(token.toStdString());
        type(form(view)->tokenField()->lineEdit(), token);
        form(view)->saveButton()->click();
        // Ends when Save can be pressed again or when the form is gone. The second condition keeps
        // a sheet that closed by mistake from being read through a null pointer, and the check
        // after the wait tells the two outcomes apart.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form(view) || form(view)->saveButton()->isEnabled(); }, 110000));
        ASSERT_TRUE(form(view));
        EXPECT_TRUE(model->showCredentials());
        EXPECT_TRUE(form(view)->failureText()->isVisible());
        EXPECT_EQ(form(view)->failureText()->text(), QStringLiteral("Couldn't store the token in the secret store."));
        // The user name goes to the defaults, which do not depend on the keyring, so dave is
        // stored although the token was not. Both passes expect it.
        EXPECT_EQ(appGroupDefaults().string(userKey()), QStringLiteral("dave"));
    }

    // Cancel still closes it.
    form(view)->cancelButton()->click();
    ASSERT_TRUE(closed(view));
    // The view is destroyed while the test's own setup still stands, before the bus address and
    // the backend change beneath it. TearDown then finds the list already empty.
    views_.clear();
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    // Set again after the address is back, in the same order as at the start, so that later tests
    // in this process do not go on with the stopped keyring.
    KeychainStore::setBackend(nullptr);
}

}  // namespace git_credentials_store_failure_test
