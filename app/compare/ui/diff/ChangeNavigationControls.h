/*
 * Declares a row of controls that drives a `DiffNavigator` it does not own; the buttons and the
 * label belong to the widget.
 */
#pragma once

// Previous and next change (Ctrl+Alt+Up, Ctrl+Alt+Down) with the navigator's status beside them.
#include "compare/ui/diff/DiffNavigator.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

class ChangeNavigationControls : public QWidget {
    Q_OBJECT
public:
    ChangeNavigationControls(DiffNavigator* navigator, int changedLines, QWidget* parent = nullptr);
    void setChangedLines(int changedLines);

    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QLabel* statusLabel() const { return m_status; }

private:
    void refresh();

    // Turns null by itself when the navigator is destroyed, so test it before each use.
    QPointer<DiffNavigator> m_navigator;
    QToolButton* m_previous;
    QToolButton* m_next;
    QLabel* m_status;
};
