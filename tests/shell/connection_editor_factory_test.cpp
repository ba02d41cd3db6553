// The window's connection editor: the registered factory makes the real sheet, hands it the
// window's pending and selected workspace, and applies what the sheet consumed back.

#include "../library/store_support.h"
#include "connect/ui/ConnectionEditorSheet.h"
#include "connect/ui/EditorSheetFactories.h"
#include "library/SidebarItem.h"
#include "library/Workspace.h"
#include "shell/UIState.h"
#include "window/ConnectionEditorFactory.h"
#include "window/ViewRegistry.h"
#include "ssh/ui/TunnelEditorSheet.h"
#include "connect/CredentialEditorModel.h"
#include "library/Credential.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "security/ui/CredentialEditorSheet.h"
#include "widgets/ui/FormRows.h"
#include <QPushButton>

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

namespace connection_editor_factory_test {

class ConnectionEditorFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = storetest::open(storetest::tempStorePath(QStringLiteral("editor-factory")));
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

}  // namespace connection_editor_factory_test
