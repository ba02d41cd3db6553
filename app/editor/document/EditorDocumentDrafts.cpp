// Recovery drafts of an editor document and the check for changes at its source.

#include "editor/document/EditorDocument.h"

#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorDraftStore.h"

#include <QTextCursor>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto draftDelay = 2s;
// Typing that never pauses for draftDelay still leaves a draft this often.
constexpr auto draftDeadline = 5s;

}  // namespace

void EditorDocument::scheduleDraftSave() {
    // This computer's choice only; a write scheduled earlier still happens.
    if (!OrvelPreferences::shared().readBool(QStringLiteral("editorKeepRecoveryDrafts"), true)) return;
    if (m_draftTask) m_draftTask->cancel();
    setDraftTask(DelayScheduler::shared().after(draftDelay, this, [this] { writeDraft(); }));
    if (!m_draftDeadline || !m_draftDeadline->isPending())
        m_draftDeadline = DelayScheduler::shared().after(draftDeadline, this, [this] { writeDraft(); });
}

void EditorDocument::writeDraft() {
    if (m_draftTask) m_draftTask->cancel();
    if (m_draftDeadline) m_draftDeadline->cancel();
    // Clean again by now (an undone edit): nothing is written.
    if (!m_isDirty) return;
    EditorDraft draft;
    draft.identity = m_identity;
    draft.encoding = m_encoding;
    draft.lineEnding = m_lineEnding;
    if (m_languageIsOverridden) draft.language = m_language;
    draft.baseline = m_baseline;
    draft.savedAt = QDateTime::currentDateTimeUtc();
    // Only the storage's text is taken here, a large one in steps; the rest of the work and the
    // write are the store's.
    m_draftCopy = DraftCopy{++m_draftCopies, std::move(draft), StoredTextCopy()};
    takeDraftStep(m_draftCopy->number);
}

void EditorDocument::takeDraftStep(quint64 copy) {
    if (!m_draftCopy || m_draftCopy->number != copy) return;
    if (!m_draftCopy->text.takeTurn(m_storage)) {
        QTimer::singleShot(StoredTextCopy::turnPause, this, [this, copy] { takeDraftStep(copy); });
        return;
    }
    DraftCopy done = std::move(*m_draftCopy);
    m_draftCopy.reset();
    (void)EditorDraftStore::shared().saveStored(std::move(done.draft), done.text.take(), m_standIns);
    m_wroteDraft = true;
}

void EditorDocument::draftCopyMeetsEdit(qsizetype position) {
    // What was copied before the edit's position is still the text; the rest is copied again.
    if (m_draftCopy) m_draftCopy->text.meetEdit(position);
}

void EditorDocument::stopTakingDraft() { m_draftCopy.reset(); }

void EditorDocument::becameCleanByEditing() {
    stopTakingDraft();
    if (m_draftTask) m_draftTask->cancel();
    if (m_draftDeadline) m_draftDeadline->cancel();
    // The draft this document wrote no longer differs from the file: a crash must not offer it.
    // A draft it did not write (left by an earlier run) is the person's to restore or discard.
    if (std::exchange(m_wroteDraft, false)) (void)EditorDraftStore::shared().remove(m_identity);
}

void EditorDocument::discardDraft() {
    // The handle stays: it reads as cancelled.
    stopTakingDraft();
    if (m_draftTask) m_draftTask->cancel();
    if (m_draftDeadline) m_draftDeadline->cancel();
    m_wroteDraft = false;
    (void)EditorDraftStore::shared().remove(m_identity);
}

void EditorDocument::prepareForClose() {
    if (m_draftTask) m_draftTask->cancel();
    if (m_draftDeadline) m_draftDeadline->cancel();
    if (m_dirtyCheckTask) m_dirtyCheckTask->cancel();
    // A dirty document keeps its draft, to be offered when it is opened again.
    if (!m_isDirty) discardDraft();
}

void EditorDocument::applyRecoveredDraft(const QString& text, const std::optional<DocumentStamp>& baseline) {
    replaceAllText(text);
    if (baseline) setBaseline(baseline);
    setDirty(true);
    // Never equal to a length again, so the dirty check cannot call the draft clean.
    setSavedLength(-1);
}

QFuture<void> EditorDocument::checkForExternalChange() {
    if (m_loadState.kind != DocumentLoadState::Kind::ready || !m_baseline) return QtFuture::makeReadyFuture();
    return whenDone(m_backend->stat(), [this](const DocumentBackend::StatResult& result) {
        // A source that cannot be asked says nothing.
        if (std::holds_alternative<DocumentError>(result)) return;
        const std::optional<DocumentStamp>& current = std::get<std::optional<DocumentStamp>>(result);
        DocumentError error;
        if (!current) {
            error.kind = DocumentError::Kind::notFound;
            error.message = quotedName() + QStringLiteral(" has been deleted at its source.");
            error.hint = m_isDirty ? QStringLiteral("Your edits are still here. Save it under a new name to keep them.")
                                   : QStringLiteral("The document is still open, but there is nothing left to reload.");
        } else {
            if (!m_baseline || current->matches(*m_baseline, m_capabilities.conflictDetection)) return;
            error.kind = DocumentError::Kind::conflict;
            error.remoteStamp = current;
            error.message = quotedName() + (m_identity.provider == DocumentProvider::local
                                                ? QStringLiteral(" changed on disk since it was opened.")
                                                : QStringLiteral(" changed on the server since it was opened."));
            error.hint = m_isDirty ? QStringLiteral("Saving would replace that newer version.")
                                   : QStringLiteral("Reload to see the current contents.");
        }
        setSaveState(DocumentSaveState::conflict(error));
    });
}

QFuture<std::optional<QString>> EditorDocument::loadSourceText() {
    const TextEncoding preferred = preferredEncoding();
    // Decoded on the worker that answered: the source may be large.
    return m_backend->load().then(
        QtFuture::Launch::Async, [preferred](const DocumentBackend::LoadResult& result) -> std::optional<QString> {
            const auto* loaded = std::get_if<LoadedDocument>(&result);
            if (!loaded) return std::nullopt;
            const std::variant<DecodedText, BinaryVerdict> decoded = decodeText(loaded->data, preferred);
            if (const auto* text = std::get_if<DecodedText>(&decoded)) return text->text;
            return std::nullopt;
        });
}
