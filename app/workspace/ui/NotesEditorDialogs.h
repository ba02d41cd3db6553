#pragma once

#include <functional>

class EditorSession;
class QWidget;

// The unsaved-changes question and the recovered-edits sheet over the editor session of a notes
// or project files pane. They are the documents area's close prompts, which this area's views
// cannot include, so start-up installs them here.
namespace NotesEditorDialogs {

using Attach = std::function<void(EditorSession& session, QWidget* host)>;
void install(Attach attach);
// Makes them children of host, over session; false, with nothing attached, until installed.
bool attach(EditorSession& session, QWidget* host);

}  // namespace NotesEditorDialogs
