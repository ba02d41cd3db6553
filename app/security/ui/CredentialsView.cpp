/*
 * Lays out the credentials page and keeps it in step with its list model. Search text goes into
 * the model, and its listChanged signal leads to rebuild, which picks one of three stacked pages
 * (empty, no results, list) and puts a CredentialRow widget on the list's rows. Double clicks,
 * activation and the context menu all end in edit or confirmDelete, which open window-modal or
 * sheet dialogs without blocking and finish their work in the finished handlers. Editor,
 * confirmation, alert and popover are held in QPointers, which double as the "is one open" state.
 */
#include "security/ui/CredentialsView.h"

#include "security/ui/RowWidgetList.h"

#include "connect/credentials/CredentialsListModel.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/CredentialRow.h"
#include "security/ui/UsagePopover.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString searchHint = QStringLiteral("Search matches labels, logins, notes, and the connections that use them.");
// Linux keeps no second copy elsewhere: the sync and "this Mac" clauses name nothing here.
const QString footerText =
    QStringLiteral("Secrets are stored in the Keychain, never in the Orvel database or exports.");

QLabel* dimLabel(const QString& text, qreal points, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points));
    // The colour is written with its alpha, as #AARRGGBB, because a plain name() would drop it:
    // black at half opacity becomes #80000000.
    label->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    return label;
}

}  // namespace

CredentialsView::CredentialsView(ModelContext* context, QWidget* parent)
    : QWidget(parent), context_(context), model_(new CredentialsListModel(context, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    search_ = new ListSearchField(QStringLiteral("Search credentials"), 220);
    controls->addWidget(search_);
    newButton_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)),
                                 QStringLiteral("New Credential"));
    newButton_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Store a login once and share it across connections")));
    newButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(newButton_);
    header_ = new LibraryHeader(QStringLiteral("Credentials"), QString(), trailing);
    column->addWidget(header_);
    column->addWidget(new Divider());

    pages_ = new QStackedWidget;
    // The stretch gives the pages all spare height, while header and footer keep their own.
    column->addWidget(pages_, 1);

    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(6);
    // With 1 part of stretch above and 2 below, 300 spare pixels split into 100 and 200, so the
    // block sits above the middle.
    emptyColumn->addStretch(1);
    auto* glyph = new QLabel;
    glyph->setPixmap(SymbolCatalog::pixmap(QStringLiteral("person.badge.key"), 34, UiStyle::tertiary(palette()),
                                           devicePixelRatioF()));
    emptyColumn->addWidget(glyph, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(10);
    emptyTitle_ = UiStyle::plainLabel(QStringLiteral("No Credentials Yet"));
    emptyTitle_->setFont(UiStyle::font(17, QFont::DemiBold));
    emptyColumn->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    QLabel* emptyText = dimLabel(QStringLiteral("A credential is a login you store once: a password, an SSH key, an "
                                                "access key.\nMany connections can share one, so a password change is "
                                                "a single edit."),
                                 13, UiStyle::secondary(palette()));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyText->setFixedWidth(460);
    // The height of a wrapped label depends on its width, so it is computed for the same 460 as
    // the fixed width, after font and text are set. As a minimum it keeps the layout from
    // squeezing lines away.
    emptyText->setMinimumHeight(emptyText->heightForWidth(460));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(14);
    emptyButton_ = new QPushButton(QStringLiteral("New Credential\u2026"));
    emptyButton_->setDefault(true);
    emptyButton_->setMinimumHeight(30);
    emptyColumn->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(2);
    pages_->addWidget(empty_);

    noResults_ = new SearchEmptyView(QString(), searchHint);
    pages_->addWidget(noResults_);

    list_ = new RowWidgetList(model_);
    pages_->addWidget(list_);

    auto* bar = new QFrame;
    bar->setFrameShape(QFrame::NoFrame);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 5, 14, 5);
    barRow->setSpacing(14);
    auto* lock = new QLabel;
    lock->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("lock.fill"), 10, UiStyle::secondary(palette()), devicePixelRatioF()));
    barRow->addWidget(lock);
    footer_ = dimLabel(footerText, 11, UiStyle::secondary(palette()));
    barRow->addWidget(footer_);
    barRow->addStretch(1);
    column->addWidget(new Divider());
    column->addWidget(bar);

    connect(newButton_, &QPushButton::clicked, this, &CredentialsView::newCredential);
    connect(emptyButton_, &QPushButton::clicked, this, &CredentialsView::newCredential);
    connect(search_, &ListSearchField::textChanged, model_, &CredentialsListModel::setSearchText);
    // A reset (a search, a change anywhere in the store) keeps the row selected if it is still listed.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { keptSelection_ = selectedCredentialID(); });
    // Runs after the reset, when old indexes are no longer valid, so the row is found again by id.
    // The exchange empties keptSelection_ at once, so a stale id cannot be applied by a later
    // reset. If a search has filtered the credential out, no row matches and nothing is selected.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        const std::optional<QUuid> kept = std::exchange(keptSelection_, std::nullopt);
        if (!kept) return;
        for (int i = 0; i < model_->rowCount(); ++i) {
            const QModelIndex index = model_->index(i);
            if (index.data(CredentialsListModel::IdRole).toUuid() == *kept)
                list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        }
    });
    connect(model_, &CredentialsListModel::listChanged, this, &CredentialsView::rebuild);
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = menuAt(pos);
        // popup() returns at once, so the menu cannot be deleted here; it deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(pos));
    });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        if (Credential* c = credentialAt(index)) edit(c);
    });
    // Item views receive their mouse events on the viewport, not on the list widget, so the double
    // click has to be caught there.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    // The model was created before listChanged was connected, so the first display needs a direct
    // call.
    rebuild();
}

bool CredentialsView::eventFilter(QObject* watched, QEvent* event) {
    // The rows are widgets over the list's cells: a double click on one edits its credential.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            if (Credential* c = credentialAt(index)) edit(c);
            // Consuming the event keeps the list from handling the same double click too and
            // emitting activated for it. Other buttons and clicks on empty space pass through.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Goes from row to record by id and returns null for an invalid index, as when the pointer is
// below the last row. Callers test the result before using it.
Credential* CredentialsView::credentialAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return model_->credential(index.data(CredentialsListModel::IdRole).toUuid());
}

QWidget* CredentialsView::currentContent() const { return pages_->currentWidget(); }

// Returns rows in list order. A model row without a CredentialRow widget is skipped, so the result
// can be shorter than the model's row count.
QList<CredentialRow*> CredentialsView::rows() const {
    QList<CredentialRow*> out;
    for (int i = 0; i < model_->rowCount(); ++i)
        if (auto* row = qobject_cast<CredentialRow*>(list_->indexWidget(model_->index(i)))) out.append(row);
    return out;
}

// Labels need not be unique: with two rows of the same label the upper one is returned. Rows whose
// credential has been destroyed are passed over.
CredentialRow* CredentialsView::rowOf(const QString& label) const {
    for (CredentialRow* row : rows())
        if (row->credential() && row->credential()->label() == label) return row;
    return nullptr;
}

std::optional<QUuid> CredentialsView::selectedCredentialID() const {
    const QModelIndex current = list_->selectionModel()->currentIndex();
    // The current index can remain after its row has been deselected, so being current is not
    // enough to count as selected.
    if (!current.isValid() || !list_->selectionModel()->isSelected(current)) return std::nullopt;
    return current.data(CredentialsListModel::IdRole).toUuid();
}

// Emptiness is tested before the search result, and each of those cases returns early, so row
// widgets are made only when there is a list to show.
void CredentialsView::rebuild() {
    header_->setSubtitle(model_->subtitle());
    search_->setVisible(!model_->isEmpty());
    if (model_->isEmpty()) {
        pages_->setCurrentWidget(empty_);
        return;
    }
    if (model_->showsNoResults()) {
        noResults_->setSearchText(model_->searchText().trimmed());
        pages_->setCurrentWidget(noResults_);
        return;
    }
    for (int i = 0; i < model_->rowCount(); ++i) {
        const QModelIndex index = model_->index(i);
        auto* row = qobject_cast<CredentialRow*>(list_->indexWidget(index));
        // A widget already on the row is kept, with the texts it was built with. A model reset
        // makes the view drop its index widgets, so after one the rows are built anew here.
        if (!row) {
            Credential* c = model_->credentialAt(i);
            row = new CredentialRow(c);
            connect(row, &CredentialRow::usageRequested, this, &CredentialsView::showUsage);
            // The view takes ownership of the row widget and deletes it when it is replaced or the
            // view is reset.
            list_->setIndexWidget(index, row);
        }
        // Set on new and kept rows alike, so a change in secret presence shows without building
        // the row again.
        row->setHasSecret(index.data(CredentialsListModel::HasSecretRole).toBool());
    }
    pages_->setCurrentWidget(list_);
}

QMenu* CredentialsView::menuAt(const QPoint& pos) {
    auto* menu = new QMenu(this);
    const QModelIndex index = list_->indexAt(pos);
    // The actions capture this QPointer by value, because the record may be destroyed while the
    // menu is open; they then do nothing. It is null over empty space, which selects the "New
    // Credential…" menu below.
    QPointer<Credential> credential(credentialAt(index));
    const QColor ink = palette().color(QPalette::Text);
    if (credential) {
        menu->addAction(SymbolCatalog::icon(QStringLiteral("pencil"), 12, ink), QStringLiteral("Edit\u2026"), this,
                        [this, credential] {
                            if (credential) edit(credential);
                        });
        menu->addSeparator();
        menu->addAction(SymbolCatalog::icon(QStringLiteral("trash"), 12, UiStyle::red()),
                        QStringLiteral("Delete\u2026"), this, [this, credential] {
                            if (credential) confirmDelete(credential);
                        });
    } else {
        menu->addAction(SymbolCatalog::icon(QStringLiteral("plus"), 12, ink), QStringLiteral("New Credential\u2026"),
                        this, &CredentialsView::newCredential);
    }
    return menu;
}

void CredentialsView::newCredential() { edit(nullptr); }

// Null means a new credential. While a sheet is open further calls are ignored, so its context is
// not overwritten.
void CredentialsView::edit(Credential* credential) {
    if (editor_) return;
    editorContext_ = CredentialEditorContext{QUuid::createUuid(), credential};
    auto* sheet = new CredentialEditorSheet(context_, credential, nullptr, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    editor_ = sheet;
    connect(sheet, &QDialog::finished, this, [this] {
        // Cleared by hand because the sheet's deletion comes later than this signal; without it,
        // edit would still see an open editor for a moment.
        editor_ = nullptr;
        editorContext_.reset();
        // The editor may have written or removed a secret item.
        QList<QUuid> ids;
        // The finished signal does not tell which credential was written, so presence is refreshed
        // for the model's whole list.
        for (const Credential* c : model_->credentials()) ids.append(c->id());
        model_->presence()->refresh(ids);
    });
    sheet->open();
}

void CredentialsView::confirmDelete(Credential* credential) {
    // A second request is dropped while a box is open; otherwise it would replace pendingDeletion_
    // under the first box, and its Delete would hit another credential than the one named.
    if (!credential || confirmation_) return;
    pendingDeletion_ = credential;
    const QString title = CredentialsListModel::deletionTitle(credential);
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(CredentialsListModel::deletionMessage(credential));
    // Names are shown as written: the message box would read markup in them.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        confirmation_ = nullptr;
        // Only a click on this very button deletes; Cancel and Escape fall through. The pending
        // credential must be cleared after this test, since deletePending reads it.
        if (box->clickedButton() == remove) deletePending();
        pendingDeletion_ = nullptr;
    });
    box->open();
}

// Takes the pending credential and clears the field before calling the store. If the record was
// destroyed while the box was open, the QPointer is null and nothing is deleted.
void CredentialsView::deletePending() {
    QPointer<Credential> credential = pendingDeletion_;
    pendingDeletion_ = nullptr;
    if (!credential) return;
    // The store saves first and removes the keychain items after, off this thread; a failed
    // save keeps the record, its links and its items.
    if (const auto error = OrvelStore::deleteCredential(credential, context_)) {
        // An earlier failure message is closed first, so alert_ refers to the newest one.
        if (alert_) alert_->close();
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't Save Changes"), error->description(),
                                    QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        alert_ = box;
        box->open();
    }
}

void CredentialsView::showUsage(CredentialRow* row) {
    if (!row || !row->credential()) return;
    if (popover_) popover_->close();
    auto* popup = new UsagePopover(row->credential(), CredentialsListModel::usageList(row->credential()), this);
    popover_ = popup;
    connect(popup, &UsagePopover::connectionChosen, this, &CredentialsView::connectionChosen);
    QPushButton* anchor = row->usageButton();
    // The size has to be settled before the move, because the position is computed from the
    // popup's width.
    popup->adjustSize();
    // Lines up the right edges, just below the button: for a button 90 wide and 18 high and a
    // popup 260 wide, the offset from the button's corner is (-170, 18).
    popup->move(anchor->mapToGlobal(QPoint(anchor->width() - popup->width(), anchor->height())));
    popup->show();
}

#include "moc_CredentialsView.cpp"
