// A git tab's tags sheet offscreen, made by start-up's registration over a real tab model and the
// core, on a repository made with the git CLI whose origin is the git-http peer, with the token in
// the keyring peer: listing, creating, deleting after the question, pushing, and how it closes.

#include "GitViewTestFixture.h"

#include "qx.h"
#include "common/text/UuidText.h"
#include "scm/ui/GitTagsSheet.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <unistd.h>

namespace git_tags_sheet_test {

using namespace gittest;
using Sheet = GitRepositoryView::Sheet;

// The real core with a fetch that can be held.
std::atomic<bool> holdFetch{false};
// Polls the flag every 10 ms and then hands over to the real fetch, so releasing the flag gives an
// ordinary fetch with its ordinary result. The flag is atomic because the test's thread writes it
// while the fetch waits on another thread; on the test's own thread this loop would never end.
char* heldFetch(const char* repo, const char* remote, const char* user, const char* password) {
    while (holdFetch) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return QXGitFetch(repo, remote, user, password);
}
// Every entry is the real one except fetch. The table is a function-local static, built on first
// use, so the returned reference stays valid for as long as the tests run.
const GitCoreApi& core() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.fetch = heldFetch;
        return a;
    }();
    return api;
}

// Each test starts with two commits on main, so HEAD~1 exists, a bare origin that holds main and
// no tags, and an origin URL on the server's path that asks for the token. No token is stored yet;
// a test that needs one saves it itself.
class GitTagsSheetTest : public GitViewFixture {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        GitViewFixture::SetUpTestSuite();
    }
    void SetUp() override {
        GitViewFixture::SetUp();
        peer_ = orveltest::requirePeer("git-http");
        KeychainStore::setBackend(nullptr);  // the Secret Service
        // A bare repository the server's user owns, holding main, as the local one's origin.
        QByteArray holder = QByteArray::fromStdString(peer_.get("repos")) + "/tags-XXXXXX";
        // mkdtemp writes the real name over the six X's in this buffer, so the buffer is read
        // again afterwards. holder_ is set only on success, which keeps TearDown from removing
        // anything when this step fails.
        ASSERT_TRUE(::mkdtemp(holder.data()));
        holder_ = QString::fromUtf8(holder);
        // mkdtemp makes the directory for its owner alone (0700). This widens it to 0755, so that
        // the server can enter it when it runs as another user.
        ASSERT_TRUE(QFile::setPermissions(holder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString bare = holder_ + QStringLiteral("/r.git");
        ASSERT_TRUE(git(holder_, QStringLiteral("init -q --bare -b main ") + bare));
        commit(QStringLiteral("a.txt"), "one\n", QStringLiteral("first"));
        commit(QStringLiteral("a.txt"), "two\n", QStringLiteral("second"));
        // The first push goes to the bare repository by its path, which takes neither the server
        // nor a token. Only after it is origin pointed at the server's URL.
        ASSERT_TRUE(git(repo_, QStringLiteral("remote add origin ") + bare));
        ASSERT_TRUE(git(repo_, QStringLiteral("push -q -u origin main")));
        // The path below the server's repository root, in the form tags-AbC123/r.git. It is put
        // after /auth/ here and after /open/ in remoteTags().
        name_ = QDir(QString::fromStdString(peer_.get("repos"))).relativeFilePath(bare);
        ASSERT_TRUE(git(repo_, QStringLiteral("remote set-url origin ") + QString::fromStdString(peer_.get("url")) +
                                   QStringLiteral("/auth/") + name_));
        // Only root can give files away. It comes after the push, so the objects and refs the push
        // wrote change owner too.
        if (::geteuid() == 0) {
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {QStringLiteral("-R"), QString::fromStdString(peer_.get("owner")), holder_});
            ASSERT_TRUE(chown.waitForFinished(60000) && chown.exitCode() == 0);
        }
    }
    // googletest calls this even when SetUp stopped at a failed assertion, hence the checks on
    // connection_ and holder_. The flag is released first: a test that failed while holding a
    // fetch would otherwise leave it polling for good.
    void TearDown() override {
        holdFetch = false;
        GitViewFixture::TearDown();
        if (connection_) {
            KeychainStore::deleteItem(connection_->id(), SecretSlot::secret);
            appGroupDefaults().remove(QStringLiteral("gitRemoteUser.") + uuidText(connection_->id()));
        }
        if (!holder_.isEmpty()) QDir(holder_).removeRecursively();
    }
    // Asks the server itself, through the path used without a token, so the answer does not depend
    // on the tab or on its stored password. There is one line per ref, hash, tab, refs/tags/name,
    // and an empty string when the remote has no tags.
    QString remoteTags() {
        return gitOut(repo_, {QStringLiteral("ls-remote"), QStringLiteral("--tags"),
                              QString::fromStdString(peer_.get("url")) + QStringLiteral("/open/") + name_});
    }
    // Reads the names from the list's model in row order, so comparing two results also compares
    // the order.
    static QStringList names(GitTagsSheet* sheet) {
        QStringList out;
        for (int r = 0; r < sheet->rows()->rowCount(); ++r)
            out << sheet->rows()->index(r, 0).data(GitTagsSheet::nameRole).toString();
        return out;
    }
    // The widget the list shows for a tag, found by exact name; null when no row has that name.
    static QWidget* row(GitTagsSheet* sheet, const QString& name) {
        for (int r = 0; r < sheet->rows()->rowCount(); ++r)
            if (sheet->rows()->index(r, 0).data(GitTagsSheet::nameRole).toString() == name)
                return sheet->list()->indexWidget(sheet->rows()->index(r, 0));
        return nullptr;
    }
    // Types into a field as a person does, over what it held.
    static void type(QLineEdit* field, const QString& text) {
        // The keys go through the field's own input handling, which emits textEdited; setText()
        // would not. On an empty field the Backspace changes nothing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Opens the delete question and returns it still open for the caller to answer, which works
    // only if the click returns without waiting for that answer. The tag must be in the list. A
    // timeout is a non-fatal failure here, so callers assert the result before using it.
    QMessageBox* question(GitTagsSheet* sheet, const QString& tag) {
        QToolButton* trash = row(sheet, tag)->findChild<QToolButton*>(QStringLiteral("gitTagDelete"));
        EXPECT_EQ(trash->toolTip(), QStringLiteral("Delete this tag"));
        QTest::mouseClick(trash, Qt::LeftButton);
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (box = sheet->deleteQuestion()) && box->isVisible(); }, 5000));
        return box;
    }

    orveltest::Peer peer_;
    QString holder_;
    QString name_;
};

// The steps build on each other: v1 is annotated on HEAD, v0 and v2 are lightweight on HEAD~1 and
// HEAD, then v1 is deleted. The push at the end must therefore bring exactly v0 and v2, and moving
// a step changes what later ones expect.
TEST_F(GitTagsSheetTest, ListCreateDeleteAndPush) {
    GitRepositoryView* view = show(core());
    ASSERT_TRUE(view);
    GitTabModel* model = view->model();
    GitTags& tags = model->tags();

    // Opened for HEAD on a fresh repository.
    tags.openTags(std::nullopt);
    auto* sheet = sheetContent<GitTagsSheet>(view, Sheet::tags);
    ASSERT_TRUE(sheet);
    // Kept to compare later: opening the tags again while the sheet is up must reuse this dialog.
    QDialog* dialog = view->sheet(Sheet::tags);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->minimumSize(), QSize(520, 380));
    EXPECT_LE(dialog->width(), 1280);
    EXPECT_LE(dialog->height(), 800);
    // isVisibleTo asks whether the label would show if the sheet did, so the answer does not
    // depend on the windows around it.
    EXPECT_FALSE(sheet->taggingLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->placeholder(), QStringLiteral("No tags yet."));
    EXPECT_FALSE(sheet->pushButton()->isEnabled());
    // Being the default button is what lets Return in the name field close the sheet in the next
    // test.
    EXPECT_TRUE(sheet->doneButton()->isDefault());

    // A blank name cannot be created; a padded one with a message makes an annotated tag.
    type(sheet->nameField(), QStringLiteral("   "));
    // The model keeps the text as typed, blanks included. Trimming shows only in the outcome: " v1
    // " below ends up as the tag v1.
    EXPECT_EQ(tags.newTagName(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    type(sheet->nameField(), QStringLiteral(" v1 "));
    type(sheet->messageField(), QStringLiteral("release"));
    ASSERT_TRUE(sheet->createButton()->isEnabled());
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names(sheet) == QStringList{QStringLiteral("v1")}; }, 60000));
    // An annotated tag is an object of its own, so its type is "tag". A lightweight one is only a
    // ref to the commit, which is why v0 gives "commit" further down.
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("cat-file"), QStringLiteral("-t"), QStringLiteral("v1")}),
              QStringLiteral("tag\n"));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("tag"), QStringLiteral("-l"),
                             QStringLiteral("--format=%(contents:subject)"), QStringLiteral("v1")}),
              QStringLiteral("release\n"));
    EXPECT_EQ(sheet->placeholder(), QString());
    QWidget* v1 = row(sheet, QStringLiteral("v1"));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->findChild<QLabel*>(QStringLiteral("gitTagRowName"))->text(), QStringLiteral("v1"));
    auto* hash = v1->findChild<QLabel*>(QStringLiteral("gitTagRowHash"));
    // The row shows the tagged commit's hash, not that of the tag object, which differs for an
    // annotated tag such as v1.
    EXPECT_EQ(hash->text(), rev(QStringLiteral("HEAD")).left(7));
    EXPECT_EQ(hash->palette().color(QPalette::WindowText), UiStyle::orange());
    EXPECT_FALSE(v1->findChild<QLabel*>(QStringLiteral("gitTagRowDate"))->text().isEmpty());
    EXPECT_EQ(sheet->nameField()->text(), QString());
    EXPECT_EQ(sheet->messageField()->text(), QString());
    EXPECT_TRUE(sheet->pushButton()->isEnabled());

    // From a commit: v0 goes on it, and the next one on HEAD.
    const QString older = rev(QStringLiteral("HEAD~1"));
    // The sheet is still open here, so this changes the commit under a live form.
    tags.openTags(older);
    ASSERT_EQ(view->sheet(Sheet::tags), dialog);
    EXPECT_TRUE(sheet->taggingLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->taggingLabel()->text(), QStringLiteral("tagging ") + older.left(7));
    type(sheet->nameField(), QStringLiteral("v0"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names(sheet).contains(QStringLiteral("v0")); }, 60000));
    // ^{commit} follows a tag to its commit, so the same check works for annotated and lightweight
    // tags.
    EXPECT_EQ(rev(QStringLiteral("v0^{commit}")), older);
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("cat-file"), QStringLiteral("-t"), QStringLiteral("v0")}),
              QStringLiteral("commit\n"));
    // The chosen commit serves one tag only. After v0 the label goes away, and v2 lands on HEAD
    // without the sheet being opened again.
    EXPECT_FALSE(sheet->taggingLabel()->isVisibleTo(sheet));
    type(sheet->nameField(), QStringLiteral("v2"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names(sheet).contains(QStringLiteral("v2")); }, 60000));
    EXPECT_EQ(rev(QStringLiteral("v2^{commit}")), rev(QStringLiteral("HEAD")));

    // A name taken: it stays typed and the core's message shows in red under the form.
    type(sheet->nameField(), QStringLiteral("v1"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    // This wait means something only because no error was set before; one left over would end it
    // at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->actionError().has_value(); }, 60000));
    const QString taken = QStringLiteral("tag \"v1\" already exists");
    const QString error = model->actionError().value_or(QString());
    EXPECT_TRUE(error.contains(taken)) << error.toStdString();
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("v1"));
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->errorLabel()->text(), *model->actionError());
    EXPECT_EQ(sheet->errorLabel()->color(), UiStyle::red());
    EXPECT_EQ(sheet->errorLabel()->maxLines(), 2);

    // The trash asks first: "Cancel" keeps the tag, "Delete" removes it.
    const QStringList three = names(sheet);
    ASSERT_EQ(three.size(), 3);
    QMessageBox* box = question(sheet, QStringLiteral("v1"));
    ASSERT_TRUE(box);
    // The model holds the name for as long as the question is open and drops it however the
    // question closes, as the checks after Cancel, Escape and Delete show.
    EXPECT_EQ(tags.confirmDeleteTag(), QStringLiteral("v1"));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete tag?"));
    EXPECT_EQ(box->text(),
              QStringLiteral("Delete the tag v1? A tag already pushed will come back on the next fetch unless it "
                             "is also deleted on the remote."));
    QPushButton* remove = box->findChild<QPushButton*>(QStringLiteral("gitDeleteTagConfirm"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(box->buttonRole(remove), QMessageBox::DestructiveRole);
    ASSERT_TRUE(box->defaultButton());
    // With Cancel as the default, a stray Return does not delete the tag.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(box->defaultButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->deleteQuestion(); }, 5000));
    EXPECT_EQ(tags.confirmDeleteTag(), std::nullopt);
    // Runs events still in the queue, so a deletion started by mistake has a chance to show before
    // the list is compared.
    QTest::qWait(0);
    EXPECT_EQ(names(sheet), three);
    // Checks the repository as well as the list, since a row could stay while its ref was gone.
    EXPECT_EQ(rev(QStringLiteral("v1^{commit}")), rev(QStringLiteral("HEAD")));
    // Escape is a way of closing too.
    box = question(sheet, QStringLiteral("v1"));
    ASSERT_TRUE(box);
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->deleteQuestion(); }, 5000));
    EXPECT_EQ(tags.confirmDeleteTag(), std::nullopt);
    box = question(sheet, QStringLiteral("v1"));
    ASSERT_TRUE(box);
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("gitDeleteTagConfirm")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names(sheet).size() == 2; }, 60000));
    EXPECT_FALSE(names(sheet).contains(QStringLiteral("v1")));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("tag"), QStringLiteral("-l"), QStringLiteral("v1")}), QString());
    EXPECT_EQ(tags.confirmDeleteTag(), std::nullopt);

    // Not while a fetch runs.
    EXPECT_TRUE(sheet->pushButton()->isEnabled());
    // Set before the fetch starts; otherwise the fetch could end before syncing() is ever seen as
    // true.
    holdFetch = true;
    QFuture<void> fetching = model->fetch(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->syncing(); }, 5000));
    EXPECT_FALSE(sheet->pushButton()->isEnabled());
    holdFetch = false;
    ASSERT_TRUE(finished(fetching));
    EXPECT_TRUE(sheet->pushButton()->isEnabled());

    // With the right token the remote gets every tag.
    ASSERT_TRUE(KeychainStore::save(QString::fromStdString(peer_.get("password")), connection_->id(),
                                    SecretSlot::secret, SecretScope::synced));
    // SetUp pushed only main, so whatever tags are found afterwards came from this push.
    EXPECT_EQ(remoteTags(), QString());
    EXPECT_FALSE(sheet->pushStatus()->isVisibleTo(sheet));
    QTest::mouseClick(sheet->pushButton(), Qt::LeftButton);
    // Checked with no wait in between: the status has to change during the click itself.
    EXPECT_TRUE(sheet->pushStatus()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->pushStatus()->text(), QStringLiteral("Pushing tags to origin\u2026"));
    // Two waits are needed. Without the first, the second could pass before the push had begun,
    // and the checks below would run too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->syncing(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->syncing(); }, 60000));
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    // The push says it worked.
    EXPECT_TRUE(sheet->pushStatus()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->pushStatus()->text(), QStringLiteral("Tags pushed to origin."));
    const QString pushed = remoteTags();
    // v0 is lightweight, so the remote lists it with the commit's own hash. The newline at the end
    // of the pattern keeps a longer name such as v01 from matching.
    EXPECT_TRUE(pushed.contains(older + QStringLiteral("\trefs/tags/v0\n"))) << pushed.toStdString();
    EXPECT_TRUE(pushed.contains(rev(QStringLiteral("HEAD")) + QStringLiteral("\trefs/tags/v2\n")))
        << pushed.toStdString();
    EXPECT_FALSE(pushed.contains(QStringLiteral("refs/tags/v1")));
}

// Both ways of closing end with showTags() false; they differ in tagCommit(), which "Done" empties
// and the others leave as it was.
TEST_F(GitTagsSheetTest, DoneClearsTheCommitOtherClosingKeepsIt) {
    GitRepositoryView* view = show(core());
    ASSERT_TRUE(view);
    GitTags& tags = view->model()->tags();
    const QString older = rev(QStringLiteral("HEAD~1"));

    // "Done", by a click and by Return.
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey);
        tags.openTags(older);
        auto* sheet = sheetContent<GitTagsSheet>(view, Sheet::tags);
        ASSERT_TRUE(sheet);
        // Return is sent to the name field, not to the button, so this also covers the key finding
        // its way to the default button while the field has the focus.
        if (byKey)
            QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        else
            QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::tags); }, 5000));
        EXPECT_FALSE(tags.showTags());
        EXPECT_EQ(tags.tagCommit(), std::nullopt);
    }

    // Escape and the window's closing keep it for the next open to set again.
    for (bool byKey : {true, false}) {
        SCOPED_TRACE(byKey);
        // Sets the commit anew in each round, so the second does not lean on what the first left
        // behind.
        tags.openTags(older);
        ASSERT_TRUE(sheetContent<GitTagsSheet>(view, Sheet::tags));
        // Escape reaches the dialog as a key and close() as a close event. These are separate
        // paths in Qt, and both must leave the model in the same state.
        if (byKey)
            QTest::keyClick(view->sheet(Sheet::tags), Qt::Key_Escape);
        else
            view->sheet(Sheet::tags)->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->sheet(Sheet::tags); }, 5000));
        EXPECT_FALSE(tags.showTags());
        EXPECT_EQ(tags.tagCommit(), older);
    }
}

// The three parts share one sheet: an error from elsewhere in the tab is shown, the next
// successful create clears it, and the tag made there has a name that could be taken for markup.
TEST_F(GitTagsSheetTest, TheTaggerAnyFailureAndNamesAsWritten) {
    GitRepositoryView* view = show(core());
    ASSERT_TRUE(view);
    GitTabModel* model = view->model();
    GitTags& tags = model->tags();

    // Any failed action of the tab shows in the sheet, here a blame of a file not committed.
    // The name is long enough for the message to take both of its lines, and more.
    const QString missing = QStringLiteral("missing-") + QString(300, u'm') + QStringLiteral(".txt");
    // The blame fails before the sheet exists, so the sheet must pick up an error that is already
    // set when it opens. The file name alone has 8 + 300 + 4 = 312 characters and no space to wrap
    // at.
    ASSERT_TRUE(finished(model->history().openBlame(missing)));
    ASSERT_TRUE(model->actionError().has_value());
    ASSERT_TRUE(model->actionError()->contains(missing)) << model->actionError()->toStdString();
    tags.openTags(std::nullopt);
    auto* sheet = sheetContent<GitTagsSheet>(view, Sheet::tags);
    ASSERT_TRUE(sheet);
    ElidedLabel* error = sheet->errorLabel();
    EXPECT_TRUE(error->isVisibleTo(sheet));
    EXPECT_EQ(error->text(), *model->actionError());
    // The lines depend on the label's width, which is settled only once the layout has run, hence
    // the wait. text() still holds the whole message while the drawn lines are cut to two with an
    // ellipsis.
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->displayedLines().size() == 2; }, 5000));
    EXPECT_TRUE(error->displayedLines().last().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return error->height() >= 2 * error->fontMetrics().height(); }, 5000))
        << error->height();

    // The tagger is the tab's author, here the one set in the app; a name that looks like
    // markup is shown as written, in the row and in the question.
    ASSERT_TRUE(appGroupDefaults().setString(QStringLiteral("gitAuthorName"), QStringLiteral("Tag Person")));
    ASSERT_TRUE(appGroupDefaults().setString(QStringLiteral("gitAuthorEmail"), QStringLiteral("tag@example.org")));
    type(sheet->nameField(), QStringLiteral("<b>x"));
    type(sheet->messageField(), QStringLiteral("notes"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names(sheet) == QStringList{QStringLiteral("<b>x")}; }, 60000));
    // The blame's error was still showing until now; a create that succeeds clears it.
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(gitOut(repo_, {QStringLiteral("tag"), QStringLiteral("-l"),
                             QStringLiteral("--format=%(taggername) %(taggeremail)"), QStringLiteral("<b>x")}),
              QStringLiteral("Tag Person <tag@example.org>\n"));
    auto* label = row(sheet, QStringLiteral("<b>x"))->findChild<QLabel*>(QStringLiteral("gitTagRowName"));
    // The format is checked because text() returns the raw string either way. Under Qt's automatic
    // detection, <b>x could be drawn as a bold x.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    QMessageBox* box = question(sheet, QStringLiteral("<b>x"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Delete the tag <b>x? ")));
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->deleteQuestion(); }, 5000));
    EXPECT_EQ(names(sheet), QStringList{QStringLiteral("<b>x")});
}

}  // namespace git_tags_sheet_test
