/*
 * Builds the merge window's content around a MergeSession and keeps the two in step. Clicks, menu
 * actions and pane requests become calls on the session; the session's signals then lead to
 * refresh(), showEditing() or showSaveError(), which read its state again and adjust the widgets.
 * The widgets hold no answers of their own, so a new control needs a call into the session and a
 * line in refresh(). The edit sheet and the save alert are made on demand, at most one of each
 * being tracked at a time.
 */
#include "compare/ui/merge/MergeView.h"

#include "compare/merge/MergeSession.h"
#include "compare/ui/merge/MergeEditSheet.h"
#include "compare/ui/merge/ThreeWayMergeView.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A length above 0 fixes the divider's height, which suits the vertical ones inside a bar; 0
// leaves the size to the divider and its layout.
QFrame* mergeBarDivider(Qt::Orientation orientation, int length = 0) {
    auto* line = new Divider(orientation);
    if (length > 0) line->setFixedHeight(length);
    return line;
}

void setMergeTextColour(QLabel* label, const QColor& colour) { UiStyle::setTextColor(label, colour); }

// Empty keys leave the button without a shortcut, as for Undo.
QPushButton* mergeBarButton(const QString& title, const QKeySequence& keys, const QString& tip) {
    auto* button = new QPushButton(title);
    button->setFont(UiStyle::font(11));
    button->setAutoDefault(false);
    if (!keys.isEmpty()) button->setShortcut(keys);
    button->setToolTip(tip);
    return button;
}

// InstantPopup opens the menu on a plain click. setMenu() does not take ownership, so the callers
// give their menus the view as parent.
QToolButton* mergeMenuButton(const QString& title, QMenu* menu) {
    auto* button = new QToolButton;
    button->setText(title);
    button->setFont(UiStyle::font(11));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    return button;
}

}  // namespace

// The session is created in the initializer list because headerBar() already reads its document.
// Signals are connected once all the widgets exist, and the closing refresh() fills in the first
// state, since the controls are built without it.
MergeView::MergeView(const QString& file, const MergeDocument& document, TextEncoding encoding,
                     std::shared_ptr<MergeWindowState> state, QWidget* parent)
    : QWidget(parent), m_session(new MergeSession(file, document, encoding, std::move(state), this)) {
    setMinimumSize(900, 460);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(headerBar());
    stack->addWidget(mergeBarDivider(Qt::Horizontal));
    stack->addWidget(conflictBar());
    stack->addWidget(mergeBarDivider(Qt::Horizontal));
    m_panes = new ThreeWayMergeView;
    stack->addWidget(m_panes, 1);

    // The panes name the conflict by index, so an answer given there may concern one that is not
    // current; the bar's buttons use resolveCurrent() instead.
    connect(m_panes, &ThreeWayMergeView::useOursRequested, this, [this](int index) {
        m_session->resolve(index, {MergeResolution::Kind::Ours, {}});
    });
    connect(m_panes, &ThreeWayMergeView::useTheirsRequested, this, [this](int index) {
        m_session->resolve(index, {MergeResolution::Kind::Theirs, {}});
    });
    connect(m_panes, &ThreeWayMergeView::editRequested, this, [this](int index) { m_session->edit(index); });

    connect(m_session, &MergeSession::changed, this, &MergeView::refresh);
    connect(m_session, &MergeSession::editingChanged, this, &MergeView::showEditing);
    connect(m_session, &MergeSession::saveErrorChanged, this, &MergeView::showSaveError);
    connect(m_session, &MergeSession::editedMarkChanged, this, [this](bool edited) {
        // The window is reached through the shared state, as the view may be built before it is
        // registered there. Until then the cast gives null and the mark is skipped. The "[*]" in
        // the window's title is where Qt shows it.
        if (auto* window = qobject_cast<QWidget*>(m_session->state()->window.data())) window->setWindowModified(edited);
    });
    connect(m_session, &MergeSession::savedToDisk, this, [this] {
        // This close passes through the window's closeEvent like any other, so it goes without a
        // question only if the state counts as saved or untouched.
        if (auto* window = qobject_cast<QWidget*>(m_session->state()->window.data())) window->close();
    });
    refresh();
}

// Three equal columns, Yours, Result and Theirs, with the file's path given by the session in the
// middle. The values are set once here and refresh() leaves them alone. Each value label is named
// "header:" plus its title, which is how headerValue() finds it.
QWidget* MergeView::headerBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("mergeHeaderBar"));
    bar->setBackgroundRole(QPalette::Window);
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QList<MergeConflict>& conflicts = m_session->document().conflicts;
    // The first conflict's labels stand for the whole file.
    const QString ours = conflicts.isEmpty() ? QString() : conflicts.first().oursLabel;
    const QString theirs = conflicts.isEmpty() ? QString() : conflicts.first().theirsLabel;
    const QList<std::pair<QString, QString>> columns{{QStringLiteral("Yours"), ours},
                                                     {QStringLiteral("Result"), m_session->file()},
                                                     {QStringLiteral("Theirs"), theirs}};
    for (qsizetype i = 0; i < columns.size(); ++i) {
        // Dividers go before the second and third columns only, so none stands at the outer edge.
        if (i > 0) row->addWidget(mergeBarDivider(Qt::Vertical, 18), 0, Qt::AlignVCenter);
        auto* column = new QWidget;
        auto* inner = new QHBoxLayout(column);
        inner->setContentsMargins(10, 6, 10, 6);
        inner->setSpacing(6);
        QLabel* title = UiStyle::plainLabel(columns[i].first);
        title->setFont(UiStyle::font(11.5, QFont::DemiBold));
        inner->addWidget(title);
        auto* value = new MiddleElidedLabel;
        value->setObjectName(QStringLiteral("header:") + columns[i].first);
        value->setFont(UiStyle::font(11));
        setMergeTextColour(value, UiStyle::secondary(palette()));
        value->setFullText(columns[i].second);
        inner->addWidget(value, 1);
        row->addWidget(column, 1);
    }
    return bar;
}

// Creates the controls that refresh() later enables, hides and labels, so it has to run before the
// first refresh(). Each handler asks the session for the current conflict at the time of the click
// instead of remembering an index.
QWidget* MergeView::conflictBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("mergeConflictBar"));
    bar->setBackgroundRole(QPalette::Window);
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);

    // Read once, so the chevron icons keep the colour the palette had when the bar was built.
    const QColor tint = palette().color(QPalette::ButtonText);
    const auto chevron = [&](const QString& symbol, const QKeySequence& keys, const QString& tip) {
        auto* button = new QToolButton;
        button->setIcon(SymbolCatalog::icon(symbol, 12, tint));
        button->setShortcut(keys);
        button->setToolTip(tip);
        return button;
    };
    m_previous = chevron(QStringLiteral("chevron.up"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Up),
                         QStringLiteral("Previous conflict (Ctrl+Alt+Up)"));
    m_next = chevron(QStringLiteral("chevron.down"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Down),
                     QStringLiteral("Next conflict (Ctrl+Alt+Down)"));
    // No range check here: refresh() disables the button at either end, and a disabled button's
    // shortcut does not fire.
    connect(m_previous, &QToolButton::clicked, this, [this] { m_session->select(m_session->current() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_session->select(m_session->current() + 1); });
    auto* chevrons = new QHBoxLayout;
    chevrons->setSpacing(2);
    chevrons->addWidget(m_previous);
    chevrons->addWidget(m_next);
    row->addLayout(chevrons);

    m_position = new QLabel;
    m_position->setFont(UiStyle::font(11));
    row->addWidget(m_position);
    row->addWidget(mergeBarDivider(Qt::Vertical, 16), 0, Qt::AlignVCenter);

    // Yours is the left column and Result the middle one, so Ctrl+Alt+Right points from Yours into
    // the result; Ctrl+Alt+Left does the same for Theirs on the right.
    m_useYours = mergeBarButton(QStringLiteral("Use Yours"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Right),
                                QStringLiteral("Keep your version of this conflict (Ctrl+Alt+Right)"));
    connect(m_useYours, &QPushButton::clicked, this, [this] {
        m_session->resolveCurrent({MergeResolution::Kind::Ours, {}});
    });
    row->addWidget(m_useYours);
    m_useTheirs = mergeBarButton(QStringLiteral("Use Theirs"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left),
                                 QStringLiteral("Keep their version of this conflict (Ctrl+Alt+Left)"));
    connect(m_useTheirs, &QPushButton::clicked, this, [this] {
        m_session->resolveCurrent({MergeResolution::Kind::Theirs, {}});
    });
    row->addWidget(m_useTheirs);

    // Left empty here; refresh() fills it through fillBothMenu(), as its entries depend on the
    // current conflict.
    m_bothMenu = new QMenu(this);
    m_both = mergeMenuButton(QStringLiteral("Both"), m_bothMenu);
    row->addWidget(m_both);

    m_edit =
        mergeBarButton(QStringLiteral("Edit…"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E),
                       QStringLiteral("Type this conflict's result yourself, starting from both sides (Ctrl+Alt+E, "
                                      "or double-click it in the Result column)"));
    connect(m_edit, &QPushButton::clicked, this, [this] { m_session->editCurrent(); });
    row->addWidget(m_edit);
    m_undo = mergeBarButton(QStringLiteral("Undo"), {}, QStringLiteral("Mark this conflict unresolved again"));
    connect(m_undo, &QPushButton::clicked, this, [this] { m_session->unresolveCurrent(); });
    row->addWidget(m_undo);

    // Unlike the Both menu, this one is filled once, since its entries apply to every conflict
    // whichever is current.
    auto* allMenu = new QMenu(this);
    allMenu->addAction(QStringLiteral("Use Yours for Every Conflict"), this, [this] {
        m_session->resolveAll({MergeResolution::Kind::Ours, {}});
    });
    allMenu->addAction(QStringLiteral("Use Theirs for Every Conflict"), this, [this] {
        m_session->resolveAll({MergeResolution::Kind::Theirs, {}});
    });
    m_all = mergeMenuButton(QStringLiteral("All"), allMenu);
    row->addWidget(m_all);

    row->addSpacing(8);
    row->addStretch(1);
    m_status = new QLabel;
    m_status->setFont(UiStyle::font(11));
    row->addWidget(m_status);
    // The tooltip starts empty because refresh() sets it along with the enabled state. While a
    // conflict is open the button is disabled, which also stops Ctrl+S.
    m_save = mergeBarButton(QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), QString());
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { m_session->save(); });
    row->addWidget(m_save);
    return bar;
}

// Rebuilt from scratch on each refresh: clear() drops the old actions, without which the entries
// would pile up. The base entry appears only if the current conflict has a base.
void MergeView::fillBothMenu() {
    m_bothMenu->clear();
    m_bothMenu->addAction(QStringLiteral("Yours, Then Theirs"), this, [this] {
        m_session->resolveCurrent({MergeResolution::Kind::OursThenTheirs, {}});
    });
    m_bothMenu->addAction(QStringLiteral("Theirs, Then Yours"), this, [this] {
        m_session->resolveCurrent({MergeResolution::Kind::TheirsThenOurs, {}});
    });
    if (m_session->currentHasBase()) {
        m_bothMenu->addSeparator();
        m_bothMenu->addAction(QStringLiteral("Neither: Use the Base"), this, [this] {
            m_session->resolveCurrent({MergeResolution::Kind::Base, {}});
        });
    }
}

// Brings every changing control in line with the session. It runs once from the constructor and
// then on each changed signal, so it must give the right result however often it is called.
void MergeView::refresh() {
    const MergeRendering rendering = m_session->rendering();
    m_panes->setContent(rendering.left, rendering.middle, rendering.right, rendering.conflictRows, m_session->current(),
                        m_session->scrollToken());
    const int current = m_session->current();
    // With three conflicts, current 0 disables Previous and allows Next (1 < 3), while current 2
    // allows Previous and disables Next (3 < 3 is false).
    m_previous->setEnabled(current > 0);
    m_next->setEnabled(current + 1 < m_session->conflictCount());
    m_position->setText(m_session->positionText());
    fillBothMenu();
    // Undo is shown only while the current conflict has an answer to take back.
    m_undo->setVisible(m_session->isResolved(current));
    m_status->setText(m_session->statusText());
    setMergeTextColour(m_status, m_session->allResolved() ? UiStyle::green() : UiStyle::secondary(palette()));
    m_save->setEnabled(m_session->allResolved());
    m_save->setToolTip(UiStyle::plainToolTip(m_session->saveToolTip()));
}

// Makes the sheet match the session's editing index. No index closes the sheet, a different index
// replaces it, and the same index leaves it alone, so that typed text survives a repeated signal.
void MergeView::showEditing() {
    const std::optional<int> editing = m_session->editing();
    if (m_sheet && (!editing || m_sheet->property("conflict").toInt() != *editing)) {
        // Closed from its own button's handler: deleted once that handler is done.
        m_sheet->hide();
        // The pointer is cleared at once although the sheet lives on until the event loop runs, so
        // the code below can already create the next one.
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    if (!editing || m_sheet) return;
    const int index = *editing;
    const QList<MergeConflict>& conflicts = m_session->document().conflicts;
    // An index outside the document opens no sheet.
    if (index < 0 || index >= conflicts.size()) return;
    // The index counts from 0 and the sheet's number from 1: index 2 of 5 conflicts is shown as 3
    // of 5.
    m_sheet = new MergeEditSheet(conflicts[index], index + 1, int(conflicts.size()), m_session->initialEditLines(index),
                                 this);
    // The session is the receiver: nothing reaches it once it is gone.
    MergeSession* session = m_session;
    connect(m_sheet, &MergeEditSheet::cancelRequested, session, &MergeSession::cancelEdit);
    // The index is captured by value, so the answer goes to the conflict this sheet was opened
    // for, even if the current one has changed.
    connect(m_sheet, &MergeEditSheet::useRequested, session,
            [session, index](const QStringList& lines) { session->useEdited(index, lines); });
    // Compared at the top of this method on the next call. If it were not set, toInt() would give
    // 0 and the sheet would pass for that of the first conflict.
    m_sheet->setProperty("conflict", index);
    // open() returns at once, with the sheet modal to its window; the answer arrives later through
    // the two signals.
    m_sheet->open();
    // Its shortcuts work in its own window.
    m_sheet->activateWindow();
}

// Shows, updates or removes the alert according to the session's error. A further error while an
// alert exists replaces its text and does not stack a second box.
void MergeView::showSaveError() {
    const std::optional<QString>& error = m_session->saveError();
    if (!error) {
        if (m_saveAlert) {
            // hide() does not emit finished, so removing the alert here does not call
            // clearSaveError() again.
            m_saveAlert->hide();
            m_saveAlert->deleteLater();
            m_saveAlert = nullptr;
        }
        return;
    }
    if (m_saveAlert) {
        m_saveAlert->setInformativeText(*error);
        return;
    }
    m_saveAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't save"),
                                  QStringLiteral("Couldn't save"), QMessageBox::NoButton, this);
    m_saveAlert->setTextFormat(Qt::PlainText);
    m_saveAlert->setInformativeText(*error);
    m_saveAlert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    m_saveAlert->setWindowModality(Qt::WindowModal);
    QPointer<MergeSession> session(m_session);
    // Dismissing the alert only clears the error in the session. The box itself is released by the
    // branch above, when this method next runs without an error.
    connect(m_saveAlert, &QMessageBox::finished, this, [session] {
        if (session) session->clearSaveError();
    });
    m_saveAlert->open();
}

// Matches the exact title, including the ellipsis in "Edit…". Both and All are tool buttons with
// accessors of their own and give null here, as does any unknown title.
QPushButton* MergeView::button(const QString& title) const {
    for (QPushButton* candidate : {m_useYours, m_useTheirs, m_edit, m_undo, m_save}) {
        if (candidate->text() == title) return candidate;
    }
    return nullptr;
}

// Null for a title that is not one of the three columns.
QLabel* MergeView::headerValue(const QString& title) const {
    return findChild<QLabel*>(QStringLiteral("header:") + title);
}

#include "moc_MergeView.cpp"
