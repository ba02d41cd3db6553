// Recovery drafts of an editor document and the check for changes at its source.

#include "editor/document/EditorDocument.h"

#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/LongLinePieces.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto draftDelay = 2s;
// The storage's text is copied in pieces of this many units, as many in one turn of the event
// loop as fit in draftTurnBudget; a text no longer than one piece is taken in one go.
constexpr qsizetype draftCopyPiece = qsizetype(256) * 1024;
constexpr auto draftTurnBudget = 8ms;
// Between turns the loop runs its timers and input too, which a queued call would not wait for.
constexpr auto draftTurnPause = 1ms;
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
    // write are the store's. A draft still being taken gives way to this one.
    stopTakingDraft();
    m_copies.push_back(StepCopy{++m_copyNumbers, QString(), std::move(draft), std::nullopt});
    takeCopyStep(m_copies.back().number);
}

QFuture<EditorDocument::TextCopy> EditorDocument::copyText() {
    QPromise<TextCopy> promise;
    QFuture<TextCopy> future = promise.future();
    promise.start();
    m_copies.push_back(StepCopy{++m_copyNumbers, QString(), std::nullopt, std::move(promise)});
    takeCopyStep(m_copies.back().number);
    return future;
}

void EditorDocument::takeCopyStep(quint64 number) {
    const auto it =
        std::find_if(m_copies.begin(), m_copies.end(), [number](const StepCopy& c) { return c.number == number; });
    if (it == m_copies.end()) return;
    if (it->promise && it->promise->isCanceled()) {
        it->promise->finish();
        m_copies.erase(it);
        return;
    }
    QString& text = it->text;
    const qsizetype length = textLength();
    if (text.isEmpty() && length <= draftCopyPiece) {
        text = LongLinePieces::rawText(m_storage);
    } else {
        if (text.capacity() < length) text.reserve(length);
        QElapsedTimer turn;
        turn.start();
        for (qsizetype from = text.size(); from < length; from = text.size()) {
            if (std::chrono::nanoseconds(turn.nsecsElapsed()) >= draftTurnBudget) {
                QTimer::singleShot(draftTurnPause, this, [this, number] { takeCopyStep(number); });
                return;
            }
            text += LongLinePieces::rawText(m_storage, from, std::min(length, from + draftCopyPiece));
        }
    }
    StepCopy done = std::move(*it);
    m_copies.erase(it);
    if (done.draft) {
        (void)EditorDraftStore::shared().saveStored(std::move(*done.draft), std::move(done.text), m_standIns);
        m_wroteDraft = true;
        return;
    }
    done.promise->addResult(TextCopy{std::move(done.text), m_standIns});
    done.promise->finish();
}

void EditorDocument::copiesMeetEdit(qsizetype position) {
    // What was copied before the edit's position is still the text; the rest is copied again.
    for (StepCopy& copy : m_copies)
        if (position < copy.text.size()) copy.text.truncate(std::max<qsizetype>(position, 0));
}

void EditorDocument::stopTakingDraft() {
    std::erase_if(m_copies, [](const StepCopy& c) { return c.draft.has_value(); });
}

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
