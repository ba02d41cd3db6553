#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>
#include <QString>

#include <memory>

class EditorDocument;
class EditorSession;
class ModelContext;

// The editor verbs over a connection tab's editor session: open a file of the connection, bring
// a document or the file list to the front, save, close. Their bodies run on the GUI thread; save
// waits on the endpoint thread for one document after another, so it never runs on the GUI thread.
namespace UIEditorVerbs {

QByteArray open(ModelContext* context, const ControlRequest& request);
QByteArray select(ModelContext* context, const ControlRequest& request);
QByteArray save(ModelContext* context, const ControlRequest& request);
QByteArray close(ModelContext* context, const ControlRequest& request);

// The document a text names: the first whose identity path is the text, else the first whose
// display name equals it ignoring case, in tab order. GUI thread.
std::shared_ptr<EditorDocument> matchDocument(const QString& text, const EditorSession& session);

}  // namespace UIEditorVerbs
