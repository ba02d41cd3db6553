#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class UIState;

// The Automation pane: the automation settings view above a bar that says automation is
// recorded and shows the automation log in the main window. The button works while the
// window's state exists and the main window is open.
class AutomationPane : public QWidget {
    Q_OBJECT
public:
    // `settings` is the automation settings view, owned by the pane from now on.
    AutomationPane(UIState* ui, QWidget* settings, QWidget* parent = nullptr);

    QWidget* settingsView() const { return m_settings; }
    QPushButton* showLogButton() const { return m_showLog; }
    QLabel* note() const { return m_note; }

    // Leaves the tabs for the selection, saves the session, selects the automation log and
    // brings the main window forward.
    void showAutomationLog();

private:
    void refresh();

    QPointer<UIState> m_ui;
    QWidget* m_settings = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_showLog = nullptr;
};
