/*
 * Shows the library's tunnels on one of three stacked pages: an invitation to make the first one,
 * a no-results view, or the list. Query results, connection changes, search edits and secret
 * lookups all lead to rebuild(), which discards the rows and makes new ones from the current
 * state. Editing and deleting go to the sheet and the store, and the list learns of them through
 * the live query instead of being changed by hand. At most one editor and one confirmation are
 * open at a time, tracked by guarded pointers.
 */
#include "ssh/ui/TunnelsView.h"

#include "common/text/SearchTokens.h"
#include "library/records/Connection.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/store/LiveQuery.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "ssh/ui/TunnelEditorSheet.h"
#include "ssh/ui/TunnelRow.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QCollator>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString tunnelsSymbol = QStringLiteral("point.3.filled.connected.trianglepath.dotted");
const QString searchHint =
    QStringLiteral("Search matches tunnel names, hosts, and the connections routed through them.");

// The colour is written with its alpha, since a plain RGB name would drop any transparency.
QLabel* dimLabel(const QString& text, qreal points, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points));
    label->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    return label;
}

}  // namespace

TunnelsView::TunnelsView(ModelContext* context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      query_(new LiveQuery(context, QStringLiteral("SSHTunnel"), {{QStringLiteral("createdAt"), true}}, -1, {}, this)),
      secrets_(new SecretPresenceCache(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    search_ = new ListSearchField(QStringLiteral("Search tunnels"), 220);
    controls->addWidget(search_);
    newButton_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)),
                                 QStringLiteral("New Tunnel"));
    newButton_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Create a reusable SSH jump host")));
    newButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(newButton_);
    header_ = new LibraryHeader(QStringLiteral("SSH Tunnels"), QString(), trailing);
    column->addWidget(header_);
    auto* divider = new Divider();
    column->addWidget(divider);

    pages_ = new QStackedWidget;
    column->addWidget(pages_, 1);

    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(6);
    emptyColumn->addStretch(1);
    auto* glyph = new QLabel;
    glyph->setPixmap(SymbolCatalog::pixmap(tunnelsSymbol, 34, UiStyle::tertiary(palette()), devicePixelRatioF()));
    emptyColumn->addWidget(glyph, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(10);
    QLabel* emptyTitle = UiStyle::plainLabel(QStringLiteral("No SSH Tunnels Yet"));
    emptyTitle->setFont(UiStyle::font(17, QFont::DemiBold));
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    QLabel* emptyText =
        dimLabel(QStringLiteral("A tunnel is a reusable SSH jump host. Assign one to a database or server "
                                "connection to reach it through the jump host instead of connecting "
                                "directly."),
                 13, UiStyle::secondary(palette()));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    // A fixed width and the height of its lines at that width: the layout would otherwise go by
    // the label's first guess at a width and cut the last line off.
    emptyText->setFixedWidth(420);
    emptyText->setMinimumHeight(emptyText->heightForWidth(420));
    emptyText_ = emptyText;
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(14);
    emptyButton_ = new QPushButton(QStringLiteral("New Tunnel\u2026"));
    emptyButton_->setDefault(true);
    emptyButton_->setMinimumHeight(30);
    emptyColumn->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    pages_->addWidget(empty_);

    noResults_ = new SearchEmptyView(QString(), searchHint);
    pages_->addWidget(noResults_);

    list_ = new QListWidget;
    // Rows can be neither selected nor focused; they are used by double click and by the context
    // menu.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(2);
    pages_->addWidget(list_);

    connect(newButton_, &QPushButton::clicked, this, &TunnelsView::newTunnel);
    connect(emptyButton_, &QPushButton::clicked, this, &TunnelsView::newTunnel);
    connect(search_, &ListSearchField::textChanged, this, &TunnelsView::rebuild);
    connect(list_, &QListWidget::customContextMenuRequested, this, &TunnelsView::showListMenu);
    // A double click anywhere on a row edits it (the rows are widgets over the list's cells).
    list_->viewport()->installEventFilter(this);
    // New results can bring tunnels the cache has not looked up, so the rows are drawn from what
    // it knows now and the lookup follows.
    connect(query_, &LiveQuery::resultsChanged, this, [this] {
        rebuild();
        refreshSecrets();
    });
    // Use counts follow the connections routed through each tunnel.
    connect(context_, &ModelContext::didChange, this, [this](const QStringList& entities) {
        if (entities.contains(QStringLiteral("Connection"))) rebuild();
    });
    // Only redraws. Asking for a refresh here as well would let each answer start another lookup.
    connect(secrets_, &SecretPresenceCache::changed, this, &TunnelsView::rebuild);
    // The signals are connected before this first fill, so no answer to the lookup below can be
    // missed.
    rebuild();
    refreshSecrets();
}

bool TunnelsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The filter sits on the viewport, so the position is already in the coordinates itemAt()
        // expects. It gives null for a click between or below the rows.
        QListWidgetItem* item = list_->itemAt(mouse->position().toPoint());
        auto* row = item ? qobject_cast<TunnelRow*>(list_->itemWidget(item)) : nullptr;
        if (mouse->button() == Qt::LeftButton && row && row->tunnel()) {
            edit(row->tunnel());
            // The event ends here once the editor is asked for; other buttons and empty space fall
            // through to the normal handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<SSHTunnel*> TunnelsView::tunnels() const { return query_->resultsAs<SSHTunnel>(); }

// Keeps the query's order. A tunnel is matched on its name, address, sign-in label and the names
// of its connections, so searching for a connection finds the tunnel it goes through. No search
// words means no filtering.
QList<SSHTunnel*> TunnelsView::filteredTunnels() const {
    const QStringList words = searchTokens(search_->text());
    const QList<SSHTunnel*> all = tunnels();
    if (words.isEmpty()) return all;
    QList<SSHTunnel*> kept;
    for (SSHTunnel* tunnel : all) {
        QStringList texts{tunnel->name(), tunnel->displayAddress(), TunnelRow::authLabel(tunnel->authRaw())};
        for (const Connection* connection : tunnel->connections()) texts.append(connection->name());
        if (matchesSearchTokens(words, texts)) kept.append(tunnel);
    }
    return kept;
}

// With five tunnels of which two match, this gives "2 of 5 tunnels", and "5 tunnels" without
// search words. The plural follows the total, so one tunnel with no match reads "0 of 1 tunnel".
QString TunnelsView::subtitle() const {
    const qsizetype count = tunnels().size();
    if (count == 0) return QString();
    const QString total =
        QString::number(count) + (count == 1 ? QStringLiteral(" tunnel") : QStringLiteral(" tunnels"));
    // Tests the tokens and not the raw text, as filteredTunnels() does, so the subtitle and the
    // list agree on whether a search is active.
    if (searchTokens(search_->text()).isEmpty()) return total;
    return QString::number(filteredTunnels().size()) + QStringLiteral(" of ") + total;
}

QString TunnelsView::deletionTitle(const SSHTunnel* tunnel) {
    return QStringLiteral("Delete tunnel \u201C") + tunnel->name() + QStringLiteral("\u201D?");
}

QString TunnelsView::deletionMessage(const SSHTunnel* tunnel) {
    QList<Connection*> connections = tunnel->connections();
    if (connections.isEmpty()) return QStringLiteral("No connections route through this tunnel.");
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorts a local list, so the tunnel's own order is untouched. Names that differ only in case
    // compare equal, and the stable sort keeps them in the order they came.
    std::stable_sort(connections.begin(), connections.end(), [&](const Connection* a, const Connection* b) {
        return collator.compare(a->name(), b->name()) < 0;
    });
    QString text =
        connections.size() == 1
            ? QStringLiteral("This connection routes through it and will fall back to connecting directly:")
            : QStringLiteral("These %1 connections route through it and will fall back to connecting directly:")
                  .arg(connections.size());
    // Together with the line break that starts each bullet, this leaves one blank line between the
    // sentence and the names.
    text += QLatin1Char('\n');
    for (const Connection* connection : std::as_const(connections))
        text += QStringLiteral("\n\u2022  ") + connection->name();
    return text;
}

QWidget* TunnelsView::currentContent() const { return pages_->currentWidget(); }

QList<TunnelRow*> TunnelsView::rows() const {
    QList<TunnelRow*> out;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = qobject_cast<TunnelRow*>(list_->itemWidget(list_->item(i)))) out.append(row);
    return out;
}

// The subtitle, the search field and the list are brought up to date before the early returns, so
// no old rows remain behind the empty or no-results page.
void TunnelsView::rebuild() {
    const QList<SSHTunnel*> all = tunnels();
    header_->setSubtitle(subtitle());
    // With no tunnels there is nothing to search. The field is only hidden and keeps its text.
    search_->setVisible(!all.isEmpty());
    // This also disposes of the row widgets, so a pointer taken from rows() must not be kept
    // across a rebuild.
    list_->clear();
    if (all.isEmpty()) {
        pages_->setCurrentWidget(empty_);
        return;
    }
    const QList<SSHTunnel*> shown = filteredTunnels();
    if (shown.isEmpty()) {
        noResults_->setSearchText(search_->text().trimmed());
        pages_->setCurrentWidget(noResults_);
        return;
    }
    for (SSHTunnel* tunnel : shown) {
        // Passing the list as parent appends the item, so the rows follow the order of the
        // filtered tunnels.
        auto* item = new QListWidgetItem(list_);
        auto* row = new TunnelRow(tunnel, secrets_->hasSecret(tunnel->id()));
        // The item does not measure the widget laid over it; without this hint the cell would not
        // get the row's height.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    pages_->setCurrentWidget(list_);
}

// Asks about every tunnel and not just the filtered ones, so a changed search needs no new lookup.
void TunnelsView::refreshSecrets() {
    QList<QUuid> ids;
    for (const SSHTunnel* tunnel : tunnels()) ids.append(tunnel->id());
    secrets_->refresh(ids);
}

void TunnelsView::showListMenu(const QPoint& pos) {
    QMenu menu(this);
    QListWidgetItem* item = list_->itemAt(pos);
    auto* row = item ? qobject_cast<TunnelRow*>(list_->itemWidget(item)) : nullptr;
    if (row && row->tunnel()) {
        // exec() below runs its own event loop, in which the tunnel may be destroyed or the list
        // rebuilt. The actions therefore hold a guarded pointer to the tunnel, never the row, and
        // check it when chosen.
        QPointer<SSHTunnel> tunnel(row->tunnel());
        menu.addAction(QStringLiteral("Edit\u2026"), this, [this, tunnel] {
            if (tunnel) edit(tunnel);
        });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Delete\u2026"), this, [this, tunnel] {
            if (tunnel) confirmDelete(tunnel);
        });
    } else {
        menu.addAction(QStringLiteral("New Tunnel\u2026"), this, &TunnelsView::newTunnel);
    }
    // The position arrives in viewport coordinates. The call returns when the menu closes, so the
    // menu can live on the stack.
    menu.exec(list_->viewport()->mapToGlobal(pos));
}

void TunnelsView::newTunnel() { edit(nullptr); }

// A null tunnel opens the sheet to create one. While an editor is open, further requests are
// ignored, so a repeated double click cannot stack sheets.
void TunnelsView::edit(SSHTunnel* tunnel) {
    if (editor_) return;
    // The list's editor hands back nothing: the live query shows what it saved.
    auto* sheet = new TunnelEditorSheet(context_, tunnel, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    editor_ = sheet;
    // Runs for cancel as well as save. Saving may change nothing but the stored secret, which the
    // live query would not report, so the secrets are looked up again.
    connect(sheet, &QDialog::finished, this, [this] {
        // Cleared at once because the sheet is deleted later, and until then it would block the
        // next edit.
        editor_ = nullptr;
        refreshSecrets();
    });
    sheet->open();
}

// Only remembers the tunnel and asks; the deletion happens in deletePending() after the answer. A
// second request while the question is open is ignored, so the box and the pending tunnel belong
// together.
void TunnelsView::confirmDelete(SSHTunnel* tunnel) {
    if (!tunnel || confirmation_) return;
    pendingDeletion_ = tunnel;
    auto* box = new QMessageBox(QMessageBox::Warning, deletionTitle(tunnel), deletionTitle(tunnel),
                                QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(deletionMessage(tunnel));
    // Connection names are shown as written: the message box would read markup in them.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        confirmation_ = nullptr;
        // Compares the button itself, so Cancel and Escape both leave the tunnel alone. This must
        // come before the pending tunnel is cleared, or there would be nothing left to delete.
        if (box->clickedButton() == remove) deletePending();
        pendingDeletion_ = nullptr;
    });
    box->open();
}

void TunnelsView::deletePending() {
    // Takes the tunnel and clears the member first, so a repeated call does nothing. The guarded
    // pointer also covers a tunnel that disappeared while the question was open.
    QPointer<SSHTunnel> tunnel = pendingDeletion_;
    pendingDeletion_ = nullptr;
    if (!tunnel) return;
    // A returned error means the deletion failed. Success needs no step here, as the changed query
    // results redraw the list.
    if (const auto error = OrvelStore::deleteTunnel(tunnel, context_)) {
        // An earlier failure message gives way to the new one, so two never stand on top of each
        // other.
        if (alert_) alert_->close();
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't Delete Tunnel"),
                                    error->description(), QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        alert_ = box;
        box->open();
    }
}

#include "moc_TunnelsView.cpp"
