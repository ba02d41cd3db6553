/*
 * Lends the one terminal view of an SSH session model to whichever tab presentation is on screen.
 * TerminalHost::emulator builds the view on first use, wires it to the model in both directions
 * and files it in a map; a host then attaches it to its slot. A slot that lets go moves the view
 * to a hidden holder instead of deleting it, so the screen contents outlast the tab. The view ends
 * with its model, and handlers on both destroyed signals keep the map from holding dangling
 * entries.
 */
#include "ssh/ui/TerminalHost.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "common/UrlOpener.h"
#include "common/threads/QueuedCall.h"
#include "ssh/SSHTerminalModel.h"
#include "ssh/TerminalTheme.h"
#include "ssh/ui/TerminalWidget.h"
#include "common/MonospaceFont.h"

#include <QHash>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {
// One inset view per model, view-side: the model holds no widget.
QHash<const SSHTerminalModel*, TerminalInsetView*>& terminalEmulators() {
    static QHash<const SSHTerminalModel*, TerminalInsetView*> map;
    return map;
}
}  // namespace

TerminalInsetView::TerminalInsetView(TerminalWidget* terminal, QWidget* parent) : QWidget(parent), terminal_(terminal) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    // The layout reparents the terminal to this view, so deleting the view deletes the terminal
    // with it.
    layout->addWidget(terminal_);
    setAutoFillBackground(true);
    syncBackground();
}

// The Window colour is what the automatic background fill paints, so this has to run after each
// change of the terminal's background.
void TerminalInsetView::syncBackground() {
    QPalette p = palette();
    p.setColor(QPalette::Window, terminal_->backgroundColor());
    setPalette(p);
}

void TerminalInsetView::mousePressEvent(QMouseEvent* event) {
    terminal_->setFocus(Qt::MouseFocusReason);
    event->accept();
}

TerminalSlot::TerminalSlot(QWidget* parent) : QWidget(parent) {}

TerminalSlot::~TerminalSlot() { detach(); }

void TerminalSlot::attach(TerminalInsetView* view) {
    if (held_ == view) return;
    detach();
    held_ = view;
    if (!view) return;
    // setParent also takes the view from any other slot that still points at it; the parent checks
    // in that slot then leave the view alone. It hides the widget as well, hence the show below.
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    if (isVisible()) scheduleFocus();
}

void TerminalSlot::detach() {
    // If another slot has taken the view, only the pointer is forgotten. Otherwise the view must
    // leave now, because Qt deletes a slot's children with the slot.
    if (held_ && held_->parentWidget() == this) {
        held_->hide();
        held_->setParent(TerminalHost::parkingHolder());
    }
    held_ = nullptr;
}

void TerminalSlot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleFocus();
}

void TerminalSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (held_ && held_->parentWidget() == this) held_->setGeometry(rect());
}

// Runs once the current event is handled, when visibility and focus have settled. The timer is
// bound to this slot, so a slot destroyed first gets no call.
void TerminalSlot::scheduleFocus() { QTimer::singleShot(0, this, &TerminalSlot::focusTerminal); }

void TerminalSlot::focusTerminal() {
    if (!held_ || held_->parentWidget() != this || !isVisible()) return;
    QWidget* w = window();
    QWidget* focused = w->focusWidget();
    if (focused == nullptr || focused == w) held_->terminal()->setFocus(Qt::OtherFocusReason);
}

TerminalHost::TerminalHost(SSHTerminalModel* model, QWidget* parent)
    : QWidget(parent), model_(model), slot_(new TerminalSlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slot_);
    TerminalInsetView* view = emulator(model);
    PreferencesHub& hub = PreferencesHub::instance();
    connect(&hub, &PreferencesHub::orvelTerminalPreferencesChanged, this, &TerminalHost::terminalPreferencesDidChange,
            Qt::QueuedConnection);
    connect(&hub, &PreferencesHub::orvelPreferencesDidChangeExternally, this,
            &TerminalHost::terminalPreferencesDidChange, Qt::QueuedConnection);
    // A reused view may have been parked while preferences changed, and only hosts listen for
    // changes, so they are applied again before the view is shown.
    applyTerminalPreferences(view->terminal());
    view->syncBackground();
    slot_->attach(view);
}

TerminalHost::~TerminalHost() {
    // The inset view outlives this presentation.
    slot_->detach();
}

TerminalInsetView* TerminalHost::insetView() const { return slot_->held(); }

TerminalWidget* TerminalHost::terminal() const { return slot_->held() ? slot_->held()->terminal() : nullptr; }

void TerminalHost::terminalPreferencesDidChange() {
    if (TerminalInsetView* view = slot_->held()) {
        applyTerminalPreferences(view->terminal());
        view->syncBackground();
    }
}

TerminalInsetView* TerminalHost::existingEmulator(const SSHTerminalModel* model) {
    return terminalEmulators().value(model, nullptr);
}

TerminalInsetView* TerminalHost::emulator(SSHTerminalModel* model) {
    if (TerminalInsetView* existing = existingEmulator(model)) return existing;
    auto* terminal = new TerminalWidget;
    auto* view = new TerminalInsetView(terminal, parkingHolder());
    view->hide();
    QPointer<TerminalWidget> weakTerminal(terminal);
    QPointer<SSHTerminalModel> weakModel(model);
    model->onOutput = [weakTerminal, weakModel](const QByteArray& bytes) {
        if (weakTerminal)
            weakTerminal->feed(bytes);
        else if (weakModel)
            weakModel->outputDrawn(bytes.size());  // nobody left to draw them
    };
    // The reads follow what the terminal has drawn.
    model->outputPaced = true;
    // Reports the bytes back to the model. With the terminal as context, the connection ends when
    // the terminal does.
    QObject::connect(terminal, &TerminalWidget::drawn, terminal, [weakModel](qint64 bytes) {
        if (weakModel) weakModel->outputDrawn(bytes);
    });
    QObject::connect(terminal, &TerminalWidget::sendRequested, terminal, [weakModel](const QByteArray& bytes) {
        if (weakModel) weakModel->send(bytes);
    });
    QObject::connect(terminal, &TerminalWidget::sizeChanged, terminal, [weakModel](int cols, int rows) {
        if (!weakModel) return;
        // The model may be gone by the time the queued call runs, so the guard is checked again
        // inside it.
        queueCall(weakModel.data(), [weakModel, cols, rows] {
            if (weakModel) weakModel->resize(cols, rows);
        });
    });
    QObject::connect(terminal, &TerminalWidget::openLinkRequested, terminal,
                     [](const QString& text) { openLink(text); });
    terminalEmulators().insert(model, view);
    // A plain address for map lookups only: a QPointer is already null when destroyed is emitted.
    const SSHTerminalModel* key = model;
    QObject::connect(model, &QObject::destroyed, view, [key] {
        // take removes the entry before the delete, so the view's own destroyed handler below
        // finds nothing left to remove.
        if (TerminalInsetView* v = terminalEmulators().take(key)) delete v;
    });
    QObject::connect(view, &QObject::destroyed, [key, view, weakModel] {
        // Compared first, so that a newer view filed under the same address keeps its entry.
        if (terminalEmulators().value(key) == view) terminalEmulators().remove(key);
        // What the terminal had not drawn yet never will be: the reads must not wait for it.
        if (weakModel) {
            weakModel->outputPaced = false;
            weakModel->outputDrawn(std::numeric_limits<qint64>::max());
        }
    });
    return view;
}

void TerminalHost::applyTerminalPreferences(TerminalWidget* terminal) {
    if (!terminal) return;
    const TerminalAppearance a = TerminalAppearance::read(OrvelPreferences::shared());
    // Setting a font rebuilds the glyph tables and may resize the grid, so small differences are
    // skipped: 13 to 13.5 points changes nothing, 13 to 14 does.
    if (std::abs(terminal->terminalFont().pointSizeF() - a.fontPointSize) > 0.5) {
        QFont f = monospaceFont();
        f.setPointSizeF(a.fontPointSize);
        f.setWeight(QFont::Normal);
        f.setItalic(false);
        terminal->setTerminalFont(f);
    }
    // Without colours for the theme the terminal keeps the ones it has.
    if (const auto colors = TerminalThemes::colors(a.theme)) {
        terminal->setBackgroundColor(colors->background);
        terminal->setForegroundColor(colors->foreground);
        terminal->setCursorColor(colors->cursor);
    }
    terminal->setCursorStyle(a.cursorStyle);
}

bool TerminalHost::openLink(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty()) return false;
    } else if (scheme != QLatin1String("mailto") || url.path().isEmpty()) {
        return false;
    }
    return UrlOpener::shared()->open(url);
}

QWidget* TerminalHost::parkingHolder() {
    static QPointer<QWidget> holder;
    // The holder has no parent; the QPointer notices if it was deleted and a new one is made.
    if (!holder) {
        holder = new QWidget;
        holder->setAttribute(Qt::WA_DontShowOnScreen);
        holder->hide();
    }
    return holder;
}

#include "moc_TerminalHost.cpp"
