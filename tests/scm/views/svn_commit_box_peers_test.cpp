// The working-copy tab's commit box offscreen over a copy checked out from svnserve, the login's
// password in the keyring peer: the counts with two files left out and a conflict from a second
// copy, Ctrl+Return committing the ticked files to the server, a commit svn answers without a
// revision, and the server refusing a file that is out of date; a password missing from the
// keyring said as such, entered in its sheet and the refused commit and history read run again.
#include "../SVNTabFixture.h"

#include "scm/ui/SVNChangesList.h"
#include "scm/ui/SVNCommitBox.h"
#include "scm/ui/SVNHistoryPane.h"
#include "scm/ui/SVNNotices.h"
#include "scm/ui/SVNPasswordSheet.h"
#include "scm/ui/SVNWorkingCopyView.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/Peers.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>

namespace svn_commit_box_peers_test {

using namespace svn_tab_fixture;

class SVNCommitBoxPeers : public SVNTab {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        KeychainStore::setBackend(nullptr);  // the Secret Service
        credential_ = std::make_unique<Credential>(QStringLiteral("login"), CredentialType::usernamePassword,
                                                   QStringLiteral("tester"), QString(), 0);
        SVNTab::SetUp();
        const auto peer = orveltest::requirePeer("svnserve");
        user_ = QString::fromStdString(peer.get("user"));
        password_ = QString::fromStdString(peer.get("password"));
        url_ = QString::fromStdString(peer.get("url")) + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(KeychainStore::save(password_, credential_->id(), SecretSlot::secret, SecretScope::thisDevice));
    }
    void TearDown() override {
        view_.reset();
        if (credential_) KeychainStore::deleteItem(credential_->id(), SecretSlot::secret);
        SVNTab::TearDown();
    }
    // svn signed in to the server, in a folder of the test, the password on standard input.
    SVNEngine engine(const QString& folder) const {
        SVNEngine svn;
        svn.tool = realSvn_;
        svn.root = base_ + "/" + folder;
        svn.username = user_;
        svn.password = password_;
        return svn;
    }
    void checkout(const QString& folder) {
        const auto out = engine(QString()).run({"checkout"}, {url_, base_ + "/" + folder}, true);
        ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
    }
    void writeIn(const QString& folder, const QString& name, const QByteArray& text) {
        QFile f(base_ + "/" + folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    template <typename T>
    T* inRow(const QString& path, const char* name) {
        QWidget* row = view_->changesList()->rowWidget(path);
        return row ? row->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    bool settled() {
        return QTest::qWaitFor([&] { return !model().loading() && !model().busy(); }, 60000);
    }
    // The server's folder checked out into wc with one file added, and the view on it.
    void addedFileShown() {
        const auto made = engine(QString()).run({"mkdir", "-m", "test folder"}, {url_}, true);
        ASSERT_EQ(made.status, 0) << made.stderr.toStdString();
        checkout("wc");
        write("a.txt", "a\n");
        ASSERT_EQ(svn({"add", "-q", "a.txt"}), 0);
        view_ = std::make_unique<SVNWorkingCopyView>(&model());
        view_->resize(1200, 700);
        view_->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model().loaded() && !model().loading(); }, 60000));
        ASSERT_TRUE(entry("a.txt"));
    }
    // Ctrl+Return with a message, and the failure it ends with.
    QString refusedCommit(const QString& message) {
        SVNCommitBox* box = view_->changesList()->commitBox();
        box->editor()->setPlainText(message);
        model().setActionError(std::nullopt);
        box->commitButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return model().actionError().has_value(); }, 60000));
        EXPECT_TRUE(settled());
        return model().actionError().value_or(QString());
    }
    // The sheet the banner's button opens.
    SVNPasswordSheet* openedSheet() {
        EXPECT_TRUE(view_->passwordBanner()->isVisible());
        view_->enterPasswordButton()->click();
        QDialog* dialog = view_->passwordSheet();
        EXPECT_TRUE(dialog && QTest::qWaitForWindowExposed(dialog));
        return dialog ? dialog->findChild<SVNPasswordSheet*>() : nullptr;
    }

    QString user_;
    QString password_;
    QString url_;
    std::unique_ptr<SVNWorkingCopyView> view_;
};

TEST_F(SVNCommitBoxPeers, CommitsTheTickedFilesToTheServer) {
    // The server's folder, six files in it, and a second copy's change to f.txt that conflicts.
    const auto made = engine(QString()).run({"mkdir", "-m", "test folder"}, {url_}, true);
    ASSERT_EQ(made.status, 0) << made.stderr.toStdString();
    checkout("wc");
    const QStringList names{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"};
    for (const QString& name : names) {
        write(name, "base\n");
        ASSERT_EQ(svn({"add", "-q", name}), 0);
    }
    const auto start = engine("wc").commit("start", names);
    ASSERT_TRUE(start.ok() && start.value()) << start.error().message.toStdString();
    checkout("other");
    writeIn("other", "f.txt", "theirs\n");
    ASSERT_TRUE(engine("other").commit("theirs", {"f.txt"}).ok());
    for (const QString& name : names) write(name, "mine\n");
    const auto updated = engine("wc").update();
    ASSERT_TRUE(updated.ok() && updated.value().hasConflicts) << updated.error().message.toStdString();

    view_ = std::make_unique<SVNWorkingCopyView>(&model());
    view_->resize(1200, 700);
    view_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().loaded() && !model().loading(); }, 60000));
    ASSERT_EQ(view_->content()->currentWidget(), view_->changesSplit());
    ASSERT_TRUE(entry("f.txt"));
    ASSERT_EQ(entry("f.txt")->item, "conflicted");

    // Two of the five committable files left out; the conflict counts in neither number.
    SVNCommitBox* box = view_->changesList()->commitBox();
    EXPECT_EQ(box->selectionLabel()->text(), "5 of 5 selected");
    inRow<QCheckBox>("d.txt", "include")->click();
    inRow<QCheckBox>("e.txt", "include")->click();
    EXPECT_EQ(box->selectionLabel()->text(), "3 of 5 selected");
    EXPECT_EQ(box->commitButton()->text(), "Commit 3 Files");
    EXPECT_TRUE(box->conflictWarning()->isVisible());
    EXPECT_EQ(box->conflictWarning()->text(), "Resolve conflicts before committing them");
    EXPECT_EQ(box->conflictWarning()->color(), QColor(255, 45, 85));
    EXPECT_FALSE(box->commitButton()->isEnabled());

    // A blank message commits nothing, not even with Ctrl+Return.
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    box->editor()->setFocus();
    QTest::keyClicks(box->editor(), "  ");
    EXPECT_FALSE(box->commitButton()->isEnabled());
    QTest::keyClick(box->editor(), Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(runsOf("commit"), 0);
    box->editor()->clear();
    QTest::keyClicks(box->editor(), "Fix it");
    EXPECT_TRUE(box->commitButton()->isEnabled());

    // Ctrl+Return commits the three to the server: a green banner with the server's revision.
    QTest::keyClick(box->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(model().actionError()) << model().actionError()->toStdString();
    EXPECT_TRUE(view_->reportBanner()->isVisible());
    const QString title = view_->reportTitle()->text();
    ASSERT_TRUE(title.startsWith("Committed revision ")) << title.toStdString();
    const QString revision = title.mid(19);
    EXPECT_GT(revision.toLongLong(), *start.value());
    EXPECT_EQ(view_->reportBanner()->palette().color(QPalette::Window), UiStyle::withOpacity(UiStyle::green(), 0.08));
    const auto log = engine("wc").run({"log", "-v", "-r", revision}, {url_}, true);
    ASSERT_EQ(log.status, 0) << log.stderr.toStdString();
    const QString logText = QString::fromUtf8(log.stdout);
    EXPECT_TRUE(logText.contains("Fix it")) << logText.toStdString();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(logText.contains(name)) << name;
    for (const char* name : {"d.txt", "e.txt", "f.txt"}) EXPECT_FALSE(logText.contains(name)) << name;
    EXPECT_FALSE(toolArgs("commit").contains(password_));
    EXPECT_EQ(box->selectionLabel()->text(), "0 of 2 selected");
    EXPECT_EQ(entry("d.txt")->item, "modified");
    EXPECT_EQ(entry("f.txt")->item, "conflicted");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->editor()->toPlainText().isEmpty(); }, 30000));
    view_->reportDismiss()->click();
    EXPECT_FALSE(model().report());
    EXPECT_FALSE(view_->reportBanner()->isVisible());

    // svn answers a commit without a new revision: the orange banner with its detail.
    // A message typed while the re-read after it runs is a new one, kept when the commit ends.
    tool("out.commit", "");
    tool("hold.status", "");
    inRow<QCheckBox>("d.txt", "include")->click();
    QTest::keyClicks(box->editor(), "again");
    QFuture<void> committing = model().commit();  // what the button and Ctrl+Return run
    ASSERT_TRUE(heldNow("status"));
    box->editor()->clear();
    QTest::keyClicks(box->editor(), "third");
    release("status");
    ASSERT_TRUE(awaited(committing));
    EXPECT_EQ(box->editor()->toPlainText(), "third");
    EXPECT_EQ(model().commitMessage(), "third");
    ASSERT_TRUE(settled());
    EXPECT_EQ(view_->reportTitle()->text(), "Nothing was committed");
    EXPECT_EQ(view_->reportDetail()->text(), "svn found no changes to commit in the selected files.");
    EXPECT_EQ(view_->reportBanner()->palette().color(QPalette::Window), UiStyle::withOpacity(UiStyle::orange(), 0.08));
    ASSERT_TRUE(QFile::remove(base_ + "/tool/out.commit"));

    // The second copy changed d.txt meanwhile: the server refuses it, red text under the editor.
    ASSERT_TRUE(engine("other").update().ok());
    writeIn("other", "d.txt", "theirs\n");
    ASSERT_TRUE(engine("other").commit("theirs too", {"d.txt"}).ok());
    ASSERT_EQ(model().commitPaths(), QStringList{"d.txt"});
    box->commitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().actionError().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(box->errorRow()->isVisible());
    EXPECT_TRUE(box->errorLabel()->text().startsWith("Your working copy is out of date."))
        << box->errorLabel()->text().toStdString();
    EXPECT_EQ(box->errorLabel()->palette().color(QPalette::WindowText), UiStyle::red());
    EXPECT_FALSE(box->errorLabel()->text().contains(password_));
    EXPECT_EQ(box->editor()->toPlainText(), "third");
    box->dismissErrorButton()->click();
    EXPECT_FALSE(model().actionError());
    EXPECT_FALSE(box->errorRow()->isVisible());
}

TEST_F(SVNCommitBoxPeers, APasswordMissingFromTheKeyringIsSaidAndEnteredThere) {
    ASSERT_NO_FATAL_FAILURE(addedFileShown());
    ASSERT_TRUE(KeychainStore::deleteItem(credential_->id(), SecretSlot::secret));

    // The server refuses the commit: the message says the password is missing, naming the
    // credential, and the banner offers to enter it.
    const QString refusal = refusedCommit("first");
    const QString advice = SVNTabModel::missingPasswordAdvice("login");
    EXPECT_TRUE(refusal.startsWith(advice)) << refusal.toStdString();
    EXPECT_FALSE(refusal.contains("Attach a username")) << refusal.toStdString();
    SVNCommitBox* box = view_->changesList()->commitBox();
    EXPECT_EQ(box->errorLabel()->text(), refusal);
    EXPECT_EQ(model().missingPassword(), QString("login"));
    EXPECT_TRUE(view_->passwordBanner()->isVisible());
    EXPECT_EQ(view_->passwordText()->text(), advice);
    EXPECT_EQ(rows(), QStringList{"Committed|first|1|0|" + refusal});

    // Cancel keeps it missing; Save waits for a password, which the field masks.
    SVNPasswordSheet* sheet = openedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->headline()->text().contains("“login”")) << sheet->headline()->text().toStdString();
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->passwordSheet(); }, 10000));
    EXPECT_FALSE(KeychainStore::exists(credential_->id(), SecretSlot::secret));
    EXPECT_TRUE(view_->passwordBanner()->isVisible());
    sheet = openedSheet();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->passwordField()->lineEdit(), password_);
    EXPECT_EQ(sheet->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(sheet->saveButton()->isEnabled());

    // Save stores it for the credential and commits again, the password on standard input.
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_EQ(KeychainStore::read(credential_->id(), SecretSlot::secret), password_);
    EXPECT_FALSE(model().actionError()) << model().actionError()->toStdString();
    EXPECT_TRUE(view_->reportTitle()->text().startsWith("Committed revision "))
        << view_->reportTitle()->text().toStdString();
    EXPECT_FALSE(model().missingPassword());
    EXPECT_FALSE(view_->passwordBanner()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->passwordSheet(); }, 10000));
    EXPECT_EQ(toolFile("stdin.commit"), password_.toUtf8() + "\n");
    EXPECT_FALSE(toolArgs("commit").contains(password_));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->editor()->toPlainText().isEmpty(); }, 30000));

    // Missing again when the history is read: the history notice says so, and the entered password
    // reads it.
    ASSERT_TRUE(KeychainStore::deleteItem(credential_->id(), SecretSlot::secret));
    model().setMode(SVNTabModel::Mode::history);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().historyLoaded() && !model().historyLoading(); }, 60000));
    ASSERT_TRUE(model().historyError());
    EXPECT_TRUE(model().historyError()->startsWith(advice)) << model().historyError()->toStdString();
    EXPECT_EQ(view_->historyContent()->currentWidget(), static_cast<QWidget*>(view_->historyErrorNotice()));
    EXPECT_EQ(model().missingPassword(), QString("login"));
    sheet = openedSheet();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->passwordField()->lineEdit(), password_);
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().history().isEmpty() && !model().historyLoading(); }, 60000));
    EXPECT_FALSE(model().historyError());
    EXPECT_EQ(view_->historyContent()->currentWidget(), static_cast<QWidget*>(view_->historyPane()));
    EXPECT_EQ(model().history().first().message, "first");
    EXPECT_FALSE(view_->passwordBanner()->isVisible());

    // And for an update, whose refusal the history mode's banner shows (the history read after it is
    // refused too): the entered password updates, and the history is read again.
    ASSERT_TRUE(KeychainStore::deleteItem(credential_->id(), SecretSlot::secret));
    model().setReport(std::nullopt);
    view_->updateButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().actionError().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(model().actionError()->startsWith(advice)) << model().actionError()->toStdString();
    EXPECT_TRUE(view_->errorBanner()->isVisible());
    sheet = openedSheet();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->passwordField()->lineEdit(), password_);
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(model().report()->title.startsWith("Updated")) << model().report()->title.toStdString();
    EXPECT_FALSE(model().actionError());
    EXPECT_FALSE(view_->errorBanner()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().historyLoaded() && !model().historyLoading(); }, 60000));
    EXPECT_FALSE(model().historyError());

    // A wrong password is there, so the server's refusal gets the plain sign-in advice and no offer.
    ASSERT_TRUE(KeychainStore::save("not-it", credential_->id(), SecretSlot::secret, SecretScope::synced));
    model().setMode(SVNTabModel::Mode::changes);
    write("a.txt", "a2\n");
    ASSERT_TRUE(awaited(model().refresh()));
    const QString wrong = refusedCommit("second");
    EXPECT_TRUE(wrong.startsWith(SVNError::signInAdvice())) << wrong.toStdString();
    EXPECT_FALSE(model().missingPassword());
    EXPECT_FALSE(view_->passwordBanner()->isVisible());
    for (const QString& shown : {refusal, wrong, *model().actionError()}) {
        EXPECT_FALSE(shown.contains(password_));
        EXPECT_FALSE(shown.contains("not-it"));
    }
}

// A keyring that refuses the write keeps the sheet open and says so; a locked or unreachable one
// cannot say the password is missing, so nothing is offered.
TEST_F(SVNCommitBoxPeers, AKeyringThatRefusesOrIsLockedOffersNoWayAround) {
    ASSERT_NO_FATAL_FAILURE(addedFileShown());
    auto memory = std::make_shared<MemorySecretBackend>();
    KeychainStore::setBackend(memory);
    memory->setFailStores(true);
    const QString refusal = refusedCommit("first");
    EXPECT_TRUE(refusal.startsWith(SVNTabModel::missingPasswordAdvice("login"))) << refusal.toStdString();
    SVNPasswordSheet* sheet = openedSheet();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->passwordField()->lineEdit(), password_);
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->failureText()->isVisible(); }, 30000));
    EXPECT_EQ(sheet->failureText()->text(), SVNPasswordSheet::failureMessage());
    EXPECT_EQ(view_->passwordSheet(), sheet->parentWidget());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(runsOf("commit"), 1);
    EXPECT_EQ(model().missingPassword(), QString("login"));
    // Taken the second time: the commit runs again and goes in.
    memory->setFailStores(false);
    sheet->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().report().has_value(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(view_->reportTitle()->text().startsWith("Committed revision "));
    EXPECT_EQ(memory->synchronizable(KeychainStore::account(credential_->id(), SecretSlot::secret)), true);

    // Locked, or no keyring to ask: the password is not read, svn's refusal says what it says, and
    // nothing is offered.
    write("a.txt", "a2\n");
    ASSERT_TRUE(awaited(model().refresh()));
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unreachable");
        memory->setLocked(locked);
        memory->setAvailable(locked);
        const QString refused = refusedCommit("second");
        EXPECT_TRUE(refused.startsWith(SVNError::signInAdvice())) << refused.toStdString();
        EXPECT_FALSE(model().missingPassword());
        EXPECT_FALSE(view_->passwordBanner()->isVisible());
    }
    KeychainStore::setBackend(nullptr);
}

}  // namespace svn_commit_box_peers_test
