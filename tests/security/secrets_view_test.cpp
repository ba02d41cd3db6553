// The secrets page over gnome-keyring in a private D-Bus session, driven offscreen: groups in
// workspace order, counts of those readable by automation, search, the editor's preselected
// workspace, copying a value and deletion.
#include "KeyringTools.h"
#include "PrintQString.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "connect/credentials/SecretsListModel.h"
#include "connect/credentials/WorkspaceSecretEditorModel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/ui/SecretsView.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace secrets_view_test {

// Upper limit for waits on the keyring and the clipboard. qWaitFor returns as soon as its
// condition holds, so a generous limit costs time only when a test fails.
constexpr int waitMs = 30000;

// Each call makes a new directory with a random name, so every library starts empty and no two
// tests meet in one store. A test that needs a second connection to the store must keep the
// returned path, since another call gives another one.
QString storePath() {
    const QString dir =
        QDir::tempPath() + QStringLiteral("/secrets-view-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// Matches the whole text, including a trailing ellipsis, and returns the first hit. The result is
// null when no action has that text, so callers assert on it before they use it.
QAction* item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Tests build records through workspace() and secret(), save the library and then open a
// SecretsView on its context. Values live in the keyring and not in the library, so they outlast
// the library a test creates; the fixture therefore notes the id of each secret it makes and
// removes the items itself.
class SecretsPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        KeychainStore::registerWithLibrary();
    }
    // Drops an in-memory backend that another test may have set, so that values go to the keyring
    // which keyringtools::search looks into.
    void SetUp() override { KeychainStore::setBackend(nullptr); }
    void TearDown() override {
        // Both slots are tried for each owner, because tests add passphrases on their own. Most
        // owners have no item in at least one slot, so the results are not checked.
        for (const QUuid& id : owners)
            for (SecretSlot slot : {SecretSlot::secret, SecretSlot::passphrase}) KeychainStore::deleteItem(id, slot);
    }
    // The order becomes a creation time in seconds, which makes the ages distinct and repeatable:
    // order 0 is the oldest, order 1 is one second younger. Passing an id allows a workspace with
    // a fixed identity, such as the default one.
    Workspace* workspace(widgettest::Library& lib, const QString& name, int order, QUuid id = QUuid::createUuid()) {
        auto* w = new Workspace(id, name, false, 0);
        w->setCreatedAt(QDateTime::fromSecsSinceEpoch(1700000000 + order));
        lib.context->insert(w);
        return w;
    }
    // Creates the record and, if a value is given, its keychain item under the record's id. With
    // an empty value the record exists without an item, which is the state that "Copy Value" has
    // to recognise. The caller still has to save the context.
    WorkspaceSecret* secret(widgettest::Library& lib, Workspace* w, const QString& name, bool readable = false,
                            const QString& value = QString()) {
        auto* s = new WorkspaceSecret(name, QString(), QString(), w);
        lib.context->insert(s);
        s->setEnvVar(s->suggestedEnvVarName());
        s->setIsAgentReadable(readable);
        // Noted even when there is no value, since a test may store an item for this id later.
        owners.append(s->id());
        if (!value.isEmpty() && !KeychainStore::save(value, s->id(), SecretSlot::secret, SecretScope::synced))
            qFatal("could not store a value");
        return s;
    }
    // Ids and not pointers: by the time TearDown runs, the test's library and its records are
    // gone.
    QList<QUuid> owners;
};

TEST_F(SecretsPage, GroupsCountsAndSearchFollowWorkspacesAndTheReadableMark) {
    widgettest::Library lib(storePath());
    {
        // This view lives only in the inner block, so the one opened further down starts from the
        // records saved in between.
        SecretsView view(lib.context);
        view.show();
        EXPECT_EQ(view.currentContent(), view.emptyState());
        EXPECT_EQ(view.emptyTitle()->text(), QStringLiteral("No Secrets Yet"));
        EXPECT_FALSE(view.searchField()->isVisible());
        EXPECT_TRUE(view.header()->subtitleLabel()->isHidden());
        EXPECT_EQ(
            view.footerNote()->text(),
            QStringLiteral("Values are stored in the Keychain and never enter the Orvel database or exports. Only "
                           "a secret marked readable can be fetched by automation."));
        EXPECT_EQ(view.newButton()->text(), QStringLiteral("New Secret"));
        EXPECT_EQ(view.emptyStateButton()->text(), QStringLiteral("New Secret\u2026"));
    }
    // Beta is older but comes second in the alphabet, so the expected list shows that groups
    // follow creation time and not the name.
    Workspace* beta = workspace(lib, QStringLiteral("Beta team"), 0);
    Workspace* alpha = workspace(lib, QStringLiteral("alpha team"), 1);
    secret(lib, alpha, QStringLiteral("gamma"), true);
    secret(lib, alpha, QStringLiteral("Alpha"));
    // Before "gamma" by character code, after it in localized order.
    secret(lib, alpha, QStringLiteral("Zed"));
    secret(lib, beta, QStringLiteral("beta"));
    // A secret without a workspace has to appear under a heading of its own, after the real
    // workspaces.
    secret(lib, nullptr, QStringLiteral("loose"));
    // save() yields something that tests true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(lib.context->save());

    SecretsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    EXPECT_EQ(view.currentContent(), view.list());
    // Headings and secrets come as one flat list, each heading directly before its secrets.
    EXPECT_EQ(view.shownTexts(),
              (QStringList{QStringLiteral("Beta team"), QStringLiteral("beta"), QStringLiteral("alpha team"),
                           QStringLiteral("Alpha"), QStringLiteral("gamma"), QStringLiteral("Zed"),
                           QStringLiteral("No Workspace"), QStringLiteral("loose")}));
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("5 secrets, 1 readable by automation"));

    struct Case {
        QString text;
        QStringList shown;
        QString subtitle;
    };
    // "readable" occurs in no name and finds gamma through its mark; "no workspace" matches a
    // heading; "BETA" shows that case is ignored. The blank text counts as no search: its expected
    // list is taken here, while the field is still empty, and its subtitle has no "of".
    const QList<Case> cases = {
        {QStringLiteral("readable"),
         {QStringLiteral("alpha team"), QStringLiteral("gamma")},
         QStringLiteral("1 of 5 secrets, 1 readable by automation")},
        {QStringLiteral("no workspace"),
         {QStringLiteral("No Workspace"), QStringLiteral("loose")},
         QStringLiteral("1 of 5 secrets, 1 readable by automation")},
        {QStringLiteral("BETA"),
         {QStringLiteral("Beta team"), QStringLiteral("beta")},
         QStringLiteral("1 of 5 secrets, 1 readable by automation")},
        {QStringLiteral("  "), view.shownTexts(), QStringLiteral("5 secrets, 1 readable by automation")},
    };
    for (const Case& c : cases) {
        // The field isn't cleared between cases, so each result must depend on the current text
        // alone and not on the rows the previous search left.
        view.searchField()->setText(c.text);
        EXPECT_EQ(view.shownTexts(), c.shown) << c.text.toStdString();
        EXPECT_EQ(view.header()->subtitleLabel()->text(), c.subtitle) << c.text.toStdString();
    }
    // The spaces around the word must not reach the title, which is compared with the one for the
    // bare word.
    view.searchField()->setText(QStringLiteral(" nowhere "));
    EXPECT_EQ(view.currentContent(), view.noResults());
    EXPECT_EQ(view.noResults()->titleLabel()->text(), SearchEmptyView::titleFor(QStringLiteral("nowhere")));
    // Only the first number follows the search; the readable count still covers all five secrets.
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("0 of 5 secrets, 1 readable by automation"));
}

TEST_F(SecretsPage, ReadableCountIgnoresTheSearchAndOneSecretReadsSingular) {
    widgettest::Library lib(storePath());
    Workspace* w = workspace(lib, QStringLiteral("Team"), 0);
    WorkspaceSecret* only = secret(lib, w, QStringLiteral("only"));
    ASSERT_FALSE(lib.context->save());
    {
        SecretsView view(lib.context);
        // One secret takes the singular, and a count of zero is written as "none".
        EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("1 secret, none readable by automation"));
    }
    only->setIsAgentReadable(true);
    secret(lib, w, QStringLiteral("second"), true);
    secret(lib, w, QStringLiteral("third"));
    ASSERT_FALSE(lib.context->save());
    SecretsView view(lib.context);
    // Finds only "third", which isn't readable, yet the subtitle must still report the two
    // readable ones, "only" and "second".
    view.searchField()->setText(QStringLiteral("thi"));
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("1 of 3 secrets, 2 readable by automation"));
}

TEST_F(SecretsPage, NewPreselectsTheDefaultWorkspaceCopyFollowsTheStoredValueAndDeleteClearsTheSelection) {
    widgettest::Library lib(storePath());
    Workspace* oldest = workspace(lib, QStringLiteral("Oldest"), 0);
    workspace(lib, QStringLiteral("Newer"), 1);
    WorkspaceSecret* stored = secret(lib, oldest, QStringLiteral("stored"), false, QStringLiteral("stored-value"));
    WorkspaceSecret* empty = secret(lib, oldest, QStringLiteral("empty"));
    ASSERT_FALSE(lib.context->save());

    SecretsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    // No workspace with the default id exists yet, so the choice falls to the oldest one.
    QTest::mouseClick(view.newButton(), Qt::LeftButton);
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editor()->model()->workspaceID(), oldest->id());
    EXPECT_TRUE(view.editor()->model()->choosesWorkspace());
    view.editor()->reject();
    // A rejected editor must be forgotten at once; otherwise the next check for an editor could
    // pass on the old one.
    EXPECT_EQ(view.editor(), nullptr);

    // The youngest of the three, but it carries the default id. It must win over the oldest, so
    // identity comes before age.
    Workspace* standard = workspace(lib, QStringLiteral("Default"), 2, defaultWorkspaceID());
    ASSERT_FALSE(lib.context->save());
    // Without a secret the menu offers just the one action. The caller owns the menu it gets,
    // hence the unique_ptr.
    std::unique_ptr<QMenu> blank(view.menuFor(std::nullopt));
    ASSERT_TRUE(item(blank.get(), QStringLiteral("New Secret\u2026")));
    EXPECT_EQ(blank->actions().size(), 1);
    item(blank.get(), QStringLiteral("New Secret\u2026"))->trigger();
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editor()->model()->workspaceID(), standard->id());
    view.editor()->reject();

    // Whether a value exists is looked up in the background, and "Copy Value" depends on the
    // outcome. The menus are built only after the last lookup has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model()->presence()->pending() == 0; }, waitMs));
    std::unique_ptr<QMenu> forEmpty(view.menuFor(empty->id()));
    ASSERT_TRUE(item(forEmpty.get(), QStringLiteral("Copy Value")));
    EXPECT_FALSE(item(forEmpty.get(), QStringLiteral("Copy Value"))->isEnabled());
    std::unique_ptr<QMenu> forStored(view.menuFor(stored->id()));
    QAction* copy = item(forStored.get(), QStringLiteral("Copy Value"));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEnabled());
    // Emptied first, so that the text awaited below can only come from this copy.
    QApplication::clipboard()->clear();
    copy->trigger();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QApplication::clipboard()->text() == QStringLiteral("stored-value"); }, waitMs));
    QApplication::clipboard()->clear();

    // Copied now, because the id is still needed for the keyring searches after the record has
    // been deleted.
    const QUuid id = stored->id();
    // A second item for the same owner. Deleting the secret has to remove both slots, not only the
    // token.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pp"), id, SecretSlot::passphrase, SecretScope::synced));
    view.select(id);
    ASSERT_EQ(view.selectedSecretID(), id);
    view.confirmDelete(stored);
    ASSERT_TRUE(view.confirmation());
    EXPECT_EQ(view.confirmation()->text(), QStringLiteral("Delete \u201Cstored\u201D?"));
    EXPECT_EQ(view.confirmation()->informativeText(),
              QStringLiteral("The token is removed from your keychain. This can\u2019t be undone."));
    QPushButton* remove = nullptr;
    // The button is found by its text; if none matches, remove stays null and the assertion below
    // stops the test before the click.
    for (QAbstractButton* b : view.confirmation()->buttons())
        if (b->text() == QStringLiteral("Delete")) remove = qobject_cast<QPushButton*>(b);
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Checked without waiting: the selection, the model and the list must be up to date when the
    // click returns.
    EXPECT_EQ(view.selectedSecretID(), std::nullopt);
    EXPECT_EQ(view.model()->secrets().size(), 1);
    // The other two workspaces hold no secrets and so get no heading.
    EXPECT_EQ(view.shownTexts(), (QStringList{QStringLiteral("Oldest"), QStringLiteral("empty")}));
    // The keyring items may go later than the record, so this polls. It asks the keyring through
    // the search tool and not through KeychainStore.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keyringtools::search(KeychainStore::account(id, SecretSlot::secret)).isEmpty() &&
                   keyringtools::search(KeychainStore::account(id, SecretSlot::passphrase)).isEmpty();
        },
        waitMs));
}

// Another process holds the store's write lock: the deletion is refused and said, and the
// record, its selection and its items stay. Double click and Edit… open the secret's own
// workspace with the chooser shown.
TEST_F(SecretsPage, AFailedDeletionKeepsEverythingAndEditingOpensTheSecretsOwnWorkspace) {
    // Kept in a variable because the lock holder below has to open the same store.
    const QString path = storePath();
    widgettest::Library lib(path, 200);
    workspace(lib, QStringLiteral("First"), 0);
    Workspace* own = workspace(lib, QStringLiteral("Own"), 1);
    WorkspaceSecret* kept = secret(lib, own, QStringLiteral("kept"), false, QStringLiteral("v"));
    ASSERT_FALSE(lib.context->save());
    const QUuid id = kept->id();
    // Gives the secret an item in each slot, so that the checks after the refused deletion cover
    // both.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("p"), id, SecretSlot::passphrase, SecretScope::synced));

    SecretsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    QCoreApplication::processEvents();
    view.select(id);
    view.confirmDelete(kept);
    ASSERT_TRUE(view.confirmation());
    QPushButton* remove = nullptr;
    for (QAbstractButton* b : view.confirmation()->buttons())
        if (b->text() == QStringLiteral("Delete")) remove = qobject_cast<QPushButton*>(b);
    ASSERT_TRUE(remove);
    {
        // The lock is held for the click alone, so it is the save behind the deletion that meets
        // it. The check on held matters: without the lock the deletion would simply succeed.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        QTest::mouseClick(remove, Qt::LeftButton);
    }
    ASSERT_TRUE(view.alert());
    EXPECT_EQ(view.alert()->windowTitle(), QStringLiteral("Couldn't Save Changes"));
    EXPECT_FALSE(view.alert()->text().isEmpty());
    // The record must still be live after the refusal; the rest of the test goes on using the same
    // pointer.
    EXPECT_FALSE(kept->isDeleted());
    EXPECT_EQ(view.selectedSecretID(), id);
    EXPECT_EQ(view.shownTexts(), (QStringList{QStringLiteral("Own"), QStringLiteral("kept")}));
    // Items are removed in the background, so a wrong removal might not show at once. The pause
    // gives it time to happen before the items are counted.
    QTest::qWait(300);
    EXPECT_EQ(keyringtools::search(KeychainStore::account(id, SecretSlot::secret)).size(), 1);
    EXPECT_EQ(keyringtools::search(KeychainStore::account(id, SecretSlot::passphrase)).size(), 1);
    view.alert()->close();

    // Row 0 is the heading "Own", row 1 the secret. visualRect gives viewport coordinates, which
    // is why the double click goes to the viewport and not to the list.
    const QPoint inRow = view.list()->visualRect(view.model()->index(1)).center();
    QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, inRow);
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editorContext()->secret, kept);
    EXPECT_EQ(view.editorContext()->workspace, own);
    // "Own" is the younger workspace, so the preselection used for a new secret would give "First"
    // here and fail.
    EXPECT_EQ(view.editor()->model()->workspaceID(), own->id());
    EXPECT_TRUE(view.editor()->model()->choosesWorkspace());
    EXPECT_LE(view.editor()->sizeHint().height(), 800);
    // Closed before the menu is tried, so that the next editor can only come from the Edit action.
    view.editor()->reject();
    std::unique_ptr<QMenu> menu(view.menuFor(id));
    ASSERT_TRUE(item(menu.get(), QStringLiteral("Edit\u2026")));
    item(menu.get(), QStringLiteral("Edit\u2026"))->trigger();
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editorContext()->secret, kept);
    view.editor()->reject();
}

}  // namespace secrets_view_test
