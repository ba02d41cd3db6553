/*
 * Stacks a handed-in settings view over a divider and a footer bar, and ties the footer's button
 * to the window state. The constructor connects the state's signals to refresh(), which alone
 * decides whether the button is enabled, and a click goes to showAutomationLog().
 */
#include "window/AutomationPane.h"

#include "library/records/SidebarItem.h"
#include "shell/UIState.h"
#include "widgets/ui/UiStyle.h"
#include "window/menus/WindowCommands.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AutomationPane::AutomationPane(UIState* ui, QWidget* settings, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_settings(settings) {
    setObjectName(QStringLiteral("automationPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a settings view the stretch takes its space, which keeps the bar at the bottom.
    if (m_settings) {
        m_settings->setParent(this);
        column->addWidget(m_settings, 1);
    } else {
        column->addStretch(1);
    }
    auto* divider = new Divider(Qt::Horizontal, this);
    column->addWidget(divider);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 16, 8);
    m_note = UiStyle::plainLabel(QStringLiteral("Every command automation runs is recorded in the Automation Log."));
    m_note->setFont(UiStyle::font(11));
    UiStyle::setTextColor(m_note, UiStyle::secondary(m_note->palette()));
    bar->addWidget(m_note);
    bar->addStretch(1);
    m_showLog = new QPushButton(QStringLiteral("Show Automation Log"), this);
    bar->addWidget(m_showLog);
    column->addLayout(bar);
    connect(m_showLog, &QPushButton::clicked, this, &AutomationPane::showAutomationLog);
    if (m_ui) {
        connect(m_ui, &UIState::isMainWindowOpenChanged, this, &AutomationPane::refresh);
        // Gone with the state: the button cannot act any more.
        connect(m_ui, &QObject::destroyed, this, &AutomationPane::refresh);
    }
    // Comes last because refresh() dereferences m_showLog.
    refresh();
}

// Qt clears a QPointer before destroyed is emitted, so when that signal leads here m_ui is already
// null and the button turns off.
void AutomationPane::refresh() { m_showLog->setEnabled(m_ui && m_ui->isMainWindowOpen()); }

void AutomationPane::showAutomationLog() {
    if (!m_ui) return;
    // No window is opened from here: the button is off while none is open.
    showSidebarItem(*m_ui, SidebarItem::automationLog(), {});
}

#include "moc_AutomationPane.cpp"
