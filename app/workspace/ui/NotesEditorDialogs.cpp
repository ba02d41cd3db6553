/*
 * Reads the installed slots afresh on each call, so an attempt that returned false can be repeated
 * later.
 */
#include "workspace/ui/NotesEditorDialogs.h"

#include "widgets/ui/DocumentViewSlots.h"

namespace NotesEditorDialogs {

bool attach(EditorSession& session, QWidget* host) {
    const DocumentViewSlots slots = DocumentViewSlots::installed();
    if (!slots.sessionPrompts) return false;
    slots.sessionPrompts(session, host, {});
    return true;
}

}  // namespace NotesEditorDialogs
