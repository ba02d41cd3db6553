/*
 * Builds the placeholders for a library group or a workspace that has no connections, and turns
 * their clicks into calls on UIState. A library placeholder takes its symbol and texts from one
 * table keyed by the filter and offers a single button. A workspace placeholder offers a grid of
 * cards, each carrying the workspace's id, and may add a samples button that only emits a signal.
 * Handlers that start a new connection set the pending workspace id before they open a chooser, a
 * sheet or a request, so that an id from an earlier flow is not picked up.
 */
#include "sidebar/ui/EmptyStates.h"

#include "library/records/Workspace.h"
#include "shell/UIState.h"
#include "sidebar/ui/menus/ConnectionKindMenu.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// These sizes fix the cards and also feed the grid's sums for row width and minimum height, so
// both follow a change here.
constexpr int cardWidth = 190;
constexpr int cardHeight = 148;
constexpr int cardGap = 12;

QLabel* emptyText(const QString& text, qreal points, QFont::Weight weight, QColor color, QWidget* parent) {
    auto* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(UiStyle::font(points, weight));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // An invalid colour, such as a default QColor(), leaves the label in its palette's own text
    // colour; the titles use this.
    if (color.isValid()) {
        UiStyle::setTextColor(label, color);
    }
    return label;
}

// The parent must not be null: its palette and pixel ratio decide how the symbol is drawn.
QLabel* emptySymbol(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(
        SymbolCatalog::pixmap(name, 34, UiStyle::tertiary(parent->palette()), parent->devicePixelRatioF()));
    return label;
}

// The pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value. Callers read them as UTF-8.
struct LibraryFilterText {
    const char* symbol;
    const char* title;
    const char* detail;
};

LibraryFilterText filterText(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all:
        return {"square.grid.2x2", "All Connections",
                "Add your first database, SSH server, file server, S3 bucket,\nor Git repository."};
    case LibraryFilter::databases:
        return {"cylinder.split.1x2", "Databases",
                "Connect PostgreSQL, MySQL, SQL Server, SQLite or Oracle,\ndirectly or through an SSH tunnel."};
    case LibraryFilter::servers:
        return {"terminal", "Servers & Terminals", "Add an SSH server for terminals, tunnels and saved commands."};
    case LibraryFilter::fileServers:
        return {"folder", "File Servers", "Add an SFTP server or a local folder to browse and edit files."};
    case LibraryFilter::cloudStorage:
        return {"cloud", "Cloud Storage",
                "Connect an Amazon S3 or S3-compatible bucket to browse objects,\ntransfer files, and compare folders "
                "against your servers."};
    case LibraryFilter::sourceControl:
        return {
            "arrow.triangle.branch", "Source Control",
            "Add a Git repository or a Subversion working copy to review changes,\ncommit, and browse history beside "
            "your servers and databases."};
    // The title is empty because titleFor() answers for this filter before it looks here.
    case LibraryFilter::recent:
        return {"clock", "", "Connections you use will show up here."};
    }
    // Reached only for a value that none of the cases names.
    return {"square.grid.2x2", "All Connections", ""};
}

}  // namespace

// The target is "database", "samples" or the stored form of a connection kind, so one event covers
// the different buttons.
void sendEmptyStateClicked(const QString& target) {
    AnalyticsSeam::shared()->send(QStringLiteral("EmptyStateClicked"), {{QStringLiteral("Target"), target}});
}

// ---- Card

SuggestionCard::SuggestionCard(UIState* ui, ConnectionKind kind, const QString& title, const QString& caption,
                               bool choosesDatabase, std::optional<QUuid> workspaceID, QWidget* parent)
    : QAbstractButton(parent), ui_(ui), kind_(kind), choosesDatabase_(choosesDatabase), workspaceID_(workspaceID) {
    setObjectName(QStringLiteral("suggestionCard"));
    // paintEvent() does not draw this text; the heading label below shows it. Assistive tools read
    // a button's text as its name.
    setText(title);
    setFixedSize(cardWidth, cardHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    column->addWidget(new KindIconView(kind, 30, this), 0, Qt::AlignLeft);
    auto* heading = UiStyle::plainLabel(title);
    heading->setObjectName(QStringLiteral("cardTitle"));
    heading->setFont(UiStyle::font(13, QFont::DemiBold));
    // "Add Subversion Working Copy" is wider than a card.
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* text = UiStyle::plainLabel(caption);
    text->setObjectName(QStringLiteral("cardCaption"));
    text->setFont(UiStyle::font(11.5));
    text->setWordWrap(true);
    // A changed copy, so the secondary colour applies to this label and not to the whole card. The
    // same copy colours the note for an unavailable kind further down.
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, UiStyle::secondary(palette));
    text->setPalette(palette);
    column->addWidget(text);
    const KindAvailability available = availability(kind);
    if (!available.isAvailable) {
        auto* noteRow = new QHBoxLayout;
        noteRow->setSpacing(4);
        auto* laptop = new QLabel(this);
        laptop->setPixmap(SymbolCatalog::pixmap(QStringLiteral("laptopcomputer"), 11.5, UiStyle::secondary(palette),
                                                devicePixelRatioF()));
        noteRow->addWidget(laptop);
        auto* note = UiStyle::plainLabel(ConnectionKindMenu::unavailableNote(kind));
        note->setFont(UiStyle::font(11.5));
        note->setPalette(palette);
        noteRow->addWidget(note, 1);
        column->addLayout(noteRow);
        // The labels let the pointer through to the card, so the card tells why.
        setToolTip(UiStyle::plainToolTip(available.reason.value_or(QString())));
    }
    column->addStretch(1);
    // Has to run after all labels are in the layout: those from plainLabel() get the card as
    // parent only when they are added, and findChildren() would miss them earlier. Without mouse
    // transparency a press on a label would have to find its own way to the button.
    for (QLabel* l : findChildren<QLabel*>()) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a button a label would draw in the button's text colour, not its own.
        l->setForegroundRole(QPalette::WindowText);
    }
    connect(this, &QAbstractButton::clicked, this, &SuggestionCard::choose);
}

// The workspace id is set first, so that it is in place when the chooser or the request starts. An
// empty id clears the pending one.
void SuggestionCard::choose() {
    // The new connection joins this view's workspace, never one left from an earlier flow.
    ui_->setPendingWorkspaceID(workspaceID_);
    // The database card has a concrete kind only for its icon and availability, so it reports
    // "database" rather than that kind.
    sendEmptyStateClicked(choosesDatabase_ ? QStringLiteral("database") : storedForm(kind_));
    if (choosesDatabase_)
        ui_->setIsShowingDatabaseChooser(true);
    else
        ui_->requestNewConnection(kind_);
}

void SuggestionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal line = isHovered_ ? 2 : 1;
    // A pen is centred on its path, so the box is inset by half the line; otherwise the outer half
    // of the stroke would be clipped. On a card of 190 by 148 the hovered line of 2 gives a box of
    // 188 by 146.
    const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p.setBrush(palette().color(QPalette::Window));
    p.setPen(QPen(isHovered_ ? UiStyle::accent(palette()) : UiStyle::separator(palette()), line));
    p.drawRoundedRect(box, 10, 10);
}

void SuggestionCard::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SuggestionCard::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- Card layout

SuggestionCardGrid::SuggestionCardGrid(const QList<SuggestionCard*>& cards, QWidget* parent)
    : QWidget(parent), cards_(cards) {
    setObjectName(QStringLiteral("suggestionCards"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(cardGap);
    grid_->setVerticalSpacing(cardGap);
    for (SuggestionCard* c : cards_) c->setParent(this);
    // Ignoring the width hint lets the grid become narrower than its cards in one row. If the hint
    // counted, a grid once laid out in a single row could not shrink far enough to go back to
    // three columns.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Gives the grid a layout and a minimum height before the first resize arrives.
    arrange(3);
}

// The width that all cards need side by side: six take 6 * 190 + 5 * 12 = 1200, five take 998. The
// max() keeps an empty list at 0 instead of a negative gap.
int SuggestionCardGrid::rowWidth() const {
    const int n = int(cards_.size());
    return n * cardWidth + std::max(0, n - 1) * cardGap;
}

void SuggestionCardGrid::arrange(int columns) {
    // Most resizes keep the column count and stop here. It also ends the round in which the new
    // minimum height causes another resize.
    if (columns == columns_) return;
    columns_ = columns;
    // All cards leave the grid before any is placed, so none keeps a cell of the former
    // arrangement.
    for (SuggestionCard* c : cards_) grid_->removeWidget(c);
    // Cards fill row by row: with three columns, index 4 lands in row 1, column 1.
    for (int i = 0; i < cards_.size(); ++i) grid_->addWidget(cards_[i], i / columns, i % columns, Qt::AlignTop);
    grid_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Rounds up, so five or six cards in three columns both give (n + 2) / 3 = 2 rows, and the
    // minimum height is 2 * 148 + 12 = 308. Zero columns occur when there are no cards; the test
    // avoids dividing by zero, and the loop above does not run then.
    const int rows = columns > 0 ? int((cards_.size() + columns - 1) / columns) : 0;
    setMinimumHeight(rows * cardHeight + std::max(0, rows - 1) * cardGap);
}

void SuggestionCardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Six cards form one row from a width of 1200 on; at 1199 they wrap to three columns. There is
    // no step in between, such as four or five columns.
    arrange(width() >= rowWidth() ? int(cards_.size()) : 3);
}

// ---- Library

QString LibraryEmptyView::titleFor(LibraryFilter filter) {
    // "No " before a title would not read well for this group, so it has a title of its own.
    if (filter == LibraryFilter::recent) return QStringLiteral("Nothing Recent");
    return QStringLiteral("No ") + QString::fromUtf8(filterText(filter).title);
}

QString LibraryEmptyView::detailFor(LibraryFilter filter) { return QString::fromUtf8(filterText(filter).detail); }

LibraryEmptyView::LibraryEmptyView(UIState* ui, LibraryFilter filter, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("libraryEmpty"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    // One part of the spare height goes above and two below, so the content sits higher than the
    // middle.
    column->addStretch(1);
    auto* symbol = emptySymbol(QString::fromUtf8(filterText(filter).symbol), this);
    column->addWidget(symbol);
    column->addSpacing(4);
    title_ = emptyText(titleFor(filter), 17, QFont::DemiBold, QColor(), this);
    column->addWidget(title_);
    detail_ = emptyText(detailFor(filter), 13, QFont::Normal, UiStyle::secondary(palette()), this);
    column->addWidget(detail_);
    column->addSpacing(8);
    const bool databases = filter == LibraryFilter::databases;
    add_ = new QPushButton(databases ? QStringLiteral("Add Database\u2026") : QStringLiteral("Add Connection\u2026"),
                           this);
    add_->setDefault(true);
    column->addWidget(add_, 0, Qt::AlignHCenter);
    column->addStretch(2);
    // With ui as the context object the connection ends when ui is destroyed. The handler captures
    // only ui and the flag, nothing of this view.
    connect(add_, &QPushButton::clicked, ui, [ui, databases] {
        // Not started from a workspace: the new connection joins none chosen before.
        ui->setPendingWorkspaceID(std::nullopt);
        // The databases group goes straight to the database chooser and reports the click; the
        // other groups open the general sheet, and no event is sent from here.
        if (databases) {
            sendEmptyStateClicked(QStringLiteral("database"));
            ui->setIsShowingDatabaseChooser(true);
        } else {
            ui->setIsShowingAddSheet(true);
        }
    });
}

// ---- Workspace

WorkspaceEmptyView::WorkspaceEmptyView(UIState* ui, Workspace* workspace, bool isStoreEmpty, bool offersSamples,
                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("workspaceEmpty"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addStretch(1);
    // The welcoming title needs both: no connections in the store at all, and the default
    // workspace. An empty second workspace, or the default one beside a filled workspace, gets the
    // plain title.
    const bool first = isStoreEmpty && workspace->isDefault();
    title_ = emptyText(first ? QStringLiteral("No Connections Yet") : QStringLiteral("This Workspace Is Empty"), 17,
                       QFont::DemiBold, QColor(), this);
    column->addWidget(title_);
    column->addSpacing(6);
    detail_ =
        emptyText(QStringLiteral("Add connections to ") + workspace->name() +
                      QStringLiteral(". Connections in a workspace\nshare its tags, secrets and notes, and can reuse "
                                     "credentials and SSH tunnels."),
                  13, QFont::Normal, UiStyle::secondary(palette()), this);
    detail_->setContentsMargins(16, 0, 16, 0);
    column->addWidget(detail_);
    column->addSpacing(22);

    // Copied here and handed to each card, so the cards need no pointer to the workspace.
    const std::optional<QUuid> id = workspace->id();
    struct CardText {
        ConnectionKind kind;
        const char* title;
        const char* caption;
        bool choosesDatabase;
    };
    // The order here is the order on screen. For the database entry the kind supplies only the
    // icon and the availability check, since its last field sends the click to the chooser.
    const CardText texts[] = {
        {ConnectionKind::postgres, "Add Database",
         "PostgreSQL, MySQL, SQL Server, Oracle, SQLite, DuckDB, ClickHouse, Athena or DynamoDB.", true},
        {ConnectionKind::ssh, "Add SSH Server", "Terminals, tunnels and deploy commands. Reused by SFTP and databases.",
         false},
        {ConnectionKind::sftp, "Add File Server", "SFTP, FTP, WebDAV or SMB. Transfer files and edit them in place.",
         false},
        {ConnectionKind::s3, "Add Cloud Storage", "Amazon S3, S3-compatible services or Azure Blob Storage.", false},
        {ConnectionKind::gitRepository, "Add Git Repository",
         "Stage by file or by hunk, commit, switch branches, pull and push.", false},
        {ConnectionKind::svnWorkingCopy, "Add Subversion Working Copy",
         "Review changes, commit, update and browse history of an svn checkout.", false},
    };
    QList<SuggestionCard*> cards;
    for (const CardText& t : texts) {
        // Where Subversion is unavailable its card is left out. Any other unavailable kind keeps
        // its card, which then shows a note and a tooltip with the reason. The grid therefore
        // holds five or six cards.
        if (t.kind == ConnectionKind::svnWorkingCopy && !availability(t.kind).isAvailable) continue;
        cards << new SuggestionCard(ui, t.kind, QString::fromUtf8(t.title), QString::fromUtf8(t.caption),
                                    t.choosesDatabase, id);
    }
    // The cards were made without a parent; the grid adopts them, so they are deleted with it.
    cards_ = new SuggestionCardGrid(cards, this);
    auto* cardsRow = new QHBoxLayout;
    // These margins take 48 from the width the grid sees, so a single row of six needs at least
    // 1248 here.
    cardsRow->setContentsMargins(24, 0, 24, 0);
    cardsRow->addWidget(cards_);
    column->addLayout(cardsRow);

    // The samples button and its note are created only in this branch, so code using either
    // pointer must allow for their absence.
    if (offersSamples) {
        column->addSpacing(20);
        samples_ =
            new QPushButton(SymbolCatalog::icon(QStringLiteral("sparkles"), 14, palette().color(QPalette::ButtonText)),
                            QStringLiteral("Explore the Samples Workspace"), this);
        samples_->setDefault(true);
        // The view reports the click and emits the signal but does not switch workspaces itself;
        // that is left to whoever connects to it.
        connect(samples_, &QPushButton::clicked, this, [this] {
            sendEmptyStateClicked(QStringLiteral("samples"));
            Q_EMIT showSamplesRequested();
        });
        column->addWidget(samples_, 0, Qt::AlignHCenter);
        column->addSpacing(6);
        samplesNote_ =
            emptyText(QStringLiteral("Read-only PostgreSQL, MySQL, SQL Server and Oracle databases, ready to open."),
                      12, QFont::Normal, UiStyle::secondary(palette()), this);
        column->addWidget(samplesNote_);
    }

    column->addSpacing(24);
    auto* tip = new QFrame(this);
    tip->setObjectName(QStringLiteral("tagTip"));
    // A plain child widget does not fill its own background, so without this the tint set below
    // would not show.
    tip->setAutoFillBackground(true);
    QPalette tipPalette = tip->palette();
    tipPalette.setColor(QPalette::Window, UiStyle::withOpacity(UiStyle::quaternary(palette()), 0.5));
    tip->setPalette(tipPalette);
    auto* tipRow = new QHBoxLayout(tip);
    tipRow->setContentsMargins(14, 9, 14, 9);
    tipRow->setSpacing(8);
    auto* tag = new QLabel(tip);
    tag->setPixmap(SymbolCatalog::pixmap(QStringLiteral("tag"), 12, UiStyle::blue(), devicePixelRatioF()));
    // Aligned to the top so that the symbol stays beside the first line when the tip wraps.
    tipRow->addWidget(tag, 0, Qt::AlignTop);
    auto* tipText = UiStyle::plainLabel(QStringLiteral(
        "Tip: tag a workspace (Production, Staging, a client) and every connection in it carries the tag, so the Tags "
        "section of the sidebar can show them together."));
    tipText->setFont(UiStyle::font(12));
    tipText->setWordWrap(true);
    UiStyle::setTextColor(tipText, UiStyle::secondary(palette()));
    tipRow->addWidget(tipText, 1);
    // The same side margins as the cards' row, so the tip lines up with the space given to the
    // grid.
    auto* tipHolder = new QHBoxLayout;
    tipHolder->setContentsMargins(24, 0, 24, 0);
    tipHolder->addWidget(tip);
    column->addLayout(tipHolder);
    column->addStretch(2);
}

#include "moc_EmptyStates.cpp"
