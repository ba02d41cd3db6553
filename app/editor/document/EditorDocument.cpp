#include "editor/document/EditorDocument.h"

#include "common/text/ByteCount.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/DocumentTextLayout.h"
#include "editor/document/EditorFont.h"
#include "editor/LongLinePieces.h"
#include "editor/StoredStandIns.h"
#include "editor/syntax/TextLines.h"
#include "editor/TextLineIndex.h"
#include "telemetry/analytics/FeatureAnalytics.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPromise>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr char16_t privateUseFirst = 0xE000;
constexpr char16_t privateUseLast = 0xF8FF;
// How much of a text tells its language.
constexpr qsizetype languageSampleLength = 2048;

DocumentError tooLarge(const QString& message, const QString& hint) {
    DocumentError error;
    error.kind = DocumentError::Kind::tooLarge;
    error.message = message;
    error.hint = hint;
    return error;
}

// Whether a view would find a block of `text` longer than the highlighter colours whole.
bool holdsLongLine(QStringView text) {
    // A block's length counts its separator, as the views' check does.
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        if (end - start + 1 > DocumentHighlighting::longLineColourLimit) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

EditorDocument::EditorDocument(std::shared_ptr<const DocumentBackend> backend, QObject* parent)
    : QObject(parent),
      m_backend(std::move(backend)),
      m_identity(m_backend->identity()),
      m_capabilities(m_backend->capabilities()),
      m_storage(nullptr) {
    auto* storage = new QTextDocument;
    // The line index follows every change from here on, which needs the layout first.
    DocumentTextLayout::apply(storage);
    TextLineIndex::of(storage);
    adoptStorage(storage);
}

void EditorDocument::adoptStorage(QTextDocument* storage) {
    QTextDocument* old = std::exchange(m_storage, storage);
    ++m_storageChanges;
    storage->setParent(this);
    m_highlighter = std::make_unique<DocumentHighlighting>(storage);
    m_highlighter->setFont(editorFont());
    // After the line index, so a change is handled over a current index; before any view, which
    // connects when it shows the storage, so views hear of a change the document has handled.
    connect(storage, &QTextDocument::documentLayoutChanged, this, [this] { m_layoutChanged = true; });
    connect(storage, &QTextDocument::contentsChange, this, &EditorDocument::storageDidChange);
    delete old;
}

EditorDocument::BuiltStorage::~BuiltStorage() {
    if (storage) storage->deleteLater();
}

std::shared_ptr<EditorDocument::BuiltStorage> EditorDocument::preparedStorage() {
    auto* storage = new QTextDocument;
    DocumentTextLayout::apply(storage);
    if (!DocumentTextLayout::prepareForViews(storage)) {
        delete storage;
        return nullptr;
    }
    // The worker that puts the text in takes it to its own thread first.
    storage->moveToThread(nullptr);
    auto built = std::make_shared<BuiltStorage>();
    built->storage = storage;
    built->prepared = true;
    return built;
}

void EditorDocument::sendHome(const std::shared_ptr<BuiltStorage>& built, QThread* home) {
    if (built && built->storage) built->storage->moveToThread(home);
}

std::shared_ptr<EditorDocument::BuiltStorage>
EditorDocument::buildStorage(std::shared_ptr<BuiltStorage> prepared, const QString& text, const QFont& font,
                             qreal tabStopDistance, QThread* home, std::optional<SyntaxLanguage> tableLanguage) {
    std::shared_ptr<BuiltStorage> built = prepared ? std::move(prepared) : std::make_shared<BuiltStorage>();
    if (built->prepared) {
        built->storage->moveToThread(QThread::currentThread());
    } else {
        built->storage = new QTextDocument;
        DocumentTextLayout::apply(built->storage);
    }
    QTextDocument* storage = built->storage;
    // As the views draw a text with a line longer than its colours reach: without shaping. Set on
    // a shown text of one long line, the font would lay that line out once more.
    QFont storageFont = font;
    const bool longLine = holdsLongLine(text);
    if (longLine) storageFont.setStyleStrategy(QFont::PreferNoShaping);
    storage->setDefaultFont(storageFont);
    // Tab stops given to a storage a view shows already are one more pass over all its lines.
    QTextOption option = storage->defaultTextOption();
    option.setTabStopDistance(tabStopDistance);
    storage->setDefaultTextOption(option);
    const QString standIns = freshStandIns(text);
    storage->setProperty(StoredStandIns::property, standIns);
    QString stored = text;
    if (!standIns.isEmpty()) {
        const QString special = QString::fromUtf16(StoredStandIns::held, StoredStandIns::heldCount);
        for (qsizetype i = 0; i < special.size(); ++i) stored.replace(special.at(i), standIns.at(i));
    }
    QFuture<SyntaxHighlighter> table;
    {
        // A long line in pieces, so a view lays out and shapes a piece at a keystroke, not the line.
        const LongLinePieces::Split split = LongLinePieces::split(stored);
        // The storage's lines are the stored text's, a line feed becoming a block break, unless a
        // CR (which the storage takes for a break too, and CR LF for one) or a long line's pieces
        // change where lines start. Both read the text at once: the GUI thread has no pass to make.
        if (tableLanguage && split.breaks.empty() && !split.stored.contains(u'\r'))
            table = QtConcurrent::run([text = split.stored, language = *tableLanguage] {
                SyntaxHighlighter highlighter;
                highlighter.setLanguage(language);
                StringLineSource source(text, text.count(u'\n') + 1);
                highlighter.rehighlightAll(source);
                return highlighter;
            });
        storage->setPlainText(split.stored);
        LongLinePieces::markPieces(storage, split);
    }
    if (table.isValid()) built->lineTable = table.takeResult();
    storage->clearUndoRedoStacks();
    storage->setModified(false);
    // A view's first layout pass makes every block a layout object of its own, which for a file
    // of many lines held the GUI thread most of its handover: made here, that pass only resets them.
    // A storage prepared for the views has no such pass: only the lines a view shows get one.
    if (!built->prepared)
        for (QTextBlock block = storage->begin(); block.isValid(); block = block.next()) (void)block.layout();
    TextLineIndex::of(storage);
    // Its blocks are no longer than its lines, so the views need not walk them to find out.
    LongLinePieces::noteLongBlock(storage, longLine);
    storage->moveToThread(home);
    return built;
}

void EditorDocument::setStoredText(QTextDocument* storage, const QString& stored) {
    // A long line in pieces, so a view lays out and shapes a piece at a keystroke, not the line.
    const LongLinePieces::Split split = LongLinePieces::split(stored);
    storage->setPlainText(split.stored);
    LongLinePieces::markPieces(storage, split);
}

QString EditorDocument::freshStandIns(const QString& text) {
    const QString special = QString::fromUtf16(StoredStandIns::held, StoredStandIns::heldCount);
    bool holdsAny = false;
    for (const QChar c : special) holdsAny = holdsAny || text.contains(c);
    if (!holdsAny) return {};
    std::vector<bool> used(privateUseLast - privateUseFirst + 1, false);
    for (const QChar c : text)
        if (c.unicode() >= privateUseFirst && c.unicode() <= privateUseLast) used[c.unicode() - privateUseFirst] = true;
    QString standIns;
    for (char16_t c = privateUseFirst; c <= privateUseLast && standIns.size() < special.size(); ++c)
        if (!used[c - privateUseFirst]) standIns.append(QChar(c));
    // A text holding every private-use character keeps the old behaviour: block breaks.
    return standIns.size() < special.size() ? QString() : standIns;
}

void EditorDocument::storageDidChange(int position, int removed, int added) {
    // Colouring sets formats, which the storage reports like an edit.
    if (m_highlighter->isApplying()) return;
    // A copy of the text being read in pieces starts again after any change of it.
    ++m_storageChanges;
    if (m_installingText) return;
    // A view putting in its own layout has the whole text reported as new; nothing changed.
    if (std::exchange(m_layoutChanged, false) && removed == 0 && added == m_storage->characterCount()) return;
    // A break typed or pasted inside a piece of a long line is a line feed, not a held character.
    if (added > 0) {
        LongLinePieces::dropCopiedMarks(m_storage, position, position + added);
        LongLinePieces::splitGrownBlocks(m_storage, position, position + added, position + added);
    }
    const qsizetype length = textLength();
    const qsizetype location = std::clamp<qsizetype>(position, 0, length);
    const TextRange range{location, std::clamp<qsizetype>(added, 0, length - location)};
    const qsizetype delta = qsizetype(added) - qsizetype(removed);
    draftCopyMeetsEdit(position);
    if (!m_isDirty) setDirty(true);
    scheduleDirtyCheck();
    scheduleDraftSave();
    m_highlighter->applyHighlighting(m_highlighter->processEdit(range, delta));
    Q_EMIT edited(range, delta);
}

bool EditorDocument::replaceRanges(const QList<TextRange>& rangesLastFirst, const QString& replacement,
                                   bool joinPrevious) {
    bool changed = false;
    // One edit block is one undo step; the storage reports the edits inside as one change at its end.
    QTextCursor cursor(m_storage);
    if (joinPrevious)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    for (const TextRange& range : rangesLastFirst) {
        const qsizetype length = textLength();
        if (range.location < 0 || range.length < 0 || range.location > length || range.length > length - range.location)
            continue;
        cursor.setPosition(int(range.location));
        cursor.setPosition(int(range.end()), QTextCursor::KeepAnchor);
        cursor.insertText(replacement);
        changed = true;
    }
    cursor.endEditBlock();
    return changed;
}

EditorDocument::~EditorDocument() = default;

QString EditorDocument::quotedName() const { return QChar(0x201C) + displayName() + QChar(0x201D); }

QString lastPathComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/')) --end;
    if (end == 0) return path.isEmpty() ? QString() : QStringLiteral("/");
    const QString trimmed = path.left(end);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString EditorDocument::displayName() const {
    const QString last = lastPathComponent(m_identity.path);
    return last.isEmpty() ? m_identity.path : last;
}

void EditorDocument::setShowingHex(bool on) { assign(m_isShowingHex, on, &EditorDocument::isShowingHexChanged); }
void EditorDocument::setDirty(bool dirty) { assign(m_isDirty, dirty, &EditorDocument::isDirtyChanged); }
void EditorDocument::setLoadState(DocumentLoadState state) {
    assign(m_loadState, std::move(state), &EditorDocument::loadStateChanged);
}
void EditorDocument::setByteSize(qint64 size) { assign(m_byteSize, size, &EditorDocument::byteSizeChanged); }
void EditorDocument::setSavedLength(qsizetype length) {
    assign(m_savedLength, length, &EditorDocument::savedLengthChanged);
}
void EditorDocument::setSavedText(std::optional<QString> text) {
    assign(m_savedText, std::move(text), &EditorDocument::savedTextChanged);
}
void EditorDocument::setSaveState(DocumentSaveState state) {
    assign(m_saveState, std::move(state), &EditorDocument::saveStateChanged);
}
void EditorDocument::setBaseline(std::optional<DocumentStamp> stamp) {
    assign(m_baseline, std::move(stamp), &EditorDocument::baselineChanged);
}
void EditorDocument::setDraftTask(DelayHandle task) {
    assign(m_draftTask, std::move(task), &EditorDocument::draftTaskChanged);
}
void EditorDocument::setDirtyCheckTask(DelayHandle task) {
    assign(m_dirtyCheckTask, std::move(task), &EditorDocument::dirtyCheckTaskChanged);
}
void EditorDocument::setShowsSaveActivity(bool on) {
    assign(m_showsSaveActivity, on, &EditorDocument::showsSaveActivityChanged);
}
void EditorDocument::setUploadSent(qint64 bytes) { assign(m_uploadSent, bytes, &EditorDocument::uploadSentChanged); }
void EditorDocument::setUploadTotal(qint64 bytes) { assign(m_uploadTotal, bytes, &EditorDocument::uploadTotalChanged); }

TextEncoding EditorDocument::preferredEncoding() {
    return textEncodingFromRaw(
               OrvelPreferences::shared().readString(QStringLiteral("editorDefaultEncoding")).value_or(QString()))
        .value_or(TextEncoding::utf8);
}

QString EditorDocument::text() const { return storedText(m_storage, m_standIns); }

QString EditorDocument::storedText(const QTextDocument* storage, const QString& standIns) {
    // toPlainText would turn no-break spaces into spaces, which the save would then write.
    return finishedText(LongLinePieces::rawText(storage), standIns);
}

QString EditorDocument::finishedText(QString stored, const QString& standIns) {
    stored.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return StoredStandIns::restored(standIns, std::move(stored));
}

QString EditorDocument::toStorage(const QString& text) {
    const auto holdsAny = [&text](const QString& chars) {
        for (const QChar c : chars)
            if (text.contains(c)) return true;
        return false;
    };
    const QString special = QString::fromUtf16(StoredStandIns::held, StoredStandIns::heldCount);
    // Stand-ins already in use stay while the text does not hold them itself, so the undo history
    // keeps its meaning.
    if (!m_standIns.isEmpty() && holdsAny(m_standIns)) m_standIns.clear();
    if (m_standIns.isEmpty() && holdsAny(special)) m_standIns = freshStandIns(text);
    // The view copies through the same stand-ins.
    if (StoredStandIns::of(m_storage) != m_standIns) m_storage->setProperty(StoredStandIns::property, m_standIns);
    if (m_standIns.isEmpty()) return text;
    QString stored = text;
    for (qsizetype i = 0; i < special.size(); ++i) stored.replace(special.at(i), m_standIns.at(i));
    return stored;
}

void EditorDocument::rememberPristine(const QByteArray& bytes) {
    m_pristineBytes = bytes;
    pristineEncodesBack_ = false;
    m_pristineEncoding = m_encoding;
    m_pristineLineEnding = m_lineEnding;
}

qsizetype EditorDocument::textLength() const { return qsizetype(m_storage->characterCount() - 1); }

qsizetype EditorDocument::lineCount() const {
    TextLineIndex* index = TextLineIndex::of(m_storage);
    return index ? index->lineCount() : 1;
}

EditorTextOperations::LineColumn EditorDocument::lineAndColumn(qsizetype location) const {
    // Blocks are the line-feed lines: the text has a line feed exactly where a block ends.
    const qsizetype at = std::clamp<qsizetype>(location, 0, std::max<qsizetype>(textLength(), 0));
    const QTextBlock block = m_storage->findBlock(int(at));
    if (!block.isValid()) return {};
    const auto inBlock = EditorTextOperations::lineAndColumn(block.text(), at - block.position());
    if (!LongLinePieces::holdsPieces(m_storage)) return {qsizetype(block.blockNumber()) + inBlock.line, inBlock.column};
    // A piece of a long line: its columns go on from the pieces before it, and the index counts
    // the pieces of a line once.
    qsizetype column = inBlock.column;
    if (inBlock.line == 1) {
        for (QTextBlock piece = block; LongLinePieces::continuesLine(piece);) {
            piece = piece.previous();
            const QString before = piece.text();
            qsizetype start = before.size();
            while (start > 0 && !TextLines::isTerminator(before.at(start - 1).unicode())) --start;
            column += before.size() - start + 1;  // and the held character
            if (start > 0) break;
        }
    }
    TextLineIndex* index = TextLineIndex::of(m_storage);
    return {index->firstLineOfBlock(block.blockNumber()) + inBlock.line - 1, column};
}

QFuture<void> EditorDocument::open(qint64 announcedSize, bool confirmed) {
    LoadRequest request;
    request.generation = ++m_generation;
    request.isOpen = true;
    request.done = std::make_shared<QPromise<void>>();
    QFuture<void> future = request.done->future();
    request.done->start();
    setLoadState(DocumentLoadState::loading());

    const QString name = quotedName();
    if (announcedSize > sizeLimit) {
        setLoadState(DocumentLoadState::unavailable(
            tooLarge(name + QStringLiteral(" is ") + formatByteCount(announcedSize) +
                         QStringLiteral(", which is too large to edit here."),
                     QStringLiteral("The limit is ") + formatByteCount(sizeLimit) +
                         QStringLiteral(". Download it instead, or open it in another app."))));
        finish(request.done, true);
        return future;
    }
    if (!confirmed && announcedSize > confirmationLimit) {
        const QString behavior =
            OrvelPreferences::shared().readString(QStringLiteral("editorLargeFileBehavior")).value_or(QString());
        if (behavior == QLatin1String("refuse")) {
            setLoadState(DocumentLoadState::unavailable(tooLarge(
                name + QStringLiteral(" is ") + formatByteCount(announcedSize) +
                    QStringLiteral(", and Settings is set not to open files this large."),
                QStringLiteral("Download it instead, or change \u201CLarge files\u201D in Settings > Editor."))));
            finish(request.done, true);
            return future;
        }
        if (behavior != QLatin1String("openReduced")) {
            setLoadState(DocumentLoadState::needsConfirmation(announcedSize));
            finish(request.done, true);
            return future;
        }
    }
    startLoad(std::move(request));
    return future;
}

QFuture<void> EditorDocument::load() {
    LoadRequest request;
    if (m_languageIsOverridden) request.keptLanguage = m_language;
    request.generation = ++m_generation;
    request.done = std::make_shared<QPromise<void>>();
    QFuture<void> future = request.done->future();
    request.done->start();
    setLoadState(DocumentLoadState::loading());
    startLoad(std::move(request));
    return future;
}

void EditorDocument::startLoad(LoadRequest request) {
    whenDone(m_backend->load(), [this, request](const DocumentBackend::LoadResult& result) {
        // A newer open or load owns the document now; this older answer changes nothing.
        if (request.generation != m_generation) return finish(request.done, false);
        if (const auto* error = std::get_if<DocumentError>(&result)) {
            setLoadState(DocumentLoadState::unavailable(*error));
            return finish(request.done, request.isOpen);
        }
        if (request.keptLanguage) setLanguage(*request.keptLanguage, true);
        applyLoaded(request, std::get<LoadedDocument>(result));
    });
}

void EditorDocument::applyLoaded(LoadRequest request, LoadedDocument loaded) {
    setByteSize(loaded.data.size());
    if (m_byteSize > sizeLimit) {
        setLoadState(DocumentLoadState::unavailable(
            tooLarge(quotedName() + QStringLiteral(" turned out to be ") + formatByteCount(m_byteSize) +
                         QStringLiteral(", which is too large to edit here."),
                     QStringLiteral("The limit is ") + formatByteCount(sizeLimit) + QStringLiteral("."))));
        return completeLoad(request);
    }
    const TextEncoding preferred = preferredEncoding();
    const QByteArray data = loaded.data;
    // Decoding a large file takes a while, and so does building its storage: off the GUI thread,
    // applied back on it. A storage a view shows keeps it, so the text is then put into that one.
    const bool build = m_storageBorrowers == 0;
    const QFont font = editorFont();
    const qreal tabStopDistance = editorTabStopDistance(font);
    QThread* home = thread();
    std::shared_ptr<BuiltStorage> prepared = build ? preparedStorage() : nullptr;
    // The line table is made beside the storage in the language the text will be given.
    const bool highlights = data.size() <= reducedModeLimit &&
                            OrvelPreferences::shared().readBool(QStringLiteral("editorSyntaxHighlighting"));
    const std::optional<SyntaxLanguage> language =
        m_languageIsOverridden ? std::optional<SyntaxLanguage>(m_language) : std::nullopt;
    const QString name = displayName();
    const QString path = m_identity.path;
    whenDone(QtConcurrent::run([data, preferred, build, font, tabStopDistance, home, prepared, highlights, language,
                                name, path]() mutable {
                 Decoded out{decodeText(data, preferred), nullptr};
                 if (const auto* text = std::get_if<DecodedText>(&out.decoded); !text || !build) {
                     // Not needed after all: it goes back to be deleted there.
                     if (prepared) {
                         prepared->storage->moveToThread(QThread::currentThread());
                         sendHome(prepared, home);
                     }
                 } else {
                     std::optional<SyntaxLanguage> tableLanguage;
                     if (highlights)
                         tableLanguage =
                             language ? *language
                                      : SyntaxLanguage::detect(name, path, text->text.left(languageSampleLength));
                     out.built =
                         buildStorage(std::move(prepared), text->text, font, tabStopDistance, home, tableLanguage);
                     // A large file's bytes are a copy as large as the file, kept for a save
                     // without an edit: needless when what such a save would encode is them.
                     if (data.size() > reducedModeLimit) {
                         const QString stored = storedText(out.built->storage, StoredStandIns::of(out.built->storage));
                         out.encodesBack = encodeText(stored, text->encoding, text->lineEnding) == data;
                         // Such a text keeps no saved copy: the storage holds it, and the decoded
                         // copy is freed here rather than on the GUI thread.
                         std::get<DecodedText>(out.decoded).text = text->text.left(languageSampleLength);
                         out.textInStorage = true;
                     }
                 }
                 return out;
             }),
             [this, request, loaded = std::move(loaded)](const Decoded& decoded) mutable {
                 if (request.generation != m_generation) return finish(request.done, false);
                 applyDecoded(loaded, decoded);
                 completeLoad(request);
                 // Freeing a large file's bytes holds the GUI thread too; what else holds them keeps them.
                 (void)QtConcurrent::run([bytes = std::exchange(loaded.data, QByteArray())] {});
             });
}

void EditorDocument::completeLoad(const LoadRequest& request) {
    // A reload replaces whatever the draft was kept for.
    if (!request.isOpen) discardDraft();
    finish(request.done, request.isOpen);
}

void EditorDocument::applyDecoded(const LoadedDocument& loaded, Decoded result) {
    std::variant<DecodedText, BinaryVerdict>& decoded = result.decoded;
    if (const auto* verdict = std::get_if<BinaryVerdict>(&decoded)) {
        assign(m_rawData, std::optional<QByteArray>(loaded.data), &EditorDocument::rawDataChanged);
        if (const auto format = ImageFormat::sniff(loaded.data)) {
            assign(m_imageData, std::optional<QByteArray>(loaded.data), &EditorDocument::imageDataChanged);
            return setLoadState(DocumentLoadState::image(*format, m_byteSize));
        }
        if (auto geometry = GeometryReading::read(loaded.data))
            return setLoadState(DocumentLoadState::geometryValue(std::move(*geometry), m_byteSize));
        return setLoadState(DocumentLoadState::notEditable(*verdict, m_byteSize));
    }
    DecodedText& text = std::get<DecodedText>(decoded);
    assign(m_encoding, text.encoding, &EditorDocument::encodingChanged);
    assign(m_lineEnding, text.lineEnding, &EditorDocument::lineEndingChanged);
    assign(m_hadMixedLineEndings, text.mixedLineEndings, &EditorDocument::hadMixedLineEndingsChanged);
    setBaseline(loaded.stamp);
    m_payload = loaded.payload;
    Q_EMIT payloadChanged();
    if (!m_languageIsOverridden)
        assign(m_language, SyntaxLanguage::detect(displayName(), m_identity.path, text.text.left(languageSampleLength)),
               &EditorDocument::languageChanged);
    assign(m_isReducedFeatureMode, m_byteSize > reducedModeLimit, &EditorDocument::isReducedFeatureModeChanged);
    const bool takesBuilt = result.built && result.built->storage && m_storageBorrowers == 0;
    const bool encodesBack = result.encodesBack && takesBuilt;
    // A view that came meanwhile keeps the storage it shows, which then takes the text the built
    // one holds.
    if (result.textInStorage && !takesBuilt && result.built && result.built->storage)
        text.text = storedText(result.built->storage, StoredStandIns::of(result.built->storage));
    installText(text.text, std::move(result.built));
    rememberPristine(loaded.data);
    if (encodesBack) {
        m_pristineBytes.reset();
        pristineEncodesBack_ = true;
    }
    setSavedText(m_byteSize <= reducedModeLimit ? std::optional<QString>(text.text) : std::nullopt);
    setSavedLength(textLength());
    setDirty(false);
    setSaveState(DocumentSaveState::idle());
    setLoadState(DocumentLoadState::ready());
}

void EditorDocument::installText(const QString& text, std::shared_ptr<BuiltStorage> built) {
    const QFont font = editorFont();
    const qsizetype oldLength = textLength();
    // A loaded text is clean: nothing of the old one is copied on.
    stopTakingDraft();
    std::optional<SyntaxHighlighter> lineTable;
    // A view that came meanwhile keeps the storage it shows.
    if (QTextDocument* ready = built && m_storageBorrowers == 0 ? std::exchange(built->storage, nullptr) : nullptr) {
        lineTable = std::move(built->lineTable);
        adoptStorage(ready);
        m_standIns = StoredStandIns::of(m_storage);
        // Made with the font of its time; a font changed meanwhile is set as on any storage. How it
        // is shaped is the views' choice, made already for a long line.
        QFont wanted = font;
        wanted.setStyleStrategy(m_storage->defaultFont().styleStrategy());
        if (m_storage->defaultFont() != wanted) m_storage->setDefaultFont(wanted);
    } else {
        // Colouring and the plain attributes are layout formats, so the text itself is stored plain.
        m_storage->setDefaultFont(font);
        // Nothing to undo past this text, so its stand-ins may be chosen afresh.
        m_standIns.clear();
        const QScopedValueRollback<bool> installing(m_installingText, true);
        setStoredText(m_storage, toStorage(text));
    }
    m_highlighter->setFont(font);
    m_highlighter->setTextColor(QGuiApplication::palette().color(QPalette::Text));
    m_highlighter->setEnabled(!m_isReducedFeatureMode &&
                              OrvelPreferences::shared().readBool(QStringLiteral("editorSyntaxHighlighting")));
    if (m_highlighter->language() != m_language) m_highlighter->setLanguage(m_language);
    // The table made beside the storage is the one a rebuild would make, in the language it was
    // made for.
    if (lineTable && lineTable->language() == m_language && m_highlighter->isEnabled())
        m_highlighter->adoptLineTable(std::move(*lineTable));
    else
        m_highlighter->rehighlightAll();
    m_storage->clearUndoRedoStacks();
    // setPlainText of the document itself leaves the text marked as edited.
    m_storage->setModified(false);
    // The views hear of the new text once it is settled and coloured.
    Q_EMIT edited({0, textLength()}, textLength() - oldLength);
}

void EditorDocument::setLanguage(SyntaxLanguage language, bool chosenByPerson) {
    assign(m_language, language, &EditorDocument::languageChanged);
    if (chosenByPerson) assign(m_languageIsOverridden, true, &EditorDocument::languageIsOverriddenChanged);
    if (m_highlighter->language() != language) {
        m_highlighter->setLanguage(language);
        m_highlighter->rehighlightAll();
    }
}

void EditorDocument::finish(const std::shared_ptr<QPromise<void>>& done, bool reportOutcome) const {
    if (reportOutcome) reportOpenOutcome();
    done->finish();
}

void EditorDocument::reportOpenOutcome() const {
    AnalyticsParameters extras;
    extras.insert(QStringLiteral("Provider"), providerName(m_identity.provider));
    QString event;
    switch (m_loadState.kind) {
    case DocumentLoadState::Kind::ready:
    case DocumentLoadState::Kind::image:
    case DocumentLoadState::Kind::geometry:
    case DocumentLoadState::Kind::notEditable:
        event = QStringLiteral("FeatureUsed");
        break;
    case DocumentLoadState::Kind::unavailable:
        sendDocumentFeatureFailure(QStringLiteral("file-open"), providerName(m_identity.provider),
                                   m_loadState.error->kind);
        return;
    default:
        return;
    }
    AnalyticsSeam::shared()->send(event, featureAnalyticsProperties(QStringLiteral("file-open"), std::nullopt, extras));
}

#include "moc_EditorDocument.cpp"
