#pragma once

class EditorSession;
class QWidget;

// The unsaved-changes question and the recovered-edits sheet over the editor session of a notes
// or project files pane: the documents area's close prompts, the same ones every host of an
// editor session shows, reached through the shared document view slots. A pane closes no tab,
// so nothing closes one.
namespace NotesEditorDialogs {

// Makes them children of host, over session; false, with nothing attached, until start-up has
// filled the slot.
bool attach(EditorSession& session, QWidget* host);

}  // namespace NotesEditorDialogs
