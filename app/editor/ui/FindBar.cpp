/*
 * Builds the find and replace rows and ties them to an EditorViewBridge in a loop: user input
 * calls the bridge, the bridge's change signals run refresh(), and refresh() writes the bridge's
 * state back into the widgets. Because of that loop, refresh() must change widgets without setting
 * off the calls that user input makes. Replace All also uses a flag in the bar, set at the click
 * and taken down when the bridge reports the end.
 */
#include "editor/ui/FindBar.h"

#include "editor/EditorViewBridge.h"
#include "editor/ui/FindBarButtonStyle.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr qreal symbolSize = 12;

// The pixmap is drawn with the palette and pixel ratio that parent has at this call, so parent
// must not be null.
QLabel* symbolLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(
        SymbolCatalog::pixmap(name, symbolSize, UiStyle::secondary(parent->palette()), parent->devicePixelRatioF()));
    label->setProperty("orvelSymbol", name);
    return label;
}

void setSymbol(FindBarButtonStyle* button, const QString& name, const QColor& tint) {
    button->setIcon(SymbolCatalog::icon(name, symbolSize, tint));
    button->setProperty("orvelSymbol", name);
    button->setProperty("orvelSymbolTint", tint);
}

QString withShortcut(const QString& text, const QKeySequence& keys) {
    return text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + u')';
}

QLineEdit* field(const QString& placeholder, const QString& accessibleName, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(accessibleName);
    edit->setFont(UiStyle::font(12));
    edit->setMaximumWidth(FindBar::fieldMaximumWidth);
    edit->setClearButtonEnabled(false);
    return edit;
}

}  // namespace

// Only a count of exactly 1 takes the singular, so 0 gives "Replaced 0 matches."
QString FindBar::replaceAllSummary(qsizetype count, bool stopped) {
    const QString summary = QStringLiteral("Replaced ") + QString::number(count) +
                            (count == 1 ? QStringLiteral(" match.") : QStringLiteral(" matches."));
    if (!stopped) return summary;
    return summary + QStringLiteral(" Replace All stopped there: the text was changed while it went on.");
}

// A null bridge is accepted: the widgets are built, but nothing is connected to a bridge and
// refresh() returns at once.
FindBar::FindBar(std::shared_ptr<EditorViewBridge> bridge, QWidget* parent)
    : QWidget(parent), m_bridge(std::move(bridge)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 8, 12, 8);
    stack->setSpacing(6);

    auto* findRow = new QWidget(this);
    auto* find = new QHBoxLayout(findRow);
    find->setContentsMargins(0, 0, 0, 0);
    find->setSpacing(8);
    find->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), this));
    m_findField = field(QStringLiteral("Find"), QStringLiteral("Find text"), findRow);
    find->addWidget(m_findField, 1);
    m_status = new QLabel(findRow);
    m_status->setTextFormat(Qt::PlainText);
    const QFont statusFont = UiStyle::font(11);
    m_status->setFont(statusFont);
    // Keeps room for short statuses, so the buttons to the right do not shift while the text
    // changes within this width.
    m_status->setMinimumWidth(74);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    find->addWidget(m_status);

    m_previous = new FindBarButtonStyle(iconButtonWidth, findRow);
    setSymbol(m_previous, QStringLiteral("chevron.up"), palette().color(QPalette::ButtonText));
    m_previous->setToolTip(withShortcut(QStringLiteral("Find Previous"), QKeySequence(QStringLiteral("Ctrl+Shift+G"))));
    m_previous->setAccessibleName(QStringLiteral("Find previous"));
    find->addWidget(m_previous);
    m_next = new FindBarButtonStyle(iconButtonWidth, findRow);
    setSymbol(m_next, QStringLiteral("chevron.down"), palette().color(QPalette::ButtonText));
    m_next->setToolTip(withShortcut(QStringLiteral("Find Next"), QKeySequence(QStringLiteral("Ctrl+G"))));
    m_next->setAccessibleName(QStringLiteral("Find next"));
    find->addWidget(m_next);

    m_options = new FindBarButtonStyle(iconButtonWidth, findRow);
    setSymbol(m_options, QStringLiteral("slider.horizontal.3"), palette().color(QPalette::ButtonText));
    m_options->setAccessibleName(QStringLiteral("Search options"));
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // setMenu() does not take ownership, so the button as parent is what deletes the menu.
    auto* menu = new QMenu(m_options);
    m_case = menu->addAction(QStringLiteral("Match Case"));
    m_wholeWords = menu->addAction(QStringLiteral("Whole Words"));
    m_regularExpression = menu->addAction(QStringLiteral("Regular Expression"));
    for (QAction* action : {m_case, m_wholeWords, m_regularExpression}) action->setCheckable(true);
    m_options->setMenu(menu);
    find->addWidget(m_options);

    // Gets no symbol or tooltip here, as both depend on whether the replace row is visible; the
    // refresh() call that ends the constructor sets them.
    m_replaceToggle = new FindBarButtonStyle(iconButtonWidth, findRow);
    find->addWidget(m_replaceToggle);
    m_done = new FindBarButtonStyle(std::nullopt, findRow);
    m_done->setText(QStringLiteral("Done"));
    find->addWidget(m_done);
    find->addStretch(1);
    stack->addWidget(findRow);

    m_replaceRow = new QWidget(this);
    auto* replace = new QHBoxLayout(m_replaceRow);
    replace->setContentsMargins(0, 0, 0, 0);
    replace->setSpacing(8);
    replace->addWidget(symbolLabel(QStringLiteral("arrow.2.squarepath"), this));
    m_replaceField = field(QStringLiteral("Replace with"), QStringLiteral("Replacement text"), m_replaceRow);
    replace->addWidget(m_replaceField, 1);
    m_replace = new FindBarButtonStyle(std::nullopt, m_replaceRow);
    m_replace->setText(QStringLiteral("Replace"));
    replace->addWidget(m_replace);
    m_replaceAll = new FindBarButtonStyle(std::nullopt, m_replaceRow);
    m_replaceAll->setText(QStringLiteral("Replace All"));
    replace->addWidget(m_replaceAll);
    replace->addStretch(1);
    stack->addWidget(m_replaceRow);

    // Escape closes the bar wherever the focus is inside it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The default context covers the whole window and would take Escape from the text as well.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_done, &QToolButton::click);

    EditorViewBridge* b = m_bridge.get();
    if (b) {
        // textEdited comes from the user's edits only, not from setText(), so refresh() can write
        // to the field without sending the text back to the bridge.
        connect(m_findField, &QLineEdit::textEdited, b, &EditorViewBridge::setFindText);
        connect(m_findField, &QLineEdit::returnPressed, b, &EditorViewBridge::findNext);
        connect(m_replaceField, &QLineEdit::textEdited, b, &EditorViewBridge::setReplaceText);
        connect(m_previous, &QToolButton::clicked, b, &EditorViewBridge::findPrevious);
        connect(m_next, &QToolButton::clicked, b, &EditorViewBridge::findNext);
        connect(m_case, &QAction::toggled, b, &EditorViewBridge::setCaseSensitive);
        connect(m_wholeWords, &QAction::toggled, b, &EditorViewBridge::setMatchesWholeWords);
        connect(m_regularExpression, &QAction::toggled, b, &EditorViewBridge::setUsesRegularExpression);
        connect(m_replaceToggle, &QToolButton::clicked, b, [b] { b->setReplaceVisible(!b->isReplaceVisible()); });
        connect(m_done, &QToolButton::clicked, b, &EditorViewBridge::closeFindBar);
        connect(m_replace, &QToolButton::clicked, b, &EditorViewBridge::replaceCurrent);
        connect(m_replaceAll, &QToolButton::clicked, this, [this] {
            if (!m_bridge) return;
            // Set before the call, so that an end reported from inside replaceAll() is caught; a
            // flag set afterwards would miss it and then claim the end of some later run.
            m_summaryAwaited = true;
            m_bridge->replaceAll();
        });
        // Only the bar's own Replace All has its summary shown.
        connect(b, &EditorViewBridge::replaceAllEnded, this, [this](qsizetype count, bool stopped) {
            // Reads and clears the flag before the signal goes out, so one click gives at most one
            // summary and a slot that starts another Replace All finds the flag free to set.
            if (std::exchange(m_summaryAwaited, false))
                Q_EMIT replaceAllSummaryChanged(replaceAllSummary(count, stopped));
        });
        // The braces deduce a single pointer type, so this list takes only signals of the same
        // signature; one with other parameters needs its own connect(). refresh() rereads
        // everything, so it does not matter which of them fired.
        for (auto signal : {&EditorViewBridge::findTextChanged, &EditorViewBridge::replaceTextChanged,
                            &EditorViewBridge::isFindBarVisibleChanged, &EditorViewBridge::isReplaceVisibleChanged,
                            &EditorViewBridge::isCaseSensitiveChanged, &EditorViewBridge::matchesWholeWordsChanged,
                            &EditorViewBridge::usesRegularExpressionChanged, &EditorViewBridge::matchesChanged,
                            &EditorViewBridge::currentMatchIndexChanged, &EditorViewBridge::isAwaitingMatchesChanged})
            connect(b, signal, this, &FindBar::refresh);
        connect(b, &EditorViewBridge::findFieldFocusRequestsChanged, this, &FindBar::focusFieldSoon);
    }
    refresh();
}

void FindBar::refresh() {
    if (!m_bridge) return;
    const EditorViewBridge& b = *m_bridge;
    // setText() moves the caret to the end, so it is skipped when the text already matches.
    // Otherwise a letter typed in the middle of the field would go to the bridge, and the
    // refresh() that follows would throw the caret to the end.
    if (m_findField->text() != b.findText()) m_findField->setText(b.findText());
    if (m_replaceField->text() != b.replaceText()) m_replaceField->setText(b.replaceText());
    const std::pair<QAction*, bool> options[] = {{m_case, b.isCaseSensitive()},
                                                 {m_wholeWords, b.matchesWholeWords()},
                                                 {m_regularExpression, b.usesRegularExpression()}};
    for (const auto& [action, on] : options) {
        // Without this, setChecked() would emit toggled and call the bridge's setter again from
        // inside its own change signal. The block ends with each pass of the loop.
        const QSignalBlocker quiet(action);
        action->setChecked(on);
    }

    // While a long text's matches are awaited the last question's are not offered.
    const bool found = !b.matches().isEmpty() && !b.isAwaitingMatches();
    const QString status = b.matchStatus();
    m_status->setText(status);
    m_status->setAccessibleName(status.isEmpty() ? QStringLiteral("No search") : status);
    QPalette statusPalette = m_status->palette();
    // Orange marks a finished search without a hit. With "abc" typed and its matches still
    // awaited, found is false and the buttons are off, but the colour stays secondary; it turns
    // orange only once the wait ends with an empty list.
    const QColor colour =
        !found && !b.findText().isEmpty() && !b.isAwaitingMatches() ? UiStyle::orange() : UiStyle::secondary(palette());
    statusPalette.setColor(QPalette::WindowText, colour);
    m_status->setPalette(statusPalette);
    for (QWidget* button : {static_cast<QWidget*>(m_previous), static_cast<QWidget*>(m_next),
                            static_cast<QWidget*>(m_replace), static_cast<QWidget*>(m_replaceAll)})
        button->setEnabled(found);

    if (b.isReplaceVisible()) {
        setSymbol(m_replaceToggle, QStringLiteral("chevron.up.chevron.down"), UiStyle::accent(palette()));
        m_replaceToggle->setToolTip(QStringLiteral("Hide Replace"));
        m_replaceToggle->setAccessibleName(QStringLiteral("Hide replace"));
    } else {
        setSymbol(m_replaceToggle, QStringLiteral("arrow.2.squarepath"), UiStyle::secondary(palette()));
        m_replaceToggle->setToolTip(QStringLiteral("Show Replace"));
        m_replaceToggle->setAccessibleName(QStringLiteral("Show replace"));
    }
    m_replaceRow->setVisible(b.isReplaceVisible());
    setVisible(b.isFindBarVisible());
}

// Qt sends a show event each time the bar reappears, so only the first one moves the focus; later
// openings depend on the bridge's focus request.
void FindBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shownOnce) return;
    m_shownOnce = true;
    focusFieldSoon();
}

void FindBar::focusFieldSoon() {
    // On the next turn, once the field is on screen.
    QTimer::singleShot(0, this, [this] {
        // The bar can be closed again before the timer fires, hence the test. With the bar as the
        // timer's context, the call is dropped if the bar is destroyed first.
        if (isVisible()) m_findField->setFocus(Qt::OtherFocusReason);
    });
}

#include "moc_FindBar.cpp"
