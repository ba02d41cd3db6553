/*
 * Keeps a snapshot of the focused editor and the active tab, and reports when it goes out of date.
 * Application focus signals lead to refresh, which reads both values afresh, compares them with
 * the held ones and, if they differ, stores them, has watchHeld reconnect to the new objects and
 * only then emits. Between refreshes the watched objects' own signals are passed on as changed().
 */
#include "window/FocusTracker.h"

#include "editor/ui/EditorPane.h"
#include "shell/UIState.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QWidget>

namespace {

std::optional<EditorFocusContext> focusedEditorContext() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (const auto* pane = qobject_cast<const EditorPane*>(w)) {
            EditorFocusContext context = pane->editorFocusContext();
            // The nearest pane decides: without a document the search ends here rather than going
            // on to an outer pane.
            if (context.document) return context;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<TabFocusContext> focusedTabContext() {
    QWidget* key = QApplication::activeWindow();
    const auto* source = dynamic_cast<const TabFocusSource*>(key);
    if (!source) return std::nullopt;
    UIState* ui = source->tabFocusState();
    if (!ui) return std::nullopt;
    // With no active connection the value is still present, with an empty connectionID; nullopt
    // means the active window offers no tab state.
    return TabFocusContext{ui, ui->activeConnectionID()};
}

}  // namespace

FocusTracker& FocusTracker::shared() {
    // First use has to come after the QApplication exists, since the constructor runs once and
    // connects to it then or not at all.
    static FocusTracker* const tracker = new FocusTracker(qApp);
    return *tracker;
}

FocusTracker::FocusTracker(QObject* parent) : QObject(parent) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, &FocusTracker::refresh);
        // A window without a focus widget can become key without a focus change.
        connect(app, &QGuiApplication::focusWindowChanged, this, &FocusTracker::refresh);
    }
    refresh();
}

void FocusTracker::refresh() {
    const auto editor = focusedEditorContext();
    const auto tab = focusedTabContext();
    // Compared by every field, not by the values' own equality: a new bridge or session for the
    // same document, or another state, still has to be watched.
    const auto sameEditor = [](const std::optional<EditorFocusContext>& a, const std::optional<EditorFocusContext>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || (a->document == b->document && a->bridge == b->bridge && a->session == b->session);
    };
    const auto sameTab = [](const std::optional<TabFocusContext>& a, const std::optional<TabFocusContext>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || (a->ui == b->ui && a->connectionID == b->connectionID);
    };
    const bool editorMoved = !sameEditor(editor, editorFocus_);
    const bool tabMoved = !sameTab(tab, tabFocus_);
    QWidget* key = QApplication::activeWindow();
    // keyWindowKnown_ sets the first read apart: with no active window both pointers are null, yet
    // the first refresh still counts as a move.
    const bool keyMoved = !keyWindowKnown_ || key != keyWindow_.data();
    keyWindow_ = key;
    keyWindowKnown_ = true;
    if (!editorMoved && !tabMoved) {
        if (keyMoved) Q_EMIT changed();
        return;
    }
    // Both values and their watches are in place before the first signal, so a listener to one
    // already reads the other up to date.
    editorFocus_ = editor;
    tabFocus_ = tab;
    watchHeld();
    if (editorMoved) Q_EMIT editorFocusChanged();
    if (tabMoved) Q_EMIT tabFocusChanged();
    Q_EMIT changed();
}

void FocusTracker::watchHeld() {
    // Old connections go first, otherwise objects still held would be connected twice.
    for (const auto& c : watches_) disconnect(c);
    watches_.clear();
    const auto forward = [this] { Q_EMIT changed(); };
    // What the commands read of a document: ready, saving, dirty and its language.
    const auto watchDocument = [this, forward](EditorDocument* d) {
        for (auto signal : {&EditorDocument::loadStateChanged, &EditorDocument::saveStateChanged,
                            &EditorDocument::isDirtyChanged, &EditorDocument::languageChanged})
            watches_.append(connect(d, signal, this, forward));
    };
    if (editorFocus_) {
        if (EditorDocument* d = editorFocus_->document.data()) {
            watchDocument(d);
            // Queued, because destroyed is emitted from inside the destructor; the focus is read
            // again once the document is gone.
            watches_.append(connect(d, &QObject::destroyed, this, &FocusTracker::refresh, Qt::QueuedConnection));
        }
        if (auto* b = editorFocus_->bridge.data())
            watches_.append(connect(b, &EditorViewBridge::matchesChanged, this, forward));
        if (auto* s = editorFocus_->session.data()) {
            // New documents are watched as well.
            watches_.append(connect(s, &EditorSession::documentsChanged, this, [this] {
                watchHeld();
                Q_EMIT changed();
            }));
            watches_.append(connect(s, &EditorSession::activeDocumentIDChanged, this, forward));
            // Every document of the session: Save All looks at all of them.
            for (const std::shared_ptr<EditorDocument>& other : s->documents())
                if (other && other.get() != editorFocus_->document) watchDocument(other.get());
        }
    }
    if (tabFocus_ && tabFocus_->ui) {
        UIState* ui = tabFocus_->ui;
        // The tab value holds a copy of the id, so this signal needs a fresh read; the list of
        // open connections is not held and its change is just passed on.
        watches_.append(connect(ui, &UIState::activeConnectionIDChanged, this, &FocusTracker::refresh));
        watches_.append(connect(ui, &UIState::openConnectionsChanged, this, forward));
    }
}

#include "moc_FocusTracker.cpp"
