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
#include "support/Peers.h"
#include "widgets/ui/RevealableSecureField.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <unistd.h>

namespace git_credentials_sheet_test {

using namespace gittest;
using Sheet = GitRepositoryView::Sheet;

// Base fixture: a repository with one commit on main, a connection to it, and helpers that drive
// the sheet through mouse and key events. The model comes from ui_ instead of being built here, so
// views_ is declared after ui_ and is destroyed before it. The helpers take the view and look the
// sheet up afresh on each call, because the sheet goes away on closing and a kept pointer would
// dangle.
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
    // Runs even when SetUp stopped at a failed check, so connection_ may still be null. The
    // remembered user lives in defaults shared beyond this test and has to be removed by hand.
    // holder_ stays empty in tests that add no remote, and the guard matters: a QDir on an empty
    // path means the working directory, which removeRecursively would then delete.
    void TearDown() override {
        views_.clear();
        if (connection_) appGroupDefaults().remove(userKey());
        GitIdentityTesting::setHome(std::nullopt);
        if (!holder_.isEmpty()) QDir(holder_).removeRecursively();
    }

    // A bare repository on the git-http peer, the local one's origin through the
    // signed-in area.
    void addRemote() {
        peer_ = orveltest::requirePeer("git-http");
        QByteArray holder = QByteArray::fromStdString(peer_.get("repos")) + "/sheet-XXXXXX";
        // mkdtemp writes the unique suffix over the X characters in place, so it needs the array's
        // own writable buffer.
        ASSERT_TRUE(::mkdtemp(holder.data()));
        holder_ = QString::fromUtf8(holder);
        // mkdtemp creates the folder with mode 0700. These flags make it 0755, so a server running
        // under another account can enter it and read.
        ASSERT_TRUE(QFile::setPermissions(holder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString bare = holder_ + QStringLiteral("/r.git");
        ASSERT_TRUE(git(holder_, QStringLiteral("init -q --bare -b main ") + bare));
        // Origin is the plain path at first, so the opening push needs no sign-in and leaves no
        // line in the peer's log. It also sets the upstream of main, which survives the later
        // change of URL and gives ahead() something to count against.
        ASSERT_TRUE(git(repo_, QStringLiteral("remote add origin ") + bare));
        ASSERT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
        // The path below the peer's root, such as sheet-Ab12Cd/r.git, serves twice: as the tail of
        // the URL after /auth/, and as the mark by which usersSeen picks out this repository's
        // requests.
        name_ = QDir(QString::fromStdString(peer_.get("repos"))).relativeFilePath(bare);
        ASSERT_TRUE(git(repo_, QStringLiteral("remote set-url origin ") + QString::fromStdString(peer_.get("url")) +
                                   QStringLiteral("/auth/") + name_));
        // Run as root, everything made above belongs to root. Handing the tree to the owner the
        // peer names lets a push over HTTP write into it. This comes last so that the files of the
        // first push are included.
        if (::geteuid() == 0) {
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {QStringLiteral("-R"), QString::fromStdString(peer_.get("owner")), holder_});
            ASSERT_TRUE(chown.waitForFinished(60000) && chown.exitCode() == 0);
        }
    }
    // Reads the log as one JSON object per line and returns the users in request order, repeats
    // included. A blank or unparsable line becomes an empty object, whose path cannot contain
    // name_, so it is skipped; this relies on addRemote having set name_. Requests without
    // credentials are left out, since git commonly asks once without them before it answers the
    // server's challenge.
    QStringList usersSeen() {
        QStringList out;
        for (const QByteArray& line : readFile(QString::fromStdString(peer_.get("log"))).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.value(QStringLiteral("path")).toString().contains(name_)) continue;
            if (o.value(QStringLiteral("authorization")).toBool())
                out.append(o.value(QStringLiteral("user")).toString());
        }
        return out;
    }
    QString userKey() const { return QStringLiteral("gitRemoteUser.") + uuidText(connection_->id()); }

    // Whatever the first load should find, such as a remote, has to be in place before this call,
    // which returns after that load has ended or after a minute with a recorded failure.
    GitRepositoryView* show() {
        ViewRegistry::ViewContext c;
        c.ui = &ui_;
        c.connection = connection_.get();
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
        // trigger runs the action without going through the popup, which therefore stays open
        // until it is closed on the next line.
        entry->trigger();
        menu->close();
    }
    static GitCredentialsSheet* form(GitRepositoryView* view) {
        QDialog* d = view->sheet(Sheet::credentials);
        return d ? d->findChild<GitCredentialsSheet*>() : nullptr;
    }
    // The form is awaited first because only then is there a window to pass to the second wait. A
    // window not yet exposed could miss the key events that follow.
    static bool waitForForm(GitRepositoryView* view) {
        return QTest::qWaitFor([&] { return form(view) != nullptr; }, 60000) &&
               QTest::qWaitForWindowExposed(view->sheet(Sheet::credentials));
    }
    // Replaces the text by key events, so the field reports edits as it does for a person; setText
    // would not emit textEdited. Empty text leaves the field cleared.
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        if (!text.isEmpty()) QTest::keyClicks(field, text);
    }
    static bool closed(GitRepositoryView* view) {
        return QTest::qWaitFor([&] { return !view->sheet(Sheet::credentials); }, 60000);
    }

    orveltest::Peer peer_;
    QTemporaryDir dir_;
    QString repo_;
    QString holder_;
    QString name_;
    std::unique_ptr<Connection> connection_;
    UIState ui_;
    std::vector<std::unique_ptr<GitRepositoryView>> views_;
};

// Adds the keyring to the base fixture, for tests that store and read tokens.
class GitCredentialsSheetPeer : public GitCredentialsSheetTest {
protected:
    // This static hides the base's, and GoogleTest calls just the one it finds on the fixture
    // class, so the base's area registration has to be called from here. TearDownTestSuite is
    // inherited unchanged.
    static void SetUpTestSuite() {
        GitCredentialsSheetTest::SetUpTestSuite();
        orveltest::useTestKeyring();
    }
    void SetUp() override {
        KeychainStore::setBackend(nullptr);  // the Secret Service
        GitCredentialsSheetTest::SetUp();
    }
    void TearDown() override {
        // Every test makes a new connection id, so an item left behind would never be overwritten
        // by a later test and would pile up in the keyring.
        if (connection_) KeychainStore::deleteItem(connection_->id(), SecretSlot::secret);
        GitCredentialsSheetTest::TearDown();
    }
};

// Follows one connection through several openings of the sheet, each starting from what the last
// one stored: t1 becomes t2, then the peer's password, then nothing.
TEST_F(GitCredentialsSheetPeer, OpenReadsAndSaveStores) {
    addRemote();
    const QUuid id = connection_->id();
    ASSERT_TRUE(appGroupDefaults().setString(userKey(), QStringLiteral("alice")));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("t1"), id, SecretSlot::secret, SecretScope::synced));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();

    // The sheet comes only once the token was read, both fields filled.
    chooseRemoteCredentials(view);
    // Checked before the test waits for anything, so the result of the token read has not been
    // delivered yet.
    EXPECT_EQ(view->sheet(Sheet::credentials), nullptr);
    EXPECT_FALSE(model->showCredentials());
    ASSERT_TRUE(waitForForm(view));
    EXPECT_EQ(view->sheet(Sheet::credentials)->width(), 400);
    EXPECT_LE(view->sheet(Sheet::credentials)->height(), 800);
    EXPECT_EQ(form(view)->userField()->text(), QStringLiteral("alice"));
    EXPECT_EQ(form(view)->tokenField()->text(), QStringLiteral("t1"));
    EXPECT_EQ(form(view)->userField()->placeholderText(), QStringLiteral("git, or your username"));
    EXPECT_FALSE(form(view)->tokenField()->isRevealed());

    // Save replaces the item under the upper-case id and remembers the user under
    // its key.
    type(form(view)->tokenField()->lineEdit(), QStringLiteral("t2"));
    // The model follows the field key by key: it holds t2 already, while the keyring is not
    // written until Save.
    EXPECT_EQ(model->credToken(), QStringLiteral("t2"));
    form(view)->saveButton()->click();
    ASSERT_TRUE(closed(view));
    EXPECT_FALSE(model->showCredentials());
    EXPECT_EQ(userKey(), QStringLiteral("gitRemoteUser.") + id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(appGroupDefaults().string(userKey()), QStringLiteral("alice"));
    EXPECT_EQ(KeychainStore::account(id, SecretSlot::secret), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(KeychainStore::read(id, SecretSlot::secret), QStringLiteral("t2"));
    // One item, asked of the keyring by its upper-case account, none under the lower-case one.
    const auto secretTool = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("secret-tool"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        // Both output streams are joined, so an empty answer to the lookup further down means that
        // there was neither an item nor an error message.
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
    const QString service = QString::fromLatin1(KeychainStore::service);
    EXPECT_EQ(
        secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"), upper}),
        QStringLiteral("t2"));
    // The search prints a line starting with a bracket for each item found. MultilineOption lets ^
    // match at every line start, so the count is the number of items: 2 would mean that Save had
    // added a second one beside t1's.
    EXPECT_EQ(secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service,
                          QStringLiteral("account"), upper})
                  .count(QRegularExpression(QStringLiteral("^\\["), QRegularExpression::MultilineOption)),
              1);
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"),
                          upper.toLower()}),
              QString());
    // Nothing ran against the remote.
    EXPECT_TRUE(usersSeen().isEmpty());

    // With the peer's token saved, a push signs in as alice and goes through.
    chooseRemoteCredentials(view);
    ASSERT_TRUE(waitForForm(view));
    EXPECT_EQ(form(view)->tokenField()->text(), QStringLiteral("t2"));
    type(form(view)->tokenField()->lineEdit(), QString::fromStdString(peer_.get("password")));
    // Return in the user field has to save just as the button does.
    QTest::keyClick(form(view)->userField(), Qt::Key_Return);
    ASSERT_TRUE(closed(view));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "two\n"));
    ASSERT_TRUE(gittest::commitAll(repo_, QStringLiteral("second")));
    // The commit was made outside the application, so the model has to reload before it counts
    // main as ahead of origin.
    ASSERT_TRUE(finished(model->reload()));
    QTest::mouseClick(view->headerBar()->pushButton(), Qt::LeftButton);
    // Without this wait the next one could pass before the push had begun, as the model is idle
    // then too. A push that starts and ends between two polls is never seen as syncing; ahead()
    // being 0 accepts that case.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->syncing(); }, 60000) || model->ahead() == 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->syncing() && !model->loading(); }, 60000));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(model->ahead(), 0);
    const QStringList users = usersSeen();
    ASSERT_FALSE(users.isEmpty());
    // One push makes several requests, so the list repeats its user. As a set it must be exactly
    // alice, which rules out a request signed in under another name.
    EXPECT_EQ(QSet<QString>(users.begin(), users.end()), QSet<QString>{QStringLiteral("alice")});

    // An empty token removes the item; an empty user is stored as empty text.
    chooseRemoteCredentials(view);
    ASSERT_TRUE(waitForForm(view));
    type(form(view)->tokenField()->lineEdit(), QString());
    type(form(view)->userField(), QString());
    form(view)->saveButton()->click();
    ASSERT_TRUE(closed(view));
    EXPECT_EQ(KeychainStore::read(id, SecretSlot::secret), std::nullopt);
    EXPECT_FALSE(KeychainStore::exists(id, SecretSlot::secret));
    // An optional without a value does not equal an empty string, so this also proves that the key
    // is still there. Compare the cancel test, which expects nullopt because nothing was ever
    // written.
    EXPECT_EQ(appGroupDefaults().string(userKey()), QString());

    // The user as typed, spaces kept.
    chooseRemoteCredentials(view);
    ASSERT_TRUE(waitForForm(view));
    type(form(view)->userField(), QStringLiteral(" bob "));
    form(view)->saveButton()->click();
    ASSERT_TRUE(closed(view));
    EXPECT_EQ(appGroupDefaults().string(userKey()), QStringLiteral(" bob "));
}

// Separates three places that hold credentials: the defaults, the keyring and the model. Cancel
// leaves the first two as they were, while the typed values stay in the model.
TEST_F(GitCredentialsSheetPeer, CancelAndARefusedFetch) {
    addRemote();
    const QUuid id = connection_->id();
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("wrong-token"), id, SecretSlot::secret, SecretScope::synced));
    GitRepositoryView* view = show();
    GitTabModel* model = view->model();

    chooseRemoteCredentials(view);
    ASSERT_TRUE(waitForForm(view));
    EXPECT_EQ(form(view)->userField()->text(), QString());
    type(form(view)->userField(), QStringLiteral("carol"));
    type(form(view)->tokenField()->lineEdit(), QStringLiteral("typed"));
    form(view)->cancelButton()->click();
    ASSERT_TRUE(closed(view));
    EXPECT_EQ(appGroupDefaults().string(userKey()), std::nullopt);
    EXPECT_EQ(KeychainStore::read(id, SecretSlot::secret), QStringLiteral("wrong-token"));
    EXPECT_EQ(model->credUser(), QStringLiteral("carol"));
    EXPECT_EQ(model->credToken(), QStringLiteral("typed"));

    // The fetch is refused: the sheet opens by itself with what the fields last
    // held.
    QTest::mouseClick(view->headerBar()->fetchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForForm(view));
    ASSERT_TRUE(model->actionError().has_value());
    EXPECT_TRUE(model->actionError()->contains(QStringLiteral("authenticate"))) << model->actionError()->toStdString();
    EXPECT_EQ(form(view)->userField()->text(), QStringLiteral("carol"));
    // The stored token is still wrong-token, so finding the typed one shows that the sheet opened
    // by a refusal keeps the model's values instead of reading the keyring again.
    EXPECT_EQ(form(view)->tokenField()->text(), QStringLiteral("typed"));
    // Escape has to act as Cancel does, leaving the stored token alone.
    QTest::keyClick(view->sheet(Sheet::credentials), Qt::Key_Escape);
    ASSERT_TRUE(closed(view));
    EXPECT_EQ(KeychainStore::read(id, SecretSlot::secret), QStringLiteral("wrong-token"));
}

}  // namespace git_credentials_sheet_test
