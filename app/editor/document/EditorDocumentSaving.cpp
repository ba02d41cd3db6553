// Editing state and saving of an editor document: the dirty check, encoding and line-ending
// changes, the on-save transforms, the save with its progress and outcome, and save a copy.

#include "editor/document/EditorDocument.h"

#include "common/prefs/OrvelPreferences.h"
#include "editor/document/LocalDocumentBackend.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/FeatureAnalytics.h"

#include <QPointer>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

constexpr auto dirtyCheckDelay = 350ms;
constexpr auto progressFirstDelay = 200ms;
constexpr auto progressInterval = 150ms;
// Re-colouring after the whole text was replaced covers this much at once.
constexpr qsizetype recolourLimit = 100000;

DocumentError saveError(DocumentError::Kind kind, const QString& message, std::optional<QString> hint = std::nullopt) {
    DocumentError error;
    error.kind = kind;
    error.message = message;
    error.hint = std::move(hint);
    return error;
}

}  // namespace

QString applyOnSaveTransforms(const QString& text) {
    QString out = text;
    const OrvelPreferences& prefs = OrvelPreferences::shared();
    if (prefs.readBool(QStringLiteral("editorTrimTrailingWhitespaceOnSave"))) {
        // Only spaces and tabs: a no-break space or other white space at a line's end stays.
        QStringList lines = out.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            qsizetype end = line.size();
            while (end > 0 && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\t'))) --end;
            line.truncate(end);
        }
        out = lines.join(QLatin1Char('\n'));
    }
    if (prefs.readBool(QStringLiteral("editorEnsureFinalNewlineOnSave")) && !out.isEmpty() &&
        !out.endsWith(QLatin1Char('\n')))
        out.append(QLatin1Char('\n'));
    return out;
}

void EditorDocument::scheduleDirtyCheck() {
    if (m_dirtyCheckTask) m_dirtyCheckTask->cancel();
    // Over 2 MiB no saved text is kept: the document stays dirty until saved or reloaded.
    if (!m_savedText) return;
    // The saved text is read when the check runs: a save that ended meanwhile wrote a new one.
    setDirtyCheckTask(DelayScheduler::shared().after(dirtyCheckDelay, this, [this] {
        if (!m_savedText) return;
        // Lengths first: the texts are compared only when they could be equal.
        if (textLength() != m_savedLength) return;
        const bool dirty = text() != *m_savedText;
        const bool wasDirty = m_isDirty;
        setDirty(dirty);
        if (wasDirty && !dirty) becameCleanByEditing();
    }));
}

void EditorDocument::changeEncoding(TextEncoding encoding) {
    if (encoding == m_encoding) return;
    m_pristineBytes.reset();
    pristineEncodesBack_ = false;
    assign(m_encoding, encoding, &EditorDocument::encodingChanged);
    setDirty(true);
}

void EditorDocument::changeLineEnding(LineEndingStyle style) {
    if (style == m_lineEnding) return;
    m_pristineBytes.reset();
    pristineEncodesBack_ = false;
    assign(m_lineEnding, style, &EditorDocument::lineEndingChanged);
    assign(m_hadMixedLineEndings, false, &EditorDocument::hadMixedLineEndingsChanged);
    setDirty(true);
}

QFuture<bool> EditorDocument::save(bool overwrite) {
    if (m_loadState.kind != DocumentLoadState::Kind::ready) return QtFuture::makeReadyFuture(false);
    if (!m_capabilities.canWrite) {
        setSaveState(DocumentSaveState::failed(
            saveError(DocumentError::Kind::readOnly, quotedName() + QStringLiteral(" can't be written here."))));
        reportSaveFailure(DocumentError::Kind::readOnly);
        return QtFuture::makeReadyFuture(false);
    }
    if (m_saveState.kind == DocumentSaveState::Kind::saving) return QtFuture::makeReadyFuture(false);

    const QString before = text();
    const QString written = applyOnSaveTransforms(before);
    // An unedited text is written as it was read: encoding it again would even out mixed line
    // endings. Without a saved text (a large file) only a document never edited counts as such.
    // A large text known to encode back to the bytes read is encoded again.
    const bool pristine = m_pristineBytes || pristineEncodesBack_;
    const bool unedited = pristine && m_encoding == m_pristineEncoding && m_lineEnding == m_pristineLineEnding &&
                          (m_savedText ? written == *m_savedText : written == before && !m_storage->isModified());
    const std::optional<QByteArray> data =
        unedited && m_pristineBytes ? m_pristineBytes : encodeText(written, m_encoding, m_lineEnding);
    if (!data) {
        setSaveState(DocumentSaveState::failed(
            saveError(DocumentError::Kind::encoding,
                      QStringLiteral("This document contains characters that ") + ::displayName(m_encoding) +
                          QStringLiteral(" can't represent."),
                      QStringLiteral("Change the encoding to UTF-8 in the status bar, then save again."))));
        reportSaveFailure(DocumentError::Kind::encoding);
        return QtFuture::makeReadyFuture(false);
    }
    setSaveState(DocumentSaveState::saving());
    const qint64 bytes = data->size();
    pollSaveProgress(bytes);
    return whenDone(m_backend->save(*data, m_baseline, m_payload, overwrite),
                    [this, before, written, bytes, data = *data](const DocumentBackend::SaveResult& result) {
                        if (std::holds_alternative<SaveReceipt>(result)) rememberPristine(data);
                        finishSave(result, before, written, bytes);
                        return std::holds_alternative<SaveReceipt>(result);
                    });
}

void EditorDocument::finishSave(const DocumentBackend::SaveResult& result, const QString& before,
                                const QString& written, qint64 bytes) {
    if (const auto* error = std::get_if<DocumentError>(&result)) {
        setSaveState(error->kind == DocumentError::Kind::conflict ? DocumentSaveState::conflict(*error)
                                                                  : DocumentSaveState::failed(*error));
        reportSaveFailure(error->kind);
        ActivityEvent::record(ActivityCategory::editor, QStringLiteral("Save failed"), displayName(), QString(), 0,
                              bytes, false, error->message);
        endSaveActivity();
        return;
    }
    const SaveReceipt& receipt = std::get<SaveReceipt>(result);
    setBaseline(receipt.stamp);
    m_payload = receipt.payload;
    Q_EMIT payloadChanged();
    setByteSize(bytes);
    assign(m_lastSaveWarnings, receipt.warnings, &EditorDocument::lastSaveWarningsChanged);
    assign(m_lastSavedAt, std::optional<QDateTime>(QDateTime::currentDateTimeUtc()),
           &EditorDocument::lastSavedAtChanged);
    // Text typed while the save ran stays; otherwise the storage shows what was written.
    if (text() == before && written != before) replaceAllText(written);
    setSavedText(m_byteSize <= reducedModeLimit ? std::optional<QString>(written) : std::nullopt);
    setSavedLength(written.size());
    // The save supersedes a dirty check still pending from the typing before it: the document is
    // clean exactly when its text is what was written.
    if (m_dirtyCheckTask) m_dirtyCheckTask->cancel();
    setDirty(text() != written);
    setSaveState(DocumentSaveState::idle());
    if (!m_isDirty) discardDraft();
    AnalyticsParameters extras;
    extras.insert(QStringLiteral("Provider"), providerName(m_identity.provider));
    AnalyticsSeam::shared()->send(QStringLiteral("FeatureUsed"),
                                  featureAnalyticsProperties(QStringLiteral("file-save"), std::nullopt, extras));
    ActivityEvent::record(ActivityCategory::editor, QStringLiteral("Saved"), displayName(),
                          providerName(m_identity.provider), 0, bytes, true);
    endSaveActivity();
}

void EditorDocument::reportSaveFailure(DocumentError::Kind kind) const {
    sendDocumentFeatureFailure(QStringLiteral("file-save"), providerName(m_identity.provider), kind);
}

void EditorDocument::pollSaveProgress(qint64 total) {
    if (m_progressTask) m_progressTask->cancel();
    // A save that ends sooner never shows progress.
    m_progressTask = DelayScheduler::shared().after(progressFirstDelay, this, [this, total] {
        if (m_saveState.kind != DocumentSaveState::Kind::saving) return;
        setUploadTotal(total);
        setShowsSaveActivity(true);
        pollSaveProgressStep(total);
    });
}

void EditorDocument::pollSaveProgressStep(qint64 total) {
    if (m_saveState.kind != DocumentSaveState::Kind::saving) return;
    if (const std::optional<qint64> sent = m_backend->saveProgress()) setUploadSent(qMin(*sent, total));
    m_progressTask =
        DelayScheduler::shared().after(progressInterval, this, [this, total] { pollSaveProgressStep(total); });
}

void EditorDocument::endSaveActivity() {
    if (m_progressTask) m_progressTask->cancel();
    m_progressTask.reset();
    setShowsSaveActivity(false);
    setUploadSent(0);
    setUploadTotal(0);
}

void EditorDocument::replaceAllText(const QString& text) {
    const qsizetype location = selectionLocation;
    const qsizetype length = selectionLength;
    const QString stored = toStorage(text);
    replaceRanges({TextRange{0, textLength()}}, stored);
    m_highlighter->rehighlightAll();
    const qsizetype newLength = textLength();
    m_highlighter->applyHighlighting(TextRange{0, qMin(newLength, recolourLimit)});
    selectionLocation = qMin(newLength, location);
    selectionLength = qMin(qMax(newLength - selectionLocation, qsizetype(0)), length);
}

QFuture<bool> EditorDocument::saveCopy(const QString& path) {
    const QString written = applyOnSaveTransforms(text());
    // A copy falls back to UTF-8 by itself rather than refusing.
    std::optional<QByteArray> data = encodeText(written, m_encoding, m_lineEnding);
    if (!data) data = encodeText(written, TextEncoding::utf8, m_lineEnding);
    if (!data) {
        setSaveState(DocumentSaveState::failed(
            saveError(DocumentError::Kind::encoding, QStringLiteral("The text couldn't be encoded for saving."))));
        return QtFuture::makeReadyFuture(false);
    }
    // The local backend's replace: a temporary file beside the target, renamed over it, so a
    // failed copy leaves nothing half written.
    auto target = std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path));
    return whenDone(target->save(*data, std::nullopt, DocumentPayload{}, true),
                    [this, target](const DocumentBackend::SaveResult& result) {
                        if (const auto* error = std::get_if<DocumentError>(&result)) {
                            setSaveState(DocumentSaveState::failed(saveError(DocumentError::Kind::localCache,
                                                                             QStringLiteral("Couldn't write the copy."),
                                                                             error->message)));
                            return false;
                        }
                        return true;
                    });
}

QFuture<bool> saveDocumentTask(EditorDocument* document) {
    if (!document) return QtFuture::makeReadyFuture(false);
    return document->save(false);
}
