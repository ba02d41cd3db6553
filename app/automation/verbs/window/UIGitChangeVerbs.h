#pragma once

#include "automation/control/ControlRequest.h"
#include "scm/GitEngine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ModelContext;

// The Git tab verbs of the changes view: select a file or a commit, stage and unstage files or
// hunks, discard, write the message, commit, and read diffs. Each acts through the tab model's
// own operations, and its reply is built after them and the tab's reload. Endpoint threads only.
namespace UIGitChangeVerbs {

struct Match {
    std::optional<GitEngine::StatusEntry> entry;
    QString failure;
};
// The one entry the text names: its path exactly, else ignoring letter case, else its last
// component ignoring letter case. The text is used as given ("./a.txt" names no entry).
Match matchChangedFile(const QString& text, const QList<GitEngine::StatusEntry>& entries);

QByteArray select(ModelContext* context, const ControlRequest& request);
QByteArray stage(ModelContext* context, const ControlRequest& request, bool stage);
QByteArray hunk(ModelContext* context, const ControlRequest& request);
QByteArray discard(ModelContext* context, const ControlRequest& request);
QByteArray message(ModelContext* context, const ControlRequest& request);
QByteArray commit(ModelContext* context, const ControlRequest& request);
QByteArray diff(ModelContext* context, const ControlRequest& request);

}  // namespace UIGitChangeVerbs
