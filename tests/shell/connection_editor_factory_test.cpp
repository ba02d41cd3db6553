// The window's connection editor: the registered factory makes the real sheet, hands it the
// window's pending and selected workspace, and applies what the sheet consumed back.

#include "../library/store_support.h"
#include "connect/ui/ConnectionEditorSheet.h"
#include "connect/ui/EditorSheetFactories.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "shell/UIState.h"
#include "window/ConnectionEditorFactory.h"
#include "window/ViewRegistry.h"
#include "ssh/ui/TunnelEditorSheet.h"
#include "connect/credentials/CredentialEditorModel.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "security/ui/CredentialEditorSheet.h"
#include "widgets/ui/FormRows.h"
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

namespace connection_editor_factory_test {

class ConnectionEditorFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        storePath = storetest::tempStorePath(QStringLiteral("editor-factory"));
        container = storetest::open(storePath);
        context = container->mainContext();
        for (const char* name : {"Alpha", "Beta"}) {
            auto* w = new Workspace(QUuid::createUuid(), QString::fromLatin1(name), false, 1);
            context->insert(w);
            workspaces.append(w);
        }
        ASSERT_FALSE(context->save());
        registerConnectionEditorSheet(registry, context);
    }
    void TearDown() override { registry.reset(); }

    std::unique_ptr<ConnectionEditorSheet> make(ConnectionKind kind) {
        QDialog* dialog = registry.makeConnectionEditor(nullptr, ui, nullptr, kind);
        auto* sheet = qobject_cast<ConnectionEditorSheet*>(dialog);
        EXPECT_NE(sheet, nullptr);
        if (!sheet) delete dialog;
        return std::unique_ptr<ConnectionEditorSheet>(sheet);
    }

    QString storePath;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    QList<Workspace*> workspaces;
    ViewRegistry registry;
    UIState ui;
};

TEST_F(ConnectionEditorFactoryTest, ThePendingWorkspaceIsTakenOnceAndTheSelectedOneFollows) {
    ui.setPendingWorkspaceID(workspaces[0]->id());
    ui.setSelection(SidebarItem::workspace(workspaces[1]->id()));
    auto sheet = make(ConnectionKind::mysql);
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(ViewRegistry::isStandIn(sheet.get()));
    sheet->show();
    EXPECT_EQ(sheet->form()->kind(), ConnectionKind::mysql);
    EXPECT_EQ(sheet->form()->workspaceID(), workspaces[0]->id());
    EXPECT_FALSE(ui.pendingWorkspaceID());
    sheet.reset();

    // Nothing pending: the workspace selected in the sidebar.
    sheet = make(ConnectionKind::postgres);
    ASSERT_TRUE(sheet);
    sheet->show();
    EXPECT_EQ(sheet->form()->workspaceID(), workspaces[1]->id());
}

TEST_F(ConnectionEditorFactoryTest, ASavedWorkspaceIsSelectedInTheSidebar) {
    auto sheet = make(ConnectionKind::postgres);
    ASSERT_TRUE(sheet);
    sheet->show();
    Q_EMIT sheet->selectWorkspace(workspaces[1]->id());
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(workspaces[1]->id()));
}

// The editor's "New Credential…" and "New Tunnel…" open the credential and jump-host editors; the
// credential sheet tells the editor the id of what it saved.
TEST_F(ConnectionEditorFactoryTest, TheCredentialAndJumpHostEditorsAreRegisteredForTheEditor) {
    ASSERT_TRUE(EditorSheetFactories::credentialEditor());
    QUuid saved;
    std::unique_ptr<QDialog> credential(
        EditorSheetFactories::credentialEditor()(context, nullptr, [&](const QUuid& id) { saved = id; }));
    auto* sheet = qobject_cast<CredentialEditorSheet*>(credential.get());
    ASSERT_TRUE(sheet);
    KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
    sheet->show();
    sheet->nameField()->setText(QStringLiteral("login"));
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saved.isNull(); }, 10000));
    EXPECT_EQ(sheet->model()->credential()->id(), saved);
    KeychainStore::setBackend(nullptr);
    ASSERT_TRUE(EditorSheetFactories::tunnelEditor());
    std::unique_ptr<QDialog> made(EditorSheetFactories::tunnelEditor()(context, nullptr, [](const QUuid&) {}));
    EXPECT_TRUE(qobject_cast<TunnelEditorSheet*>(made.get()));
}

// An address pasted into Host is split into its fields; its password goes to the keychain
// through the credential sheet the editor opens filled in, never into the library file nor the
// list's detail line. An address of another kind is refused with a plain message.
TEST_F(ConnectionEditorFactoryTest, APastedAddressIsSplitAndItsPasswordReachesOnlyTheKeychain) {
    auto secrets = std::make_shared<MemorySecretBackend>();
    KeychainStore::setBackend(secrets);
    auto sheet = make(ConnectionKind::postgres);
    ASSERT_TRUE(sheet);
    sheet->show();
    auto* host = sheet->findChild<QLineEdit*>(QStringLiteral("host"));
    ASSERT_TRUE(host);
    host->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("postgresql://acc:accpw@127.0.0.1:47407/acc"));
    host->paste();
    EXPECT_EQ(host->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("port"))->text(), QStringLiteral("47407"));
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("database"))->text(), QStringLiteral("acc"));
    EXPECT_EQ(sheet->form()->name(), QStringLiteral("acc"));

    // The credential sheet comes up with the login in its fields.
    CredentialEditorSheet* credential = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (credential = sheet->findChild<CredentialEditorSheet*>()) != nullptr; }, 10000));
    ASSERT_TRUE(credential->identityField() && credential->secretField());
    EXPECT_EQ(credential->identityField()->text(), QStringLiteral("acc"));
    EXPECT_EQ(credential->model()->secret(), QStringLiteral("accpw"));
    EXPECT_FALSE(credential->nameField()->text().contains(QStringLiteral("accpw")));
    QTest::mouseClick(credential->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->form()->credentialID().has_value(); }, 10000));
    const QUuid credentialID = *sheet->form()->credentialID();
    EXPECT_EQ(secrets->lookup(KeychainStore::account(credentialID, SecretSlot::secret)).data, QByteArray("accpw"));

    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    const QList<Connection*> saved = context->fetch<Connection>();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first()->fields().host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(saved.first()->fields().port, 47407);
    EXPECT_EQ(saved.first()->fields().database, QStringLiteral("acc"));
    EXPECT_EQ(saved.first()->credential()->id(), credentialID);
    EXPECT_FALSE(saved.first()->detail().contains(QStringLiteral("accpw"))) << saved.first()->detail().toStdString();
    EXPECT_FALSE(saved.first()->fieldsJSON().contains(QStringLiteral("accpw")));
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(storePath + suffix);
        if (!file.open(QIODevice::ReadOnly)) continue;
        EXPECT_FALSE(file.readAll().contains("accpw")) << suffix.toStdString();
    }

    // Another kind's address stays where it is, refused in words; nothing is opened.
    auto mysql = make(ConnectionKind::postgres);
    ASSERT_TRUE(mysql);
    mysql->show();
    auto* other = mysql->findChild<QLineEdit*>(QStringLiteral("host"));
    QApplication::clipboard()->setText(QStringLiteral("mysql://shop:shoppw@10.0.0.5/shop"));
    other->paste();
    EXPECT_EQ(mysql->form()->host(), QStringLiteral("mysql://shop:shoppw@10.0.0.5/shop"));
    EXPECT_EQ(mysql->findChild<QLabel*>(QStringLiteral("hostProblem"))->text(),
              QStringLiteral("This is the address of a MySQL server, and this is a PostgreSQL connection. Type the "
                             "server's host name, or make a MySQL connection for it."));
    EXPECT_FALSE(mysql->findChild<CredentialEditorSheet*>());
    EXPECT_FALSE(mysql->confirmButton()->isEnabled());
    KeychainStore::setBackend(nullptr);
}

}  // namespace connection_editor_factory_test
