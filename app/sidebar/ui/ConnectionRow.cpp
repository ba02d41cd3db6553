/*
 * Shows one connection as a list row and as a drag picture. The text functions turn a connection
 * into strings and tags without touching a widget. The column arithmetic is equally free of
 * widgets: ConnectionRowBox wraps its two items as width and height functions, lets
 * ConnectionRowLayout compute frames and applies them. ConnectionRow builds its child widgets once
 * in the constructor; after that, changes to the connection, its workspace, its tags or the
 * preference end in refresh(), which writes the current values into those same widgets. When the
 * set of tags or the workspace may have changed, rewatch() runs first so that the signals followed
 * match what is shown.
 */
#include "sidebar/ui/ConnectionRow.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "library/records/Connection.h"
#include "library/records/KindFacts.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/LibraryOrder.h"
#include "widgets/ui/ConnectionBadges.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Row texts.

namespace ConnectionRowText {

// Any other selection, or none, gives the bare detail even when the connection has a workspace.
// Under a library group, detail "db1:5432" in workspace "Shop" reads "db1:5432 · Shop".
QString subtitle(const Connection& connection, const std::optional<SidebarItem>& selection) {
    const Workspace* workspace = connection.workspace();
    if (selection && selection->itemCase() == SidebarItem::Case::library && workspace)
        return connection.detail() + QStringLiteral(" \u00B7 ") + workspace->name();
    return connection.detail();
}

// With home "/home/ann", "/home/ann/a.db" becomes "~/a.db". "/home/annex/a.db" stays, because a
// slash must follow the home, and so does "x/home/ann/a.db", because the home must begin the text
// or follow white space.
QString shorteningHome(const QString& text, const QString& home) {
    if (home.isEmpty() || home == QStringLiteral("/")) return text;
    // Most details name no path under the home folder; a pattern costs a compile for each row.
    if (!text.contains(home + QLatin1Char('/'))) return text;
    // The home is escaped so that a dot or another special character in a folder name matches only
    // itself. The group keeps the white space before the path, and "\\1" puts it back; at the
    // start of the text it is empty.
    const QRegularExpression pattern(QStringLiteral("(^|\\s)") + QRegularExpression::escape(home) + QLatin1Char('/'));
    QString shortened = text;
    shortened.replace(pattern, QStringLiteral("\\1~/"));
    return shortened;
}

QString toolTip(const Connection& connection, const std::optional<SidebarItem>& selection) {
    QString text = connection.name() + QLatin1Char('\n') + subtitle(connection, selection);
    QStringList names;
    for (const Tag* t : connection.tags()) names.append(t->name());
    if (const Workspace* workspace = connection.workspace())
        for (const Tag* t : workspace->tags())
            if (!names.contains(t->name())) names.append(t->name());
    // Plain code-point order: "Zeta" before "alpha".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    if (!names.isEmpty()) text += QStringLiteral("\nTags: ") + names.join(QStringLiteral(", "));
    return text;
}

// The sort works on a local list, so the connection's own order is untouched. Only the
// connection's own tags get dots; those of its workspace appear in the tooltip alone. With fewer
// than three tags, mid() returns what there is.
QList<Tag*> dotTags(const Connection& connection) {
    QList<Tag*> tags = connection.tags();
    LibraryOrder::sortByCreation(tags);
    return tags.mid(0, 3);
}

// A stored kind that matches no known one gives false, so its detail is cut at the end.
bool elidesInMiddle(const QString& kindRaw) {
    const auto kind = fromStored<ConnectionKind>(kindRaw);
    return kind && kindFacts(*kind).elidesInMiddle;
}

}  // namespace ConnectionRowText

// The layout.

std::optional<RowColumns> ConnectionRowLayout::columns(const QList<RowLayoutSubview>& subviews,
                                                       std::optional<qreal> width) const {
    if (subviews.size() != 2) return std::nullopt;
    const RowLayoutSubview& leading = subviews.at(0);
    const RowLayoutSubview& trailing = subviews.at(1);
    const qreal leadingIdeal = leading.width(std::nullopt);
    const qreal trailingIdeal = trailing.width(std::nullopt);
    if (!width) return RowColumns{leadingIdeal, trailingIdeal};
    // The trailing column is asked twice: for the least it can take, then for what it takes of the
    // space left beside the ideal leading width. With ideals 150 and 120, a trailing minimum of 80
    // and spacing 12, a width of 400 offers 238, so trailing takes 120 and leading gets 268. A
    // width of 200 offers max(80, 38) = 80, so trailing takes 80 and leading gets 108.
    const qreal trailingMinimum = trailing.width(0.0);
    const qreal offered = std::max(trailingMinimum, *width - leadingIdeal - spacing);
    const qreal trailingWidth = std::min(trailing.width(offered), trailingIdeal);
    qreal leadingWidth = *width - trailingWidth - spacing;
    // A row narrower than the trailing column plus spacing would give a negative width. NaN needs
    // its own test because every comparison with it is false.
    if (std::isnan(leadingWidth) || leadingWidth < 0) leadingWidth = 0;
    return RowColumns{leadingWidth, trailingWidth};
}

QSizeF ConnectionRowLayout::sizeThatFits(const QList<RowLayoutSubview>& subviews, std::optional<qreal> width,
                                         std::optional<qreal> height) const {
    const auto c = columns(subviews, width);
    if (!c) return QSizeF(0, 0);
    const qreal h = std::max(subviews.at(0).height(c->leading, height), subviews.at(1).height(c->trailing, height));
    // A given width is returned unchanged, even when the columns need more; only without one do
    // the columns decide it.
    const qreal w = width ? *width : c->leading + spacing + c->trailing;
    return QSizeF(w, h);
}

QList<QRectF> ConnectionRowLayout::place(const QList<RowLayoutSubview>& subviews, const QRectF& bounds) const {
    const auto c = columns(subviews, bounds.width());
    if (!c) return {};
    const qreal middle = bounds.center().y();
    // Both columns are centred on the same middle line, and the height is capped so that neither
    // leaves the bounds vertically. In a row 40 high starting at 0, a column 26 high starts at 20
    // - 13 = 7. The trailing frame is measured from the right edge, so rounding or a squeezed
    // leading column never moves it.
    const auto frame = [&](const RowLayoutSubview& s, qreal width, bool atLeading) {
        const qreal h = std::min(s.height(width, bounds.height()), bounds.height());
        const qreal x = atLeading ? bounds.left() : bounds.right() - width;
        return QRectF(x, middle - h / 2, width, h);
    };
    return {frame(subviews.at(0), c->leading, true), frame(subviews.at(1), c->trailing, false)};
}

ConnectionRowBox::ConnectionRowBox(qreal spacing, QWidget* parent) : QLayout(parent), layout_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// A Qt layout owns its items, and the base class does not delete them. This frees the items; the
// widgets inside them belong to their parent widget.
ConnectionRowBox::~ConnectionRowBox() { qDeleteAll(items_); }

// Also reached through addWidget(). The order of adding decides the column: the first item is
// leading, the second trailing.
void ConnectionRowBox::addItem(QLayoutItem* item) { items_.append(item); }

// Qt walks a layout by asking for rising indexes until it gets null, so an index past the end must
// answer null.
QLayoutItem* ConnectionRowBox::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership passes to the caller, since the destructor no longer sees the item.
QLayoutItem* ConnectionRowBox::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// The functions keep the raw item pointer and ask it afresh at each call, so they may be used only
// while the item lives.
RowLayoutSubview ConnectionRowBox::subview(QLayoutItem* item) {
    RowLayoutSubview s;
    s.width = [item](std::optional<qreal> offered) -> qreal {
        if (item->isEmpty()) return 0;
        const qreal ideal = item->sizeHint().width();
        if (!offered) return ideal;
        // An expanding item takes the whole offer, another at most its ideal; the item's own
        // limits come last, and the minimum wins. With ideal 120 and minimum 80, an offer of 238
        // gives 120 and an offer of 38 gives 80.
        const bool grows = item->expandingDirections() & Qt::Horizontal;
        const qreal taken = grows ? *offered : std::min(*offered, ideal);
        return std::max<qreal>(item->minimumSize().width(), std::min<qreal>(taken, item->maximumSize().width()));
    };
    s.height = [item](qreal width, std::optional<qreal>) -> qreal {
        if (item->isEmpty()) return 0;
        return item->hasHeightForWidth() ? item->heightForWidth(int(width)) : item->sizeHint().height();
    };
    return s;
}

QList<RowLayoutSubview> ConnectionRowBox::subviews() const {
    QList<RowLayoutSubview> out;
    for (QLayoutItem* item : items_) out.append(subview(item));
    return out;
}

// Fractions are rounded up, as rounding down could cut off the last pixel of a column.
QSize ConnectionRowBox::sizeHint() const {
    const QSizeF size = layout_.sizeThatFits(subviews(), std::nullopt, std::nullopt);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(size.width())) + m.left() + m.right(),
                 int(std::ceil(size.height())) + m.top() + m.bottom());
}

// The width is only the margins, so a row can be squeezed by a narrow list instead of forcing it
// wider. The height stays at the ideal.
QSize ConnectionRowBox::minimumSize() const {
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), sizeHint().height());
}

// The base call records the rectangle that geometry() reports. With other than two items place()
// returns nothing, so the loop runs zero times and the items stay where they are.
void ConnectionRowBox::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRectF bounds = rect.marginsRemoved(contentsMargins());
    const QList<QRectF> frames = layout_.place(subviews(), bounds);
    for (int i = 0; i < frames.size(); ++i) items_.at(i)->setGeometry(frames.at(i).toAlignedRect());
}

// The detail line.

ElidingLine::ElidingLine(const QFont& font, const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A repaint is enough: the size hint depends on the font alone, so new text never asks for a new
// layout.
void ElidingLine::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    update();
}

void ElidingLine::setElideMode(Qt::TextElideMode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    update();
}

QString ElidingLine::displayedText() const {
    // One line: line breaks in a detail show as spaces.
    QString flat = text_;
    // Done before eliding, so that the measured text is the one drawn.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(flat, mode_, width());
}

QSize ElidingLine::sizeHint() const { return QSize(0, fontMetrics().height()); }

QSize ElidingLine::minimumSizeHint() const { return sizeHint(); }

void ElidingLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedText());
}

// Tag dots.

TagDots::TagDots(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

// An equal list returns before any layout work, which matters because refresh() calls this on
// every change. A new list can alter the width, hence updateGeometry() beside update().
void TagDots::setColors(const QList<QColor>& colors) {
    if (colors_ == colors) return;
    colors_ = colors;
    setVisible(!colors_.isEmpty());
    updateGeometry();
    update();
}

QSize TagDots::sizeHint() const {
    if (colors_.isEmpty()) return QSize(0, 6);
    // 1 of leading padding, 6 per dot, 3 between.
    return QSize(1 + int(colors_.size()) * 6 + int(colors_.size() - 1) * 3, 6);
}

void TagDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal top = (height() - 6) / 2.0;
    for (int i = 0; i < colors_.size(); ++i) {
        p.setBrush(colors_.at(i));
        // The step of 9 is a dot of 6 and a gap of 3, so dots start at 1, 10 and 19. It must agree
        // with sizeHint().
        p.drawEllipse(QRectF(1 + i * 9, top, 6, 6));
    }
}

// The row.

ConnectionRow::ConnectionRow(Connection* connection, const std::optional<SidebarItem>& selection, const QString& home,
                             QWidget* parent)
    : QWidget(parent), connection_(connection), selection_(selection), home_(home) {
    // Must come before the first refresh(), which uses the cached value to show or hide the last
    // use.
    readShowsLastUsed();

    auto* leading = new QWidget(this);
    auto* leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    leadingRow->setSpacing(10);
    leadingRow->addWidget(new ConnectionIconView(connection, 26, leading), 0, Qt::AlignVCenter);

    textColumn_ = new QWidget(leading);
    auto* lines = new QVBoxLayout(textColumn_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(5);
    name_ = new ElidedLabel(QString(), UiStyle::font(13, QFont::Medium), palette().color(QPalette::WindowText), 1,
                            textColumn_);
    star_ = new QLabel(textColumn_);
    star_->setPixmap(SymbolCatalog::pixmap(QStringLiteral("star.fill"), 9, UiStyle::yellow(), devicePixelRatioF()));
    dots_ = new TagDots(textColumn_);
    titleLine->addWidget(name_, 0, Qt::AlignVCenter);
    titleLine->addWidget(star_, 0, Qt::AlignVCenter);
    titleLine->addWidget(dots_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so star and dots stay right after the name instead of
    // drifting apart.
    titleLine->addStretch(1);
    lines->addLayout(titleLine);
    detail_ = new ElidingLine(UiStyle::font(11.5), UiStyle::secondary(palette()), textColumn_);
    lines->addWidget(detail_);
    leadingRow->addWidget(textColumn_, 1, Qt::AlignVCenter);

    auto* trailing = new QWidget(this);
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(10);
    badges_ = new ConnectionBadges(connection, trailing);
    lastUsed_ = new ElidedLabel(QString(), UiStyle::font(11.5), UiStyle::secondary(palette()), 1, trailing);
    status_ = new StatusIndicator(ConnectionStatus::idle, QString(), trailing);
    // Limits how much a long status text can take from the name and detail.
    status_->setMaximumWidth(170);
    status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    trailingRow->addWidget(badges_, 0, Qt::AlignVCenter);
    trailingRow->addWidget(lastUsed_, 0, Qt::AlignVCenter);
    trailingRow->addWidget(status_, 0, Qt::AlignVCenter | Qt::AlignRight);

    auto* box = new ConnectionRowBox(12);
    // Leading must be added first, as the box tells the columns apart by order only.
    box->addWidget(leading);
    box->addWidget(trailing);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 3, 0, 3);
    outer->setSpacing(0);
    outer->addLayout(box);

    // Another area's settings (or another machine) may flip the preference at any time.
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this, [this] {
        readShowsLastUsed();
        refresh();
    });
    if (connection) {
        // The change may have brought another workspace or other tags, so the watches are rebuilt
        // before the texts are.
        connect(connection, &PersistentModel::changed, this, [this] {
            rewatch();
            refresh();
        });
        connect(connection, &Connection::statusChanged, this, [this] { refresh(); });
    }
    rewatch();
    refresh();
}

// Ends the workspace and tag signals before the members that their handlers use are destroyed.
ConnectionRow::~ConnectionRow() {
    for (const auto& c : std::as_const(watches_)) disconnect(c);
}

void ConnectionRow::readShowsLastUsed() {
    showsLastUsed_ = OrvelPreferences::shared().readBool(QStringLiteral("showLastUsed"));
}

// Safe to repeat: the old watches are dropped before new ones are made, so they do not pile up. If
// the connection is gone, nothing is watched.
void ConnectionRow::rewatch() {
    // The workspace's name and tags and the tags' names and colours show in the row.
    for (const auto& c : std::as_const(watches_)) disconnect(c);
    watches_.clear();
    Connection* connection = connection_.data();
    if (!connection) return;
    const auto refreshing = [this] { refresh(); };
    QList<Tag*> tags = connection->tags();
    if (Workspace* workspace = connection->workspace()) {
        // A changed workspace may carry other tags, so it needs a new set of watches; a changed
        // tag only needs new texts.
        watches_ << connect(workspace, &PersistentModel::changed, this, [this] {
            rewatch();
            refresh();
        });
        tags += workspace->tags();
    }
    // A tag on both the connection and its workspace is connected twice and refreshes twice, with
    // the same result.
    for (Tag* t : tags) watches_ << connect(t, &PersistentModel::changed, this, refreshing);
}

// Rewrites every field whatever changed. Once the connection has been deleted the QPointer is
// null, and the row keeps its last texts.
void ConnectionRow::refresh() {
    const Connection* connection = connection_.data();
    if (!connection) return;
    name_->setText(connection->name());
    star_->setVisible(connection->isFavorite());
    QList<QColor> colors;
    for (const Tag* t : ConnectionRowText::dotTags(*connection)) colors.append(t->color());
    dots_->setColors(colors);
    const QString subtitle = ConnectionRowText::subtitle(*connection, selection_);
    // Only the visible line is shortened; the tooltip below gets the full path.
    detail_->setText(ConnectionRowText::shorteningHome(subtitle, home_));
    detail_->setElideMode(ConnectionRowText::elidesInMiddle(connection->kindRaw()) ? Qt::ElideMiddle : Qt::ElideRight);
    textColumn_->setToolTip(UiStyle::plainToolTip(ConnectionRowText::toolTip(*connection, selection_)));
    const QString lastUsed = connection->lastUsed();
    lastUsed_->setText(lastUsed);
    lastUsed_->setVisible(showsLastUsed_ && !lastUsed.isEmpty());
    const QString statusText = connection->statusText();
    status_->setStatus(connection->status());
    status_->setLabel(statusText);
    status_->setToolTip(UiStyle::plainToolTip(statusText));
    updateGeometry();
}

// The drag preview.

DragPreview::DragPreview(Connection* connection, QWidget* parent) : QWidget(parent) {
    // Keeps the corners outside the rounded plate see-through in the grabbed picture.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(new ConnectionIconView(connection, 20, this), 0, Qt::AlignVCenter);
    auto* name = UiStyle::plainLabel(connection ? connection->name() : QString());
    name->setFont(UiStyle::font(12, QFont::Medium));
    row->addWidget(name, 0, Qt::AlignVCenter);
}

// The widget is never shown, so it has to be fitted to its contents before grab() renders it. It
// lives only for this call; the pixmap outlives it.
QPixmap DragPreview::pixmap(Connection* connection) {
    DragPreview preview(connection);
    preview.adjustSize();
    return preview.grab();
}

void DragPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(UiStyle::withOpacity(palette().color(QPalette::Window), 0.92));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

#include "moc_ConnectionRow.cpp"
