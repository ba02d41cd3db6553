#pragma once

#include "common/TextCodec.h"
#include "connect/DocumentBackend.h"
#include "documents/DocumentLoadState.h"
#include "editor/syntax/DocumentHighlighting.h"
#include "editor/syntax/SyntaxLanguage.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QTextDocument>
#include <QUuid>

#include <memory>
#include <optional>

// One open document of the editor, reached through one backend. Lives on the GUI thread; every
// observed property has its own change signal and an equal write emits nothing (payload always
// emits).
class EditorDocument : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 reducedModeLimit = 2097152;   // 2 MiB
    static constexpr qint64 confirmationLimit = 8388608;  // 8 MiB
    static constexpr qint64 sizeLimit = 67108864;         // 64 MiB

    explicit EditorDocument(std::shared_ptr<DocumentBackend> backend, QObject* parent = nullptr);
    ~EditorDocument() override;

    const QUuid& id() const { return m_id; }
    const DocumentIdentity& identity() const { return m_identity; }
    const DocumentCapabilities& capabilities() const { return m_capabilities; }
    DocumentBackend& backend() const { return *m_backend; }
    QTextDocument* storage() const { return m_storage; }
    DocumentHighlighting& highlighter() const { return *m_highlighter; }

    // The last path component, or the whole path when that is empty.
    QString displayName() const;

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

    // The view's last selection (UTF-16 units) and scroll position; held, not observed.
    qsizetype selectionLocation = 0;
    qsizetype selectionLength = 0;
    double scrollOffset = 0;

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

private:
    struct Decoded;
    // Runs the backend's load; applies its result unless a newer request has started.
    void startLoad(quint64 generation, std::shared_ptr<QPromise<void>> done, bool reportOutcome,
                   std::optional<SyntaxLanguage> keptLanguage);
    void applyLoaded(quint64 generation, LoadedDocument loaded, std::shared_ptr<QPromise<void>> done,
                     bool reportOutcome);
    void applyDecoded(const LoadedDocument& loaded, std::variant<DecodedText, BinaryVerdict> decoded);
    void installText(const QString& text);
    void reportOpenOutcome() const;
    void finish(const std::shared_ptr<QPromise<void>>& done, bool reportOutcome) const;

    void setLoadState(DocumentLoadState state);
    void setByteSize(qint64 size);

    const QUuid m_id = QUuid::createUuid();
    const std::shared_ptr<DocumentBackend> m_backend;
    const DocumentIdentity m_identity;
    const DocumentCapabilities m_capabilities;
    QTextDocument* m_storage;
    std::unique_ptr<DocumentHighlighting> m_highlighter;
    quint64 m_generation = 0;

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
};
