#pragma once

#include "common/threads/DelayScheduler.h"
#include "common/text/TextCodec.h"
#include "connect/DocumentBackend.h"
#include "editor/document/DocumentLoadState.h"
#include "editor/document/DocumentSaveState.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/StoredTextCopy.h"
#include "editor/EditorTextOperations.h"
#include "editor/syntax/DocumentHighlighting.h"
#include "editor/syntax/SyntaxLanguage.h"

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QCoreApplication>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTextDocument>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

// A path's last component: trailing slashes ignored, "/" for the root alone, "" for "".
QString lastPathComponent(const QString& path);

// The on-save transforms the preferences switch on: trailing spaces and tabs trimmed from every
// line, then one final line feed for a text that lacks it. Lines are LF-separated.
QString applyOnSaveTransforms(const QString& text);

// One open document of the editor, reached through one backend. Lives on the GUI thread; every
// observed property has its own change signal and an equal write emits nothing (payload always
// emits). Loading is here; saving is in EditorDocumentSaving.cpp, drafts and the check for
// changes at the source in EditorDocumentDrafts.cpp.
//
// The document owns its text storage, undo history and colours, and handles every change of its
// text itself, whoever made it (typing in any of its views, undo, replace all, a verb): it turns
// dirty, schedules the dirty check and the recovery draft, and colours the edit's lines, in that
// order, then tells its views through `edited`. A document shown by no view stays just as correct.
class QThread;

class EditorDocument : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 reducedModeLimit = 2097152;   // 2 MiB
    static constexpr qint64 confirmationLimit = 8388608;  // 8 MiB
    static constexpr qint64 sizeLimit = 67108864;         // 64 MiB

    explicit EditorDocument(std::shared_ptr<const DocumentBackend> backend, QObject* parent = nullptr);
    ~EditorDocument() override;

    const QUuid& id() const { return m_id; }
    const DocumentIdentity& identity() const { return m_identity; }
    const DocumentCapabilities& capabilities() const { return m_capabilities; }
    // It can be saved in place or under another name.
    bool isEditable() const { return m_capabilities.canWrite || m_capabilities.supportsSaveAs; }
    const DocumentBackend& backend() const { return *m_backend; }
    QTextDocument* storage() const { return m_storage; }
    // A view borrows the storage while it shows it, and gives it back when it goes. A text read
    // while no view holds the storage comes in a new storage made for it off the GUI thread;
    // a view showing the storage gets the new text put into it.
    void lendStorage() { ++m_storageBorrowers; }
    void returnStorage() { m_storageBorrowers = std::max(m_storageBorrowers - 1, 0); }
    DocumentHighlighting& highlighter() const { return *m_highlighter; }

    // The last path component of the identity's path, or the whole path when that is empty.
    QString displayName() const;
    // displayName between U+201C and U+201D, as messages name the document.
    QString quotedName() const;

    // First opening with the size limits: `announcedSize` -1 when unknown; `confirmed` after the
    // person agreed to open a large file. The future finishes once the outcome is written, or
    // once a newer open or load has taken over.
    QFuture<void> open(qint64 announcedSize, bool confirmed);
    // Reads the source again, keeping a language the person chose. Sends no analytics.
    QFuture<void> load();
    void setLanguage(SyntaxLanguage language, bool chosenByPerson);

    const std::optional<QByteArray>& imageData() const { return m_imageData; }
    const std::optional<QByteArray>& rawData() const { return m_rawData; }
    bool isShowingHex() const { return m_isShowingHex; }
    void setShowingHex(bool on);
    const DocumentLoadState& loadState() const { return m_loadState; }
    bool isDirty() const { return m_isDirty; }
    void setDirty(bool dirty);
    SyntaxLanguage language() const { return m_language; }
    bool languageIsOverridden() const { return m_languageIsOverridden; }
    TextEncoding encoding() const { return m_encoding; }
    LineEndingStyle lineEnding() const { return m_lineEnding; }
    bool hadMixedLineEndings() const { return m_hadMixedLineEndings; }
    bool isReducedFeatureMode() const { return m_isReducedFeatureMode; }
    qint64 byteSize() const { return m_byteSize; }
    const std::optional<DocumentStamp>& baseline() const { return m_baseline; }
    const DocumentPayload& payload() const { return m_payload; }
    qsizetype savedLength() const { return m_savedLength; }
    const std::optional<QString>& savedText() const { return m_savedText; }
    // The text of `storage` with LF breaks; no-break spaces stay as they are.
    QString text() const;
    // A copy of the text read in pieces, so that a huge text never holds the GUI thread for the
    // whole of it: the storage's raw text (StoredTextCopy), read while storageChanges() stayed the
    // same, turned into text() by finishedText on any thread.
    quint64 storageChanges() const { return m_storageChanges; }
    const QString& standIns() const { return m_standIns; }
    static QString finishedText(QString stored, const QString& standIns);
    // Its length in UTF-16 units, without building it.
    qsizetype textLength() const;
    // The number of lines, and a location's line (by line feeds) and column, from the storage's
    // blocks and its line index without copying the text: the views ask at every keystroke.
    qsizetype lineCount() const;
    EditorTextOperations::LineColumn lineAndColumn(qsizetype location) const;

    // Saving.
    const DocumentSaveState& saveState() const { return m_saveState; }
    // The pane's answers: a dismissed banner, or idle before an overwriting save.
    void setSaveState(DocumentSaveState state);
    // The conflict banner's overwrite takes the error's remote stamp first.
    void setBaseline(std::optional<DocumentStamp> stamp);
    const QStringList& lastSaveWarnings() const { return m_lastSaveWarnings; }
    const std::optional<QDateTime>& lastSavedAt() const { return m_lastSavedAt; }
    bool showsSaveActivity() const { return m_showsSaveActivity; }
    qint64 uploadSent() const { return m_uploadSent; }
    qint64 uploadTotal() const { return m_uploadTotal; }
    const DelayHandle& draftTask() const { return m_draftTask; }
    const DelayHandle& dirtyCheckTask() const { return m_dirtyCheckTask; }

    // Every change of the text sets isDirty, then calls these two in this order.
    // 0.35 s after the last edit: clean again when the text equals the saved text.
    void scheduleDirtyCheck();
    // 2 s after the last edit: a recovery draft of a dirty document.
    void scheduleDraftSave();

    void changeEncoding(TextEncoding encoding);
    void changeLineEnding(LineEndingStyle style);
    // Writes the text back; true when the backend stored it. `overwrite` only for the answers
    // to a conflict.
    QFuture<bool> save(bool overwrite);
    // Writes the text to a file on this computer, replacing it whole; the document is unchanged.
    QFuture<bool> saveCopy(const QString& path);
    // The whole text in one edit, re-coloured; the selection is kept within the new text.
    void replaceAllText(const QString& text);
    // Edits that are not the person's typing (replace all, a verb, a recovered draft): each range,
    // last first, replaced by `replacement` as the storage holds it, all in one undo step and
    // handled as one change. Ranges outside the text are passed over; true when one was replaced.
    // `joinPrevious`: the edits join the last undo step instead (the next slice of a long replace).
    bool replaceRanges(const QList<TextRange>& rangesLastFirst, const QString& replacement, bool joinPrevious = false);

    // Drafts and the source.
    void discardDraft();
    // Before the session drops the document: stops its tasks; a clean document's draft goes.
    void prepareForClose();
    // A recovery draft's text taken in: dirty until saved or reloaded.
    void applyRecoveredDraft(const QString& text, const std::optional<DocumentStamp>& baseline);
    // Asks the source whether it changed or vanished since the baseline; a change becomes a
    // conflict. A failing source changes nothing.
    QFuture<void> checkForExternalChange();
    // The source's current text, or none when it cannot be read or is no text. Changes nothing.
    QFuture<std::optional<QString>> loadSourceText();

    // The view's last selection (UTF-16 units) and scroll position; held, not observed.
    qsizetype selectionLocation = 0;
    qsizetype selectionLength = 0;
    double scrollOffset = 0;
    TextRange selectedRange() const { return {selectionLocation, selectionLength}; }
    void setSelectedRange(TextRange range) {
        selectionLocation = range.location;
        selectionLength = range.length;
    }

Q_SIGNALS:
    void imageDataChanged();
    void rawDataChanged();
    void isShowingHexChanged();
    void loadStateChanged();
    void isDirtyChanged();
    void languageChanged();
    void languageIsOverriddenChanged();
    void encodingChanged();
    void lineEndingChanged();
    void hadMixedLineEndingsChanged();
    void isReducedFeatureModeChanged();
    void byteSizeChanged();
    void baselineChanged();
    void payloadChanged();
    void savedLengthChanged();
    void savedTextChanged();
    void saveStateChanged();
    void lastSaveWarningsChanged();
    void lastSavedAtChanged();
    void showsSaveActivityChanged();
    void uploadSentChanged();
    void uploadTotalChanged();
    void draftTaskChanged();
    void dirtyCheckTaskChanged();
    // The text changed and the document has handled it (dirty, its checks scheduled, the edit's
    // lines coloured): `range` is where the new text lies, `delta` how much longer the text
    // became. Never sent for colouring. A load's new text is sent once it is settled (clean and
    // coloured whole), without the handling of an edit.
    void edited(TextRange range, qsizetype delta);

private:
    friend struct EditorDocumentTesting;

    // Writes the value and emits only when it changed.
    template <typename T, typename Signal>
    void assign(T& field, T value, Signal changed) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    // Runs `step` with the future's result on the GUI thread while this document exists. The
    // continuation holds the document weakly: a source may answer after the document is gone.
    template <typename T, typename F>
    auto whenDone(QFuture<T> future, F step) {
        using R = std::invoke_result_t<F&, const T&>;
        return future.then(
            QCoreApplication::instance(),
            [guard = QPointer<EditorDocument>(this), step = std::move(step)](const T& value) mutable -> R {
                if (!guard) {
                    if constexpr (std::is_void_v<R>)
                        return;
                    else
                        return R{};
                }
                return step(value);
            });
    }

    // One open (reports its outcome) or load (keeps a chosen language, discards the draft).
    struct LoadRequest {
        quint64 generation = 0;
        bool isOpen = false;
        std::optional<SyntaxLanguage> keptLanguage;
        std::shared_ptr<QPromise<void>> done;
    };
    // Runs the backend's load; applies its result unless a newer request has started.
    void startLoad(LoadRequest request);
    void applyLoaded(LoadRequest request, LoadedDocument loaded);
    void completeLoad(const LoadRequest& request);
    // A storage made on a worker thread and handed to this one; deleted here unless taken.
    struct BuiltStorage {
        QTextDocument* storage = nullptr;
        // Made empty on the GUI thread and laid out there for the views (DocumentTextLayout).
        bool prepared = false;
        // The highlighter's line table of the storage's text, made beside it when asked for.
        std::optional<SyntaxHighlighter> lineTable;
        ~BuiltStorage();
    };
    // The text decoded, and for a first text its storage made ready off the GUI thread.
    struct Decoded {
        std::variant<DecodedText, BinaryVerdict> decoded;
        std::shared_ptr<BuiltStorage> built;
        // The built storage's text encodes back to the file's bytes exactly.
        bool encodesBack = false;
        // The built storage holds the text, and `decoded` only its start.
        bool textInStorage = false;
    };
    // A new storage holding `text` as this document stores it, laid out as views lay it out, with
    // their tab stops and its line index, made on the calling thread and moved to `home`.
    // `prepared`, when given, is filled instead of a new one (see preparedStorage).
    // With `tableLanguage`, the line table of the text in that language is made beside it, on
    // another worker while the storage takes the text, where that table is the storage's own.
    static std::shared_ptr<BuiltStorage> buildStorage(std::shared_ptr<BuiltStorage> prepared, const QString& text,
                                                      const QFont& font, qreal tabStopDistance, QThread* home,
                                                      std::optional<SyntaxLanguage> tableLanguage = std::nullopt);
    // On the GUI thread: an empty storage prepared for the views, with no thread of its own until
    // the worker that fills it takes it; none when the window registered no preparation.
    static std::shared_ptr<BuiltStorage> preparedStorage();
    static void sendHome(const std::shared_ptr<BuiltStorage>& built, QThread* home);
    // The stand-ins for a text's U+2029, U+FDD0 and U+FDD1: private-use characters it does not hold.
    static QString freshStandIns(const QString& text);
    // Sets the storage's text, a long line in pieces.
    static void setStoredText(QTextDocument* storage, const QString& stored);
    void applyDecoded(const LoadedDocument& loaded, Decoded decoded);
    // `built`: the text's storage made off the GUI thread, which replaces the empty one.
    void installText(const QString& text, std::shared_ptr<BuiltStorage> built = nullptr);
    // Takes `storage` as this document's and follows its changes; a new highlighter colours it.
    void adoptStorage(QTextDocument* storage);
    // The storage's contentsChange: what a change of the text means for the document.
    void storageDidChange(int position, int removed, int added);
    // `text` as the storage holds it: U+2029, U+FDD0 and U+FDD1 would become block breaks there,
    // so they are stored as private-use stand-ins absent from the text, and text() gives them back.
    QString toStorage(const QString& text);
    // The text a storage holds, as text() gives it.
    static QString storedText(const QTextDocument* storage, const QString& standIns);
    // The bytes last read or written, and how; a save of the same text in the same encoding and
    // line ending writes them again, so mixed endings survive an open and save.
    void rememberPristine(const QByteArray& bytes);
    void reportOpenOutcome() const;
    // "editorDefaultEncoding", utf8 when it names none.
    static TextEncoding preferredEncoding();
    void finish(const std::shared_ptr<QPromise<void>>& done, bool reportOutcome) const;

    void reportSaveFailure(DocumentError::Kind kind) const;
    void pollSaveProgress(qint64 total);
    void pollSaveProgressStep(qint64 total);
    void endSaveActivity();
    void finishSave(const DocumentBackend::SaveResult& result, const QString& before, const QString& written,
                    qint64 bytes);

    void setLoadState(DocumentLoadState state);
    void setByteSize(qint64 size);
    void setSavedLength(qsizetype length);
    void setSavedText(std::optional<QString> text);
    void setDraftTask(DelayHandle task);
    void writeDraft();
    // Copies the next step of the storage's text into the draft being taken; the last step hands
    // it to the store.
    void takeDraftStep(quint64 copy);
    // An edit at `position` while a draft is taken: the copy goes back to it.
    void draftCopyMeetsEdit(qsizetype position);
    void stopTakingDraft();
    // The text is back to the saved text: no draft of this document's may stay.
    void becameCleanByEditing();
    void setDirtyCheckTask(DelayHandle task);
    void setShowsSaveActivity(bool on);
    void setUploadSent(qint64 bytes);
    void setUploadTotal(qint64 bytes);

    const QUuid m_id = QUuid::createUuid();
    const std::shared_ptr<const DocumentBackend> m_backend;
    const DocumentIdentity m_identity;
    DocumentCapabilities m_capabilities;
    QTextDocument* m_storage;
    std::unique_ptr<DocumentHighlighting> m_highlighter;
    quint64 m_generation = 0;
    // A load is putting in its text, which it settles itself (clean, coloured whole).
    bool m_installingText = false;
    // The views showing the storage now.
    int m_storageBorrowers = 0;
    // The storage was given another layout, whose change report is no edit.
    bool m_layoutChanged = false;

    std::optional<QByteArray> m_imageData;
    std::optional<QByteArray> m_rawData;
    bool m_isShowingHex = false;
    DocumentLoadState m_loadState;
    bool m_isDirty = false;
    SyntaxLanguage m_language = SyntaxLanguage::plainText;
    bool m_languageIsOverridden = false;
    TextEncoding m_encoding = TextEncoding::utf8;
    LineEndingStyle m_lineEnding = LineEndingStyle::lf;
    bool m_hadMixedLineEndings = false;
    bool m_isReducedFeatureMode = false;
    qint64 m_byteSize = 0;
    std::optional<DocumentStamp> m_baseline;
    DocumentPayload m_payload;
    qsizetype m_savedLength = 0;
    std::optional<QString> m_savedText;
    // Stand-ins for U+2029, U+FDD0 and U+FDD1 in that order; empty until a text held them.
    QString m_standIns;
    quint64 m_storageChanges = 0;
    std::optional<QByteArray> m_pristineBytes;
    TextEncoding m_pristineEncoding = TextEncoding::utf8;
    LineEndingStyle m_pristineLineEnding = LineEndingStyle::lf;
    // A large file's bytes are not kept when its text encodes back to them: a save without an
    // edit encodes the text again.
    bool pristineEncodesBack_ = false;
    DocumentSaveState m_saveState;
    QStringList m_lastSaveWarnings;
    std::optional<QDateTime> m_lastSavedAt;
    bool m_showsSaveActivity = false;
    qint64 m_uploadSent = 0;
    qint64 m_uploadTotal = 0;
    DelayHandle m_draftTask;
    // Armed by the first edit after a draft: typing without pauses still leaves one.
    DelayHandle m_draftDeadline;
    // A draft of this document's own is in the store.
    bool m_wroteDraft = false;
    // The draft being taken: the storage's text copied so far, in steps between which the window
    // answers; an edit meanwhile takes the copy back to where it was made.
    struct DraftCopy {
        quint64 number = 0;
        EditorDraft draft;
        StoredTextCopy text;
    };
    std::optional<DraftCopy> m_draftCopy;
    quint64 m_draftCopies = 0;
    DelayHandle m_dirtyCheckTask;
    DelayHandle m_progressTask;
};

// The shell's Save command: the document saved without overwriting; true when it was stored.
QFuture<bool> saveDocumentTask(EditorDocument* document);
