#include "workspace/ui/NotesEditorDialogs.h"

#include <mutex>

namespace {

struct DialogsSlot {
    std::mutex mutex;
    NotesEditorDialogs::Attach attach;
};

DialogsSlot& dialogsSlot() {
    static DialogsSlot slot;
    return slot;
}

}  // namespace

namespace NotesEditorDialogs {

void install(Attach attach) {
    std::lock_guard lock(dialogsSlot().mutex);
    dialogsSlot().attach = std::move(attach);
}

bool attach(EditorSession& session, QWidget* host) {
    Attach attach;
    {
        std::lock_guard lock(dialogsSlot().mutex);
        attach = dialogsSlot().attach;
    }
    if (!attach) return false;
    attach(session, host);
    return true;
}

}  // namespace NotesEditorDialogs
