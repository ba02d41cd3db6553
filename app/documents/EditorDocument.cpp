/*
 * Loads one document through its backend, decodes the bytes and publishes the result as observable
 * properties plus a load state. A request passes from open or load to startLoad, then applyLoaded,
 * a decode on a worker thread and applyDecoded, which either classifies binary data or installs
 * text and highlighting. Each request takes a new m_generation, and every asynchronous step
 * compares its own number with the current one before writing, so a superseded request changes
 * nothing. Whichever path is taken, the request ends in finish, which optionally sends analytics
 * and then completes the caller's future.
 */
#include "documents/EditorDocument.h"

#include "common/ByteCount.h"
#include "common/OrvelPreferences.h"
#include "documents/EditorFont.h"
#include "telemetry/FeatureAnalytics.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QPromise>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Writes the value and emits only when it changed.
template <typename T, typename Signal>
void assign(EditorDocument* doc, T& field, T value, Signal changed) {
    // The field is written before the signal goes out, so a slot that reads the getter sees the
    // new value.
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(doc->*changed)();
}

QString quotedName(const QString& name) { return QChar(0x201C) + name + QChar(0x201D); }

DocumentError tooLarge(const QString& message, const QString& hint) {
    DocumentError error;
    error.kind = DocumentError::Kind::tooLarge;
    error.message = message;
    error.hint = hint;
    return error;
}

}  // namespace

// The backend must not be null: identity and capabilities are read from it in the initializer
// list, which relies on m_backend being declared before them. Both are read once and stay fixed
// for the life of the document.
EditorDocument::EditorDocument(std::shared_ptr<DocumentBackend> backend, QObject* parent)
    : QObject(parent),
      m_backend(std::move(backend)),
      m_identity(m_backend->identity()),
      m_capabilities(m_backend->capabilities()),
      m_storage(new QTextDocument(this)) {
    // The layout is set before anything asks for one, which would make a rich-text layout.
    m_storage->setDocumentLayout(new QPlainTextDocumentLayout(m_storage));
    // The highlighter works on m_storage but does not own it. As a member it is destroyed before
    // QObject deletes its children, so it goes while the text document still exists.
    m_highlighter = std::make_unique<DocumentHighlighting>(m_storage);
    m_highlighter->setFont(editorFont());
}

EditorDocument::~EditorDocument() = default;

QString EditorDocument::displayName() const {
    const QString& path = m_identity.path;
    // For "/a/b.txt" this gives "b.txt"; for "/a/" the last section is empty, so the whole path is
    // shown instead.
    const QString last = path.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? path : last;
}

void EditorDocument::setShowingHex(bool on) { assign(this, m_isShowingHex, on, &EditorDocument::isShowingHexChanged); }
void EditorDocument::setDirty(bool dirty) { assign(this, m_isDirty, dirty, &EditorDocument::isDirtyChanged); }
void EditorDocument::setLoadState(DocumentLoadState state) {
    assign(this, m_loadState, std::move(state), &EditorDocument::loadStateChanged);
}
void EditorDocument::setByteSize(qint64 size) { assign(this, m_byteSize, size, &EditorDocument::byteSizeChanged); }

QFuture<void> EditorDocument::open(qint64 announcedSize, bool confirmed) {
    // Taken before any early return, so even an open that is refused or waits for confirmation
    // makes a load still in progress drop its answer.
    const quint64 generation = ++m_generation;
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> future = done->future();
    done->start();
    setLoadState(DocumentLoadState::loading());

    const QString name = quotedName(displayName());
    // This limit holds even when confirmed is true. An unknown size of -1 passes both this test
    // and the next one, and applyLoaded checks the real size once the bytes are here.
    if (announcedSize > sizeLimit) {
        setLoadState(DocumentLoadState::unavailable(tooLarge(
            name + QStringLiteral(" is ") + formatByteCount(announcedSize) +
                QStringLiteral(", which is too large to edit here."),
            QStringLiteral("The limit is ") + formatByteCount(sizeLimit) +
                QStringLiteral(". Download it instead, or open it in another app."))));
        finish(done, true);
        return future;
    }
    // A size of exactly 8388608 bytes opens without a question; 8388609 consults the preference.
    if (!confirmed && announcedSize > confirmationLimit) {
        const QString behavior =
            OrvelPreferences::shared().readString(QStringLiteral("editorLargeFileBehavior")).value_or(QString());
        if (behavior == QLatin1String("refuse")) {
            setLoadState(DocumentLoadState::unavailable(
                tooLarge(name + QStringLiteral(" is ") + formatByteCount(announcedSize) +
                             QStringLiteral(", and Settings is set not to open files this large."),
                         QStringLiteral("Download it instead, or change \u201CLarge files\u201D in Settings > Editor."))));
            finish(done, true);
            return future;
        }
        // Any value other than "refuse" or "openReduced", including an unset preference, leads to
        // the question. The request ends here without reading anything; the caller opens again
        // with confirmed set once the person agrees.
        if (behavior != QLatin1String("openReduced")) {
            setLoadState(DocumentLoadState::needsConfirmation(announcedSize));
            finish(done, true);
            return future;
        }
    }
    startLoad(generation, done, true, std::nullopt);
    return future;
}

QFuture<void> EditorDocument::load() {
    // Captured now, so that the language handed on is the one chosen when the reload was
    // requested. Without an override nothing is kept and applyDecoded detects the language again.
    const std::optional<SyntaxLanguage> kept =
        m_languageIsOverridden ? std::optional<SyntaxLanguage>(m_language) : std::nullopt;
    const quint64 generation = ++m_generation;
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> future = done->future();
    done->start();
    setLoadState(DocumentLoadState::loading());
    startLoad(generation, done, false, kept);
    return future;
}

void EditorDocument::startLoad(quint64 generation, std::shared_ptr<QPromise<void>> done, bool reportOutcome,
                               std::optional<SyntaxLanguage> keptLanguage) {
    // Passing this as the context runs the continuation on the document's thread and drops it if
    // the document is destroyed first, so the captured pointer is not used after that.
    m_backend->load().then(this, [this, generation, done, reportOutcome,
                                  keptLanguage](const DocumentBackend::LoadResult& result) {
        // A newer open or load owns the document now; this older answer changes nothing.
        if (generation != m_generation) return finish(done, false);
        // A failed read replaces only the load state; the text, byte size and baseline of an
        // earlier load stay as they were.
        if (const auto* error = std::get_if<DocumentError>(&result)) {
            setLoadState(DocumentLoadState::unavailable(*error));
            return finish(done, reportOutcome);
        }
        if (keptLanguage) setLanguage(*keptLanguage, true);
        applyLoaded(generation, std::get<LoadedDocument>(result), done, reportOutcome);
    });
}

void EditorDocument::applyLoaded(quint64 generation, LoadedDocument loaded, std::shared_ptr<QPromise<void>> done,
                                 bool reportOutcome) {
    // Checked against the bytes actually received, because the announced size may have been
    // unknown or out of date, and load passes no size at all.
    setByteSize(loaded.data.size());
    if (m_byteSize > sizeLimit) {
        setLoadState(DocumentLoadState::unavailable(
            tooLarge(quotedName(displayName()) + QStringLiteral(" turned out to be ") + formatByteCount(m_byteSize) +
                         QStringLiteral(", which is too large to edit here."),
                     QStringLiteral("The limit is ") + formatByteCount(sizeLimit) + QStringLiteral("."))));
        return finish(done, reportOutcome);
    }
    const TextEncoding preferred =
        textEncodingFromRaw(
            OrvelPreferences::shared().readString(QStringLiteral("editorDefaultEncoding")).value_or(QString()))
            .value_or(TextEncoding::utf8);
    // The worker gets its own handle to the bytes, since loaded is moved into the continuation
    // below. QByteArray is implicitly shared, so this does not duplicate the data.
    const QByteArray data = loaded.data;
    // Decoding a large file takes a while: off the GUI thread, applied back on it.
    QtConcurrent::run([data, preferred] { return decodeText(data, preferred); })
        .then(this, [this, generation, loaded = std::move(loaded), done,
                     reportOutcome](const std::variant<DecodedText, BinaryVerdict>& decoded) {
            // Checked a second time because another request may have started while the decoding
            // ran.
            if (generation != m_generation) return finish(done, false);
            applyDecoded(loaded, decoded);
            finish(done, reportOutcome);
        });
}

// Binary data is tried as an image first, then as geometry, and otherwise ends as not editable
// with the decoder's verdict. For text the order matters: language and reduced mode are set before
// installText, which reads both, and the ready state comes last, so a listener to loadStateChanged
// finds the text and its properties in place.
void EditorDocument::applyDecoded(const LoadedDocument& loaded, std::variant<DecodedText, BinaryVerdict> decoded) {
    if (const auto* verdict = std::get_if<BinaryVerdict>(&decoded)) {
        assign(this, m_rawData, std::optional<QByteArray>(loaded.data), &EditorDocument::rawDataChanged);
        if (const auto format = ImageFormat::sniff(loaded.data)) {
            assign(this, m_imageData, std::optional<QByteArray>(loaded.data), &EditorDocument::imageDataChanged);
            return setLoadState(DocumentLoadState::image(*format, m_byteSize));
        }
        if (auto geometry = GeometryReading::read(loaded.data))
            return setLoadState(DocumentLoadState::geometryValue(std::move(*geometry), m_byteSize));
        return setLoadState(DocumentLoadState::notEditable(*verdict, m_byteSize));
    }
    DecodedText& text = std::get<DecodedText>(decoded);
    assign(this, m_encoding, text.encoding, &EditorDocument::encodingChanged);
    assign(this, m_lineEnding, text.lineEnding, &EditorDocument::lineEndingChanged);
    assign(this, m_hadMixedLineEndings, text.mixedLineEndings, &EditorDocument::hadMixedLineEndingsChanged);
    assign(this, m_baseline, std::optional<DocumentStamp>(loaded.stamp), &EditorDocument::baselineChanged);
    m_payload = loaded.payload;
    Q_EMIT payloadChanged();
    // A language the person chose wins over detection, which looks at the name, the path and at
    // most the first 2048 UTF-16 units of the text.
    if (!m_languageIsOverridden)
        assign(this, m_language,
               SyntaxLanguage::detect(displayName(), m_identity.path, text.text.left(2048)),
               &EditorDocument::languageChanged);
    // A file of exactly 2097152 bytes keeps full features and a saved copy of its text; one byte
    // more turns reduced mode on and leaves savedText empty, which avoids holding a large text
    // twice.
    assign(this, m_isReducedFeatureMode, m_byteSize > reducedModeLimit, &EditorDocument::isReducedFeatureModeChanged);
    installText(text.text);
    assign(this, m_savedText, m_byteSize <= reducedModeLimit ? std::optional<QString>(text.text) : std::nullopt,
           &EditorDocument::savedTextChanged);
    // characterCount includes the final paragraph separator that QTextDocument always has: "abc"
    // counts 4 and gives 3, and an empty document counts 1 and gives 0.
    assign(this, m_savedLength, qsizetype(m_storage->characterCount() - 1), &EditorDocument::savedLengthChanged);
    // Comes after the text is installed, so a dirty mark set by a listener during setPlainText
    // does not survive the load.
    setDirty(false);
    setLoadState(DocumentLoadState::ready());
}

void EditorDocument::installText(const QString& text) {
    const QFont font = editorFont();
    m_highlighter->setFont(font);
    m_highlighter->setTextColor(QGuiApplication::palette().color(QPalette::Text));
    // Colouring and the plain attributes are layout formats, so the text itself is stored plain.
    m_storage->setDefaultFont(font);
    m_storage->setPlainText(text);
    // Highlighting needs both full feature mode and the preference. It is decided on each install,
    // so a changed preference takes effect here at the next load.
    m_highlighter->setEnabled(!m_isReducedFeatureMode &&
                              OrvelPreferences::shared().readBool(QStringLiteral("editorSyntaxHighlighting")));
    if (m_highlighter->language() != m_language) m_highlighter->setLanguage(m_language);
    m_highlighter->rehighlightAll();
    // Undo starts empty at the loaded text, so it cannot step back into the content from before a
    // reload.
    m_storage->clearUndoRedoStacks();
}

void EditorDocument::setLanguage(SyntaxLanguage language, bool chosenByPerson) {
    assign(this, m_language, language, &EditorDocument::languageChanged);
    // The override is only ever switched on: a later call with chosenByPerson false changes the
    // language but keeps the flag, and so later loads still skip detection.
    if (chosenByPerson)
        assign(this, m_languageIsOverridden, true, &EditorDocument::languageIsOverriddenChanged);
    // Compared with the highlighter's own language rather than m_language, because the two can
    // differ; recolouring the whole text is skipped when they already agree.
    if (m_highlighter->language() != language) {
        m_highlighter->setLanguage(language);
        m_highlighter->rehighlightAll();
    }
}

// Superseded requests and plain reloads pass false, so they complete their future without being
// counted. The report goes out first, while m_loadState still holds the outcome of this request.
void EditorDocument::finish(const std::shared_ptr<QPromise<void>>& done, bool reportOutcome) const {
    if (reportOutcome) reportOpenOutcome();
    done->finish();
}

// Content that could be shown counts as a use, even when it is an image, geometry or not editable.
// An unavailable state must carry its error, which is dereferenced here, and an error kind without
// a class sends nothing.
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
    case DocumentLoadState::Kind::unavailable: {
        const auto errorClass = documentErrorClass(m_loadState.error->kind);
        if (!errorClass) return;
        extras.insert(QStringLiteral("ErrorClass"), *errorClass);
        event = QStringLiteral("FeatureFailed");
        break;
    }
    // Covers states that are not an outcome yet, such as waiting for confirmation after open has
    // returned early.
    default:
        return;
    }
    AnalyticsSeam::shared()->send(event, featureAnalyticsProperties(QStringLiteral("file-open"), std::nullopt, extras));
}
