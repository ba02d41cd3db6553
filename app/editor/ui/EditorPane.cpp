/*
 * Shows one document as a column: an optional source bar, the find bar, the content, then a banner
 * area over the status bar. The document's signals drive it. A load or view change goes through
 * rebuildContent, which swaps the widget in m_content for one from makeContent; a save, warning or
 * dirty change goes through rebuildBottom, which replaces the banner. Buttons in notices and
 * banners only change the document, or open a dialog, and the resulting signals redraw the pane.
 * The bridge ties the text view to the find bar, the status bar and Go to Line.
 */
#include "editor/ui/EditorPane.h"
#include "common/HomePaths.h"

#include "common/text/BinaryVerdict.h"
#include "common/text/ByteCount.h"
#include "common/prefs/PreferencesHub.h"
#include "common/threads/QueuedCall.h"
#include "common/threads/WhileAlive.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "editor/EditorViewBridge.h"
#include "editor/FileSignatures.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/ConflictComparisonSheet.h"
#include "editor/ui/EditorBanner.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "editor/ui/EditorPaneViews.h"
#include "editor/ui/EditorStatusBar.h"
#include "editor/ui/FindBar.h"
#include "editor/ui/GoToLinePrompt.h"
#include "editor/ui/binary/HexDocumentView.h"
#include "editor/ui/binary/ImageDocumentView.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QApplication>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

QFrame* paneDivider(QWidget* parent) {
    return new Divider(Qt::Horizontal, parent, Divider::Box::thin, Divider::Tint::separator);
}

// A size in a title: a negative count reads as nothing.
QString paneSize(qint64 bytes) { return formatByteCount(qMax<qint64>(bytes, 0)); }

// One button of a notice or banner: its label, whether it is the default button, and what it runs.
struct PaneAction {
    QString title;
    bool prominent = false;
    std::function<void()> run;
};

// The buttons of a notice or banner, in order. Each runs its action after the click returns, so
// an action that replaces the notice never deletes the button under its own click.
QWidget* paneActions(const QList<PaneAction>& actions, QWidget* context) {
    // Null rather than an empty row lets EditorBanner leave out its button slot altogether.
    if (actions.isEmpty()) return nullptr;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const PaneAction& action : actions) {
        // A button reads "&" as its mnemonic marker: "Discard Mine & Reload" keeps its ampersand.
        auto* button = new QPushButton(QString(action.title).replace(u'&', QStringLiteral("&&")), row);
        button->setAutoDefault(false);
        if (action.prominent) {
            button->setDefault(true);
            button->setProperty("orvelProminent", true);
        }
        // The context is the pane, not the button: run is copied into the queued call, so it still
        // works when the banner holding the button has been replaced by then.
        QObject::connect(button, &QPushButton::clicked, context,
                         [context, run = action.run] { queueCall(context, run); });
        layout->addWidget(button);
    }
    return row;
}

// The case name the hex view's verdict line uses ("png image"), not the shown name ("PNG").
QString imageCaseName(ImageFormat format) {
    switch (format.value()) {
    case ImageFormat::png:
        return QStringLiteral("png");
    case ImageFormat::jpeg:
        return QStringLiteral("jpeg");
    case ImageFormat::gif:
        return QStringLiteral("gif");
    case ImageFormat::bmp:
        return QStringLiteral("bmp");
    case ImageFormat::tiff:
        return QStringLiteral("tiff");
    case ImageFormat::webp:
        return QStringLiteral("webp");
    case ImageFormat::heic:
        return QStringLiteral("heic");
    case ImageFormat::ico:
        return QStringLiteral("ico");
    }
    // Reached only for a format without a case above; the caller's line then lacks a name.
    return QString();
}

// True for failures that may pass without a change to the document or its rights. Both the notice
// for a failed open and the banner for a failed save use it, so a kind added here gets a retry
// button in both places.
bool offersRetry(DocumentError::Kind kind) {
    using K = DocumentError::Kind;
    return kind == K::connectivity || kind == K::quota || kind == K::server || kind == K::localCache ||
           kind == K::unknown;
}

}  // namespace

QString EditorPane::verdictSentence(BinaryVerdict verdict) { return explanation(verdict); }

// Upper-cases the first whole grapheme and leaves the rest alone, so "permission denied" becomes
// "Permission denied". An "e" followed by a combining accent is two code units but one grapheme,
// and both go through toUpper together.
QString EditorPane::withCapitalFirst(const QString& text) {
    if (text.isEmpty()) return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    // toNextBoundary() gives -1 when it finds no boundary; taking one code unit then keeps left()
    // and mid() from being handed a negative length.
    const qsizetype first = end > 0 ? end : 1;
    return text.left(first).toUpper() + text.mid(first);
}

// Advice for a failed save whose error brings no hint of its own. The provider matters only for
// authorization, where a local file points to its permissions and a remote one to the account.
std::optional<QString> EditorPane::defaultSaveHint(DocumentError::Kind kind, DocumentProvider provider) {
    using K = DocumentError::Kind;
    switch (kind) {
    case K::authentication:
        return QStringLiteral("Open the connection and check its credentials, then try again.");
    case K::authorization:
        if (provider == DocumentProvider::local)
            return QStringLiteral("Check the file's permissions. Your edits are still here.");
        return QStringLiteral(
            "The account may not have write access to this file or its folder. Your edits are still here.");
    case K::connectivity:
        return QStringLiteral("Your edits are still here and have been kept for recovery.");
    case K::notFound:
        return QStringLiteral("Save a copy to keep these edits.");
    case K::quota:
        return QStringLiteral("Free some space on the destination, then retry.");
    case K::readOnly:
        return QStringLiteral("Save a copy somewhere writable to keep these edits.");
    // The remaining kinds have no general advice, so the banner shows its title alone.
    default:
        return std::nullopt;
    }
}

// The document must not be null, as it is read throughout without a check. The bridge and the
// session may be: the pane then makes its own. The widgets are built first, the signals connected
// next and the content drawn last, because both rebuild methods need m_content, m_bottom and
// m_bannerArea in place.
EditorPane::EditorPane(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
                       EditorSession* session, UIState* ui, QWidget* parent)
    : QWidget(parent), m_document(std::move(document)), m_bridge(std::move(bridge)), m_session(session) {
    if (!m_bridge) m_bridge = std::make_shared<EditorViewBridge>(m_document->id());
    // Focus given to the pane goes on to its text when there is one.
    setFocusPolicy(Qt::ClickFocus);
    // A bridge made before the first view of its document searches the text this pane shows.
    if (!m_bridge->document()) m_bridge->setDocument(m_document.get());
    // A session made here has the pane as its parent and is destroyed with it.
    if (!m_session) m_session = new EditorSession(this);

    // Qt fills the pane with its Window colour, so that role is set to the text background; areas
    // around a notice or a spinner then match the editor.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, UiStyle::textBackground(background));
    setPalette(background);

    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    // The source bar comes from whatever views are installed. With none installed, or none offered
    // for this document, the column starts at the find bar.
    if (EditorPaneViews* views = EditorPaneViews::installed()) {
        m_sourceBar = views->sourceBar(m_document, ui);
        if (m_sourceBar) m_stack->addWidget(m_sourceBar);
    }
    m_findBar = new FindBar(m_bridge, this);
    m_stack->addWidget(m_findBar);
    m_findDivider = paneDivider(this);
    m_stack->addWidget(m_findDivider);
    m_content = new QStackedWidget(this);
    // The stretch of 1 gives spare height to the content; the bars around it keep the height they
    // ask for.
    m_stack->addWidget(m_content, 1);
    m_bottom = new QWidget(this);
    auto* bottom = new QVBoxLayout(m_bottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    m_bannerArea = new QWidget(m_bottom);
    auto* bannerLayout = new QVBoxLayout(m_bannerArea);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    bannerLayout->setSpacing(0);
    bottom->addWidget(m_bannerArea);
    bottom->addWidget(paneDivider(m_bottom));
    m_statusBar = new EditorStatusBar(m_document, m_bridge, m_bottom);
    bottom->addWidget(m_statusBar);
    m_stack->addWidget(m_bottom);

    // The signal reports only later changes, so the divider's first state is read from the bridge
    // here.
    m_findDivider->setVisible(m_bridge->isFindBarVisible());
    connect(m_bridge.get(), &EditorViewBridge::isFindBarVisibleChanged, this,
            [this] { m_findDivider->setVisible(m_bridge->isFindBarVisible()); });
    // The summary is kept in the pane because the banner is thrown away and made again on each
    // rebuild; it stays until a new summary replaces it or its OK button clears it.
    connect(m_findBar, &FindBar::replaceAllSummaryChanged, this, [this](const QString& summary) {
        m_replaceAllSummary = summary;
        rebuildBottom();
    });

    EditorDocument* d = m_document.get();
    connect(d, &EditorDocument::loadStateChanged, this, &EditorPane::loadStateChanged);
    // These decide between the hex view and the normal one, or supply the bytes that a view is
    // built from, so the content is made again rather than updated in place.
    for (auto signal :
         {&EditorDocument::isShowingHexChanged, &EditorDocument::rawDataChanged, &EditorDocument::imageDataChanged})
        connect(d, signal, this, &EditorPane::rebuildContent);
    // The dirty flag is here because a conflict banner offers different buttons for edited and
    // unedited text.
    for (auto signal :
         {&EditorDocument::saveStateChanged, &EditorDocument::lastSaveWarningsChanged, &EditorDocument::isDirtyChanged})
        connect(d, signal, this, &EditorPane::rebuildBottom);

    // Posted from any thread: handled on this one.
    PreferencesHub& hub = PreferencesHub::instance();
    connect(
        &hub, &PreferencesHub::orvelEditorPreferencesChanged, this,
        [this] {
            if (m_bridge->host()) m_bridge->host()->applyPreferences();
        },
        Qt::QueuedConnection);
    connect(
        &hub, &PreferencesHub::orvelEditorGoToLine, this,
        [this] {
            // The request goes out through the shared hub, so a pane that isn't on show must
            // ignore it or it would open a prompt for a hidden document.
            if (isVisible()) showGoToLine();
        },
        Qt::QueuedConnection);

    // The first draw: the document may have loaded before this pane connected to it, and no signal
    // would come for that.
    rebuildContent();
    rebuildBottom();
}

EditorPane::~EditorPane() = default;

GoToLinePrompt* EditorPane::goToLinePrompt() const { return m_goToLine; }

ConflictComparisonSheet* EditorPane::conflictSheet() const { return m_conflictSheet; }

QWidget* EditorPane::content() const { return m_content->currentWidget(); }

// Null whenever something other than the code editor is showing, such as a notice, the spinner or
// an image, so callers check it.
CodeEditorView* EditorPane::codeEditor() const { return qobject_cast<CodeEditorView*>(m_content->currentWidget()); }

void EditorPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A pane brought in front (its document's tab clicked) takes the focus, so Find and Go to
    // Line reach its document before its text is clicked; after the host's own focus moves.
    QTimer::singleShot(0, this, [this] {
        // The call runs on a later pass of the event loop, when the pane may have been hidden
        // again.
        if (!isVisible()) return;
        const QWidget* focused = QApplication::focusWidget();
        // Focus already within the pane stays where it is; otherwise showing the pane would pull
        // the cursor out of its find field, for example.
        if (focused && (focused == this || isAncestorOf(focused))) return;
        takeFocus();
    });
}

void EditorPane::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Passing on the original reason lets the text view tell a click from a Tab key press.
    if (CodeEditorView* editor = codeEditor(); editor && editor->textView())
        editor->textView()->setFocus(event->reason());
}

// Prefers the text view. With no editor the pane itself takes the focus, which still places it
// inside this document's pane for anything that looks at the focus widget.
void EditorPane::takeFocus() {
    if (CodeEditorView* editor = codeEditor(); editor && editor->textView()) {
        editor->textView()->setFocus(Qt::OtherFocusReason);
        return;
    }
    setFocus(Qt::OtherFocusReason);
}

// The context holds plain pointers to the document and the bridge and owns neither, so it must not
// be kept beyond the life of what it points to.
EditorFocusContext EditorPane::editorFocusContext() const {
    return EditorFocusContext{m_document.get(), m_bridge.get(), m_session};
}

void EditorPane::loadStateChanged() {
    // Only a change into ready counts the lines again; leaving it asks nothing of the bridge.
    if (m_document->loadState().kind == DocumentLoadState::Kind::ready) m_bridge->textDidChange();
    rebuildContent();
    rebuildBottom();
}

// Replaces the shown widget, unless the document is ready, its key is unchanged and an editor is
// already up. That early return protects the cursor, scroll position and undo history, which a new
// editor would not carry over.
void EditorPane::rebuildContent() {
    const DocumentLoadState& state = m_document->loadState();
    const bool hex = m_document->isShowingHex() && m_document->rawData().has_value();
    // The code editor stays while the document stays ready; every other state is drawn afresh.
    const QString key = QString::number(int(state.kind)) + (hex ? u'h' : u't');
    if (state.kind == DocumentLoadState::Kind::ready && key == m_contentKey && codeEditor()) return;
    m_contentKey = key;
    QWidget* made = makeContent();
    while (QWidget* old = m_content->widget(0)) {
        m_content->removeWidget(old);
        // The old editor stops being the bridge's text view now, not when it is finally deleted.
        if (auto* editor = qobject_cast<CodeEditorView*>(old)) editor->coordinator()->detach();
        // Deletion waits for the event loop, since this can run from a signal sent while the old
        // widget is still handling an event. Hiding it at once keeps it off the screen until then.
        old->hide();
        old->deleteLater();
    }
    m_content->addWidget(made);
    m_content->setCurrentWidget(made);
}

QWidget* EditorPane::hexView(const QString& verdictLine) {
    return new HexDocumentView(m_document->rawData().value_or(QByteArray()), verdictLine);
}

// Chooses a widget from the load state and returns it without a parent; adding it to m_content
// makes the stack its owner. Where a state lacks what its own view needs, the choice falls back to
// hex or to a notice.
QWidget* EditorPane::makeContent() {
    const DocumentLoadState& state = m_document->loadState();
    const QString name = m_document->displayName();
    const bool hex = m_document->isShowingHex() && m_document->rawData().has_value();
    using K = DocumentLoadState::Kind;
    switch (state.kind) {
    case K::idle:
    case K::loading: {
        auto* loading = new QWidget;
        auto* column = new QVBoxLayout(loading);
        column->setSpacing(10);
        column->addStretch(1);
        auto* spinner = new QProgressBar(loading);
        // Equal bounds of 0 make the bar a busy indicator, as the length of the load isn't known
        // here.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 8);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        QLabel* text = UiStyle::plainLabel(QStringLiteral("Opening ") + name + QStringLiteral("…"));
        text->setParent(loading);
        text->setFont(UiStyle::font(12));
        UiStyle::setTextColor(text, UiStyle::secondary(text->palette()));
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
        loading->setAccessibleName(text->text());
        loading->setObjectName(QStringLiteral("editorLoading"));
        return loading;
    }
    case K::needsConfirmation:
    case K::unavailable:
        return makeNotice();
    case K::notEditable:
        // Hex needs the bytes as well as the user's choice. Until both are there, the notice with
        // its View as Hex button stays up.
        if (hex && state.verdict) return hexView(verdictSentence(*state.verdict));
        return makeNotice();
    case K::image:
        if (hex && state.imageFormat) return hexView(imageCaseName(*state.imageFormat) + QStringLiteral(" image"));
        if (state.imageFormat) {
            auto* image = new ImageDocumentView(m_document->imageData().value_or(QByteArray()), *state.imageFormat,
                                                name, state.bytes, m_document->identity().locationDescription());
            image->setAccessibleName(name + QStringLiteral(" image"));
            return image;
        }
        // Without a format there is nothing to decode by, so the bytes are shown in hex with an
        // empty verdict line.
        return hexView(QString());
    case K::geometry: {
        // A type name of "Point" with an SRID of 4326 reads "Point, SRID 4326".
        const QString verdict = state.geometry ? state.geometry->typeName + QStringLiteral(", SRID ") +
                                                     QString::number(state.geometry->srid)
                                               : QString();
        // The geometry view is optional twice over: no views may be installed, and those that are
        // may return null. Either way the hex view below still shows the bytes.
        if (!hex && state.geometry) {
            if (EditorPaneViews* views = EditorPaneViews::installed())
                if (QWidget* view = views->geometryView(*state.geometry, state.bytes)) return view;
        }
        return hexView(verdict);
    }
    case K::ready: {
        auto* editor = new CodeEditorView(m_document, m_bridge);
        editor->setAccessibleName(name + QStringLiteral(" editor"));
        return editor;
    }
    }
    // Keeps the result non-null, since rebuildContent adds it to the stack without a check.
    return new QWidget;
}

// Handles three states: a file awaiting confirmation of its size, one that couldn't be opened and,
// in the last branch, one that isn't editable text. Each branch sets the texts and buttons, and
// one shared EditorMessageView is built from them at the end.
QWidget* EditorPane::makeNotice() {
    const DocumentLoadState& state = m_document->loadState();
    const QString name = m_document->displayName();
    // Buttons hold the document weakly, so a notice still on screen doesn't keep a closed document
    // alive; a click after that does nothing.
    const std::weak_ptr<EditorDocument> weak = m_document;
    QString symbol, title, message;
    QColor tint = UiStyle::orange();
    QList<PaneAction> actions;
    using K = DocumentLoadState::Kind;
    if (state.kind == K::needsConfirmation) {
        symbol = QStringLiteral("doc.badge.clock");
        title = name + QStringLiteral(" is ") + paneSize(state.bytes);
        message = QStringLiteral("Files this size open without syntax highlighting so the editor stays responsive.");
        // Copied because state refers to the document's live state, which may have changed by the
        // time the button runs. The user agrees to this size and no other.
        const qint64 bytes = state.bytes;
        actions.append({QStringLiteral("Open Anyway"), true, [weak, bytes] {
                            if (auto d = weak.lock()) d->open(bytes, true);
                        }});
    } else if (state.kind == K::unavailable) {
        const DocumentError error = state.error.value_or(DocumentError{});
        symbol = error.kind == DocumentError::Kind::tooLarge ? QStringLiteral("doc.badge.ellipsis")
                                                             : QStringLiteral("exclamationmark.triangle");
        title = DocumentError::userTitle(error.kind);
        message = error.message;
        if (error.hint) message += u'\n' + *error.hint;
        if (offersRetry(error.kind)) {
            // Both size limits pass; the documents layer still refuses what it reads past 64 MiB.
            actions.append({QStringLiteral("Try Again"), true, [weak] {
                                if (auto d = weak.lock()) d->open(-1, false);
                            }});
        }
    } else {
        const std::optional<QByteArray>& raw = m_document->rawData();
        // At most 8 bytes go to the signature check, and the minimum keeps the slice inside a
        // shorter file: a 3-byte file passes 3 bytes. No raw data means no kind, which leads to
        // the general notice below.
        const std::optional<BinaryKind> kind =
            raw ? recognizedBinaryKind(QByteArrayView(*raw).first(qMin<qsizetype>(raw->size(), 8))) : std::nullopt;
        tint = UiStyle::secondary(palette());
        const auto viewAsHex = PaneAction{QStringLiteral("View as Hex"), true, [weak] {
                                              if (auto d = weak.lock()) d->setShowingHex(true);
                                          }};
        if (kind) {
            symbol = QStringLiteral("doc.badge.gearshape");
            title = name + QStringLiteral(" is ") + kind->description;
            message = QStringLiteral("View it as hex to read the bytes, or download it to open it elsewhere.");
            actions.append(viewAsHex);
        } else {
            symbol = QStringLiteral("doc.questionmark");
            title = name + QStringLiteral(" isn't a text file");
            message = (state.verdict ? verdictSentence(*state.verdict) : QString()) + QStringLiteral("\n\nIt is ") +
                      paneSize(state.bytes) +
                      QStringLiteral(". Editing it here would corrupt it, so Orvel won't open it -- download it or "
                                     "open it in another app instead.");
            // Hex is offered only when the bytes are at hand. Without them this notice has no
            // buttons.
            if (raw) actions.append(viewAsHex);
        }
    }
    auto* notice = new EditorMessageView(symbol, title, message, tint, paneActions(actions, this));
    notice->setProperty("orvelSymbol", symbol);
    return notice;
}

// Removes the current banner with its divider and then builds whichever one the document's state
// now calls for. The status bar isn't touched, only shown or hidden along with the whole bottom
// area.
void EditorPane::rebuildBottom() {
    const DocumentLoadState::Kind kind = m_document->loadState().kind;
    using K = DocumentLoadState::Kind;
    // Files that failed to open, images and geometry have no text to save or count, so they get
    // neither banner nor status bar.
    const bool shown = kind != K::unavailable && kind != K::image && kind != K::geometry;
    m_bottom->setVisible(shown);
    // The pointer is cleared here because the return for a hidden bottom comes before a new banner
    // is assigned; it would otherwise point to a widget about to be deleted.
    if (m_banner) {
        m_bannerArea->layout()->removeWidget(m_banner);
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    // What is left is the divider that was added with the banner. takeAt() hands over the layout
    // item, which must be deleted apart from its widget.
    while (QLayoutItem* item = m_bannerArea->layout()->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (!shown) return;
    m_banner = makeBanner();
    if (!m_banner) return;
    m_bannerArea->layout()->addWidget(paneDivider(m_bannerArea));
    m_bannerArea->layout()->addWidget(m_banner);
}

// Picks at most one banner, in order of urgency: a failed save, a conflict, the Replace All
// summary, then warnings from the last save. A lower one isn't lost while hidden; it appears on
// the rebuild after the one above it is dismissed. Null means there is nothing to report.
EditorBanner* EditorPane::makeBanner() {
    const DocumentSaveState& save = m_document->saveState();
    const std::weak_ptr<EditorDocument> weak = m_document;
    // Going back to idle clears only the save message. The edits and the dirty flag are left to
    // the document.
    const auto dismiss = [weak] {
        if (auto d = weak.lock()) d->setSaveState(DocumentSaveState::idle());
    };
    if (save.kind == DocumentSaveState::Kind::failed) {
        const DocumentError error = save.error.value_or(DocumentError{});
        const QString title = QStringLiteral("Couldn't save “") + m_document->displayName() + QStringLiteral("”: ") +
                              withCapitalFirst(error.message);
        // The error's own hint wins, being closer to the actual failure than the general advice
        // for its kind.
        const std::optional<QString> detail =
            error.hint ? error.hint : defaultSaveHint(error.kind, m_document->identity().provider);
        QList<PaneAction> actions;
        if (offersRetry(error.kind))
            actions.append({QStringLiteral("Retry"), true, [weak] {
                                if (auto d = weak.lock()) d->save(false);
                            }});
        // Text that the current encoding can't hold would fail again on a plain retry, so the
        // switch to UTF-8 comes before the second save.
        if (error.kind == DocumentError::Kind::encoding)
            actions.append({QStringLiteral("Switch to UTF-8"), false, [weak] {
                                if (auto d = weak.lock()) {
                                    d->changeEncoding(TextEncoding::utf8);
                                    d->save(false);
                                }
                            }});
        actions.append({QStringLiteral("Save a Copy…"), false, [this] { saveACopy(); }});
        actions.append({QStringLiteral("Dismiss"), false, dismiss});
        return new EditorBanner(QStringLiteral("exclamationmark.triangle.fill"), UiStyle::red(), title, detail,
                                paneActions(actions, this));
    }
    if (save.kind == DocumentSaveState::Kind::conflict) {
        const DocumentError error = save.error.value_or(DocumentError{});
        QList<PaneAction> actions;
        // Unsaved edits are what make a conflict a choice between two versions. With none,
        // reloading loses nothing, and comparing or overwriting would have no purpose.
        if (m_document->isDirty()) {
            // Taken from the error now and captured by value, because the action below resets the
            // save state that it came from.
            const std::optional<DocumentStamp> remote = error.remoteStamp;
            actions.append({QStringLiteral("Compare…"), false, [this] { compare(); }});
            actions.append({QStringLiteral("Overwrite"), false, [weak, remote] {
                                auto d = weak.lock();
                                if (!d) return;
                                // The order matters: the baseline first moves to the remote
                                // version the user was told about, then the conflict is cleared,
                                // and only then does the forced save start. Resetting the state
                                // after save() could wipe out the saving state it sets.
                                if (remote) d->setBaseline(remote);
                                d->setSaveState(DocumentSaveState::idle());
                                d->save(true);
                            }});
            actions.append({QStringLiteral("Discard Mine & Reload"), false, [weak] {
                                if (auto d = weak.lock()) d->load();
                            }});
        } else {
            actions.append({QStringLiteral("Reload"), false, [weak] {
                                if (auto d = weak.lock()) d->load();
                            }});
        }
        actions.append({QStringLiteral("Keep Editing"), false, dismiss});
        return new EditorBanner(QStringLiteral("arrow.triangle.branch"), UiStyle::orange(), error.message, error.hint,
                                paneActions(actions, this));
    }
    if (m_replaceAllSummary) {
        const QList<PaneAction> actions = {{QStringLiteral("OK"), false, [this] {
                                                // The summary must be cleared before the rebuild, or
                                                // makeBanner would find it and put the same banner
                                                // back.
                                                m_replaceAllSummary.reset();
                                                rebuildBottom();
                                            }}};
        return new EditorBanner(QStringLiteral("checkmark.circle"), UiStyle::secondary(palette()), *m_replaceAllSummary,
                                std::nullopt, paneActions(actions, this));
    }
    // Several warnings share one banner, joined by spaces. It has no buttons and stays until the
    // document's list is empty or a more urgent banner takes its place.
    if (!m_document->lastSaveWarnings().isEmpty())
        return new EditorBanner(QStringLiteral("info.circle"), UiStyle::secondary(palette()),
                                m_document->lastSaveWarnings().join(u' '), std::nullopt);
    return nullptr;
}

void EditorPane::showGoToLine() {
    // A second request brings the open prompt forward instead of stacking another on top of it.
    if (m_goToLine) {
        m_goToLine->raise();
        return;
    }
    // The line count is read once, when the prompt is made, and isn't refreshed while it is open.
    m_goToLine = new GoToLinePrompt(m_bridge->totalLines(), this);
    m_goToLine->setAttribute(Qt::WA_DeleteOnClose);
    // The prompt reaches the bridge weakly, so it adds no owner; if the bridge is gone, the
    // requested line is dropped.
    const std::weak_ptr<EditorViewBridge> bridge = m_bridge;
    connect(m_goToLine, &GoToLinePrompt::goToLineRequested, this, [bridge](qint64 line) {
        if (auto b = bridge.lock()) b->goToLine(line);
    });
    m_goToLine->open();
}

// The comparison is handed over in a callback rather than returned, and the callback is tied to
// this pane because it opens a sheet on it.
void EditorPane::compare() {
    thenWhileAlive(makeConflictComparison(m_document), this,
                   [this](const ConflictComparison& comparison) { presentComparison(comparison); });
}

void EditorPane::presentComparison(ConflictComparison comparison) {
    // A later comparison replaces an earlier one.
    if (m_conflictSheet) m_conflictSheet->deleteLater();
    m_conflictSheet = new ConflictComparisonSheet(std::move(comparison), m_document, this);
    m_conflictSheet->setAttribute(Qt::WA_DeleteOnClose);
    m_conflictSheet->open();
}

// Asks for a path and passes it to the document. open() returns at once, so the rest happens in
// the fileSelected handler, and the document may have changed or closed by then.
void EditorPane::saveACopy() {
    auto* panel = new QFileDialog(this, QStringLiteral("Save a Copy"), dialogStartFolder());
    panel->setObjectName(QStringLiteral("saveACopyPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // Suggests the document's own name in the start folder; the user may change both.
    panel->selectFile(m_document->displayName());
    const std::weak_ptr<EditorDocument> weak = m_document;
    // Nothing is written when the dialog is cancelled, as fileSelected is sent only on acceptance.
    // The panel is the context, so the connection ends with it.
    connect(panel, &QFileDialog::fileSelected, panel, [weak](const QString& path) {
        if (auto d = weak.lock(); d && !path.isEmpty()) d->saveCopy(path);
    });
    panel->open();
}

#include "moc_EditorPane.cpp"
