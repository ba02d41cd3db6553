/*
 * Records a key combination for one action and keeps the row's buttons in step with the store.
 * Starting a recording puts an event filter on the application, which hands each key press to
 * handleKeyDown(); that either refuses it and keeps recording, or writes it to the store and
 * stops. The store holds the shortcut itself, and refresh() redraws the row from it and from
 * recording_ after every start, stop or store change.
 */
#include "window/menus/ShortcutRecorderView.h"
#include "window/menus/ShortcutRecorderViewTesting.h"

#include "window/menus/MenuSeparatorTidy.h"
#include "window/menus/ShortcutMenus.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

namespace {

// Shared by all recorders in the process, so replacing the beep affects every row.
std::function<void()>& recorderBeep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

// A hidden button keeps its space in the layout, so the key button does not shift when the remove
// or reset button comes and goes.
void keepSizeWhenHidden(QWidget* w) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
}

}  // namespace

// An empty function restores the application's beep, so the stored one can be called without a
// test.
void ShortcutRecorderViewTesting::setBeep(std::function<void()> beep) {
    recorderBeep() = beep ? std::move(beep) : [] { QApplication::beep(); };
}

ShortcutRecorderView::ShortcutRecorderView(ShortcutAction action, ShortcutStore& store, QWidget* parent)
    : QWidget(parent), action_(action), store_(store) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    conflictLabel_ = new QLabel(this);
    QFont small = conflictLabel_->font();
    small.setPointSizeF(10.5);
    conflictLabel_->setFont(small);
    UiStyle::setTextColor(conflictLabel_, QColor(255, 149, 0));
    conflictLabel_->setVisible(false);

    keyButton_ = new QPushButton(this);
    keyButton_->setMinimumWidth(64);
    QFont medium = keyButton_->font();
    medium.setPointSizeF(12);
    medium.setWeight(QFont::Medium);
    keyButton_->setFont(medium);
    // Keys typed while recording belong to the recorder, not to the button.
    keyButton_->setFocusPolicy(Qt::NoFocus);

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    removeButton_ = new QToolButton(this);
    removeButton_->setAutoRaise(true);
    removeButton_->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 14, secondary));
    removeButton_->setToolTip(QStringLiteral("Remove shortcut"));
    keepSizeWhenHidden(removeButton_);

    resetButton_ = new QToolButton(this);
    resetButton_->setAutoRaise(true);
    resetButton_->setIcon(SymbolCatalog::icon(QStringLiteral("arrow.uturn.backward"), 14, secondary));
    resetButton_->setToolTip(QStringLiteral("Reset to ") +
                             ShortcutStore::displayText(ShortcutActions::defaultShortcut(action_)));
    keepSizeWhenHidden(resetButton_);

    row->addWidget(conflictLabel_);
    row->addWidget(keyButton_);
    row->addWidget(removeButton_);
    row->addWidget(resetButton_);

    connect(keyButton_, &QPushButton::clicked, this, &ShortcutRecorderView::toggleRecording);
    connect(removeButton_, &QToolButton::clicked, this, [this] {
        // Recording ends before the store changes, so the next key typed is not taken as a new
        // shortcut for the action just cleared.
        stopRecording();
        store_.clearShortcut(action_);
        setConflict(std::nullopt);
    });
    connect(resetButton_, &QToolButton::clicked, this, [this] {
        stopRecording();
        store_.resetShortcut(action_);
        setConflict(std::nullopt);
    });
    // Changes made elsewhere, such as by another row or a reset, reach this row through the
    // signal; it keeps no copy of the shortcut that could go stale.
    connect(&store_, &ShortcutStore::customChanged, this, &ShortcutRecorderView::refresh);
    refresh();
}

// Only the filter is taken off here; stopRecording() would also redraw child widgets that are
// about to be destroyed.
ShortcutRecorderView::~ShortcutRecorderView() {
    if (recording_) qApp->removeEventFilter(this);
}

void ShortcutRecorderView::toggleRecording() {
    if (recording_)
        stopRecording();
    else
        startRecording();
}

// Calling this while already recording only clears the conflict and redraws. The flag and the
// filter change together, here and in stopRecording(), so recording_ tells whether the filter is
// installed.
void ShortcutRecorderView::startRecording() {
    setConflict(std::nullopt);
    if (!recording_) {
        recording_ = true;
        qApp->installEventFilter(this);
    }
    refresh();
}

void ShortcutRecorderView::stopRecording() {
    if (recording_) {
        recording_ = false;
        qApp->removeEventFilter(this);
    }
    refresh();
}

bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken here, so the key press comes to the recorder instead of firing a shortcut.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        handleKeyDown(*static_cast<QKeyEvent*>(event));
        return true;
    }
    // Mouse events pass through, so a second click on the key button still reaches
    // toggleRecording() and ends the recording.
    return QWidget::eventFilter(watched, event);
}

// A hidden row must not go on swallowing the keys of the whole application.
void ShortcutRecorderView::hideEvent(QHideEvent* event) {
    stopRecording();
    QWidget::hideEvent(event);
}

void ShortcutRecorderView::handleKeyDown(const QKeyEvent& event) {
    // A modifier pressed on its own is the start of a combination, not a refused one.
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return;
    default:
        break;
    }
    // Tested before the conversion and by key alone, so Escape cancels with or without modifiers
    // and can't be recorded as a shortcut. The stored shortcut stays as it was.
    if (event.key() == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    const auto combination = ShortcutStore::fromKeyEvent(event);
    // Each refusal beeps and returns without stopping, so the user can try another combination at
    // once.
    if (!combination) {
        recorderBeep()();
        return;
    }
    if (const auto other = store_.conflictingAction(*combination, action_)) {
        setConflict(QStringLiteral("Already used by ") + ShortcutActions::title(*other));
        recorderBeep()();
        return;
    }
    // Without a main menu bar the search gets null and finds nothing, so only the store's own
    // actions can conflict. The title comes back without its mnemonic marker: an item “&Find” is
    // reported as “Find”.
    if (const auto title = ShortcutMenus::menuItemTitle(*combination, MenuSeparatorTidy::mainMenuBar())) {
        setConflict(QStringLiteral("Already used by the menu item “") + *title + QStringLiteral("”"));
        recorderBeep()();
        return;
    }
    store_.setShortcut(*combination, action_);
    stopRecording();
}

// Sets the value behind conflict() and the label together, so the two agree; nullopt empties and
// hides the label.
void ShortcutRecorderView::setConflict(const std::optional<QString>& text) {
    conflict_ = text;
    conflictLabel_->setText(text.value_or(QString()));
    conflictLabel_->setVisible(text.has_value());
}

void ShortcutRecorderView::refresh() {
    const KeyShortcut effective = store_.shortcut(action_);
    keyButton_->setText(recording_ ? QStringLiteral("Press keys…") : ShortcutStore::displayText(effective));
    keyButton_->setToolTip(recording_ ? QStringLiteral("Press the new key combination (Escape cancels)")
                                      : QStringLiteral("Click to change"));
    // Built from the row's own palette each time, not from the button's, so the recording
    // highlight is gone after the next refresh.
    QPalette p = palette();
    const bool primary = recording_ || !effective.key.isEmpty();
    p.setColor(QPalette::ButtonText,
               primary ? palette().color(QPalette::ButtonText) : palette().color(QPalette::PlaceholderText));
    if (recording_) p.setColor(QPalette::Button, palette().color(QPalette::Highlight));
    keyButton_->setPalette(p);
    // The two buttons depend on different things: an action without an effective shortcut has
    // nothing to remove, yet can still offer the reset if the store counts it as customized.
    removeButton_->setVisible(!effective.key.isEmpty());
    resetButton_->setVisible(store_.isCustomized(action_));
}

#include "moc_ShortcutRecorderView.cpp"
