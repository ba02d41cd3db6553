#include "automation/verbs/library/NotesPaneLink.h"

#include "common/threads/QueuedCall.h"
#include "editor/document/EditorDocument.h"
#include "shell/UIState.h"
#include "workspace/WorkspaceNotesModel.h"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>

namespace {

struct InstalledLink {
    std::mutex mutex;
    std::shared_ptr<NotesPaneLink> link = std::make_shared<NotesPaneLink>();
};

InstalledLink& installedLink() {
    static InstalledLink l;
    return l;
}

class WindowNotesPaneLink final : public NotesPaneLink {
public:
    explicit WindowNotesPaneLink(UIState* ui) : ui_(ui) {}

    bool hasUnsavedEdits(const QString& path, const QUuid& workspaceID) const override {
        const auto document = documentOf(path, workspaceID);
        return document && document->isDirty();
    }

    void reload(const QString& path, const QUuid& workspaceID) override {
        const auto document = documentOf(path, workspaceID);
        if (!document || document->isDirty()) return;
        // Queued: the verb's reply does not wait for it.
        const std::weak_ptr<EditorDocument> weak = document;
        queueCall(QCoreApplication::instance(), [weak] {
            if (const auto d = weak.lock(); d && !d->isDirty()) d->load();
        });
    }

private:
    std::shared_ptr<EditorDocument> documentOf(const QString& path, const QUuid& workspaceID) const {
        if (!ui_) return nullptr;
        auto* notes = qobject_cast<WorkspaceNotesModel*>(ui_->existingWorkspaceNotesModel(workspaceID));
        if (!notes) return nullptr;
        for (const auto& document : notes->editorSession()->documents())
            if (document->identity().path == path) return document;
        return nullptr;
    }

    QPointer<UIState> ui_;
};

}  // namespace

std::shared_ptr<NotesPaneLink> NotesPaneLink::overWindow(UIState* ui) {
    return std::make_shared<WindowNotesPaneLink>(ui);
}

bool NotesPaneLink::hasUnsavedEdits(const QString&, const QUuid&) const { return false; }

void NotesPaneLink::reload(const QString&, const QUuid&) {}

void NotesPaneLink::install(std::shared_ptr<NotesPaneLink> link) {
    std::lock_guard lock(installedLink().mutex);
    installedLink().link = link ? std::move(link) : std::make_shared<NotesPaneLink>();
}

std::shared_ptr<NotesPaneLink> NotesPaneLink::current() {
    std::lock_guard lock(installedLink().mutex);
    return installedLink().link;
}
