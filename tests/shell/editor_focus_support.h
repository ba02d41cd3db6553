#pragma once

// Real editor documents, view bridges, sessions and panes for the menu command tests: a backend
// that records what the documents ask of it, a text host that records what the bridge asks of the
// view, and a main window that publishes its state's active tab.

#include "editor/EditorTextHost.h"
#include "editor/EditorViewBridge.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/EditorSession.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/OrvelTextView.h"
#include "shell/UIState.h"
#include "window/FocusTracker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <QTest>

#include <memory>

namespace editorfocustest {

// Loads answer at once with the text; each load after the first and each save is recorded
// ("load", "save", "save!" for an overwrite) and saves are stored at once.
class RecordingBackend : public DocumentBackend {
public:
    RecordingBackend(QString name, DocumentProvider provider, QByteArray text)
        : m_text(std::move(text)), m_calls(std::make_shared<QStringList>()) {
        m_identity.provider = provider;
        m_identity.authority = provider == DocumentProvider::local ? QString() : QStringLiteral("peer.test");
        m_identity.path = QStringLiteral("/w/") + name;
    }
    DocumentIdentity identity() const override { return m_identity; }
    DocumentCapabilities capabilities() const override {
        DocumentCapabilities c;
        c.canWrite = true;
        return c;
    }
    QFuture<LoadResult> load() const override {
        if (m_loaded) m_calls->append(QStringLiteral("load"));
        m_loaded = true;
        LoadedDocument loaded;
        loaded.data = m_text;
        loaded.stamp.size = m_text.size();
        return QtFuture::makeReadyFuture(LoadResult(loaded));
    }
    QFuture<StatResult> stat() const override {
        DocumentStamp stamp;
        stamp.size = m_text.size();
        return QtFuture::makeReadyFuture(StatResult(std::optional<DocumentStamp>(stamp)));
    }
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>&, const DocumentPayload&,
                             bool overwrite) const override {
        m_calls->append(overwrite ? QStringLiteral("save!") : QStringLiteral("save"));
        SaveReceipt receipt;
        receipt.stamp.size = data.size();
        return QtFuture::makeReadyFuture(SaveResult(receipt));
    }
    const std::shared_ptr<QStringList>& calls() const { return m_calls; }

private:
    DocumentIdentity m_identity;
    QByteArray m_text;
    std::shared_ptr<QStringList> m_calls;
    mutable bool m_loaded = false;
};

// Records what the bridge asks of the text view now showing its document.
class RecordingHost : public EditorTextHost {
public:
    void applyPreferences() override { calls.append(QStringLiteral("applyPreferences")); }
    void showFindHighlights(const QList<TextRange>&, std::optional<TextRange>) override {}
    void select(TextRange range, bool) override {
        selection = range;
        calls.append(QStringLiteral("select:%1").arg(range.location));
    }
    void replace(TextRange range, const QString&) override {
        calls.append(QStringLiteral("replace:%1").arg(range.location));
    }
    void replaceAll(const QList<TextRange>& ranges, const QString&) override {
        calls.append(QStringLiteral("replaceAll:%1").arg(ranges.size()));
    }
    void joinReplaceAll(const QList<TextRange>& ranges, const QString&) override {
        calls.append(QStringLiteral("joinReplaceAll:%1").arg(ranges.size()));
    }
    void focusTextView() override {}
    TextRange selectedRange() const override { return selection; }
    void indentSelection() override { calls.append(QStringLiteral("indent")); }
    void outdentSelection() override { calls.append(QStringLiteral("outdent")); }

    TextRange selection;
    QStringList calls;
};

// One document opened in a session from a recording backend, loaded before it is handed over.
struct OpenedDocument {
    std::shared_ptr<EditorDocument> document;
    std::shared_ptr<QStringList> calls;

    EditorDocument* operator->() const { return document.get(); }
    EditorDocument* get() const { return document.get(); }
    QUuid id() const { return document->id(); }

    // The states the menus read, changed through the document's own calls and signals.
    void setDirty(bool on) const { document->setDirty(on); }
    void setReady(bool on) const {
        EditorDocumentTesting::setLoadState(*document, on ? DocumentLoadState::ready() : DocumentLoadState::loading());
    }
    void setSaving(bool on) const {
        document->setSaveState(on ? DocumentSaveState::saving() : DocumentSaveState::idle());
    }
    // Capabilities never change on their own, so nothing is told: the caller refreshes.
    void setWritable(bool on) const {
        DocumentCapabilities capabilities = document->capabilities();
        capabilities.canWrite = on;
        EditorDocumentTesting::setCapabilities(*document, capabilities);
    }
};

inline OpenedDocument openIn(EditorSession& session, const QString& name = QStringLiteral("notes.txt"),
                             DocumentProvider provider = DocumentProvider::local, bool makeActive = true,
                             const QByteArray& text = "one two one two one\n") {
    const std::optional<QUuid> before = session.activeDocumentID();
    auto backend = std::make_shared<RecordingBackend>(name, provider, text);
    OpenedDocument opened{session.open(backend), backend->calls()};
    QElapsedTimer timer;
    timer.start();
    while (opened.document->loadState() != DocumentLoadState::ready() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!makeActive) session.setActiveDocumentID(before);
    return opened;
}

// Where a person clicks to type in a pane: its text view once the document shows, else the pane.
inline QWidget* typingTarget(EditorPane* pane) {
    if (CodeEditorView* editor = pane->codeEditor(); editor && editor->textView()) return editor->textView();
    return pane;
}

// A main window publishing its state's active tab.
class StandInMainWindow : public QMainWindow, public TabFocusSource {
public:
    explicit StandInMainWindow(UIState* ui) : ui_(ui) {
        setObjectName(QStringLiteral("main"));
        setWindowTitle(QStringLiteral("Orvel"));
        resize(400, 300);
    }
    UIState* tabFocusState() const override { return ui_; }

private:
    QPointer<UIState> ui_;
};

// Shows the window, makes it key and waits until the application agrees.
inline bool makeKey(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window, 10000);
}

}  // namespace editorfocustest
