/*
 * Shows the secrets model as a page that switches between an empty state, a no-results view and a
 * list of row widgets. The model's listChanged signal drives rebuild, which picks the page and
 * gives rows their widgets, while a pair of reset handlers carries the selection across a model
 * reset. Clicks, keys and the context menu lead to open for editing or confirmDelete for removal,
 * each of which allows one dialog at a time. Secrets are held in QPointers while a menu or dialog
 * is up, because they may be deleted meanwhile.
 */
#include "security/ui/SecretsView.h"

#include "security/ui/RowWidgetList.h"

#include "connect/credentials/SecretClipboard.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "connect/credentials/SecretsListModel.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString secretsSearchHint =
    QStringLiteral("Search matches names, services, environment variables, and workspaces.");
// Linux keeps no synced copy: the iCloud clause names nothing here.
const QString secretsFooterText =
    QStringLiteral("Values are stored in the Keychain and never enter the Orvel database or "
                   "exports. Only a secret marked readable can be fetched by automation.");

QLabel* secretsDimLabel(const QString& text, qreal points, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points));
    // HexArgb keeps the alpha channel. The plain colour name would drop it and show a translucent
    // colour at full strength.
    label->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    return label;
}

}  // namespace

// The model is made before the widgets, since the list and the signal connections below need it.
// As a child of the view, it is deleted with it.
SecretsView::SecretsView(ModelContext* context, QWidget* parent)
    : QWidget(parent), context_(context), model_(new SecretsListModel(context, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    search_ = new ListSearchField(QStringLiteral("Search secrets"), 220);
    controls->addWidget(search_);
    newButton_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)),
                                 QStringLiteral("New Secret"));
    newButton_->setToolTip(
        UiStyle::plainToolTip(QStringLiteral("Store a token in your keychain, scoped to a workspace")));
    newButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(newButton_);
    header_ = new LibraryHeader(QStringLiteral("Secrets"), QString(), trailing);
    column->addWidget(header_);
    column->addWidget(new Divider());

    pages_ = new QStackedWidget;
    column->addWidget(pages_, 1);

    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(6);
    // The stretch of 1 here and of 2 at the bottom share the spare height, so 300 spare pixels put
    // 100 above the content and 200 below it.
    emptyColumn->addStretch(1);
    auto* glyph = new QLabel;
    glyph->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("key.fill"), 34, UiStyle::tertiary(palette()), devicePixelRatioF()));
    emptyColumn->addWidget(glyph, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(10);
    emptyTitle_ = UiStyle::plainLabel(QStringLiteral("No Secrets Yet"));
    emptyTitle_->setFont(UiStyle::font(17, QFont::DemiBold));
    emptyColumn->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    QLabel* emptyText =
        secretsDimLabel(QStringLiteral("A secret is a token or API key stored in your keychain and scoped to a "
                                       "workspace.\nAn agent or script can fetch one by name, but only once you "
                                       "mark it readable."),
                        13, UiStyle::secondary(palette()));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyText->setFixedWidth(480);
    // A wrapping label's size hint does not settle on its height at this fixed width, so the
    // height for 480 is asked for outright; otherwise the last lines could be cut off.
    emptyText->setMinimumHeight(emptyText->heightForWidth(480));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(14);
    emptyButton_ = new QPushButton(QStringLiteral("New Secret\u2026"));
    emptyButton_->setDefault(true);
    emptyButton_->setMinimumHeight(30);
    emptyColumn->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(2);
    pages_->addWidget(empty_);

    noResults_ = new SearchEmptyView(QString(), secretsSearchHint);
    pages_->addWidget(noResults_);

    // Must be created before the modelReset handler below is connected. Slots run in connection
    // order, so the view first drops its selection and the handler then restores it.
    list_ = new RowWidgetList(model_);
    pages_->addWidget(list_);

    auto* bar = new QFrame;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 5, 14, 5);
    barRow->setSpacing(14);
    auto* lock = new QLabel;
    lock->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("lock.fill"), 10, UiStyle::secondary(palette()), devicePixelRatioF()));
    barRow->addWidget(lock);
    footer_ = secretsDimLabel(secretsFooterText, 11, UiStyle::secondary(palette()));
    footer_->setWordWrap(true);
    barRow->addWidget(footer_, 1);
    column->addWidget(new Divider());
    column->addWidget(bar);

    connect(newButton_, &QPushButton::clicked, this, &SecretsView::newSecret);
    connect(emptyButton_, &QPushButton::clicked, this, &SecretsView::newSecret);
    connect(search_, &ListSearchField::textChanged, model_, &SecretsListModel::setSearchText);
    // The selection is read before the reset because the old indexes are invalid afterwards. It is
    // kept as an id, which still finds the secret if its row has moved.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { keptSelection_ = selectedSecretID(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // The exchange empties keptSelection_ as it reads it. If the secret is no longer listed,
        // select finds no match and nothing is selected.
        if (const std::optional<QUuid> kept = std::exchange(keptSelection_, std::nullopt)) select(*kept);
    });
    connect(model_, &SecretsListModel::listChanged, this, &SecretsView::rebuild);
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = list_->indexAt(pos);
        // Stays empty for blank space and for section titles, so both get the menu that just
        // offers a new secret.
        std::optional<QUuid> id;
        if (index.isValid() && !index.data(SecretsListModel::IsHeaderRole).toBool())
            id = index.data(SecretsListModel::IdRole).toUuid();
        QMenu* menu = menuFor(id);
        // menuFor leaves ownership to its caller. popup returns at once, so the menu has to delete
        // itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(pos));
    });
    // Covers activation that does not come through the event filter, such as the Return key. A row
    // without a secret yields null and opens nothing.
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        if (WorkspaceSecret* s = model_->secret(index.data(SecretsListModel::IdRole).toUuid())) edit(s);
    });
    // Mouse events of an item view arrive at its viewport, not at the list itself, so the filter
    // goes there.
    list_->viewport()->installEventFilter(this);
    // Sets the first page and subtitle; the signals connected above report later changes only.
    rebuild();
}

bool SecretsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The event's position is already in viewport coordinates, which is what indexAt expects.
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            if (WorkspaceSecret* s = model_->secret(index.data(SecretsListModel::IdRole).toUuid())) edit(s);
            // Consumes the double click so that the list does not also report it as an activation
            // and ask for the editor a second time. On a section title it is consumed without any
            // effect.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* SecretsView::currentContent() const { return pages_->currentWidget(); }

QStringList SecretsView::shownTexts() const {
    QStringList out;
    for (int i = 0; i < model_->rowCount(); ++i) out.append(model_->index(i).data(Qt::DisplayRole).toString());
    return out;
}

// Finds a row by the text its name label shows. Section titles are plain labels, so the cast gives
// null and they are passed over. If two workspaces hold the same name, the upper row is returned.
WorkspaceSecretRow* SecretsView::rowOf(const QString& name) const {
    for (int i = 0; i < model_->rowCount(); ++i)
        if (auto* row = qobject_cast<WorkspaceSecretRow*>(list_->indexWidget(model_->index(i))))
            if (row->nameLabel()->text() == name) return row;
    return nullptr;
}

std::optional<QUuid> SecretsView::selectedSecretID() const {
    const QModelIndex current = list_->selectionModel()->currentIndex();
    // An index can stay current after its selection is cleared, so being current is not enough to
    // count as selected.
    if (!current.isValid() || !list_->selectionModel()->isSelected(current)) return std::nullopt;
    return current.data(SecretsListModel::IdRole).toUuid();
}

void SecretsView::select(const QUuid& id) {
    for (int i = 0; i < model_->rowCount(); ++i) {
        const QModelIndex index = model_->index(i);
        // Section titles are left out, so an id can select nothing but a secret's row. An id that
        // is not found leaves the selection as it was.
        if (index.data(SecretsListModel::IdRole).toUuid() == id && !index.data(SecretsListModel::IsHeaderRole).toBool())
            list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
}

void SecretsView::rebuild() {
    header_->setSubtitle(model_->subtitle());
    // Hidden when there are no secrets at all, but kept when a search matches nothing, so the user
    // can still change the search text.
    search_->setVisible(!model_->isEmpty());
    if (model_->isEmpty()) {
        pages_->setCurrentWidget(empty_);
        return;
    }
    if (model_->showsNoResults()) {
        // Trimmed for display: a search for " token " is reported as "token".
        noResults_->setSearchText(model_->searchText().trimmed());
        pages_->setCurrentWidget(noResults_);
        return;
    }
    for (int i = 0; i < model_->rowCount(); ++i) {
        const QModelIndex index = model_->index(i);
        // Rows that still have a widget keep it. After a model reset the view has dropped its
        // index widgets, so they are made anew here.
        if (list_->indexWidget(index)) continue;
        // A row with no secret is a section title and gets a label instead of a secret row.
        if (WorkspaceSecret* s = model_->secretAt(i)) {
            list_->setIndexWidget(index, new WorkspaceSecretRow(s, model_->presence()));
        } else {
            QLabel* title = secretsDimLabel(index.data(Qt::DisplayRole).toString(), 11, UiStyle::secondary(palette()));
            title->setFont(UiStyle::font(11, QFont::DemiBold));
            title->setContentsMargins(6, 8, 6, 2);
            list_->setIndexWidget(index, title);
        }
    }
    pages_->setCurrentWidget(list_);
}

QMenu* SecretsView::menuFor(const std::optional<QUuid>& id) {
    auto* menu = new QMenu(this);
    // The actions capture this QPointer, not a raw pointer, so an action does nothing if the
    // secret is deleted while the menu is open. An id the model does not know ends up in the same
    // branch as no id.
    QPointer<WorkspaceSecret> secret(id ? model_->secret(*id) : nullptr);
    if (!secret) {
        menu->addAction(QStringLiteral("New Secret\u2026"), this, &SecretsView::newSecret);
        return menu;
    }
    menu->addAction(QStringLiteral("Edit\u2026"), this, [this, secret] {
        if (secret) edit(secret);
    });
    QAction* copy = menu->addAction(QStringLiteral("Copy Value"), this, [secret] {
        if (secret) copyWorkspaceSecretValue(secret);
    });
    // From the cache's last answer (none yet: disabled); building a menu never waits on the keychain.
    copy->setEnabled(model_->presence()->answer(secret->id()).value_or(false));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete\u2026"), this, [this, secret] {
        if (secret) confirmDelete(secret);
    });
    return menu;
}

// No secret is passed, which makes the sheet start a new one in the workspace the model proposes.
void SecretsView::newSecret() { open(model_->preselectedWorkspace(), nullptr); }

void SecretsView::edit(WorkspaceSecret* secret) {
    if (secret) open(secret->workspace(), secret);
}

void SecretsView::open(Workspace* workspace, WorkspaceSecret* secret) {
    // A second request is ignored while a sheet is open, so edits in progress are not replaced.
    if (editor_) return;
    editorContext_ = SecretEditorContext{QUuid::createUuid(), workspace, secret};
    auto* sheet = new WorkspaceSecretEditor(context_, workspace, secret, true, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    editor_ = sheet;
    connect(sheet, &QDialog::finished, this, [this] {
        // Cleared as soon as the sheet finishes. Its deletion comes later, and until then the
        // QPointer would still make open refuse a new sheet.
        editor_ = nullptr;
        editorContext_.reset();
    });
    sheet->open();
}

void SecretsView::confirmDelete(WorkspaceSecret* secret) {
    if (!secret || confirmation_) return;
    // Held in a QPointer because open() returns at once and the secret may be deleted before the
    // user answers.
    pendingDeletion_ = secret;
    const QString title = SecretsListModel::deletionTitle(secret);
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(SecretsListModel::deletionMessage());
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        confirmation_ = nullptr;
        // Only the Delete button removes anything; Cancel, Escape and closing the box fall
        // through. Deletion runs before pendingDeletion_ is cleared because deletePending reads
        // it.
        if (box->clickedButton() == remove) deletePending();
        pendingDeletion_ = nullptr;
    });
    box->open();
}

void SecretsView::deletePending() {
    QPointer<WorkspaceSecret> secret = pendingDeletion_;
    pendingDeletion_ = nullptr;
    if (!secret) return;
    // Worked out before the deletion, while the secret's id and the list's selection can still be
    // read.
    const bool wasSelected = selectedSecretID() == secret->id();
    // Saved first; the keychain items go after, off this thread. A failed save keeps both.
    if (const auto error = OrvelStore::deleteWorkspaceSecret(secret, context_)) {
        // Closes an earlier failure alert so that the alerts do not pile up.
        if (alert_) alert_->close();
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't Save Changes"), error->description(),
                                    QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        alert_ = box;
        box->open();
        return;
    }
    // Reached only after a successful deletion. If another row was selected, its selection is left
    // alone.
    if (wasSelected) list_->selectionModel()->clear();
}

#include "moc_SecretsView.cpp"
