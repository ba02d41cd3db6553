/*
 * Tells the user about a library that could not be opened normally and about drafts left from an
 * earlier session, and sums up connection states in a footer. The widgets hold little state of
 * their own: they read UIState and the connection list view, and their close buttons write back to
 * UIState. The drafts banner opens a popover that rebuilds its rows on UIState signals and reaches
 * draft storage through the shared DraftServices object. Those services should be installed before
 * the popover is first created, because it keeps the instance it gets then.
 */
#include "sidebar/ui/RecoveryBanners.h"

#include "common/FileRevealer.h"
#include "common/text/RelativeTime.h"
#include "connect/TabModel.h"
#include "files/backends/RemoteFileBackend.h"
#include "library/records/Connection.h"
#include "library/records/LibraryEnums.h"
#include "shell/UIState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Guards the pointer in installedDraftServices, not the calls made on the services. Both are
// function-local statics, so they are constructed on first use and do not depend on the
// initialisation order of other globals.
QMutex& draftServicesMutex() {
    static QMutex m;
    return m;
}

std::shared_ptr<DraftServices>& installedDraftServices() {
    static std::shared_ptr<DraftServices> s;
    return s;
}

QLabel* bannerSymbol(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolCatalog::pixmap(name, 14, UiStyle::orange(), parent->devicePixelRatioF()));
    label->setFixedSize(16, 16);
    return label;
}

QLabel* bannerText(const QString& text, qreal points, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(UiStyle::font(points, weight));
    label->setWordWrap(true);
    if (secondary) {
        UiStyle::setTextColor(label, UiStyle::secondary(parent->palette()));
    }
    return label;
}

QPushButton* bannerCloseButton(QWidget* parent) {
    auto* close = new QPushButton(parent);
    close->setObjectName(QStringLiteral("closeBanner"));
    close->setFlat(true);
    close->setIcon(SymbolCatalog::icon(QStringLiteral("xmark"), 10, UiStyle::secondary(parent->palette())));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    return close;
}

// Orange at 12 % behind the row; 16 and 9 of padding, 10 between elements.
QHBoxLayout* bannerRow(QFrame* banner) {
    banner->setAutoFillBackground(true);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, UiStyle::withOpacity(UiStyle::orange(), 0.12));
    banner->setPalette(palette);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(10);
    return row;
}

// One line cut in the middle, so both the place and the time stay readable; it asks for its
// whole text's width and gives way down to nothing.
class MiddleElidedLabel : public QLabel {
public:
    // paintEvent draws text() literally, so the format is fixed to plain; otherwise QLabel could
    // measure text that looks like markup differently from what is painted.
    explicit MiddleElidedLabel(const QString& text) : QLabel(text) { setTextFormat(Qt::PlainText); }
    // A zero minimum width lets a layout shrink the label below its text; the height still comes
    // from QLabel so the line is not squeezed vertically.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        const QRect area = contentsRect();
        // The cut is computed at each paint from the current width, so resizing needs no extra
        // handling, and text() keeps returning the whole string.
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

}  // namespace

QFuture<QList<EditorDraftSummary>> DraftServiceStandIns::drafts() {
    return QtFuture::makeReadyFuture(QList<EditorDraftSummary>{});
}

void DraftServiceStandIns::remove(const DocumentIdentity&) {}

// Joins authority and path with a colon: authority "host" and path "/etc/hosts" give
// "host:/etc/hosts". Without an authority the path stands alone, with no leading colon.
QString DraftServiceStandIns::locationDescription(const DocumentIdentity& identity) {
    if (identity.authority.isEmpty()) return identity.path;
    return identity.authority + QLatin1Char(':') + identity.path;
}

QString DraftServiceStandIns::draftKey(const DocumentIdentity& identity) { return documentKey(identity); }

// Null means that no document can be opened; DraftsPopover::openDraft then stops before it opens a
// tab.
std::shared_ptr<DocumentBackend> DraftServiceStandIns::makeRemoteDocumentBackend(Connection&, const QString&) {
    return nullptr;
}

void DraftServiceStandIns::open(EditorSessionModel&, std::shared_ptr<DocumentBackend>, int) {}

void DraftServiceStandIns::openLocalFile(EditorSessionModel&, const QUrl&) {}

std::shared_ptr<DraftServices> DraftServices::shared() {
    QMutexLocker hold(&draftServicesMutex());
    std::shared_ptr<DraftServices>& installed = installedDraftServices();
    if (!installed) installed = std::make_shared<DraftServiceStandIns>();
    return installed;
}

void DraftServices::install(std::shared_ptr<DraftServices> services) {
    QMutexLocker hold(&draftServicesMutex());
    installedDraftServices() = std::move(services);
}

// ---- Store recovery

QString StoreRecoveryBanner::titleFor(const OrvelStore::StoreRecovery& recovery) {
    // Read-only is tested before ephemeral, here and in detailFor, so a recovery with both flags
    // set gets the read-only title and the read-only text together.
    return recovery.isReadOnly ? QStringLiteral("Your library is open read-only") : titleFor(recovery.isEphemeral);
}

QString StoreRecoveryBanner::detailFor(const OrvelStore::StoreRecovery& recovery) {
    if (!recovery.isReadOnly)
        return detailFor(recovery.isEphemeral, recovery.quarantinedURL, recovery.reason, recovery.cause);
    return QStringLiteral("The library folder cannot be written, so your workspaces and connections are shown as they "
                          "are and no change can be saved. Make the folder writable and relaunch to make changes. (") +
           recovery.reason + QLatin1Char(')');
}

QString StoreRecoveryBanner::titleFor(bool isEphemeral) {
    return isEphemeral ? QStringLiteral("Your library cannot be saved right now")
                       : QStringLiteral("Your library could not be opened, so this one started empty");
}

// Builds the text from sentences joined by spaces, with the reason last in brackets. With
// isEphemeral false, a moved file "old.store" and the reason "damaged", it reads "Nothing was
// deleted. The previous file was moved to old.store. (damaged)". The cause matters only when
// isEphemeral is true.
QString StoreRecoveryBanner::detailFor(bool isEphemeral, const std::optional<QUrl>& quarantinedURL,
                                       const QString& reason, OrvelStore::StoreRecovery::Cause cause) {
    using Cause = OrvelStore::StoreRecovery::Cause;
    QStringList sentences;
    if (!isEphemeral) {
        sentences << QStringLiteral("Nothing was deleted.");
    } else {
        // There is no default branch, so a compiler that warns about unhandled enum values can
        // point here when a cause is added. Without a case of its own, a new cause would add no
        // explanation and leave only the sentences below.
        switch (cause) {
        case Cause::noSpace:
            sentences << QStringLiteral("A new library file could not be created, so changes made now will not "
                                        "survive quitting. Free up disk space and relaunch.");
            break;
        case Cause::link:
            sentences << QStringLiteral("The library file is a symbolic link, which Orvel does not follow, so changes "
                                        "made now will not survive quitting. Put the file itself in place of the link "
                                        "and relaunch.");
            break;
        case Cause::readOnlyFolder:
            sentences << QStringLiteral("The library folder cannot be written, so changes made now will not survive "
                                        "quitting. Make the folder writable and relaunch.");
            break;
        case Cause::other:
            sentences << QStringLiteral("The library file could not be opened, so changes made now will not survive "
                                        "quitting. The file was left as it is; relaunch once the cause below is "
                                        "resolved.");
            break;
        }
    }
    if (quarantinedURL) {
        const QString path = quarantinedURL->isLocalFile() ? quarantinedURL->toLocalFile() : quarantinedURL->path();
        QString name = QFileInfo(path).fileName();
        // A path with a trailing slash has no file name, so the folder's own name is used: for
        // "/data/old/" fileName() is empty, path() gives "/data/old", and the name becomes "old".
        if (name.isEmpty()) name = QFileInfo(QFileInfo(path).path()).fileName();
        sentences << QStringLiteral("The previous file was moved to ") + name + QLatin1Char('.');
    }
    sentences << QLatin1Char('(') + reason + QLatin1Char(')');
    return sentences.join(QLatin1Char(' '));
}

StoreRecoveryBanner::StoreRecoveryBanner(UIState* ui, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("storeRecoveryBanner"));
    // The recovery is read once, here; later changes in UIState do not update the texts. With none
    // set, a default record is used, so the constructor needs no separate path.
    const auto recovery = ui->storeRecovery().value_or(OrvelStore::StoreRecovery{});
    QHBoxLayout* row = bannerRow(this);
    row->addWidget(bannerSymbol(QStringLiteral("exclamationmark.triangle.fill"), this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    title_ = bannerText(titleFor(recovery), 12.5, QFont::DemiBold, false, this);
    detail_ = bannerText(detailFor(recovery), 11.5, QFont::Normal, true, this);
    column->addWidget(title_);
    column->addWidget(detail_);
    row->addLayout(column, 1);
    row->addSpacing(8);
    if (recovery.quarantinedURL) {
        show_ = new QPushButton(QStringLiteral("Show in File Manager"), this);
        show_->setFont(UiStyle::font(11.5));
        // Copied into the handler because the local recovery record is gone by the time the button
        // is clicked.
        const QUrl moved = *recovery.quarantinedURL;
        connect(show_, &QPushButton::clicked, this, [moved] {
            FileRevealer::shared()->revealFile(moved.isLocalFile() ? moved.toLocalFile() : moved.path());
        });
        row->addWidget(show_, 0, Qt::AlignTop);
    }
    close_ = bannerCloseButton(this);
    // Closing only clears the recovery held by UIState; the banner neither hides nor deletes
    // itself here. The handler captures just ui, so it does not depend on the banner's members.
    connect(close_, &QPushButton::clicked, ui, [ui] { ui->setStoreRecovery(std::nullopt); });
    row->addWidget(close_, 0, Qt::AlignTop);
}

// ---- Drafts banner

QString DraftsBanner::titleFor(qsizetype count) {
    if (count == 1) return QStringLiteral("One document has unsaved edits from a previous session");
    return QString::number(count) + QStringLiteral(" documents have unsaved edits from a previous session");
}

DraftsBanner::DraftsBanner(ConnectionListView& view, QWidget* parent) : QFrame(parent), view_(view) {
    setObjectName(QStringLiteral("draftsBanner"));
    UIState* ui = view.ui();
    QHBoxLayout* row = bannerRow(this);
    row->addWidget(bannerSymbol(QStringLiteral("doc.badge.clock"), this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    // The count is taken at construction, and nothing in this class updates the title when the
    // pending drafts change.
    title_ = bannerText(titleFor(ui->pendingDrafts().size()), 12.5, QFont::DemiBold, false, this);
    column->addWidget(title_);
    column->addWidget(bannerText(QStringLiteral("Nothing has been written to any server. Open a document to review and "
                                                "save it, or discard the draft."),
                                 11.5, QFont::Normal, true, this));
    row->addLayout(column, 1);
    row->addSpacing(8);
    review_ = new QPushButton(QStringLiteral("Review\u2026"), this);
    review_->setFont(UiStyle::font(11.5));
    connect(review_, &QPushButton::clicked, this, [this] { showDrafts(); });
    row->addWidget(review_);
    close_ = bannerCloseButton(this);
    // The drafts stay stored and are offered again at the next start.
    connect(close_, &QPushButton::clicked, ui, [ui] { ui->setPendingDrafts({}); });
    row->addWidget(close_);
}

// Reuses the popover already parented to the view, if there is one, so repeated clicks do not pile
// up popovers and their signal connections. A popover that was merely closed is still a child of
// the view and is found again.
DraftsPopover* DraftsBanner::showDrafts() {
    DraftsPopover* popover = DraftsPopover::of(view_);
    if (!popover) popover = new DraftsPopover(view_);
    const QScreen* screen = review_->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // The limit has to be set before adjustSize, so that a long list is capped at the screen's
    // height and scrolls inside the popover.
    if (available.isValid()) popover->setMaximumHeight(available.height());
    popover->adjustSize();
    const QRect anchor(review_->mapToGlobal(QPoint(0, 0)), review_->size());
    // Prefers the spot below the button, centred on it, then the spot above, and finally clamps to
    // the screen. Take a button at y 100, 24 high, on a screen from 0 to 800: a popover 700 high
    // would start at 124 and end at 824, so it moves to 100 - 700 = -600 and is clamped to 0.
    const auto place = [&](const QSize& size) {
        QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
        if (available.isValid()) {
            if (at.y() + size.height() > available.bottom() + 1) at.setY(anchor.top() - size.height());
            // QRect::right() is left + width - 1, hence the + 1, here and for bottom(). The inner
            // max keeps the upper bound from falling below the lower one when the popover is
            // larger than the screen, which std::clamp does not allow; the left or top edge wins
            // then.
            at.setX(
                std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
            at.setY(
                std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
        }
        popover->move(at);
    };
    place(popover->size());
    popover->show();
    // Placed again by its frame, known once shown.
    place(popover->frameGeometry().size());
    return popover;
}

// ---- Drafts popover

DraftsPopover::DraftsPopover(ConnectionListView& view)
    : QFrame(&view, Qt::Popup), view_(view), services_(DraftServices::shared()) {
    setObjectName(QStringLiteral("draftsPopover"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(420);
    setMaximumWidth(560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll_);
    column_ = new QVBoxLayout(list);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    scroll_->setWidget(list);
    outer->addWidget(scroll_);
    // What a row shows depends on more than the drafts: whether a local draft can be opened
    // follows the active connection, so the rows are made anew on connection changes too.
    connect(view.ui(), &UIState::pendingDraftsChanged, this, &DraftsPopover::rebuild);
    connect(view.ui(), &UIState::openConnectionsChanged, this, &DraftsPopover::rebuild);
    connect(view.ui(), &UIState::activeConnectionIDChanged, this, &DraftsPopover::rebuild);
    rebuild();
}

DraftsPopover* DraftsPopover::of(ConnectionListView& view) {
    return view.findChild<DraftsPopover*>(QString(), Qt::FindDirectChildrenOnly);
}

// The last path component, or the whole path when it ends in a slash: "/etc/hosts" gives "hosts",
// while "/srv/" stays "/srv/", so a non-empty path never yields an empty name.
QString DraftsPopover::nameOf(const DocumentIdentity& identity) {
    const QString last = identity.path.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? identity.path : last;
}

// Looks the connection up again at each call instead of storing a pointer, as it may have left the
// library since the draft was saved. Null also stands for a draft that has no connection ID.
Connection* DraftsPopover::connectionOf(const EditorDraftSummary& draft) const {
    if (!draft.identity.connectionID) return nullptr;
    for (Connection* c : view_.allConnections())
        if (c->id() == *draft.identity.connectionID) return c;
    return nullptr;
}

// A local file opens in the session of the active connection, so one must be active. A remote
// draft needs its own connection in the library, of a kind that has a file backend.
bool DraftsPopover::canOpen(const EditorDraftSummary& draft) const {
    if (draft.identity.provider == DocumentProvider::local) return view_.ui()->activeConnection() != nullptr;
    Connection* connection = connectionOf(draft);
    if (!connection) return false;
    // A kind name from a newer version is no file store here.
    const auto kind = fromStored<ConnectionKind>(connection->kindRaw());
    return kind && remoteFileBackend(*kind) != nullptr;
}

// Opens the draft's document and closes the popover; the draft itself is not removed here. The
// conditions are checked again on the click, because the button's enabled state dates from the
// last rebuild.
void DraftsPopover::openDraft(const EditorDraftSummary& draft) {
    UIState* ui = view_.ui();
    if (draft.identity.provider == DocumentProvider::local) {
        Connection* active = ui->activeConnection();
        if (!active) return;
        if (EditorSessionModel* session = ui->editorSession(*active))
            services_->openLocalFile(*session, QUrl::fromLocalFile(draft.identity.path));
        close();
        return;
    }
    if (!canOpen(draft)) return;
    Connection* connection = connectionOf(draft);
    const std::shared_ptr<DocumentBackend> source =
        services_->makeRemoteDocumentBackend(*connection, draft.identity.path);
    // The backend is made before the tab is opened, so a failure here leaves the tabs as they were
    // and the popover open.
    if (!source) return;
    if (!ui->openTab(*connection)) return;
    if (EditorSessionModel* session = ui->editorSession(*connection)) services_->open(*session, source, -1);
    close();
}

// Asks first and removes the draft only in the finished handler. The choice waits in
// draftToDiscard_, a single slot, so a later request replaces an earlier one.
void DraftsPopover::askDiscard(const EditorDraftSummary& draft) {
    draftToDiscard_ = draft;
    // The alert is modal, and a modal window takes a popup down: "Review…" brings the list back.
    auto* box = new QMessageBox(&view_);
    box->setObjectName(QStringLiteral("discardDraft"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Discard this draft?"));
    box->setInformativeText(QStringLiteral("The unsaved edits to \u201C") + nameOf(draft.identity) +
                            QStringLiteral("\u201D will be lost. The file itself is not touched."));
    QPushButton* discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    // The handler runs after this function has returned, so it holds the popover weakly and the
    // services by shared ownership. If the popover has been deleted, target stays empty and
    // nothing is removed.
    QPointer<DraftsPopover> self = this;
    ConnectionListView* view = &view_;
    const std::shared_ptr<DraftServices> services = services_;
    connect(box, &QMessageBox::finished, &view_, [self, box, discard, view, services] {
        std::optional<EditorDraftSummary> target;
        if (self) {
            target = self->draftToDiscard_;
            // Cleared at once, whatever the answer.
            self->draftToDiscard_.reset();
        }
        // Closing the box by any other way than the Discard button counts as keeping the draft.
        if (box->clickedButton() != discard || !target) return;
        services->remove(target->identity);
        // The new list arrives later on this thread; the popover may be gone by then.
        QPointer<ConnectionListView> list = view;
        // The list is read again after the removal rather than edited locally, so the popover
        // shows what the services report. Passing view as the context makes the continuation run
        // on the view's thread, where UIState and widgets may be touched.
        services->drafts().then(view, [list, self](const QList<EditorDraftSummary>& drafts) {
            if (!list) return;
            list->ui()->setPendingDrafts(drafts);
            if (self && list->ui()->pendingDrafts().isEmpty()) self->close();
        });
    });
    box->open();
}

// Replaces all rows instead of updating them. It runs once from the constructor and then on each
// of the connected UIState signals.
void DraftsPopover::rebuild() {
    const QList<EditorDraftSummary> drafts = view_.ui()->pendingDrafts();
    QVBoxLayout* column = column_;
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion is deferred because a rebuild can be set off from within a click on one of
            // these rows, whose button and captured draft are still in use. Hiding first keeps the
            // old rows from showing beside the new ones until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from its widget and has to be
        // deleted on its own.
        delete item;
    }
    // The entries point to labels and buttons that are now due for deletion, so they are dropped
    // before new ones are added.
    rows_.clear();
    const QString lastKey = drafts.isEmpty() ? QString() : services_->draftKey(drafts.last().identity);
    for (const EditorDraftSummary& draft : drafts) {
        Row r;
        r.draft = draft;
        // The popover is only a temporary parent: column->addWidget moves the row into the
        // scrolled widget that the layout belongs to. The divider lines below go the same way.
        auto* rowWidget = new QWidget(this);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        r.name = UiStyle::plainLabel(nameOf(draft.identity));
        r.name->setFont(UiStyle::font(12, QFont::Medium));
        texts->addWidget(r.name);
        const QString detail = services_->locationDescription(draft.identity) + QStringLiteral("  \u00B7  saved ") +
                               RelativeTime::sinceNow(draft.savedAt);
        r.detail = new MiddleElidedLabel(detail);
        r.detail->setFont(UiStyle::font(11));
        r.detail->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        UiStyle::setTextColor(r.detail, UiStyle::secondary(r.detail->palette()));
        r.detail->setToolTip(UiStyle::plainToolTip(detail));
        texts->addWidget(r.detail);
        row->addLayout(texts, 1);
        row->addSpacing(12);
        r.open = new QPushButton(QStringLiteral("Open"), rowWidget);
        const bool openable = canOpen(draft);
        r.open->setEnabled(openable);
        r.open->setToolTip(
            openable ? QStringLiteral("Open the document; you will be asked before the draft replaces the file's text")
                     : QStringLiteral(
                           "Its connection is no longer in the library. Open the file from a tab to recover it."));
        // The draft is captured by value, since the list looped over here ends with this function.
        connect(r.open, &QPushButton::clicked, this, [this, draft] { openDraft(draft); });
        row->addWidget(r.open);
        r.discard = new QPushButton(QStringLiteral("Discard"), rowWidget);
        r.discard->setProperty("destructive", true);
        connect(r.discard, &QPushButton::clicked, this, [this, draft] { askDiscard(draft); });
        row->addWidget(r.discard);
        column->addWidget(rowWidget);
        // A divider follows each row whose key differs from the last draft's. For keys a, b, c,
        // lines come after a and b, and none closes the list.
        r.hasDivider = services_->draftKey(draft.identity) != lastKey;
        if (r.hasDivider) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            column->addWidget(line);
        }
        rows_.append(r);
    }
}

// ---- Footer

StatusFooter::Counts StatusFooter::count(const QList<Connection*>& connections) {
    Counts n;
    n.total = int(connections.size());
    for (const Connection* c : connections) {
        const auto status = fromStored<ConnectionStatus>(c->statusRaw());
        if (!status) continue;
        switch (*status) {
        case ConnectionStatus::connected:
            ++n.connected;
            break;
        case ConnectionStatus::connecting:
            ++n.connecting;
            break;
        case ConnectionStatus::warning:
        case ConnectionStatus::error:
            ++n.attention;
            break;
        case ConnectionStatus::idle:
            break;
        }
    }
    return n;
}

// The indicators are created with empty labels; the refresh() at the end fills them in, so it has
// to come after all labels exist. Later refreshes follow the list view, the cloud state and the
// watched connection statuses.
StatusFooter::StatusFooter(ConnectionListView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("statusFooter"));
    connect(&watches_, &StatusWatches::changed, this, &StatusFooter::refresh);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    connected_ = new StatusIndicator(ConnectionStatus::connected, QString(), this);
    connecting_ = new StatusIndicator(ConnectionStatus::connecting, QString(), this);
    attention_ = new StatusIndicator(ConnectionStatus::warning, QString(), this);
    total_ = UiStyle::plainLabel(QString());
    total_->setFont(UiStyle::font(11.5));
    UiStyle::setTextColor(total_, UiStyle::secondary(total_->palette()));
    localOnly_ = UiStyle::plainLabel(QStringLiteral("Local only \u00B7 sync unavailable"));
    hint_ = UiStyle::plainLabel(QStringLiteral("Ctrl+N New Connection"));
    for (QLabel* l : {localOnly_, hint_}) {
        l->setFont(UiStyle::font(11));
        UiStyle::setTextColor(l, UiStyle::tertiary(l->palette()));
    }
    row->addWidget(connected_);
    row->addWidget(connecting_);
    row->addWidget(attention_);
    row->addWidget(total_);
    row->addStretch(1);
    row->addWidget(localOnly_);
    row->addWidget(hint_);
    connect(&view, &ConnectionListView::refreshed, this, &StatusFooter::refresh);
    connect(view.ui(), &UIState::isCloudBackedChanged, this, &StatusFooter::refresh);
    refresh();
}

void StatusFooter::refresh() {
    const QList<Connection*> listed = view_.ui()->visibleConnections(view_.allConnections());
    // The watched set is renewed at each refresh, so that status changes are followed for the
    // connections listed now, the same ones that are counted below.
    watches_.watch(listed);
    const Counts n = count(listed);
    const auto place = [](StatusIndicator* indicator, int count, const QString& what) {
        indicator->setLabel(QString::number(count) + what);
        indicator->setVisible(count > 0);
    };
    place(connected_, n.connected, QStringLiteral(" connected"));
    place(connecting_, n.connecting, QStringLiteral(" connecting"));
    place(attention_, n.attention, QStringLiteral(" needs attention"));
    total_->setText(QLocale().toString(n.total) +
                    (n.total == 1 ? QStringLiteral(" connection") : QStringLiteral(" connections")));
    // The total stands in for the indicators: it shows only when all three counts are zero, for
    // example "3 connections" when all three are idle.
    total_->setVisible(n.connected == 0 && n.connecting == 0 && n.attention == 0);
    localOnly_->setVisible(!view_.ui()->isCloudBacked());
}

// Returns the shown texts in their order on screen. isHidden() tells whether a label was hidden
// explicitly, so the result is also right while the footer's window is not shown, when isVisible()
// would be false for all of them.
QStringList StatusFooter::texts() const {
    QStringList out;
    for (StatusIndicator* i : {connected_, connecting_, attention_})
        if (!i->isHidden()) out << i->label()->text();
    for (QLabel* l : {total_, localOnly_, hint_})
        if (!l->isHidden()) out << l->text();
    return out;
}

#include "moc_RecoveryBanners.cpp"
