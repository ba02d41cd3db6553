/*
 * Shows the transfer list: a header with totals, speed chart and Clear button, above a scrolling
 * column with one row per job. The drawer listens to the transfer center; a changed job list makes
 * it match its rows to the jobs by id, and speed or state changes redo just the header. Each row
 * listens to its own job and redraws itself in full from the job's current values. A failed row
 * can open a popover listing what went wrong, built from one snapshot and not updated afterwards.
 * Rows pass cancel requests up to the drawer, which forwards them to the center.
 */
#include "files/ui/TransferDrawer.h"

#include "common/text/ByteCount.h"
#include "connect/ssh/InteractiveAuth.h"
#include "files/transfers/TransferCenter.h"
#include "files/ui/Sparkline.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text is set before the text itself, so a file name or server message holding tags shows
// them literally instead of being rendered as markup.
QLabel* drawerLabel(const QString& text, qreal points, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(points, weight));
    label->setText(text);
    return label;
}

void setLabelColour(QLabel* label, const QColor& colour) { UiStyle::setTextColor(label, colour); }

QToolButton* drawerSymbolButton(const QString& symbol, const QColor& tint, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A click leaves keyboard focus where it was, for example in a file list.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(13, 13));
    button->setIcon(SymbolCatalog::icon(symbol, 13, tint));
    return button;
}

QColor folderSymbolColour() { return QColor::fromRgbF(0.35f, 0.62f, 0.95f); }

}  // namespace

// MARK: failure popover

TransferFailurePopover::TransferFailurePopover(const TransferFailures& collector, QWidget* parent)
    : QWidget(parent, Qt::Popup) {
    // Closing destroys the popover, so whoever holds a pointer to it must drop that pointer on
    // closed().
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(popoverWidth);
    // One read under the collector's lock: the three values belong together.
    const TransferFailures::Snapshot snapshot = collector.snapshot();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    header_ = drawerLabel(headerText(snapshot.count, snapshot.succeeded), 12.5, QFont::DemiBold, this);
    column->addWidget(header_);
    auto* divider = new Divider(Qt::Horizontal, this);
    column->addWidget(divider);

    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    auto* entries = new QVBoxLayout(content);
    entries->setContentsMargins(0, 2, 0, 2);
    entries->setSpacing(10);
    for (const TransferFailureDetail& detail : snapshot.stored) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(2);
        // Names and messages may come from a server: shown without controls or direction overrides.
        QLabel* name = drawerLabel(InteractiveAuth::shownText(detail.name), 12, QFont::DemiBold, content);
        QLabel* message = drawerLabel(InteractiveAuth::shownText(detail.message), 11.5, QFont::Normal, content);
        for (QLabel* label : {name, message}) {
            label->setWordWrap(true);
            entry->addWidget(label);
        }
        if (detail.hint) {
            QLabel* hint = drawerLabel(InteractiveAuth::shownText(*detail.hint), 11, QFont::Normal, content);
            hint->setWordWrap(true);
            setLabelColour(hint, UiStyle::secondary(palette()));
            entry->addWidget(hint);
        }
        entries->addLayout(entry);
        // Counts the failures listed, without the "more" line.
        ++entries_;
    }
    // The collector may count more failures than it keeps details for: with 250 counted and 200
    // stored, the last line reads "and 50 more not shown". more_ stays null when all are listed,
    // which moreText relies on.
    const qint64 notShown = snapshot.count - qint64(snapshot.stored.size());
    if (notShown > 0) {
        more_ = drawerLabel(QStringLiteral("and ") + QLocale().toString(notShown) + QStringLiteral(" more not shown"),
                            11, QFont::Normal, content);
        setLabelColour(more_, UiStyle::secondary(palette()));
        entries->addWidget(more_);
    }
    entries->addStretch(1);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(content);
    // The width left for text: 24 is the layout's left and right margins of 12, and the scroll
    // bar's width is taken off whether or not it appears. Measuring at the narrower width means
    // the wrapped labels are not given too little height once the bar shows.
    const int contentWidth = popoverWidth - 24 - scroll_->verticalScrollBar()->sizeHint().width();
    // Applies style and fonts before the widget is first shown, so the height measured next
    // matches what will be drawn.
    content->ensurePolished();
    const int wanted = content->layout()->hasHeightForWidth() ? content->layout()->totalHeightForWidth(contentWidth)
                                                              : content->layout()->totalSizeHint().height();
    // A short list gets just the height it needs; a longer one stops at maxListHeight and scrolls.
    scroll_->setFixedHeight(std::min(wanted + 2 * scroll_->frameWidth(), maxListHeight));
    column->addWidget(scroll_);
}

// Takes failures and successes separately and adds them for the total: 2 failed and 5 succeeded
// give "Copied 5 of 7 items; 2 failed". With no success the total is left out, as in "1 item
// failed" or "3 items failed". Numbers follow the user's locale.
QString TransferFailurePopover::headerText(qint64 count, qint64 succeeded) {
    const QLocale locale;
    if (succeeded <= 0)
        return locale.toString(count) + (count == 1 ? QStringLiteral(" item failed") : QStringLiteral(" items failed"));
    return QStringLiteral("Copied ") + locale.toString(succeeded) + QStringLiteral(" of ") +
           locale.toString(succeeded + count) + QStringLiteral(" items; ") + locale.toString(count) +
           QStringLiteral(" failed");
}

QString TransferFailurePopover::header() const { return header_->text(); }

QString TransferFailurePopover::moreText() const { return more_ ? more_->text() : QString(); }

// Hiding covers each way a popup goes away, including a click outside it, so the row that opened
// it hears of them all through one signal.
void TransferFailurePopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

// MARK: row

TransferRow::TransferRow(TransferJob* job, QWidget* parent) : QWidget(parent), job_(job) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(11);
    stateIcon_ = new QLabel(this);
    // Both icon columns have fixed widths, so names line up from row to row whatever symbol is
    // shown.
    stateIcon_->setFixedWidth(16);
    stateIcon_->setAlignment(Qt::AlignCenter);
    row->addWidget(stateIcon_);
    typeIcon_ = new QLabel(this);
    typeIcon_->setFixedWidth(20);
    typeIcon_->setAlignment(Qt::AlignCenter);
    row->addWidget(typeIcon_);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    name_ = drawerLabel(InteractiveAuth::shownText(job->name()), 12.5, QFont::Normal, this);
    // Lets the layout squeeze the label below its text width; otherwise a long name would set the
    // minimum width of the whole row.
    name_->setMinimumWidth(1);
    column->addWidget(name_);
    item_ = new MiddleElidedLabel(this);
    item_->setFont(UiStyle::font(10.5));
    setLabelColour(item_, UiStyle::secondary(palette()));
    column->addWidget(item_);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    column->addWidget(bar_);
    row->addLayout(column, 1);
    row->addSpacing(8);

    status_ = drawerLabel(QString(), 11, QFont::Normal, this);
    // QLabel has no click signal, so eventFilter watches the status text and opens the details
    // from it.
    status_->installEventFilter(this);
    row->addWidget(status_);
    cancel_ = drawerSymbolButton(QStringLiteral("xmark.circle.fill"), UiStyle::tertiary(palette()), this);
    cancel_->setToolTip(QStringLiteral("Cancel"));
    cancel_->setAccessibleName(QStringLiteral("Cancel transfer"));
    connect(cancel_, &QToolButton::clicked, this, &TransferRow::cancelRequested);
    row->addWidget(cancel_);
    details_ = drawerSymbolButton(QStringLiteral("info.circle"), UiStyle::secondary(palette()), this);
    details_->setToolTip(QStringLiteral("Show what failed"));
    details_->setAccessibleName(QStringLiteral("Show failure details"));
    connect(details_, &QToolButton::clicked, this, &TransferRow::showDetails);
    row->addWidget(details_);

    // The loop compiles because these signals share one signature. Each leads to the same full
    // refresh, so a value newly shown on the row needs its change signal added here.
    for (auto signal : {&TransferJob::stateChanged, &TransferJob::totalChanged, &TransferJob::transferredChanged,
                        &TransferJob::errorChanged, &TransferJob::currentItemNameChanged,
                        &TransferJob::filesCompletedChanged, &TransferJob::filesTotalChanged})
        connect(job, signal, this, &TransferRow::refresh);
    // Fills the row once from the job as it stands, since no signal may come for a job that is
    // waiting or already finished.
    refresh();
}

// Chooses the words by state, and adds sizes only where the total is known, that is above zero. A
// failed job shows its own error text when it has one.
QString TransferRow::statusText(const TransferJob& job) {
    const qint64 total = job.total();
    switch (job.state()) {
    case TransferJob::State::queued:
        return total > 0 ? QStringLiteral("Queued \u00b7 ") + formatByteCount(total) : QStringLiteral("Queued");
    case TransferJob::State::running: {
        if (total <= 0) {
            const QString verb = job.direction() == TransferDirection::upload ? QStringLiteral("Uploading")
                                                                              : QStringLiteral("Downloading");
            return verb + (job.isDirectory() ? QStringLiteral(" folder\u2026") : QStringLiteral("\u2026"));
        }
        // Cut off, not rounded, so 100% does not appear early: a fraction of 0.999 gives 99.
        const qint64 percent = qint64(job.fraction() * 100);
        return QString::number(percent) + QStringLiteral("% \u00b7 ") + formatByteCount(job.transferred()) +
               QStringLiteral(" / ") + formatByteCount(total);
    }
    case TransferJob::State::done: {
        QString done = total > 0 ? QStringLiteral("Done \u00b7 ") + formatByteCount(total) : QStringLiteral("Done");
        // An item that went under another local name is said on the row, not only in the log.
        const std::shared_ptr<TransferFailures> collector = job.failureCollector();
        // The collector may be null, and may have no note to give; in either case the text ends
        // after the size.
        if (const std::optional<QString> renamed = collector ? collector->renamedNote() : std::nullopt)
            done += QStringLiteral(" \u00b7 ") + InteractiveAuth::shownText(*renamed);
        return done;
    }
    case TransferJob::State::failed:
        // A server's error text, without controls or direction overrides.
        return job.error() ? InteractiveAuth::shownText(*job.error()) : QStringLiteral("Failed");
    }
    return {};
}

// Gives a line only for a running folder transfer that has named its current item; nullopt makes
// refresh hide the label. The number counts the file in progress, not those finished.
std::optional<QString> TransferRow::itemLine(const TransferJob& job) {
    if (!job.isDirectory() || job.state() != TransferJob::State::running || !job.currentItemName()) return std::nullopt;
    const QString item = InteractiveAuth::shownText(*job.currentItemName());
    const qint64 total = job.filesTotal();
    // Without a known total, the line still counts up: 3 files completed reads "file 4".
    if (total <= 0)
        return QStringLiteral("file ") + QString::number(job.filesCompleted() + 1) + QStringLiteral(" \u00b7 ") + item;
    // With 3 of 10 completed this is 4. With all 10 completed it would be 11, so the total caps it
    // at 10.
    const qint64 n = std::min(total, job.filesCompleted() + 1);
    return QString::number(n) + QStringLiteral(" of ") + QString::number(total) + QStringLiteral(" files \u00b7 ") +
           item;
}

// True only for a failed job whose collector kept at least one detail. A job that failed with just
// an error text therefore gets no details button. showDetails also relies on this check before it
// dereferences the collector.
bool TransferRow::hasFailureDetails(const TransferJob& job) {
    if (job.state() != TransferJob::State::failed) return false;
    const std::shared_ptr<TransferFailures> collector = job.failureCollector();
    return collector && !collector->snapshot().stored.isEmpty();
}

QString TransferRow::stateSymbol(const TransferJob& job) {
    switch (job.state()) {
    case TransferJob::State::done:
        return QStringLiteral("checkmark");
    case TransferJob::State::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    // Unfinished jobs have no symbol of their own and fall through to the direction arrow; the
    // colour set in refresh tells waiting from running.
    case TransferJob::State::queued:
    case TransferJob::State::running:
        break;
    }
    return job.direction() == TransferDirection::upload ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down");
}

// Rebuilds what the row shows from the job, whichever signal called it, so signals may arrive in
// any order or number. The name is the exception: it is set once in the constructor.
void TransferRow::refresh() {
    // With no job the row keeps its last look until the drawer removes it.
    if (!job_) return;
    const TransferJob& job = *job_;
    const TransferJob::State state = job.state();
    QColor stateColour;
    qreal stateSize = 12;
    switch (state) {
    case TransferJob::State::done:
        stateColour = UiStyle::green();
        stateSize = 11;
        break;
    case TransferJob::State::failed:
        stateColour = UiStyle::red();
        stateSize = 11;
        break;
    case TransferJob::State::running:
        stateColour = UiStyle::accent(palette());
        break;
    case TransferJob::State::queued:
        stateColour = UiStyle::tertiary(palette());
        break;
    }
    // Drawn for the screen's pixel ratio, which is read anew on each refresh.
    stateIcon_->setPixmap(SymbolCatalog::pixmap(stateSymbol(job), stateSize, stateColour, devicePixelRatioF()));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    stateIcon_->setProperty("symbol", stateSymbol(job));
    const QString typeSymbol = job.isDirectory() ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill");
    typeIcon_->setPixmap(SymbolCatalog::pixmap(
        typeSymbol, 13, job.isDirectory() ? folderSymbolColour() : UiStyle::secondary(palette()), devicePixelRatioF()));
    typeIcon_->setProperty("symbol", typeSymbol);

    const std::optional<QString> item = itemLine(job);
    item_->setFullText(item.value_or(QString()));
    item_->setVisible(item.has_value());

    const bool running = state == TransferJob::State::running;
    bar_->setVisible(running);
    if (running) {
        if (job.total() > 0) {
            // Set again on each pass because the total may become known midway, and the bar must
            // then leave its busy 0 to 0 range. A thousand steps move more smoothly than whole
            // percents: a fraction of 0.456 puts the bar at 456 while the text says 45%.
            bar_->setRange(0, 1000);
            bar_->setValue(int(job.fraction() * 1000));
        } else {
            bar_->setRange(0, 0);  // indeterminate
        }
    }

    const QString status = statusText(job);
    status_->setText(status);
    // Tool tips also guess at rich text, and the status may be a server's error message.
    status_->setToolTip(UiStyle::plainToolTip(status));
    setLabelColour(status_, state == TransferJob::State::failed ? UiStyle::red() : UiStyle::secondary(palette()));
    const bool details = hasFailureDetails(job);
    // The pointing hand marks the status text as clickable just when a click would open something.
    status_->setCursor(details ? Qt::PointingHandCursor : Qt::ArrowCursor);
    cancel_->setVisible(state == TransferJob::State::queued || running);
    details_->setVisible(details);
}

void TransferRow::showDetails() {
    // Reached from the button and from the status text, so it checks for itself that there are
    // details to show and that no popover is already open.
    if (!job_ || !hasFailureDetails(*job_) || popover_) return;
    auto* popover = new TransferFailurePopover(*job_->failureCollector(), this);
    popover_ = popover;
    // Runs inside the popover's own hide event, so deletion waits for the event loop instead of
    // destroying the object under its caller. The comparison keeps a late signal from clearing a
    // pointer to a newer popover.
    connect(popover, &TransferFailurePopover::closed, this, [this, popover] {
        if (popover_ == popover) popover_ = nullptr;
        popover->deleteLater();
    });
    // Gives the popover its real size before it is shown; the position is worked out from that
    // size.
    popover->adjustSize();
    // In global coordinates, because a popup is a window of its own and is moved relative to the
    // desktop, not to this row.
    const QRect anchor(details_->mapToGlobal(QPoint(0, 0)), details_->size());
    const QScreen* screen = details_->screen();
    const QRect bounds = screen ? screen->availableGeometry() : QRect();
    popover->move(popoverPosition(popover->size(), anchor, bounds));
    popover->show();
    // Placed again by its frame, known once shown.
    popover->move(popoverPosition(popover->frameGeometry().size(), anchor, bounds));
}

// Works on plain rectangles, without widgets. Take a 300 by 200 popover, a 20 by 20 anchor at
// (100, 500) and a 1000 by 600 screen at the origin. Centred below, it starts at (-41, 520) and
// would end at 720, past 600. There is room above, so y becomes 500 - 200 = 300, and x is pulled
// in to 0.
QPoint TransferRow::popoverPosition(const QSize& popover, const QRect& anchor, const QRect& screen) {
    // Hung under the details button; above it where the screen ends below, and kept on the
    // screen at either side, so no row near an edge shows a popover cut off.
    QPoint at(anchor.center().x() - popover.width() / 2, anchor.bottom() + 1);
    // Without a known screen there is nothing to keep within, so the spot under the anchor stands.
    if (screen.isEmpty()) return at;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 for the edge. If the
    // popover fits neither below nor above, it stays below and the clamp on y moves it up over the
    // anchor.
    if (at.y() + popover.height() > screen.bottom() + 1 && anchor.top() - popover.height() >= screen.top())
        at.setY(anchor.top() - popover.height());
    // The inner max matters when the popover is wider than the screen: std::clamp needs its upper
    // bound not to be under the lower one. The left edge then wins, and in the next line the top
    // edge.
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - popover.width())));
    at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - popover.height())));
    return at;
}

bool TransferRow::eventFilter(QObject* watched, QEvent* event) {
    // Acts on release of the left button, as a button would, and consumes that event. Other events
    // on the label pass through.
    if (watched == status_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        showDetails();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TransferRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // The separator under the row, indented like its content.
    painter.fillRect(QRect(14, height() - 1, width() - 14, 1), UiStyle::separator(palette()));
}

// MARK: drawer

TransferDrawer::TransferDrawer(TransferCenter* transfers, QWidget* parent) : QWidget(parent), transfers_(transfers) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    // This one pixel keeps child widgets off the line that paintEvent draws.
    column->setContentsMargins(0, 1, 0, 0);  // the top divider, painted
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("drawerHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(10);
    row->addWidget(drawerLabel(QStringLiteral("Transfers"), 12.5, QFont::DemiBold, header));
    badge_ = drawerLabel(QString(), 10, QFont::Bold, header);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setContentsMargins(6, 1, 6, 1);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 7px; }")
                              .arg(UiStyle::accent(palette()).name()));
    row->addWidget(badge_);
    summary_ = drawerLabel(QString(), 11.5, QFont::Normal, header);
    setLabelColour(summary_, UiStyle::secondary(palette()));
    row->addWidget(summary_);
    row->addStretch(1);
    row->addSpacing(12);
    sparkline_ = new Sparkline(header);
    row->addWidget(sparkline_);
    rate_ = drawerLabel(QString(), 11.5, QFont::DemiBold, header);
    // A fixed width keeps the chart and its neighbours from shifting as the digits change.
    rate_->setFixedWidth(74);
    rate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(rate_);
    clear_ = new QPushButton(QStringLiteral("Clear"), header);
    clear_->setFlat(true);
    clear_->setFont(UiStyle::font(11.5));
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setFocusPolicy(Qt::NoFocus);
    QPalette link = clear_->palette();
    link.setColor(QPalette::ButtonText, UiStyle::accent(palette()));
    clear_->setPalette(link);
    connect(clear_, &QPushButton::clicked, this, [this] {
        // The center does the removing; its jobsChanged then brings the rows into step through
        // syncRows.
        if (transfers_) transfers_->clearFinished();
    });
    row->addWidget(clear_);
    // Tall enough for the chart, so the drawer keeps its height as transfers come and go.
    header->setMinimumHeight(header->sizeHint().height());
    column->addWidget(header);

    auto* divider = new Divider(Qt::Horizontal, this, Divider::Box::thin, Divider::Tint::separator);
    column->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFixedHeight(listHeight);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    rowsBox_ = new QVBoxLayout(content);
    rowsBox_->setContentsMargins(0, 0, 0, 0);
    rowsBox_->setSpacing(0);
    // The stretch stays the last item, as rows are inserted before it, and so holds a short list
    // at the top.
    rowsBox_->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_);

    if (transfers_) {
        connect(transfers_, &TransferCenter::jobsChanged, this, &TransferDrawer::syncRows);
        connect(transfers_, &TransferCenter::speedSamplesChanged, this, &TransferDrawer::refreshHeader);
        connect(transfers_, &TransferCenter::currentSpeedChanged, this, &TransferDrawer::refreshHeader);
    }
    // Fills the drawer with jobs that existed before it was built. Without a center, it shows an
    // empty list.
    syncRows();
}

// Lists the states in a fixed order and leaves out those with no jobs: two running and one failed
// give "2 active · 1 failed". An empty list gives an empty string.
QString TransferDrawer::summaryText(const QList<TransferJob*>& jobs) {
    const struct {
        TransferJob::State state;
        const char* word;
    } parts[] = {{TransferJob::State::running, " active"},
                 {TransferJob::State::queued, " queued"},
                 {TransferJob::State::done, " done"},
                 {TransferJob::State::failed, " failed"}};
    QStringList out;
    for (const auto& part : parts) {
        const auto count =
            std::count_if(jobs.begin(), jobs.end(), [&](const TransferJob* j) { return j->state() == part.state; });
        if (count > 0) out.append(QString::number(count) + QLatin1String(part.word));
    }
    return out.join(QStringLiteral(" \u00b7 "));
}

QList<TransferRow*> TransferDrawer::rows() const {
    QList<TransferRow*> out;
    for (int i = 0; i < rowsBox_->count(); ++i)
        if (auto* row = qobject_cast<TransferRow*>(rowsBox_->itemAt(i)->widget())) out.append(row);
    return out;
}

// Matches rows to jobs by id, keeping the rows that still have a job, and with them an open
// popover. With rows A, B and jobs C, A: B is deleted, C is created at position 0, and A is taken
// out and put back at 1.
void TransferDrawer::syncRows() {
    const QList<TransferJob*> jobs = transfers_ ? transfers_->jobs() : QList<TransferJob*>{};
    QSet<QUuid> current;
    for (const TransferJob* job : jobs) current.insert(job->id());
    // Rows of jobs that left go now; their jobs are deleted later.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (current.contains(it.key())) {
            ++it;
            continue;
        }
        rowsBox_->removeWidget(it.value());
        delete it.value();
        // erase returns the following entry, so the loop advances without touching the iterator it
        // has just invalidated.
        it = rows_.erase(it);
    }
    int position = 0;
    for (TransferJob* job : jobs) {
        TransferRow* row = rows_.value(job->id());
        if (!row) {
            row = new TransferRow(job, scroll_->widget());
            const QUuid id = job->id();
            // Holds the id, not the job pointer, so the center looks the job up at the time of the
            // click.
            connect(row, &TransferRow::cancelRequested, this, [this, id] {
                if (transfers_) transfers_->cancel(id);
            });
            // The header counts jobs by state, so it follows each job's state as well as the
            // center's own signals.
            connect(job, &TransferJob::stateChanged, this, &TransferDrawer::refreshHeader);
            rows_.insert(id, row);
        } else {
            // Takes the row out of the layout only; the widget lives on and is put back at its new
            // place below.
            rowsBox_->removeWidget(row);
        }
        rowsBox_->insertWidget(position++, row);
    }
    refreshHeader();
}

// Recounts from the full job list each time, so it does not depend on which signal called it.
// Chart and rate show only while a job is running.
void TransferDrawer::refreshHeader() {
    const QList<TransferJob*> jobs = transfers_ ? transfers_->jobs() : QList<TransferJob*>{};
    badge_->setText(QLocale().toString(qint64(jobs.size())));
    summary_->setText(summaryText(jobs));
    bool running = false;
    bool finished = false;
    for (const TransferJob* job : jobs) {
        running = running || job->state() == TransferJob::State::running;
        finished = finished || job->state() == TransferJob::State::done || job->state() == TransferJob::State::failed;
    }
    sparkline_->setVisible(running);
    rate_->setVisible(running);
    // While nothing runs the chart keeps its old samples, hidden; they are replaced in the same
    // pass that shows it again.
    if (running && transfers_) {
        sparkline_->setSamples(transfers_->speedSamples());
        rate_->setText(TransferCenter::speedLabel(transfers_->currentSpeed()));
    }
    // Failed jobs count as finished here, so Clear is available for them too.
    clear_->setEnabled(finished);
}

void TransferDrawer::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), UiStyle::separator(palette()));
}

#include "moc_TransferDrawer.cpp"
