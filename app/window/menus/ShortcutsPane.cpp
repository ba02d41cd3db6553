/*
 * Builds a settings column with one recorder per customisable shortcut, a reset button, and a
 * read-only list of what the menu bar offers. The recorders and the button are made once in the
 * constructor and share one ShortcutStore, so a reset reaches the recorders through the store. The
 * reference is made afresh on each show event: groups() walks the main menu bar, collectItems()
 * descends into its submenus, and showReference() turns the result into form sections. Until the
 * first show, the reference accessors return empty lists and null labels.
 */
#include "window/menus/ShortcutsPane.h"

#include "shell/ui/SettingsForm.h"
#include "widgets/ui/UiStyle.h"
#include "window/menus/MenuSeparatorTidy.h"
#include "window/menus/ShortcutRecorderView.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace {

// A title as shown: "&&" is an ampersand, a lone "&" marks the mnemonic.
QString shownTitle(const QString& text) {
    QString out;
    out.reserve(text.size());
    // "Save && &Close" comes out as "Save & Close": the pair yields one ampersand and skips its
    // second half, while the lone one is dropped. A single "&" at the very end is dropped too, and
    // the bounds check keeps the look-ahead inside the text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out.append(QLatin1Char('&'));
                ++i;
            }
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

QLabel* plain(const QString& text) {
    QLabel* label = UiStyle::plainLabel(text);
    // Titles and key names are shown literally, so a "<" in one can't switch the label to rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

namespace MenuShortcutReference {

QList<Group> groups(const QMenuBar* bar) {
    QList<Group> out;
    if (!bar) return out;
    for (const QAction* top : bar->actions()) {
        const QMenu* menu = top->menu();
        if (!menu) continue;
        Group group{shownTitle(top->text()), {}};
        collectItems(menu, QString(), group.items);
        // A menu whose items all lack shortcuts leaves no empty section behind.
        if (!group.items.isEmpty()) out.append(group);
    }
    return out;
}

void collectItems(const QMenu* menu, const QString& prefix, QList<Item>& list) {
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        const QVariant listed = action->property(listedTitleKey);
        // The property wins whenever it is set, even over a different current text, so the listed
        // title doesn't depend on which window has the focus.
        const QString title = shownTitle(listed.isValid() ? listed.toString() : action->text());
        if (const QMenu* submenu = action->menu()) {
            // The prefix grows on the way down: an item "PDF" under File's submenu "Export" is
            // listed as "Export › PDF", since the top-level title goes into the group instead. A
            // submenu's own action is never listed, only what lies below it.
            collectItems(submenu, prefix + title + QStringLiteral(" \u203A "), list);
            continue;
        }
        if (action->shortcut().isEmpty()) continue;
        const Item item{prefix + title, keyText(action->shortcut())};
        // Both title and keys must match to count as a duplicate; the same title with other keys
        // gets its own row.
        if (!list.contains(item)) list.append(item);
    }
}

QString keyText(const QKeySequence& sequence) {
    // Indexing an empty sequence has no first combination to give, so it returns early.
    if (sequence.isEmpty()) return {};
    return QKeySequence(sequence[0]).toString(QKeySequence::NativeText);
}

}  // namespace MenuShortcutReference

ShortcutsPane::ShortcutsPane(ShortcutStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("shortcutsPane"));
    m_column = SettingsForm::column(this);
    for (const ShortcutSection& section : ShortcutStore::sections()) {
        QGroupBox* box = SettingsForm::section(m_column, section.title);
        auto* rows = new QFormLayout;
        for (const ShortcutAction action : section.actions) {
            auto* recorder = new ShortcutRecorderView(action, m_store, box);
            rows->addRow(plain(ShortcutActions::title(action)), recorder);
            m_recorders.append(recorder);
        }
        // The cast is unchecked: it relies on SettingsForm::section giving its box a vertical
        // layout. The same holds for the other two casts in this class.
        static_cast<QVBoxLayout*>(box->layout())->addLayout(rows);
    }
    QGroupBox* reset = SettingsForm::section(m_column);
    auto* row = new QHBoxLayout;
    row->addWidget(SettingsForm::secondaryText(
                       QStringLiteral("Click a shortcut, then press the new key combination. Escape cancels.")),
                   1);
    m_resetAll = new QPushButton(QStringLiteral("Reset All"), reset);
    row->addWidget(m_resetAll);
    static_cast<QVBoxLayout*>(reset->layout())->addLayout(row);
    // No question asked: the recorders follow the store and show their defaults at once.
    connect(m_resetAll, &QPushButton::clicked, this, [this] { m_store.resetAll(); });
}

void ShortcutsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reading the menus here rather than in the constructor picks up items added, hidden or
    // retitled since the last show.
    showReference();
}

void ShortcutsPane::showReference() {
    // Deletion waits for the event loop, so the old widgets may still sit in the column while the
    // new ones are added. Every pointer to them is dropped now; the heading and description go
    // too, as they are children of the header widget.
    for (QWidget* w : std::as_const(m_referenceWidgets)) w->deleteLater();
    m_referenceWidgets.clear();
    m_referenceSections.clear();
    m_heading = nullptr;
    m_description = nullptr;
    m_menuShortcuts = MenuShortcutReference::groups(MenuSeparatorTidy::mainMenuBar());
    for (const MenuShortcutReference::Group& group : std::as_const(m_menuShortcuts)) {
        // The header is made along with the first group, so without a menu bar or shortcuts no
        // heading stands over nothing.
        const bool first = m_referenceSections.isEmpty();
        if (first) {
            auto* header = new QWidget;
            auto* lines = new QVBoxLayout(header);
            lines->setContentsMargins(4, 8, 4, 0);
            lines->setSpacing(2);
            m_heading = plain(QStringLiteral("Menu Commands"));
            m_heading->setFont(UiStyle::font(13, QFont::DemiBold));
            m_description = SettingsForm::secondaryText(QStringLiteral(
                "Every shortcut in the menu bar, for reference. These follow the menus and are not changed here."));
            m_description->setContentsMargins(0, 0, 0, 6);
            lines->addWidget(m_heading);
            lines->addWidget(m_description);
            // Goes in just before the column's last item; inserting it into the layout also gives
            // the parentless header its parent.
            m_column->insertWidget(m_column->count() - 1, header);
            m_referenceWidgets.append(header);
        }
        QGroupBox* box = SettingsForm::section(m_column, group.menu);
        auto* rows = new QFormLayout;
        for (const MenuShortcutReference::Item& item : group.items) {
            QLabel* keys = plain(item.keys);
            keys->setFont(UiStyle::font(12));
            UiStyle::setTextColor(keys, UiStyle::secondary(keys->palette()));
            rows->addRow(plain(item.title), keys);
        }
        static_cast<QVBoxLayout*>(box->layout())->addLayout(rows);
        m_referenceSections.append(box);
        m_referenceWidgets.append(box);
    }
}

#include "moc_ShortcutsPane.cpp"
