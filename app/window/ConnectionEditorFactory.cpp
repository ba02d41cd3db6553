/*
 * Installs three sheet factories: the credential and tunnel editors go into the shared
 * EditorSheetFactories, the connection editor into the registry passed in. Each call of a factory
 * builds a new sheet with its signals already connected. For the connection editor, pending values
 * are read from the window state on the way in, and the sheet's signals write changes back to that
 * state.
 */
#include "window/ConnectionEditorFactory.h"

#include "common/prefs/OrvelPreferences.h"
#include "connect/ui/ConnectionEditorSheet.h"
#include "connect/ui/EditorSheetFactories.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "window/ViewRegistry.h"
#include "security/ui/CredentialEditorSheet.h"
#include "ssh/ui/TunnelEditorSheet.h"

#include <QPointer>

void registerConnectionEditorSheet(ViewRegistry& registry, ModelContext* context) {
    // The credential editor for the editor's "New Credential…" and the jump-host editor for its
    // "New Tunnel…".
    EditorSheetFactories::setCredentialEditor(
        [](ModelContext* store, QWidget* parent, EditorSheetFactories::SavedAction onSaved) -> QDialog* {
            // The store comes from the caller, not from `context`. The sheet is both sender and
            // receiver context of the connection, so the copied onSaved lives no longer than the
            // sheet. The caller gets only the record's id, and neither a null record nor an empty
            // callback leads to a call.
            auto* sheet = new CredentialEditorSheet(store, nullptr, nullptr, parent);
            QObject::connect(sheet, &CredentialEditorSheet::saved, sheet, [onSaved](Credential* credential) {
                if (credential && onSaved) onSaved(credential->id());
            });
            return sheet;
        });
    EditorSheetFactories::setTunnelEditor(
        [](ModelContext* store, QWidget* parent, EditorSheetFactories::SavedAction onSaved) -> QDialog* {
            auto* sheet = new TunnelEditorSheet(store, nullptr, parent);
            QObject::connect(sheet, &TunnelEditorSheet::saved, sheet, [onSaved](SSHTunnel* tunnel) {
                if (tunnel && onSaved) onSaved(tunnel->id());
            });
            return sheet;
        });
    // The factory keeps `context` as a plain pointer, so the context must outlive every use of the
    // registered editor.
    registry.registerConnectionEditor(
        [context](QWidget* parent, UIState& ui, Connection* editing, ConnectionKind initialKind) -> QDialog* {
            ConnectionForm::HandOver handOver;
            handOver.pendingKind = ui.pendingKind();
            handOver.pendingWorkspaceID = ui.pendingWorkspaceID();
            handOver.useSelectedWorkspace =
                OrvelPreferences::shared().readBool(QStringLiteral("newConnectionsUseSelectedWorkspace"));
            // The hand-over is given in two steps: the selected workspace is looked up in the
            // form's lists, and the form is reached through a sheet that must exist first. With no
            // selected workspace the first hand-over stands.
            auto* sheet = new ConnectionEditorSheet(context, editing, initialKind, handOver, parent);
            // The workspace selected in the sidebar, from the sheet's own lists.
            if (Workspace* w = ui.selectedWorkspace(sheet->form()->workspaces(), sheet->form()->allConnections())) {
                handOver.selectedWorkspaceID = w->id();
                sheet->setHandOver(handOver);
            }
            // The handlers below can run long after this call returns, so they hold a guarded
            // pointer instead of the `ui` reference and do nothing once the state is gone.
            QPointer<UIState> state(&ui);
            // Reading the pending kind above does not clear it; it is cleared when the sheet
            // reports that it was used. The pending workspace works the same way.
            QObject::connect(sheet, &ConnectionEditorSheet::pendingKindConsumed, sheet, [state] {
                if (state) state->setPendingKind(std::nullopt);
            });
            QObject::connect(sheet, &ConnectionEditorSheet::pendingWorkspaceConsumed, sheet, [state] {
                if (state) state->setPendingWorkspaceID(std::nullopt);
            });
            QObject::connect(sheet, &ConnectionEditorSheet::selectWorkspace, sheet, [state](const QUuid& id) {
                if (state) state->setSelection(SidebarItem::workspace(id));
            });
            QObject::connect(sheet, &ConnectionEditorSheet::openRequested, sheet, [state](Connection* connection) {
                if (state && connection) state->openConnection(*connection);
            });
            return sheet;
        });
}
