#pragma once

#include <QUuid>

#include <functional>

class ModelContext;
class QDialog;
class QWidget;

// The sheets the connection editor opens to create a credential or a jump host on the spot.
// They belong to areas the editor may not include, so the shell fills these at start-up. A
// factory makes a window-modal sheet over `parent` for a new item and calls `onSaved` with the
// saved item's id before the sheet closes; the caller shows it. Without a registered factory
// the editor offers no way to create that item.
// Start-up seam: filled by registerConnectionEditorSheet (window/ConnectionEditorFactory.cpp).
namespace EditorSheetFactories {

using SavedAction = std::function<void(const QUuid& id)>;
using Factory = std::function<QDialog*(ModelContext* context, QWidget* parent, SavedAction onSaved)>;

// An empty factory removes the registration.
void setCredentialEditor(Factory factory);
void setTunnelEditor(Factory factory);
const Factory& credentialEditor();
const Factory& tunnelEditor();

}  // namespace EditorSheetFactories
