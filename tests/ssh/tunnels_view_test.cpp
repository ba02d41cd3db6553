// The "SSH Tunnels" page driven offscreen: empty state, search, rows, the missing-secret
// warning and deleting.
#include "security/SecretBackend.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "ssh/ui/TunnelRow.h"
#include "ssh/ui/TunnelsView.h"
#include "support/StoreLocks.h"
#include "tunnel_sheet_support.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>

#include <atomic>

namespace tunnels_view_test {

using namespace tunnelsheet;

// Counts the keychain's existence checks by the thread that makes them.
class GuiThreadCounter : public SecretBackend {
public:
    // Sharing the wrapped backend keeps the items already stored there visible, so swapping this
    // class in changes nothing but the counting.
    explicit GuiThreadCounter(std::shared_ptr<MemorySecretBackend> inner) : inner_(std::move(inner)) {}
    Lookup lookup(const QString& account) override { return inner_->lookup(account); }
    // The check is counted before it is passed on, so one that fails in the inner backend still
    // shows up. The comparison with qApp's thread needs a live application object.
    Status exists(const QString& account) override {
        ++(QThread::currentThread() == qApp->thread() ? onGui : offGui);
        return inner_->exists(account);
    }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        return inner_->store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        return inner_->remove(account, synchronizable);
    }
    // Atomic because exists() may run on a worker thread while the test reads the totals on the
    // GUI thread.
    std::atomic<int> onGui{0};
    std::atomic<int> offGui{0};

private:
    std::shared_ptr<MemorySecretBackend> inner_;
};

// Titles come in the order of view.rows(), so comparing the result with a list checks the order as
// well as the selection.
QStringList rowTitles(const TunnelsView& view) {
    QStringList out;
    for (const TunnelRow* row : view.rows()) out.append(row->titleText());
    return out;
}

TEST(TunnelsView, WithoutTunnelsTheEmptyStateFillsThePage) {
    // Declared first and so destroyed last, after the view and the library.
    MemoryKeychain keychain;
    widgettest::Library lib;
    TunnelsView view(lib.context);
    view.resize(700, 500);
    view.show();
    EXPECT_EQ(view.currentContent(), view.emptyState());
    EXPECT_EQ(view.emptyStateButton()->text(), QStringLiteral("New Tunnel\u2026"));
    // The explanation is whole: as tall as its wrapped lines need at its width.
    QLabel* text = view.emptyStateText();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A label squeezed below heightForWidth() would cut off its last lines, which a check of the
    // text alone would miss.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_GE(text->width(), 400);
    EXPECT_FALSE(view.searchField()->isVisible());
    EXPECT_TRUE(view.subtitle().isEmpty());
    EXPECT_FALSE(view.header()->subtitleLabel()->isVisible());
    EXPECT_EQ(view.header()->titleLabel()->text(), QStringLiteral("SSH Tunnels"));
    EXPECT_EQ(view.newButton()->toolTip(), QStringLiteral("Create a reusable SSH jump host"));

    // The empty state's button opens the editor for a new tunnel; what it saves is listed.
    QTest::mouseClick(view.emptyStateButton(), Qt::LeftButton);
    ASSERT_NE(view.editor(), nullptr);
    TunnelEditorSheet* sheet = view.editor();
    EXPECT_EQ(sheet->chrome()->title(), QStringLiteral("New SSH Tunnel"));
    fill(*sheet, QStringLiteral("Acme"), QStringLiteral("bastion.test"), QStringLiteral("deploy"),
         QStringLiteral("pw"));
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // The editor goes away some time after the click, so the checks of the list wait for it to be
    // null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.editor() == nullptr; }, waitMs));
    EXPECT_EQ(view.currentContent(), view.list());
    EXPECT_EQ(rowTitles(view), QStringList{QStringLiteral("Acme")});
    EXPECT_EQ(view.subtitle(), QStringLiteral("1 tunnel"));
    EXPECT_TRUE(view.searchField()->isVisible());
    EXPECT_EQ(view.searchField()->width(), 220);
}

// Five tunnels that differ where the tests look: a_ carries three connections and e_ one, b_ and
// d_ use a private key, c_ has no name and another port, and e_ has no stored secret. Changing one
// of them shifts the expected titles, counts and messages below.
class FiveTunnels : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = savedTunnel(lib_, QStringLiteral("Acme"), QStringLiteral("bastion.test"), 22, QStringLiteral("deploy"));
        b_ = savedTunnel(lib_, QStringLiteral("Private one"), QStringLiteral("k1.test"), 22, QStringLiteral("ops"),
                         SSHTunnelAuth::privateKey);
        c_ = savedTunnel(lib_, QString(), QStringLiteral("bastion.test"), 2222, QStringLiteral("deploy"));
        d_ = savedTunnel(lib_, QStringLiteral("Keyed"), QStringLiteral("k2.test"), 22, QStringLiteral("ops"),
                         SSHTunnelAuth::privateKey);
        e_ = savedTunnel(lib_, QStringLiteral("Edge"), QStringLiteral("edge.test"), 22, QStringLiteral("root"));
        // Added out of alphabetical order and in mixed case, so the deletion message has to sort
        // them. A case-sensitive sort would put "Beta" before "alpha".
        routedConnection(lib_, QStringLiteral("gamma"), a_);
        routedConnection(lib_, QStringLiteral("alpha"), a_);
        routedConnection(lib_, QStringLiteral("Beta"), a_);
        routedConnection(lib_, QStringLiteral("orders-db"), e_);
        // e_ is left out on purpose: its row is the one that must warn. The secrets are stored
        // before the view exists, so its first checks find them.
        for (SSHTunnel* t : {a_, b_, c_, d_})
            EXPECT_TRUE(KeychainStore::save(QStringLiteral("s"), t->id(), SecretSlot::secret, SecretScope::synced));
        view_ = std::make_unique<TunnelsView>(lib_.context);
        view_->resize(700, 500);
        view_->show();
        // The checks finish on other threads, and qWaitFor keeps the event loop running so their
        // answers can arrive. Without this wait a test could read rows whose secrets are still
        // unknown.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view_->secretCache()->pending() == 0; }, waitMs));
    }
    void search(const QString& text) { view_->searchField()->setText(text); }

    // The order of these members matters: view_ is destroyed first, while the library and the
    // keychain it was built on still exist.
    MemoryKeychain keychain_;
    widgettest::Library lib_{storePath(), 200};
    SSHTunnel *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr, *e_ = nullptr;
    std::unique_ptr<TunnelsView> view_;
};

TEST_F(FiveTunnels, SearchFiltersByNameAddressAuthAndConnection) {
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(rowTitles(*view_), (QStringList{"Acme", "Private one", "deploy@bastion.test:2222", "Keyed", "Edge"}));
    EXPECT_EQ(view_->subtitle(), QStringLiteral("5 tunnels"));
    EXPECT_EQ(view_->header()->subtitleLabel()->text(), QStringLiteral("5 tunnels"));

    // "Private" finds one tunnel by name and "Keyed" through its "SSH Private Key" label; "orders"
    // matches a routed connection; "ALPHA" ignores case. "deploy 2222" is no unbroken part of the
    // address, so each word is matched by itself: Acme has "deploy" but not "2222" and drops out.
    // Blank text filters nothing, and the subtitle goes back to the plain total.
    const struct {
        const char* text;
        QStringList titles;
        const char* subtitle;
    } cases[] = {
        {"Private", {"Private one", "Keyed"}, "2 of 5 tunnels"},
        {"orders", {"Edge"}, "1 of 5 tunnels"},
        {"ALPHA", {"Acme"}, "1 of 5 tunnels"},
        {"deploy 2222", {"deploy@bastion.test:2222"}, "1 of 5 tunnels"},
        {"   ", {"Acme", "Private one", "deploy@bastion.test:2222", "Keyed", "Edge"}, "5 tunnels"},
        {"", {"Acme", "Private one", "deploy@bastion.test:2222", "Keyed", "Edge"}, "5 tunnels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        search(QString::fromUtf8(c.text));
        EXPECT_EQ(view_->currentContent(), view_->list());
        EXPECT_EQ(rowTitles(*view_), c.titles);
        EXPECT_EQ(view_->header()->subtitleLabel()->text(), QString::fromUtf8(c.subtitle));
    }

    // The heading must quote the trimmed text, without the spaces and line break around it.
    search(QStringLiteral("  zzz \n"));
    EXPECT_EQ(view_->currentContent(), view_->noResults());
    EXPECT_EQ(view_->noResults()->titleLabel()->text(), QStringLiteral("No Results for \u201Czzz\u201D"));
    EXPECT_EQ(view_->noResults()->hintLabel()->text(),
              QStringLiteral("Search matches tunnel names, hosts, and the connections routed through them."));
    EXPECT_EQ(view_->subtitle(), QStringLiteral("0 of 5 tunnels"));
    EXPECT_TRUE(view_->searchField()->isVisible());
}

TEST_F(FiveTunnels, RowsShowAddressAuthUsesAndMissingSecrets) {
    const QList<TunnelRow*> rows = view_->rows();
    ASSERT_EQ(rows.size(), 5);
    // Port 22 is left out of the address, while 2222 is shown two rows down.
    EXPECT_EQ(rows[0]->detailText(), QStringLiteral("deploy@bastion.test \u00B7 Password"));
    EXPECT_EQ(rows[1]->detailText(), QStringLiteral("ops@k1.test \u00B7 SSH Private Key"));
    EXPECT_EQ(rows[2]->detailText(), QStringLiteral("deploy@bastion.test:2222 \u00B7 Password"));
    EXPECT_EQ(rows[0]->usesLabel()->text(), QStringLiteral("3 uses"));
    EXPECT_EQ(rows[4]->usesLabel()->text(), QStringLiteral("1 use"));
    // A tunnel without connections hides the label instead of showing "0 uses". isVisibleTo() asks
    // about the label within its row, whether or not the row itself is on screen.
    EXPECT_FALSE(rows[1]->usesLabel()->isVisibleTo(rows[1]));
    // Only Edge has no secret in the keychain.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i]->missingSecretLabel()->isVisibleTo(rows[i]), i == 4) << i;
    EXPECT_EQ(rows[4]->missingSecretLabel()->toolTip(), QStringLiteral("This tunnel has no password or key stored."));

    // A removed item shows once the list asks again, never from a paint.
    ASSERT_TRUE(KeychainStore::deleteItem(a_->id(), SecretSlot::secret));
    a_->setName(QStringLiteral("Acme!"));
    // save() returns an error, so false means it worked. This save is what makes the list ask the
    // keychain again.
    ASSERT_FALSE(lib_.context->save());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->secretCache()->pending() == 0; }, waitMs));
    // The rows are fetched anew, since the save may have replaced those held above, and the size
    // is asserted before indexing.
    ASSERT_EQ(view_->rows().size(), 5);
    EXPECT_TRUE(view_->rows()[0]->missingSecretLabel()->isVisibleTo(view_->rows()[0]));
}

TEST_F(FiveTunnels, TheListNeverAsksTheKeychainOnTheGuiThread) {
    auto counting = std::make_shared<GuiThreadCounter>(keychain_.backend);
    // Swapped in before the second view is built, so that view's checks from the first one on go
    // through the counter.
    KeychainStore::setBackend(counting);
    TunnelsView view(lib_.context);
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.secretCache()->pending() == 0; }, waitMs));
    view.searchField()->setText(QStringLiteral("a"));
    view.searchField()->setText(QString());
    // render() paints at once on this thread, so a keychain check made while painting would raise
    // onGui.
    QPixmap canvas(view.size());
    for (int i = 0; i < 3; ++i) view.render(&canvas);
    EXPECT_EQ(counting->onGui.load(), 0);
    // At least one check per tunnel. Without this the zero above would also pass if the view had
    // asked nothing.
    EXPECT_GE(counting->offGui.load(), 5);
    ASSERT_EQ(view.rows().size(), 5);
    EXPECT_TRUE(view.rows()[4]->missingSecretLabel()->isVisibleTo(view.rows()[4]));
}

TEST_F(FiveTunnels, DeletingNamesTheRoutedConnectionsAndDetachesThem) {
    EXPECT_EQ(TunnelsView::deletionMessage(a_),
              QStringLiteral("These 3 connections route through it and will fall back to connecting directly:\n\n"
                             "\u2022  alpha\n\u2022  Beta\n\u2022  gamma"));
    EXPECT_EQ(TunnelsView::deletionMessage(e_),
              QStringLiteral("This connection routes through it and will fall back to connecting directly:\n\n"
                             "\u2022  orders-db"));
    EXPECT_EQ(TunnelsView::deletionMessage(b_), QStringLiteral("No connections route through this tunnel."));
    EXPECT_EQ(TunnelsView::deletionTitle(a_), QStringLiteral("Delete tunnel \u201CAcme\u201D?"));

    // Taken while a_ still exists; the checks after the delete use these copies and not a_.
    const QList<Connection*> routed = a_->connections();
    const QUuid id = a_->id();
    // A second slot with a different scope, so the delete has to clear more than the main secret.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("p"), id, SecretSlot::passphrase, SecretScope::thisDevice));

    // Cancel deletes nothing.
    view_->confirmDelete(a_);
    ASSERT_NE(view_->confirmation(), nullptr);
    EXPECT_EQ(view_->confirmation()->informativeText(), TunnelsView::deletionMessage(a_));
    EXPECT_EQ(view_->confirmation()->windowTitle(), QStringLiteral("Delete tunnel \u201CAcme\u201D?"));
    // This is the object name Qt itself gives the label inside QMessageBox, which has no accessor
    // for it.
    auto* message = view_->confirmation()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);  // a name such as "<img src=…>" stays text
    view_->confirmation()->reject();
    EXPECT_EQ(lib_.context->count<SSHTunnel>(), 5);

    // Searching first means the delete removes the single match, which leads to the no-results
    // page checked at the end.
    search(QStringLiteral("Acme"));
    view_->confirmDelete(a_);
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* b : view_->confirmation()->buttons())
        if (b->text() == QStringLiteral("Delete")) remove = b;
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The library has dropped the tunnel by the time the click returns, 5 - 1 = 4, whereas the
    // keychain items may go later and are waited for.
    EXPECT_EQ(lib_.context->count<SSHTunnel>(), 4);
    for (Connection* c : routed) EXPECT_EQ(c->tunnel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keychain_.items(id, SecretSlot::secret) == 0 && keychain_.items(id, SecretSlot::passphrase) == 0;
        },
        waitMs));
    // The search stays; it now matches nothing.
    EXPECT_EQ(view_->searchField()->text(), QStringLiteral("Acme"));
    EXPECT_EQ(view_->currentContent(), view_->noResults());
}

TEST_F(FiveTunnels, AFailedDeleteIsReportedAndDeletesNothing) {
    const QString path = lib_.container->configuration().path;
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so the view's save cannot write while
    // `cli` holds it.
    orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    view_->confirmDelete(a_);
    // It takes no argument and acts on the tunnel that confirmDelete() was given, so that call
    // must come first.
    view_->deletePending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->alert() != nullptr; }, waitMs));
    EXPECT_EQ(view_->alert()->windowTitle(), QStringLiteral("Couldn't Delete Tunnel"));
    EXPECT_FALSE(view_->alert()->text().isEmpty());
    EXPECT_EQ(lib_.context->count<SSHTunnel>(), 5);
    EXPECT_EQ(a_->connections().size(), 3);
    // The failed delete must also be undone in memory, or the next successful save would carry it
    // out.
    EXPECT_FALSE(lib_.context->hasChanges());
    // That something does not happen cannot be waited for, so a wrongly started keychain removal
    // gets a moment to show itself.
    QTest::qWait(50);
    EXPECT_EQ(keychain_.items(a_->id(), SecretSlot::secret), 1);
}

// The editor from the list runs no onSave and keeps the search.
TEST_F(FiveTunnels, EditingFromTheListKeepsTheSearch) {
    search(QStringLiteral("Keyed"));
    ASSERT_EQ(view_->rows().size(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    QListWidget* list = view_->list();
    // Forces the layout now, so the item's rectangle is valid for the click.
    list->doItemsLayout();
    const QRect cell = list->visualItemRect(list->item(0));
    // Item views take mouse events on their viewport, and visualItemRect() uses its coordinates.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_NE(view_->editor(), nullptr);
    TunnelEditorSheet* sheet = view_->editor();
    EXPECT_EQ(sheet->chrome()->title(), QStringLiteral("Edit SSH Tunnel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->secretsLoaded(); }, waitMs));
    // The new name still contains "Keyed", so the row stays listed under the search that was kept.
    sheet->nameField()->setText(QStringLiteral("Keyed again"));
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->editor() == nullptr; }, waitMs));
    EXPECT_EQ(view_->searchField()->text(), QStringLiteral("Keyed"));
    EXPECT_EQ(rowTitles(*view_), QStringList{QStringLiteral("Keyed again")});
}

}  // namespace tunnels_view_test
