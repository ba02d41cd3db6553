#pragma once

#include "editor/document/EditorDocument.h"

// Tests only: states a test cannot reach through a real file (a failed load of some kind, a save
// caught in flight) set straight on a document, with the change signals its observers expect.
struct EditorDocumentTesting {
    static void setLoadState(EditorDocument& document, DocumentLoadState state) {
        document.setLoadState(std::move(state));
    }
    // Capabilities that change after opening (a view updated later must follow them).
    static void setCapabilities(EditorDocument& document, DocumentCapabilities capabilities) {
        document.m_capabilities = capabilities;
    }
    static void setByteSize(EditorDocument& document, qint64 bytes) { document.setByteSize(bytes); }
    static void setRawData(EditorDocument& document, std::optional<QByteArray> data) {
        document.assign(document.m_rawData, std::move(data), &EditorDocument::rawDataChanged);
    }
    static void setImageData(EditorDocument& document, std::optional<QByteArray> data) {
        document.assign(document.m_imageData, std::move(data), &EditorDocument::imageDataChanged);
    }
    static void setReducedFeatureMode(EditorDocument& document, bool on) {
        document.assign(document.m_isReducedFeatureMode, on, &EditorDocument::isReducedFeatureModeChanged);
    }
    static void setHadMixedLineEndings(EditorDocument& document, bool on) {
        document.assign(document.m_hadMixedLineEndings, on, &EditorDocument::hadMixedLineEndingsChanged);
    }
    static void setLastSaveWarnings(EditorDocument& document, QStringList warnings) {
        document.assign(document.m_lastSaveWarnings, std::move(warnings), &EditorDocument::lastSaveWarningsChanged);
    }
    // The draft the delay would write, begun now.
    static void writeDraft(EditorDocument& document) { document.writeDraft(); }
    // How much of the text the draft being taken holds so far; -1 when none is being taken.
    static qsizetype draftCopied(const EditorDocument& document) {
        return document.m_draftCopy ? document.m_draftCopy->text.text().size() : -1;
    }
    // A save in flight as the status bar sees it after its first progress poll.
    static void setSaveActivity(EditorDocument& document, bool shown, qint64 sent, qint64 total) {
        document.setUploadTotal(total);
        document.setUploadSent(sent);
        document.setShowsSaveActivity(shown);
    }
};
