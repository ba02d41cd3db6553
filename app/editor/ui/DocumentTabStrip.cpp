/*
 * Mirrors an editor session as a row of clickable tabs and sends clicks back to it. A change in
 * the session's document list rebuilds the tabs, while a change of the active document or of one
 * document's dirty or save state only refreshes the existing ones. Clicks don't alter the tabs
 * directly: they ask the session, whose signals then bring the strip up to date. The lists m_tabs
 * and m_tabIDs run in parallel, and refresh() finds each tab's document through the id at the same
 * index.
 */
#include "editor/ui/DocumentTabStrip.h"

#include "editor/document/EditorSession.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <utility>

namespace {

constexpr int stripHeight = 30;

// A tab is one button for assistive technology: its name, selected while active, and for a
// document tab the action "Close".
class StripTabAccessible : public QAccessibleWidget {
public:
    explicit StripTabAccessible(DocumentStripTab* tab) : QAccessibleWidget(tab, QAccessible::Button) {}
    // Reads the tab's state at the moment of the question, so it must agree with the change event
    // that setActive() sends.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->isActive();
        return s;
    }
    // "Close" is offered only when the tab has a close control, which leaves it out for the
    // browser tab. doAction() repeats the test, because a client may send a name it wasn't
    // offered.
    QStringList actionNames() const override {
        QStringList names{pressAction()};
        if (tab()->closeControl()) names << closeAction();
        return names;
    }
    // Emits the same signals as the mouse does, so the strip's handlers serve both ways of working
    // a tab.
    void doAction(const QString& name) override {
        if (name == pressAction()) Q_EMIT tab()->activateRequested();
        if (name == closeAction() && tab()->closeControl()) Q_EMIT tab()->closeRequested();
    }
    static QString closeAction() { return QStringLiteral("Close"); }

private:
    // The cast holds because stripTabFactory() builds this interface only for objects it has
    // identified as a DocumentStripTab.
    DocumentStripTab* tab() const { return static_cast<DocumentStripTab*>(widget()); }
};

// Qt consults the factory for other objects as well; null means this one isn't handled here and
// lets Qt look further.
QAccessibleInterface* stripTabFactory(const QString&, QObject* object) {
    if (auto* tab = qobject_cast<DocumentStripTab*>(object)) return new StripTabAccessible(tab);
    return nullptr;
}

// The smallest spinner: an arc turning in a 12 × 12 square, only while shown.
class SaveSpinner : public QWidget {
public:
    explicit SaveSpinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
        setFixedSize(12, 12);
        m_timer->setInterval(80);
        // Each tick turns the arc by 30 degrees, so twelve ticks of 80 ms make a full turn in 960
        // ms.
        connect(m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer is tied to visibility, so the idle spinner of each tab that isn't saving costs no
    // wakeups.
    void showEvent(QShowEvent*) override { m_timer->start(); }
    void hideEvent(QHideEvent*) override { m_timer->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(UiStyle::secondary(palette()), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign makes
        // the spinner turn clockwise. An angle of 30 starts the arc at -480, and its length of 270
        // degrees leaves a quarter open. The inset of 1.5 keeps the 1.6 wide stroke inside the
        // square.
        p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -m_angle * 16, 270 * 16);
    }

private:
    QTimer* m_timer;
    int m_angle = 0;
};

}  // namespace

// The close control.

DocumentTabCloseControl::DocumentTabCloseControl(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::ArrowCursor);
    // Without this, a click on the control could take the keyboard focus away from the document
    // being edited.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Close"));
}

// The accessible name changes along with the picture, since the dot alone tells a screen reader
// nothing.
void DocumentTabCloseControl::setDirty(bool dirty) {
    if (m_isDirty == dirty) return;
    m_isDirty = dirty;
    setAccessibleName(dirty ? QStringLiteral("Close, unsaved changes") : QStringLiteral("Close"));
    update();
}

// Hovering decides which shape paintEvent() draws, so entering and leaving each need a repaint.
void DocumentTabCloseControl::enterEvent(QEnterEvent* event) {
    m_isHovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DocumentTabCloseControl::leaveEvent(QEvent* event) {
    m_isHovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DocumentTabCloseControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A square of 12 centred in the control's height: at 22 high it begins at y = 5. The dot and
    // the cross are both placed around its centre, so swapping them doesn't shift the mark.
    const QRectF area(0, (height() - 12) / 2.0, 12, 12);
    if (!m_isHovering && m_isDirty) {
        p.setPen(Qt::NoPen);
        p.setBrush(UiStyle::accent(palette()));
        p.drawEllipse(QRectF(area.center() - QPointF(3, 3), QSizeF(6, 6)));
        return;
    }
    const QColor tint = m_isHovering ? UiStyle::secondary(palette()) : UiStyle::tertiary(palette());
    SymbolCatalog::paint(&p, QRectF(area.center() - QPointF(4, 4), QSizeF(8, 8)), QStringLiteral("xmark"), tint);
}

// One tab.

DocumentStripTab::DocumentStripTab(const QString& symbol, bool closable, QWidget* parent)
    : QWidget(parent), m_symbol(symbol) {
    // The static initialiser runs once, when the first tab is built, so the factory is in place
    // before setActive() can announce a change to assistive technology.
    static const bool installed = [] {
        QAccessible::installFactory(stripTabFactory);
        return true;
    }();
    Q_UNUSED(installed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 4, 9, 4);
    row->setSpacing(5);
    // For a tab that isn't closable m_close stays null, so closeControl() must be checked wherever
    // the kind of tab isn't known.
    if (closable) {
        m_close = new DocumentTabCloseControl(this);
        connect(m_close, &QAbstractButton::clicked, this, &DocumentStripTab::closeRequested);
        row->addWidget(m_close);
    }
    m_icon = new QLabel(this);
    m_icon->setFixedSize(12, 12);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);
    m_spinner = new SaveSpinner(this);
    // Hidden explicitly, because showing the tab would otherwise show this child along with its
    // siblings.
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_title = UiStyle::plainLabel(QString());
    m_title->setParent(this);
    row->addWidget(m_title);
    setAttribute(Qt::WA_Hover);
    // Needs both the icon and the title label, so it comes after they are created.
    restyle();
}

void DocumentStripTab::setTitle(const QString& title) { m_title->setText(title); }
QString DocumentStripTab::title() const { return m_title->text(); }

void DocumentStripTab::setSymbol(const QString& symbol) {
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    restyle();
}

// Returns early when nothing changes, which matters because refresh() calls this for every tab and
// each real change is announced to assistive technology.
void DocumentStripTab::setActive(bool active) {
    if (m_active == active) return;
    m_active = active;
    restyle();
    QAccessible::State changed;
    // In this event the flag names which part of the state changed, not its new value. It is
    // therefore set when the tab is deselected too, and the listener asks state() for the result.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

// Icon and spinner are both 12 by 12 and are swapped for each other, so the tab keeps its width
// when a save begins or ends.
void DocumentStripTab::setBusy(bool busy) {
    m_icon->setVisible(!busy);
    m_spinner->setVisible(busy);
}

// Asks isHidden() rather than isVisible(), which would be false whenever the tab itself is off
// screen, even during a save.
bool DocumentStripTab::isBusy() const { return !m_spinner->isHidden(); }

// The tint is baked into the pixmap, so it has to be rendered again for each new symbol, active
// state or palette. The device pixel ratio keeps it sharp on dense screens.
void DocumentStripTab::restyle() {
    const QColor tint = m_active ? UiStyle::accent(palette()) : UiStyle::secondary(palette());
    m_icon->setPixmap(SymbolCatalog::pixmap(m_symbol, 12, tint, devicePixelRatioF()));
    m_title->setFont(UiStyle::font(11.5, m_active ? QFont::Medium : QFont::Normal));
    update();
}

void DocumentStripTab::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void DocumentStripTab::paintEvent(QPaintEvent*) {
    if (!m_active) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(UiStyle::withOpacity(UiStyle::secondary(palette()), 0.18));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

// Activates on the press, not the release. A left press on the close control is taken by that
// button and doesn't arrive here, so closing a tab doesn't activate it first; other buttons get
// QWidget's default handling.
void DocumentStripTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    Q_EMIT activateRequested();
    event->accept();
}

// The strip.

DocumentTabStrip::DocumentTabStrip(EditorSession& session, const QString& browserTitle, const QString& browserSymbol,
                                   QWidget* parent)
    : QWidget(parent), m_session(&session) {
    setObjectName(QStringLiteral("documentTabStrip"));
    setAccessibleName(QStringLiteral("Open documents"));
    setFixedHeight(stripHeight);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, UiStyle::textBackground(palette()));
    setPalette(background);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 0, 0);
    layout->setSpacing(0);
    m_browser = new DocumentStripTab(browserSymbol, false, this);
    m_browser->setTitle(browserTitle);
    m_browser->setAccessibleName(QStringLiteral("File browser"));
    // No active document is how the session says that the browser is in front, so this tab clears
    // the id.
    connect(m_browser, &DocumentStripTab::activateRequested, this, [this] {
        if (m_session) m_session->setActiveDocumentID(std::nullopt);
    });
    layout->addWidget(m_browser, 0, Qt::AlignVCenter);

    m_divider = new QWidget(this);
    auto* dividerLayout = new QHBoxLayout(m_divider);
    dividerLayout->setContentsMargins(6, 0, 6, 0);
    auto* line = new QFrame(m_divider);
    line->setFixedSize(1, 16);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, UiStyle::separator(palette()));
    line->setPalette(linePalette);
    dividerLayout->addWidget(line);
    layout->addWidget(m_divider, 0, Qt::AlignVCenter);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the width of the viewport, which is why it ends in a stretch item:
    // that takes the spare room and keeps the tabs at their own width on the left.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 4, 6, 4);
    m_rowLayout->setSpacing(2);
    m_rowLayout->addStretch(1);
    // Hands the row, created without a parent, over to the scroll area, which then owns it.
    m_scroll->setWidget(m_row);
    layout->addWidget(m_scroll, 1);

    connect(&session, &EditorSession::documentsChanged, this, &DocumentTabStrip::rebuild);
    connect(&session, &EditorSession::activeDocumentIDChanged, this, &DocumentTabStrip::refresh);
    rebuild();
}

// Network file stores, cloud object stores and cell values each share one symbol; the last return
// covers values outside the enum.
QString DocumentTabStrip::documentSymbol(const EditorDocument& document) {
    switch (document.identity().provider) {
    case DocumentProvider::local:
        return QStringLiteral("doc.text");
    case DocumentProvider::ftp:
    case DocumentProvider::sftp:
    case DocumentProvider::webdav:
    case DocumentProvider::smb:
        return QStringLiteral("externaldrive.connected.to.line.below");
    case DocumentProvider::s3:
    case DocumentProvider::azureBlob:
        return QStringLiteral("cloud");
    case DocumentProvider::cellValue:
        return QStringLiteral("curlybraces");
    }
    return QStringLiteral("doc.text");
}

// Yields, for example, "notes.txt, Local, unsaved changes, saving". The saving part follows the
// save state itself, whereas the spinner follows showsSaveActivity(), so a save can be spoken
// without being drawn. Once the session is gone, the document's own display name stands in for the
// tab title.
QString DocumentTabStrip::accessibleNameOf(const EditorDocument& document) const {
    QString name = (m_session ? m_session->tabTitle(document) : document.displayName()) + QStringLiteral(", ") +
                   documentProviderLabel(document.identity().provider);
    if (document.isDirty()) name += QStringLiteral(", unsaved changes");
    if (document.saveState().kind == DocumentSaveState::Kind::saving) name += QStringLiteral(", saving");
    return name;
}

void DocumentTabStrip::rebuild() {
    for (DocumentStripTab* tab : std::as_const(m_tabs)) {
        // The old tab lives on until the event loop deletes it, so it must leave the layout now;
        // otherwise the positions used for the new tabs below would be off.
        m_rowLayout->removeWidget(tab);
        // Deleted later because this may run inside a signal from that very tab: a click on its
        // close control can lead through requestClose() back to here, and deleting the sender at
        // once would pull it away from under its own call.
        tab->deleteLater();
    }
    m_tabs.clear();
    m_tabIDs.clear();
    if (m_session) {
        for (const std::shared_ptr<EditorDocument>& shared : m_session->documents()) {
            EditorDocument* document = shared.get();
            auto* tab = new DocumentStripTab(documentSymbol(*document), true, m_row);
            // The handlers hold the document weakly, so a tab waiting for deletion neither keeps a
            // closed document alive nor reaches into a destroyed one.
            const QPointer<EditorDocument> weak(document);
            connect(tab, &DocumentStripTab::activateRequested, this, [this, weak] {
                if (!m_session || !weak) return;
                m_session->setActiveDocumentID(weak->id());
                // Also for the tab already in front: the person looks again.
                (void)weak->checkForExternalChange();
            });
            connect(tab, &DocumentStripTab::closeRequested, this, [this, weak] {
                if (!m_session || !weak) return;
                // The shared pointer keeps the document alive for the length of the request, even
                // if the session lets go of it meanwhile. It is null when the session no longer
                // has the document, and the click then does nothing.
                if (const auto held = m_session->sharedDocument(weak->id())) (void)m_session->requestClose(held);
            });
            // The list's size before appending is the new tab's position: 0 for the first, 1 for
            // the second, and always ahead of the closing stretch.
            m_rowLayout->insertWidget(m_tabs.size(), tab);
            m_tabs.append(tab);
            m_tabIDs.append(document->id());
            watch(document);
        }
    }
    // New tabs have no title, active state or dirty mark until this call fills them in.
    refresh();
}

// Called again at each rebuild for documents that stay open. The unique connection stops these
// calls from piling up: without it, three rebuilds would leave one signal triggering three
// refreshes. It depends on connecting to a member function, as Qt can't recognise a repeated
// lambda.
void DocumentTabStrip::watch(EditorDocument* document) {
    // Connections die with the document or the strip; a rebuilt tab list is looked up by id.
    for (auto signal : {&EditorDocument::isDirtyChanged, &EditorDocument::showsSaveActivityChanged,
                        &EditorDocument::saveStateChanged})
        connect(document, signal, this, &DocumentTabStrip::refresh, Qt::UniqueConnection);
}

void DocumentTabStrip::refresh() {
    const std::optional<QUuid> active = m_session ? m_session->activeDocumentID() : std::nullopt;
    m_browser->setActive(!active);
    m_divider->setVisible(!m_tabs.isEmpty());
    for (qsizetype i = 0; i < m_tabs.size(); ++i) {
        // The lookup may find nothing, as when the session has dropped the document but the tabs
        // aren't rebuilt yet; that tab then keeps its last look.
        EditorDocument* document = m_session ? m_session->document(m_tabIDs.at(i)) : nullptr;
        if (!document) continue;
        DocumentStripTab* tab = m_tabs.at(i);
        tab->setTitle(m_session->tabTitle(*document));
        tab->setActive(active == document->id());
        tab->setBusy(document->showsSaveActivity());
        // Needs no null check, because rebuild() creates every tab in m_tabs as closable.
        tab->closeControl()->setDirty(document->isDirty());
        tab->setAccessibleName(accessibleNameOf(*document));
    }
}

#include "moc_DocumentTabStrip.cpp"
