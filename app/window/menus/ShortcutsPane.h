#pragma once

#include "shell/ShortcutStore.h"

#include <QList>
#include <QString>
#include <QWidget>

class QGroupBox;
class QKeySequence;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QVBoxLayout;
class ShortcutRecorderView;

// Every key combination of the menu bar, read off its menus for reference.
namespace MenuShortcutReference {
struct Item {
    QString title;  // the item's title after those of the submenus on the way, each with " › "
    QString keys;
    bool operator==(const Item&) const = default;
};
struct Group {
    QString menu;
    QList<Item> items;
};
// An item whose title changes with the key window lists this property's title when it has one.
inline constexpr char listedTitleKey[] = "orvelListedTitle";
// A group per top-level menu holding at least one item with a shortcut; none without a bar.
QList<Group> groups(const QMenuBar* bar);
// The menu's items with a shortcut, depth first; separators and hidden items are passed over
// with everything below them, and an item already listed with the same keys is not added again.
void collectItems(const QMenu* menu, const QString& prefix, QList<Item>& list);
// The native text of the sequence's first combination ("Ctrl+Alt+M").
QString keyText(const QKeySequence& sequence);
}  // namespace MenuShortcutReference

// The Shortcuts pane: a recorder per customisable command of the database tab, "Reset All",
// and the menu bar's shortcuts for reference, read again each time the pane is shown.
class ShortcutsPane : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsPane(ShortcutStore& store, QWidget* parent = nullptr);

    const QList<ShortcutRecorderView*>& recorders() const { return m_recorders; }
    QPushButton* resetAllButton() const { return m_resetAll; }
    const QList<MenuShortcutReference::Group>& menuShortcuts() const { return m_menuShortcuts; }
    // The sections of the reference, one per group, in order; the first carries the header.
    const QList<QGroupBox*>& referenceSections() const { return m_referenceSections; }
    QLabel* referenceHeading() const { return m_heading; }
    QLabel* referenceDescription() const { return m_description; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showReference();

    ShortcutStore& m_store;
    QVBoxLayout* m_column = nullptr;
    QList<ShortcutRecorderView*> m_recorders;
    QPushButton* m_resetAll = nullptr;
    QList<MenuShortcutReference::Group> m_menuShortcuts;
    QList<QWidget*> m_referenceWidgets;
    QList<QGroupBox*> m_referenceSections;
    QLabel* m_heading = nullptr;
    QLabel* m_description = nullptr;
};
