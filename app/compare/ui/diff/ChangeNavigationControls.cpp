/*
 * Lets the user step through a diff's changes with two buttons or their shortcuts, and shows where
 * the navigator stands. A click asks the navigator for the index of the neighbouring change and
 * sends it back through `goToChange`. The navigator's signals then lead to `refresh`, which reads
 * the count and the status text anew, so no copy of either is kept here. Without a navigator the
 * buttons are disabled and the label says that there are no changes.
 */
#include "compare/ui/diff/ChangeNavigationControls.h"

#include "common/MonospaceFont.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ChangeNavigationControls::ChangeNavigationControls(DiffNavigator* navigator, int changedLines, QWidget* parent)
    : QWidget(parent), m_navigator(navigator) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    const QColor tint = UiStyle::secondary(palette());
    // The key names in `help` are written by hand, so a changed shortcut needs its tooltip changed
    // too.
    const auto make = [&](const char* symbol, const QKeySequence& keys, const QString& help, const QString& name) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setIcon(SymbolCatalog::icon(QString::fromLatin1(symbol), 12, tint));
        button->setShortcut(keys);
        button->setToolTip(help);
        button->setAccessibleName(name);
        buttons->addWidget(button);
        return button;
    };
    m_previous = make("chevron.up", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Up),
                      QStringLiteral("Previous change (Ctrl+Alt+Up)"), QStringLiteral("Previous change"));
    m_next = make("chevron.down", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Down),
                  QStringLiteral("Next change (Ctrl+Alt+Down)"), QStringLiteral("Next change"));
    row->addLayout(buttons);
    m_status = new QLabel(this);
    QFont digits = monospaceFont();  // digits of one width
    // 11 × 0.75 gives 8.25 points, hence the setter that takes fractions.
    digits.setPointSizeF(11 * 0.75);
    m_status->setFont(digits);
    // Keeps the row from changing width between short status texts; a longer text can still widen
    // it.
    m_status->setMinimumWidth(92);
    m_status->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    UiStyle::setTextColor(m_status, tint);
    row->addWidget(m_status);

    connect(m_previous, &QToolButton::clicked, this, [this] {
        // The navigator can be destroyed before the click; the pointer then reads null.
        if (!m_navigator) return;
        // Without an earlier change there is no index, and the click does nothing.
        if (const auto index = m_navigator->previousChange()) m_navigator->goToChange(*index);
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (!m_navigator) return;
        if (const auto index = m_navigator->nextChange()) m_navigator->goToChange(*index);
    });
    if (navigator) {
        connect(navigator, &DiffNavigator::countChanged, this, &ChangeNavigationControls::refresh);
        connect(navigator, &DiffNavigator::currentChanged, this, &ChangeNavigationControls::refresh);
    }
    // Comes last because it runs `refresh`, which uses both buttons and the label.
    setChangedLines(changedLines);
}

// The number of lines appears only in the tooltip and is separate from the navigator's count of
// changes: 1 gives "1 changed line", 0 gives "0 changed lines".
void ChangeNavigationControls::setChangedLines(int changedLines) {
    m_status->setToolTip(QString::number(changedLines) + QStringLiteral(" changed line") +
                         (changedLines == 1 ? QString() : QStringLiteral("s")));
    refresh();
}

void ChangeNavigationControls::refresh() {
    const int count = m_navigator ? m_navigator->count() : 0;
    // Both buttons depend on the count alone, not on the current position. A disabled button's
    // shortcut does not fire either.
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);
    m_status->setText(m_navigator ? m_navigator->statusText() : QStringLiteral("No changes"));
}

#include "moc_ChangeNavigationControls.cpp"
